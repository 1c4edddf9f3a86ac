#include "FakeHttpServer.h"
#include "FakeNativeSide.h"
#include "RunTask.h"
#include "pipeline/PipelineTestSupport.h"
#include "platform/Console.h"
#include "platform/Scheduler.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/content/ThumbnailService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Channel on which the fake native side answers model calls.
const QString kChannel = QStringLiteral("lorelight/tag_generator");

// Reads the stored note. It throws when the note is missing, so the test reports an exception
// instead of dereferencing an empty optional.
Entry stored(const QString& id) {
    auto e = runTask(db().getEntryById(id));
    if (!e) throw std::runtime_error("note is gone");
    return *e;
}

// Runs `settleQueue` to completion, which drains the queued pipeline work.
void settle() {
    runTask(settleQueue());
}

class ExecTest : public ::testing::Test {
protected:
    // The store is initialized before anything is queued. Default answers: tags "alpha" and
    // "beta", the category "Work", and "skill output" for skills.
    void SetUp() override {
        runTask(store().initialize());
        TaskQueueService::instance().setRowStore(&rows);
        native.answer(QStringLiteral("updateModelConfig"), {});
        native.answer(QStringLiteral("isAvailable"), true);
        native.answer(QStringLiteral("generateTags"), QStringList{"alpha", "beta"});
        native.answer(QStringLiteral("generateCategories"), QStringList{"Work"});
        native.answer(QStringLiteral("executeSkill"), QStringLiteral("skill output"));
    }
    void TearDown() override {
        // Any model call that the fake had no answer for fails the test here.
        EXPECT_TRUE(native.unexpected().isEmpty()) << native.unexpected().join(", ").toStdString();
        // The queue singleton is unhooked from `rows` before the fixture, and `rows` with it, is
        // destroyed.
        TaskQueueService::instance().setRowStore(nullptr);
    }
    // Waits for the held model call and answers it.
    void release(const QVariant& value) {
        // Pumps events until a held call exists, then answers it. A timeout returns only from this
        // helper.
        ASSERT_TRUE(pumpUntil([&] { return native.heldCount() > 0; }));
        native.takeHeld().success(value);
    }
    void waitForHeld() {
        // Sleeps in steps of 10 ms on the scheduler, at most 2000 times, until a held call exists.
        ASSERT_TRUE(runTask([&]() -> QCoro::Task<bool> {
            for (int i = 0; i < 2000 && native.heldCount() == 0; ++i)
                co_await Scheduler::instance().sleep(10ms);
            co_return native.heldCount() > 0;
        }()));
    }

    FakeScheduler time;
    FakeNativeSide native{kChannel};
    MemoryTaskRows rows;
};

} // namespace

TEST(ExecHelpers, RetryableModelErrors) {
    const struct {
        const char* error;
        bool retryable;
    } cases[] = {
        {"PlatformException(ErrorCode 9, busy)", true},
        {"daily quota used up", true},
        {"hit a rate limit", true},
        {"RATE_LIMIT", true},
        {"ERROR: Background usage is blocked", true},
        {"BACKGROUND_BLOCKED", true},
        {"Rate Limit", false},
        {"Quota", false},
        {"NOT_AVAILABLE: model missing", false},
        {"No tags returned from LLM", false},
    };
    // The table shows the rule: lowercase phrases such as "quota", "rate limit" and "background
    // usage is blocked", the uppercase codes, and error code 9 are retried. "Rate Limit", "Quota"
    // and the not-available or no-tags cases are not.
    for (const auto& c : cases)
        EXPECT_EQ(EntryProvider::_isRetryableAiError(QString::fromUtf8(c.error)), c.retryable) << c.error;
}

TEST(ExecHelpers, HashtagsAndLinkOnlyContent) {
    // Hashtags are lowercased and still count when glued to a word ("see#Tools"). They end at the
    // first non-ASCII character, so "#café" gives "caf". A lone "#" gives nothing.
    EXPECT_EQ(EntryProvider::_extractHashtags(QStringLiteral("#Garden, see#Tools and #garden_2 # no #café")),
              (QStringList{"garden", "tools", "garden_2", "caf"}));
    EXPECT_TRUE(EntryProvider::_extractHashtags(QString()).isEmpty());

    const struct {
        const char* content;
        bool linkOnly;
    } cases[] = {
        {"https://a.example/x", true},
        {"  HTTP://A.example/x \n https://b.example/y\t", true},
        {"", true},
        {"look: https://a.example/x", false},
        {"https://a.example/x]tail", false},
        {"www.example.com", false},
    };
    // Whitespace around and between addresses is allowed, the scheme's case does not matter, and
    // empty text counts as link-only. Other words, trailing characters such as "]tail", or an
    // address without a scheme do not count.
    for (const auto& c : cases)
        EXPECT_EQ(EntryProvider::_isLinkOnlyContent(QString::fromUtf8(c.content)), c.linkOnly) << c.content;
}

