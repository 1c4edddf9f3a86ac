#include "SyncTestSupport.h"

#include "platform/Console.h"
#include "platform/Platform.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/sync/AuthenticatedClient.h"
#include "services/sync/SyncProvider.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {
struct RunFixture : SignedInDrive {
    MarkdownStorageService& store = MarkdownStorageService::instance();
    DatabaseService& db = DatabaseService::instance();
    RunFixture() { runTask(store.initialize()); }
    Entry write(const Entry& e) {
        runTask(db.insertEntry(e));
        return *runTask(db.getEntryById(e.id()));
    }
    SyncResult run(bool dryRun = false) { return runTask(sync().sync(dryRun, {})); }
    QList<FakeGoogleServer::File> notesIn(const QString& folder) {
        QList<FakeGoogleServer::File> out;
        for (const auto& f : google.filesIn(folder))
            if (f.mimeType != DriveApi::kFolderMimeType) out << f;
        return out;
    }
    // A note file as another installation would have put it on Drive.
    QString putRemote(const Entry& e, const QString& folder) {
        return google.addFile({.name = MarkdownStorageService::generateFilename(e),
                               .parents = {folder},
                               .description = "lorelight_id:" + e.id(),
                               .content = store.entryToMarkdown(e).toUtf8()});
    }
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

TEST(DriveSyncRun, FirstSyncUploadsAndAnUnchangedSecondSyncOnlyLists) {
    RunFixture d;
    d.google.setMaxPageSize(1000);
    writeFile(d.store.imagesDir() + "/cat.jpg", "CAT");
    d.write(Entry("Cat photo", {.images = QList<ImageData>{ImageData("cat.jpg")}}));
    d.write(Entry("Old", {.isArchived = true}));
    d.write(Entry("My skill", {.tags = QStringList{"skill"}}));
    const auto first = d.run();
    ASSERT_TRUE(first.success) << first.error.value_or("").toStdString();
    EXPECT_EQ(first.pushed, 3);
    EXPECT_EQ(d.notesIn(*d.sync().folders().skills).size(), 1);
    EXPECT_EQ(d.notesIn(*d.sync().folders().archive).size(), 1);
    EXPECT_EQ(d.notesIn(*d.sync().folders().media).size(), 1);
    ASSERT_EQ(d.google.filesNamed("deleted_entries.json").size(), 1);
    EXPECT_EQ(d.google.filesNamed("deleted_entries.json")[0].content, QByteArray(R"({"deleted":[]})"));

    d.google.clearRequests();
    const auto second = d.run();
    ASSERT_TRUE(second.success);
    EXPECT_EQ(second.pulled, 0);
    EXPECT_EQ(second.pushed, 0);
    QStringList notLists;
    for (const auto& r : d.google.requests())
        if (!(r.method == "GET" && r.path == "/drive/v3/files") &&
            !(r.method == "GET" && FakeGoogleServer::queryParam(r, "fields") == "id,trashed") &&
            !(r.path.startsWith("/drive/v3/files/") && FakeGoogleServer::queryParam(r, "alt") == "media") &&
            !(r.method == "PATCH" && r.body.contains("deleted")))
            notLists << QString(r.method) + " " + r.target;
    EXPECT_TRUE(notLists.isEmpty()) << notLists.join("\n").toStdString();
    EXPECT_EQ(d.google.countDrive("PATCH") + d.google.countDrive("POST"), 0);
    // The only download is the deletion file; no note file is fetched.
    int downloads = 0;
    for (const auto& r : d.google.requests())
        downloads += FakeGoogleServer::queryParam(r, "alt") == "media";
    EXPECT_EQ(downloads, 1);
}

TEST(DriveSyncRun, ForeignMarkdownIsAdoptedAndRemoteRenamesFollowed) {
    RunFixture d;
    ASSERT_TRUE(d.run().success);
    const QString entries = *d.sync().folders().entries;
    const QString foreign = d.google.addFile(
        {.name = "2024-05-01-team_meeting-notes.md", .parents = {d.rootId}, .content = "Agenda\n- budget\n"});
    const auto result = d.run();
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.pulled, 1);
    ASSERT_EQ(result.newEntryIds.size(), 1);
    const auto* adopted = d.google.file(foreign);
    EXPECT_EQ(adopted->parents, QStringList{entries});
    EXPECT_EQ(adopted->description, "lorelight_id:" + result.newEntryIds[0]);
    const auto local = runTask(d.db.getEntryById(result.newEntryIds[0]));
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->content().startsWith("Team Meeting Notes\n\nAgenda\n- budget"));

    // Renamed on Drive by the other side: followed here, old file gone only after the new one exists.
    const Entry note = d.write(Entry("Rename me"));
    ASSERT_TRUE(d.run().success);
    const auto files = d.google.filesNamed(note.filename()->section('/', -1));
    ASSERT_EQ(files.size(), 1);
    auto* remote = d.google.file(files[0].id);
    remote->name = "renamed-on-drive.md";
    remote->content = d.store
                          .entryToMarkdown(note.copyWith(
                              {.content = "Rename me, changed", .updatedAt = Timestamp::nowLocal()}))
                          .toUtf8();
    remote->modifiedMs = d.google.nowMs() + 10000;
    const auto pulled = d.run();
    EXPECT_EQ(pulled.pulled, 1);
    EXPECT_TRUE(QFileInfo::exists(d.store.notesDir() + "/renamed-on-drive.md"));
    EXPECT_FALSE(QFileInfo::exists(d.store.notesDir() + "/" + *note.filename()));
    EXPECT_EQ(runTask(d.db.getEntryById(note.id()))->content(), QStringLiteral("Rename me, changed"));
}

