/*
 * Runs SkillsService::executeSkillRaw against a FakeNativeSide and checks the prompt each run
 * sends, the error texts it returns, and when the model is not called at all. It also tests
 * parseTagsOutput on sample model answers. The fixture's fake native side answers each call and
 * keeps a record of them, which sentPrompt reads back.
 */
#include "FakeNativeSide.h"
#include "RunTask.h"
#include "services/ai/SkillsService.h"

#include <gtest/gtest.h>

namespace {
// The channel the fake native side listens on.
const QString kChannel = QStringLiteral("lorelight/tag_generator");

// Every skill here carries the "skill" tag plus any extra tags given, such as "skill-multi".
Skill skillOf(const QString& content, QStringList extraTags = {}) {
    return Skill::fromNote(QStringLiteral("skill-id"), content,
                           QStringList{QStringLiteral("skill")} + extraTags);
}

// A model side that is available and echoes nothing but "ok"; the prompts it got are on record.
class SkillRun : public ::testing::Test {
protected:
    SkillRun() {
        // Answers are set before the settings refresh below, so the refresh runs against them.
        native.answer(QStringLiteral("updateModelConfig"), {});
        native.answer(QStringLiteral("isAvailable"), true);
        native.answer(QStringLiteral("executeSkill"), QStringLiteral("ok"));
        // The shared client may have cached another answer in an earlier case of this process.
        runTask(OnDeviceAiService::instance().updateModelSettings(
            OnDeviceAiService::instance().getModelSettings()));
        // Clears the setup calls, so the tests count only the calls a run makes.
        native.clearCalls();
    }
    QString sentPrompt() const {
        const auto calls = native.callsOf(QStringLiteral("executeSkill"));
        // Empty when no executeSkill call was made; otherwise the "prompt" argument of the latest
        // call.
        return calls.isEmpty() ? QString()
                               : calls.last().arguments.value(QStringLiteral("prompt")).toString();
    }
    FakeScheduler time;
    FakeNativeSide native{kChannel};
};
} // namespace

TEST_F(SkillRun, NoNotesIsAnErrorWithoutAnyCall) {
    const AiTextResult r =
        runTask(SkillsService::instance().executeSkillRaw(skillOf(QStringLiteral("# S")), {}));
    EXPECT_EQ(r.error, QStringLiteral("No entries provided"));
    // With an empty note list, not even an availability check reaches the native side.
    EXPECT_TRUE(native.calls().isEmpty());
}

// The expected prompt shows each of four notes held to 750 units, the 3000-unit single-note limit
// split four ways. Note 1 with exactly 750 fits, note 2 with 751 is cut to 750 plus "...", and the
// short notes pass whole. Each note gets a "--- Note N ---" header, and notes are separated by
// blank lines.
TEST_F(SkillRun, MultiNoteRunSharesTheBudgetEqually) {
    const Skill combine = skillOf(QStringLiteral("Combine:\n{{content}}"), {QStringLiteral("skill-multi")});
    const QList<Entry> notes{Entry(QString(750, u'a')), Entry(QString(751, u'b')), Entry(QStringLiteral("c")),
                             Entry(QStringLiteral("d"))};
    const AiTextResult r = runTask(SkillsService::instance().executeSkillRaw(combine, notes));
    EXPECT_EQ(r.text, QStringLiteral("ok"));
    EXPECT_EQ(sentPrompt(), QStringLiteral("Combine:\n--- Note 1 ---\n") + QString(750, u'a') +
                                QStringLiteral("\n\n--- Note 2 ---\n") + QString(750, u'b') +
                                QStringLiteral("...\n\n--- Note 3 ---\nc\n\n--- Note 4 ---\nd"));
}

