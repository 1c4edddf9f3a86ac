// The detail screen's controller on a real store in the test home: loading, freshness, the app
// bar's result maps, ticks and skills, with a stand-in for the screen around it.
#include "screens/detail/EntryDetailController.h"

#include "FakeNativeSide.h"
#include "FakeScheduler.h"
#include "FileSizeLimit.h"
#include "QtPrinters.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
auto& db() {
    return DatabaseService::instance();
}

Entry addNote(const QString& content, Entry::Fields fields = {}) {
    Entry e(content, std::move(fields));
    runTask(db().insertEntry(e));
    return *runTask(db().getEntryById(e.id()));
}

Entry stored(const QString& id) {
    return *runTask(db().getEntryById(id));
}

void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        FakeScheduler::flushPostedEvents();
    }
}

// What the screen around the controller was asked to do.
struct HostRecord {
    QList<EntryDetailController::Result> closed;
    QList<MessageBar> messages;
    QStringList replacedWith;
    QStringList progress;
    QStringList routes;
    std::function<QCoro::Task<void>(EntryDetailController::ApplyAction, QString)> sheet;

    EntryDetailController::Host host() {
        EntryDetailController::Host h;
        h.pushNamed = [this](QString route, QVariantMap) -> QCoro::Task<EntryDetailController::Result> {
            routes << route;
            co_return std::nullopt;
        };
        h.close = [this](EntryDetailController::Result r) { closed << r; };
        h.replaceWith = [this](QString id) { replacedWith << id; };
        h.showMessage = [this](MessageBar bar) { messages << bar; };
        h.showProgress = [this](QString text) { progress << text; };
        h.hideProgress = [this] { progress << QStringLiteral("(hidden)"); };
        h.showResultSheet = [this](SkillOutputType, EntryDetailController::ApplyAction apply, QString text,
                                   QString) -> QCoro::Task<void> {
            if (sheet) co_await sheet(std::move(apply), std::move(text));
        };
        return h;
    }
};

class DetailController : public ::testing::Test {
protected:
    void SetUp() override { runTask(MarkdownStorageService::instance().initialize()); }
    std::unique_ptr<EntryDetailController> open(const QString& id) {
        auto c = std::make_unique<EntryDetailController>(id, record.host());
        c->start();
        settle();
        return c;
    }
    FakeScheduler time{Timestamp::nowLocal().toEpochMicros()};
    HostRecord record;
};

TEST_F(DetailController, AMissingNoteShowsNotFoundUntilRetryFindsIt) {
    Entry later("arrives later");
    auto c = open(later.id());
    EXPECT_EQ(c->view(), EntryDetailController::View::notFound);
    runTask(db().insertEntry(later));
    runTask(c->load());
    EXPECT_EQ(c->view(), EntryDetailController::View::note);
    EXPECT_EQ(c->entry()->content(), "arrives later");
}

TEST_F(DetailController, TheFirstDisplayReadsTheNoteOnceMore) {
    const Entry note = addNote("first");
    auto c = std::make_unique<EntryDetailController>(note.id(), record.host());
    c->start();
    // A save that does not go through the state holder lands between the first read and the next.
    runTask(db().updateEntry(stored(note.id()).copyWith({.content = QStringLiteral("second")})));
    settle();
    EXPECT_EQ(c->entry()->content(), "second");
}

TEST_F(DetailController, PinStartsFromTheStoredNoteAndChangesOnlyThePin) {
    const Entry note = addNote("pin me https://example.com/x", {.tags = QStringList{"old"}});
    auto c = open(note.id());
    // The pipeline saves without moving the update time and without telling the holder.
    const Entry processed = stored(note.id()).copyWith(
        {.tags = QStringList{"fetched"}, .links = QList<LinkData>{LinkData("https://example.com/x")}});
    runTask(db().updateEntry(processed));
    runTask(c->togglePin());
    const Entry after = stored(note.id());
    EXPECT_TRUE(after.isPinned());
    EXPECT_EQ(after.tags(), QStringList{"fetched"});
    ASSERT_EQ(after.links().size(), 1);
    EXPECT_EQ(after.links()[0].url(), "https://example.com/x");
}

TEST_F(DetailController, ReprocessThenPinKeepsWhatReprocessingWrote) {
    const Entry note = addNote("see https://example.com/page",
                               {.tags = QStringList{"stale"},
                                .categories = QStringList{"Old"},
                                .links = QList<LinkData>{LinkData("https://example.com/page")}});
    auto c = open(note.id());
    runTask(c->reprocess(), VirtualTime::Hold);
    runTask(c->togglePin(), VirtualTime::Hold);
    const Entry after = stored(note.id());
    EXPECT_TRUE(after.isPinned());
    EXPECT_TRUE(after.tags().isEmpty());
    EXPECT_TRUE(after.categories().isEmpty());
    EXPECT_TRUE(after.links().isEmpty());
    ASSERT_EQ(record.messages.size(), 1);
    EXPECT_EQ(record.messages[0].text, "Re-processing started...");
    EXPECT_EQ(record.messages[0].duration, 2000ms);
}

