// The search on a worker's connection: for every kind of search text it counts and lists what the
// index's own search gives, whether it reads each match or walks the list.
#include "DbTestSupport.h"
#include "RunTask.h"
#include "services/store/DatabaseService.h"
#include "services/store/IndexReader.h"

#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <thread>

using namespace dbtest;

TEST(SearchReader, CountsAndListsWhatTheIndexSearchGives) {
    auto& db = DatabaseService::instance();
    constexpr size_t kShown = 100;
    // "harbour" is in more notes than are read one by one, so its search walks the list; the
    // other words are in fewer. Notes share creation times, some are pinned, archived or trashed,
    // and the texts go beyond ASCII.
    const int many = int(DatabaseService::SearchReader::kReadEachMatches) + 800;
    const QStringList words = {"lantern", "lanterns", "café", "Straße", "harbourside", "lant2go",
                               "naïve",   "strasse",  "quay", "京都",   "foo.bar",     "harbour_master"};
    bulkRows(
        db, many,
        [&](int i) {
            QString text = i % 9 == 4 ? QStringLiteral("no such word") : QStringLiteral("Harbour walk");
            return text + u' ' + words[i % words.size()] + QStringLiteral(" qz%1").arg(i % 60);
        },
        [](int i) { return day(i % 40, i % 3); });
    SQLite::Database& conn = connection(db);
    conn.exec("UPDATE entries_index SET is_pinned = 1 WHERE rowid % 23 = 0");
    conn.exec("UPDATE entries_index SET is_archived = 1 WHERE rowid % 31 = 0");
    conn.exec("UPDATE entries_index SET is_deleted = 1 WHERE rowid % 37 = 0");

    const std::vector<const char*> queries = {
        "harbour", "HARBOUR walk", "harb", "lantern",  "lanterns",       "lant",    "café",
        "cafe",    "straße",       "stra", "naïve",    "quay",           "京都",    "foo.bar",
        "qz",      "qz1",          "qz59", "walk qz3", "harbour_master", "zyzzyva", "harbour zyzzyva",
        "a",
    };
    const auto expectSameAsTheIndexSearch = [&](const char* how) {
        SCOPED_TRACE(how);
        const std::optional<std::string> file = runTask(db.fileForReaders());
        ASSERT_TRUE(file);
        DatabaseService::SearchReader reader(*file, true);
        for (const char* query : queries) {
            SCOPED_TRACE(query);
            const QString text = QString::fromUtf8(query);
            const std::vector<Entry> all = runTask(db.searchEntries(text));
            const DatabaseService::SearchReader::Page page = reader.search(text, kShown);
            EXPECT_EQ(page.total, qsizetype(all.size()));
            EXPECT_EQ(ids(page.first), ids(all).mid(0, kShown));
        }
    };
    expectSameAsTheIndexSearch("a small index: prefix terms");
    // A row far past the others (a note in the trash, matching nothing) makes the index look
    // large: prefixes are written out as the index's terms.
    conn.exec("INSERT INTO entries_index (rowid, id, created_at, updated_at, is_deleted) VALUES (" +
              std::to_string(DatabaseService::SearchReader::kWriteOutFromRows) +
              ", 'far', '2020-01-01T00:00:00', '2020-01-01T00:00:00', 1)");
    expectSameAsTheIndexSearch("a large index: terms written out");
    // Row ids may be set by hand as far apart as SQLite allows.
    conn.exec("INSERT INTO entries_index (rowid, id, created_at, updated_at, is_deleted) VALUES (" +
              std::to_string(std::numeric_limits<qint64>::max()) +
              ", 'farthest', '2020-01-01T00:00:00', '2020-01-01T00:00:00', 1)");
    expectSameAsTheIndexSearch("the highest row id there can be");
    // Both ways of ordering are taken.
    EXPECT_GT(runTask(db.searchEntries("harbour")).size(), DatabaseService::SearchReader::kReadEachMatches);
    EXPECT_FALSE(runTask(db.searchEntries("lantern")).empty());
}

// Now and then a reader of the write-ahead log is refused for a moment (a writer resetting the log,
// another connection taking its first look at it): it waits that out on its worker, where a search
// failed before.
TEST(SearchReader, AReaderWaitsOutAMomentaryLockRatherThanFail) {
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("index.db")).toStdString();
    // A connection that holds its file to itself for 300 ms.
    auto holder = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    holder->exec("PRAGMA journal_mode = WAL");
    holder->exec("CREATE TABLE entries_index (id TEXT)");
    holder->exec("INSERT INTO entries_index VALUES ('tern'), ('skua')");
    holder->exec("PRAGMA locking_mode = EXCLUSIVE");
    holder->exec("BEGIN EXCLUSIVE");
    std::thread letGo([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.reset();
    });
    qint64 rows = -1;
    EXPECT_NO_THROW(rows = IndexReader::open(file)->execAndGet("SELECT COUNT(*) FROM entries_index").getInt64());
    letGo.join();
    EXPECT_EQ(rows, 2);
}
