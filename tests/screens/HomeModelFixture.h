#pragma once
// The home screen's controller on a real store with the model behind a strict fake of its native
// side: available unless told otherwise, the first frame and the model's start-up check run by
// start().

#include "screens/home/HomeScreenController.h"

#include "FakeNativeSide.h"
#include "FakeScheduler.h"
#include "RunTask.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/pipeline/EntryProvider.h"

#include <gtest/gtest.h>

class HomeModelFixture : public ::testing::Test {
protected:
    explicit HomeModelFixture(bool available = true) {
        native.answer(QStringLiteral("updateModelConfig"), {});
        native.answer(QStringLiteral("isAvailable"), available);
        // The shared client may hold an earlier answer of this process.
        runTask(OnDeviceAiService::instance().updateModelSettings(
            OnDeviceAiService::instance().getModelSettings()));
    }
    static EntryProvider& provider() { return EntryProvider::instance(); }
    static HomeScreenController::SyncAccess noSync() {
        return {[] {}, []() -> QCoro::Task<void> { co_return; }, [] { return false; },
                []() -> QCoro::Task<SyncResult> { co_return SyncResult{}; }};
    }
    void start() {
        home.onFirstFrame();
        // Counting and listing run on worker threads: the start-up work is waited for, not turns.
        EXPECT_TRUE(pumpUntil([] {
            return provider().isInitialized() && !provider().isLoading() && !provider().isCheckingIndex();
        }));
        settle();
        time.advance(std::chrono::milliseconds(600)); // the model's availability is asked half a second in
        settle();
    }
    static void settle() {
        for (int i = 0; i < 30; ++i)
            FakeScheduler::flushPostedEvents();
    }

    FakeScheduler time{Timestamp::nowLocal().toEpochMicros()};
    FakeNativeSide native{QStringLiteral("lorelight/tag_generator")};
    HomeScreenController home{&HomeModelFixture::provider, noSync()};
};
