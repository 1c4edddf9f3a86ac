/*
 * Tests the push half of Drive sync against a fake Google server, calling the sync service's push
 * step directly rather than a whole run. The fixture signs in, sets up local note storage and the
 * Drive folder tree, and then forgets those setup requests. Tests write notes through the
 * database, push, and inspect the fake server: which folder each file lands in, its name, its
 * "lorelight_id:" description marker, its bytes, any media, and the HTTP calls that were made.
 */
#include "SyncTestSupport.h"

#include "platform/Console.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {
struct PushFixture : SignedInDrive {
    MarkdownStorageService& store = MarkdownStorageService::instance();
    // Storage is set up before the folder structure, and the request log is cleared last, so
    // counts of Drive calls in a test start at the test's own push.
    PushFixture() {
        runTask(store.initialize());
        runTask(sync()._ensureFolderStructure(api()));
        clearRequests();
    }
    void clearRequests() { google.clearRequests(); }
    // Written as the app writes notes: file first, then its index row.
    Entry write(const Entry& e) {
        runTask(DatabaseService::instance().insertEntry(e));
        // Returns the entry as read back from the database, not the caller's copy, so the tests
        // work with what the index actually holds.
        return *runTask(DatabaseService::instance().getEntryById(e.id()));
    }
    DriveSyncService::PushResult push(bool dryRun = false) {
        // The progress callback is a no-op: these tests look only at the returned counts and at
        // the server.
        return runTask(sync()._pushLocalChanges(api(), dryRun, [](const QString&) {}));
    }
    const DriveSyncService::Folders& folders() { return sync().folders(); }
    QByteArray expectedBytes(const Entry& e) {
        // The expected upload is the note rendered with this device's id in place of its own,
        // since that is what the tests compare Drive content against.
        return store.entryToMarkdown(e.copyWith({.deviceId = sync().deviceId()})).toUtf8();
    }
};

void writeFile(const QString& path, const QByteArray& bytes) {
    // Creates any missing parent folders first, so tests can drop files into folders the store has
    // not made yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT_TRUE in a void helper fails the test and returns early without writing.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Live files in a folder, its subfolders left out.
QList<FakeGoogleServer::File> notesIn(FakeGoogleServer& g, const QString& folder) {
    QList<FakeGoogleServer::File> out;
    for (const auto& f : g.filesIn(folder))
        if (f.mimeType != DriveApi::kFolderMimeType) out << f;
    return out;
}

const FakeGoogleServer::File* onlyFileIn(FakeGoogleServer& g, const QString& folder) {
    // The result points at this static, which the next call overwrites, so read it before calling
    // again. It is null when the folder holds no note files or more than one.
    static FakeGoogleServer::File copy;
    const auto files = notesIn(g, folder);
    if (files.size() != 1) return nullptr;
    copy = files[0];
    return &copy;
}
} // namespace

TEST(DrivePush, FirstPushPlacesEachNoteWithItsMarkerAndASecondPushOnlyLists) {
    PushFixture d;
    writeFile(d.store.imagesDir() + "/photo.jpg", "JPEGBYTES");
    const Entry plain =
        d.write(Entry("Shopping\n\nmilk", {.images = QList<ImageData>{ImageData("photo.jpg")}}));
    const Entry archived = d.write(Entry("Old plans", {.isArchived = true}));
    const Entry skill = d.write(Entry("Summarise\n\nA skill", {.tags = QStringList{"skill"}}));

    const auto result = d.push();
    EXPECT_EQ(result.pushed, 3);
    EXPECT_EQ(result.mediaUploaded, 1);
    struct Expect {
        const Entry* note;
        QString folder;
    };
    // Each kind of note has its own folder: a plain note goes to entries, an archived one to
    // archive, and one tagged "skill" to skills.
    for (const auto& [note, folder] :
         {Expect{&plain, *d.folders().entries}, Expect{&archived, *d.folders().archive},
          Expect{&skill, *d.folders().skills}}) {
        const auto* f = onlyFileIn(d.google, folder);
        ASSERT_TRUE(f) << note->filename()->toStdString();
        // On Drive the file keeps only the last path segment of the local filename.
        EXPECT_EQ(f->name, note->filename()->section('/', -1));
        EXPECT_EQ(f->description, "lorelight_id:" + note->id());
        EXPECT_EQ(f->content, d.expectedBytes(*note));
    }
    const auto* image = onlyFileIn(d.google, *d.folders().media);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->name, QStringLiteral("photo.jpg"));
    EXPECT_EQ(image->content, QByteArray("JPEGBYTES"));

    // With a page size this large, each folder is listed in a single GET, so the call count below
    // is exact.
    d.google.setMaxPageSize(1000);
    d.clearRequests();
    EXPECT_EQ(d.push().pushed, 0);
    for (const QString& call : d.google.driveCalls())
        EXPECT_EQ(call, QStringLiteral("GET /drive/v3/files"));
    EXPECT_EQ(d.google.driveCalls().size(), 5); // four note folders and the media folder
}

