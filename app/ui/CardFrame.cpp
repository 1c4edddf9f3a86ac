#include "CardFrame.h"

#include "Accessibility.h"
#include "Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace CardFrame {

void paint(QPainter& painter, const QRectF& rect, State state, bool selected) {
    paint(painter, rect, Theme::instance().colors(), state, selected);
}

void paint(QPainter& painter, const QRectF& rect, const ColorScheme& colors, State state, bool selected) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal border = selected ? 2 * Theme::cardBorderWidth : Theme::cardBorderWidth;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.card);
    painter.drawRoundedRect(rect, Theme::cardRadius, Theme::cardRadius);

    double layer = state == State::pressed   ? Theme::pressedOpacity
                   : state == State::hovered ? Theme::hoverOpacity
                                             : 0;
    if (selected) layer += Theme::pressedOpacity;
    if (layer > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withAlpha(selected ? colors.primary : colors.onSurface, layer));
        painter.drawRoundedRect(rect, Theme::cardRadius, Theme::cardRadius);
    }
    // The border lies over the fill and inside the rectangle, so a translucent border tints the card
    // and nothing is painted outside the widget.
    const QRectF line = rect.adjusted(border / 2, border / 2, -border / 2, -border / 2);
    const qreal radius = Theme::cardRadius - border / 2;
    painter.setPen(QPen(selected ? colors.primary : colors.cardBorder, border));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(line, radius, radius);
    painter.restore();
}

} // namespace CardFrame

Card::Card(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void Card::setPressable(bool pressable) {
    _pressable = pressable;
    if (pressable)
        Accessibility::setTraits(this, {QAccessible::Button, [this] {
                                            // As a click would, so that a screen that returns here finds it.
                                            setFocus(Qt::OtherFocusReason);
                                            emit clicked();
                                        }});
    setFocusPolicy(pressable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(pressable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void Card::setSelected(bool selected) {
    _selected = selected;
    update();
}

CardFrame::State Card::state() const {
    if (!_pressable) return CardFrame::State::normal;
    if (_pressed) return CardFrame::State::pressed;
    if (_hovered) return CardFrame::State::hovered;
    return CardFrame::State::normal;
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    CardFrame::paint(p, rect(), state(), _selected);
}

void Card::mousePressEvent(QMouseEvent* event) {
    if (!_pressable || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    _pressed = true;
    update();
}

void Card::mouseReleaseEvent(QMouseEvent* event) {
    if (!_pressable || event->button() != Qt::LeftButton || !_pressed)
        return QWidget::mouseReleaseEvent(event);
    _pressed = false;
    update();
    if (rect().contains(event->position().toPoint())) emit clicked();
}

void Card::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (_pressable && !event->isAutoRepeat() &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Card::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void Card::leaveEvent(QEvent* event) {
    _hovered = false;
    _pressed = false;
    update();
    QWidget::leaveEvent(event);
}
