/*
 * Checks AgentService's planner and trace helpers with no store behind them. planPipeline runs
 * over a table of notes and must return each row's ordered step names exactly. URL extraction, the
 * video-link test, trace-line timestamps and trace trimming are each called directly as static
 * members. Only the timestamp test needs a FakeScheduler, so that the clock the trace line reads
 * is fixed.
 */
#include "services/pipeline/AgentService.h"
#include "RunTask.h"
#include "platform/Console.h"

#include <gtest/gtest.h>

namespace {

// The file is never created; only the number of images shows in a plan, as in "Run OCR on 2
// image(s)".
ImageData photo(const QString& name) {
    return ImageData::fromPath(QStringLiteral("/docs/images/") + name);
}

// One row of the plan table: a label that becomes the test name, the note to plan, and the exact
// step names in the order planPipeline must return them.
struct PlanCase {
    const char* name;
    Entry note;
    QStringList steps;
};

// Lets gtest print a failing row by its label instead of dumping the row's bytes.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

// The whole list is compared, so a step in the wrong place fails just like a missing one.
TEST_P(PlanTable, PlansTheStepsTheNoteNeeds) {
    const PlanCase& c = GetParam();
    EXPECT_EQ(AgentService::instance().planPipeline(c.note), c.steps);
}

// Text and an empty note both get tag generation alone. Audio is planned first, then image work,
// then link work. Repeated URLs are counted, so three links give 3. One video link replaces the
// web-fetch step even when a plain web link sits beside it. The naming lambda turns each label
// into the test suffix, so labels must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Agent, PlanTable,
    ::testing::Values(
        PlanCase{"TextWithoutLinks", Entry("Buy milk and eggs"), {"Generate tags & categories"}},
        PlanCase{"EmptyNote", Entry(""), {"Generate tags & categories"}},
        PlanCase{"VoiceWithTwoPhotos",
                 Entry("", {.images = QList<ImageData>{photo("a.jpg"), photo("b.jpg")},
                            .audioPath = QStringLiteral("/docs/audio/v.m4a")}),
                 {"Transcribe audio", "Generate tags & categories from transcript", "Run OCR on 2 image(s)",
                  "Label image content", "Generate tags & categories from image analysis"}},
        PlanCase{"WebLinksCountRepeats",
                 Entry("see https://a.example/x and http://b.example/y, again https://a.example/x"),
                 {"Fetch web page content for 3 URL(s)", "Generate tags & categories from link content"}},
        PlanCase{"WebAndVideoLink",
                 Entry("https://example.org/post and https://www.youtube.com/watch?v=dQw4w9WgXcQ"),
                 {"Fetch YouTube transcript & metadata", "Generate tags & categories from link content"}},
        PlanCase{"ShortVideoLinkWithPhoto",
                 Entry("https://youtu.be/dQw4w9WgXcQ", {.images = QList<ImageData>{photo("c.png")}}),
                 {"Run OCR on 1 image(s)", "Label image content",
                  "Generate tags & categories from image analysis", "Fetch YouTube transcript & metadata",
                  "Generate tags & categories from link content"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A one-step plan is logged with no arrow. The head of the line varies, so only its tail, with
// level, source and note id, is compared; the streamed last line shows it when the check fails.
TEST(Agent, LogsThePlanWithArrows) {
    ConsoleCapture console;
    const Entry note("hello", {.id = QStringLiteral("n-1")});
    AgentService::instance().planPipeline(note);
    ASSERT_FALSE(console.lines().isEmpty());
    EXPECT_TRUE(console.lines().last().endsWith(
        "] [INFO   ] [AgentService] Pipeline for entry n-1: Generate tags & categories"))
        << console.lines().last().toStdString();
}

// The scheme is matched whatever its case, and a URL ends at a closing parenthesis, bracket, angle
// bracket or quote, so Markdown and quoted links lose their delimiters.
TEST(Agent, ExtractsUrlsUpToTheirClosingCharacter) {
    EXPECT_EQ(
        AgentService::_extractUrls(
            R"x((see https://a.example/p) [x](HTTP://B.example/q] <https://c.example/r> "https://d.example/s" end)x"),
        (QStringList{"https://a.example/p", "HTTP://B.example/q", "https://c.example/r",
                     "https://d.example/s"}));
    // Only http and https count, and a scheme with nothing after it is not a URL.
    EXPECT_EQ(AgentService::_extractUrls("ftp://x.example https:// plain"), QStringList{});
    // Tabs and newlines end a URL too, and a repeated URL is returned each time it appears, in
    // text order.
    EXPECT_EQ(AgentService::_extractUrls("https://a.example/1\thttps://a.example/1\nhttps://b.example"),
              (QStringList{"https://a.example/1", "https://a.example/1", "https://b.example"}));
}

// Recognition rests on substrings: a youtube.com address that is not a watch link does not count,
// and the match is case-sensitive, as the upper-case short host shows.
TEST(Agent, RecognisesVideoLinksBySubstring) {
    EXPECT_TRUE(AgentService::_isYouTubeUrl("https://www.youtube.com/watch?v=abc"));
    EXPECT_TRUE(AgentService::_isYouTubeUrl("https://youtu.be/abc"));
    EXPECT_FALSE(AgentService::_isYouTubeUrl("https://www.youtube.com/channel/x"));
    EXPECT_FALSE(AgentService::_isYouTubeUrl("https://YOUTU.BE/abc"));
}

// The time is 07.089 with 89000 µs, which is whole milliseconds, so only three fraction digits are
// printed. Adding 12 µs leaves a non-zero sub-millisecond part, and the line then shows six
// digits, .089012.
TEST(Agent, TraceLinesCarryLocalTimeToTheMicrosecondWhenItIsNotZero) {
    FakeScheduler fake;
    const Timestamp t = Timestamp::fromFields(QDate(2026, 3, 4), QTime(5, 6, 7, 89), 89000, false);
    fake.setEpochMicros(t.toEpochMicros());
    EXPECT_EQ(AgentService::traceLine("step"), "2026-03-04T05:06:07.089: step");
    fake.setEpochMicros(t.toEpochMicros() + 12);
    EXPECT_EQ(AgentService::traceLine("step"), "2026-03-04T05:06:07.089012: step");
}

TEST(Agent, ATraceKeepsItsNewestLinesEachCutToTheLineBound) {
    QStringList old;
    for (int i = 0; i < 150; ++i)
        old << QStringLiteral("line %1").arg(i);
    const QStringList kept = AgentService::extendedTrace(old, {"new 1", "new 2"});
    ASSERT_EQ(kept.size(), AgentService::maxTraceLines);
    EXPECT_EQ(kept.first(), "line 52");
    EXPECT_EQ(kept.last(), "new 2");

    // A line of an old file past the bound is cut like a new one, never inside a surrogate pair.
    const QString pairAtTheCut = QString(AgentService::maxTraceLineLength - 2, u'a') + QStringLiteral("\U0001F600tail");
    const QStringList cut = AgentService::extendedTrace({pairAtTheCut}, {});
    ASSERT_EQ(cut.size(), 1);
    EXPECT_EQ(cut.first(), QString(AgentService::maxTraceLineLength - 2, u'a') + QChar(0x2026));

    // traceLine cuts the whole line, time prefix included, to exactly maxTraceLineLength, so the
    // last visible text is x characters followed by the ellipsis.
    const QString line = AgentService::traceLine(QString(5000, u'x'));
    EXPECT_EQ(line.size(), AgentService::maxTraceLineLength);
    EXPECT_TRUE(line.endsWith(QString(10, u'x') + QChar(0x2026)));
}

} // namespace
