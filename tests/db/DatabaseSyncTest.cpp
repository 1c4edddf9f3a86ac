// Rebuilding the index from the note files and the start-up check against them.
#include "DbTestSupport.h"
#include "RunTask.h"
#include "ThreadClock.h"
#include "platform/AppPaths.h"
#include "platform/Async.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "services/store/DatabaseService.h"
#include "services/store/IndexSchema.h"
#include "services/store/MarkdownStorageService.h"
#include "utils/AppLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

std::optional<qint64> verifiedCount() {
    return Platform::preferences().getInt(QStringLiteral("db_verified_count"));
}

// Changes made behind the app's back leave the counts as they were; a start without a stored count
// looks through the folders.
void forgetVerifiedCount() {
    Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));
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
    runTask(db.insertEntry(note(3, QStringLiteral("Written by the app"))));
    forgetVerifiedCount();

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
    // Only note files count: the damaged files, which stay, never send a start through the folders.
    EXPECT_EQ(verifiedCount(), 4);
    EXPECT_EQ(indexRowids(db), ftsRowids(db));

    console.clear();
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    EXPECT_TRUE(console.contains(QStringLiteral("fast-path skip (db=4 matches cache)")));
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

namespace {

// Counts the turns the event loop takes while alive: a call that posts itself again each time.
class LoopTurns {
public:
    explicit LoopTurns(std::function<void(int)> onTurn = {})
        : m_onTurn(std::move(onTurn)) {
        post();
    }
    ~LoopTurns() { *m_alive = false; }
    int count() const { return m_count; }

private:
    void post() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive = m_alive]() {
                if (!*alive) return;
                ++m_count;
                if (m_onTurn) m_onTurn(m_count);
                post();
            },
            Qt::QueuedConnection);
    }
    std::function<void(int)> m_onTurn;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_count = 0;
};

void writeNoteFiles(int count, const char* word) {
    for (int i = 0; i < count; ++i)
        writeFile(QStringLiteral("bulk-%1.md").arg(i, 5, 10, QLatin1Char('0')),
                  noteFile(QStringLiteral("bulk-%1").arg(i), QStringLiteral("Bulk %1 %2").arg(i).arg(word),
                           QStringLiteral("bulk-%1.md").arg(i, 5, 10, QLatin1Char('0'))));
}

int commitHook(void* count) {
    ++*static_cast<int*>(count);
    return 0;
}

} // namespace

// A copy whose header still names another note's file is indexed where it lies: deleting or saving
// the copy never touches the other note's only file.
TEST(DatabaseSync, RebuildIndexesEveryFileWhereItLies) {
    auto& db = DatabaseService::instance();
    writeFile(QStringLiteral("original.md"),
              noteFile(QStringLiteral("original"), QStringLiteral("Original puffin"),
                       QStringLiteral("original.md")));
    writeFile(QStringLiteral("copy.md"),
              noteFile(QStringLiteral("copy"), QStringLiteral("Copy gannet"), QStringLiteral("original.md")));
    const QByteArray original = noteFile(QStringLiteral("original"), QStringLiteral("Original puffin"),
                                         QStringLiteral("original.md"));
    runTask(db.rebuildIndex());
    EXPECT_EQ(runTask(db.getFilenameById(QStringLiteral("original"))), QStringLiteral("original.md"));
    EXPECT_EQ(runTask(db.getFilenameById(QStringLiteral("copy"))), QStringLiteral("copy.md"));

    const auto copy = runTask(db.getEntryById(QStringLiteral("copy")));
    ASSERT_TRUE(copy.has_value());
    runTask(db.updateEntry(copy->copyWith({.content = QStringLiteral("Copy gannet, edited")})));
    runTask(db.deleteEntry(QStringLiteral("copy")));
    QFile f(notesDir() + QStringLiteral("/original.md"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), original);
    EXPECT_EQ(runTask(db.getEntryById(QStringLiteral("original")))->content(),
              QStringLiteral("Original puffin"));
}

// A file moved into the archive from outside: its orphan row replaces the row of its old name, so
// of the two stale names only one still has a row to remove.
TEST(DatabaseSync, StaleRowsAreCountedAsRowsNotNames) {
    auto& db = DatabaseService::instance();
    const Entry moved = note(1, QStringLiteral("Moved"));
    const Entry deleted = note(2, QStringLiteral("Deleted"));
    runTask(db.insertEntry(moved));
    runTask(db.insertEntry(deleted));
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    const QString movedRel = *runTask(db.getFilenameById(moved.id()));
    ASSERT_TRUE(
        QFile::rename(notesDir() + u'/' + movedRel, notesDir() + QStringLiteral("/archive/") + movedRel));
    ASSERT_TRUE(QFile::remove(notesDir() + u'/' + *runTask(db.getFilenameById(deleted.id()))));
    forgetVerifiedCount();

    ConsoleCapture console;
    EXPECT_TRUE(runTask(db.verifyAndSyncIndex()));
    EXPECT_TRUE(console.contains(QStringLiteral("Sync diff: 1 orphaned, 2 stale")));
    EXPECT_TRUE(console.contains(QStringLiteral("Removed 1 stale index row(s)")));
    EXPECT_EQ(runTask(db.getFilenameById(moved.id())), QStringLiteral("archive/") + movedRel);
}