TEST(DrivePush, DryRunCountsButSendsNothingThatChangesDrive) {
    PushFixture d;
    writeFile(d.store.imagesDir() + "/p.png", "PNG");
    d.write(Entry("One", {.images = QList<ImageData>{ImageData("p.png")}}));
    d.write(Entry("Two"));
    // A dry run still counts both notes, but the checks below find no POST or PATCH and no files
    // or media on Drive.
    EXPECT_EQ(d.push(/*dryRun=*/true).pushed, 2);
    EXPECT_EQ(d.google.countDrive("POST"), 0);
    EXPECT_EQ(d.google.countDrive("PATCH"), 0);
    EXPECT_TRUE(notesIn(d.google, *d.folders().entries).isEmpty());
    EXPECT_TRUE(d.google.filesIn(*d.folders().media).isEmpty());
}

// Media names come from the note's text: only a plain file name inside images/ or audio/ is read.
TEST(DrivePush, HostileMediaNamesNeverReachOtherFiles) {
    PushFixture d;
    // The folder above the notes folder lies outside images/ and audio/, so secret.txt there must
    // never be read.
    const QString documents = QFileInfo(d.store.notesDir()).absolutePath();
    writeFile(documents + "/secret.txt", "SECRET");
    writeFile(d.store.imagesDir() + "/ok.jpg", "OK");
    const Entry note =
        d.write(Entry("Hostile", {.images = QList<ImageData>{ImageData("x", {.path = "../secret.txt"}),
                                                             ImageData(".."), ImageData("ok.jpg")},
                                  .audioPath = QString("../../secret.txt")}));
    ASSERT_EQ(d.push().pushed, 1);
    const auto media = d.google.filesIn(*d.folders().media);
    ASSERT_EQ(media.size(), 1);
    EXPECT_EQ(media[0].name, QStringLiteral("ok.jpg"));
    for (const auto& f : d.google.files())
        EXPECT_NE(f.content, QByteArray("SECRET"));
    // Only the last plain segment of a name is kept, so "../../a.jpg" gives "/m/a.jpg". ".." and
    // "dir/" have no file name at all and give nothing.
    EXPECT_EQ(DriveSyncService::mediaPath("/m", "../../a.jpg"), QStringLiteral("/m/a.jpg"));
    EXPECT_FALSE(DriveSyncService::mediaPath("/m", ".."));
    EXPECT_FALSE(DriveSyncService::mediaPath("/m", "dir/"));
}

TEST(DrivePush, AFileMarkedForAnotherNoteIsNotTakenByName) {
    PushFixture d;
    const Entry note = d.write(Entry("Same name"));
    const QString name = note.filename()->section('/', -1);
    // This file has the note's own name but carries another note's marker, so it must be neither
    // overwritten nor trashed.
    const QString other = d.google.addFile({.name = name,
                                            .parents = {*d.folders().entries},
                                            .description = QString("lorelight_id:someone-else"),
                                            .content = "THEIRS"});
    const QString unmarked =
        d.google.addFile({.name = "loose.md", .parents = {*d.folders().entries}, .content = "x"});
    ASSERT_EQ(d.push().pushed, 1);
    EXPECT_EQ(d.google.file(other)->content, QByteArray("THEIRS"));
    EXPECT_FALSE(d.google.file(other)->trashed);
    const auto named = d.google.filesNamed(name);
    // The push creates a second file under the same name instead of taking the other one, and the
    // marker of this new file names the note.
    ASSERT_EQ(named.size(), 2);
    EXPECT_EQ(named[1].description, "lorelight_id:" + note.id());
    EXPECT_FALSE(d.google.file(unmarked)->trashed);
}

TEST(DrivePush, UnreadableNoteIsSkippedAndTheRestGoUp) {
    PushFixture d;
    const Entry good = d.write(Entry("Readable"));
    const Entry broken = d.write(Entry("Will break"));
    // Overwrites the note's file with bytes that are not valid UTF-8, so reading it fails.
    writeFile(d.store.notesDir() + "/" + *broken.filename(), QByteArray("\xff\xfe not utf-8 \xc3"));
    const Entry indexOnly("Index copy without a file");
    // The source lists the broken note, an entry that was never written to disk, and the readable
    // note. Only the last of these should go up.
    d.sync().setLocalNotesSource([=]() -> QCoro::Task<QList<Entry>> {
        co_return QList<Entry>{broken, indexOnly, good};
    });
    ConsoleCapture console;
    EXPECT_EQ(d.push().pushed, 1);
    const auto files = notesIn(d.google, *d.folders().entries);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].description, "lorelight_id:" + good.id());
    EXPECT_TRUE(console.contains("its note file cannot be read"));
}

