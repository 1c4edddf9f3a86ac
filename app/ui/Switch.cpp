#include "Switch.h"

#include "ui/Theme.h"

#include <QPainter>

Switch::Switch(const QString& objectName, const QString& accessibleName, QWidget* parent)
    : KitButton(objectName, accessibleName, parent) {
    setCheckable(true);
    setFixedSize(52, 32);
}

void Switch::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::instance().colors();
    const bool on = isChecked();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(on ? Qt::NoPen : QPen(c.outline, 2));
    p.setBrush(on ? c.primary : c.surfaceContainerHighest);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = on ? 24 : 16;
    const QPointF centre(on ? width() - height() / 2.0 : height() / 2.0, height() / 2.0);
    if (const double layer = stateOpacity(); layer > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(on ? c.primary : c.onSurface, layer));
        p.drawEllipse(centre, 20, 20);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(on ? c.onPrimary : c.outline);
    p.drawEllipse(centre, d / 2, d / 2);
}
