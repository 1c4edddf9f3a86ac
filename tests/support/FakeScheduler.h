#pragma once
// Virtual time for tests. While alive it is both the application's Scheduler and its Clock; sleeps
// and delayed calls fire only when the test advances time, in deadline order (ties in the order they
// were scheduled), with posted events flushed after each one.

#include "platform/Clock.h"
#include "platform/Scheduler.h"

#include <map>

class FakeScheduler : public Scheduler, public Clock {
public:
    // 2026-06-15 12:00:00 UTC unless told otherwise.
    explicit FakeScheduler(qint64 startEpochMicros = 1781524800000000LL);
    ~FakeScheduler() override;

    qint64 epochMicros() const override { return m_now; }
    void setEpochMicros(qint64 micros) { m_now = micros; }

    QCoro::Task<void> sleep(Duration d) override;
    Handle callLater(Duration d, QObject* context, std::function<void()> fn) override;

    // Moves virtual time forward by `d`, firing everything due on the way.
    void advance(Duration d);
    // Fires the earliest pending item, moving time to its deadline. False when nothing is pending.
    bool advanceToNext();
    // Deadline of the earliest pending item, in epoch microseconds.
    std::optional<qint64> nextDeadline() const;
    int pendingCount() const { return static_cast<int>(m_items.size()); }
    qint64 elapsedMs() const { return (m_now - m_start) / 1000; }

    static void flushPostedEvents();
    static FakeScheduler* active();

private:
    void fireFirst();
    qint64 m_start;
    qint64 m_now;
    quint64 m_seq = 0;
    std::map<std::pair<qint64, quint64>, std::function<void()>> m_items;
};
