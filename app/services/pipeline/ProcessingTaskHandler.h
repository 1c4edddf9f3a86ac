#pragma once
// The handler a platform foreground-task service would run in its own worker. Nothing starts it on
// this desktop build and nothing listens for its messages; it is kept so a platform with such a
// service can plug it in.

#include <QString>

#include <functional>
#include <memory>

class ProcessingTaskHandler {
public:
    using Port = std::function<void(const QString& message)>;

    void onStart(Port port);
    void onDestroy();
    void onNotificationPressed();

    // Brings the application's window to the front; replaceable for platforms and tests.
    static void setBringToFront(std::function<void()> fn);

private:
    Port _port;
};

// Entry point of the worker: installs a new handler and returns it.
ProcessingTaskHandler& startCallback();
