// The skill configuration sheet's tag edits and its save, on a real note store in the test home.
#include "widgets/SkillConfigSheetController.h"

#include "FakeScheduler.h"
#include "FileSizeLimit.h"
#include "RunTask.h"
#include "services/store/DatabaseService.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

Entry stored(const QString& id) {
    const auto e = runTask(DatabaseService::instance().getEntryById(id));
    if (!e) throw std::runtime_error("note not found: " + id.toStdString());
    return *e;
}

Entry insertSkill(QStringList tags,
                  QString content = QStringLiteral("# Digest\n\n> Sums up.\n\n{{content}}")) {
    Entry e(std::move(content), {.tags = std::move(tags), .isArchived = true});
    runTask(DatabaseService::instance().insertEntry(e));
    return stored(e.id());
}

struct Sheet {
    SkillConfigSheetController controller;
    QList<Entry> saved;
    QList<MessageBar> messages;

    explicit Sheet(Entry entry)
        : controller(std::move(entry)) {
        QObject::connect(&controller, &SkillConfigSheetController::saved,
                         [this](const Entry& e) { saved.append(e); });
        QObject::connect(&controller, &SkillConfigSheetController::message,
                         [this](const MessageBar& bar) { messages.append(bar); });
    }
};

} // namespace

TEST(SkillConfigSheetController, SettingTagsChangeOnlyTheirOwnPlaces) {
    // One step: an output chip by its tag ("" is Append), or a flag turned on or off.
    struct Step {
        enum { output, flag } kind;
        QString tag;
        bool on = true;
    };
    struct Case {
        const char* what;
        QStringList initial;
        QString shownBefore;
        QList<Step> steps;
        QStringList after;
    };
    const QList<Case> cases = {
        {"replace shown, then update tags",
         {"skill", "skill-replace"},
         "skill-replace",
         {{Step::output, "skill-tags"}},
         {"skill", "skill-tags"}},
        {"append drops all three",
         {"skill", "skill-tags", "x", "skill-replace", "skill-new-note"},
         "skill-tags",
         {{Step::output, ""}},
         {"skill", "x"}},
        {"tags wins over new note",
         {"skill", "skill-new-note", "skill-tags"},
         "skill-tags",
         {{Step::output, "skill-new-note"}},
         {"skill", "skill-new-note"}},
        {"the selected chip again moves its tag to the end",
         {"skill", "skill-replace", "a"},
         "skill-replace",
         {{Step::output, "skill-replace"}},
         {"skill", "a", "skill-replace"}},
        {"multi off, then on at the end",
         {"skill", "skill-multi", "a"},
         "",
         {{Step::flag, "skill-multi", false}, {Step::flag, "skill-multi", true}},
         {"skill", "a", "skill-multi"}},
        {"on twice adds once; off removes the first only",
         {"skill-trigger-update", "skill", "skill-trigger-update"},
         "",
         {{Step::flag, "skill-trigger-create", true},
          {Step::flag, "skill-trigger-create", true},
          {Step::flag, "skill-trigger-update", false}},
         {"skill", "skill-trigger-update", "skill-trigger-create"}},
    };
    for (const auto& c : cases) {
        SkillConfigSheetController controller(Entry(QStringLiteral("# S"), {.tags = c.initial}));
        EXPECT_EQ(controller._currentOutputTag(), c.shownBefore) << c.what;
        for (const auto& step : c.steps) {
            if (step.kind == Step::output)
                controller._setOutputType(step.tag);
            else
                controller._toggle(step.tag, step.on);
        }
        EXPECT_EQ(controller.tags(), c.after) << c.what;
    }
}

TEST(SkillConfigSheetController, SavingWritesTheTagsWithANewUpdateTimeEvenWithoutAChange) {
    FakeScheduler time;
    const Entry note = insertSkill({"skill", "skill-builtin", "skill-replace"});
    time.advance(90s);

    for (const bool change : {false, true}) {
        Sheet sheet(stored(note.id()));
        if (change) sheet.controller._toggle(QStringLiteral("skill-multi"), true);
        runTask(sheet.controller._save(), VirtualTime::Hold);

        ASSERT_EQ(sheet.saved.size(), 1);
        EXPECT_TRUE(sheet.messages.isEmpty());
        const Entry now = stored(note.id());
        EXPECT_EQ(now.tags(), sheet.controller.tags());
        EXPECT_EQ(now.updatedAt(), Timestamp::nowLocal());
        EXPECT_GT(now.updatedAt(), note.updatedAt());
        EXPECT_EQ(sheet.saved[0].updatedAt(), now.updatedAt());
        EXPECT_EQ(sheet.saved[0].tags(), now.tags());
        time.advance(1s);
    }
    EXPECT_EQ(stored(note.id()).tags(),
              (QStringList{"skill", "skill-builtin", "skill-replace", "skill-multi"}));
}

TEST(SkillConfigSheetController, SavingKeepsWhatWasStoredWhileTheSheetWasOpen) {
    const Entry opened = insertSkill({"skill"});
    Sheet sheet(opened);
    sheet.controller._setOutputType(QStringLiteral("skill-new-note"));

    // Meanwhile the pipeline attaches a link and a sync brings newer text.
    const Entry newer =
        opened.copyWith({.content = QStringLiteral("# Digest v2\n\n{{content}}"),
                         .links = QList<LinkData>{LinkData(QStringLiteral("https://example.org/a"))}});
    runTask(DatabaseService::instance().updateEntry(newer));

    runTask(sheet.controller._save());
    const Entry now = stored(opened.id());
    EXPECT_EQ(now.content(), newer.content());
    ASSERT_EQ(now.links().size(), 1);
    EXPECT_EQ(now.tags(), (QStringList{"skill", "skill-new-note"}));
    ASSERT_EQ(sheet.saved.size(), 1);
    EXPECT_EQ(sheet.saved[0].content(), newer.content());
}

TEST(SkillConfigSheetController, AFailedSaveShowsTheErrorAndGivesSaveBack) {
    const Entry note = insertSkill({"skill"}, QStringLiteral("# Long\n\n") + QString(8000, u'x'));
    Sheet sheet(note);
    sheet.controller._setOutputType(QStringLiteral("skill-tags"));
    {
        const FileSizeLimit limit(1024); // the note file breaks off mid-write
        runTask(sheet.controller._save());
    }
    EXPECT_TRUE(sheet.saved.isEmpty());
    EXPECT_FALSE(sheet.controller.saving());
    ASSERT_EQ(sheet.messages.size(), 1);
    EXPECT_TRUE(sheet.messages[0].text.startsWith("Failed to save: "))
        << sheet.messages[0].text.toStdString();
    EXPECT_GT(sheet.messages[0].text.size(), QStringLiteral("Failed to save: ").size());
    EXPECT_EQ(sheet.messages[0].look, MessageBar::Look::error);
    EXPECT_EQ(stored(note.id()).tags(), QStringList{"skill"});

    // The changes are still there, and Save works again.
    runTask(sheet.controller._save());
    ASSERT_EQ(sheet.saved.size(), 1);
    EXPECT_EQ(stored(note.id()).tags(), (QStringList{"skill", "skill-tags"}));
}
