#pragma once
// A round icon-only button: the icon by its ligature name, a state layer on hover and press, and the
// tooltip that also names it for assistive technology.

#include "KitButton.h"

#include <QColor>

class IconButton : public KitButton {
    Q_OBJECT
public:
    IconButton(const QString& objectName, const QString& icon, const QString& tooltip,
               QWidget* parent = nullptr);

    QString iconName() const { return _icon; }
    void setIconName(const QString& icon);
    // Tooltip and accessible name together, so they never disagree.
    void setTooltipText(const QString& tooltip);
    // A fixed colour for the icon; an invalid colour returns to the theme's.
    void setIconColor(const QColor& color);
    void setButtonSize(int diameter, int iconSize);

    QSize sizeHint() const override { return {_diameter, _diameter}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _icon;
    QColor _color;
    int _diameter;
    int _iconSize;
};
