#include "AppLifecycleService.h"

#include "platform/Console.h"

#include <QGuiApplication>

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
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &AppLifecycleService::onApplicationStateChanged);
    Console::print(QStringLiteral("AppLifecycleService: Initialized, state: ") +
                   appLifecycleStateText(_state));
}

void AppLifecycleService::onApplicationStateChanged(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        didChangeAppLifecycleState(AppLifecycleState::resumed);
        break;
    case Qt::ApplicationInactive:
        didChangeAppLifecycleState(AppLifecycleState::inactive);
        break;
    case Qt::ApplicationHidden:
        didChangeAppLifecycleState(AppLifecycleState::hidden);
        break;
    case Qt::ApplicationSuspended:
        didChangeAppLifecycleState(AppLifecycleState::paused);
        break;
    }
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