// A Drive file that carries a note's marker is never taken over as a foreign file: when its header
// cannot be read it is skipped, and nothing is written for it here or on Drive.
// A marked Drive file whose header cannot be read (another program wrote junk into it) is never
// taken over as a foreign file nor pulled; the intact local note is pushed over it in that same
// run, and the run is complete.
TEST(DriveSyncRun, MarkedFileWithAnUnreadableHeaderIsRepairedNotTakenOver) {
    RunFixture d;
    const Entry note = d.write(Entry("Mine, with a header"));
    ASSERT_TRUE(d.run().success);
    const QString fileId = d.notesIn(*d.sync().folders().entries).first().id;
    auto* remote = d.google.file(fileId);
    remote->content = "---\nid: [broken\n---\nJunk written by another program";
    remote->modifiedMs = d.google.nowMs() + 10000;
    const FakeGoogleServer::File before = *remote;
    const int files = d.google.files().size();
    const auto notes = runTask(d.db.getAllEntriesUnfiltered()).size();
    d.google.clearRequests();
    ConsoleCapture console;
    const auto r = d.run();
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.pulled, 0);
    EXPECT_EQ(r.pushed, 1);
    EXPECT_FALSE(r.partial()) << r.firstProblem.value_or("").toStdString();
    EXPECT_EQ(runTask(d.db.getAllEntriesUnfiltered()).size(), notes);
    EXPECT_EQ(runTask(d.db.getEntryById(note.id()))->content(), QStringLiteral("Mine, with a header"));
    const auto* after = d.google.file(fileId);
    EXPECT_EQ(after->name, before.name);
    EXPECT_EQ(after->description, before.description);
    const auto repaired = d.store.entryFromMarkdown(QString::fromUtf8(after->content), after->name);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->content(), QStringLiteral("Mine, with a header"));
    EXPECT_EQ(d.google.files().size(), files);
    EXPECT_EQ(d.google.countDrive("POST"), 0);
    EXPECT_TRUE(console.contains("Skipping " + before.name + ": it carries the marker of entry " +
                                 note.id().left(8) + " but its header cannot be read"))
        << console.lines().join("\n").toStdString();
    EXPECT_FALSE(console.contains("changed on Drive during this sync"));
    const auto next = d.run();
    EXPECT_EQ(next.pushed, 0);
    EXPECT_FALSE(next.partial());
}

