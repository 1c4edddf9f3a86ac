#include "FocusRing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace {
// A control focused by the keyboard or a screen reader comes into view; a click's focus lands on
// what is already seen, and scrolling then would move it from under the pointer.
void reveal(QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(widget)) continue;
        area->ensureWidgetVisible(widget, 0, 0);
        return;
    }
}

class Watcher : public QObject {
public:
    explicit Watcher(QApplication* app)
        : QObject(app) {
        app->installEventFilter(this);
    }
    bool keyboard = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool navigation = (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                                    !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
            if (navigation) _set(true);
            break;
        }
        case QEvent::FocusIn:
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
                if (auto* widget = qobject_cast<QWidget*>(watched); widget && !widget->isWindow()) reveal(widget);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            if (auto* widget = qobject_cast<QWidget*>(watched))
                widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
            _set(false);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void _set(bool on) {
        if (keyboard == on) return;
        keyboard = on;
        // The focused control draws its focus anew; one that gets the focus repaints by itself.
        if (QWidget* focus = QApplication::focusWidget()) focus->update();
    }
};

Watcher* watcher() {
    static QPointer<Watcher> w;
    if (!w) {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) w = new Watcher(app);
    }
    return w;
}
} // namespace

void FocusRing::install() {
    watcher();
}

bool FocusRing::shown(const QWidget* widget) {
    const Watcher* w = watcher();
    return w && w->keyboard && widget && widget->hasFocus();
}
