/*
 * Tests InsightService by filling the note database with dated, tagged notes, running load(), and
 * checking the computed insights, the JSON and timestamp stored in preferences, and the card
 * offered by the daily getters. markShown() records the day and the card type. Later loads on the
 * same day offer no card, and once the fake clock moves on a day the other card type is offered.
 * The cache tests write the cache and its date straight into preferences, then check whether
 * load() reuses them or recomputes from the notes. The fixture empties the database and the
 * insight keys before each case so no state carries over.
 */
#include "services/ai/InsightService.h"
#include "QtPrinters.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "services/store/DatabaseService.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// The exact JSON load() should store after addGardenAndChess. The tests compare it as a string, so
// the key order, spacing and month labels must match byte for byte.
const QString kGardenCache =
    QStringLiteral(R"({"topicGravity":{"topic":"Garden","totalCount":4,"monthly":[["May",2],["Jun",2]]},)"
                   R"("recurringTheme":{"theme":"Chess","count":3,"monthSpan":2}})");
// No note carries the topic "Cached", so seeing that topic after load() proves the stored cache
// was read rather than recomputed.
const QString kCachedOnly = QStringLiteral(
    R"({"topicGravity":{"topic":"Cached","totalCount":9,"monthly":[["Jun",9]]},"recurringTheme":null})");

class Insights : public ::testing::Test {
protected:
    // Each case normally runs in its own process; when the whole executable runs in one, a case
    // starts without notes or insight keys all the same.
    Insights() {
        // Awaiting the clear first means no note from an earlier case is still there when this
        // case adds its own notes.
        runTask(DatabaseService::instance().clearAllEntries());
        for (const QString& key : {InsightService::cacheKey, InsightService::cacheDateKey,
                                   InsightService::lastShownDateKey, InsightService::lastShownTypeKey})
            prefs().remove(key);
    }
    // createdAt is the fake clock's now minus whole days. The days are widened to qint64 before
    // multiplying by 86400, so large offsets do not overflow int.
    void addNote(int daysAgo, QStringList tags) {
        const Entry e(
            QStringLiteral("n"),
            {.createdAt = Timestamp::nowLocal().addSecs(-qint64(daysAgo) * 86400), .tags = std::move(tags)});
        runTask(DatabaseService::instance().insertEntry(e));
    }
    // Garden four times over May and June, chess three times over the same two months.
    void addGardenAndChess() {
        // With the fixture's mid-month clock, garden days 2 and 3 land in the current month and
        // days 20 and 25 in the previous one, giving the two-and-two monthly split in
        // kGardenCache. Chess days 1, 22 and 24 span the same two months, which gives count 3 and
        // monthSpan 2.
        for (int d : {2, 3, 20, 25})
            addNote(d, {QStringLiteral("garden")});
        for (int d : {1, 22, 24})
            addNote(d, {QStringLiteral("chess")});
    }
    // A negative age places the cache date in the future, which the age table relies on.
    void cacheFrom(std::chrono::seconds age, const QString& json) {
        prefs().setString(InsightService::cacheKey, json);
        prefs().setString(InsightService::cacheDateKey, Timestamp::nowLocal().addSecs(-age.count()).toIso());
    }
    static PreferenceStorePlugin& prefs() { return Platform::preferences(); }
    // Returns an empty string when there is no topic-gravity insight, so "none" compares unequal
    // to every topic name.
    static QString gravity(const InsightService& s) {
        return s.topicGravity() ? s.topicGravity()->topic() : QString();
    }

    // Advancing this scheduler also moves Timestamp::nowLocal(), which is how the tests step from
    // one day to the next.
    FakeScheduler time; // 2026-06-15 12:00 UTC
};
} // namespace

