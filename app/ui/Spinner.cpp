#include "Spinner.h"

#include "Theme.h"

#include <QPainter>
#include <QVariantAnimation>

Spinner::Spinner(int diameter, qreal stroke, QWidget* parent)
    : QWidget(parent)
    , _diameter(diameter)
    , _stroke(stroke)
    , _color(Theme::instance().colors().primary) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::setColor(const QColor& color) {
    _color = color;
    update();
}

void Spinner::paint(QPainter& painter, const QRectF& rect, int angle, const QColor& color, qreal stroke) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF r = rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // Qt counts angles in sixteenths of a degree, anticlockwise.
    painter.drawArc(r, -angle * 16, 270 * 16);
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), _angle, _color, _stroke);
}

void Spinner::showEvent(QShowEvent*) {
    if (!_turn) {
        _turn = new QVariantAnimation(this);
        _turn->setStartValue(0);
        _turn->setEndValue(360);
        _turn->setDuration(1000);
        _turn->setLoopCount(-1);
        connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _angle = v.toInt();
            update();
        });
    }
    _turn->start();
}

void Spinner::hideEvent(QHideEvent*) {
    if (_turn) _turn->stop();
}

namespace ProgressBar {
void paint(QPainter& painter, const QRectF& rect, qreal value, const QColor& fill, const QColor& track) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal radius = rect.height() / 2;
    painter.setBrush(track);
    painter.drawRoundedRect(rect, radius, radius);
    const qreal v = qBound<qreal>(0, value, 1);
    if (v > 0) {
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect.left(), rect.top(), rect.width() * v, rect.height()), radius,
                                radius);
    }
    painter.restore();
}
} // namespace ProgressBar
