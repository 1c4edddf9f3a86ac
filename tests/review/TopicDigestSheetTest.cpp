// The topic digest sheet on the real widgets, offscreen, over a real index on a temporary home.
#include "widgets/TopicDigestSheet.h"

#include "AppWindow.h"
#include "FakeNativeSide.h"
#include "FakeScheduler.h"
#include "RunTask.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Sheet.h"
#include "widgets/ElidedText.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>

namespace {
// Offscreen widget tests for the topic digest sheet, run over a real note index. Notes are
// inserted first, then a `Window` opens the digest for a topic, and the tests read its labels,
// tiles and buttons by object name. They check the statistics line, that tiles run newest first,
// and when Summarize is shown. Clicks go through `QTest` and are followed by `settle()`, so that
// what each click started has finished before any check. The summarize tests use `FakeNativeSide`
// so the model answers from a script, and they follow the flow from the digest to a result sheet
// or a skill picker.
Entry insert(const QString& content, Entry::Fields fields = {}) {
    Entry e(content, fields);
    runTask(DatabaseService::instance().insertEntry(e));
    return e;
}

// The third of the month at 10:00, so that every note made with it lands plainly inside that
// month.
Timestamp onMonth(int year, int month) {
    return Timestamp::fromFields(QDate(year, month, 3), QTime(10, 0), 0, false);
}

// An app window with a plain root screen and the digest sheet already opened on it for one topic.
struct Window : AppWindow {
    Sheet* sheet = nullptr;
    TopicDigestSheet* digest = nullptr;
    explicit Window(const QString& topic)
        : AppWindow([](QWidget* stack) { return new Screen(stack); }) {
        detach(showTopicDigestSheet(&root, topic), QStringLiteral("test"));
        settle();
        sheet = Sheet::top(&root);
        digest = sheet ? qobject_cast<TopicDigestSheet*>(sheet->content()) : nullptr;
    }
    // The named label must exist, since its result is used without a check.
    QString text(const char* name) { return digest->findChild<QLabel*>(name)->text(); }
    // Visibility is judged against `root`, not the screen, so it holds while nothing is shown on
    // screen offscreen.
    bool shown(const char* name) { return digest->findChild<QWidget*>(name)->isVisibleTo(&root); }
    // Tiles come back in child order, and the tests treat `first()` as the newest note.
    QList<QWidget*> tiles() { return digest->findChildren<QWidget*>("digestTile"); }
};
} // namespace

TEST(TopicDigestSheet, TenNotesWithTheirHeaderLineAndTheSummarizeButton) {
    FakeScheduler time;
    // With i from 0 to 9 this gives one note in each month from January to October 2025. The
    // lower-case tag "ink" still matches the topic "Ink".
    for (int i = 0; i < 10; ++i)
        insert(QStringLiteral("Ink study %1\nsecond line").arg(i),
               {.createdAt = onMonth(2025, 1 + i), .tags = QStringList{QStringLiteral("ink")}});
    Window w(QStringLiteral("Ink"));
    ASSERT_NE(w.digest, nullptr);
    EXPECT_EQ(w.text("digestTopic"), "Ink");
    // The span is counted in months between the first and the last save: October minus January
    // gives 9.
    EXPECT_EQ(w.text("digestStatistics"), "10 saves · Jan 2025 to Oct 2025 · 9 months");
    ASSERT_EQ(w.tiles().size(), 10);
    // The October note, `Ink study 9`, is the newest, and its title stops before "\nsecond line".
    EXPECT_EQ(w.tiles().first()->findChild<ElidedText*>("digestTileTitle")->text(), "Ink study 9")
        << "newest first, the text before the first line break";
    EXPECT_TRUE(w.shown("digestSummarize"));
    EXPECT_EQ(w.text("digestSummarizeLabel"), "Summarize in one note");
    EXPECT_FALSE(w.shown("digestEmpty"));
}

// A single note hides Summarize, and a topic with no notes shows the empty label instead of tiles.
TEST(TopicDigestSheet, OneNoteHasNoSummarizeAndNoneSaysSo) {
    FakeScheduler time;
    insert(QStringLiteral("only one"),
           {.createdAt = onMonth(2025, 3), .categories = QStringList{QStringLiteral("Solo")}});
    {
        Window w(QStringLiteral("Solo"));
        ASSERT_NE(w.digest, nullptr);
        // One save spans zero months, which reads as "this month", and the count word stays
        // "saves" even for 1.
        EXPECT_EQ(w.text("digestStatistics"), "1 saves · Mar 2025 to Mar 2025 · this month");
        EXPECT_EQ(w.tiles().size(), 1);
        EXPECT_FALSE(w.shown("digestSummarize"));
    }
    // No note carries "Nothing", so the digest opens with no tiles at all.
    Window none(QStringLiteral("Nothing"));
    ASSERT_NE(none.digest, nullptr);
    EXPECT_EQ(none.text("digestStatistics"), "No saves yet");
    EXPECT_TRUE(none.shown("digestEmpty"));
    EXPECT_EQ(none.text("digestEmpty"), "No notes found for \"Nothing\"");
    EXPECT_FALSE(none.shown("digestSummarize"));
}

