#pragma once
// Runs a coroutine to completion from a plain test body. The event loop keeps turning (real sockets
// and timers work); when a FakeScheduler is active and the loop has gone quiet, virtual time jumps to
// the next deadline, so time limits pass without real waiting.

#include "FakeScheduler.h"
#include "QtPrinters.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace testing_support {

struct DriveState {
    bool done = false;
    std::exception_ptr error;
};

struct Driver {
    struct promise_type {
        Driver get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {}
    };
};

template <typename T> Driver drive(QCoro::Task<T> task, std::optional<T>* out, DriveState* st) {
    try {
        out->emplace(co_await task);
    } catch (...) {
        st->error = std::current_exception();
    }
    st->done = true;
}

inline Driver driveVoid(QCoro::Task<void> task, DriveState* st) {
    try {
        co_await task;
    } catch (...) {
        st->error = std::current_exception();
    }
    st->done = true;
}

// Turns the loop until `done` is true; throws after `realLimit` of real time.
void pumpUntil(const bool& done, std::chrono::milliseconds realLimit, bool advanceVirtualTime);

} // namespace testing_support

enum class VirtualTime { Advance, Hold };

template <typename T>
T runTask(QCoro::Task<T> task, VirtualTime vt = VirtualTime::Advance,
          std::chrono::milliseconds realLimit = std::chrono::seconds(30)) {
    using namespace testing_support;
    DriveState st;
    if constexpr (std::is_void_v<T>) {
        driveVoid(std::move(task), &st);
        pumpUntil(st.done, realLimit, vt == VirtualTime::Advance);
        if (st.error) std::rethrow_exception(st.error);
    } else {
        std::optional<T> out;
        drive<T>(std::move(task), &out, &st);
        pumpUntil(st.done, realLimit, vt == VirtualTime::Advance);
        if (st.error) std::rethrow_exception(st.error);
        return std::move(*out);
    }
}

// Turns the event loop for a while (real time), e.g. to let a socket deliver.
void pumpEvents(std::chrono::milliseconds realTime);
// Turns the event loop until `pred` holds; false after `realLimit`.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds realLimit = std::chrono::seconds(10));