// A media download that breaks off leaves no partial file, so a later run fetches it whole.
TEST(DriveSyncRun, CutOffMediaDownloadLeavesNothingAndIsFetchedAgain) {
    RunFixture d;
    ASSERT_TRUE(d.run().success);
    const QByteArray image(300000, 'p');
    const QString mediaId =
        d.google.addFile({.name = "sunset.jpg", .parents = {*d.sync().folders().media}, .content = image});
    const Entry remote("Sunset", {.images = QList<ImageData>{ImageData("sunset.jpg")}});
    d.putRemote(remote, *d.sync().folders().entries);
    d.google.cutNextDownloads(mediaId, 1000, 2); // the note's own fetch and the restore after it
    const QString local = d.store.imagesDir() + "/sunset.jpg";
    const auto first = d.run();
    ASSERT_TRUE(first.success);
    EXPECT_EQ(first.pulled, 1);
    EXPECT_FALSE(QFileInfo::exists(local));
    EXPECT_TRUE(QDir(d.store.imagesDir()).entryList(QDir::Files).isEmpty());

    d.sync().clearSyncData(); // a full pull, so missing media are restored
    ASSERT_TRUE(d.run().success);
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), image);
}

// A pulled note never lands on another note's file, and ".." names from Drive are not used.
TEST(DriveSyncRun, PullPicksAFreeNameAndIgnoresHostileNames) {
    RunFixture d;
    ASSERT_TRUE(d.run().success);
    const Entry mine = d.write(Entry("Mine"));
    const QString name = mine.filename()->section('/', -1);
    const Entry theirs("Theirs, same file name", {.createdAt = mine.createdAt()});
    const QString id = d.google.addFile({.name = name,
                                         .parents = {*d.sync().folders().archive},
                                         .description = "lorelight_id:" + theirs.id(),
                                         .content = d.store.entryToMarkdown(theirs).toUtf8()});
    d.google.file(id)->modifiedMs = d.google.nowMs() + 10000;
    const Entry hostile("Hostile");
    d.google.addFile({.name = "../../escape.md",
                      .parents = {*d.sync().folders().entries},
                      .content = d.store.entryToMarkdown(hostile).toUtf8()});
    const auto r = d.run();
    ASSERT_TRUE(r.success);
    EXPECT_EQ(runTask(d.db.getEntryById(mine.id()))->content(), QStringLiteral("Mine"));
    const auto got = runTask(d.db.getEntryById(theirs.id()));
    ASSERT_TRUE(got);
    EXPECT_NE(*got->filename(), *mine.filename());
    EXPECT_FALSE(runTask(d.db.getEntryById(hostile.id())));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(d.store.notesDir()).absolutePath() + "/../escape.md"));
}

TEST(DriveSyncRun, PermanentDeletionTravelsThroughTheDeletionFile) {
    RunFixture d;
    const Entry gone = d.write(Entry("Delete me for good"));
    ASSERT_TRUE(d.run().success);
    const QString fileId = d.notesIn(*d.sync().folders().entries).first().id;
    runTask(d.db.deleteEntry(gone.id()));
    ASSERT_TRUE(d.run().success);
    EXPECT_TRUE(d.google.file(fileId)->trashed);
    const QByteArray log = d.google.filesNamed("deleted_entries.json")[0].content;
    const auto j = nlohmann::json::parse(log.toStdString());
    ASSERT_EQ(j["deleted"].size(), 1u);
    EXPECT_EQ(j["deleted"][0]["id"], gone.id().toStdString());
    EXPECT_TRUE(QString::fromStdString(j["deleted"][0]["timestamp"]).endsWith("Z"));
    EXPECT_TRUE(runTask(d.db.getPermanentlyDeletedLog()).empty());

    // The other side: a tombstone newer than the note deletes it here.
    const Entry other = d.write(Entry("Deleted elsewhere"));
    ASSERT_TRUE(d.run().success);
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(log.toStdString());
    doc["deleted"].push_back(
        {{"id", other.id().toStdString()},
         {"timestamp",
          QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODateWithMs).toStdString()}});
    const QString logId = d.google.filesNamed("deleted_entries.json")[0].id;
    d.google.file(logId)->content = QByteArray::fromStdString(doc.dump());
    ASSERT_TRUE(d.run().success);
    EXPECT_FALSE(runTask(d.db.getEntryById(other.id())));
}

