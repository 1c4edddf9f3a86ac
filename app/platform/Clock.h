#pragma once
// The one source of "now". Production code never asks QDateTime for the current time directly, so
// tests can pin or advance time.

#include <QDateTime>

class Clock {
public:
    virtual ~Clock() = default;

    // Microseconds since the Unix epoch; the other readings derive from it.
    virtual qint64 epochMicros() const;

    qint64 epochMs() const { return epochMicros() / 1000; }
    QDateTime nowLocal() const;
    QDateTime nowUtc() const;

    // The process-wide clock. setInstance(nullptr) restores the system clock; the caller keeps
    // ownership of what it installs.
    static Clock& instance();
    static void setInstance(Clock* clock);
};
