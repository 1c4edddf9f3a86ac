#include "RunTask.h"
#include "services/ai/InsightService.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {
const QDateTime kNow(QDate(2025, 2, 10), QTime(9, 0));

InsightNoteData note(const char* createdAt, QStringList categories, QStringList tags = {}) {
    return InsightNoteData{std::move(categories), std::move(tags), QString::fromLatin1(createdAt)};
}

QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

std::string compute(const QList<InsightNoteData>& notes) {
    const auto r = InsightService::_runInsightComputation(notes, kNow);
    return r ? r->dump() : std::string("nothing");
}

// `n` notes of the topic spread over the given months.
QList<InsightNoteData> repeated(const char* topic, int n, std::initializer_list<const char*> times) {
    QList<InsightNoteData> out;
    const std::vector<const char*> t(times);
    for (int i = 0; i < n; ++i)
        out << note(t[i % t.size()], list({topic}));
    return out;
}
} // namespace

TEST(InsightComputation, TheCasesAtTheEdges) {
    const char* mar = "2024-03-05T10:00:00.000";
    const char* apr = "2024-04-20T08:30:00.123456";
    struct Case {
        const char* label;
        QList<InsightNoteData> notes;
        std::string json;
    } cases[] = {
        {"no notes", {}, "nothing"},
        {"a total of 3 is no gravity", repeated("garden", 3, {mar}),
         R"({"topicGravity":null,"recurringTheme":null})"},
        {"a total of 4 is", repeated("garden", 4, {mar}),
         R"({"topicGravity":{"topic":"Garden","totalCount":4,"monthly":[["Mar",4]]},"recurringTheme":null})"},
        {"equal totals: the topic met first wins", repeated("zebra", 4, {mar}) + repeated("apple", 4, {mar}),
         R"({"topicGravity":{"topic":"Zebra","totalCount":4,"monthly":[["Mar",4]]},"recurringTheme":null})"},
        {"two months with a total of 2 is no recurring theme",
         repeated("garden", 5, {mar}) + repeated("chess", 2, {mar, apr}),
         R"({"topicGravity":{"topic":"Garden","totalCount":5,"monthly":[["Mar",5]]},"recurringTheme":null})"},
        {"with 3 it is", repeated("garden", 5, {mar}) + repeated("chess", 3, {mar, apr}),
         R"({"topicGravity":{"topic":"Garden","totalCount":5,"monthly":[["Mar",5]]},)"
         R"("recurringTheme":{"theme":"Chess","count":3,"monthSpan":2}})"},
        {"a single qualifying topic is never also the recurring theme", repeated("garden", 6, {mar, apr}),
         R"({"topicGravity":{"topic":"Garden","totalCount":6,"monthly":[["Mar",3],["Apr",3]]},"recurringTheme":null})"},
        {"two-letter topics and generic words in any case never count",
         {note(mar, list({"Work", " notes ", "ai", "TODO"}), list({"go", "Ideas"})),
          note(mar, list({"WORK"})), note(mar, list({"work"})), note(mar, list({"Work"})),
          note(mar, list({" work "}))},
         R"({"topicGravity":null,"recurringTheme":null})"},
        {"a category and a tag that differ in case both count",
         {note(mar, list({"Travel"}), list({"travel", "Travel"})),
          note(apr, list({"travel"}), list({"travel"}))},
         R"({"topicGravity":null,"recurringTheme":{"theme":"Travel","count":3,"monthSpan":2}})"},
        {"topics are trimmed and lower-cased before counting",
         {note(mar, list({" Chess "})), note(mar, list({"CHESS"})), note(apr, list({"chess"})),
          note(apr, list({"Chess"}))},
         R"({"topicGravity":{"topic":"Chess","totalCount":4,"monthly":[["Mar",2],["Apr",2]]},"recurringTheme":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(compute(c.notes), c.json);
    }
}

TEST(InsightComputation, MonthsSortAcrossTheYearEndAndOddTimesCountAsNow) {
    const QList<InsightNoteData> notes{
        note("2025-01-03T10:00:00.000", list({"running"})),
        note("2024-12-31T23:30:00.000Z", list({"running"})),      // UTC keeps its own date
        note("2024-12-01T00:00:00.000+02:00", list({"running"})), // moved to UTC: November
        note("not a time", list({"running"})),
        note("", list({"running"})),
        note("2024-12-05", list({"running"})),
    };
    EXPECT_EQ(compute(notes),
              R"({"topicGravity":{"topic":"Running","totalCount":6,)"
              R"("monthly":[["Nov",1],["Dec",2],["Jan",1],["Feb",2]]},"recurringTheme":null})");
}

TEST(InsightComputation, TheRecurringThemeWithTheWidestSpanWinsTiesToTheFirst) {
    const char* m[] = {"2024-11-02T10:00:00.000", "2024-12-02T10:00:00.000", "2025-01-02T10:00:00.000"};
    QList<InsightNoteData> notes = repeated("garden", 9, {m[0]});
    notes += repeated("chess", 3, {m[0], m[1]});
    notes += repeated("piano", 3, {m[0], m[1], m[2]});
    notes += repeated("violin", 3, {m[0], m[1], m[2]});
    EXPECT_EQ(compute(notes), R"({"topicGravity":{"topic":"Garden","totalCount":9,"monthly":[["Nov",9]]},)"
                              R"("recurringTheme":{"theme":"Piano","count":3,"monthSpan":3}})");
}

TEST(InsightComputation, TheWorkerLeavesTheEventLoopFree) {
    QList<InsightNoteData> notes;
    for (int i = 0; i < 200000; ++i)
        notes << note("2024-12-02T10:00:00.000", list({"garden", "chess", "travel"}), list({"piano"}));
    bool done = false;
    std::optional<nlohmann::ordered_json> result;
    auto task = [](QList<InsightNoteData> n, bool* d,
                   std::optional<nlohmann::ordered_json>* out) -> QCoro::Task<void> {
        *out = co_await InsightService::computeInWorker(std::move(n), kNow);
        *d = true;
    }(notes, &done, &result);
    // The call came back to us before the statistics were done: they run on another thread.
    EXPECT_FALSE(done);
    runTask(std::move(task));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["topicGravity"]["totalCount"], 200000);
}