TEST(TopicDigestSheet, TheIndexStandInImageShowsTheNoteWithoutAPicture) {
    FakeScheduler time;
    insert(QStringLiteral("pictured"),
           {.tags = QStringList{QStringLiteral("ink")},
            .images = QList<ImageData>{ImageData::fromPath(QStringLiteral("/nowhere/a.jpg"))}});
    // The index row is made to claim images while holding no path for the first one.
    runTask(DatabaseService::instance().database())
        ->exec("UPDATE entries_index SET first_image_path = NULL, has_images = 1");
    Window w(QStringLiteral("ink"));
    ASSERT_EQ(w.tiles().size(), 1);
    // With no image path there is no picture widget, and a drawn square is shown in its place.
    EXPECT_TRUE(w.digest->findChildren<QWidget*>("digestPicture").isEmpty());
    // The square is drawn, not read: the ligature of its icon is no name.
    EXPECT_EQ(w.digest->findChild<QWidget*>("digestSquare")->accessibleName(), QString());
    // The tile's accessible name starts with the note's text, followed by a comma.
    EXPECT_TRUE(w.tiles().first()->accessibleName().startsWith(QStringLiteral("pictured, ")));
}

TEST(TopicDigestSheet, ATileClosesTheDigestThenOpensTheNote) {
    FakeScheduler time;
    const Entry note = insert(QStringLiteral("open me"), {.tags = QStringList{QStringLiteral("ink")}});
    Window w(QStringLiteral("ink"));
    QString opened;
    bool digestGoneFirst = false;
    // The route records what it was asked to open, and whether at that moment the digest sheet was
    // already gone or closing.
    Navigator::instance().registerRoute("detail", [&](const QVariantMap& args) {
        opened = args.value("entryId").toString();
        digestGoneFirst = !Sheet::top(&w.root) || Sheet::top(&w.root)->isClosing();
        return new Screen();
    });
    ASSERT_EQ(w.tiles().size(), 1);
    // A click on the single tile must close the digest before it asks the navigator for the note.
    QTest::mouseClick(w.tiles().first(), Qt::LeftButton);
    w.settle();
    EXPECT_EQ(opened, note.id());
    EXPECT_TRUE(digestGoneFirst);
}

namespace {
// Two notes of one topic, one multi-note skill, and a model that answers every run with "A summary".
struct Summarizing {
    FakeScheduler time;
    FakeNativeSide native{QStringLiteral("lorelight/tag_generator")};
    Entry first{QString()};
    Summarizing() {
        native.answer(QStringLiteral("updateModelConfig"), {});
        native.answer(QStringLiteral("isAvailable"), true);
        native.answer(QStringLiteral("executeSkill"), QStringLiteral("A summary"));
        // The model settings are stored back unchanged, and the answers set up just above serve
        // this call.
        runTask(OnDeviceAiService::instance().updateModelSettings(
            OnDeviceAiService::instance().getModelSettings()));
        // Made a minute ago, so "newer" is the newest note and is kept as `first`.
        insert(QStringLiteral("older"),
               {.createdAt = Timestamp::nowLocal().addSecs(-60), .tags = QStringList{QStringLiteral("ink")}});
        first = insert(QStringLiteral("newer"), {.tags = QStringList{QStringLiteral("ink")}});
        // The skill's name comes from its heading ("Combine"), and `{{content}}` is where the
        // notes go. Its tags mark it as a skill that runs over many notes and writes a new note.
        insert(QStringLiteral("# Combine\n\n{{content}}"),
               {.tags = QStringList{QStringLiteral("skill"), QStringLiteral("skill-multi"),
                                    QStringLiteral("skill-new-note")},
                .isArchived = true});
    }
};

// Presses Summarize; the result sheet that replaces the digest, or nullptr.
Sheet* summarize(Window& w) {
    QTest::mouseClick(w.digest->findChild<QWidget*>("digestSummarize"), Qt::LeftButton);
    w.settle();
    Sheet* top = Sheet::top(&w.root);
    // The digest's own widget must be gone from the top sheet, so a non-null result means another
    // sheet has replaced it.
    return top && !top->findChild<QWidget*>("topicDigest") ? top : nullptr;
}
} // namespace

