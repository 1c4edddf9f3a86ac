// How runs meet Drive: answers to try again later, short-lived tokens, big uploads, folder pages,
// the request count of a first push, runs that leave work undone, and answers no Drive should give.

#include "SyncRunFixture.h"

#include "platform/Console.h"
#include "platform/Platform.h"
#include "screens/drive/SyncAvatar.h"
#include "screens/drive/SyncDialogController.h"
#include "services/sync/SyncProvider.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {
bool isList(const HttpServerRequest& r) {
    return r.method == "GET" && r.path == QStringLiteral("/drive/v3/files");
}
QCoro::Task<void> noWait() {
    co_return;
}

// Records the waits between retries instead of waiting them out.
struct RecordedWaits {
    QList<qint64> ms;
    RecordedWaits() {
        DriveApi::setWaiterForTesting([this](std::chrono::milliseconds d) {
            ms << d.count();
            return noWait();
        });
    }
    ~RecordedWaits() { DriveApi::setWaiterForTesting({}); }
};

auto entriesLookup = [](const HttpServerRequest& r) {
    return isList(r) && FakeGoogleServer::queryParam(r, "q").startsWith("name = 'entries'");
};
} // namespace

// A 429 or 503 is sent again after the wait Drive names, never longer than the cap, a bounded
// number of times; then the run fails with Drive's answer.
TEST(DriveSyncTransport, AnswersToTryLaterAreRetriedWithinBounds) {
    struct Case {
        const char* name;
        int status;
        int times;
        QByteArray retryAfter;
        qint64 waitMs; // each wait, as logged
        bool succeeds;
    };
    const qint64 cap = std::chrono::milliseconds(DriveApi::kMaxRetryWait).count();
    const Case cases[] = {
        {"429 once, Retry-After 7", 429, 1, "7", 7000, true},
        {"503 twice, Retry-After 2", 503, 2, "2", 2000, true},
        {"429 asking for an hour", 429, 1, "3600", cap, true},
        {"503 for good", 503, 100, "1", 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRunFixture d;
        RecordedWaits waits;
        d.google.failNext(entriesLookup, c.status, c.times, c.retryAfter);
        const auto r = d.run();
        EXPECT_EQ(r.success, c.succeeds) << r.error.value_or("").toStdString();
        const int retries = c.succeeds ? c.times : DriveApi::kMaxRetries;
        EXPECT_EQ(waits.ms, QList<qint64>(retries, c.waitMs));
        int lookups = 0;
        for (const auto& req : d.google.requests())
            lookups += entriesLookup(req);
        EXPECT_EQ(lookups, retries + 1);
        if (!c.succeeds) {
            EXPECT_TRUE(r.error.value_or("").contains(QStringLiteral("(%1)").arg(c.status)));
        }
    }
}

// Tokens that live a minute or less count as expired as soon as they come: a run renews once, not
// before every request, and again only when Drive refuses the token it holds.
TEST(DriveSyncTransport, ShortLivedTokensAreRenewedOnceARun) {
    SyncRunFixture d;
    d.google.expiresIn = 30;
    for (int i = 0; i < 4; ++i)
        d.write(Entry(QStringLiteral("Note %1").arg(i)));
    // Drive refuses the token held: the one renewal gives a token that lives 30 s.
    d.google.revokeAccessTokens();
    d.google.refreshes = 0;
    const auto r = d.run();
    ASSERT_TRUE(r.success) << r.error.value_or("").toStdString();
    EXPECT_GT(d.google.driveCalls().size(), 10);
    EXPECT_EQ(d.google.refreshes, 1);

    // The next run renews its expired token once, and once more when Drive refuses it midway.
    d.write(Entry("Another"));
    int calls = 0;
    d.google.onRequest = [&](const HttpServerRequest& req) {
        if (req.path.startsWith("/drive/") && ++calls == 6) d.google.revokeAccessTokens();
    };
    const auto second = d.run();
    d.google.onRequest = nullptr;
    ASSERT_TRUE(second.success) << second.error.value_or("").toStdString();
    EXPECT_EQ(second.pushed, 1);
    EXPECT_EQ(d.google.refreshes, 3);
}

// Media above the threshold go up in a resumable session, a chunk at a time; a chunk that breaks
// off is resumed from where Drive got to, and a session Drive forgot is started again.
TEST(DriveSyncTransport, BigMediaGoUpResumablyAndGetOverBreaks) {
    enum class Break { none, chunk, session };
    for (const Break b : {Break::none, Break::chunk, Break::session}) {
        SCOPED_TRACE(int(b));
        SyncRunFixture d;
        d.google.setMaxPageSize(1000);
        RecordedWaits waits;
        QByteArray video(int(DriveApi::kChunkBytes * 2 + 12345), '\0');
        for (int i = 0; i < video.size(); ++i)
            video[i] = char(i * 7 % 251);
        writeBytes(d.store.audioDir() + "/talk.m4a", video);
        d.write(Entry("Talk", {.audioPath = QString("talk.m4a")}));
        if (b == Break::chunk) d.google.breakNextChunks(1000000);
        bool dropped = false;
        if (b == Break::session)
            d.google.onRequest = [&](const HttpServerRequest& r) {
                if (!dropped && r.method == "PUT" && d.google.chunkSizes.size() == 1) {
                    dropped = true;
                    d.google.dropUploadSessions();
                }
            };
        const auto r = d.run();
        d.google.onRequest = nullptr;
        ASSERT_TRUE(r.success) << r.error.value_or("").toStdString();
        EXPECT_FALSE(r.partial()) << r.firstProblem.value_or("").toStdString();
        const auto media = d.notesIn(*d.sync().folders().media);
        ASSERT_EQ(media.size(), 1);
        EXPECT_EQ(media[0].name, QStringLiteral("talk.m4a"));
        EXPECT_TRUE(media[0].content == video);
        EXPECT_EQ(d.google.uploadSessions, b == Break::session ? 2 : 1);
        for (const qint64 size : d.google.chunkSizes)
            EXPECT_LE(size, DriveApi::kChunkBytes);
        for (const auto& req : d.google.requests())
            EXPECT_LE(req.body.size(), DriveApi::kChunkBytes + 4096) << req.target.toStdString();
    }
}

// The folder picker shows every folder, however many pages Drive gives them in.
TEST(DriveSyncTransport, FolderPickerFollowsEveryPage) {
    SignedInDrive d(false, /*chooseRoot=*/false);
    d.google.setMaxPageSize(1000);
    for (int i = 0; i < 250; ++i)
        d.google.addFolder(QStringLiteral("Folder %1").arg(i, 3, 10, QLatin1Char('0')));
    for (const char* name : {"Lorelight Notes", "Photos", "Work"})
        d.google.addFolder(name);
    const auto folders = runTask(d.sync().listFoldersOrThrow(std::nullopt));
    EXPECT_EQ(folders.size(), 253);
    QStringList names;
    for (const auto& f : folders)
        names << f.name;
    for (const char* name : {"Lorelight Notes", "Photos", "Work"})
        EXPECT_TRUE(names.contains(name)) << name;
}

// A first push lists each folder once and sends one request per new note, not a lookup before each.
TEST(DriveSyncTransport, FirstPushListsOnceAndSendsOneRequestPerNote) {
    SyncRunFixture d;
    d.google.setMaxPageSize(1000);
    runTask(d.sync()._ensureFolderStructure(d.api()));
    for (int i = 0; i < 30; ++i)
        d.write(Entry(QStringLiteral("Note %1").arg(i)));
    // A file without a marker under the name of one note is taken over by that note, as before.
    const auto notes = runTask(d.db.getAllEntriesUnfiltered());
    const QString taken = notes.front().filename()->section('/', -1);
    const QString stale = d.google.addFile({.name = taken, .parents = {d.entries()}, .content = "old"});
    d.google.clearRequests();
    const auto pushed = runTask(d.sync()._pushLocalChanges(d.api(), false, [](const QString&) {})).pushed;
    EXPECT_EQ(pushed, 30);
    int lists = 0;
    for (const auto& r : d.google.requests())
        lists += isList(r);
    EXPECT_EQ(lists, 5); // the four note folders and the media folder
    // 29 creates, and for the note that takes the file over its parent check and its update.
    EXPECT_EQ(d.google.requests().size(), 5 + 29 + 2);
    EXPECT_EQ(d.google.file(stale)->description, "lorelight_id:" + notes.front().id());
}

// A run that left work undone says so: the result, the dialog's state line and the avatar.
TEST(DriveSyncTransport, RunThatLeftWorkUndoneSaysSo) {
    SyncRunFixture d;
    ASSERT_TRUE(d.run().success);
    const Entry refused("Drive will not give this one");
    const QString id = d.putRemote(refused, d.entries(), "refused.md");
    d.google.failNext([id](const HttpServerRequest& r) { return r.path.endsWith("/files/" + id); }, 403, 1);
    SyncProvider provider;
    runTask(provider.initialize());
    SyncDialogController dialog(provider);
    SyncAvatar avatar(provider);
    const auto r = runTask(provider.sync());
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.undone, 1);
    ASSERT_TRUE(r.firstProblem);
    EXPECT_TRUE(r.firstProblem->contains("refused.md")) << r.firstProblem->toStdString();
    EXPECT_TRUE(r.toString().startsWith("Sync incomplete: 0 pulled, 0 pushed, 1 not synced — "));
    EXPECT_EQ(dialog.errorText(), "1 item not synced: " + *r.firstProblem);
    EXPECT_EQ(avatar.dot(), SyncAvatar::Dot::partial);
    EXPECT_TRUE(avatar.toolTip().contains("1 item not synced"));

    const auto clean = runTask(provider.sync());
    ASSERT_TRUE(clean.success);
    EXPECT_EQ(clean.undone, 0);
    EXPECT_FALSE(dialog.errorText());
    EXPECT_EQ(avatar.dot(), SyncAvatar::Dot::signedIn);
}