// Only the first note feeds the prompt. Its untrimmed first line is the title and its tags join
// with ", ". The date shows milliseconds, or six digits when the sub-millisecond part is non-zero,
// with "Z" after UTC times.
TEST_F(SkillRun, SingleNoteRunUsesTheFirstNoteWithTitleTagsAndDate) {
    const Skill s = skillOf(QStringLiteral("{{title}}|{{tags}}|{{date}}|{{content}}"));
    struct Case {
        const char* label;
        Timestamp created;
        QString date;
    } cases[] = {
        {"milliseconds", Timestamp::fromFields(QDate(2024, 5, 1), QTime(14, 3, 22), 123000, false),
         QStringLiteral("2024-05-01 14:03:22.123")},
        {"microseconds", Timestamp::fromFields(QDate(2024, 5, 1), QTime(14, 3, 22), 123456, false),
         QStringLiteral("2024-05-01 14:03:22.123456")},
        {"UTC", Timestamp::fromFields(QDate(2024, 5, 1), QTime(14, 3, 22), 0, true),
         QStringLiteral("2024-05-01 14:03:22.000Z")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Entry first(
            QStringLiteral("  First line \nsecond"),
            {.createdAt = c.created, .tags = QStringList{QStringLiteral("a"), QStringLiteral("b")}});
        runTask(SkillsService::instance().executeSkillRaw(
            s, {first, Entry(QStringLiteral("other")), Entry(QStringLiteral("third"))}));
        EXPECT_EQ(sentPrompt(),
                  QStringLiteral("  First line |a, b|") + c.date + QStringLiteral("|  First line \nsecond"));
    }
}

// 5000 units become the first 3000 plus "...", inside the template's brackets.
TEST_F(SkillRun, ALongSingleNoteIsCutTo3000Units) {
    const Skill s = skillOf(QStringLiteral("<{{content}}>"));
    runTask(SkillsService::instance().executeSkillRaw(s, {Entry(QString(5000, u'x'))}));
    EXPECT_EQ(sentPrompt(), QStringLiteral("<") + QString(3000, u'x') + QStringLiteral("...>"));
}

TEST_F(SkillRun, ModelErrorsComeBackAsTheirTexts) {
    const Skill s = skillOf(QStringLiteral("# S\n{{content}}"));
    // The queued empty answer serves the first run, and the queued failure serves the second.
    native.answerOnce(QStringLiteral("executeSkill"), QString());
    native.failOnce(QStringLiteral("executeSkill"), QStringLiteral("ErrorCode 9"), QStringLiteral("quota"));
    AiTextResult r = runTask(SkillsService::instance().executeSkillRaw(s, {Entry(QStringLiteral("n"))}));
    // An empty answer counts as no result.
    EXPECT_EQ(r.error, QStringLiteral("No result returned from LLM"));
    r = runTask(SkillsService::instance().executeSkillRaw(s, {Entry(QStringLiteral("n"))}));
    // A failure reports its code and message joined by ": " and leaves the text empty.
    EXPECT_EQ(r.error, QStringLiteral("ErrorCode 9: quota"));
    EXPECT_FALSE(r.text.has_value());
}

TEST_F(SkillRun, AnUnavailableModelStopsTheRunBeforeThePrompt) {
    native.answer(QStringLiteral("isAvailable"), false);
    // Refreshing settings picks up the new availability answer; without it, a cached earlier
    // answer could be used.
    runTask(
        OnDeviceAiService::instance().updateModelSettings(OnDeviceAiService::instance().getModelSettings()));
    const AiTextResult r = runTask(SkillsService::instance().executeSkillRaw(skillOf(QStringLiteral("# S")),
                                                                             {Entry(QStringLiteral("n"))}));
    EXPECT_EQ(r.error, QStringLiteral("On-device LLM not available on this device"));
    EXPECT_EQ(native.callCount(QStringLiteral("executeSkill")), 0);
}

// Lines starting with "tags:" or "categories:" in any case, even indented, are split on commas and
// trimmed, with empty pieces dropped. Tags are lower-cased; categories keep their case. Repeated
// lines add up and duplicates stay. Other lines are ignored, including one that mentions tags
// mid-sentence.
TEST(SkillsParseTags, TagsAndCategoriesLines) {
    struct Case {
        const char* label;
        QString output;
        QStringList tags, categories;
    } cases[] = {
        {"capitals, blanks and empty pieces",
         QStringLiteral(
             "Sure!\nTAGS:  Travel, food, , Paris\nsomething\n  Categories: Trips , Food Culture\nbye"),
         {QStringLiteral("travel"), QStringLiteral("food"), QStringLiteral("paris")},
         {QStringLiteral("Trips"), QStringLiteral("Food Culture")}},
        {"several lines add up, duplicates stay",
         QStringLiteral("tags: a, b\ntags: b\ncategories:X\ncategories: X"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("b")},
         {QStringLiteral("X"), QStringLiteral("X")}},
        {"no such lines", QStringLiteral("Here are some tags for you: a, b"), {}, {}},
        {"prefix only", QStringLiteral("tags:\ncategories:   "), {}, {}},
        {"carriage returns are trimmed",
         QStringLiteral("tags: One\r\ncategories: Two\r\n"),
         {QStringLiteral("one")},
         {QStringLiteral("Two")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ParsedTags p = SkillsService::parseTagsOutput(c.output);
        EXPECT_EQ(p.tags, c.tags);
        EXPECT_EQ(p.categories, c.categories);
    }
}