TEST_F(DetailController, ReprocessingAGoneNoteSaysSo) {
    const Entry note = addNote("soon gone");
    auto c = open(note.id());
    runTask(db().deleteEntry(note.id()));
    runTask(c->reprocess(), VirtualTime::Hold);
    ASSERT_EQ(record.messages.size(), 1);
    EXPECT_EQ(record.messages[0].text, "Re-processing failed: this note no longer exists");
    EXPECT_EQ(record.messages[0].look, MessageBar::Look::error);
    EXPECT_FALSE(c->isReprocessing());
}

// A call that fails gives the button back and puts up no bar here: neither "started" nor a bar of
// its own. The console keeps the error.
TEST_F(DetailController, AReprocessThatFailsShowsNoBarAndGivesTheButtonBack) {
    const Entry note = addNote(QStringLiteral("too long to write again ") + QString(8000, u'x'));
    auto c = open(note.id());
    ConsoleCapture console;
    {
        const FileSizeLimit limit(1024); // the cleared note's file breaks off mid-write
        runTask(c->reprocess(), VirtualTime::Hold);
    }
    EXPECT_TRUE(record.messages.isEmpty());
    EXPECT_FALSE(c->isReprocessing());
    EXPECT_TRUE(console.contains("EntryDetailScreen: Error re-processing entry: "));
}

TEST_F(DetailController, QuickTicksWhileThePipelineSavesKeepEverything) {
    const Entry note = addNote("- [ ] one\n- [ ] two\n- [ ] three");
    auto c = open(note.id());
    c->toggleChecklistItem(0);
    c->toggleChecklistItem(2);
    runTask(
        db().updateEntry(stored(note.id()).copyWith({.tags = QStringList{"checklist", "from-pipeline"}})));
    ASSERT_TRUE(pumpUntil([&] { return c->pendingTicks() == 0; }));
    settle();
    const Entry after = stored(note.id());
    EXPECT_EQ(after.content(), "- [x] one\n- [ ] two\n- [x] three");
    EXPECT_TRUE(after.tags().contains("from-pipeline"));
    EXPECT_EQ(c->entry()->content(), after.content());
}

TEST_F(DetailController, ClosingMaps) {
    const Entry archived = addNote("to archive");
    auto a = open(archived.id());
    runTask(a->archive());
    const Entry category = addNote("sorted", {.categories = QStringList{"Work"}});
    auto w = open(category.id());
    w->openCategory("Work");
    const Entry unreadable = addNote("file goes away");
    auto t = open(unreadable.id());
    QFile::remove(MarkdownStorageService::instance().notesDir() + "/" + *unreadable.filename());
    runTask(t->trash());
    const Entry kept = addNote("to trash");
    auto k = open(kept.id());
    runTask(k->trash());

    ASSERT_EQ(record.closed.size(), 4);
    EXPECT_EQ(record.closed[0], (QVariantMap{{"action", "archived"}, {"entryId", archived.id()}}));
    EXPECT_EQ(record.closed[1], (QVariantMap{{"searchTag", "Work"}}));
    EXPECT_EQ(record.closed[2]->value("action"), "trashed");
    EXPECT_TRUE(record.closed[2]->contains("entry"));
    EXPECT_FALSE(record.closed[2]->value("entry").isValid());
    EXPECT_EQ(record.closed[3]->value("entry").value<Entry>().id(), kept.id());
    EXPECT_FALSE(record.closed[3]->value("entry").value<Entry>().isDeleted());
}

TEST_F(DetailController, AVoiceNoteWithoutTranscriptAsksOnceAfterTheFirstFrame) {
    const Entry voice = addNote("", {.audioPath = QStringLiteral("/nowhere/v.m4a")});
    ConsoleCapture console;
    auto c = open(voice.id());
    EXPECT_FALSE(console.contains("Retrying transcription"));
    c->onFirstFrame();
    c->onFirstFrame();
    settle();
    int asked = 0;
    for (const QString& l : console.lines())
        asked += l.startsWith("EntryProvider: Retrying transcription for ") ? 1 : 0;
    EXPECT_EQ(asked, 1);
}

TEST_F(DetailController, TheEditorGetsTheStoredNoteAndWhatItSavedIsShownAfter) {
    const Entry note = addNote("before");
    EntryDetailController::Host host = record.host();
    QVariantMap given;
    // A stand-in for the editor: it saves a new text and closes.
    host.pushNamed = [&](QString route, QVariantMap arguments) -> QCoro::Task<EntryDetailController::Result> {
        record.routes << route;
        given = arguments;
        const Entry edited =
            arguments.value("entry").value<Entry>().copyWith({.content = QStringLiteral("after")});
        co_await db().updateEntry(edited);
        co_return std::nullopt;
    };
    EntryDetailController c(note.id(), host);
    c.start();
    settle();
    runTask(db().updateEntry(stored(note.id()).copyWith({.tags = QStringList{"from-pipeline"}})));
    runTask(c.openEditor());
    EXPECT_EQ(record.routes, QStringList{"editor"});
    EXPECT_EQ(given.value("entry").value<Entry>().tags(), QStringList{"from-pipeline"});
    EXPECT_EQ(c.entry()->content(), "after");
    EXPECT_EQ(c.view(), EntryDetailController::View::note);
}