TEST(DriveSyncRun, UnreadableDeletionFileIsLeftAloneAndRowsWait) {
    RunFixture d;
    const Entry gone = d.write(Entry("Gone"));
    ASSERT_TRUE(d.run().success);
    const QString logId = d.google.filesNamed("deleted_entries.json")[0].id;
    d.google.file(logId)->content = "{not json";
    runTask(d.db.deleteEntry(gone.id()));
    ASSERT_TRUE(d.run().success);
    EXPECT_EQ(d.google.file(logId)->content, QByteArray("{not json"));
    EXPECT_EQ(runTask(d.db.getPermanentlyDeletedLog()).size(), 1u);
}

TEST(DriveSyncRun, DryRunChangesNothingAnywhere) {
    RunFixture d;
    d.write(Entry("Local only"));
    d.google.addFolder("entries", d.rootId);
    ASSERT_TRUE(d.run(/*dryRun=*/false).success);
    const Entry remoteNote("Remote only");
    d.putRemote(remoteNote, *d.sync().folders().entries);
    d.google.addFile({.name = "foreign.md", .parents = {d.rootId}, .content = "plain text"});
    d.write(Entry("Another local"));
    const auto before = Platform::preferences().getInt("drive_last_sync_time");
    d.google.clearRequests();
    const auto r = d.run(/*dryRun=*/true);
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.pulled, 1);
    EXPECT_EQ(r.pushed, 1);
    EXPECT_EQ(d.google.countDrive("POST"), 0);
    EXPECT_EQ(d.google.countDrive("PATCH"), 0);
    EXPECT_FALSE(runTask(d.db.getEntryById(remoteNote.id())));
    EXPECT_EQ(Platform::preferences().getInt("drive_last_sync_time"), before);
}

