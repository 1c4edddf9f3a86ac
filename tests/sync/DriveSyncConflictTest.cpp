// Whole runs where the two sides disagree: both edited, deleted here while edited there, a Drive
// copy that is damaged, a download that fails, Drive names this file system cannot hold, media
// missing here.

#include "SyncRunFixture.h"

#include "platform/Console.h"
#include "platform/Platform.h"
#include "services/store/VersioningService.h"

#include <gtest/gtest.h>

namespace {
const FakeGoogleServer::File* fileNamed(FakeGoogleServer& g, const QString& name) {
    for (const auto& f : g.files())
        if (!f.trashed && f.name == name) return g.file(f.id);
    return nullptr;
}
} // namespace

// Edited here and on Drive between two syncs: the two sides end alike, whichever way they fall, and
// the text that lost is kept (here in the note's version history, or in Drive's own revisions).
TEST(DriveSyncConflict, BothSidesEditedEndAlikeAndTheLocalLoserIsKept) {
    struct Case {
        const char* name;
        qint64 driveAfterLocalMs; // Drive's edit, after the local one (negative: before it)
        bool driveWins;
    };
    const Case cases[] = {
        {"Drive edited ten seconds after the local edit", 10000, true},
        {"Drive edited three seconds after the local edit", 3000, false},
        {"Drive edited half a second before the local edit", -500, false},
        {"Drive edited a minute before the local edit", -60000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRunFixture d;
        const Entry note = d.write(Entry("First words"));
        ASSERT_TRUE(d.run().success);
        const Entry edited = d.edit(note, "Edited here");
        const qint64 local = d.localMs(edited);
        d.editOnDrive(note, "Edited on Drive", local + c.driveAfterLocalMs);
        const auto r = d.run();
        ASSERT_TRUE(r.success) << r.error.value_or("").toStdString();
        const QString winner = c.driveWins ? "Edited on Drive" : "Edited here";
        EXPECT_EQ(d.localContent(note), winner);
        EXPECT_EQ(d.driveContent(note), winner);
        const auto versions = runTask(VersioningService::instance().getVersions(note.id()));
        if (c.driveWins) {
            ASSERT_FALSE(versions.isEmpty());
            EXPECT_EQ(versions.first().content(), QStringLiteral("Edited here"));
            EXPECT_EQ(versions.first().reason(), DriveSyncService::kBeforePullReason);
        } else {
            EXPECT_TRUE(versions.isEmpty());
        }
        // And they stay alike: the next run moves nothing.
        const auto again = d.run();
        EXPECT_EQ(again.pulled + again.pushed, 0);
    }
}

// A damaged Drive copy is repaired from the intact local file by the first run after the damage,
// whether the damage left its modification time alone or moved it a little or a minute on; a
// damaged copy that changes again during the run is left for the next one.
TEST(DriveSyncConflict, DamagedDriveCopyIsRepairedByThePush) {
    struct Case {
        const char* name;
        qint64 movedMs;
    };
    for (const Case& c : {Case{"modification time kept", 0}, Case{"moved by two seconds", 2000},
                          Case{"moved by a minute", 60000}}) {
        SCOPED_TRACE(c.name);
        SyncRunFixture d;
        const Entry note = d.write(Entry("Intact here"));
        ASSERT_TRUE(d.run().success);
        auto* f = d.driveFileOf(note);
        f->content = "---\nid: [broken\n---\ngarbled";
        if (c.movedMs) f->modifiedMs = d.localMs(note) + c.movedMs;
        const auto r = d.run();
        ASSERT_TRUE(r.success);
        EXPECT_EQ(r.pushed, 1);
        EXPECT_FALSE(r.partial()) << r.firstProblem.value_or("").toStdString();
        EXPECT_EQ(d.driveContent(note), QStringLiteral("Intact here"));
        EXPECT_EQ(d.localContent(note), QStringLiteral("Intact here"));
    }
}

// Deleted here, then edited on Drive after the deletion: the Drive file is not trashed, and the
// note comes back with the Drive edit. Edited before the deletion, it goes to the Drive trash.
TEST(DriveSyncConflict, DriveEditAfterALocalDeletionBringsTheNoteBack) {
    for (const bool editedAfter : {true, false}) {
        SCOPED_TRACE(editedAfter ? "edited on Drive after the deletion" : "edited before it");
        SyncRunFixture d;
        const Entry note = d.write(Entry("Soon deleted"));
        ASSERT_TRUE(d.run().success);
        const QString fileId = d.driveFileOf(note)->id;
        if (!editedAfter) d.editOnDrive(note, "Edited on Drive", d.google.nowMs() - 60000);
        runTask(d.db.deleteEntry(note.id()));
        if (editedAfter) d.editOnDrive(note, "Edited on Drive", d.google.nowMs() + 10000);
        const auto r = d.run();
        ASSERT_TRUE(r.success);
        EXPECT_EQ(d.google.file(fileId)->trashed, !editedAfter);
        const auto back = runTask(d.db.getEntryById(note.id()));
        EXPECT_EQ(back.has_value(), editedAfter);
        if (back) EXPECT_EQ(back->content(), QStringLiteral("Edited on Drive"));
    }
}

// A note whose download fails stays due: the last-sync time does not pass it, and the next run
// fetches it. Retried answers wait in virtual time.
TEST(DriveSyncConflict, FailedDownloadKeepsTheNoteDue) {
    struct Case {
        const char* name;
        int status; // 0: the download breaks off
    };
    for (const Case c : {Case{"cut off", 0}, Case{"503", 503}, Case{"429", 429}}) {
        SCOPED_TRACE(c.name);
        SyncRunFixture d;
        const Entry note = d.write(Entry("Before"));
        ASSERT_TRUE(d.run().success);
        const auto stored = Platform::preferences().getInt("drive_last_sync_time");
        d.editOnDrive(note, "Changed on Drive", d.google.nowMs() + 10000);
        const QString fileId = d.driveFileOf(note)->id;
        if (c.status == 0)
            d.google.cutNextDownloads(fileId, 10, 1);
        else
            d.google.failNext(
                [fileId](const HttpServerRequest& r) {
                    return r.path.endsWith("/files/" + fileId) &&
                           FakeGoogleServer::queryParam(r, "alt") == "media";
                },
                c.status, DriveApi::kMaxRetries + 1, "0");
        const auto failed = d.run();
        ASSERT_TRUE(failed.success);
        EXPECT_EQ(failed.pulled, 0);
        EXPECT_TRUE(failed.partial());
        EXPECT_EQ(Platform::preferences().getInt("drive_last_sync_time"), stored);
        EXPECT_EQ(d.driveContent(note), QStringLiteral("Changed on Drive")); // not pushed over
        const auto next = d.run();
        EXPECT_EQ(next.pulled, 1);
        EXPECT_EQ(d.localContent(note), QStringLiteral("Changed on Drive"));
    }
}

// Drive names a local file cannot have become safe local names; the mapping is logged once, the
// Drive file keeps its name when the note goes back up, and the last-sync time moves on.
TEST(DriveSyncConflict, DriveNamesThisFileSystemCannotHoldAreMapped) {
    const QString longName = QString(292, QChar(u'x')) + ".md"; // 295 bytes
    for (const QString& driveName : {QString("2024/05 plan.md"), QString("Ideas: Q3/Q4.md"), longName}) {
        SCOPED_TRACE(driveName.left(40).toStdString());
        SyncRunFixture d;
        ASSERT_TRUE(d.run().success);
        const Entry remote("From another device");
        d.putRemote(remote, d.entries(), driveName);
        ConsoleCapture console;
        const auto first = d.run();
        ASSERT_TRUE(first.success);
        EXPECT_FALSE(first.partial()) << first.firstProblem.value_or("").toStdString();
        EXPECT_EQ(first.pulled, 1);
        const auto here = runTask(d.db.getEntryById(remote.id()));
        ASSERT_TRUE(here);
        const QString local = here->filename()->section('/', -1);
        EXPECT_TRUE(MarkdownStorageService::isSafeNoteRelPath(*here->filename()));
        EXPECT_LE(local.toUtf8().size(), 255);
        EXPECT_TRUE(QFileInfo::exists(d.store.notesDir() + "/" + *here->filename()));
        EXPECT_TRUE(Platform::preferences().getInt("drive_last_sync_time").has_value());
        auto mappings = [&] { return console.lines().filter("cannot be a local file name").size(); };
        EXPECT_EQ(mappings(), 1) << console.lines().join("\n").toStdString();

        d.edit(*here, "Edited here");
        const auto second = d.run();
        EXPECT_EQ(second.pushed, 1);
        EXPECT_EQ(mappings(), 1);
        const auto* f = d.driveFileOf(remote);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->name, driveName);
        EXPECT_EQ(d.driveContent(remote), QStringLiteral("Edited here"));
        if (local != driveName) EXPECT_EQ(fileNamed(d.google, local), nullptr);
    }
}