TEST(DatabaseSync, CheckWritesTheRowsOfNewFilesInOneTransaction) {
    auto& db = DatabaseService::instance();
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    writeNoteFiles(40, "tern");
    int commits = 0;
    sqlite3_commit_hook(connection(db).getHandle(), commitHook, &commits);
    Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));
    EXPECT_TRUE(runTask(db.verifyAndSyncIndex()));
    sqlite3_commit_hook(connection(db).getHandle(), nullptr, nullptr);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("tern"))).size(), 40u);
    EXPECT_EQ(indexRowids(db), ftsRowids(db));
}

// Files are read on worker threads and the rows written in slices: the event loop turns while a
// rebuild or a check runs, and a note saved in such a turn keeps its newer row.
TEST(DatabaseSync, RebuildAndCheckGiveTheEventLoopItsTurns) {
    auto& db = DatabaseService::instance();
    const Entry saved = note(1, QStringLiteral("Before the rebuild"));
    runTask(db.insertEntry(saved));
    writeNoteFiles(400, "skua");
    // Read before: while the rebuild runs, rows it has not written yet are not there.
    const Entry current = *runTask(db.getEntryById(saved.id()));
    bool edited = false;
    {
        LoopTurns turns([&](int) {
            if (edited) return;
            edited = true;
            detach(
                [](DatabaseService& d, Entry stored) -> QCoro::Task<void> {
                    co_await d.updateEntry(
                        stored.copyWith({.content = QStringLiteral("Saved during the rebuild")}));
                }(db, current),
                QStringLiteral("test"));
        });
        runTask(db.rebuildIndex());
        EXPECT_GT(turns.count(), 0);
    }
    EXPECT_TRUE(edited);
    EXPECT_EQ(ids(runTask(db.searchEntries(QStringLiteral("during")))), QStringList{saved.id()});
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("skua"))).size(), 400u);
    EXPECT_EQ(indexRowids(db), ftsRowids(db));

    connection(db).exec("DELETE FROM entries_index WHERE id LIKE 'bulk-%'");
    Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));
    LoopTurns turns;
    EXPECT_TRUE(runTask(db.verifyAndSyncIndex()));
    EXPECT_GT(turns.count(), 0);
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("skua"))).size(), 400u);
}

namespace {

// Every full-text posting of a table (term, note id, column, offset), by note id rather than row
// id, so that two indexes of the same notes compare equal however their rows were numbered.
QStringList postingsByNote(DatabaseService& db, const char* table) {
    SQLite::Database& c = connection(db);
    c.exec(std::string("CREATE VIRTUAL TABLE temp.postings USING fts5vocab(main, ") + table +
           ", 'instance')");
    QStringList out;
    {
        SQLite::Statement q(c, "SELECT p.term || ' ' || r.id || ' ' || p.col || ' ' || p.offset"
                               " FROM temp.postings p LEFT JOIN entries_index r ON r.rowid = p.doc");
        while (q.executeStep())
            out << QString::fromStdString(q.getColumn(0).getString());
    }
    c.exec("DROP TABLE temp.postings");
    out.sort();
    return out;
}

// Saves a new text of the note whose row is the first one `rowids` names, as a save does: its file,
// then its row. Gives false when there is no such row.
bool editNoteOfRow(DatabaseService& db, const char* rowids, qint64 mark, int n) {
    SQLite::Statement q(connection(db),
                        std::string("SELECT id, filename FROM entries_index WHERE ") + rowids);
    q.bind(1, static_cast<int64_t>(mark));
    if (!q.executeStep()) return false;
    const QString id = QString::fromStdString(q.getColumn(0).getString());
    const QString file = QString::fromStdString(q.getColumn(1).getString());
    q.reset();
    writeFile(file, noteFile(id, QStringLiteral("Edited petrel%1").arg(n, 4, 10, QLatin1Char('0')), file));
    const auto read = MarkdownStorageService::instance().readEntryFile(file);
    if (!read.entry) return false;
    QCoro::Task<qint64> writing = db._updateIndex(*read.entry);
    EXPECT_TRUE(writing.isReady()); // written in this very turn
    runTask(std::move(writing));
    return true;
}

} // namespace

