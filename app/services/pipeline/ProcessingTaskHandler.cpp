#include "ProcessingTaskHandler.h"

#include "platform/Console.h"

#include <QGuiApplication>
#include <QWindow>

namespace {
std::function<void()>& bringToFront() {
    static std::function<void()> fn = [] {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (!w->isVisible()) continue;
            w->raise();
            w->requestActivate();
            return;
        }
    };
    return fn;
}
std::unique_ptr<ProcessingTaskHandler>& installed() {
    static std::unique_ptr<ProcessingTaskHandler> handler;
    return handler;
}
} // namespace

void ProcessingTaskHandler::setBringToFront(std::function<void()> fn) {
    bringToFront() = std::move(fn);
}

void ProcessingTaskHandler::onStart(Port port) {
    _port = std::move(port);
    Console::print(QStringLiteral("BackgroundProcessing: Task isolate started"));
}

void ProcessingTaskHandler::onDestroy() {
    Console::print(QStringLiteral("BackgroundProcessing: Task isolate destroyed"));
}

void ProcessingTaskHandler::onNotificationPressed() {
    Console::print(QStringLiteral("BackgroundProcessing: Notification pressed in isolate"));
    if (bringToFront()) bringToFront()();
    if (_port) _port(QStringLiteral("notification_tapped"));
}

ProcessingTaskHandler& startCallback() {
    installed() = std::make_unique<ProcessingTaskHandler>();
    return *installed();
}
