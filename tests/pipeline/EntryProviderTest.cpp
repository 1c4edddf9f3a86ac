/*
 * Drives EntryProvider against a store and index initialized for each test, covering paging,
 * search, nearby lookup, the first tasks queued for a new note, start-up work, media clean-up and
 * saves that race processing. The fixture points TaskQueueService at an in-memory MemoryTaskRows
 * so queued tasks keep their rows there. Rows a previous run would have left are written by
 * detaching that store first. Many results are seen only through ConsoleCapture log lines, and
 * FakeScheduler with VirtualTime::Hold lets a test step the clock past delayed work.
 */
#include "services/pipeline/EntryProvider.h"
#include "PipelineTestSupport.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "services/ai/SkillsService.h"
#include "services/pipeline/AgentService.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/IndexReader.h"
#include "services/store/MarkdownStorageService.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QThreadPool>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Inserts straight into the index, bypassing the provider, then returns the note as read back, so
// callers hold the stored form, filename included, rather than the one they built.
Entry addNote(const QString& content, Entry::Fields fields = {}) {
    Entry e(content, std::move(fields));
    runTask(db().insertEntry(e));
    return *runTask(db().getEntryById(e.id()));
}

// Notes made a minute apart, oldest first, so the index orders them by creation time.
QList<Entry> addNotes(int n) {
    // The base lies 100000 s in the past, so every note is older than anything a test adds
    // afterwards.
    QList<Entry> out;
    const Timestamp base = Timestamp::nowLocal().addSecs(-100000);
    for (int i = 0; i < n; ++i)
        out << addNote(QStringLiteral("note %1").arg(i), {.createdAt = base.addSecs(60 * i)});
    return out;
}

// Every page of the visible list, as scrolling to its end asks for them.
void loadAllPages() {
    // The guard caps the loop at 1000 pages, so a provider that never clears hasMoreEntries fails
    // the assertions instead of hanging.
    for (int guard = 0; provider().hasMoreEntries() && guard < 1000; ++guard)
        runTask(provider().loadNextPage());
}

// Returns the task types in enqueue order. The prefix "TaskQueue: Enqueuing " is 21 characters
// long, so mid(21) starts at the type and section keeps its first word.
QStringList enqueued(const ConsoleCapture& console) {
    QStringList out;
    for (const auto& l : console.lines())
        if (l.startsWith("TaskQueue: Enqueuing ")) out << l.mid(21).section(' ', 0, 0);
    return out;
}

// Creates the parent folders first. Open and write results are not checked, so a failed write
// shows up only in later assertions.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Each test starts from an initialized store. Tasks queued during the test record their rows in
// the fixture's MemoryTaskRows, which TearDown detaches again before the object is destroyed.
class EntryProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(store().initialize());
        TaskQueueService::instance().setRowStore(&rows);
    }
    void TearDown() override { TaskQueueService::instance().setRowStore(nullptr); }
    MemoryTaskRows rows;
};

// 120 live notes plus one archived note. Pages of 50 give 50, then 100, then 120. The archived
// note is neither listed nor counted, the list runs newest first, and asking past the end changes
// nothing.
TEST_F(EntryProviderTest, PagesThroughLiveNotesFiftyAtATime) {
    addNotes(120);
    addNote("archived", {.isArchived = true});
    runTask(provider().loadEntries());
    EXPECT_EQ(provider().entries().size(), 50);
    EXPECT_EQ(provider().totalCount(), 120);
    EXPECT_TRUE(provider().hasMoreEntries());
    EXPECT_EQ(provider().entries().first().content(), "note 119");
    runTask(provider().loadNextPage());
    runTask(provider().loadNextPage());
    EXPECT_EQ(provider().entries().size(), 120);
    EXPECT_FALSE(provider().hasMoreEntries());
    EXPECT_EQ(provider().entries().last().content(), "note 0");
    runTask(provider().loadNextPage());
    EXPECT_EQ(provider().entries().size(), 120);
}

// Counting a million notes takes a while; the list does not wait for it.
TEST_F(EntryProviderTest, TheFirstPageShowsWhileTheLiveNotesAreCounted) {
    // 60 notes make a second page, so hasMoreEntries must stay true after the count arrives.
    addNotes(60);
    qsizetype shownWhileLoading = 0;
    // Records the largest list seen while loading is still flagged, which shows the first page was
    // published before the count finished.
    auto c = QObject::connect(&provider(), &EntryProvider::changed, [&] {
        if (provider().isLoading())
            shownWhileLoading = std::max(shownWhileLoading, provider().entries().size());
    });
    runTask(provider().loadEntries());
    QObject::disconnect(c);
    EXPECT_EQ(shownWhileLoading, EntryProvider::kPageSize);
    EXPECT_EQ(provider().totalCount(), 60);
    EXPECT_TRUE(provider().hasMoreEntries());
}

// The handler fires during the first load and asks for two more loads at once. The asked guard
// makes it act only once, so the rerun does not trigger itself.
TEST_F(EntryProviderTest, TwoLoadsDuringALoadCauseExactlyOneMore) {
    addNotes(3);
    ConsoleCapture console;
    int asked = 0;
    auto c = QObject::connect(&provider(), &EntryProvider::changed, [&] {
        if (provider().isLoading() && asked < 2) {
            ++asked;
            runTask(provider().loadEntries()); // deferred: completes at once
            ++asked;
            runTask(provider().loadEntries());
        }
    });
    runTask(provider().loadEntries());
    QObject::disconnect(c);
    // One start for the original load and one for a single rerun, even though two loads were
    // deferred: the deferred requests merge into one.
    EXPECT_EQ(console.lines().filter(QRegularExpression("^\\[PERF\\] loadEntries #\\d+: start$")).size(), 2);
    EXPECT_EQ(console.lines().count("[PERF] loadEntries: deferred (already loading)"), 2);
    EXPECT_TRUE(provider().isInitialized());
    EXPECT_FALSE(provider().isLoading());
}

// The loop checks that an empty query and a lone hash behave alike. Both show a first page of
// kPageSize and page through all 61 live notes.
TEST_F(EntryProviderTest, SearchDropsOneLeadingHashAndAnEmptyQueryShowsAllLiveNotes) {
    addNotes(60);
    addNote("xylophone practice");
    runTask(provider().loadEntries());
    for (const char* q : {"", "#"}) {
        runTask(provider().searchEntries(q));
        EXPECT_EQ(provider().entries().size(), EntryProvider::kPageSize) << q;
        EXPECT_FALSE(provider().isLoading());
        loadAllPages();
        EXPECT_EQ(provider().entries().size(), 61) << q;
    }
    // "#xylo" loses its hash and matches the note by its text.
    runTask(provider().searchEntries("#xylo"));
    ASSERT_EQ(provider().entries().size(), 1);
    EXPECT_EQ(provider().entries().first().content(), "xylophone practice");
    // "##x" loses only one hash, so it must match exactly what the index finds for "#x".
    const auto direct = runTask(db().searchEntries("#x"));
    runTask(provider().searchEntries("##x"));
    loadAllPages();
    EXPECT_EQ(size_t(provider().entries().size()), direct.size());
    // totalCount stays the live-note total during a search rather than the number of matches.
    EXPECT_EQ(provider().totalCount(), 61);
}

