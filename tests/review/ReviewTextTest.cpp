// The texts of the insight card, the memory tiles and the topic digest, from their notes alone.
#include "widgets/ReviewText.h"

#include "models/ImageData.h"

#include <gtest/gtest.h>

namespace {
Timestamp on(int year, int month, int day = 10) {
    return Timestamp::fromFields(QDate(year, month, day), QTime(9, 0), 0, false);
}
Entry createdOn(const Timestamp& when) {
    return Entry(QStringLiteral("n"), {.createdAt = when});
}
} // namespace

TEST(ReviewText, DigestHeaderCountsCalendarMonthsAndRoundsTenthsHalfUp) {
    struct Case {
        QList<Timestamp> created; // in list order: newest first, as the index gives them
        const char* line;
    } cases[] = {
        {{}, "No saves yet"},
        {{on(2024, 3)}, "1 saves · Mar 2024 to Mar 2024 · this month"},
        {{on(2024, 4, 1), on(2024, 3, 31)}, "2 saves · Mar 2024 to Apr 2024 · this month"},
        {{on(2024, 3), on(2024, 2), on(2024, 1)}, "3 saves · Jan 2024 to Mar 2024 · 2 months"},
        {{on(2024, 3), on(2023, 3)}, "2 saves · Mar 2023 to Mar 2024 · 1 year"},
        {{on(2024, 2), on(2023, 1)}, "2 saves · Jan 2023 to Feb 2024 · 1.1 years"},
        {{on(2024, 4), on(2023, 1)}, "2 saves · Jan 2023 to Apr 2024 · 1.3 years"}, // 1.25
        {{on(2025, 3), on(2023, 3)}, "2 saves · Mar 2023 to Mar 2025 · 2.0 years"},
        {{on(2024, 5), on(2024, 9), on(2024, 1)}, "3 saves · Jan 2024 to Sep 2024 · 8 months"}, // unsorted
    };
    for (const Case& c : cases) {
        QList<Entry> entries;
        for (const Timestamp& t : c.created)
            entries << createdOn(t);
        EXPECT_EQ(ReviewText::digestStatistics(entries), QString::fromUtf8(c.line));
    }
}

TEST(ReviewText, SpanWordOverTheWholeRange) {
    // Half a tenth rounds up wherever it falls (15, 33, 51 ... months), not to the even neighbour.
    const std::pair<int, const char*> cases[] = {{0, "this month"}, {1, "this month"},  {2, "2 months"},
                                                 {11, "11 months"}, {12, "1 year"},     {13, "1.1 years"},
                                                 {15, "1.3 years"}, {18, "1.5 years"},  {33, "2.8 years"},
                                                 {51, "4.3 years"}, {120, "10.0 years"}};
    for (const auto& [months, word] : cases)
        EXPECT_EQ(ReviewText::digestSpan(months), QString::fromUtf8(word)) << months;
}

TEST(ReviewText, TopicGravityDescription) {
    const TopicGravityInsight oneMonth(QStringLiteral("Garden"), 7, {{QStringLiteral("Mar"), 7}});
    EXPECT_EQ(ReviewText::topicGravityDescription(oneMonth), "You've saved 7 things about this.");
    const TopicGravityInsight growing(QStringLiteral("Garden"), 9,
                                      {{QStringLiteral("Nov"), 2},
                                       {QStringLiteral("Dec"), 1},
                                       {QStringLiteral("Jan"), 2},
                                       {QStringLiteral("Feb"), 4}});
    EXPECT_EQ(ReviewText::topicGravityDescription(growing),
              "You've saved 9 things about this, going back to Nov. You're saving more each month.");
    const TopicGravityInsight slowing(QStringLiteral("Garden"), 5,
                                      {{QStringLiteral("Nov"), 3}, {QStringLiteral("Dec"), 2}});
    EXPECT_EQ(ReviewText::topicGravityDescription(slowing),
              "You've saved 5 things about this, going back to Nov.");
}

TEST(ReviewText, MemoryLabelCountsWholeYears) {
    const QDate today(2026, 6, 15);
    const std::pair<Timestamp, const char*> cases[] = {
        {on(2026, 1, 15), "5 months ago today"},
        {on(2025, 6, 15), "One year ago today"},
        {on(2024, 1, 15), "2 years ago today"}, // two years and five months
        {on(2016, 6, 15), "10 years ago today"},
    };
    for (const auto& [created, label] : cases)
        EXPECT_EQ(ReviewText::memoryLabel(created, today), label);
}

TEST(ReviewText, MemoryTextAndTileTitle) {
    const QString audio = QStringLiteral("/notes/audio/a.m4a");
    struct Case {
        const char* label;
        Entry entry;
        const char* memory;
        const char* title;
    } cases[] = {
        {"voice of 75 s", Entry(QString(), {.audioPath = audio, .audioDuration = 75}), "Voice note · 1m 15s",
         "Voice note"},
        {"voice of 42 s", Entry(QStringLiteral("  \n"), {.audioPath = audio, .audioDuration = 42}),
         "Voice note · 42s", "Voice note"},
        {"voice without duration", Entry(QString(), {.audioPath = audio}), "Voice note · ", "Voice note"},
        {"voice with typed text",
         Entry(QStringLiteral("Typed first\nsecond"), {.audioPath = audio, .audioDuration = 9}),
         "Typed first\nsecond", "Typed first"},
        {"leading line break", Entry(QStringLiteral("\nafter the break")), "after the break", ""},
        {"blank", Entry(QStringLiteral("   ")), "No content", "No content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ReviewText::memoryText(c.entry), QString::fromUtf8(c.memory));
        EXPECT_EQ(ReviewText::digestTileTitle(c.entry), QString::fromUtf8(c.title));
    }
}

TEST(ReviewText, TheIndexStandInIsNoPicture) {
    EXPECT_EQ(ReviewText::firstPicture(Entry(QStringLiteral("no images"))), std::nullopt);
    const Entry standIn(QStringLiteral("x"),
                        {.images = QList<ImageData>{ImageData(ImageData::kReindexingPlaceholder)}});
    EXPECT_EQ(ReviewText::firstPicture(standIn), std::nullopt);
    const Entry real(QStringLiteral("x"),
                     {.images = QList<ImageData>{ImageData::fromPath(QStringLiteral("/n/images/a.jpg"))}});
    EXPECT_EQ(ReviewText::firstPicture(real), QStringLiteral("/n/images/a.jpg"));
}
