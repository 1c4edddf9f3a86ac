#pragma once
// A glyph of the icon font shown as a label ("search", "chevron_right"). It is decoration: a screen
// reader would read out the ligature's name, so it stays out of the accessibility tree.

#include <QLabel>

class IconLabel : public QLabel {
    Q_OBJECT
public:
    explicit IconLabel(const QString& ligature, QWidget* parent = nullptr);
};
