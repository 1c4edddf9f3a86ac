#pragma once
// Tracks whether the application is in the foreground. The on-device model refuses work while the
// app is in the background, so the task queue and the model executors wait here for the return to
// the foreground.

#include "platform/Async.h"

#include <QObject>
#include <QString>

#include <vector>

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// "AppLifecycleState.resumed"
QString appLifecycleStateText(AppLifecycleState state);

class AppLifecycleService : public QObject {
    Q_OBJECT
public:
    static AppLifecycleService& instance();

    // Starts following the application's state changes; later calls do nothing.
    void initialize();
    bool isInitialized() const { return _initialized; }

    AppLifecycleState state() const { return _state; }

    // Completes at once in the foreground, else at the next change to resumed.
    QCoro::Task<void> waitForForeground();

    // The platform's lifecycle notification; public so the host's notifications and tests can feed it.
    void didChangeAppLifecycleState(AppLifecycleState state);

signals:
    // The broadcast stream of later states.
    void stateChanged(AppLifecycleState state);

private:
    AppLifecycleService() = default;
    void onApplicationStateChanged(Qt::ApplicationState state);

    bool _initialized = false;
    AppLifecycleState _state = AppLifecycleState::resumed;
    std::vector<Completion<void>> _foregroundWaiters;
};
