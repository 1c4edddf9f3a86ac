#pragma once
// One message bar: its text, look, optional action and how long it stays. Shown by MessageBars;
// controllers build them without any widget.

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

struct MessageBar {
    // tonal: floating in the highest surface container, with the on-surface-variant text colour.
    enum class Look { plain, error, floating, tonal };
    QString text;
    Look look = Look::plain;
    QString actionLabel; // empty: no action
    std::function<void()> action;
    std::optional<std::chrono::milliseconds> duration;
    bool closeEvenWithAction = false;
    // Called once when the bar closes, whatever closed it (its time, its action, a bar shown in its
    // place, clear-all); also for a bar dropped from the queue.
    std::function<void()> onClosed;

    static constexpr std::chrono::milliseconds kDefaultDuration{4000};
};