// Drive's update does not take "parents": the move is in the addParents/removeParents parameters.
TEST(DrivePush, ArchivingMovesTheDriveFileInTheSameUpdate) {
    PushFixture d;
    const Entry note = d.write(Entry("To be archived"));
    ASSERT_EQ(d.push().pushed, 1);
    const QString fileId = notesIn(d.google, *d.folders().entries).first().id;
    const Entry archived = note.copyWith({.isArchived = true});
    runTask(DatabaseService::instance().updateEntry(archived));
    // The path is read again after the update, because it is the archived note's path that the
    // checks below use.
    const QString path = *runTask(DatabaseService::instance().getEntryById(note.id()))->filename();
    {
        QFile moved(d.store.notesDir() + "/" + path);
        ASSERT_TRUE(moved.open(QIODevice::ReadWrite));
        // Moving the local time a minute ahead makes the archived copy newer than Drive's, so the
        // push sends it.
        moved.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    }
    d.clearRequests();
    ASSERT_EQ(d.push().pushed, 1);
    const auto* f = d.google.file(fileId);
    EXPECT_EQ(f->parents, QStringList{*d.folders().archive});
    EXPECT_EQ(f->content, d.expectedBytes(archived.copyWith({.filename = path})));
    const auto patches = [&] {
        QList<HttpServerRequest> out;
        for (const auto& r : d.google.requests())
            if (r.method == "PATCH") out << r;
        return out;
    }();
    // A single PATCH both rewrites the content and moves the file between folders.
    ASSERT_EQ(patches.size(), 1);
    EXPECT_EQ(FakeGoogleServer::queryParam(patches[0], "addParents"), *d.folders().archive);
    EXPECT_EQ(FakeGoogleServer::queryParam(patches[0], "removeParents"), *d.folders().entries);
}

TEST(DrivePush, ALocalFileMoreThanOneSecondNewerIsUploaded) {
    PushFixture d;
    const Entry note = d.write(Entry("Edited later"));
    ASSERT_EQ(d.push().pushed, 1);
    const auto drive = notesIn(d.google, *d.folders().entries).first();
    auto touch = [&](qint64 ms) {
        QFile f(d.store.notesDir() + "/" + *note.filename());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(ms), QFileDevice::FileModificationTime);
    };
    // A local time exactly 1000 ms past Drive's counts as unchanged. 1001 ms is the first value
    // that gets uploaded.
    touch(drive.modifiedMs + 1000);
    EXPECT_EQ(d.push().pushed, 0);
    touch(drive.modifiedMs + 1001);
    EXPECT_EQ(d.push().pushed, 1);
    EXPECT_EQ(d.google.filesNamed(drive.name).size(), 1); // updated in place, not created again
}

// Two Drive files carry one note's marker, the newer holding another note: only the note's own file
// (marker and name agree) is written; the other stays as it is and the clash is logged.
TEST(DrivePush, OfTwoFilesWithOneMarkerOnlyTheNotesOwnIsWritten) {
    PushFixture d;
    const Entry mine = d.write(Entry("Mine"));
    ASSERT_EQ(d.push().pushed, 1);
    const QString own = notesIn(d.google, *d.folders().entries).first().id;
    const Entry theirs("Theirs, under my marker");
    const QByteArray theirBytes = d.store.entryToMarkdown(theirs).toUtf8();
    const QString other = d.google.addFile({.name = "theirs.md",
                                            .parents = {*d.folders().entries},
                                            .description = "lorelight_id:" + mine.id(),
                                            .content = theirBytes});
    // The foreign file is made ten seconds newer than Drive's current time, so newest-first
    // selection would pick it.
    d.google.file(other)->modifiedMs = d.google.nowMs() + 10000;
    {
        QFile f(d.store.notesDir() + "/" + *mine.filename());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Making the local file newer gives the push a reason to write the note, which exposes the
        // clash.
        f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    }
    ConsoleCapture console;
    EXPECT_EQ(d.push().pushed, 1);
    EXPECT_EQ(d.google.file(other)->content, theirBytes);
    EXPECT_EQ(d.google.file(other)->name, QStringLiteral("theirs.md"));
    EXPECT_EQ(d.google.file(own)->content, d.expectedBytes(mine));
    EXPECT_EQ(d.google.file(own)->name, mine.filename()->section('/', -1));
    // The log names the clash by the first eight characters of the note's id.
    EXPECT_TRUE(console.contains("Drive holds 2 files marked for entry " + mine.id().left(8)))
        << console.lines().join("\n").toStdString();
}
