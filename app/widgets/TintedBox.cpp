#include "TintedBox.h"

#include "ui/FocusRing.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

TintedBox::TintedBox(const QString& objectName, const QString& accessibleName, QWidget* parent)
    : Card(parent) {
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    setPressable(true);
}

void TintedBox::setLook(const Look& look) {
    _look = look;
    update();
}

void TintedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _look.radius, _look.radius);
    p.fillPath(path, Theme::withAlpha(_look.tint, _look.fillOpacity));
    const double layer = state() == CardFrame::State::pressed   ? Theme::pressedOpacity
                         : state() == CardFrame::State::hovered ? Theme::hoverOpacity
                         : FocusRing::shown(this)               ? Theme::focusOpacity
                                                                : 0;
    if (layer > 0) p.fillPath(path, Theme::withAlpha(Theme::instance().colors().onSurface, layer));
    p.setPen(QPen(Theme::withAlpha(_look.tint, _look.outlineOpacity), 1));
    p.drawPath(path);
}