TEST_F(EntryProviderTest, NearbyKeepsNotesWithinFiveKilometresNearestFirst) {
    // 0.0459° × 111.19 km ≈ 5.10 km, just outside the 5 km radius, and 0.0440° ≈ 4.89 km, just
    // inside.
    const double lat = 48.0, lon = 11.0;
    // One degree of latitude is 6371·π/180 ≈ 111.19 km.
    const Entry far =
        addNote("far", {.latitude = lat + 0.0459, .longitude = lon, .placeName = QStringLiteral("B")});
    const Entry near =
        addNote("near", {.latitude = lat + 0.0440, .longitude = lon, .placeName = QStringLiteral("A")});
    const Entry here = addNote("here", {.latitude = lat, .longitude = lon, .placeName = QStringLiteral("C")});
    // At distance zero but without a place name, and left out of the result.
    addNote("nowhere", {.latitude = lat, .longitude = lon});
    EXPECT_NEAR(EntryProvider::_calculateDistance(lat, lon, lat + 0.0459, lon), 5.10, 0.01);
    // Only "here" and "near" remain, sorted by distance: 0 km before 4.89 km.
    const QList<Entry> found = runTask(provider().getNearbyEntries(lat, lon));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].id(), here.id());
    EXPECT_EQ(found[1].id(), near.id());
    (void)far;
}

// make builds the note when the test runs, after SetUp, since twoPhotos reads the test home
// folder. tasks lists the types queued at once, and plan is the arrow-joined plan text.
struct PlanningCase {
    const char* name;
    std::function<Entry()> make;
    QStringList tasks;
    QString plan;
};
void PrintTo(const PlanningCase& c, std::ostream* os) {
    *os << c.name;
}

class PlanningTable : public EntryProviderTest, public ::testing::WithParamInterface<PlanningCase> {};

// Adding a note queues only the first tasks of its plan and writes the plan as the first trace
// line. The new note is shown at the head of the list.
TEST_P(PlanningTable, QueuesTheFirstWorkAndTracesThePlan) {
    const PlanningCase& c = GetParam();
    ConsoleCapture console;
    const Entry note = c.make();
    runTask(provider().addEntry(note));
    EXPECT_EQ(enqueued(console), c.tasks);
    const auto stored = runTask(db().getEntryById(note.id()));
    ASSERT_TRUE(stored);
    ASSERT_FALSE(stored->agentTrace().isEmpty());
    EXPECT_TRUE(stored->agentTrace().first().endsWith(": AgentService: Pipeline planned — " + c.plan))
        << stored->agentTrace().first().toStdString();
    EXPECT_EQ(provider().entries().first().id(), note.id());
}

QList<ImageData> twoPhotos() {
    const QString dir = TestEnvironment::home() + "/Documents/Lorelight/images/";
    return {ImageData::fromPath(dir + "a.jpg"), ImageData::fromPath(dir + "b.jpg")};
}