TEST(TopicDigestSheet, SummarizeOffersTheOutputAndNewNoteSavesIt) {
    Summarizing s;
    Window w(QStringLiteral("ink"));
    Sheet* result = summarize(w);
    ASSERT_NE(result, nullptr) << "the digest made way for the result sheet";
    // Saving as a new note should create exactly one note holding the model's output, which the
    // search then finds.
    QTest::mouseClick(result->findChild<QWidget*>("newNoteButton"), Qt::LeftButton);
    w.settle();
    const std::vector<Entry> saved =
        runTask(DatabaseService::instance().searchEntries(QStringLiteral("A summary")));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].tags().contains(QStringLiteral("ink"))) << "tagged as the first note";
}

TEST(TopicDigestSheet, AFirstNoteGoneMeanwhileFailsTheApplyWithItsReason) {
    Summarizing s;
    Window w(QStringLiteral("ink"));
    Sheet* result = summarize(w);
    ASSERT_NE(result, nullptr);
    // The path of the first note's file on disk is built from the notes folder and the stored
    // filename.
    const QString file = MarkdownStorageService::instance().notesDir() + u'/' +
                         *runTask(DatabaseService::instance().getEntryById(s.first.id()))->filename();
    // The file is deleted after the result sheet is open, so the note is missing only when Replace
    // is pressed.
    ASSERT_TRUE(QFile::remove(file));
    const int files = int(MarkdownStorageService::instance().listNoteFiles().size());
    QTest::mouseClick(result->findChild<QWidget*>("replaceButton"), Qt::LeftButton);
    w.settle();
    EXPECT_EQ(w.bars->currentText(),
              "Failed to apply: The first note of this topic is gone; nothing was changed.");
    // The failed apply must neither write a new file nor bring back the deleted one.
    EXPECT_EQ(int(MarkdownStorageService::instance().listNoteFiles().size()), files);
    EXPECT_FALSE(QFile::exists(file));
}

namespace {
// A second multi-note skill beside the one of `Summarizing`, so Summarize asks which to run.
struct Picking : Summarizing {
    Picking() {
        // A second skill tagged skill-multi but not skill-new-note. Its prompt puts a marker right
        // before the notes.
        insert(QStringLiteral("# Timeline\n\n> Orders the notes by date.\n\nTIMELINE {{content}}"),
               {.tags = QStringList{QStringLiteral("skill"), QStringLiteral("skill-multi")},
                .isArchived = true});
    }
};

// Presses Summarize; the picker sheet it opens, or nullptr.
Sheet* openPicker(Window& w) {
    QTest::mouseClick(w.digest->findChild<QWidget*>("digestSummarize"), Qt::LeftButton);
    w.settle();
    Sheet* top = Sheet::top(&w.root);
    // The picker is recognised by its title label.
    return top && top->findChild<QLabel*>("skillPickerTitle") ? top : nullptr;
}
} // namespace

TEST(TopicDigestSheet, WithTwoMultiNoteSkillsThePickerChooses) {
    Picking s;
    Window w(QStringLiteral("ink"));
    Sheet* picker = openPicker(w);
    ASSERT_NE(picker, nullptr);
    // The title counts both "ink" notes; the skill notes have no "ink" tag.
    EXPECT_EQ(picker->findChild<QLabel*>("skillPickerTitle")->text(), "Run Skill on 2 Notes");
    QWidget* timeline = nullptr;
    // Rows are matched by their accessible name, which carries the skill's name.
    for (QWidget* row : picker->findChildren<QWidget*>("skillPickerRow"))
        if (row->accessibleName() == "Timeline") timeline = row;
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(picker->findChildren<QWidget*>("skillPickerRow").size(), 2);
    QTest::mouseClick(timeline, Qt::LeftButton);
    w.settle();
    // Choosing Timeline runs the model exactly once.
    const auto runs = s.native.callsOf(QStringLiteral("executeSkill"));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(
        runs[0].arguments.value(QStringLiteral("prompt")).toString().contains("TIMELINE --- Note 1 ---"));
}

TEST(TopicDigestSheet, DismissingThePickerRunsNothing) {
    Picking s;
    Window w(QStringLiteral("ink"));
    Sheet* picker = openPicker(w);
    ASSERT_NE(picker, nullptr);
    // Dismissing the picker must leave the digest on top and Summarize enabled again, with no run
    // started.
    picker->dismiss();
    w.settle();
    EXPECT_TRUE(s.native.callsOf(QStringLiteral("executeSkill")).isEmpty());
    EXPECT_EQ(Sheet::top(&w.root), w.sheet) << "the digest stays";
    EXPECT_TRUE(w.digest->findChild<QWidget*>("digestSummarize")->isEnabled());
}
