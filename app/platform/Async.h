#pragma once
// Small coroutine building blocks shared by the whole application: a one-shot completion that a
// coroutine can await, and the one way to start work without waiting for it.

#include <QCoroTask>
#include <QString>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace detail {
template <typename T> struct CompletionState {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool done = false;
};
template <> struct CompletionState<void> {
    bool value = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool done = false;
};
} // namespace detail

// A value that arrives later, awaited by at most one coroutine. Copies share one state, so the
// producer keeps a copy and the consumer awaits another. Only the first complete/fail counts: a late
// answer after a time-out or a second reply is dropped.
template <typename T> class Completion {
public:
    Completion()
        : m_state(std::make_shared<detail::CompletionState<T>>()) {}

    bool isDone() const { return m_state->done; }

    template <typename U = T> bool complete(U&& v) requires(!std::is_void_v<T>) {
        if (m_state->done) return false;
        m_state->value.emplace(std::forward<U>(v));
        return finish();
    }
    bool complete() requires std::is_void_v<T> {
        if (m_state->done) return false;
        m_state->value = true;
        return finish();
    }
    bool fail(std::exception_ptr e) {
        if (m_state->done) return false;
        m_state->error = std::move(e);
        return finish();
    }

    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { m_state->waiter = h; }
    auto await_resume() {
        if (m_state->error) std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>) return std::move(*m_state->value);
    }

private:
    bool finish() {
        m_state->done = true;
        // Keep the state alive while the waiter runs: it may drop the last other copy.
        auto keep = m_state;
        if (auto h = std::exchange(keep->waiter, {})) h.resume();
        return true;
    }
    std::shared_ptr<detail::CompletionState<T>> m_state;
};

// Reports a failure of detached work; the application log installs its own sink at start-up.
using DetachFailureSink = std::function<void(const QString& tag, const QString& error)>;
void setDetachFailureSink(DetachFailureSink sink);
void reportDetachFailure(const QString& tag, const QString& error);

namespace detail {
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {}
    };
};
} // namespace detail

// The text a caught exception is reported with: what() of a std::exception, else "unknown error".
QString describeException(std::exception_ptr e);

// Starts (or keeps running) a task without waiting for it. A failure is logged under `tag`, never
// dropped silently.
template <typename T> void detach(QCoro::Task<T> task, QString tag) {
    [](QCoro::Task<T> t, QString tg) -> detail::Detached {
        try {
            co_await t;
        } catch (...) {
            reportDetachFailure(tg, describeException(std::current_exception()));
        }
    }(std::move(task), std::move(tag));
}