// The stored last-sync time is the time after the push, so a fresh start says "Just now" of a sync
// just made; the next pull lists from a reading taken before this run's listing, less the margin.
TEST(DriveSyncRun, LastSyncTimeIsTakenAfterThePushAndThePullListsFromBefore) {
    RunFixture d;
    d.write(Entry("Goes up"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(d.run().success);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const qint64 stored = *Platform::preferences().getInt("drive_last_sync_time");
    EXPECT_GE(stored, before);
    EXPECT_LE(stored, after);
    // Taken after the upload: the note's Drive file is not newer than it.
    EXPECT_GE(stored, d.notesIn(*d.sync().folders().entries).first().modifiedMs);
    const qint64 since = *Platform::preferences().getInt(DriveSyncService::kPullSince);
    EXPECT_GE(since, before - DriveSyncService::kLastSyncMarginMs);
    EXPECT_LE(since, after - DriveSyncService::kLastSyncMarginMs);

    SyncProvider restarted;
    runTask(restarted.initialize());
    EXPECT_EQ(restarted.lastSyncTimeString(), QStringLiteral("Just now"));
}

// A failure in the folder tree fails the run with its error: no folder is searched for or made
// without its parent, and a cached folder counts as gone only when Drive says so.
TEST(DriveSyncRun, FolderTreeFailureFailsTheRunAndMakesNothing) {
    struct Case {
        const char* name;
        bool cached;
        std::function<bool(const HttpServerRequest&)> failing;
        int status;
    };
    auto entriesLookup = [](const HttpServerRequest& r) {
        return r.path == "/drive/v3/files" &&
               FakeGoogleServer::queryParam(r, "q").startsWith("name = 'entries'");
    };
    auto existsCheck = [](const HttpServerRequest& r) {
        return r.method == "GET" && FakeGoogleServer::queryParam(r, "fields") == "id,trashed";
    };
    const std::vector<Case> cases = {
        {"entries lookup fails", false, entriesLookup, 500},
        {"cached folder check fails", true, existsCheck, 500},
        {"cached folder check forbidden", true, existsCheck, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture d;
        if (c.cached) ASSERT_TRUE(d.run().success);
        auto& prefs = Platform::preferences();
        const auto cachedEntries = prefs.getString("drive_entries_folder_id");
        const int before = d.google.files().size();
        d.google.failNext(c.failing, c.status);
        d.google.clearRequests();
        const auto r = d.run();
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.error.value_or("").contains(QStringLiteral("(%1)").arg(c.status)))
            << r.error.value_or("").toStdString();
        EXPECT_EQ(d.google.countDrive("POST"), 0);
        EXPECT_EQ(d.google.countDrive("PATCH"), 0);
        EXPECT_EQ(d.google.files().size(), before);
        EXPECT_EQ(prefs.getString("drive_entries_folder_id"), cachedEntries);
        for (const auto& r : d.google.requests())
            if (r.path == "/drive/v3/files" && FakeGoogleServer::queryParam(r, "q").startsWith("name = "))
                EXPECT_TRUE(FakeGoogleServer::queryParam(r, "q").contains(" in parents"))
                    << r.target.toStdString();
    }
}

// The last-sync time is read before the pull lists Drive: a change made on Drive after the listing,
// while the run goes on for minutes more, is found by the next sync.
TEST(DriveSyncRun, DriveChangeDuringTheRunIsFoundByTheNextSync) {
    RunFixture d;
    const Entry note = d.write(Entry("Changed on Drive"));
    ASSERT_TRUE(d.run().success);
    const QString fileId = d.notesIn(*d.sync().folders().entries).first().id;
    d.write(Entry("Uploaded by the next run"));
    FakeScheduler clock(QDateTime::currentMSecsSinceEpoch() * 1000);
    bool changed = false;
    d.google.onRequest = [&](const HttpServerRequest& r) {
        if (changed || r.method != "POST" || !r.path.startsWith("/upload/") ||
            !r.body.contains("lorelight_id:"))
            return;
        changed = true;
        clock.setEpochMicros(clock.epochMicros() + 10LL * 1000 * 1000);
        auto* f = d.google.file(fileId);
        f->content =
            d.store.entryToMarkdown(note.copyWith({.content = "Changed while the run went on"})).toUtf8();
        f->modifiedMs = d.google.nowMs();
        // The rest of the run takes ten minutes.
        clock.setEpochMicros(clock.epochMicros() + 10LL * 60 * 1000 * 1000);
    };
    ASSERT_TRUE(runTask(d.sync().sync(false, {}), VirtualTime::Hold).success);
    ASSERT_TRUE(changed);
    d.google.onRequest = nullptr;
    const auto next = runTask(d.sync().sync(false, {}), VirtualTime::Hold);
    ASSERT_TRUE(next.success);
    EXPECT_EQ(next.pulled, 1);
    EXPECT_EQ(runTask(d.db.getEntryById(note.id()))->content(),
              QStringLiteral("Changed while the run went on"));
}

TEST(DriveSyncRun, RefusalsComeBackAsFailedResults) {
    {
        RunFixture d;
        d.sync().disconnectFolder();
        EXPECT_EQ(d.run().error, QStringLiteral("No Drive folder selected — please pick a folder first"));
        runTask(d.sync().signOut());
        EXPECT_EQ(d.run().error, QStringLiteral("Not signed in"));
    }
}

// Signing out while a run is under way stops it at its next step: it fails as not signed in, sends
// nothing more, leaves on Drive the notes it had uploaded (each once, whole) and every local note as
// it was, and stores no last-sync time.
TEST(DriveSyncRun, SignOutDuringARunStopsItAndLeavesWhatItDid) {
    RunFixture d;
    QHash<QString, QByteArray> files; // note id -> its file's bytes
    for (int i = 0; i < 5; ++i) {
        const Entry e = d.write(Entry(QStringLiteral("Note %1").arg(i)));
        QFile f(d.store.notesDir() + "/" + *e.filename());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        files.insert(e.id(), f.readAll());
    }
    // The third upload waits at Drive until the sign-out has happened.
    int uploads = 0;
    d.google.hold([&](const HttpServerRequest& r) {
        return r.method == "POST" && r.path.startsWith("/upload/") && r.body.contains("lorelight_id:") &&
               ++uploads == 3;
    });
    std::optional<SyncResult> result;
    detach(
        [](DriveSyncService* s, std::optional<SyncResult>* out) -> QCoro::Task<void> {
            *out = co_await s->sync(false, {});
        }(&d.sync(), &result),
        QStringLiteral("test"));
    ASSERT_TRUE(pumpUntil([&] { return d.google.heldCount() == 1; }));
    runTask(d.sync().signOut());
    const qsizetype sentBeforeSignOut = d.google.requests().size();
    d.google.releaseHeld();
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));

    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->error, QStringLiteral("Not signed in"));
    EXPECT_FALSE(d.sync().hasDriveClient());
    // Nothing after the request that was on its way when the sign-out came.
    EXPECT_EQ(d.google.requests().size(), sentBeforeSignOut);
    for (const auto& r : d.google.requests())
        EXPECT_TRUE(r.hasHeader("Authorization")) << r.target.toStdString();

    const auto onDrive = d.notesIn(*DriveSyncService::instance().folders().entries);
    EXPECT_EQ(onDrive.size(), 3);
    QSet<QString> seen;
    for (const auto& f : onDrive) {
        ASSERT_TRUE(f.description && f.description->startsWith("lorelight_id:"));
        const QString id = f.description->mid(13);
        EXPECT_FALSE(seen.contains(id)) << "twice on Drive: " << id.toStdString();
        seen.insert(id);
        ASSERT_TRUE(files.contains(id));
        const auto uploaded = d.store.entryFromMarkdown(QString::fromUtf8(f.content), f.name);
        ASSERT_TRUE(uploaded);
        EXPECT_EQ(uploaded->content(), runTask(d.db.getEntryById(id))->content());
    }
    EXPECT_EQ(runTask(d.db.getAllEntriesUnfiltered()).size(), 5u);
    for (auto it = files.begin(); it != files.end(); ++it) {
        const auto note = runTask(d.db.getEntryById(it.key()));
        ASSERT_TRUE(note);
        QFile f(d.store.notesDir() + "/" + *note->filename());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), it.value());
    }
    EXPECT_FALSE(Platform::preferences().containsKey("drive_last_sync_time"));
}

