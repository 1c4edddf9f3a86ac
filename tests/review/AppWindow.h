#pragma once
// The window as the app root builds it, for screen tests: the screen stack (the navigator's host)
// over the message bars, 1280 by 800, shown offscreen. The stack is dropped with the window.

#include "FakeScheduler.h"
#include "ScreenStack.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>

struct AppWindow {
    QWidget root;
    QWidget* stack = nullptr;
    MessageBars* bars = nullptr;

    // `bottom` is the screen at the bottom of the stack, made on the stack.
    explicit AppWindow(const std::function<Screen*(QWidget* stack)>& bottom) {
        stack = hostScreenStack(&root);
        Navigator::instance().setRoot(bottom(stack));
        bars = new MessageBars(&root);
        root.resize(1280, 800);
        root.show();
    }
    ~AppWindow() { Navigator::instance().reset(); }
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Runs what the last steps posted, virtual time standing still.
    void settle() {
        for (int i = 0; i < 30; ++i) {
            QCoreApplication::processEvents();
            FakeScheduler::flushPostedEvents();
        }
    }
};
