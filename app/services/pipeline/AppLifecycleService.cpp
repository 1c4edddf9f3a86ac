#include "AppLifecycleService.h"

#include "platform/Console.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

QString appLifecycleStateText(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::resumed:
        return QStringLiteral("AppLifecycleState.resumed");
    case AppLifecycleState::inactive:
        return QStringLiteral("AppLifecycleState.inactive");
    case AppLifecycleState::hidden:
        return QStringLiteral("AppLifecycleState.hidden");
    case AppLifecycleState::paused:
        return QStringLiteral("AppLifecycleState.paused");
    case AppLifecycleState::detached:
        return QStringLiteral("AppLifecycleState.detached");
    }
    return {};
}

AppLifecycleService& AppLifecycleService::instance() {
    static AppLifecycleService* service = new AppLifecycleService();
    return *service;
}

void AppLifecycleService::initialize() {
    if (_initialized) return;
    _initialized = true;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &AppLifecycleService::onApplicationStateChanged);
        // Minimising or restoring a window need not move the keyboard focus, so the windows are
        // watched as well.
        app->installEventFilter(this);
    }
    Console::print(QStringLiteral("AppLifecycleService: Initialized, state: ") +
                   appLifecycleStateText(_state));
}

namespace {
bool countsAsShown(const QWindow* window) {
    switch (window->type()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return window->isVisible() && window->visibility() != QWindow::Minimized &&
               window->visibility() != QWindow::Hidden;
    }
}
} // namespace

AppLifecycleState AppLifecycleService::desktopState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationSuspended) return AppLifecycleState::paused;
    // Losing the keyboard focus to another program is no reason to stop: the person still sees the
    // window, and the queue behind a model task would wait for as long as they work elsewhere.
    for (const QWindow* w : QGuiApplication::topLevelWindows())
        if (countsAsShown(w)) return AppLifecycleState::resumed;
    return AppLifecycleState::hidden;
}

void AppLifecycleService::mapDesktopState() {
    const Qt::ApplicationState app = QGuiApplication::applicationState();
    const AppLifecycleState state = desktopState(app);
    if (state != _state) didChangeAppLifecycleState(state);
}

void AppLifecycleService::onApplicationStateChanged(Qt::ApplicationState state) {
    const AppLifecycleState mapped = desktopState(state);
    if (mapped != _state) didChangeAppLifecycleState(mapped);
}

void AppLifecycleService::onWindowsChanged() {
    mapDesktopState();
}

bool AppLifecycleService::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::WindowStateChange) return false;
    if (!watched->isWindowType()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow()) return false;
    }
    // The window's visibility settles after its event: look once the events of this turn are done,
    // and only once however many windows changed.
    if (!_windowsChangePosted) {
        _windowsChangePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this]() {
                _windowsChangePosted = false;
                onWindowsChanged();
            },
            Qt::QueuedConnection);
    }
    return false;
}

void AppLifecycleService::didChangeAppLifecycleState(AppLifecycleState state) {
    const AppLifecycleState old = _state;
    _state = state;
    Console::print(QStringLiteral("AppLifecycleService: State changed from %1 to %2")
                       .arg(appLifecycleStateText(old), appLifecycleStateText(state)));
    emit stateChanged(state);
    if (state != AppLifecycleState::resumed || _foregroundWaiters.empty()) return;
    // A resumed waiter may wait again at once; it must land in a fresh list.
    auto waiters = std::move(_foregroundWaiters);
    _foregroundWaiters.clear();
    for (auto& w : waiters)
        w.complete();
}

QCoro::Task<void> AppLifecycleService::waitForForeground() {
    if (_state == AppLifecycleState::resumed) co_return;
    Console::print(QStringLiteral("AppLifecycleService: Waiting for app to return to foreground..."));
    Completion<void> done;
    _foregroundWaiters.push_back(done);
    co_await done;
    Console::print(QStringLiteral("AppLifecycleService: App returned to foreground"));
}