// The voice note queues transcription and both image tasks, while tag generation waits for their
// results. With a photo and a link, only the image tasks are queued, even though link steps also
// appear in the plan.
INSTANTIATE_TEST_SUITE_P(
    Planning, PlanningTable,
    ::testing::Values(
        PlanningCase{"Text",
                     [] { return Entry("Call the plumber"); },
                     {"tagGeneration"},
                     "Generate tags & categories"},
        PlanningCase{
            "VoiceWithTwoPhotos",
            [] { return Entry("", {.images = twoPhotos(), .audioPath = QStringLiteral("/a/v.m4a")}); },
            {"transcription", "ocr", "imageLabeling"},
            "Transcribe audio → Generate tags & categories from transcript → Run OCR on 2 image(s) → Label "
            "image content → Generate tags & categories from image analysis"},
        PlanningCase{"WebLink",
                     [] { return Entry("read https://example.org/a"); },
                     {"linkContent"},
                     "Fetch web page content for 1 URL(s) → Generate tags & categories from link content"},
        PlanningCase{"VideoLink",
                     [] { return Entry("watch https://www.youtube.com/watch?v=dQw4w9WgXcQ"); },
                     {"linkContent"},
                     "Fetch YouTube transcript & metadata → Generate tags & categories from link content"},
        PlanningCase{
            "PhotoWithLink",
            [] { return Entry("https://example.org", {.images = twoPhotos()}); },
            {"ocr", "imageLabeling"},
            "Run OCR on 2 image(s) → Label image content → Generate tags & categories from image analysis → "
            "Fetch web page content for 1 URL(s) → Generate tags & categories from link content"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no content, audio, images or links there is nothing to process. The note is marked
// generated at once, and its snapshot is the hash of the empty text.
TEST_F(EntryProviderTest, AnEmptyNoteQueuesNothingAndGetsItsSnapshotAtOnce) {
    ConsoleCapture console;
    const Entry note("");
    runTask(provider().addEntry(note));
    EXPECT_TRUE(enqueued(console).isEmpty());
    const auto stored = runTask(db().getEntryById(note.id()));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->aiGeneratedAt());
    EXPECT_EQ(stored->contentSnapshot(), EntryProvider::_computeContentHash(""));
}

TEST_F(EntryProviderTest, RequeuesPendingRowsAtStartUp) {
    // The fake clock starts at now so created-at times can be set exactly.
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    const Entry note = addNote("text to tag");
    const Entry photo = addNote("", {.images = twoPhotos()});
    // Indexed, but its file was deleted outside the app.
    const Entry lost = addNote("deleted by hand");
    ASSERT_TRUE(QFile::remove(store().notesDir() + QLatin1Char('/') + *lost.filename()));
    // Rows as the previous run left them, through the database itself.
    TaskQueueService::instance().setRowStore(nullptr);
    const qint64 now = fake.epochMicros();
    // The "old" row is created 8 days back, which makes it stale.
    fake.setEpochMicros(now - 8LL * 24 * 3600 * 1000000);
    runTask(db().enqueueTask(note.id(), "old", "tagGeneration"));
    fake.setEpochMicros(now);
    // A second apart, so "oldest first" has one order.
    const std::pair<const char*, std::pair<QString, const char*>> made[] = {
        {"run", {note.id(), "tagGeneration"}}, {"odd", {note.id(), "teleport"}},
        {"gone", {"gone-note", "ocr"}},        {"title", {photo.id(), "imageTitle"}},
        {"ocr1", {photo.id(), "ocr"}},         {"fail", {note.id(), "linkContent"}},
        {"lost", {lost.id(), "tagGeneration"}}};
    // Pending after the status changes below are run (running), odd (unknown type), gone (missing
    // note), title, ocr1 and lost, plus old. That makes the 7 reported; fail is marked failed and
    // does not count.
    for (const auto& [id, what] : made) {
        runTask(db().enqueueTask(what.first, id, what.second));
        fake.advance(1s);
    }
    runTask(db().updateTaskStatus("run", "running"));
    runTask(db().updateTaskStatus("fail", "failed", QStringLiteral("boom")));
    // From here on, re-queued tasks write their rows to the test store.
    TaskQueueService::instance().setRowStore(&rows);

    ConsoleCapture console;
    runTask(provider()._rehydratePendingTasks());
    // Only the running tag-generation row and ocr1 come back, oldest first. The unknown type, the
    // missing note, the image-title row, the stale row and the note whose file is gone are all not
    // re-queued.
    EXPECT_EQ(enqueued(console), (QStringList{"tagGeneration", "ocr"}));
    EXPECT_TRUE(console.contains("EntryProvider: Rehydrating 7 pending task(s) from DB"));
    // Rehydration also drops the index row of a note whose file has vanished.
    EXPECT_EQ(runTask(db().getFilenameById(lost.id())), std::nullopt)
        << "the index still names a file that is gone";
    bool stale = false;
    for (const auto& l : console.lines())
        stale |= l.contains("[EntryProvider] Dropped stale task old (created ");
    EXPECT_TRUE(stale);
    EXPECT_TRUE(console.contains("EntryProvider: Task rehydration complete"));
    const auto left = runTask(db().getPendingTasks());
    // Every rehydrated row is gone from the database, including dropped ones.
    EXPECT_TRUE(left.empty()); // the re-queued tasks wrote their rows to the test store
    // The new rows carry new ids.
    for (const auto& id : rows.ops)
        EXPECT_FALSE(id.endsWith(" run")) << id.toStdString();
}

// A note with no related notes gets no relationship trace line.
TEST_F(EntryProviderTest, RelationshipAgentTracesOnlyNotesThatHaveRelatedNotes) {
    const Entry lonely = addNote("completely unrelated words");
    const Entry traced = runTask(AgentService::instance().runRelationshipAgent(lonely, {}));
    EXPECT_EQ(traced.agentTrace().size(), lonely.agentTrace().size());

    const Entry a =
        addNote("sourdough bread starter feeding schedule",
                {.tags = QStringList{"baking", "bread", "sourdough"}, .categories = QStringList{"Cooking"}});
    const Entry b =
        addNote("sourdough bread loaf hydration notes",
                {.tags = QStringList{"baking", "bread", "sourdough"}, .categories = QStringList{"Cooking"}});
    // a and b share their tags and category. Together with the lonely note they make the 3
    // candidates logged, and 2 notes are updated because each gains one link to the other.
    runTask(provider().loadEntries());
    ConsoleCapture console;
    const int versionBefore = provider().relationshipsVersion();
    const int updated = runTask(provider().rebuildRelationships());
    EXPECT_EQ(provider().relationshipsVersion(), versionBefore + 1);
    EXPECT_EQ(updated, 2);
    EXPECT_TRUE(console.contains("[REL] rebuildRelationships: 3 candidates"));
    const auto storedA = runTask(db().getEntryById(a.id()));
    ASSERT_FALSE(storedA->agentTrace().isEmpty());
    EXPECT_TRUE(
        storedA->agentTrace().last().endsWith(": AgentService: Relationship agent found 1 related note(s)"));
    EXPECT_EQ(storedA->links().size(), 1);

    // A second rebuild finds nothing new and updates 0, yet the version still goes up by one.
    EXPECT_EQ(runTask(provider().rebuildRelationships()), 0);
    EXPECT_EQ(provider().relationshipsVersion(), versionBefore + 2);
    (void)b;
}

TEST_F(EntryProviderTest, InitializeStartsTheStartUpWorkWithoutWaiting) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    addNotes(3);
    ConsoleCapture console;
    // Hold keeps virtual time from running on, so initialize returns while its delayed work is
    // still waiting.
    runTask(provider().initialize(), VirtualTime::Hold);
    EXPECT_EQ(console.lines().first(), "[PERF] EntryProvider.initialize: start");
    EXPECT_TRUE(console.contains(
        "[PERF] EntryProvider.initialize: done (entries loading, background tasks running)"));
    // The live notes are counted, and the note folder listed, on worker threads.
    EXPECT_TRUE(pumpUntil([] { return provider().isInitialized(); }));
    EXPECT_EQ(provider().entries().size(), 3);
    EXPECT_FALSE(provider().error());
    // After 600 ms of virtual time, the deferred availability check has run. No platform handler
    // answers it, so the provider reports the LLM as unavailable and stores the channel error.
    fake.advance(600ms);
    EXPECT_FALSE(provider()._isLlmAvailable());
    EXPECT_EQ(provider().error(),
              "LLM initialization: No handler for method isAvailable on channel lorelight/tag_generator");
    EXPECT_TRUE(console.contains("[PERF] EntryProvider.initialize: isAvailable()=false (background)"));
    // The clean-up lists the folders on a worker thread too.
    EXPECT_TRUE(pumpUntil([&] { return console.contains("OrphanCleanup: Removed 0 orphaned media files"); }));
    // The orphan clean-up needs 3 s of virtual time before its finish time is saved in the
    // preferences.
    fake.advance(3s);
    EXPECT_TRUE(Platform::preferences().getInt("last_orphan_cleanup_ms"));
    // The check lists the folder on a worker thread, which takes real time.
    EXPECT_TRUE(pumpUntil([&] {
        for (const auto& l : console.lines())
            if (l.startsWith("[PERF] EntryProvider.initialize: verifyAndSyncIndex done")) return true;
        return false;
    }));
}

namespace {
// Lists only the Markdown files in the skills folder, so file sets can be compared before and
// after a start.
QStringList skillFiles() {
    return QDir(store().notesDir() + QStringLiteral("/skills"))
        .entryList({QStringLiteral("*.md")}, QDir::Files);
}
} // namespace

// A first start on a folder that already holds the built-in skills (an index made anew, or the
// folder brought from another machine) seeds before the check has indexed them: the seeding finds
// their files and writes none of them a second time.
TEST_F(EntryProviderTest, AFirstStartOnAFolderWithItsSkillsWritesNoSecondCopy) {
    // 10 built-in skills are written to disk and indexed.
    runTask(SkillsService::instance().seedBuiltInSkills());
    const QStringList seeded = skillFiles();
    ASSERT_EQ(seeded.size(), 10);
    // A person's own edit of one of them is kept.
    const QString tldr = QStringLiteral("skill-builtin-tldr");
    const Entry edited =
        runTask(db().getEntryById(tldr))->copyWith({.content = QStringLiteral("# TL;DR\n\nMine")});
    runTask(db().updateEntry(edited));

    // Empties the index only; the skill files stay on disk, as on a folder with a fresh index.
    runTask(db().clearAllEntries());
    {
        FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
        runTask(provider().initialize(), VirtualTime::Hold);
        EXPECT_TRUE(pumpUntil([] { return provider().isInitialized() && !provider().isCheckingIndex(); }));
        // Waits for worker threads too, so no late write can land after the file list is compared.
        QThreadPool::globalInstance()->waitForDone();
    }
    EXPECT_EQ(skillFiles(), seeded);
    EXPECT_EQ(runTask(db().getEntriesByTag(QStringLiteral("skill-builtin"))).size(), 10u);

    // Seeded on its own, as often as asked.
    runTask(db().clearAllEntries());
    // With the index empty again, seeding alone finds the files, writes none anew and keeps the
    // edited TL;DR text.
    runTask(SkillsService::instance().seedBuiltInSkills());
    EXPECT_EQ(skillFiles(), seeded);
    EXPECT_EQ(runTask(db().getEntriesByTag(QStringLiteral("skill-builtin"))).size(), 10u);
    EXPECT_EQ(runTask(db().getEntryById(tldr))->content(), QStringLiteral("# TL;DR\n\nMine"));
}

// Only a start on an index never checked against the folder counts the note files to say how
// many it reads; any other start lists no folder for it (a million names at once).
TEST_F(EntryProviderTest, OnlyAFirstStartCountsTheNoteFiles) {
    addNotes(3);
    for (const bool first : {true, false}) {
        // Removing the verified-count key makes this start the first on an index never checked
        // against the folder.
        if (first) Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));
        std::optional<int> counted;
        const auto seen = QObject::connect(&provider(), &EntryProvider::changed, [&] {
            // Only a non-empty noteFilesFound is recorded, so counted stays empty unless a count
            // was published.
            if (provider().noteFilesFound()) counted = provider().noteFilesFound();
        });
        FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
        runTask(provider().initialize(), VirtualTime::Hold);
        EXPECT_TRUE(pumpUntil([] { return provider().isInitialized() && !provider().isCheckingIndex(); }));
        QThreadPool::globalInstance()->waitForDone();
        QObject::disconnect(seen);
        if (first)
            EXPECT_EQ(counted, int(store().listNoteFiles().size())); // the notes and the skills seeded
        else
            EXPECT_EQ(counted, std::nullopt);
    }
}