TEST(InsightValues, JsonRoundTripAndAcceleration) {
    const TopicGravityInsight g(QStringLiteral("Garden"), 7,
                                {{QStringLiteral("Mar"), 2}, {QStringLiteral("Apr"), 5}});
    EXPECT_EQ(g.toJson().dump(), R"({"topic":"Garden","totalCount":7,"monthly":[["Mar",2],["Apr",5]]})");
    const TopicGravityInsight back = TopicGravityInsight::fromJson(g.toJson());
    EXPECT_EQ(back.topic(), QStringLiteral("Garden"));
    EXPECT_EQ(back.monthly(), g.monthly());
    EXPECT_TRUE(g.isAccelerating());
    EXPECT_FALSE(TopicGravityInsight(QStringLiteral("X"), 4, {{QStringLiteral("Mar"), 4}}).isAccelerating());
    EXPECT_FALSE(
        TopicGravityInsight(QStringLiteral("X"), 4, {{QStringLiteral("Mar"), 2}, {QStringLiteral("Apr"), 2}})
            .isAccelerating());

    const RecurringThemeInsight r(QStringLiteral("Chess"), 3, 2);
    EXPECT_EQ(r.toJson().dump(), R"({"theme":"Chess","count":3,"monthSpan":2})");
    EXPECT_EQ(RecurringThemeInsight::fromJson(r.toJson()).monthSpan(), 2);
    EXPECT_THROW(RecurringThemeInsight::fromJson(nlohmann::ordered_json::parse(R"({"theme":1})")),
                 nlohmann::json::exception);
}