// Notes saved in the turns a rebuild gives back, while it writes rows and while it makes their
// full-text entries, end with exactly the entries a rebuild of the same files makes undisturbed.
TEST(DatabaseSync, NotesSavedDuringARebuildEndWithTheEntriesOfAQuietRebuild) {
    auto& db = DatabaseService::instance();
    // Long enough that making their full-text entries takes the rebuild several turns.
    constexpr int kNotes = 3000;
    QString body;
    for (int w = 0; w < 150; ++w)
        body += QStringLiteral(" skua%1").arg(w);
    for (int i = 0; i < kNotes; ++i)
        writeFile(QStringLiteral("bulk-%1.md").arg(i, 5, 10, QLatin1Char('0')),
                  noteFile(QStringLiteral("bulk-%1").arg(i), QStringLiteral("Bulk %1").arg(i) + body,
                           QStringLiteral("bulk-%1.md").arg(i, 5, 10, QLatin1Char('0'))));
    runTask(db.rebuildIndex());
    // In every turn while the full-text entries are made: a note whose entry is made already and one
    // whose entry is still to come, each saved as a save does.
    int below = 0, above = 0;
    {
        LoopTurns turns([&](int) {
            if (scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'entries_search_fill'") == 0)
                return;
            SQLite::Statement mark(connection(db), "SELECT done FROM entries_search_fill");
            if (!mark.executeStep()) return;
            const qint64 done = mark.getColumn(0).getInt64();
            mark.reset();
            const int n = below + above;
            below +=
                editNoteOfRow(db, "rowid <= ? AND id LIKE 'bulk-%' ORDER BY rowid DESC LIMIT 1", done, n);
            above += editNoteOfRow(db, "rowid > ? AND id LIKE 'bulk-%' ORDER BY rowid LIMIT 1", done, n + 1);
        });
        runTask(db.rebuildIndex());
    }
    ASSERT_GT(below, 0);
    ASSERT_GT(above, 0);
    EXPECT_EQ(indexRowids(db), ftsRowids(db));
    const QStringList text = postingsByNote(db, "entries_search");
    const QStringList tags = postingsByNote(db, "entries_tags");
    // The table's counts of rows and of tokens, which a second entry of one row or the removal of
    // an entry never made would put off while the postings read the same.
    const auto totals = [&] {
        return connection(db)
            .execAndGet("SELECT hex(block) FROM entries_search_data WHERE id = 1")
            .getString();
    };
    const std::string counted = totals();

    runTask(db.rebuildIndex());
    EXPECT_EQ(text, postingsByNote(db, "entries_search"));
    EXPECT_EQ(tags, postingsByNote(db, "entries_tags"));
    EXPECT_EQ(counted, totals());
    EXPECT_EQ(indexRowids(db), ftsRowids(db));
}

namespace {

// Runs the task one turn of the event loop at a time and gives the processor time of this thread
// in its longest turn: on a busy machine a turn's wall time also holds the waits for a core.
double longestTurnMs(QCoro::Task<void> task) {
    bool done = false;
    [](QCoro::Task<void> t, bool* d) -> QCoro::Task<void> {
        co_await t;
        *d = true;
    }(std::move(task), &done);
    double longest = 0;
    QElapsedTimer deadline;
    deadline.start();
    while (!done && deadline.elapsed() < 120000) {
        const double start = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        longest = std::max(longest, threadCpuMs() - start);
    }
    EXPECT_TRUE(done);
    return longest;
}

} // namespace

// A rebuild over an index of a few thousand long notes hands the loop back often: setting the old
// index aside, writing the rows, making their full-text entries and committing them never hold one
// turn for more than 50 ms of processor time. The least of three rebuilds is taken.
TEST(DatabaseSync, RebuildNeverHoldsTheLoopLong) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "times under the sanitizers say nothing of the app's";
#endif
    auto& db = DatabaseService::instance();
    // Long words, so that the notes fill many pages while their full-text entries stay few.
    constexpr int kNotes = 3000;
    for (int i = 0; i < kNotes; ++i) {
        QString body = QStringLiteral("Long %1").arg(i);
        for (int w = 0; w < 200; ++w)
            body += QLatin1Char(' ') + QString(60, QChar(u'a' + (i * 7 + w) % 26)) + QString::number(w);
        writeFile(QStringLiteral("long-%1.md").arg(i, 5, 10, QLatin1Char('0')),
                  noteFile(QStringLiteral("long-%1").arg(i), body,
                           QStringLiteral("long-%1.md").arg(i, 5, 10, QLatin1Char('0'))));
    }
    runTask(db.rebuildIndex());
    // A small page cache, as a rebuild of a large index has against its size: pages leave it for the
    // log early and are written there again later.
    connection(db).exec("PRAGMA cache_size = -2000");
    double best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 3; ++run)
        best = std::min(best, longestTurnMs(db.rebuildIndex()));
    EXPECT_LT(best, 50.0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), kNotes);
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("Long"))).size(), size_t(kNotes));
}

namespace {
// The statements setting the cache's size, dropping an index, and the fill's first, in the order
// they ran.
int onCacheStatement(unsigned, void* seen, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    auto& out = *static_cast<std::vector<std::string>*>(seen);
    if (!sql) return 0;
    if (std::strncmp(sql, "PRAGMA cache_size = ", 20) == 0)
        out.push_back(sql + 20);
    else if (std::strncmp(sql, "DROP INDEX idx_", 15) == 0)
        out.push_back("drop");
    else if (std::strstr(sql, "CREATE TABLE IF NOT EXISTS entries_search_fill"))
        out.push_back("fill");
    return 0;
}
} // namespace

