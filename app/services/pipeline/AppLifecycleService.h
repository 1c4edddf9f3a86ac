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

    // The desktop's notifications: the application's focus state changed, or a window was shown,
    // hidden, minimised or restored. Either one maps the desktop's state afresh (see
    // desktopState) and passes a change on. Public so tests can play the desktop's part.
    void onApplicationStateChanged(Qt::ApplicationState state);
    void onWindowsChanged();

    // A shown window is in the foreground whether or not it has the keyboard focus; only when every
    // window is minimised or hidden is the app in the background.
    static AppLifecycleState desktopState(Qt::ApplicationState state);

signals:
    // The broadcast stream of later states.
    void stateChanged(AppLifecycleState state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppLifecycleService() = default;
    void mapDesktopState();

    bool _initialized = false;
    bool _windowsChangePosted = false;
    AppLifecycleState _state = AppLifecycleState::resumed;
    std::vector<Completion<void>> _foregroundWaiters;
};
