#include "KitButton.h"

#include "FocusRing.h"
#include "Theme.h"

#include <QKeyEvent>

KitButton::KitButton(const QString& objectName, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent) {
    Q_ASSERT(!objectName.isEmpty() && !accessibleName.isEmpty());
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

double KitButton::stateOpacity() const {
    if (!isEnabled()) return 0;
    if (isDown()) return Theme::pressedOpacity;
    if (_hovered) return Theme::hoverOpacity;
    if (FocusRing::shown(this)) return Theme::focusOpacity;
    return 0;
}

void KitButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void KitButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void KitButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KitButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
