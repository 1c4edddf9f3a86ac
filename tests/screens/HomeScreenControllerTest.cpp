#include "screens/home/HomeScreenController.h"

#include "FakeScheduler.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "services/ai/InsightService.h"
#include "services/links/DeepLinkService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

auto& provider() {
    return EntryProvider::instance();
}

Entry addNote(const QString& content, Entry::Fields fields = {}) {
    Entry e(content, std::move(fields));
    runTask(DatabaseService::instance().insertEntry(e));
    return e;
}

// A stand-in for the sync state holder that records what the screen asks of it.
struct FakeSync {
    QStringList calls;
    bool signedIn = false;
    SyncResult result = SyncResult::failure(QStringLiteral("Sync already queued"));

    HomeScreenController::SyncAccess access() {
        return {[this] { calls << "read"; },
                [this]() -> QCoro::Task<void> {
                    calls << "ready";
                    co_return;
                },
                [this] {
                    calls << "isSignedIn";
                    return signedIn;
                },
                [this]() -> QCoro::Task<SyncResult> {
                    calls << "sync";
                    co_return result;
                }};
    }
};

struct Bars {
    QList<MessageBar> shown;
    explicit Bars(HomeScreenController& c) {
        QObject::connect(&c, &HomeScreenController::message,
                         [this](const MessageBar& b, bool) { shown << b; });
    }
    QStringList texts() const {
        QStringList out;
        for (const auto& b : shown)
            out << b.text;
        return out;
    }
};

void settle() {
    for (int i = 0; i < 20; ++i)
        FakeScheduler::flushPostedEvents();
}

// The console lines that begin with one of `prefixes`, in order.
QStringList linesStartingWith(const ConsoleCapture& console, const QStringList& prefixes) {
    QStringList out;
    for (const QString& l : console.lines())
        for (const QString& p : prefixes)
            if (l.startsWith(p)) {
                out << l.left(p.size());
                break;
            }
    return out;
}

} // namespace

TEST(HomeController, FirstFrameRunsItsStepsInOrderAndSyncsWhenSignedIn) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    addNote("alpha");
    FakeSync sync;
    sync.signedIn = true;
    sync.result = SyncResult{.success = true};
    ConsoleCapture console;
    HomeScreenController c(&provider, sync.access());
    c.onFirstFrame();
    c.onFirstFrame(); // runs once
    // The live notes are counted on a worker thread: the reloads end once it has answered.
    EXPECT_TRUE(pumpUntil([&] {
        return provider().isInitialized() && !provider().isLoading() &&
               !linesStartingWith(console, {"[PERF] _syncOnAppStart: loadEntries() after sync done in"})
                    .isEmpty();
    }));
    settle();
    EXPECT_EQ(sync.calls, (QStringList{"read", "ready", "isSignedIn", "sync"}));
    EXPECT_EQ(linesStartingWith(console, {"[PERF] _initApp: start", "[PERF] _syncOnAppStart: start",
                                          "[PERF] _syncOnAppStart: signed in, starting sync",
                                          "[PERF] _syncOnAppStart: sync() done in",
                                          "[PERF] _syncOnAppStart: loadEntries() after sync done in"}),
              (QStringList{"[PERF] _initApp: start", "[PERF] _syncOnAppStart: start",
                           "[PERF] _syncOnAppStart: signed in, starting sync",
                           "[PERF] _syncOnAppStart: sync() done in",
                           "[PERF] _syncOnAppStart: loadEntries() after sync done in"}));
    EXPECT_TRUE(provider().onLocalChange);
    EXPECT_TRUE(DeepLinkService::instance().onSearch && DeepLinkService::instance().onOpenEntry &&
                DeepLinkService::instance().onCreateNote);
    EXPECT_TRUE(provider().isInitialized());
    EXPECT_EQ(c.shownList().size(), 1);
    c.dispose();
    EXPECT_FALSE(provider().onLocalChange);
}

TEST(HomeController, NotSignedInSkipsTheStartUpSync) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    FakeSync sync;
    ConsoleCapture console;
    HomeScreenController c(&provider, sync.access());
    c.onFirstFrame();
    settle();
    EXPECT_EQ(sync.calls, (QStringList{"read", "ready", "isSignedIn"}));
    EXPECT_TRUE(console.contains("[PERF] _syncOnAppStart: not signed in, skipping sync"));
}

