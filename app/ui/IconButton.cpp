#include "IconButton.h"

#include "Icons.h"
#include "Theme.h"

#include <QPainter>

IconButton::IconButton(const QString& objectName, const QString& icon, const QString& tooltip,
                       QWidget* parent)
    : KitButton(objectName, tooltip, parent)
    , _icon(icon)
    , _diameter(Theme::iconButtonSize)
    , _iconSize(Theme::iconSize) {
    setToolTip(tooltip);
    setFixedSize(_diameter, _diameter);
}

void IconButton::setIconName(const QString& icon) {
    _icon = icon;
    update();
}

void IconButton::setTooltipText(const QString& tooltip) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

void IconButton::setIconColor(const QColor& color) {
    _color = color;
    update();
}

void IconButton::setButtonSize(int diameter, int iconSize) {
    _diameter = diameter;
    _iconSize = iconSize;
    setFixedSize(diameter, diameter);
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::instance().colors();
    const QColor content = !isEnabled()       ? Theme::withAlpha(c.onSurface, Theme::disabledOpacity)
                           : _color.isValid() ? _color
                                              : c.onSurfaceVariant;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, _diameter, _diameter);
    if (const double layer = stateOpacity(); layer > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(content, layer));
        p.drawEllipse(circle);
    }
    const qreal inset = (_diameter - _iconSize) / 2.0;
    Icons::draw(p, circle.adjusted(inset, inset, -inset, -inset), _icon, content);
}
