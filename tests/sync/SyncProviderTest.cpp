/*
 * Tests that cancelling a SyncProvider sync gives a cancelled, unsuccessful result, leaves the
 * provider idle and records no last sync time. It checks two moments: while the sync still waits
 * in the task queue, and partway through a run against the fake Drive. ProviderFixture builds on
 * SignedInDrive, initializes the markdown store and the provider, and starts a sync detached, so a
 * test can cancel it before it ends. The parameterized test hooks the fake server's request
 * callback, so cancelSync fires from inside the run at a chosen request.
 */
#include "SyncTestSupport.h"

#include "platform/Platform.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/sync/SyncProvider.h"

#include <gtest/gtest.h>

namespace {
struct ProviderFixture : SignedInDrive {
    SyncProvider provider;
    std::optional<SyncResult> result;
    // The store and the provider are each awaited to completion with runTask, store first, before
    // any test starts a sync.
    ProviderFixture() {
        runTask(MarkdownStorageService::instance().initialize());
        runTask(provider.initialize());
    }
    // startSync returns without waiting for the sync; the coroutine writes into `result` through
    // raw pointers to this fixture, so the fixture must outlive the sync.
    void startSync() {
        detach(
            [](SyncProvider* p, std::optional<SyncResult>* out) -> QCoro::Task<void> {
                *out = co_await p->sync();
            }(&provider, &result),
            QStringLiteral("test"));
    }
    // True while the queue holds the sync under the fixed entry id kSyncEntryId with type sync,
    // whether it waits or runs.
    bool syncQueued() const {
        return TaskQueueService::instance().isTaskPendingOrRunning(QueuedTask::kSyncEntryId, TaskType::sync);
    }
};
} // namespace

// A cancel before the queue reached the sync takes it out: it never runs, and its caller hears so.
TEST(SyncProviderCancel, AWaitingSyncIsTakenOutOfTheQueue) {
    ProviderFixture d;
    auto& queue = TaskQueueService::instance();
    // The gate keeps the first queued task suspended, so the sync enqueued after it cannot start
    // and stays waiting.
    Completion<void> gate;
    queue.enqueue(QueuedTask("holds-the-queue", "other-note", TaskType::linkContent,
                             [gate]() mutable -> QCoro::Task<void> { co_await gate; }));
    d.startSync();
    ASSERT_TRUE(d.syncQueued());
    // No events are pumped after this call, so the cancel must settle the waiting sync's result,
    // its removal and the idle status before returning.
    d.provider.cancelSync();

    ASSERT_TRUE(d.result.has_value());
    EXPECT_TRUE(d.result->cancelled);
    EXPECT_FALSE(d.result->success);
    EXPECT_FALSE(d.syncQueued());
    EXPECT_EQ(d.provider.status(), SyncStatus::idle);

    // Releasing the gate and draining the queue shows the sync was really removed: had it stayed
    // queued it would have run and made Drive calls.
    gate.complete();
    ASSERT_TRUE(pumpUntil([&] { return queue.pendingCount() == 0 && !queue.isProcessing(); }));
    EXPECT_TRUE(d.google.driveCalls().isEmpty()) << d.google.driveCalls().join("\n").toStdString();
    EXPECT_EQ(d.provider.lastSyncTimeString(), std::nullopt);
}

// A run stopped at a cancel point is neither a success nor a failure, and no sync time moves.
struct CancelPoint {
    const char* label;
    std::function<bool(const HttpServerRequest&)> cancelAt;
};

// gtest calls this overload to print a parameter, so failures show the label instead of raw bytes.
void PrintTo(const CancelPoint& c, std::ostream* os) {
    *os << c.label;
}

class SyncProviderCancelRun : public ::testing::TestWithParam<CancelPoint> {};

TEST_P(SyncProviderCancelRun, LeavesTheLastSyncTimeAlone) {
    ProviderFixture d;
    // Three local notes give the run something to push, so the push cancel point has an upload to
    // match.
    for (int i = 0; i < 3; ++i)
        runTask(DatabaseService::instance().insertEntry(Entry(QStringLiteral("Note %1").arg(i))));
    bool cancelled = false;
    // The hook sees every request the fake server gets; the `cancelled` flag makes cancelSync fire
    // only once, on the first matching request.
    d.google.onRequest = [&](const HttpServerRequest& r) {
        if (!cancelled && GetParam().cancelAt(r)) {
            cancelled = true;
            d.provider.cancelSync();
        }
    };
    d.startSync();
    ASSERT_TRUE(pumpUntil([&] { return d.result.has_value(); }, std::chrono::seconds(20)));
    // The hook captures locals by reference, so it is cleared before the checks run and before
    // those locals go away.
    d.google.onRequest = {};
    ASSERT_TRUE(cancelled);

    EXPECT_TRUE(d.result->cancelled);
    EXPECT_FALSE(d.result->success);
    EXPECT_EQ(d.result->error, std::nullopt);
    EXPECT_EQ(d.provider.status(), SyncStatus::idle);
    // The private fields show that a cancel leaves the error unset but still keeps the cancelled
    // result as the last one.
    EXPECT_EQ(d.provider._error, std::nullopt);
    EXPECT_EQ(d.provider.lastSyncTimeString(), std::nullopt);
    EXPECT_FALSE(Platform::preferences().containsKey("drive_last_sync_time"));
    ASSERT_TRUE(d.provider._lastResult.has_value());
    EXPECT_TRUE(d.provider._lastResult->cancelled);
}

// "deletions" cancels at the very first request of the run. "push" waits for the first note
// upload: a POST under /upload/ whose body carries a note's lorelight_id marker. The last argument
// names each instance by its label.
INSTANTIATE_TEST_SUITE_P(Phases, SyncProviderCancelRun,
                         ::testing::Values(CancelPoint{"deletions",
                                                       [](const HttpServerRequest&) { return true; }},
                                           CancelPoint{"push",
                                                       [](const HttpServerRequest& r) {
                                                           return r.method == "POST" &&
                                                                  r.path.startsWith("/upload/") &&
                                                                  r.body.contains("lorelight_id:");
                                                       }}),
                         [](const auto& info) { return std::string(info.param.label); });