// Checks the daily alternation. The first day offers the trend (topic gravity). markShown stores
// today's date and "trend", which hides both cards for the rest of that day. The next day offers
// the recurring theme ("flashback"), and the day after that offers the trend again.
TEST_F(Insights, LoadComputesStoresTheCacheAndTheCardsTakeTurnsByDay) {
    addGardenAndChess();
    InsightService service;
    runTask(service.load());
    EXPECT_EQ(prefs().getString(InsightService::cacheKey), kGardenCache);
    EXPECT_EQ(prefs().getString(InsightService::cacheDateKey), Timestamp::nowLocal().toIso());
    ASSERT_TRUE(service.dailyTopicGravity().has_value());
    EXPECT_FALSE(service.dailyRecurringTheme().has_value());

    runTask(service.markShown());
    EXPECT_EQ(prefs().getString(InsightService::lastShownDateKey),
              Timestamp::nowLocal().date().toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_EQ(prefs().getString(InsightService::lastShownTypeKey), QStringLiteral("trend"));
    EXPECT_FALSE(service.dailyTopicGravity() || service.dailyRecurringTheme());

    runTask(service.load()); // the same day: no card
    EXPECT_FALSE(service.dailyTopicGravity() || service.dailyRecurringTheme());

    time.advance(24h);
    runTask(service.load());
    ASSERT_TRUE(service.dailyRecurringTheme().has_value());
    EXPECT_EQ(service.dailyRecurringTheme()->theme(), QStringLiteral("Chess"));
    runTask(service.markShown());
    EXPECT_EQ(prefs().getString(InsightService::lastShownTypeKey), QStringLiteral("flashback"));

    time.advance(24h);
    runTask(service.load());
    ASSERT_TRUE(service.dailyTopicGravity().has_value());
    EXPECT_EQ(service.dailyTopicGravity()->topic(), QStringLiteral("Garden"));
}

// Only garden notes exist here, so there is no recurring theme to switch to. Even though a trend
// was shown the day before the clock's date, the trend is offered again rather than no card.
TEST_F(Insights, AfterATrendWithoutARecurringThemeTheTrendComesAgain) {
    for (int d : {1, 2, 3, 4})
        addNote(d, {QStringLiteral("garden")});
    prefs().setString(InsightService::lastShownDateKey, QStringLiteral("2026-06-14"));
    prefs().setString(InsightService::lastShownTypeKey, QStringLiteral("trend"));
    InsightService service;
    runTask(service.load());
    ASSERT_TRUE(service.dailyTopicGravity().has_value());
    EXPECT_FALSE(service.dailyRecurringTheme().has_value());
}

// Sets the age boundary. A cache 6 days 23 hours old is reused, one exactly 7 days old is
// recomputed (giving "Garden"), and a date in the future still counts as fresh.
TEST_F(Insights, ACacheIsUsedForSixDaysAnd23HoursAndRecomputedAtSeven) {
    addGardenAndChess();
    struct Case {
        const char* label;
        std::chrono::seconds age;
        QString gravity;
    } cases[] = {
        {"fresh", 0s, QStringLiteral("Cached")},
        {"six days 23 hours", 6 * 24h + 23h, QStringLiteral("Cached")},
        {"exactly seven days", 7 * 24h, QStringLiteral("Garden")},
        {"in the future", -2h, QStringLiteral("Cached")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites the cache that the previous iteration may have recomputed, and each
        // uses a new service, so one case's result cannot leak into the next.
        cacheFrom(c.age, kCachedOnly);
        InsightService service;
        runTask(service.load());
        EXPECT_EQ(gravity(service), c.gravity);
    }
}

// Every case must end with the notes recomputed and kGardenCache written back. Only unreadable
// JSON or a wrong shape logs "Cache parse failed: ". A cache with both insights null, or a date
// that does not parse, is recomputed without that warning.
TEST_F(Insights, AnEmptyOrDamagedCacheOrDateIsRecomputed) {
    addGardenAndChess();
    struct Case {
        const char* label;
        QString json, date;
        bool parseWarning;
    } cases[] = {
        {"neither insight", QStringLiteral(R"({"topicGravity":null,"recurringTheme":null})"),
         Timestamp::nowLocal().toIso(), false},
        {"damaged JSON", QStringLiteral("{oops"), Timestamp::nowLocal().toIso(), true},
        {"wrong shape", QStringLiteral(R"({"topicGravity":{"topic":3}})"), Timestamp::nowLocal().toIso(),
         true},
        {"date that does not parse", kCachedOnly, QStringLiteral("yesterday"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        prefs().setString(InsightService::cacheKey, c.json);
        prefs().setString(InsightService::cacheDateKey, c.date);
        // Created before the service so that every line load() logs is captured.
        ConsoleCapture console;
        InsightService service;
        runTask(service.load());
        EXPECT_EQ(gravity(service), QStringLiteral("Garden"));
        EXPECT_EQ(prefs().getString(InsightService::cacheKey), kGardenCache);
        bool warned = false;
        for (const QString& l : console.lines())
            warned = warned || l.contains(QStringLiteral("Cache parse failed: "));
        EXPECT_EQ(warned, c.parseWarning);
    }
}

// With no notes, load() leaves both insights empty and writes neither preference key, so an empty
// result is never cached.
TEST_F(Insights, WithoutNotesNothingIsComputedOrStored) {
    InsightService service;
    runTask(service.load());
    EXPECT_FALSE(service.topicGravity() || service.recurringTheme());
    EXPECT_FALSE(service.dailyTopicGravity() || service.dailyRecurringTheme());
    EXPECT_FALSE(prefs().containsKey(InsightService::cacheKey));
    EXPECT_FALSE(prefs().containsKey(InsightService::cacheDateKey));
}