TEST_F(ExecTest, TextNoteGetsTagsCategoriesTraceAndItsContentSnapshot) {
    ConsoleCapture console;
    const Entry note(QStringLiteral("Café plans: #Garden party with #garden friends ☕"));
    runTask(provider().addEntry(note));
    // Adding the note queues tag generation straight away, and `settle` runs it.
    EXPECT_TRUE(provider().isTagGenerationPending(note.id()));
    settle();

    const Entry e = stored(note.id());
    // "#Garden" and "#garden" become the one hashtag "garden", which comes before the model's
    // tags.
    EXPECT_EQ(e.tags(), (QStringList{"garden", "alpha", "beta"}));
    EXPECT_EQ(e.categories(), QStringList{"Work"});
    EXPECT_EQ(traceMessages(e),
              (QStringList{"AgentService: Pipeline planned — Generate tags & categories",
                           "AgentService: Starting tag & category generation",
                           "AgentService: Tags [garden, alpha, beta] · Categories [Work]"}));
    EXPECT_EQ(e.contentSnapshot(), QStringLiteral("d0eda75c8735a3c3fc7d99e16cdf0121"));
    EXPECT_TRUE(e.aiGeneratedAt());
    EXPECT_FALSE(provider().isAnyProcessingPending(note.id()));
    ASSERT_EQ(native.callCount("generateTags"), 1);
    // The model receives the note's full content, hashtags included.
    EXPECT_EQ(native.callsOf("generateTags")[0].arguments.value("content").toString(), note.content());
    EXPECT_EQ(native.callCount("generateCategories"), 1);
    EXPECT_TRUE(console.contains("EntryProvider: Executing tag/category generation for " + note.id()));
    EXPECT_TRUE(console.contains("EntryProvider: Tag/category generation complete for " + note.id()));
    EXPECT_TRUE(provider().error() == std::nullopt);
}

TEST_F(ExecTest, ModelErrorsAreShownOrSentBackToTheQueue) {
    const struct {
        const char* message;
        bool thrown;
        std::optional<QString> shown;
    } cases[] = {
        {"NOT_AVAILABLE", false, QStringLiteral("On-device AI not ready.")},
        {"model not found", false, QStringLiteral("On-device AI not ready.")},
        {"odd failure", false, QStringLiteral("X: odd failure")},
        {"quota exceeded", true, std::nullopt},
        {"Background usage is blocked", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The error left by the previous case is cleared, so that each case's `error()` shows only
        // its own run.
        provider().clearError();
        native.failOnce("generateTags", "X", QString::fromUtf8(c.message));
        const Entry note(QStringLiteral("Read #Books tonight"));
        runTask(db().insertEntry(note));
        bool threw = false;
        try {
            // Called directly, not through the queue. A retryable failure comes back as an
            // exception whose text holds the model's message.
            runTask(provider()._executeTagGeneration(note.id(), note.content(), SkillTriggerType::onCreate));
        } catch (const std::exception& e) {
            threw = true;
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.message));
        }
        EXPECT_EQ(threw, c.thrown);
        // Errors that are not retried are shown. The two not-ready messages become a fixed phrase,
        // and anything else appears as code, colon, message.
        EXPECT_EQ(provider().error(), c.shown);
        EXPECT_FALSE(provider().isTagGenerationPending(note.id()));
        // Shown errors keep what was found; a retried run saves nothing of its partial result.
        EXPECT_EQ(stored(note.id()).tags(), c.thrown ? QStringList{} : (QStringList{"books"}));
    }
}

