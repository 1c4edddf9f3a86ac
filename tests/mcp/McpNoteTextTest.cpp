/*
 * Checks the pure text helpers behind note titles, previews and dates, mostly that a limit never
 * cuts a character of two UTF-16 units in half.
 */
#include "services/mcp/McpNoteText.h"

#include <gtest/gtest.h>

namespace {
// A character outside the basic plane: two UTF-16 units.
const QString kClef = QString::fromUtf8("\xF0\x9D\x84\x9E");
} // namespace

TEST(McpNoteText, TitleRules) {
    struct Case {
        QString content;
        bool audio;
        bool images;
        QString title;
    };
    // A heading's text is kept whole even past 60 units, while a plain first line is cut to 60.
    // With 59 units before the two-unit character, the character is dropped rather than split.
    // Audio wins over images, and a blank first line with neither gives the fallback title.
    const Case cases[] = {
        {"# Groceries\nmilk", false, false, "Groceries"},
        {"  ###   Deep heading  \nx", false, false, "Deep heading"},
        {"###\nbody", false, false, ""},
        {"#Tight", false, false, "Tight"},
        {QString(70, 'a'), false, false, QString(60, 'a')},
        {"# " + QString(70, 'h'), false, false, QString(70, 'h')},
        {"  plain first line \nsecond", false, false, "plain first line"},
        {QString(59, 'a') + kClef + "tail", false, false, QString(59, 'a')},
        {"", true, true, "Voice Note"},
        {"\nsecond line", false, true, "Image Note"},
        {"   \nsecond line", false, false, "Untitled"},
        {"", false, false, "Untitled"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(McpNoteText::title(c.content, c.audio, c.images), c.title) << c.content.toStdString();
}

TEST(McpNoteText, PreviewsFlattenLinesAndCutWithoutSplittingPairs) {
    QString content = QString(50, 'a') + "\n" + QString(50, 'b') + "\n" + QString(28, 'c');
    ASSERT_EQ(content.size(), 130);
    EXPECT_EQ(McpNoteText::preview(content, 120),
              QString(50, 'a') + " " + QString(50, 'b') + " " + QString(18, 'c'));

    // The two-unit character takes units 199 and 200, so a cut at 200 drops it. In the next case
    // it starts one unit earlier and fits exactly.
    const QString pairAcross200 = QString(199, 'x') + kClef;
    EXPECT_EQ(McpNoteText::preview(pairAcross200, 200), QString(199, 'x'));
    const QString pairInside = QString(198, 'x') + kClef + "y";
    EXPECT_EQ(McpNoteText::preview(pairInside, 200), QString(198, 'x') + kClef);
    EXPECT_EQ(McpNoteText::cut(QString(119, 'x') + kClef, 120), QString(119, 'x'));
    EXPECT_EQ(McpNoteText::cut("short", 120), "short");
}

TEST(McpNoteText, DateIsYearMonthDay) {
    EXPECT_EQ(McpNoteText::date(QDate(2024, 5, 1)), "2024-05-01");
}