// The post-sync steps: reload, then the link fetch of pulled notes, then model work for new ones.
TEST(HomeController, PostSyncStepsReloadThenQueueLinksThenNewNotes) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    const Entry linked = addNote("see https://example.com/page");
    const Entry fresh = addNote("a new note from elsewhere");
    runTask(provider().loadEntries());
    ConsoleCapture console;
    SyncResult result{
        .success = true, .linkEntryIds = {linked.id(), "not-in-list"}, .newEntryIds = {fresh.id()}};
    runTask(HomeScreenController::runPostSyncSteps(result, provider()));
    QStringList steps;
    for (const QString& l : console.lines()) {
        if (l.startsWith("[PERF] loadEntries #") && l.endsWith(": start")) steps << "reload";
        if (l.startsWith("TaskQueue: Enqueuing ")) steps << l.mid(21).section(' ', 0, 0);
    }
    ASSERT_GE(steps.size(), 3);
    EXPECT_EQ(steps.mid(0, 2), (QStringList{"reload", "linkContent"}));
    EXPECT_EQ(steps.mid(2).filter("linkContent").size(), 0)
        << "a note outside the visible list gets no fetch";
    EXPECT_FALSE(steps.mid(2).isEmpty());
}

TEST(HomeController, ARefusedSyncFromTheHookStillReloads) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    FakeSync sync;
    sync.signedIn = true;
    HomeScreenController c(&provider, sync.access());
    c.onFirstFrame();
    // The live notes are counted on a worker thread: the loads end once it has answered.
    EXPECT_TRUE(pumpUntil([] { return provider().isInitialized() && !provider().isLoading(); }));
    settle();
    sync.calls.clear();
    ConsoleCapture console;
    provider().onLocalChange(QStringLiteral("any"));
    settle();
    EXPECT_TRUE(pumpUntil([] { return !provider().isLoading(); }));
    EXPECT_EQ(sync.calls, (QStringList{"isSignedIn", "sync"}));
    EXPECT_EQ(console.lines().filter(QRegularExpression("^\\[PERF\\] loadEntries #\\d+: start$")).size(), 1);

    sync.signedIn = false;
    sync.calls.clear();
    provider().onLocalChange(QStringLiteral("any"));
    settle();
    EXPECT_EQ(sync.calls, QStringList{"isSignedIn"});
}

// One bar per occurrence of an error, never a loop; the same failure coming back after its bar has
// gone is shown again.
TEST(HomeController, TheSameProviderErrorIsShownOncePerOccurrence) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    FakeSync sync;
    HomeScreenController c(&provider, sync.access());
    Bars bars(c);
    c.onFirstFrame();
    settle();
    bars.shown.clear();
    provider()._setError(QStringLiteral("Search failed: disk"));
    provider()._setError(QStringLiteral("Search failed: disk"));
    ASSERT_EQ(bars.texts(), QStringList{"Search failed: disk"});
    EXPECT_EQ(bars.shown[0].look, MessageBar::Look::error);
    EXPECT_EQ(bars.shown[0].actionLabel, "Dismiss");
    EXPECT_TRUE(provider().error()) << "the repeat is neither shown nor cleared";

    bars.shown[0].onClosed(); // dismissed
    provider()._setError(QStringLiteral("Search failed: disk"));
    EXPECT_EQ(bars.texts(), (QStringList{"Search failed: disk", "Search failed: disk"}));
}

TEST(HomeController, DismissedMemoriesStayHiddenForTheRestOfTheDayAcrossARestart) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    addNote("a year ago today", {.createdAt = Timestamp::nowLocal().addSecs(-365LL * 86400)});
    if (runTask(DatabaseService::instance().getMemoriesForToday()).empty())
        GTEST_SKIP() << "no memory on this date";
    FakeSync sync;
    {
        HomeScreenController c(&provider, sync.access());
        c.onFirstFrame();
        settle();
        ASSERT_EQ(c._memories.size(), 1);
        EXPECT_TRUE(c.showsMemories());
        runTask(c._dismissMemories());
        EXPECT_FALSE(c.showsMemories());
    }
    EXPECT_EQ(Platform::preferences().getString(HomeScreenController::kMemoryDismissedKey),
              Clock::instance().nowLocal().toString("yyyy-MM-dd"));
    HomeScreenController again(&provider, sync.access());
    runTask(provider().loadEntries());
    again.onFirstFrame();
    settle();
    EXPECT_TRUE(again._memories.isEmpty());

    Platform::preferences().setString(HomeScreenController::kMemoryDismissedKey, "2000-01-01");
    HomeScreenController nextDay(&provider, sync.access());
    nextDay.onFirstFrame();
    settle();
    EXPECT_EQ(nextDay._memories.size(), 1);
}

