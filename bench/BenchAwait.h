#pragma once
// Runs a task to completion on the event loop for a benchmark. Unlike the tests' runTask it never
// waits for events or moves virtual time, so it adds nothing to what is measured.

#include <QCoreApplication>
#include <QCoroTask>

#include <algorithm>
#include <ctime>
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

// Runs a task to completion one turn of the event loop at a time, waiting for events in between,
// and gives the processor time of this thread in its longest turn, in ms: on a shared machine the
// wall time of a turn also holds the time the thread waited for a core.
inline double awaitTaskLongestTurnMs(QCoro::Task<void> task) {
    const auto cpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    };
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<void> t, std::exception_ptr* e, bool* d) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(std::move(task), &error, &done);
    double longest = 0;
    while (!done) {
        const double start = cpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        longest = std::max(longest, cpuMs() - start);
    }
    if (error) std::rethrow_exception(error);
    return longest;
}
