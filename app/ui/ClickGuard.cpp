#include "ClickGuard.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace {
class Guard : public QObject {
public:
    Guard() { qApp->installEventFilter(this); }

    void surfaceChanged() {
        // Only a change that a click makes, while that click is handled: one that a key, a screen
        // reader's action, a timer or a finished task makes guards nothing, however soon after a
        // click it comes. The interval runs on the window system's clock of the input events.
        if (!_inMouseEvent) return;
        _guardUntil = _lastInput + ulong(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        _armed = true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Seen once each, as the window gets them from the window system, before any widget does.
        if (!watched->isWindowType()) return false;
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::MouseButtonRelease)
            return false;
        const ulong at = static_cast<QMouseEvent*>(event)->timestamp();
        // The event is handled before the loop comes back to what is posted now.
        if (!std::exchange(_inMouseEvent, true))
            QMetaObject::invokeMethod(
                this, [this] { _inMouseEvent = false; }, Qt::QueuedConnection);
        if (type == QEvent::MouseButtonRelease) {
            _lastInput = at;
            return std::exchange(_swallowRelease, false);
        }
        const bool swallow = _armed && at >= _lastInput && at <= _guardUntil;
        _lastInput = at;
        if (!swallow) {
            _armed = false;
            return false;
        }
        _swallowRelease = true;
        return true;
    }

private:
    ulong _lastInput = 0;
    ulong _guardUntil = 0;
    bool _inMouseEvent = false;
    bool _armed = false;
    bool _swallowRelease = false;
};

Guard* guard() {
    static Guard* instance = new Guard;
    return instance;
}
} // namespace

void ClickGuard::install() {
    guard();
}

void ClickGuard::surfaceChanged() {
    guard()->surfaceChanged();
}