TEST(HomeController, DetailResultsGiveUndoBarsThatRestore) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    const Entry note = addNote("to the trash");
    FakeSync sync;
    HomeScreenController c(&provider, sync.access());
    Bars bars(c);
    c.onFirstFrame();
    settle();
    const std::optional<Entry> before = runTask(provider().trashEntry(note.id()));
    ASSERT_TRUE(before);
    bars.shown.clear();
    c._handleDetailResult({{"action", "trashed"}, {"entry", QVariant::fromValue(*before)}});
    c._handleDetailResult({{"action", "trashed"}});
    c._handleDetailResult({{"action", "archived"}, {"entryId", note.id()}});
    c._handleDetailResult({{"action", "archived"}});
    c._handleDetailResult({{"searchTag", "x"}});
    ASSERT_EQ(bars.texts(),
              (QStringList{"Note moved to trash", "Note moved to trash", "Note archived", "Note archived"}));
    EXPECT_EQ(bars.shown[0].actionLabel, "Undo");
    EXPECT_TRUE(bars.shown[1].actionLabel.isEmpty());
    EXPECT_EQ(bars.shown[2].actionLabel, "Undo");
    EXPECT_TRUE(bars.shown[3].actionLabel.isEmpty());
    for (const MessageBar& b : bars.shown) {
        EXPECT_EQ(b.duration, 4000ms);
        EXPECT_TRUE(b.closeEvenWithAction);
    }
    bars.shown[0].action();
    settle();
    const auto restored = runTask(DatabaseService::instance().getEntryById(note.id()));
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->isDeleted());
}

// A deep-link search or a recent question clears the answer that would hide its results.
TEST(HomeController, SearchesThatChangeTheListClearTheAnswer) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    addNote("tea time");
    FakeSync sync;
    HomeScreenController c(&provider, sync.access());
    QStringList fieldTexts;
    QObject::connect(&c, &HomeScreenController::searchTextSet, [&](const QString& t) { fieldTexts << t; });
    c.onFirstFrame();
    settle();
    c._aiResponse = QStringLiteral("an answer");
    c._aiSourceEntries = {Entry("source")};
    DeepLinkService::instance().onSearch(QStringLiteral("tea"));
    settle();
    EXPECT_FALSE(c.showsAnswer());
    EXPECT_EQ(provider().activeSearch(), QString("tea"));
    EXPECT_EQ(c.shownList().size(), 1);

    c._aiResponse = QStringLiteral("another answer");
    c.onRecentChip(QStringLiteral("time"));
    settle();
    EXPECT_FALSE(c.showsAnswer());
    EXPECT_EQ(provider().activeSearch(), QString("time"));
    EXPECT_EQ(fieldTexts, (QStringList{"tea", "time"}));
}

TEST(HomeController, BackKeyRulesEndInNothingInsteadOfClosing) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    FakeSync sync;
    HomeScreenController c(&provider, sync.access());
    c.onFirstFrame();
    settle();
    c._aiResponse = QStringLiteral("answer");
    c._isNearbyActive = true;
    c._nearbyEntries = QList<Entry>{Entry("near")};
    EXPECT_FALSE(runTask(c._onWillPop()));
    EXPECT_FALSE(c.showsAnswer());
    EXPECT_TRUE(c._isNearbyActive);
    EXPECT_FALSE(runTask(c._onWillPop()));
    EXPECT_FALSE(c._isNearbyActive);
    EXPECT_TRUE(runTask(c._onWillPop())) << "field not focused, text empty: the rule that closes the app";
}

TEST(HomeController, OneInsightCardADay) {
    FakeScheduler fake; // 2026-06-15 12:00 UTC
    Platform::preferences().setString(
        InsightService::cacheKey,
        QStringLiteral(R"({"topicGravity":{"topic":"Garden","totalCount":4,"monthly":[["May",2],["Jun",2]]},)"
                       R"("recurringTheme":{"theme":"Chess","count":3,"monthSpan":2}})"));
    Platform::preferences().setString(InsightService::cacheDateKey, Timestamp::nowLocal().toIso());
    FakeSync sync;
    HomeScreenController first(&provider, sync.access());
    EXPECT_FALSE(first.showsEmptyState()) << "nothing is said about the list before the notes are up";
    first.onFirstFrame();
    settle();
    ASSERT_TRUE(first._topicGravity || first._recurringTheme);
    EXPECT_TRUE(first.showsInsight());
    first.dismissInsights();
    EXPECT_FALSE(first.showsInsight());

    HomeScreenController again(&provider, sync.access());
    again.onFirstFrame();
    settle();
    EXPECT_FALSE(again._topicGravity || again._recurringTheme) << "the day's card was shown already";
}