TEST_F(EntryProviderTest, TheWeeklyCleanupRunsOnceSevenWholeDaysHavePassed) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    // One day in milliseconds, since the preference holds epoch milliseconds.
    const qint64 day = 24LL * 3600 * 1000;
    struct Case {
        qint64 ageMs;
        bool runs;
    } cases[] = {{7 * day - 3600 * 1000, false}, {7 * day, true}};
    for (const auto& c : cases) {
        Platform::preferences().setInt("last_orphan_cleanup_ms", fake.epochMs() - c.ageMs);
        ConsoleCapture console;
        runTask(provider()._runWeeklyCleanupIfNeeded(), VirtualTime::Hold);
        fake.advance(1ms);
        // The clean-up lists the folders on a worker: its end is waited for, not assumed.
        if (c.runs)
            pumpUntil([&] { return console.contains("OrphanCleanup: Removed 0 orphaned media files"); });
        EXPECT_EQ(console.contains("OrphanCleanup: 7d since last run — scheduling cleanup"), c.runs)
            << c.ageMs;
        EXPECT_EQ(console.contains("OrphanCleanup: Removed 0 orphaned media files"), c.runs) << c.ageMs;
    }
}

// --- Saves that race the user, the live total and paging around list changes, links a save must
// keep, deletion and orphan clean-up kept inside the media folders, reprocessing results ---

TEST_F(EntryProviderTest, ProcessingSavesMergeIntoTheNoteAsStoredNow) {
    const Entry note = addNote("first text");
    const Entry stale = *runTask(db().getEntryById(note.id()));
    // The user's save lands after the copy was read, so stale no longer matches what is stored.
    runTask(provider().updateEntry(stale.copyWith({.content = QStringLiteral("user's newer text")}), false));

    // The merge function receives the note as stored now. The saved note keeps the user's text and
    // gains only the new tag; the note had no tags, so tags become just "late".
    const auto saved = runTask(provider()._saveProcessingResult(note.id(), [](const Entry& fresh) {
        return fresh.copyWith({.tags = fresh.tags() + QStringList{"late"}});
    }));
    ASSERT_TRUE(saved);
    const auto stored = runTask(db().getEntryById(note.id()));
    EXPECT_EQ(stored->content(), "user's newer text");
    EXPECT_EQ(stored->tags(), QStringList{"late"});

    // logStep on the stale copy still keeps the newer text, so it, too, writes onto the stored
    // note.
    const Entry traced = runTask(AgentService::instance().logStep(stale, "late step"));
    EXPECT_EQ(traced.content(), "user's newer text");
    EXPECT_EQ(runTask(db().getEntryById(note.id()))->content(), "user's newer text");

    runTask(provider().trashEntry(note.id()));
    // Once the note is trashed, a processing save returns nothing and leaves the note, trace
    // included, unchanged.
    EXPECT_FALSE(runTask(provider()._saveProcessingResult(note.id(), [](const Entry& f) { return f; })));
    const auto trashed = runTask(db().getEntryById(note.id()));
    ASSERT_TRUE(trashed);
    EXPECT_TRUE(trashed->isDeleted());
    EXPECT_EQ(trashed->agentTrace().size(), traced.agentTrace().size());
    // logStep on a trashed note returns a copy one line longer but stores nothing, as the next
    // check shows.
    EXPECT_EQ(runTask(AgentService::instance().logStep(*trashed, "after trash")).agentTrace().size(),
              trashed->agentTrace().size() + 1);
    EXPECT_EQ(runTask(db().getEntryById(note.id()))->agentTrace().size(), trashed->agentTrace().size());
}

// A note processed at every edit for years: its trace does not grow without end, so its header
// stays within what the reader takes and the note keeps its picture.
TEST_F(EntryProviderTest, ALongTraceKeepsOnlyItsNewestLinesWhenTheNextStepIsWritten) {
    QStringList trace;
    for (int i = 0; i < 2000; ++i)
        trace << QStringLiteral("2025-01-01T10:00:00.000: AgentService: Tags [garden, tools, spring] · "
                                "Categories [Home] · round %1")
                     .arg(i);
    // The note starts with 2000 trace lines and two images.
    const Entry note = addNote("", {.images = twoPhotos(), .agentTrace = trace});
    const Entry traced = runTask(AgentService::instance().logStep(note, "latest step"));
    EXPECT_EQ(traced.agentTrace().size(), AgentService::maxTraceLines);

    const auto stored = runTask(db().getEntryById(note.id()));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->agentTrace().size(), AgentService::maxTraceLines);
    EXPECT_TRUE(stored->agentTrace().last().endsWith(": latest step"));
    // Keeping 100 lines means 99 old ones, rounds 1901 to 1999, plus the new step, so the first
    // line kept is round 1901. That is 2000 - maxTraceLines + 1.
    EXPECT_TRUE(stored->agentTrace().first().endsWith(
        QStringLiteral("round %1").arg(2000 - AgentService::maxTraceLines + 1)));
    EXPECT_EQ(stored->images().size(), 2);
}

