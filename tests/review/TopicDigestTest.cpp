// The topic digest's controller over a real index on a temporary home, with the model's native
// side faked: the notes it gathers, the summary run and the apply action.
#include "widgets/TopicDigestController.h"

#include "FakeNativeSide.h"
#include "FakeScheduler.h"
#include "RunTask.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/ai/SkillsService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {
// Tests for the topic digest controller over a real note index. The model's native side is faked,
// and the sheet callbacks are replaced with recorders. The `Digest` fixture inserts two "garden"
// notes and one multi-note skill, wires `closeSheet`, `message` and `showResult` to fields, and
// runs `load()`, so that each test starts with `_entries` filled. The tests then call
// `summarize()` and read the prompt the model was sent, the bars, the close count and the captured
// apply action, and finally call that action to check what was stored or refused. Separate tests
// check which tags and categories count as the topic.
const QString kChannel = QStringLiteral("lorelight/tag_generator");

Entry insert(const QString& content, Entry::Fields fields = {}) {
    Entry e(content, fields);
    runTask(DatabaseService::instance().insertEntry(e));
    return e;
}

QStringList idsOf(const QList<Entry>& entries) {
    QStringList out;
    for (const Entry& e : entries)
        out << e.id();
    return out;
}

// The number of note files on disk, used to show that a failed apply wrote nothing.
int noteFileCount() {
    return int(MarkdownStorageService::instance().listNoteFiles().size());
}

// Two notes of one topic, the first longer than the index keeps, one multi-note skill, and a model
// that answers every run with "A summary".
class Digest : public ::testing::Test {
protected:
    Digest() {
        native.answer(QStringLiteral("updateModelConfig"), {});
        native.answer(QStringLiteral("isAvailable"), true);
        native.answer(QStringLiteral("executeSkill"), QStringLiteral("A summary"));
        runTask(OnDeviceAiService::instance().updateModelSettings(
            OnDeviceAiService::instance().getModelSettings()));
        // Calls made during setup are cleared, so `callsOf` and `sentPrompt` see only what a test
        // itself caused.
        native.clearCalls();
        // One hour old, so `first` (made now) comes before it, newest first.
        second = insert(QStringLiteral("second note"), {.createdAt = Timestamp::nowLocal().addSecs(-3600),
                                                        .tags = QStringList{QStringLiteral("garden")}});
        first = insert(longText, {.tags = QStringList{QStringLiteral("garden")}});
        insert(QStringLiteral("# Combine\n\n{{content}}"),
               {.tags = QStringList{QStringLiteral("skill"), QStringLiteral("skill-multi"),
                                    QStringLiteral("skill-new-note")},
                .isArchived = true});
        // `closeSheet` only counts its calls, and `message` keeps every bar, in order.
        digest.closeSheet = [this] { ++closed; };
        digest.message = [this](MessageBar bar) { bars << bar; };
        // Keeps the output, the skill name and the apply action so tests can check them and later
        // call the action. It returns at once, as if the sheet had been shown.
        digest.showResult = [this](QString output, QString skillName,
                                   TopicDigestController::ApplyAction apply) -> QCoro::Task<void> {
            shownOutput = output;
            shownSkill = skillName;
            this->apply = apply;
            co_return;
        };
        // Loads in the constructor, so every test starts with the topic's notes in `_entries`.
        runTask(digest.load());
    }
    // The prompt of the latest `executeSkill` call, or an empty string if there was none.
    QString sentPrompt() const {
        const auto calls = native.callsOf(QStringLiteral("executeSkill"));
        return calls.isEmpty() ? QString()
                               : calls.last().arguments.value(QStringLiteral("prompt")).toString();
    }

    // The clock starts at the present moment, so notes made relative to now keep their order.
    FakeScheduler time{Timestamp::nowLocal().toEpochMicros()};
    FakeNativeSide native{kChannel};
    // 13 + 1400 + 11 = 1424 characters, enough that the index copy held in `_entries` is shorter
    // than the note.
    const QString longText =
        QStringLiteral("Begins here. ") + QString(1400, u'g') + QStringLiteral(" ends here.");
    Entry first{QString()}, second{QString()};
    // The topic is capitalized while the tags are lower-case, so the match ignores case.
    TopicDigestController digest{QStringLiteral("Garden")};
    int closed = 0;
    QList<MessageBar> bars;
    QString shownOutput, shownSkill;
    TopicDigestController::ApplyAction apply;
};
} // namespace

// Only whole tags or categories equal to the topic, ignoring case, count. A tag that merely
// contains "art" does not, and neither do archived or trashed notes. The ids are compared as sets,
// so their order does not matter here.
TEST(TopicMatching, WholeTagsAndCategoriesAsTheInsightCountsThem) {
    const Entry tagged = insert(QStringLiteral("a"), {.tags = QStringList{QStringLiteral("Art")}});
    const Entry category = insert(QStringLiteral("b"), {.categories = QStringList{QStringLiteral("ART")}});
    const Entry among =
        insert(QStringLiteral("c"), {.tags = QStringList{QStringLiteral("music"), QStringLiteral("art")}});
    insert(QStringLiteral("party"), {.tags = QStringList{QStringLiteral("party")}});
    insert(QStringLiteral("smart"), {.categories = QStringList{QStringLiteral("smart")}});
    insert(QStringLiteral("art history"), {.tags = QStringList{QStringLiteral("art history")}});
    insert(QStringLiteral("archived"), {.tags = QStringList{QStringLiteral("art")}, .isArchived = true});
    insert(QStringLiteral("trashed"), {.tags = QStringList{QStringLiteral("art")}, .isDeleted = true});

    TopicDigestController digest(QStringLiteral("Art"));
    runTask(digest.load());
    ASSERT_TRUE(digest._entries);
    const QStringList ids = idsOf(*digest._entries);
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()), (QSet<QString>{tagged.id(), category.id(), among.id()}));
}