// Wherever in a run the sign-out comes, the request Drive is answering then is the last one sent:
// none after it, none without credentials, and the run fails as not signed in without a last-sync
// time, even though the keychain is still busy forgetting the tokens (it answers over the bus, later).
TEST(DriveSyncRun, SignOutAtAnyRequestOfARunIsItsLastRequest) {
    // The notes stay for every run below; each run meets an empty Drive of its own.
    qsizetype wholeRun = 0;
    {
        RunFixture d;
        for (int i = 0; i < 2; ++i)
            d.write(Entry(QStringLiteral("Note %1").arg(i)));
        ASSERT_TRUE(d.run().success);
        wholeRun = d.google.requests().size();
    }
    ASSERT_GE(wholeRun, 6);
    for (qsizetype at = 1; at <= wholeRun; ++at) {
        SCOPED_TRACE(at);
        RunFixture d;
        d.SignedInDrive::store->holdRemovals = true;
        std::optional<QCoro::Task<void>> signOut;
        d.google.onRequest = [&](const HttpServerRequest&) {
            if (!signOut && d.google.requests().size() == at) signOut.emplace(d.sync().signOut());
        };
        const auto result = d.run();
        d.google.onRequest = nullptr;
        ASSERT_TRUE(signOut);
        EXPECT_EQ(result.error, QStringLiteral("Not signed in"));
        EXPECT_EQ(d.google.requests().size(), at) << d.google.requests().last().target.toStdString();
        for (const auto& r : d.google.requests())
            EXPECT_TRUE(r.hasHeader("Authorization")) << r.target.toStdString();
        EXPECT_FALSE(Platform::preferences().containsKey("drive_last_sync_time"));
        d.SignedInDrive::store->releaseRemovals();
        runTask(std::move(*signOut));
        EXPECT_FALSE(d.SignedInDrive::store->values.contains(DesktopOAuthService::kTokensKey));
    }
}