TEST_F(EntryProviderTest, TheLiveTotalMovesOnlyWithALiveStateChange) {
    // 60 notes make a first page of 50, so notes[0], the oldest, is not loaded.
    const QList<Entry> notes = addNotes(60);
    runTask(provider().loadEntries());
    ASSERT_EQ(provider().totalCount(), 60);
    // Saving a note beyond the loaded page brings it into view without counting it twice.
    runTask(provider().updateEntry(notes[0].copyWith({.content = QStringLiteral("edited")}), false));
    EXPECT_EQ(provider().totalCount(), 60);
    EXPECT_EQ(provider().entries().first().id(), notes[0].id());
    // Trashing takes a note out of the live total.
    runTask(provider().trashEntry(notes[1].id()));
    EXPECT_EQ(provider().totalCount(), 59);
    // Deleting an already trashed note permanently does not count it out a second time.
    runTask(provider().permanentlyDeleteEntry(notes[1].id()));
    EXPECT_EQ(provider().totalCount(), 59);
    // Archiving and then unarchiving leaves the total as it was.
    runTask(provider().archiveEntry(notes[2].id()));
    runTask(provider().unarchiveEntry(notes[2].id()));
    EXPECT_EQ(provider().totalCount(), 59);
}

TEST_F(EntryProviderTest, AnAppendedPageSkipsNotesAlreadyListed) {
    // 55 notes: the first page is 50, and 5 remain.
    addNotes(55);
    runTask(provider().loadEntries());
    // A note added after the first page shifts the offsets by one.
    runTask(provider().addEntry(Entry("")));
    runTask(provider().loadNextPage());
    QSet<QString> ids;
    for (const auto& e : provider().entries())
        ids.insert(e.id());
    // No id appears twice, and 55 notes plus the new one give 56.
    EXPECT_EQ(ids.size(), provider().entries().size());
    EXPECT_EQ(provider().entries().size(), 56);
}

TEST_F(EntryProviderTest, APageAskedForBeforeTheListWasReplacedIsDropped) {
    addNotes(120);
    addNote("xylophone lesson");
    runTask(provider().loadEntries());
    // The index answers at once, so the replacement is made from inside the page query itself.
    bool replaced = false;
    // The sink sees every log line. At the page query's database-open line, while more is loading,
    // it replaces the list with a search once.
    auto previous = Console::setSink([&](const QString& line) {
        if (!replaced && provider().isLoadingMore() && line.startsWith("[PERF] getAllEntries: db open")) {
            replaced = true;
            runTask(provider().searchEntries("xylophone"));
        }
    });
    runTask(provider().loadNextPage());
    Console::setSink(previous);
    ASSERT_TRUE(replaced);
    // The page asked for before the search was replaced is discarded, so only the search result
    // shows.
    ASSERT_EQ(provider().entries().size(), 1);
    EXPECT_EQ(provider().entries().first().content(), "xylophone lesson");
}

// Search results page through their own matches, in list order, and never mix live notes in.
TEST_F(EntryProviderTest, SearchResultsPageThroughTheirMatchesOnly) {
    // 70 notes match "note", and the 5 "other" notes do not.
    addNotes(70);
    for (int i = 0; i < 5; ++i)
        addNote(QStringLiteral("other %1").arg(i));
    runTask(provider().loadEntries());
    runTask(provider().searchEntries("note"));
    EXPECT_EQ(provider().entries().size(), EntryProvider::kPageSize);
    EXPECT_TRUE(provider().hasMoreEntries());
    loadAllPages();
    QStringList shown;
    for (const auto& e : provider().entries())
        shown << e.content();
    QStringList expected;
    // Newest first: note 69 down to note 0, with no "other" note among them.
    for (int i = 69; i >= 0; --i)
        expected << QStringLiteral("note %1").arg(i);
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(provider().hasMoreEntries());
    // A reload runs the search again, from its first page.
    runTask(provider().loadEntries());
    EXPECT_EQ(provider().entries().size(), EntryProvider::kPageSize);
    runTask(provider().loadNextPage());
    EXPECT_EQ(provider().entries().size(), 70);
    // Clearing the search brings back all 75 live notes.
    runTask(provider().searchEntries(""));
    loadAllPages();
    EXPECT_EQ(provider().entries().size(), 75);
}

TEST_F(EntryProviderTest, ASaveKeepsCrossNoteLinksAndDropsRemovedWebLinks) {
    const QString cross = "lorelight://entry/0b3c6a9e-2f43-4a57-9a51-1d1f1bf1c0de";
    // The note holds one link to another note and two web links named in its text.
    const Entry note = addNote("see https://a.example/1 and https://b.example/2",
                               {.links = QList<LinkData>{LinkData(cross), LinkData("https://a.example/1"),
                                                         LinkData("https://b.example/2")}});
    runTask(provider().updateEntry(note.copyWith({.content = QStringLiteral("see https://b.example/2")})));
    const auto stored = runTask(db().getEntryById(note.id()));
    QStringList urls;
    for (const auto& l : stored->links())
        urls << l.url();
    // The web link no longer in the text is dropped, while the link to another note stays even
    // though the text never names it.
    EXPECT_EQ(urls, (QStringList{cross, "https://b.example/2"}));
}

TEST_F(EntryProviderTest, TrashingPurgesOnlyANoteWhoseFileIsGone) {
    const Entry damaged = addNote("will be damaged");
    const QString path = store().notesDir() + "/" + *damaged.filename();
    // The bytes are written as they stand; sizeof minus one drops the array's closing terminator.
    static const char damagedBytes[] = "\xff\xfe not a note at all\x00\x01";
    writeFile(path, QByteArray(damagedBytes, sizeof(damagedBytes) - 1));
    // A note file that exists but cannot be read makes trashing throw. The file and its index row
    // both stay, and the error text is set.
    EXPECT_ANY_THROW(runTask(provider().trashEntry(damaged.id())));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(runTask(db().getFilenameById(damaged.id())));
    EXPECT_TRUE(provider().error()->startsWith("Failed to trash entry: "));

    const Entry gone = addNote("file removed outside the app");
    // With the file removed, trashing returns an empty result and drops the index row instead.
    QFile::remove(store().notesDir() + "/" + *gone.filename());
    EXPECT_FALSE(runTask(provider().trashEntry(gone.id())));
    EXPECT_FALSE(runTask(db().getFilenameById(gone.id())));
}

TEST_F(EntryProviderTest, PermanentDeletionRemovesMediaOnlyInsideTheMediaFolders) {
    const QString images = store().imagesDir(), audio = store().audioDir();
    const QString mine = writeFile(images + "/mine.jpg", "jpg");
    const QString thumb = writeFile(store().thumbnailsDir() + "/mine_400.jpg", "thumb");
    const QString voice = writeFile(audio + "/v.m4a", "m4a");
    const QString outside = writeFile(TestEnvironment::home() + "/precious/keep.jpg", "keep");
    // Resolves, through .., to the same file as outside, so a path under the images folder by name
    // alone must not be deleted.
    const QString sneaky = images + "/../../precious/keep.jpg";
    const Entry note =
        addNote("", {.images = QList<ImageData>{ImageData::fromPath(mine), ImageData::fromPath(outside),
                                                ImageData::fromPath(sneaky)},
                     .audioPath = voice,
                     .isDeleted = true});
    ConsoleCapture console;
    int changes = 0;
    // Counts local-change calls for this note only; the handler is cleared afterwards so later
    // tests do not write to the dead counter.
    provider().onLocalChange = [&](const QString& id) { changes += id == note.id(); };
    runTask(provider().permanentlyDeleteEntry(note.id()));
    provider().onLocalChange = nullptr;
    // The note's image, its 400-size thumbnail and its audio are removed. The file outside the
    // media folders, named both directly and through .., stays.
    EXPECT_FALSE(QFile::exists(mine));
    EXPECT_FALSE(QFile::exists(thumb));
    EXPECT_FALSE(QFile::exists(voice));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(runTask(db().getEntryById(note.id())));
}