// Answers no Drive should give end in bounded time with a clear log line, and nothing is written
// outside the documents folder.
TEST(DriveSyncTransport, BadAnswersAreBounded) {
    struct Case {
        const char* name;
        std::function<void(SyncRunFixture&)> setUp;
        QString logLine;
    };
    const QString hugeName = QString(10000, QChar(u'n')) + ".md";
    const Case cases[] = {
        {"endless paging", [](SyncRunFixture& d) { d.google.endlessPaging = true; },
         "did not end after 200 pages"},
        {"a name of 10,000 characters",
         [hugeName](SyncRunFixture& d) { d.putRemote(Entry("Long named"), d.entries(), hugeName); },
         "cannot be a local file name"},
        {"a marker and an id with path characters",
         [](SyncRunFixture& d) {
             const Entry hostile("Hostile");
             QString text = d.store.entryToMarkdown(hostile);
             text.replace("id: " + hostile.id(), "id: ../../../outside");
             d.google.addFile({.name = "hostile.md",
                               .parents = {d.entries()},
                               .description = "lorelight_id:../../../outside",
                               .content = text.toUtf8()});
         },
         "Skipping hostile.md"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRunFixture d;
        ASSERT_TRUE(d.run().success);
        const QString documents = QFileInfo(d.store.notesDir()).absolutePath();
        const QString outside = QFileInfo(documents).absolutePath();
        const QStringList before = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        c.setUp(d);
        ConsoleCapture console;
        QElapsedTimer t;
        t.start();
        const auto r = runTask(d.sync().sync(false, {}), VirtualTime::Advance, std::chrono::seconds(90));
        EXPECT_LT(t.elapsed(), 60000);
        EXPECT_TRUE(console.contains(c.logLine)) << console.lines().join("\n").left(4000).toStdString();
        for (const QString& line : console.lines())
            EXPECT_LT(line.size(), 2000) << line.left(200).toStdString();
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        EXPECT_FALSE(QFileInfo::exists(outside + "/outside.md"));
        (void)r;
    }
}

// A folder of 100,000 files: the listing stops at its bound with a clear line, and nothing is
// written here.
TEST(DriveSyncTransport, AHundredThousandFilesStopTheListingAtItsBound) {
    SyncRunFixture d;
    ASSERT_TRUE(d.run().success);
    d.google.setMaxPageSize(1000);
    for (int i = 0; i < 100000; ++i)
        d.google.addFile({.name = QStringLiteral("n%1.md").arg(i), .parents = {d.entries()}});
    const auto notesBefore = d.store.listNoteFiles();
    ConsoleCapture console;
#if defined(__SANITIZE_ADDRESS__) // several times slower there, as is the test's own time limit
    constexpr std::chrono::seconds kRealLimit(330);
#else
    constexpr std::chrono::seconds kRealLimit(110);
#endif
    const auto r = runTask(d.sync().sync(false, {}), VirtualTime::Advance, kRealLimit);
    EXPECT_TRUE(console.contains("more than 50000 files in one folder"));
    EXPECT_TRUE(r.partial());
    EXPECT_EQ(d.store.listNoteFiles(), notesBefore);
}

// A create that Drive carried out but answered 503 is found by the token it carries before it is
// sent again: the deletion log, a note file and a folder each exist once.
TEST(DriveSyncTransport, ACreateDriveMadeDespiteA503IsNotMadeTwice) {
    struct Case {
        const char* name;
        QByteArray inBody;
        bool upload;
    };
    const Case cases[] = {
        {"the deletion log", "deleted_entries.json", true},
        {"a note file", "", true}, // its own marker
        {"a folder", "\"name\":\"media\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRunFixture d;
        RecordedWaits waits;
        const Entry note = d.write(Entry("One note"));
        const QByteArray inBody = c.inBody.isEmpty() ? ("lorelight_id:" + note.id()).toUtf8() : c.inBody;
        auto isCreate = [&](const HttpServerRequest& r) {
            return r.method == "POST" && r.path.startsWith(c.upload ? "/upload/" : "/drive/") &&
                   r.body.contains(inBody);
        };
        d.google.doThenFail(isCreate, 503);
        const auto r = d.run();
        ASSERT_TRUE(r.success) << r.error.value_or("").toStdString();
        EXPECT_EQ(waits.ms.size(), 1);
        int creates = 0;
        for (const auto& req : d.google.requests())
            creates += isCreate(req);
        EXPECT_EQ(creates, 1);
        int noteFiles = 0;
        for (const auto& f : d.google.files())
            noteFiles += !f.trashed && f.description == "lorelight_id:" + note.id();
        EXPECT_EQ(noteFiles, 1);
        EXPECT_EQ(d.google.filesNamed("media").size(), 1);
        EXPECT_EQ(d.google.filesNamed("deleted_entries.json").size(), 1);
        EXPECT_TRUE(d.driveFileOf(note));
    }
}

// Two deletion logs in the root (made by two installations at once): the tombstones of both are
// applied and merged into the first, and the second goes to the Drive trash.
TEST(DriveSyncTransport, TwoDeletionLogsAreMergedIntoOne) {
    SyncRunFixture d;
    const Entry a = d.write(Entry("Deleted on one device"));
    const Entry b = d.write(Entry("Deleted on another"));
    ASSERT_TRUE(d.run().success);
    const QString now = QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODateWithMs);
    auto log = [&](const Entry& e) {
        return QStringLiteral(R"({"deleted":[{"id":"%1","timestamp":"%2"}]})").arg(e.id(), now).toUtf8();
    };
    const QString first = d.google.filesNamed("deleted_entries.json").first().id;
    d.google.file(first)->content = log(a);
    const QString second =
        d.google.addFile({.name = "deleted_entries.json", .parents = {d.rootId}, .content = log(b)});
    const auto r = d.run();
    ASSERT_TRUE(r.success) << r.error.value_or("").toStdString();
    EXPECT_FALSE(runTask(d.db.getEntryById(a.id())));
    EXPECT_FALSE(runTask(d.db.getEntryById(b.id())));
    EXPECT_TRUE(d.google.file(second)->trashed);
    const QByteArray merged = d.google.file(first)->content;
    EXPECT_TRUE(merged.contains(a.id().toUtf8()) && merged.contains(b.id().toUtf8())) << merged.toStdString();
}

namespace {
QByteArray bigMedia(char seed) {
    QByteArray bytes(int(DriveApi::kChunkBytes * 2 + 12345), '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}
} // namespace

// A media file that changes while its chunks go up never reaches Drive mixed: the upload begins
// again with the file as it is now.
TEST(DriveSyncTransport, MediaChangedDuringItsUploadGoesUpWhole) {
    SyncRunFixture d;
    d.google.setMaxPageSize(1000);
    RecordedWaits waits;
    const QString path = d.store.audioDir() + "/talk.m4a";
    writeBytes(path, bigMedia(0));
    d.write(Entry("Talk", {.audioPath = QString("talk.m4a")}));
    d.google.hold(
        [](const HttpServerRequest& r) { return r.method == "PUT" && r.path.startsWith("/upload/"); });
    const auto result = d.startRun();
    ASSERT_TRUE(pumpUntil([&] { return d.google.heldCount() == 1; }));
    const QByteArray changed = bigMedia(1);
    writeBytes(path, changed);
    d.google.releaseHeld();
    ASSERT_TRUE(pumpUntil([&] { return result->has_value(); }));
    ASSERT_TRUE((*result)->success) << (*result)->error.value_or("").toStdString();
    const auto media = d.notesIn(*d.sync().folders().media);
    ASSERT_EQ(media.size(), 1);
    EXPECT_TRUE(media[0].content == changed);
    EXPECT_EQ(d.google.uploadSessions, 2);
}

// "Resume Incomplete" answers that take none of a chunk are setbacks: each waits longer, with a
// log line, and past the bound the upload is left undone, having sent a bounded number of chunks.
TEST(DriveSyncTransport, ChunksDriveTakesNoneOfAreBoundedSetbacks) {
    SyncRunFixture d;
    d.google.setMaxPageSize(1000);
    RecordedWaits waits;
    const QList<qint64> backOff = {1000, 2000, 4000, 8000, 16000};
    int n = 0;
    for (const int stalls : {2, 30}) {
        SCOPED_TRACE(stalls);
        const QString name = QStringLiteral("talk-%1.m4a").arg(++n);
        writeBytes(d.store.audioDir() + "/" + name, bigMedia(char(n)));
        d.write(Entry("Talk", {.audioPath = name}));
        waits.ms.clear();
        d.google.chunkSizes.clear();
        d.google.stallNextChunks(stalls);
        ConsoleCapture console;
        const auto r = d.run();
        ASSERT_TRUE(r.success) << r.error.value_or("").toStdString();
        const bool gaveUp = stalls > DriveApi::kMaxUploadSetbacks;
        EXPECT_EQ(r.partial(), gaveUp);
        EXPECT_EQ(d.google.filesNamed(name).size(), gaveUp ? 0 : 1);
        EXPECT_EQ(waits.ms, gaveUp ? backOff : backOff.mid(0, stalls));
        EXPECT_LE(d.google.chunkSizes.size(), DriveApi::kMaxUploadSetbacks + 4);
        EXPECT_TRUE(console.contains("Drive took none of the chunk"));
    }
}
