#pragma once

#include "ui/KitButton.h"

#include <QString>

// A row of a bottom-sheet menu: a leading icon, a title, a one-line subtitle (cut with an ellipsis)
// and an optional small chip at the end.
class MenuRow : public KitButton {
    Q_OBJECT
public:
    MenuRow(const QString& objectName, const QString& icon, const QString& title, const QString& subtitle,
            const QString& chip = {}, QWidget* parent = nullptr);
    QString title() const { return _title; }
    QString chipText() const { return _chip; }
    // An icon at the end in place of a chip ("chevron_right").
    void setTrailingIcon(const QString& icon) { _trailingIcon = icon; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _icon, _title, _subtitle, _chip, _trailingIcon;
};
