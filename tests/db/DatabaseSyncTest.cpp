// Rebuilding the index from the note files and the start-up check against them.
#include "DbTestSupport.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

std::optional<qint64> verifiedCount() {
    return Platform::preferences().getInt(QStringLiteral("db_verified_count"));
}

// The text of a note file whose header names `claimedName` as its file.
QByteArray noteFile(const QString& id, const QString& body, const QString& claimedName) {
    return "---\nid: " + id.toUtf8() +
           "\ncreatedAt: 2024-02-01T10:00:00.000\nupdatedAt: 2024-02-01T10:00:00.000\n\n"
           "pinned: false\narchived: false\n\n\n_app:\n  deleted: false\n  filename: \"" +
           claimedName.toUtf8() + "\"\n---\n\n" + body.toUtf8();
}

void writeDamagedFiles() {
    writeFile(QStringLiteral("trash/no-header.md"), "plain text\n");
    writeFile(QStringLiteral("archive/unclosed.md"), "---\nid: abc\n");
    writeFile(QStringLiteral("bad-utf8.md"), "---\nid: bad-utf8\ncreatedAt: 2024-01-01T00:00:00.000\n"
                                             "updatedAt: 2024-01-01T00:00:00.000\n---\n\n\xff\xfe\xfd\n");
}

} // namespace

TEST(DatabaseSync, FirstCheckStoresTheCountAndTheNextTakesTheFastPath) {
    auto& db = DatabaseService::instance();
    ConsoleCapture console;
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    EXPECT_EQ(verifiedCount(), 0);
    EXPECT_TRUE(console.contains(QStringLiteral("Index is in sync with disk.")));
    console.clear();
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    EXPECT_TRUE(
        console.contains(QStringLiteral("[PERF] verifyAndSyncIndex: fast-path skip (db=0 matches cache)")));
    EXPECT_FALSE(console.contains(QStringLiteral("Verifying index sync with disk...")));
}

TEST(DatabaseSync, OrphansAreIndexedWhereTheyLieAndStaleRowsDropped) {
    auto& db = DatabaseService::instance();
    const Entry kept = note(1, QStringLiteral("Kept"));
    const Entry removed = note(2, QStringLiteral("Removed behind our back"));
    runTask(db.insertEntry(kept));
    runTask(db.insertEntry(removed));
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    EXPECT_EQ(verifiedCount(), 2);

    // Copied in from elsewhere: its header still names the place it came from.
    writeFile(QStringLiteral("archive/copied.md"),
              noteFile(QStringLiteral("copied-1"), QStringLiteral("Copied osprey"),
                       QStringLiteral("elsewhere.md")));
    ASSERT_TRUE(QFile::remove(notesDir() + QLatin1Char('/') + *runTask(db.getFilenameById(removed.id()))));
    writeFile(QStringLiteral("extra.md"),
              noteFile(QStringLiteral("extra-1"), QStringLiteral("Extra"), QStringLiteral("extra.md")));
    writeDamagedFiles();
    // A note written by the app changes the row count, so the next check looks at the folders.
    runTask(db.insertEntry(note(3, QStringLiteral("Written by the app"))));

    ConsoleCapture console;
    EXPECT_TRUE(runTask(db.verifyAndSyncIndex()));
    EXPECT_TRUE(console.contains(QStringLiteral("Sync diff: 5 orphaned, 1 stale")));
    EXPECT_TRUE(console.contains(QStringLiteral("Indexed orphan: archive/copied.md")));
    EXPECT_TRUE(console.contains(QStringLiteral("Removed 1 stale index row(s)")));
    EXPECT_FALSE(console.contains(QStringLiteral("Error during verifyAndSyncIndex")));

    EXPECT_EQ(runTask(db.getFilenameById(QStringLiteral("copied-1"))), QStringLiteral("archive/copied.md"));
    EXPECT_EQ(runTask(db.getFilenameById(removed.id())), std::nullopt);
    EXPECT_EQ(runTask(db.getEntryById(QStringLiteral("copied-1")))->content(),
              QStringLiteral("Copied osprey"));
    EXPECT_EQ(ids(runTask(db.searchEntries(QStringLiteral("osprey")))), QStringList{"copied-1"});
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), 4);
    // Damaged files count as files on disk, so the next start looks again while they are there.
    EXPECT_EQ(verifiedCount(), 7);
    EXPECT_EQ(indexRowids(db), ftsRowids(db));

    console.clear();
    EXPECT_TRUE(runTask(db.verifyAndSyncIndex()));
    EXPECT_TRUE(console.contains(QStringLiteral("Sync diff: 3 orphaned, 0 stale")));
}

// A rename keeps the counts equal, so the start-up check skips; reading the note finds its file
// gone and drops the row, which makes the next check look and index the file under its new name.
TEST(DatabaseSync, FileRenamedBehindTheAppsBackIsFoundUnderItsNewName) {
    auto& db = DatabaseService::instance();
    const Entry e = note(1, QStringLiteral("Renamed heron"));
    runTask(db.insertEntry(e));
    runTask(db.insertEntry(note(2, QStringLiteral("Other"))));
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    const QString oldRel = *runTask(db.getFilenameById(e.id()));
    ASSERT_TRUE(
        QFile::rename(notesDir() + QLatin1Char('/') + oldRel, notesDir() + QStringLiteral("/renamed.md")));

    ConsoleCapture console;
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    EXPECT_TRUE(console.contains(QStringLiteral("fast-path skip")));
    EXPECT_EQ(runTask(db.getEntryById(e.id())), std::nullopt);

    EXPECT_TRUE(runTask(db.verifyAndSyncIndex()));
    EXPECT_TRUE(console.contains(QStringLiteral("Indexed orphan: renamed.md")));
    const auto back = runTask(db.getEntryById(e.id()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->filename(), QStringLiteral("renamed.md"));
    EXPECT_EQ(ids(runTask(db.searchEntries(QStringLiteral("heron")))), QStringList{e.id()});
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
}

TEST(DatabaseSync, RebuildMakesOneRowPerDistinctIdAndSkipsDamagedFiles) {
    auto& db = DatabaseService::instance();
    auto& storage = MarkdownStorageService::instance();
    runTask(storage.initialize());
    for (int i = 0; i < 30; ++i)
        runTask(storage.writeEntry(note(i, QStringLiteral("Rebuilt note %1 kestrel").arg(i)), std::nullopt));
    // Two files with one id end as one row.
    writeFile(QStringLiteral("dup-a.md"),
              noteFile(QStringLiteral("dup"), QStringLiteral("first"), QStringLiteral("dup-a.md")));
    writeFile(QStringLiteral("dup-b.md"),
              noteFile(QStringLiteral("dup"), QStringLiteral("second"), QStringLiteral("dup-b.md")));
    writeDamagedFiles();
    runTask(db._updateIndex(note(99, QStringLiteral("Row without a file"), {.filename = "ghost.md"})));

    ConsoleCapture console;
    runTask(db.rebuildIndex());
    EXPECT_TRUE(console.contains(QStringLiteral("Rebuilt index with 32 entries")));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), 31);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index WHERE filename = 'ghost.md'"), 0);
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("kestrel"))).size(), 30u);
    EXPECT_EQ(indexRowids(db), ftsRowids(db));
}