TEST_F(EntryProviderTest, OrphanCleanupStopsOnAnUnreadableNoteAndSparesNewFiles) {
    const Entry note =
        addNote("", {.images = QList<ImageData>{ImageData::fromPath(store().imagesDir() + "/kept.jpg")}});
    const QDateTime past = QDateTime::currentDateTime().addDays(-1);
    // Writes a file and dates it a day back, so the clean-up treats it as old.
    auto old = [&](const QString& path) {
        writeFile(path, "x");
        QFile f(path);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(past, QFileDevice::FileModificationTime);
        return path;
    };
    const QString kept = old(store().imagesDir() + "/kept.jpg");
    const QString keptThumb = old(store().thumbnailsDir() + "/kept_400.jpg");
    const QString orphan = old(store().imagesDir() + "/orphan.jpg");
    const QString orphanThumb = old(store().thumbnailsDir() + "/orphan_400.jpg");
    // Dated an hour ahead, so it counts as new and is spared although no note names it.
    const QString fresh = writeFile(store().audioDir() + "/just-recorded.m4a", "new");
    {
        QFile f(fresh);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime);
    }
    // A header that cannot be read might name any media. While this file exists, the clean-up
    // stops, deletes nothing and saves no finish time.
    const QString broken = writeFile(store().notesDir() + "/broken.md", QByteArray("---\nid: [\xff\n---\n"));

    ConsoleCapture console;
    runTask(provider().cleanupOrphanedMedia());
    EXPECT_TRUE(QFile::exists(orphan));
    EXPECT_FALSE(Platform::preferences().getInt("last_orphan_cleanup_ms"));

    QFile::remove(broken);
    // With the broken file gone, the orphan and its thumbnail are the 2 files removed. The named
    // image, its thumbnail and the new audio stay.
    runTask(provider().cleanupOrphanedMedia());
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_TRUE(QFile::exists(keptThumb));
    EXPECT_FALSE(QFile::exists(orphan));
    EXPECT_FALSE(QFile::exists(orphanThumb));
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_TRUE(console.contains("OrphanCleanup: Removed 2 orphaned media files"));
    EXPECT_TRUE(Platform::preferences().getInt("last_orphan_cleanup_ms"));
    (void)note;
}

TEST_F(EntryProviderTest, OrphanCleanupPassesOverMarkdownFilesThatAreNotNotes) {
    addNote("", {.images = QList<ImageData>{ImageData::fromPath(store().imagesDir() + "/kept.jpg")}});
    const QDateTime past = QDateTime::currentDateTime().addDays(-1);
    // Both images are dated a day back; only kept.jpg is named by a note.
    for (const char* name : {"kept.jpg", "orphan.jpg"}) {
        QFile f(writeFile(store().imagesDir() + "/" + name, "x"));
        f.open(QIODevice::ReadWrite);
        f.setFileTime(past, QFileDevice::FileModificationTime);
    }
    // Files a person moved in: no header, a header without an id or with one this app never gives,
    // a rule on the first line that opens no header.
    const QString fixtures = QStringLiteral(LORELIGHT_FIXTURES);
    // Each stray is copied to a different place, including the archive, trash and skills folders,
    // to show a file with no id is passed over wherever it lies.
    const std::pair<const char*, const char*> strays[] = {
        {"/notes/no-header.md", "no-header.md"},       {"/notes/bad-id.md", "archive/bad-id.md"},
        {"/stray/hugo-post.md", "hugo-post.md"},       {"/stray/rule-first.md", "trash/rule-first.md"},
        {"/stray/empty-header.md", "empty-header.md"}, {"/stray/plain.md", "skills/plain.md"}};
    for (const auto& [from, to] : strays)
        ASSERT_TRUE(QFile::copy(fixtures + from, store().notesDir() + "/" + to)) << to;

    ConsoleCapture console;
    runTask(provider().cleanupOrphanedMedia());
    EXPECT_TRUE(QFile::exists(store().imagesDir() + "/kept.jpg"));
    EXPECT_FALSE(QFile::exists(store().imagesDir() + "/orphan.jpg"));
    // Only the orphan is removed, the run finishes and records its time, and every stray file is
    // left where it is.
    EXPECT_TRUE(console.contains("OrphanCleanup: Removed 1 orphaned media files"));
    EXPECT_TRUE(console.contains("OrphanCleanup: Passed over hugo-post.md: not a note file (no id)"));
    EXPECT_TRUE(Platform::preferences().getInt("last_orphan_cleanup_ms"));
    for (const auto& [from, to] : strays)
        EXPECT_TRUE(QFile::exists(store().notesDir() + "/" + to)) << to;

    // A note whose header lost its closing line still names its id: it may name media too.
    Platform::preferences().remove("last_orphan_cleanup_ms");
    ASSERT_TRUE(QFile::copy(fixtures + "/notes/unclosed-header.md", store().notesDir() + "/unclosed-header.md"));
    const QString second = writeFile(store().imagesDir() + "/second.jpg", "x");
    {
        QFile f(second);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(past, QFileDevice::FileModificationTime);
    }
    // A header that lost its closing line still gives an id, so the file counts as a note whose
    // media cannot be read. The clean-up stops, second.jpg stays, and no time is recorded.
    runTask(provider().cleanupOrphanedMedia());
    EXPECT_TRUE(QFile::exists(second));
    EXPECT_FALSE(Platform::preferences().getInt("last_orphan_cleanup_ms"));
}

TEST_F(EntryProviderTest, ReprocessingKeepsKindTagsAndImageResults) {
    const QString cross = "lorelight://entry/0b3c6a9e-2f43-4a57-9a51-1d1f1bf1c0de";
    ImageData img = ImageData::fromPath(store().imagesDir() + "/r.jpg")
                        .copyWith({.text = QStringLiteral("RECEIPT 12"),
                                   .labels = QStringList{"paper"},
                                   .description = QStringLiteral("a receipt")});
    // The tags mix skill and kind tags with a generated one, and the note also holds image
    // results, a cross-note link, a web link and a transcription.
    const Entry note = addNote("- [ ] pay https://shop.example/x",
                               {.tags = QStringList{"skill", "skill-daily", "checklist", "money"},
                                .categories = QStringList{"Finance"},
                                .images = QList<ImageData>{img},
                                .links = QList<LinkData>{LinkData(cross), LinkData("https://shop.example/x")},
                                .transcription = QStringLiteral("spoken")});
    ConsoleCapture console;
    runTask(provider().reprocessEntry(note.id()));
    const auto stored = runTask(db().getEntryById(note.id()));
    // Reprocessing keeps the skill tags and the checklist tag but drops the generated tag and the
    // categories.
    EXPECT_EQ(stored->tags(), (QStringList{"skill", "skill-daily", "checklist"}));
    EXPECT_TRUE(stored->categories().isEmpty());
    ASSERT_EQ(stored->images().size(), 1);
    EXPECT_EQ(stored->images()[0].text(), "RECEIPT 12");
    EXPECT_EQ(stored->images()[0].labels(), QStringList{"paper"});
    EXPECT_EQ(stored->images()[0].description(), "a receipt");
    // The web link is removed to be fetched again, while the link to another note stays.
    ASSERT_EQ(stored->links().size(), 1);
    EXPECT_EQ(stored->links()[0].url(), cross);
    EXPECT_EQ(stored->transcription(), "spoken");
    // Link fetching, OCR and labelling are queued again in that order. The transcription is kept,
    // so no transcription task is queued.
    EXPECT_EQ(enqueued(console), (QStringList{"linkContent", "ocr", "imageLabeling"}));
    EXPECT_TRUE(console.contains("[REPROCESS] → queuing URL fetch"));
}

