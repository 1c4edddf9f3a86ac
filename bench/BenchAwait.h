#pragma once
// Runs a task to completion on the event loop for a benchmark. Unlike the tests' runTask it never
// waits for events or moves virtual time, so it adds nothing to what is measured.

#include <QCoreApplication>
#include <QCoroTask>

#include <exception>
#include <optional>

template <typename T> T awaitTask(QCoro::Task<T> task) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>* o, std::exception_ptr* e, bool* d) -> QCoro::Task<void> {
        try {
            o->emplace(co_await t);
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(std::move(task), &out, &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

inline void awaitTask(QCoro::Task<void> task) {
    awaitTask([](QCoro::Task<void> t) -> QCoro::Task<int> {
        co_await t;
        co_return 0;
    }(std::move(task)));
}