// A rebuild drops the old list indexes through a small page cache, writes its rows with one about
// 150 bytes a note wider than the connection's, and gives the connection its own back before the
// full-text fill, and when it fails.
TEST(DatabaseSync, ARebuildWritesItsRowsWithAWiderCacheAndGivesItBack) {
    auto& db = DatabaseService::instance();
    writeNoteFiles(3000, "skua");
    runTask(db.rebuildIndex());
    const qint64 notes = scalar(db, "SELECT COUNT(*) FROM entries_index");
    const qint64 rest = scalar(db, "PRAGMA cache_size");
    ASSERT_LT(rest, 0); // KiB
    const std::string wide = std::to_string(rest - notes / 7), own = std::to_string(rest),
                      narrow = std::to_string(-IndexSchema::kDropCacheKiB);
    ASSERT_GT(-rest, IndexSchema::kDropCacheKiB);
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failed" : "quiet");
        std::vector<std::string> seen;
        sqlite3_trace_v2(connection(db).getHandle(), SQLITE_TRACE_STMT, &onCacheStatement, &seen);
        {
            // Once the wide cache is set, the next write fails, and the rebuild with it.
            LoopTurns turns([&](int) {
                if (fail && !seen.empty() && seen.back() == wide)
                    connection(db).exec("PRAGMA query_only = ON");
            });
            if (fail)
                EXPECT_ANY_THROW(runTask(db.rebuildIndex()));
            else
                runTask(db.rebuildIndex());
        }
        sqlite3_trace_v2(connection(db).getHandle(), 0, nullptr, nullptr);
        connection(db).exec("PRAGMA query_only = OFF");
        std::vector<std::string> expected{narrow, "drop", "drop", "drop", wide, own};
        if (!fail) expected.push_back("fill");
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(scalar(db, "PRAGMA cache_size"), rest);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), notes);
    }
}

namespace {
// The bytes this process has handed to write calls so far (Linux).
qint64 bytesWritten() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}
} // namespace

// A rebuild frees the pages of the old rows and full-text entries and writes the new ones into
// them: with a connection that wipes what it deletes, the freed pages are not also zeroed and
// written to the log, page by page, while a connection that wipes nothing is left so; the
// connection's own way comes back after the rebuild, and after one that fails.
TEST(DatabaseSync, ARebuildWritesNoPageItFreesToTheLog) {
    auto& db = DatabaseService::instance();
    for (int i = 0; i < 600; ++i) {
        QString body = QStringLiteral("Freed %1").arg(i);
        for (int w = 0; w < 300; ++w)
            body += QLatin1Char(' ') + QString(12, QChar(u'a' + (i + w) % 26)) + QString::number(w % 40);
        writeFile(QStringLiteral("freed-%1.md").arg(i, 4, 10, QLatin1Char('0')),
                  noteFile(QStringLiteral("freed-%1").arg(i), body,
                           QStringLiteral("freed-%1.md").arg(i, 4, 10, QLatin1Char('0'))));
    }
    runTask(db.rebuildIndex());
    SQLite::Database& c = connection(db);
    // A page cache small against the index, as a rebuild of a large one has, so that pages leave it
    // for the log before the commit.
    c.exec("PRAGMA cache_size = -100");
    struct Case {
        const char* own;
        qint64 mode, during;
    };
    // ON is what Debian's SQLite does unless told otherwise.
    for (const Case& k : {Case{"ON", 1, IndexSchema::kSecureDeleteFast}, Case{"OFF", 0, 0}}) {
        SCOPED_TRACE(k.own);
        c.exec(std::string("PRAGMA secure_delete = ") + k.own);
        QThreadPool::globalInstance()->waitForDone();
        c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        const qint64 bytes = scalar(db, "PRAGMA page_count") * scalar(db, "PRAGMA page_size");

        std::vector<qint64> seen;
        // What the rebuild has written once the old rows are gone, before it writes any new one.
        const qint64 before = bytesWritten();
        qint64 written = -1;
        const Console::Sink previous = Console::setSink([&](const QString& line) {
            if (line.startsWith(QLatin1String("[PERF] rebuildIndex: old rows dropped")))
                written = bytesWritten() - before;
        });
        {
            LoopTurns turns([&](int) { seen.push_back(scalar(db, "PRAGMA secure_delete")); });
            runTask(db.rebuildIndex());
        }
        Console::setSink(previous);
        // Setting the old index aside writes the pages of it that change before they are freed,
        // some of them more than once through this small cache: about three quarters of the
        // index's size. Zeroing every freed page and writing it out would come to as much again.
        EXPECT_GT(written, 0);
        EXPECT_LT(double(written), 1.2 * double(bytes));
        EXPECT_NE(std::find(seen.begin(), seen.end(), k.during), seen.end());
        if (k.mode == 0) {
            EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](qint64 m) { return m == 0; }));
        }
        EXPECT_EQ(scalar(db, "PRAGMA secure_delete"), k.mode);
    }

    // Once the rebuild deletes the fast way, its next write fails.
    c.exec("PRAGMA secure_delete = ON");
    bool fast = false;
    {
        LoopTurns turns([&](int) {
            if (fast || scalar(db, "PRAGMA secure_delete") != IndexSchema::kSecureDeleteFast) return;
            fast = true;
            c.exec("PRAGMA query_only = ON");
        });
        EXPECT_ANY_THROW(runTask(db.rebuildIndex()));
    }
    c.exec("PRAGMA query_only = OFF");
    EXPECT_TRUE(fast);
    EXPECT_EQ(scalar(db, "PRAGMA secure_delete"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), 600);
}