TEST_F(EntryProviderTest, SavingANoteOutsideTheListKeepsItOutAndTheCountAlone) {
    addNotes(3);
    struct Case {
        const char* what;
        Entry::Fields fields;
    };
    // Archived, trashed and archived built-in skill notes are all kept out of the visible list.
    const QList<Case> cases{
        {"archived", {.isArchived = true}},
        {"trashed", {.isDeleted = true}},
        {"built-in skill", {.tags = QStringList{"skill", "skill-builtin"}, .isArchived = true}}};
    // Each case reloads first, so the list holds just the 3 live notes even with the hidden notes
    // from earlier cases in the index.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runTask(provider().loadEntries());
        ASSERT_EQ(provider().entries().size(), 3);
        const Entry hidden = addNote(QStringLiteral("hidden ") + c.what, c.fields);
        // Saving the hidden note, pinned, must not bring it into the list or add to the live
        // total.
        runTask(provider().updateEntry(hidden.copyWith({.isPinned = true}), false));
        for (const Entry& e : provider().entries())
            EXPECT_NE(e.id(), hidden.id());
        EXPECT_EQ(provider().entries().size(), 3);
        EXPECT_EQ(provider().totalCount(), 3);
    }
}

TEST_F(EntryProviderTest, RemovingAWaitingTaskClearsItsNotesPendingLabel) {
    auto& queue = TaskQueueService::instance();
    // Paused, so the two tasks stay waiting and can be removed before they run.
    queue.pause();
    const Entry text("Call the plumber");
    const Entry link("read https://example.org/a");
    runTask(provider().addEntry(text));
    runTask(provider().addEntry(link));
    ASSERT_TRUE(provider().isTagGenerationPending(text.id()));
    ASSERT_TRUE(provider().isLinkContentPending(link.id()));

    int notified = 0;
    auto c = QObject::connect(&provider(), &EntryProvider::changed, [&] { ++notified; });
    // One task each: tag generation for the text and link content for the link. Removing them
    // notifies the list twice, once per task.
    for (const QueuedTask& t : queue.pendingTasks())
        if (t.entryId() == text.id() || t.entryId() == link.id()) queue.removeTask(t.id());
    QObject::disconnect(c);
    queue.resume();
    EXPECT_FALSE(provider().isTagGenerationPending(text.id()));
    EXPECT_FALSE(provider().isLinkContentPending(link.id()));
    EXPECT_FALSE(provider().isAnyProcessingPending(text.id()));
    EXPECT_EQ(notified, 2);
}

// Takes every waiting task out of the stopped queue, so the tests after see an empty one.
void emptyTheQueue() {
    // Removes every waiting task and resumes, so the next test or loop pass starts with a running,
    // empty queue.
    auto& queue = TaskQueueService::instance();
    for (const QueuedTask& t : queue.pendingTasks())
        queue.removeTask(t.id());
    queue.resume();
}

// Bulk work hands the queue its tasks a slice at a time, and the loop turns before it is done.
TEST_F(EntryProviderTest, ReprocessingManyNotesQueuesThemInSlices) {
    // 300 notes make enough tasks that queuing them in one go would show.
    addNotes(300);
    auto& queue = TaskQueueService::instance();
    for (const char* op : {"all", "pending"}) {
        queue.pause();
        int queueNotices = 0;
        auto c = QObject::connect(&queue, &TaskQueueService::changed, [&] { ++queueNotices; });
        int waitingWhenTheLoopTurned = -1;
        // Posted before the bulk call, this runs at the first turn of the loop and records how
        // many tasks were waiting then.
        QMetaObject::invokeMethod(
            qApp, [&] { waitingWhenTheLoopTurned = queue.pendingCount(); }, Qt::QueuedConnection);
        if (op == std::string("all"))
            runTask(provider().queueAllEntriesForReprocess());
        else
            runTask(provider().queuePendingEntriesForReprocess());
        QObject::disconnect(c);
        const int waiting = queue.pendingCount();
        // At least one task per note; notices must stay under half the task count, so the queue
        // was not told once per task.
        EXPECT_GE(waiting, 300) << op;
        EXPECT_LT(queueNotices, waiting / 2) << op << ": one notice a task";
        EXPECT_GE(waitingWhenTheLoopTurned, 0) << op;
        // A count at the first turn below the final one shows the loop ran while tasks were still
        // being added.
        EXPECT_LT(waitingWhenTheLoopTurned, waiting) << op << ": the loop turned only once all was queued";
        emptyTheQueue();
    }
}

TEST_F(EntryProviderTest, RequeueingManyRowsQueuesThemInSlices) {
    // Rows are written to the database with the test store detached, one tag-generation row per
    // note.
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    const QList<Entry> notes = addNotes(300);
    TaskQueueService::instance().setRowStore(nullptr);
    for (const Entry& n : notes)
        runTask(db().enqueueTask(n.id(), "row-" + n.id(), "tagGeneration"));
    TaskQueueService::instance().setRowStore(&rows);
    auto& queue = TaskQueueService::instance();
    queue.pause();
    // The queue's notices grouped by the turn of the loop they came in: a turn ends when an event
    // posted at its first notice is delivered. How many tasks a turn queued depends on the speed of
    // the machine; what does not is that a turn's tasks come with a few notices, not one each.
    struct Turn {
        int notices = 0;
        int tasks = 0;
    };
    QList<Turn> turns;
    bool open = false;
    int waitingBefore = 0;
    // The first notice of a turn opens it and posts a closing event. When the event is delivered,
    // the turn records the tasks added since the last turn, and the next notice opens a new turn.
    auto c = QObject::connect(&queue, &TaskQueueService::changed, [&] {
        if (!open) {
            open = true;
            turns.append(Turn{});
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    turns.last().tasks = queue.pendingCount() - waitingBefore;
                    waitingBefore = queue.pendingCount();
                    open = false;
                },
                Qt::QueuedConnection);
        }
        ++turns.last().notices;
    });
    runTask(provider()._rehydratePendingTasks());
    // Waits for the last open turn's closing event, so its task count is filled in.
    pumpUntil([&] { return !open; });
    QObject::disconnect(c);
    EXPECT_EQ(queue.pendingCount(), 300);
    EXPECT_GT(turns.size(), 1) << "the loop did not turn while the rows were queued";
    const auto most = [&](int Turn::*field) {
        int m = 0;
        for (const Turn& t : turns)
            m = std::max(m, t.*field);
        return m;
    };
    // A turn that queued more tasks than it sent notices shows tasks arriving in slices, not one
    // per notice.
    EXPECT_GT(most(&Turn::tasks), most(&Turn::notices))
        << "no turn queued more tasks than it sent notices: the rows were queued one by one";
    for (const Entry& n : notes)
        EXPECT_TRUE(provider().isTagGenerationPending(n.id()));
    emptyTheQueue();
}

