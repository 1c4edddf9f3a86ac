#pragma once
// A window with its message bars, as the app root builds it, for the sheets' view tests; and a way
// to start an awaited call and act on the window while it waits.

#include "RunTask.h"
#include "ui/MessageBars.h"
#include "ui/Sheet.h"

#include <QCoreApplication>
#include <QWidget>

template <typename T> struct Pending {
    std::optional<T> value;
    bool done = false;
};
template <typename T> testing_support::Driver keep(QCoro::Task<T> task, Pending<T>* out) {
    out->value.emplace(co_await task);
    out->done = true;
}
inline testing_support::Driver keep(QCoro::Task<void> task, bool* done) {
    co_await task;
    *done = true;
}

struct SheetTestWindow {
    QWidget window;
    MessageBars* bars;
    SheetTestWindow() {
        window.resize(1280, 800);
        bars = new MessageBars(&window);
        window.show();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    Sheet* sheet() const { return Sheet::top(&window); }
    template <typename W = QWidget> W* named(const char* name) const {
        Sheet* s = sheet();
        return s ? s->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }
};