TEST(SyncProvider, QueuesOneSyncAndRefusesASecond) {
    RunFixture d;
    SyncProvider provider;
    runTask(provider.initialize());
    std::optional<SyncResult> first;
    detach(
        [](SyncProvider* p, std::optional<SyncResult>* out) -> QCoro::Task<void> {
            *out = co_await p->sync();
        }(&provider, &first),
        QStringLiteral("test"));
    EXPECT_TRUE(provider.isSyncing());
    const auto second = runTask(provider.sync());
    EXPECT_EQ(second.error, QStringLiteral("Sync already in progress"));
    ASSERT_TRUE(pumpUntil([&] { return first.has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(first->success) << first->error.value_or("").toStdString();
    EXPECT_EQ(provider.status(), SyncStatus::success);
    EXPECT_EQ(provider.lastSyncTimeString(), QStringLiteral("Just now"));
}

// A holder that goes while its queued run is under way: the run ends on its own and delivers.
TEST(SyncProvider, HolderDestroyedDuringItsRunStillDelivers) {
    RunFixture d;
    for (int i = 0; i < 5; ++i)
        d.write(Entry(QStringLiteral("Note %1").arg(i)));
    auto provider = std::make_unique<SyncProvider>();
    runTask(provider->initialize());
    std::optional<SyncResult> result;
    detach(
        [](SyncProvider* p, std::optional<SyncResult>* out) -> QCoro::Task<void> {
            *out = co_await p->sync();
        }(provider.get(), &result),
        QStringLiteral("test"));
    ASSERT_TRUE(pumpUntil([&] { return d.google.countDrive("POST") > 1; }));
    provider.reset();
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(result->success) << result->error.value_or("").toStdString();
    EXPECT_EQ(result->pushed, 5);
}

// A note whose processing is still waiting is left for a later run, and the stored last-sync time
// stays where it was so that later run lists it again.
TEST(DriveSyncRun, DeferredNoteIsPulledOnALaterRun) {
    RunFixture d;
    const Entry note = d.write(Entry("Being processed"));
    ASSERT_TRUE(d.run().success);
    const qint64 stored = *Platform::preferences().getInt("drive_last_sync_time");
    auto* remote = d.google.file(d.notesIn(*d.sync().folders().entries).first().id);
    remote->content = d.store
                          .entryToMarkdown(note.copyWith(
                              {.content = "Changed on Drive", .updatedAt = Timestamp::nowLocal()}))
                          .toUtf8();
    remote->modifiedMs = d.google.nowMs() + 10000;

    // A task that holds the queue, and the note's processing waiting behind it.
    auto& queue = TaskQueueService::instance();
    Completion<void> gate;
    queue.enqueue(QueuedTask("blocker", "other-note", TaskType::linkContent,
                             [gate]() mutable -> QCoro::Task<void> { co_await gate; }));
    queue.enqueue(
        QueuedTask("t1", note.id(), TaskType::linkContent, []() -> QCoro::Task<void> { co_return; }));
    ASSERT_TRUE(queue.hasProcessingTaskPending(note.id()));
    const auto deferred = d.run();
    ASSERT_TRUE(deferred.success);
    EXPECT_EQ(deferred.pulled, 0);
    EXPECT_EQ(Platform::preferences().getInt("drive_last_sync_time"), stored);

    gate.complete();
    ASSERT_TRUE(pumpUntil([&] { return queue.pendingCount() == 0 && !queue.isProcessing(); }));
    const auto later = d.run();
    EXPECT_EQ(later.pulled, 1);
    EXPECT_EQ(runTask(d.db.getEntryById(note.id()))->content(), QStringLiteral("Changed on Drive"));
}

TEST(DriveSyncRun, TokenRefusedDuringARunIsRenewedOnceAndTheRunGoesOn) {
    RunFixture d;
    d.write(Entry("Needs a fresh token"));
    d.google.revokeAccessTokens();
    const auto r = d.run();
    ASSERT_TRUE(r.success) << r.error.value_or("").toStdString();
    EXPECT_EQ(r.pushed, 1);
    EXPECT_EQ(d.google.refreshes, 1);

    // When the renewal is refused as well, the run fails instead of going round.
    d.google.revokeAccessTokens();
    d.google.tokenStatus = 400;
    const auto failed = d.run();
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.error, AuthenticatedClient::kSignInAgain);
}

// A refused renewal fails the run at once with a text that asks for a new sign-in: one renewal a
// run, and nothing sent after it.
TEST(DriveSyncRun, RefusedRenewalFailsTheRunAtOnce) {
    struct Case {
        const char* name;
        bool accessExpired; // else Drive refuses a token that has not run out
    };
    for (const Case c : {Case{"Drive refuses the token", false}, Case{"the token has run out", true}}) {
        SCOPED_TRACE(c.name);
        RunFixture d;
        for (int i = 0; i < 5; ++i)
            d.write(Entry(QStringLiteral("Note %1").arg(i)));
        ASSERT_TRUE(d.run().success);
        d.write(Entry("Not pushed yet"));
        d.google.tokenStatus = 400;
        if (c.accessExpired) {
            OAuthTokens t =
                *OAuthTokens::fromJson(d.SignedInDrive::store->values.value(DesktopOAuthService::kTokensKey));
            t.expiresAt = QDateTime::fromMSecsSinceEpoch(0);
            d.SignedInDrive::store->values.insert(DesktopOAuthService::kTokensKey,
                                                  QString::fromStdString(t.toJson()));
            DriveSyncService::resetInstanceForTesting();
            runTask(d.sync().initialize());
        } else {
            d.google.revokeAccessTokens();
        }
        d.google.clearRequests();
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            const auto r = d.run();
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.error, AuthenticatedClient::kSignInAgain);
            EXPECT_EQ(d.google.http().requestsTo("/token").size(), run);
            EXPECT_EQ(d.google.driveCalls().size(), c.accessExpired ? 0 : run);
        }
        EXPECT_EQ(d.google.countDrive("POST") + d.google.countDrive("PATCH"), 0);
    }
}