TEST_F(EntryProviderTest, ReprocessingSaysWhetherItStarted) {
    const Entry note = addNote("plain words");
    // True when processing started for a known note, false for an id with no note.
    EXPECT_TRUE(runTask(provider().reprocessEntry(note.id())));
    EXPECT_FALSE(runTask(provider().reprocessEntry(QStringLiteral("no-such-note"))));
}

} // namespace

// Typing searches on every keystroke: a search that needs more than a slice of the loop gives it
// back, and the next keystroke's search calls it off before its results ever show.
TEST_F(EntryProviderTest, ANewerSearchCallsOffTheOlderOneBeforeItsResultsShow) {
    // The raw connection writes 3000 index rows in one transaction. The rows have no note files,
    // only index entries.
    SQLite::Database& conn = *runTask(db().database());
    conn.exec("BEGIN");
    // Each row uses its id with .md as the filename, and the first 500 characters as the preview.
    SQLite::Statement row(conn,
                          "INSERT INTO entries_index (id, filename, content_preview, content, created_at,"
                          " updated_at) VALUES (?1, ?1 || '.md', substr(?2, 1, 500), ?2, ?3, ?3)");
    const Timestamp base = Timestamp::nowLocal().addSecs(-10000000);
    // The oldest notes mention the harbour; the walk, newest first, reads every other row first.
    for (int i = 0; i < 3000; ++i) {
        // Only rows 0 to 9, the oldest, mention the harbour. Every row repeats a long non-ASCII
        // sentence 40 times, so a search walking newest first reads many long rows before it
        // reaches a match.
        const QString text = (i < 10 ? QStringLiteral("harbour ") : QString()) +
                             QStringLiteral("Ärger und Ärger, Seite %1. ").arg(i).repeated(40);
        row.bind(1, QStringLiteral("row-%1").arg(i).toStdString());
        row.bind(2, text.toStdString());
        row.bind(3, base.addSecs(60 * i).toIso().toStdString());
        row.exec();
        row.reset();
    }
    conn.exec("COMMIT");
    const QList<Entry> lanterns = addNotes(3);
    runTask(provider().loadEntries());

    QList<QStringList> shown;
    // Records each distinct list shown, by the first 8 characters of every note, which is exactly
    // the length of "harbour ".
    auto c = QObject::connect(&provider(), &EntryProvider::changed, [&] {
        QStringList contents;
        for (const auto& e : provider().entries())
            contents << e.content().left(8);
        if (shown.isEmpty() || shown.last() != contents) shown << contents;
    });
    // The index readers are held, so that the older search cannot have its page from a worker within
    // its first slice (on a loaded machine its walk can take longer than the worker's whole page):
    // it has to give the loop its turn, and the newer one comes meanwhile.
    const int readers = IndexReader::pool().maxThreadCount();
    QSemaphore held;
    for (int i = 0; i < readers; ++i)
        IndexReader::pool().start([&held] { held.acquire(); });
    detach(provider().searchEntries("harbour"), "test");
    // The older search is still running when the newer one is started.
    EXPECT_TRUE(provider().isLoading());
    QCoro::Task<void> newer = provider().searchEntries("note");
    held.release(readers);
    // Releasing the readers lets both proceed, and the newer search runs to completion.
    runTask(std::move(newer));
    QObject::disconnect(c);
    for (const QStringList& list : shown)
        EXPECT_FALSE(list.contains("harbour ")) << list.join(", ").toStdString();
    // Only the three notes named "note" are shown, and "note" is the active search.
    EXPECT_EQ(provider().entries().size(), lanterns.size());
    EXPECT_EQ(provider().activeSearch(), QString("note"));
}

// The search the list shows belongs to the state holder: a load already under way when it starts
// cannot overwrite its results, and every later reload of the visible list runs it again.
TEST_F(EntryProviderTest, TheActiveSearchOutlivesLoadsStartedBeforeAndAfterIt) {
    addNotes(60);
    addNote("xylophone practice");
    bool searched = false;
    // Starts a search once, while the first load is still running.
    auto c = QObject::connect(&provider(), &EntryProvider::changed, [&] {
        if (provider().isLoading() && !searched) {
            searched = true;
            detach(provider().searchEntries("xylophone"), "test");
        }
    });
    runTask(provider().loadEntries());
    QObject::disconnect(c);
    ASSERT_TRUE(searched);
    auto shownContents = [] {
        QStringList out;
        for (const auto& e : provider().entries())
            out << e.content();
        return out;
    };
    // The load started before the search does not overwrite its results.
    EXPECT_EQ(shownContents(), QStringList{"xylophone practice"});
    EXPECT_EQ(provider().activeSearch(), QString("xylophone"));

    // Later reloads and an index rebuild both repeat the active search.
    runTask(provider().loadEntries());
    EXPECT_EQ(shownContents(), QStringList{"xylophone practice"});
    runTask(provider().rebuildIndex());
    EXPECT_EQ(shownContents(), QStringList{"xylophone practice"});

    // An empty query clears the active search, so a reload afterwards shows a plain first page.
    runTask(provider().searchEntries(""));
    loadAllPages();
    EXPECT_EQ(provider().entries().size(), 61);
    EXPECT_EQ(provider().activeSearch(), std::nullopt);
    runTask(provider().loadEntries());
    EXPECT_EQ(provider().entries().size(), EntryProvider::kPageSize);
}

// The rebuild tells its caller how it went, besides the error text it sets for the home screen.
TEST_F(EntryProviderTest, RebuildReportsItsFailureToItsCaller) {
    addNote("kept through the rebuild");
    // A successful rebuild reports no failure.
    EXPECT_EQ(runTask(provider().rebuildIndex()), std::nullopt);

    SQLite::Database& index = *runTask(db().database());
    // The trigger makes every delete from the index abort with a message, so the rebuild fails.
    index.exec("CREATE TRIGGER refuse_rows BEFORE DELETE ON entries_index BEGIN SELECT RAISE(ABORT, 'disk "
               "is full'); END");
    const std::optional<QString> failure = runTask(provider().rebuildIndex());
    // Dropped at once, so the index works again for the checks and later tests.
    index.exec("DROP TRIGGER refuse_rows");
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith("Failed to rebuild index: ")) << failure->toStdString();
    EXPECT_TRUE(failure->contains("disk is full")) << failure->toStdString();
    // Clears the error the failure set, so later tests start without it.
    provider().clearError();
}