// A local note's image that is on Drive but missing here is fetched by a run in which no note
// changed.
TEST(DriveSyncConflict, MissingMediaAreLookedForInEveryRun) {
    SyncRunFixture d;
    writeBytes(d.store.imagesDir() + "/cat.jpg", "CAT");
    d.write(Entry("Cat", {.images = QList<ImageData>{ImageData("cat.jpg")}}));
    ASSERT_TRUE(d.run().success);
    ASSERT_TRUE(QFile::remove(d.store.imagesDir() + "/cat.jpg"));
    // Nothing on Drive is newer than the last sync: the pull lists no note file at all.
    Platform::preferences().setInt(DriveSyncService::kPullSince, d.google.nowMs() + 1000);
    const auto r = d.run();
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.pulled, 0);
    QFile f(d.store.imagesDir() + "/cat.jpg");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("CAT"));
}

// Header keys of other programs come down with a pulled note and go up again with an edit of it.
TEST(DriveSyncConflict, HeaderKeysOfOtherProgramsTravelBothWays) {
    SyncRunFixture d;
    ASSERT_TRUE(d.run().success);
    QFile fixture(QStringLiteral(LORELIGHT_FIXTURES "/foreign-keys/lists.md"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    d.google.addFile({.name = "lists.md",
                      .parents = {d.entries()},
                      .description = QString("lorelight_id:fk-lists"),
                      .modifiedMs = d.google.nowMs(),
                      .content = fixture.readAll()});
    EXPECT_EQ(d.run().pulled, 1);
    const QByteArray keys = "aliases:\n- Shopping\n- Groceries list\nrelated: [fk-scalars, fk-quoted]\n"
                            "authors:\n  - name: Ana\n    role: writer\n  - name: Rui\n    role: editor\n---\n";
    const auto local = runTask(d.db.getEntryById("fk-lists"));
    ASSERT_TRUE(local);
    QFile file(d.store.notesDir() + "/" + *local->filename());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(keys));

    d.edit(*local, "- [ ] eggs\n- [x] bread\n- [ ] milk");
    ASSERT_TRUE(d.run().success);
    const auto* remote = d.driveFileOf(*local);
    ASSERT_TRUE(remote);
    EXPECT_TRUE(remote->content.contains(keys)) << remote->content.toStdString();
    EXPECT_TRUE(remote->content.endsWith("- [ ] milk"));
}

// Notes another device wrote in a byte layout of its own (here one more blank line at the end) are
// in step once pulled: neither the first pull nor a later Drive edit by that device is sent back.
TEST(DriveSyncConflict, NotesPulledInAnotherLayoutAreNotSentBack) {
    SyncRunFixture d;
    ASSERT_TRUE(d.run().success);
    auto otherLayout = [&](const Entry& e) { return d.store.entryToMarkdown(e).toUtf8() + "\n"; };
    QList<Entry> notes;
    for (int i = 0; i < 3; ++i) {
        const Entry e(QStringLiteral("From the other device %1").arg(i),
                      {.deviceId = QString("other-device")});
        d.google.addFile({.name = MarkdownStorageService::generateFilename(e),
                          .parents = {d.entries()},
                          .description = "lorelight_id:" + e.id(),
                          .content = otherLayout(e)});
        notes << e;
    }
    // A run that pulls `pulled` notes and sends none up.
    auto runPulling = [&](int pulled) {
        d.google.clearRequests();
        const auto r = d.run();
        ASSERT_TRUE(r.success);
        EXPECT_EQ(r.pulled, pulled);
        EXPECT_EQ(r.pushed, 0);
        for (const auto& req : d.google.requests())
            EXPECT_FALSE(SyncRunFixture::isNoteUpload(req)) << req.target.toStdString();
    };
    runPulling(3);

    auto* f = d.driveFileOf(notes[1]);
    const qint64 later = d.google.nowMs() + 10000;
    f->content =
        otherLayout(notes[1].copyWith({.content = "Edited on the other device",
                                       .updatedAt = Timestamp::fromEpochMicros(later * 1000, false)}));
    f->modifiedMs = later;
    runPulling(1);
    EXPECT_EQ(d.localContent(notes[1]), QStringLiteral("Edited on the other device"));
    EXPECT_EQ(d.run().pushed, 0);

    // A new start knows nothing of the runs before: Drive's copies are read once and found alike.
    DriveSyncService::resetInstanceForTesting();
    runTask(d.sync().initialize());
    runPulling(0);
    int downloads = 0;
    for (const auto& req : d.google.requests())
        downloads += FakeGoogleServer::queryParam(req, "alt") == "media";
    EXPECT_LE(downloads, 1 + 3); // the deletion log and each of the three notes, once
    runPulling(0);
}

// A damaged Drive copy that changes again while the run goes on is not written over: the run says
// it left it undone.
TEST(DriveSyncConflict, DamagedDriveCopyChangedDuringTheRunIsLeftAlone) {
    SyncRunFixture d;
    const Entry note = d.write(Entry("Intact here"));
    ASSERT_TRUE(d.run().success);
    auto* f = d.driveFileOf(note);
    f->content = "---\nid: [broken\n---\ngarbled";
    f->modifiedMs = d.localMs(note) + 60000;
    const QString fileId = f->id;
    d.google.onRequest = [&](const HttpServerRequest& r) {
        // The push's listing: the damaged copy changed once more after the pull read it.
        if (r.method == "GET" && FakeGoogleServer::queryParam(r, "fields").contains("md5Checksum") &&
            !FakeGoogleServer::queryParam(r, "q").contains("name contains"))
            d.google.file(fileId)->modifiedMs = d.localMs(note) + 61000;
    };
    const auto r = d.run();
    d.google.onRequest = nullptr;
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.pushed, 0);
    EXPECT_TRUE(r.partial());
    EXPECT_EQ(d.google.file(fileId)->content, QByteArray("---\nid: [broken\n---\ngarbled"));
}
