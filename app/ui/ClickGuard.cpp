#include "ClickGuard.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace {
class Guard : public QObject {
public:
    Guard() { qApp->installEventFilter(this); }

    void surfaceChanged() {
        // Measured on the window system's clock of the input events, from the input that led here;
        // a surface that a timer or a finished task changes long after any click guards nothing.
        _guardUntil = _lastInput + ulong(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        _armed = _seenInput;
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
        if (type == QEvent::MouseButtonRelease) {
            _lastInput = at;
            _seenInput = true;
            return std::exchange(_swallowRelease, false);
        }
        const bool swallow = _armed && at >= _lastInput && at <= _guardUntil;
        _lastInput = at;
        _seenInput = true;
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
    bool _seenInput = false;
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