namespace {
// The full-text tables' pending-buffer settings, as "table bytes", in the order they ran.
int onPendingStatement(unsigned, void* seen, void* statement, void*) {
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    if (!sql) return 0;
    const std::string text(sql);
    sqlite3_free(sql);
    const auto into = text.find("INSERT INTO "), option = text.find("VALUES ('hashsize', ");
    if (into == 0 && option != std::string::npos) {
        const std::string table = text.substr(12, text.find('(') - 12);
        const std::string bytes = text.substr(option + 20, text.find(')', option) - option - 20);
        static_cast<std::vector<std::string>*>(seen)->push_back(table + " " + bytes);
    }
    return 0;
}
} // namespace

// A rebuild fills each full-text table with a buffer of pending terms in proportion to the notes,
// never below the tables' own, and sets their own back once it is filled; a check that loads notes
// keeps their own.
TEST(DatabaseSync, ARebuildFillsTheFullTextTablesWithABufferInProportionToTheNotes) {
    struct Case {
        qsizetype notes;
        int bytes;
    };
    const int own = IndexSchema::kPendingBytes;
    for (const Case& c : {Case{0, own}, Case{100000, own}, Case{250000, 2500000}, Case{1000000, 10000000},
                          Case{100000000, 32 * 1024 * 1024}})
        EXPECT_EQ(IndexSchema::fillPendingBytes(c.notes), c.bytes) << c.notes;

    auto& db = DatabaseService::instance();
    writeNoteFiles(300, "tern");
    runTask(db.rebuildIndex());
    std::vector<std::string> seen;
    sqlite3_trace_v2(connection(db).getHandle(), SQLITE_TRACE_STMT, &onPendingStatement, &seen);
    runTask(db.rebuildIndex());
    const std::string fill = std::to_string(IndexSchema::fillPendingBytes(300)), rest = std::to_string(own);
    EXPECT_EQ(seen, (std::vector<std::string>{"entries_search " + fill, "entries_search " + rest,
                                              "entries_tags " + fill, "entries_tags " + rest}));
    seen.clear();
    // A file the index has not seen is loaded by the next check, with the tables' own buffer.
    writeFile(QStringLiteral("gannet.md"),
              noteFile(QStringLiteral("gannet-1"), QStringLiteral("Gannet"), QStringLiteral("gannet.md")));
    Platform::preferences().setInt(QStringLiteral("db_verified_count"), -1);
    runTask(db.verifyAndSyncIndex());
    sqlite3_trace_v2(connection(db).getHandle(), 0, nullptr, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"entries_search " + rest, "entries_search " + rest}));
}

namespace {
// The threads a statement with the given text ran on, caught as SQLite starts it.
struct StatementThreads {
    const char* text;
    std::vector<std::thread::id> threads;

    static int onStatement(unsigned, void* self, void* statement, void*) {
        auto* me = static_cast<StatementThreads*>(self);
        if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
            sql && std::strcmp(sql, me->text) == 0)
            me->threads.push_back(std::this_thread::get_id());
        return 0;
    }
};
} // namespace

// The commit of a rebuild reads back much of the write-ahead log (a page written to it twice makes
// it check the frames after anew), seconds at a million notes: a worker commits, not the loop.
TEST(DatabaseSync, RebuildCommitsOffTheEventLoop) {
    auto& db = DatabaseService::instance();
    writeNoteFiles(200, "auk");
    runTask(db.rebuildIndex());
    StatementThreads commits{"COMMIT", {}};
    sqlite3_trace_v2(connection(db).getHandle(), SQLITE_TRACE_STMT, &StatementThreads::onStatement, &commits);
    runTask(db.rebuildIndex());
    sqlite3_trace_v2(connection(db).getHandle(), 0, nullptr, nullptr);
    ASSERT_EQ(commits.threads.size(), 1u);
    EXPECT_NE(commits.threads.front(), std::this_thread::get_id());
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("auk"))).size(), 200u);
}

