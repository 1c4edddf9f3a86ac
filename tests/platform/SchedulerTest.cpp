#include "RunTask.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
QCoro::Task<void> sleeper(Scheduler::Duration d, QString name, QStringList* order, qint64* at) {
    co_await Scheduler::instance().sleep(d);
    order->append(name);
    at[order->size() - 1] = FakeScheduler::active()->elapsedMs();
}
} // namespace

TEST(FakeScheduler, SleepersResumeInDeadlineOrderWithoutRealWaiting) {
    FakeScheduler fake;
    QStringList order;
    qint64 at[3] = {};
    QElapsedTimer real;
    real.start();
    auto a = sleeper(4min, QStringLiteral("4 min"), &order, at);
    auto b = sleeper(300s, QStringLiteral("300 s"), &order, at);
    auto c = sleeper(2min, QStringLiteral("2 min"), &order, at);
    EXPECT_EQ(fake.pendingCount(), 3);
    fake.advance(10min);
    EXPECT_EQ(order, (QStringList{QStringLiteral("2 min"), QStringLiteral("4 min"), QStringLiteral("300 s")}));
    EXPECT_EQ(at[0], 120000);
    EXPECT_EQ(at[1], 240000);
    EXPECT_EQ(at[2], 300000);
    EXPECT_EQ(fake.elapsedMs(), 600000);
    EXPECT_LT(real.elapsed(), 2000);
}

TEST(FakeScheduler, IsTheClockWhileActive) {
    const qint64 before = Clock::instance().epochMs();
    {
        FakeScheduler fake(1000000);
        EXPECT_EQ(Clock::instance().epochMs(), 1000);
        fake.advance(1500ms);
        EXPECT_EQ(Clock::instance().epochMs(), 2500);
        EXPECT_EQ(Clock::instance().nowUtc().toMSecsSinceEpoch(), 2500);
    }
    EXPECT_GE(Clock::instance().epochMs(), before);
}

TEST(FakeScheduler, CancelledAndOrphanedCallsDoNotFire) {
    FakeScheduler fake;
    int fired = 0;
    auto h = fake.callLater(1s, nullptr, [&] { ++fired; });
    h.cancel();
    auto* context = new QObject();
    fake.callLater(2s, context, [&] { ++fired; });
    delete context;
    fake.callLater(3s, nullptr, [&] { fired += 10; });
    fake.advance(5s);
    EXPECT_EQ(fired, 10);
}

TEST(Scheduler, WithTimeoutReturnsValueInTime) {
    FakeScheduler fake;
    auto quick = []() -> QCoro::Task<int> {
        co_await Scheduler::instance().sleep(1s);
        co_return 7;
    };
    auto r = runTask(Scheduler::instance().withTimeout(quick(), 5s));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 7);
    EXPECT_EQ(fake.elapsedMs(), 1000);
}

TEST(Scheduler, WithTimeoutGivesNothingWhenLimitPassesAndTaskKeepsRunning) {
    FakeScheduler fake;
    bool finished = false;
    auto slow = [](bool* f) -> QCoro::Task<int> {
        co_await Scheduler::instance().sleep(10s);
        *f = true;
        co_return 1;
    };
    auto r = runTask(Scheduler::instance().withTimeout(slow(&finished), 3s));
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(fake.elapsedMs(), 3000);
    EXPECT_FALSE(finished);
    fake.advance(10s);
    EXPECT_TRUE(finished);
}

TEST(Scheduler, WithTimeoutPassesFailuresOn) {
    FakeScheduler fake;
    auto failing = []() -> QCoro::Task<int> {
        co_await Scheduler::instance().sleep(1s);
        throw std::runtime_error("boom");
    };
    EXPECT_THROW(runTask(Scheduler::instance().withTimeout(failing(), 5s)), std::runtime_error);
}

TEST(Scheduler, QtSchedulerSleepsForReal) {
    QElapsedTimer t;
    t.start();
    runTask(Scheduler::instance().sleep(30ms));
    EXPECT_GE(t.elapsed(), 25);
}

TEST(Detach, FailureIsReported) {
    QString seenTag, seenError;
    setDetachFailureSink([&](const QString& tag, const QString& error) {
        seenTag = tag;
        seenError = error;
    });
    detach([]() -> QCoro::Task<void> {
        throw std::runtime_error("disk full");
        co_return;
    }(), QStringLiteral("Worker"));
    EXPECT_EQ(seenTag, QStringLiteral("Worker"));
    EXPECT_EQ(seenError, QStringLiteral("disk full"));
    setDetachFailureSink({});
}