// A model side that answers every skill with one text.
class DetailSkills : public DetailController {
protected:
    void SetUp() override {
        DetailController::SetUp();
        native.answer(QStringLiteral("updateModelConfig"), {});
        native.answer(QStringLiteral("isAvailable"), true);
        native.answer(QStringLiteral("executeSkill"), QStringLiteral("Summary text"));
        runTask(OnDeviceAiService::instance().updateModelSettings(
            OnDeviceAiService::instance().getModelSettings()));
    }
    Skill skill(SkillOutputType type) {
        QStringList tags{"skill"};
        if (type == SkillOutputType::newNote) tags << "skill-new-note";
        return Skill::fromNote(QStringLiteral("skill-id"),
                               QStringLiteral("# Sum up\n\n> Sums up.\n\n{{content}}"), tags);
    }
    FakeNativeSide native{QStringLiteral("lorelight/tag_generator")};
};

TEST_F(DetailSkills, ANewNoteApplyClosesTheScreenOnceTheSheetHasClosed) {
    const Entry note = addNote("source text");
    auto c = open(note.id());
    bool closedDuringSheet = true;
    record.sheet = [&](EntryDetailController::ApplyAction apply, QString text) -> QCoro::Task<void> {
        co_await apply(text, SkillOutputType::newNote);
        closedDuringSheet = !record.closed.isEmpty();
    };
    runTask(c->runSkill(skill(SkillOutputType::newNote)), VirtualTime::Hold);
    EXPECT_FALSE(closedDuringSheet);
    ASSERT_EQ(record.closed.size(), 1);
    EXPECT_EQ(record.closed[0], std::nullopt);
    EXPECT_TRUE(record.messages.isEmpty());
    EXPECT_EQ(record.progress, (QStringList{"Running \"Sum up\"…", "(hidden)"}));
}

TEST_F(DetailSkills, AnAppendAppliesToTheStoredNoteAndOffersUndo) {
    const Entry note = addNote("source text");
    auto c = open(note.id());
    runTask(db().updateEntry(stored(note.id()).copyWith({.tags = QStringList{"from-pipeline"}})));
    record.sheet = [&](EntryDetailController::ApplyAction apply, QString text) -> QCoro::Task<void> {
        co_await apply(text, SkillOutputType::append);
    };
    runTask(c->runSkill(skill(SkillOutputType::append)), VirtualTime::Hold);
    const Entry after = stored(note.id());
    EXPECT_EQ(after.content(), "source text\n\n---\n\n**Sum up**\n\nSummary text");
    EXPECT_EQ(after.tags(), QStringList{"from-pipeline"});
    EXPECT_TRUE(record.closed.isEmpty());
    ASSERT_EQ(record.messages.size(), 1);
    EXPECT_EQ(record.messages[0].text, "Sum up applied");
    EXPECT_EQ(record.messages[0].actionLabel, "Undo");
}

TEST_F(DetailSkills, AFailedRunShowsItsErrorInRed) {
    native.answer(QStringLiteral("isAvailable"), false);
    runTask(
        OnDeviceAiService::instance().updateModelSettings(OnDeviceAiService::instance().getModelSettings()));
    const Entry note = addNote("source text");
    auto c = open(note.id());
    bool sheetShown = false;
    record.sheet = [&](EntryDetailController::ApplyAction, QString) -> QCoro::Task<void> {
        sheetShown = true;
        co_return;
    };
    runTask(c->runSkill(skill(SkillOutputType::append)), VirtualTime::Hold);
    EXPECT_FALSE(sheetShown);
    ASSERT_EQ(record.messages.size(), 1);
    EXPECT_TRUE(record.messages[0].text.startsWith("Skill failed: "))
        << record.messages[0].text.toStdString();
    EXPECT_GT(record.messages[0].text.size(), QString("Skill failed: ").size());
    EXPECT_EQ(record.messages[0].look, MessageBar::Look::error);
}

TEST_F(DetailSkills, ConvertingNamesTheSkill) {
    struct Case {
        QString content;
        QString typed;
        QString name;
    };
    const QList<Case> cases{{"plain words", "   ", "Custom Skill"},
                            {"# Daily review\nbody", "Ignored", "Daily review"},
                            {"more words", " weekly plan ", "weekly plan"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.content.toStdString());
        record.messages.clear();
        const Entry note = addNote(k.content);
        auto c = open(note.id());
        runTask(c->convertToSkill(k.typed), VirtualTime::Hold);
        ASSERT_EQ(record.messages.size(), 1);
        EXPECT_EQ(record.messages[0].text, QStringLiteral("Skill \"%1\" created").arg(k.name));
        EXPECT_TRUE(stored(note.id()).tags().contains("skill"));
    }
}
} // namespace