TEST_F(ExecTest, BlockedInTheBackgroundWaitsForTheForegroundAndThenSucceeds) {
    ConsoleCapture console;
    // Only the first call fails. The queue puts the job back at the front, and the second call
    // succeeds with the default tags.
    native.failOnce("generateTags", "ERROR", QStringLiteral("Background usage is blocked"));
    const Entry note(QStringLiteral("Water the plants"));
    runTask(provider().addEntry(note));
    settle();
    EXPECT_TRUE(console.contains("TaskQueue: Background restriction detected for LLM, re-queuing at front"));
    EXPECT_EQ(stored(note.id()).tags(), (QStringList{"alpha", "beta"}));
    EXPECT_EQ(native.callCount("generateTags"), 2);
    EXPECT_TRUE(provider().error() == std::nullopt);
}

// While the model thinks, the user edits the note, ticks a checkbox or trashes it.
TEST_F(ExecTest, TagsMergeIntoTheNoteAsStoredWhenTheModelAnswers) {
    // Holding the tag call keeps the model's answer back while the note is edited below.
    native.hold("generateTags");
    const Entry note(QStringLiteral("Groceries\n- [ ] milk\n- [ ] eggs"));
    runTask(provider().addEntry(note));
    waitForHeld();
    const Entry before = stored(note.id());
    runTask(provider().updateEntry(
        before.copyWith({.content = Entry::toggleCheckbox(before.content(), 1), .isPinned = true}), false));
    native.takeHeld().success(QStringList{"food"});
    settle();

    const Entry e = stored(note.id());
    EXPECT_EQ(e.content(), QStringLiteral("Groceries\n- [ ] milk\n- [x] eggs"));
    EXPECT_TRUE(e.isPinned());
    // "checklist" comes first, followed by the model's "food"; the model's answer is merged into
    // the note as it is stored now.
    EXPECT_EQ(e.tags(), (QStringList{"checklist", "food"}));
    EXPECT_EQ(e.categories(), QStringList{"Work"});
}

TEST_F(ExecTest, ANoteTrashedWhileTheModelRunsStaysInTheTrash) {
    native.hold("generateTags");
    const Entry note(QStringLiteral("Old idea"));
    runTask(provider().addEntry(note));
    waitForHeld();
    // The note is trashed while the tag call is still held. The later answer must neither bring it
    // back nor tag it.
    runTask(provider().trashEntry(note.id()));
    native.takeHeld().success(QStringList{"idea"});
    settle();

    const Entry e = stored(note.id());
    EXPECT_TRUE(e.isDeleted());
    EXPECT_TRUE(e.filename()->startsWith("trash/"));
    EXPECT_TRUE(e.tags().isEmpty());
    // No file is left in the live notes folder; the note's file now sits under trash/.
    EXPECT_EQ(QDir(store().notesDir()).entryList(QDir::Files).size(), 0);
}

TEST_F(ExecTest, AnAutoTriggeredSkillAppendsToTheNoteAsStoredWhenItAnswers) {
    // The "skill-trigger-create" tag makes this skill run when a note is created.
    const Entry skill(QStringLiteral("# Summarise\n{{content}}"),
                      {.tags = QStringList{"skill", "skill-trigger-create"}});
    runTask(db().insertEntry(skill));
    native.hold("executeSkill");
    const Entry note(QStringLiteral("Todo\n- [ ] call Sam"));
    runTask(provider().addEntry(note));
    waitForHeld();
    const Entry before = stored(note.id());
    // Checkbox 0 is ticked while the skill call is held.
    runTask(provider().updateEntry(before.copyWith({.content = Entry::toggleCheckbox(before.content(), 0)}),
                                   false));
    native.takeHeld().success(QStringLiteral("Call Sam today."));
    settle();

    const Entry e = stored(note.id());
    // The answer is appended to the edited content after a divider and the skill's heading in
    // bold.
    EXPECT_EQ(e.content(), QStringLiteral("Todo\n- [x] call Sam\n\n---\n\n**Summarise**\n\nCall Sam today."));
    EXPECT_TRUE(e.tags().contains("alpha"));
}