namespace {

// SQLite's default file system, watched from the first use of this on: the temporary files it
// opens for statement journals. Registered for the rest of the process, since the connection
// keeps it.
struct WatchedFiles {
    static inline sqlite3_vfs* base = nullptr;
    static inline sqlite3_vfs watched{};
    static inline int statementJournals = 0;
    static inline int databases = 0;

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        if (flags & SQLITE_OPEN_SUBJOURNAL) ++statementJournals;
        if (flags & SQLITE_OPEN_MAIN_DB) ++databases;
        return base->xOpen(base, name, file, flags, outFlags);
    }
    static void watch() {
        if (base) return;
        base = sqlite3_vfs_find(nullptr);
        watched = *base;
        watched.zName = "watched";
        watched.xOpen = &WatchedFiles::open;
        sqlite3_vfs_register(&watched, 1);
    }
};

} // namespace

// A rebuild over an index, and a check that indexes every file, write through the write-ahead log
// alone: the journal each statement keeps stays in memory, where with pages of 16 KB nearly every
// row write would spill it into a temporary file.
TEST(DatabaseSync, RebuildAndCheckKeepStatementJournalsOutOfTemporaryFiles) {
    WatchedFiles::watch(); // before the database is first opened
    auto& db = DatabaseService::instance();
    writeNoteFiles(600, "fulmar");
    runTask(db.rebuildIndex());
    runTask(db.rebuildIndex());
    runTask(db.clearAllEntries());
    Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));
    EXPECT_TRUE(runTask(db.verifyAndSyncIndex()));
    EXPECT_GT(WatchedFiles::databases, 0);
    EXPECT_EQ(WatchedFiles::statementJournals, 0);
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("fulmar"))).size(), 600u);
    EXPECT_EQ(indexRowids(db), ftsRowids(db));
}

// Files are read a bounded number of chunks ahead of the rows being written, never all at once: a
// file deleted once the rebuild has begun, near the end of the listing, is not indexed.
TEST(DatabaseSync, RebuildReadsTheFolderInBoundedBatches) {
    auto& db = DatabaseService::instance();
    constexpr int kFiles = 3000;
    writeNoteFiles(kFiles, "shag");
    const QString last = notesDir() + QStringLiteral("/bulk-%1.md").arg(kFiles - 1, 5, 10, QLatin1Char('0'));
    {
        LoopTurns turns([&](int turn) {
            if (turn == 1) QFile::remove(last);
        });
        runTask(db.rebuildIndex());
    }
    EXPECT_FALSE(QFile::exists(last));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), kFiles - 1);
}

// A worker lists the folder while the event loop goes on: notes saved meanwhile are newer than the
// listing, so a rebuild keeps their rows and a full check does not take them for stale.
TEST(DatabaseSync, NotesSavedWhileTheFolderIsListedKeepTheirRows) {
    auto& db = DatabaseService::instance();
    writeNoteFiles(3000, "gannet");
    int n = 100;
    for (const bool rebuild : {true, true, true, false, false, false}) {
        runTask(db.rebuildIndex());
        Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));
        ++n;
        const Entry saved = note(n, QStringLiteral("Saved while listing %1").arg(n));
        // The save starts while the folder is listed and may end after the index work: both are
        // waited for before the index is looked at.
        // Now and then the index work ends before the loop has turned once; that run had no
        // listing to save into, so it is made again.
        std::optional<QCoro::Task<int>> saving;
        for (int attempt = 0; attempt < 5 && !saving; ++attempt) {
            if (attempt > 0) {
                runTask(db.rebuildIndex());
                Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));
            }
            LoopTurns turns([&](int turn) {
                if (turn == 1) saving.emplace(db.insertEntry(saved));
            });
            runTask(rebuild ? db.rebuildIndex() : [](DatabaseService& d) -> QCoro::Task<void> {
                co_await d.verifyAndSyncIndex();
            }(db));
        }
        ASSERT_TRUE(saving) << "the index work never gave the loop a turn";
        runTask(std::move(*saving));
        EXPECT_EQ(ids(runTask(db.searchEntries(QStringLiteral("listing %1").arg(n)))),
                  QStringList{saved.id()})
            << (rebuild ? "rebuild" : "check");
        EXPECT_EQ(indexRowids(db), ftsRowids(db));
    }
}