// The deletion phase lists the note folders once, however many notes were deleted here.
TEST(DriveSyncRun, DeletionsListTheNoteFoldersOnce) {
    RunFixture d;
    d.google.setMaxPageSize(1000);
    QList<Entry> notes;
    for (int i = 0; i < 10; ++i)
        notes << d.write(Entry(QStringLiteral("Soon deleted %1").arg(i)));
    ASSERT_TRUE(d.run().success);
    for (const Entry& e : notes)
        runTask(d.db.deleteEntry(e.id()));
    d.google.clearRequests();
    ASSERT_TRUE(d.run().success);
    int lookups = 0; // the listings of a note folder whole, with the fields the deletion phase asks
    for (const auto& r : d.google.requests())
        lookups += r.method == "GET" && r.path == "/drive/v3/files" &&
                   !FakeGoogleServer::queryParam(r, "q").contains("name contains") &&
                   FakeGoogleServer::queryParam(r, "fields") ==
                       "nextPageToken, files(id, name, modifiedTime, description)";
    EXPECT_EQ(lookups, 4);
    EXPECT_TRUE(d.notesIn(*d.sync().folders().entries).isEmpty());
    EXPECT_EQ(d.google.countDrive("PATCH"), 10 + 1); // the ten trashed, and the deletion log
}