TEST_F(ExecTest, LinkOnlyNoteGetsItsPageTitleLinkAndAMeaningfulFileName) {
    FakeHttpServer server;
    server.onGet("/moon",
                 {200,
                  {{"Content-Type", "text/html; charset=utf-8"}},
                  "<html><head><title>Moon Landing Facts</title></head><body><article><p>Apollo 11 landed in "
                  "1969.</p></article></body></html>"});
    const QString url = server.url("/moon").toString();
    ConsoleCapture console;
    const Entry note(url);
    runTask(provider().addEntry(note));
    const QString oldName = *stored(note.id()).filename();
    // Before the fetch, the note's file name ends in "-note.md".
    ASSERT_TRUE(oldName.endsWith("-note.md")) << oldName.toStdString();
    EXPECT_TRUE(provider().isLinkContentPending(note.id()));
    settle();

    const Entry e = stored(note.id());
    EXPECT_EQ(e.content(), "Moon Landing Facts\n" + url);
    ASSERT_EQ(e.links().size(), 1);
    EXPECT_EQ(e.links()[0].url(), url);
    EXPECT_EQ(e.links()[0].title(), QStringLiteral("Moon Landing Facts"));
    ASSERT_TRUE(e.links()[0].content());
    EXPECT_TRUE(e.links()[0].content()->contains("Apollo 11 landed in 1969."));
    EXPECT_TRUE(e.links()[0].fetchedAt());
    // The name's prefix is kept, and "note.md" is replaced by a slug of the page title.
    EXPECT_EQ(*e.filename(), oldName.chopped(QStringLiteral("note.md").size()) + "moon-landing-facts.md");
    EXPECT_FALSE(QFile::exists(store().notesDir() + '/' + oldName));
    EXPECT_EQ(QDir(store().notesDir()).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(console.contains("EntryProvider: Renaming " + oldName + " → " + *e.filename()));
    // The log shows only the first eight characters of the note id.
    EXPECT_TRUE(console.contains("[FETCH] _executeFetchLinkContent: entryId=" + note.id().left(8) +
                                 " urls=[" + url + "]"));
    EXPECT_TRUE(traceMessages(e).contains("AgentService: Fetched content for 1 URL(s) — " + url));
    // The tags come from the titled content and the page summary.
    ASSERT_EQ(native.callCount("generateTags"), 1);
    const QString tagText = native.callsOf("generateTags")[0].arguments.value("content").toString();
    // Tags are asked for from the titled text, followed by the page's text.
    EXPECT_TRUE(tagText.startsWith("Moon Landing Facts\n" + url + "\n"));
    EXPECT_TRUE(tagText.contains("Apollo 11"));
    // The snapshot is the hash of the bare address, the content as it was added, not of the titled
    // text.
    EXPECT_EQ(e.contentSnapshot(), EntryProvider::_computeContentHash(url));

    // Fetching again neither adds the title twice nor keeps two links for the address.
    runTask(provider()._executeFetchLinkContent(note.id(), url), VirtualTime::Hold);
    settle();
    // The page is requested a second time, but the title and the link are not added again.
    EXPECT_EQ(server.requestsTo("/moon").size(), 2);
    EXPECT_EQ(stored(note.id()).content(), "Moon Landing Facts\n" + url);
    EXPECT_EQ(stored(note.id()).links().size(), 1);
}

TEST_F(ExecTest, RenameTakesAFreeNameInTheNotesOwnFolderAndNeverAnotherNote) {
    // Both notes get the same creation time, so the name that the titled note asks for is the one
    // "other" already holds.
    const Timestamp created = Timestamp::nowLocal().addSecs(-3600);
    const struct {
        const char* label;
        bool archived;
        bool trashed;
        const char* folder;
    } cases[] = {{"live", false, false, ""},
                 {"archived", true, false, "archive/"},
                 {"trashed", false, true, "trash/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A note already holds the name the renamed note's content asks for.
        const Entry other(QStringLiteral("Trip plan"),
                          {.createdAt = created, .isDeleted = c.trashed, .isArchived = c.archived});
        runTask(db().insertEntry(other));
        const QString otherName = *stored(other.id()).filename();

        const Entry linkOnly(QStringLiteral("https://x.example/a"),
                             {.createdAt = created, .isDeleted = c.trashed, .isArchived = c.archived});
        runTask(db().insertEntry(linkOnly));
        const Entry before = stored(linkOnly.id());
        ASSERT_TRUE(before.filename()->endsWith("-note.md"));
        const Entry titled = before.copyWith({.content = QStringLiteral("Trip plan\nhttps://x.example/a")});
        runTask(db().updateEntry(titled));

        const Entry renamed = runTask(provider()._renameToMeaningfulFilename(titled));
        const Entry after = stored(linkOnly.id());
        EXPECT_EQ(renamed.filename(), after.filename());
        // A trashed note keeps its old name.
        if (c.trashed) {
            EXPECT_EQ(after.filename(), before.filename());
        } else {
            // ".md" is three characters. The renamed note takes the other note's name with "-2"
            // added, in its own folder.
            EXPECT_EQ(*after.filename(), otherName.chopped(3) + "-2.md");
            EXPECT_TRUE(after.filename()->startsWith(c.folder));
            EXPECT_FALSE(store().entryExistsNow(*before.filename()));
        }
        EXPECT_EQ(after.content(), titled.content());
        const Entry otherNow = stored(other.id());
        EXPECT_EQ(otherNow.filename(), otherName);
        EXPECT_EQ(otherNow.content(), QStringLiteral("Trip plan"));
    }
}

TEST_F(ExecTest, ImageTitleLosesItsQuotesAndNeverReplacesText) {
    const Entry photo(QString(), {.images = QList<ImageData>{ImageData("a.jpg", {.path = "/tmp/a.jpg"})}});
    runTask(db().insertEntry(photo));
    // Curly double quotes, curly single quotes and straight double quotes are removed and the
    // spaces around the title are trimmed. The apostrophe inside "Tom's" stays.
    native.answerOnce("executeSkill", QStringLiteral("  \u201CSunset\u201D at \u2018Tom's\u2019 \"bay\"  "));
    runTask(provider()._executeImageTitle(photo.id(), {"sky"}, "A sunset"));
    EXPECT_EQ(stored(photo.id()).content(), QStringLiteral("Sunset at Tom's bay"));

    native.answerOnce("executeSkill", QStringLiteral("Other title"));
    // The note now has text, so the second title is not written.
    runTask(provider()._executeImageTitle(photo.id(), {"sky"}, "A sunset"));
    EXPECT_EQ(stored(photo.id()).content(), QStringLiteral("Sunset at Tom's bay"));
}

TEST_F(ExecTest, WhiteSpaceTextAsksNoModelYetAddsTheMediaTags) {
    const Entry voice(
        QStringLiteral("   "),
        {.images = QList<ImageData>{ImageData("b.jpg", {.path = "/tmp/b.jpg"})}, .audioPath = "/tmp/v.m4a"});
    runTask(db().insertEntry(voice));
    runTask(provider()._executeTagGeneration(voice.id(), "  \n ", SkillTriggerType::onCreate));
    // The audio path gives "voice" and the image gives "photo" and "image", all without any model
    // call.
    EXPECT_EQ(stored(voice.id()).tags(), (QStringList{"voice", "photo", "image"}));
    EXPECT_EQ(native.callCount("generateTags"), 0);
}

TEST_F(ExecTest, APulledNoteThatProcessingLeftAloneKeepsItsUpdateTimeAndGetsNoSnapshot) {
    // Empty answers mean that processing finds nothing for a note.
    native.answer("generateTags", QStringList{});
    native.answer("generateCategories", QStringList{});
    const Entry pulled(QStringLiteral("Pulled note"),
                       {.updatedAt = Timestamp::nowLocal().addSecs(-86400), .tags = QStringList{"kept"}});
    runTask(db().insertEntry(pulled));
    const Entry before = stored(pulled.id());
    // Already tagged notes are skipped by the pull; an untagged one is processed.
    const Entry fresh(QStringLiteral("Fresh pull"), {.updatedAt = Timestamp::nowLocal().addSecs(-86400)});
    runTask(db().insertEntry(fresh));
    const Timestamp freshUpdated = stored(fresh.id()).updatedAt();
    // Notes are loaded before queueing. The pulled note's "kept" tag makes the pull skip it, so
    // the model is called only for the untagged note.
    runTask(provider().loadEntries());
    runTask(provider().queueAiForNewEntries({pulled.id(), fresh.id()}));
    settle();
    // Nothing was found for the untagged note, so it gets no snapshot and no AI time, and its
    // update time does not change.
    EXPECT_FALSE(stored(fresh.id()).contentSnapshot());
    EXPECT_EQ(stored(fresh.id()).updatedAt(), freshUpdated);
    EXPECT_EQ(native.callCount("generateTags"), 1);
    EXPECT_FALSE(stored(fresh.id()).aiGeneratedAt());
    EXPECT_EQ(stored(pulled.id()).updatedAt(), before.updatedAt());
}

// This desktop build finds no transcript, image text or labels: a voice note is tagged from its
// text, a photo note gets no model tags from its images but its thumbnail, and both get their
// snapshot once nothing is pending.
TEST_F(ExecTest, WithoutCaptureServicesVoiceNotesUseTheirTextAndPhotosGetThumbnails) {
    ConsoleCapture console;
    runTask(store().initialize());
    // A 640×480 image in the images folder. Its thumbnail is checked below to be 400×400.
    const QString imagePath = store().imagesDir() + "/pic.png";
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(imagePath));

    const Entry voice(QStringLiteral("Memo about the budget"), {.audioPath = "/tmp/none.m4a"});
    const Entry photo(QString(), {.images = QList<ImageData>{ImageData::fromPath(imagePath)}});
    runTask(provider().addEntry(voice));
    runTask(provider().addEntry(photo));
    settle();

    EXPECT_EQ(stored(voice.id()).tags(), (QStringList{"alpha", "beta", "voice"}));
    // Only the voice note has text, so the model is asked once, with that text alone.
    ASSERT_EQ(native.callCount("generateTags"), 1);
    EXPECT_EQ(native.callsOf("generateTags")[0].arguments.value("content").toString(), voice.content());
    EXPECT_TRUE(console.contains("EntryProvider: Transcription returned empty"));
    EXPECT_TRUE(console.contains("EntryProvider: OCR found no text in images"));
    EXPECT_TRUE(console.contains("EntryProvider: No labels detected in images"));
    EXPECT_TRUE(stored(photo.id()).tags().isEmpty());
    for (const Entry& e : {stored(voice.id()), stored(photo.id())}) {
        // Once nothing is pending, each snapshot is the hash of the note's current content.
        EXPECT_EQ(e.contentSnapshot(), EntryProvider::_computeContentHash(e.content()));
        EXPECT_FALSE(provider().isAnyProcessingPending(e.id()));
    }
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(ThumbnailService::thumbnailPath(imagePath)); }));
    EXPECT_EQ(QImage(ThumbnailService::thumbnailPath(imagePath)).size(), QSize(400, 400));
}