TEST(TopicMatching, TopicsBeyondAsciiFoldTheirCase) {
    const Entry upper = insert(QStringLiteral("a"), {.tags = QStringList{QStringLiteral("Ärger")}});
    insert(QStringLiteral("b"), {.tags = QStringList{QStringLiteral("Ärgernis")}});
    // The case is folded beyond ASCII, so "ärger" matches "Ärger", while "Ärgernis" still fails
    // the whole-word rule.
    TopicDigestController digest(QStringLiteral("ärger"));
    runTask(digest.load());
    ASSERT_TRUE(digest._entries);
    EXPECT_EQ(idsOf(*digest._entries), QStringList{upper.id()});
}

TEST_F(Digest, SummarizeRunsTheOneMultiSkillOnTheWholeNotesAndOffersItsOutput) {
    ASSERT_EQ(idsOf(*digest._entries), (QStringList{first.id(), second.id()}));
    ASSERT_LT(digest._entries->first().content().size(), longText.size()) << "the list holds index copies";
    EXPECT_TRUE(digest.showsSummarize());
    runTask(digest.summarize());
    // The prompt contains all 1424 characters, so each note was read from its stored copy rather
    // than from the shorter index copy.
    EXPECT_TRUE(sentPrompt().contains(longText)) << "each note is read whole before the run";
    // The digest is closed exactly once, before `showResult` receives the output and the skill's
    // heading name.
    EXPECT_EQ(closed, 1) << "the digest goes before the result sheet opens";
    EXPECT_EQ(shownOutput, "A summary");
    EXPECT_EQ(shownSkill, "Combine");
    EXPECT_TRUE(bars.isEmpty());
}

// Both failure paths keep the sheet open, clear `_running`, and show one red bar for 4 seconds.
// The bars are cleared before each case, while `closed` is never reset, so a final 0 means neither
// case closed the sheet.
TEST_F(Digest, AFailedRunKeepsTheSheetOpenWithARedBar) {
    struct Case {
        const char* label;
        std::function<void()> script;
        const char* bar;
    } cases[] = {
        {"an error",
         [this] {
             // The bar text combines the code and the message as "E: model busy".
             native.fail(QStringLiteral("executeSkill"), QStringLiteral("E"), QStringLiteral("model busy"));
         },
         "Skill failed: E: model busy"},
        {"no output", [this] { native.answer(QStringLiteral("executeSkill"), QString()); },
         "Skill failed: No result returned from LLM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bars.clear();
        c.script();
        runTask(digest.summarize());
        EXPECT_EQ(closed, 0);
        EXPECT_FALSE(digest._running) << "the button is enabled again";
        ASSERT_EQ(bars.size(), 1);
        EXPECT_EQ(bars[0].text, QString::fromUtf8(c.bar));
        EXPECT_EQ(bars[0].look, MessageBar::Look::error);
        EXPECT_EQ(bars[0].duration, std::chrono::milliseconds(4000));
    }
}

TEST_F(Digest, NoMultiNoteSkillSaysSo) {
    // Every skill is deleted, the fixture's Combine included, so no multi-note skill is left.
    for (const Skill& s : runTask(SkillsService::instance().loadSkills()))
        runTask(SkillsService::instance().deleteSkill(s.entryId()));
    runTask(digest.summarize());
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0].text, "No multi-note skills found.");
    // A 3 second bar, and the model is never called.
    EXPECT_EQ(bars[0].duration, std::chrono::milliseconds(3000));
    EXPECT_TRUE(native.callsOf(QStringLiteral("executeSkill")).isEmpty());
}

TEST_F(Digest, ApplyingAppendsToTheWholeStoredFirstNote) {
    runTask(digest.summarize());
    ASSERT_TRUE(apply);
    // Appending works on the whole stored note: it starts with the full long text and ends with
    // the new text.
    runTask(apply(QStringLiteral("Appended"), SkillOutputType::append));
    const std::optional<Entry> stored = runTask(DatabaseService::instance().getEntryById(first.id()));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->content().startsWith(longText)) << "nothing of the stored note was cut";
    EXPECT_TRUE(stored->content().endsWith(QStringLiteral("Appended")));
}

TEST_F(Digest, ApplyingWhenTheFirstNoteIsGoneFailsAndWritesNothing) {
    runTask(digest.summarize());
    ASSERT_TRUE(apply);
    // The first note's file is found through the database record and deleted after the summary
    // run.
    const QString file = MarkdownStorageService::instance().notesDir() + u'/' +
                         *runTask(DatabaseService::instance().getEntryById(first.id()))->filename();
    ASSERT_TRUE(QFile::remove(file));
    // Each output type must throw the same reason. The file count is taken afresh each time, so no
    // type may create a file or bring the deleted one back.
    for (SkillOutputType type :
         {SkillOutputType::newNote, SkillOutputType::replace, SkillOutputType::append}) {
        const int files = noteFileCount();
        try {
            runTask(apply(QStringLiteral("Result"), type));
            ADD_FAILURE() << "the apply action went through for " << name(type).toStdString();
        } catch (const std::exception& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      "The first note of this topic is gone; nothing was changed.");
        }
        EXPECT_EQ(noteFileCount(), files) << name(type).toStdString();
        EXPECT_FALSE(QFile::exists(file));
    }
}
