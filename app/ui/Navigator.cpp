/*
 * Keeps the stack of screens as frames, each pairing a screen with a completion that its push call
 * awaits and with the control that had focus when another screen covered it. Screens are pages of
 * a stacked layout on the host. Push, pushReplacement and pop change the stack and show the new
 * top, and popping or replacing completes the frame's result so the awaiting push resumes. A back
 * key or button, caught by an app-wide event filter, goes through back, which asks the top
 * screen's willPop before popping. _show does nothing until setHost has run.
 */
#include "Navigator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedLayout>

// Made on first use and never deleted, so the app-wide event filter installed in setHost stays
// valid for the app's whole run.
Navigator& Navigator::instance() {
    static Navigator* navigator = new Navigator();
    return *navigator;
}

void Navigator::setHost(QWidget* host) {
    _host = host;
    // _show casts the host's layout to QStackedLayout, so a host that already has a layout must
    // have that kind.
    if (!host->layout()) {
        auto* layout = new QStackedLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // Back keys and buttons reach whichever widget has focus or lies under the mouse: watch them all.
    qApp->installEventFilter(this);
}

void Navigator::setRoot(Screen* root) {
    _stack.clear();
    // The root becomes the bottom frame, which pop never removes.
    _stack.append(Frame{root, {}});
    _show(root);
}

Screen* Navigator::top() const {
    return _stack.isEmpty() ? nullptr : _stack.last().screen.data();
}

void Navigator::_show(Screen* screen) {
    if (!_host || !screen) return;
    auto* layout = static_cast<QStackedLayout*>(_host->layout());
    // A screen joins the layout the first time it shows and stays there until deleted, so showing
    // the screen below after a pop only switches pages.
    if (layout->indexOf(screen) < 0) layout->addWidget(screen);
    layout->setCurrentWidget(screen);
    screen->setFocus();
    emit topChanged();
}

QCoro::Task<ScreenResult> Navigator::push(Screen* screen) {
    // The covered screen's focused control is kept so _restoreFocus can return to it when this
    // screen comes back on top.
    if (!_stack.isEmpty() && _stack.last().screen) {
        QWidget* focused = QApplication::focusWidget();
        if (focused && _stack.last().screen->isAncestorOf(focused)) _stack.last().focus = focused;
    }
    Frame frame{screen, {}};
    _stack.append(frame);
    _show(screen);
    // Suspends until pop or pushReplacement completes this frame's result.
    co_return co_await frame.result;
}

QCoro::Task<ScreenResult> Navigator::pushReplacement(Screen* screen, ScreenResult resultOfReplaced) {
    // With only the root on the stack nothing is replaced: the new screen is simply pushed over
    // the root.
    if (_stack.size() > 1) {
        Frame old = _stack.takeLast();
        if (old.screen) {
            old.screen->setProperty(kPoppedProperty, true);
            old.screen->deleteLater();
        }
        // The replaced screen's own push call resumes with resultOfReplaced.
        old.result.complete(std::move(resultOfReplaced));
    }
    co_return co_await push(screen);
}

void Navigator::pop(ScreenResult result) {
    if (_stack.size() <= 1) return;
    Frame frame = _stack.takeLast();
    // Marked before the screen below shows, so what follows the top knows this one has gone.
    if (frame.screen) frame.screen->setProperty(kPoppedProperty, true);
    // The screen below shows and gets its focus back before the popped screen is deleted and
    // before its push resumes, so code after that await already sees the new top.
    _show(top());
    _restoreFocus(_stack.last());
    if (frame.screen) frame.screen->deleteLater();
    frame.result.complete(std::move(result));
}

void Navigator::_restoreFocus(const Frame& frame) {
    // Back on a screen the focus returns to the control it left from (the card that opened the
    // note), else to the screen's first control: a screen reader then names where it is.
    Screen* screen = frame.screen;
    if (!screen) return;
    if (frame.focus && frame.focus->isVisible() && frame.focus->isEnabled() && screen->isAncestorOf(frame.focus)) {
        frame.focus->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Walks the focus chain from the screen until it comes round again, taking the first visible,
    // enabled descendant that accepts Tab.
    for (QWidget* w = screen->nextInFocusChain(); w && w != screen; w = w->nextInFocusChain())
        if (screen->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
}

void Navigator::registerRoute(const QString& name, Route route) {
    _routes.insert(name, std::move(route));
}

QCoro::Task<ScreenResult> Navigator::pushNamed(QString name, QVariantMap arguments) {
    const auto it = _routes.constFind(name);
    // An unknown name, or a route that makes no screen, ends the task at once with no result.
    if (it == _routes.constEnd()) co_return std::nullopt;
    Screen* screen = (*it)(arguments);
    if (!screen) co_return std::nullopt;
    co_return co_await push(screen);
}

QCoro::Task<void> Navigator::back() {
    QPointer<Screen> screen = top();
    if (!screen) co_return;
    // The screen may be deleted or covered while willPop runs; the pointer and top checks keep a
    // late answer from popping another screen.
    const bool mayPop = co_await screen->willPop();
    if (mayPop && screen && screen == top()) pop();
}

void Navigator::reset() {
    for (const Frame& f : std::as_const(_stack))
        if (f.screen && _stack.size() > 1 && f.screen != _stack.first().screen) f.screen->deleteLater();
    _stack.clear();
    _routes.clear();
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
    const bool backKey = event->type() == QEvent::KeyPress &&
                         static_cast<QKeyEvent*>(event)->key() == Qt::Key_Left &&
                         static_cast<QKeyEvent*>(event)->modifiers() == Qt::AltModifier;
    const bool backButton = event->type() == QEvent::MouseButtonPress &&
                            static_cast<QMouseEvent*>(event)->button() == Qt::BackButton;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only events aimed at the host or its descendants count. The back task runs detached, and the
    // event is consumed so no widget handles it too.
    const bool inside = widget && _host && (widget == _host || _host->isAncestorOf(widget));
    if ((backKey || backButton) && inside) {
        detach(back(), QStringLiteral("Navigator"));
        return true;
    }
    return QObject::eventFilter(watched, event);
}
