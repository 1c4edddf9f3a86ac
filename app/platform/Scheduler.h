#pragma once
// All waiting goes through the Scheduler: sleeps, delayed calls and time limits. The production
// scheduler uses Qt timers; tests install FakeScheduler and advance virtual time.

#include "Async.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TimeoutError : public std::exception {
public:
    const char* what() const noexcept override { return "time limit passed"; }
};

class Scheduler {
public:
    using Duration = std::chrono::milliseconds;

    virtual ~Scheduler() = default;

    // Resumes the awaiting coroutine after `d`.
    virtual QCoro::Task<void> sleep(Duration d) = 0;

    // Calls `fn` after `d` unless `context` is gone by then. The returned handle cancels it.
    class Handle {
    public:
        Handle() = default;
        explicit Handle(std::shared_ptr<bool> cancelled)
            : m_cancelled(std::move(cancelled)) {}
        void cancel() {
            if (m_cancelled) *m_cancelled = true;
        }

    private:
        std::shared_ptr<bool> m_cancelled;
    };
    virtual Handle callLater(Duration d, QObject* context, std::function<void()> fn) = 0;

    // Awaits `task` for at most `limit`. Nothing means the limit passed; the task itself keeps
    // running and whatever it produces later is dropped.
    template <typename T> QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, Duration limit);
    QCoro::Task<bool> withTimeout(QCoro::Task<void> task, Duration limit);

    static Scheduler& instance();
    // nullptr restores the Qt-timer scheduler; the caller keeps ownership.
    static void setInstance(Scheduler* scheduler);
};

// Qt-timer based scheduler used by the application.
class QtScheduler : public Scheduler {
public:
    QCoro::Task<void> sleep(Duration d) override;
    Handle callLater(Duration d, QObject* context, std::function<void()> fn) override;
};

template <typename T>
QCoro::Task<std::optional<T>> Scheduler::withTimeout(QCoro::Task<T> task, Duration limit) {
    Completion<std::optional<T>> outcome;
    auto timer = callLater(limit, nullptr, [outcome]() mutable { outcome.complete(std::nullopt); });
    detach(
        [](QCoro::Task<T> t, Completion<std::optional<T>> out) -> QCoro::Task<void> {
            try {
                T value = co_await t;
                out.complete(std::optional<T>(std::move(value)));
            } catch (...) {
                out.fail(std::current_exception());
            }
        }(std::move(task), outcome),
        QStringLiteral("Scheduler"));
    auto result = co_await outcome;
    timer.cancel();
    co_return result;
}