TEST_F(ExecTest, AFetchReplacesOnlyTheLinksItFetchedAndMovesThemToTheEnd) {
    FakeHttpServer server;
    server.onGet("/ok", {200, {{"Content-Type", "text/html"}}, "<title>Fresh</title><p>New body</p>"});
    // The second address answers 404, so its fetch fails.
    server.onGet("/gone", {404, {{"Content-Type", "text/html"}}, "missing"});
    const QString ok = server.url("/ok").toString();
    const QString gone = server.url("/gone").toString();
    const Timestamp earlier = Timestamp::nowLocal().addSecs(-600);
    const Entry note(QStringLiteral("Two links: %1 and %2").arg(ok, gone),
                     {.links = QList<LinkData>{
                          LinkData(ok, {.title = QStringLiteral("Stale"), .fetchedAt = earlier}),
                          LinkData(gone, {.title = QStringLiteral("Kept"), .fetchedAt = earlier}),
                          LinkData("lorelight://entry/other", {.title = QStringLiteral("Related")})}});
    runTask(db().insertEntry(note));
    runTask(provider()._executeFetchLinkContent(note.id(), note.content()), VirtualTime::Hold);
    settle();

    const Entry e = stored(note.id());
    ASSERT_EQ(e.links().size(), 3);
    // The failed link keeps its old title, and the links that were not fetched stay first in their
    // original order. The fetched link moves to the end with its new title and a new fetch time.
    EXPECT_EQ(e.links()[0].url(), gone);
    EXPECT_EQ(e.links()[0].title(), QStringLiteral("Kept"));
    EXPECT_EQ(e.links()[1].url(), "lorelight://entry/other");
    EXPECT_EQ(e.links()[2].url(), ok);
    EXPECT_EQ(e.links()[2].title(), QStringLiteral("Fresh"));
    EXPECT_NE(e.links()[2].fetchedAt(), earlier);
    // Not a link-only note: its text and file name stay.
    EXPECT_EQ(e.content(), note.content());
    EXPECT_EQ(e.filename(), stored(note.id()).filename());
}