namespace {
void setModified(const QString& relPath, const QDateTime& when) {
    QFile f(notesDir() + QLatin1Char('/') + relPath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// A note file whose header YAML refuses (an alias): it reads only through recovery.
QByteArray damagedNoteFile(const QString& id) {
    return "---\nid: " + id.toUtf8() +
           "\ncreatedAt: 2024-02-01T10:00:00.000\nupdatedAt: 2024-02-01T10:00:00.000\n"
           "base: &b work\ntags:\n  - *b\npinned: false\narchived: false\n---\n\nDamaged header";
}

QByteArray unnamedNoteFile(const QString& id, const QString& body) {
    return "---\nid: " + id.toUtf8() +
           "\ncreatedAt: 2024-02-01T10:00:00.000\nupdatedAt: 2024-02-01T10:00:00.000\n\n"
           "pinned: false\narchived: false\n\n\n---\n\n" +
           body.toUtf8();
}

// A start of the app: its own connection to the index, closed at the end, with the commit's
// checkpoint on a worker done before the next start opens the file.
template <typename F> void start(F&& body) {
    {
        DatabaseService db(MarkdownStorageService::instance(), AppLogger::instance());
        body(db);
    }
    QThreadPool::globalInstance()->waitForDone();
}

std::optional<QString> rowFile(DatabaseService& db, const QString& id) {
    SQLite::Statement q(connection(db), "SELECT filename FROM entries_index WHERE id = ?");
    q.bind(1, id.toStdString());
    if (!q.executeStep()) return std::nullopt;
    return QString::fromStdString(q.getColumn(0).getString());
}
} // namespace

// Two files holding one note: one of them is chosen, the same at every start, the other is logged
// once, and the starts after the first take the fast path.
TEST(DatabaseSync, TwoFilesOfOneNoteKeepOneChosenRowOverThreeStarts) {
    auto& storage = MarkdownStorageService::instance();
    runTask(storage.initialize());
    const QDateTime older = QDateTime::currentDateTime().addDays(-3);
    const QDateTime newer = QDateTime::currentDateTime().addDays(-1);
    const QString a = QStringLiteral("dup-a.md"), b = QStringLiteral("dup-b.md");
    struct Case {
        const char* name;
        QByteArray a, b;
        bool aOlder;
        std::optional<QString> rowBefore; // the row an earlier start left
        QString kept;
    };
    const QString id = QStringLiteral("twice");
    const Case cases[] = {
        {"a copy whose header names the original", noteFile(id, "original", a), noteFile(id, "copy", a),
         false, b, a},
        {"neither header names a file", unnamedNoteFile(id, "one"), unnamedNoteFile(id, "two"), false,
         std::nullopt, b},
        {"both name themselves, the row of an earlier start", noteFile(id, "one", a), noteFile(id, "two", b),
         true, b, b},
        {"both name themselves, no row yet", noteFile(id, "one", a), noteFile(id, "two", b), true,
         std::nullopt, a},
        {"a damaged header against a whole copy", damagedNoteFile(id), noteFile(id, "copy", a), true,
         std::nullopt, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(a, c.a);
        writeFile(b, c.b);
        writeFile(QStringLiteral("other.md"), noteFile(QStringLiteral("other"), "other", "other.md"));
        setModified(a, c.aOlder ? older : newer);
        setModified(b, c.aOlder ? newer : older);
        start([&](DatabaseService& db) {
            runTask(db.database())->exec("DELETE FROM entries_index");
            if (!c.rowBefore) return;
            const auto row = runTask(storage.readEntry(*c.rowBefore));
            ASSERT_TRUE(row.has_value());
            runTask(db._updateIndex(row->copyWith({.filename = *c.rowBefore})));
        });
        Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));

        for (int n = 1; n <= 3; ++n) {
            SCOPED_TRACE(n);
            start([&](DatabaseService& db) {
                ConsoleCapture console;
                runTask(db.verifyAndSyncIndex());
                EXPECT_EQ(rowFile(db, id), c.kept);
                EXPECT_EQ(rowFile(db, QStringLiteral("other")), QStringLiteral("other.md"));
                const qsizetype logged =
                    console.lines().filter(QStringLiteral("duplicates note twice")).size();
                EXPECT_EQ(logged, n == 1 ? 1 : 0);
                EXPECT_EQ(console.contains(QStringLiteral("fast-path skip")), n > 1);
                EXPECT_EQ(indexRowids(db), ftsRowids(db));
            });
        }
        // A rebuild starts from no rows: it makes the choice a first start makes.
        if (!c.rowBefore)
            start([&](DatabaseService& db) {
                runTask(db.rebuildIndex());
                EXPECT_EQ(rowFile(db, id), c.kept);
            });
        for (const QString& f : {a, b, QStringLiteral("other.md")})
            QFile::remove(notesDir() + QLatin1Char('/') + f);
    }
}

// The stored count follows the notes the app adds and deletes itself, a Drive pull's new files
// among them: the start after such a session still takes the fast path.
TEST(DatabaseSync, AStartAfterASessionThatAddedAndDeletedNotesTakesTheFastPath) {
    auto& db = DatabaseService::instance();
    const Entry first = note(1, QStringLiteral("First"));
    const Entry second = note(2, QStringLiteral("Second"));
    runTask(db.insertEntry(first));
    runTask(db.insertEntry(second));
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    ASSERT_EQ(verifiedCount(), 2);

    for (int n = 3; n <= 5; ++n)
        runTask(db.insertEntry(note(n, QStringLiteral("Added in the session"))));
    runTask(db.deleteEntry(first.id()));
    const Entry archived = *runTask(db.getEntryById(second.id()));
    runTask(db.updateEntry(archived.copyWith({.isArchived = true})));
    // A pulled note: its file written first, then its row.
    writeFile(QStringLiteral("pulled.md"),
              noteFile(QStringLiteral("pulled-1"), QStringLiteral("Pulled"), QStringLiteral("pulled.md")));
    const auto pulled = MarkdownStorageService::instance().readEntryFile(QStringLiteral("pulled.md"));
    ASSERT_TRUE(pulled.entry.has_value());
    runTask(db._updateIndex(*pulled.entry));
    runTask(db._updateIndex(*pulled.entry)); // the same note again changes no count

    ConsoleCapture console;
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    EXPECT_TRUE(console.contains(QStringLiteral("fast-path skip (db=5 matches cache)")));
    EXPECT_FALSE(console.contains(QStringLiteral("Verifying index sync with disk...")));
}

// Markdown files that are not notes never have a row: counting them would send every start through
// the folders. Each is named in the application log, with the reason, by the check that met it.
TEST(DatabaseSync, FilesThatAreNotNotesAreNamedOnceAndLeaveTheFastPathOpen) {
    auto& db = DatabaseService::instance();
    runTask(AppLogger::instance().initialize());
    runTask(db.insertEntry(note(1, QStringLiteral("A note"))));
    for (int i = 0; i < 30; ++i)
        writeFile(QStringLiteral("readme-%1.md").arg(i), "# Someone's own file\n\nNo header here.\n");
    writeFile(QStringLiteral("archive/no-id.md"), "---\ntitle: Mine\n---\n\nText\n");
    forgetVerifiedCount();

    EXPECT_FALSE(runTask(db.verifyAndSyncIndex())); // nothing in the index changed
    EXPECT_EQ(verifiedCount(), 1);
    ConsoleCapture console;
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
    EXPECT_TRUE(console.contains(QStringLiteral("fast-path skip (db=1 matches cache)")));

    AppLogger::instance().flush();
    QFile log(AppPaths::documentsDir() + QStringLiteral("/logs/app_log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    for (const QString& name : {QStringLiteral("readme-0.md"), QStringLiteral("readme-29.md"),
                                QStringLiteral("archive/no-id.md")}) {
        const QString line =
            QStringLiteral("[Database] Skipped ") + name + QStringLiteral(" | error=not a note file (");
        EXPECT_EQ(text.count(line), 1) << name.toStdString();
    }
}

// The full check compares the folders with the rows off the event loop: over tens of thousands of
// rows no turn takes more than a frame's 16 ms of processor time. The least of three checks is taken.
TEST(DatabaseSync, TheFullCheckNeverHoldsTheLoopForAFrame) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "times under the sanitizers say nothing of the app's";
#endif
    auto& db = DatabaseService::instance();
    constexpr int kRows = 60000;
    bulkRows(db, kRows, [](int i) { return QStringLiteral("Row %1").arg(i); });
    // The rows' files need be there only as names.
    for (int i = 0; i < kRows; ++i) {
        QFile f(notesDir() + QStringLiteral("/bulk-%1.md").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (int i = 0; i < 3; ++i)
        writeFile(QStringLiteral("fulmar-%1.md").arg(i),
                  noteFile(QStringLiteral("fulmar-%1").arg(i), QStringLiteral("Fulmar"),
                           QStringLiteral("fulmar-%1.md").arg(i)));
    ASSERT_TRUE(QFile::remove(notesDir() + QStringLiteral("/bulk-7.md")));
    double best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 3; ++run) {
        forgetVerifiedCount();
        best = std::min(best, longestTurnMs([](DatabaseService& d) -> QCoro::Task<void> {
                            co_await d.verifyAndSyncIndex();
                        }(db)));
    }
    EXPECT_LT(best, 16.0);
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("fulmar"))).size(), 3u);
    EXPECT_EQ(runTask(db.getFilenameById(QStringLiteral("bulk-7"))), std::nullopt);
    EXPECT_EQ(verifiedCount(), kRows - 1 + 3);
}

// A first start on a folder of notes fills the index as a rebuild does, and says so as soon as a
// first page of the list is in, long before the rest: the list shows cards while it goes on.
TEST(DatabaseSync, AFirstCheckOnAFolderOfNotesTellsWhenAFirstPageIsIn) {
    auto& db = DatabaseService::instance();
    writeNoteFiles(3000, "gannet");
    int calls = 0;
    qint64 rowsThen = 0;
    std::function<void()> firstPage = [&] {
        ++calls;
        rowsThen = scalar(db, "SELECT COUNT(*) FROM entries_index");
    };
    EXPECT_TRUE(runTask(db.verifyAndSyncIndex(firstPage)));
    EXPECT_EQ(calls, 1);
    EXPECT_GE(rowsThen, 50);
    EXPECT_LT(rowsThen, 3000);
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("gannet"))).size(), 3000u);
    EXPECT_EQ(indexRowids(db), ftsRowids(db));
    EXPECT_EQ(verifiedCount(), 3000);
    EXPECT_FALSE(runTask(db.verifyAndSyncIndex()));
}
