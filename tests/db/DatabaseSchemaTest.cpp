// Opening the index database: a new file, an older file whose rows are made again from the note
// files (its queue and deletion log kept), and a SQLite without FTS5.
#include "DbTestSupport.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "platform/PlatformInterfaces.h"
#include "platform/PluginRegistry.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QDir>
#include <QFileInfo>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

QStringList schemaNames(DatabaseService& db, const char* type) {
    SQLite::Statement q(connection(db),
                        "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'"
                        " ORDER BY name");
    q.bind(1, type);
    QStringList names;
    while (q.executeStep())
        names << QString::fromStdString(q.getColumn(0).getString());
    return names;
}

const QStringList kIndexes = {"idx_entries_created", "idx_entries_list", "idx_entries_updated",
                              "idx_pq_entry", "idx_pq_status"};

} // namespace

TEST(DatabaseSchema, NewFileIsVersion13WithAllTablesTriggersAndIndexes) {
    auto& db = DatabaseService::instance();
    ConsoleCapture console;
    runTask(db.database());

    EXPECT_TRUE(QFileInfo::exists(QDir(PluginRegistry::instance().require<SqlitePlugin>().databasesPath())
                                      .filePath(QStringLiteral("lorelight.db"))));
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 13);
    EXPECT_EQ(scalar(db, "PRAGMA recursive_triggers"), 1);
    const QStringList tables = schemaNames(db, "table");
    for (const char* t : {"entries_index", "deleted_entries_log", "processing_queue", "entries_search"})
        EXPECT_TRUE(tables.contains(QString::fromLatin1(t))) << t;
    EXPECT_EQ(schemaNames(db, "trigger"),
              (QStringList{"entries_search_ad", "entries_search_ai", "entries_search_au", "entries_tags_ad",
                           "entries_tags_ai", "entries_tags_au"}));
    EXPECT_TRUE(tables.contains(QStringLiteral("entries_tags")));
    EXPECT_EQ(schemaNames(db, "index"), kIndexes);
    EXPECT_TRUE(console.contains(QStringLiteral("Performance indexes created (v23)")));
    // Pages of 16 KB, and full-text leaves that fill them.
    EXPECT_EQ(scalar(db, "PRAGMA page_size"), 16384);
    EXPECT_EQ(scalar(db, "SELECT v FROM entries_search_config WHERE k = 'pgsz'"), 16384 - 46);
}

TEST(DatabaseSchema, Version11FileIsRefilledFromTheNoteFilesAndKeepsItsQueueAndLog) {
    auto& storage = MarkdownStorageService::instance();
    runTask(storage.initialize());
    for (int i = 0; i < 3; ++i)
        runTask(storage.writeEntry(note(i, QStringLiteral("Upgrade note %1 about lanterns").arg(i)),
                                   std::nullopt));
    // Damaged files must not stop the upgrade.
    writeFile(QStringLiteral("not-a-note.md"), "just some text, no header\n");
    writeFile(QStringLiteral("trash/unclosed.md"),
              "---\nid: unclosed-header\ncreatedAt: 2024-01-01T00:00:00.000\n");
    writeFile(QStringLiteral("bad-bytes.md"),
              "---\nid: x1\ncreatedAt: 2024-01-01T00:00:00.000\n---\n\n\xff\xfe\n");

    {
        SQLite::Database old(DatabaseService::databasePath().toStdString(),
                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec(R"sql(
            CREATE TABLE entries (id TEXT PRIMARY KEY, content TEXT);
            CREATE TABLE entries_index (id TEXT PRIMARY KEY, filename TEXT UNIQUE, content_preview TEXT,
                                        created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
            CREATE VIRTUAL TABLE entries_search USING fts5(id UNINDEXED, content);
            CREATE TRIGGER entries_search_ai AFTER INSERT ON entries_index BEGIN
              INSERT INTO entries_search(rowid, id, content) VALUES (new.rowid, new.id, new.content_preview);
            END;
            CREATE TABLE processing_queue (id TEXT PRIMARY KEY, entry_id TEXT NOT NULL, task_type TEXT NOT NULL,
                                           status TEXT, created_at TEXT NOT NULL);
            CREATE TABLE deleted_entries_log (id TEXT PRIMARY KEY, deleted_at TEXT NOT NULL);
            INSERT INTO entries VALUES ('old', 'old content');
            INSERT INTO entries_index VALUES ('gone', 'gone.md', 'stale', '2020-01-01T00:00:00.000',
                                              '2020-01-01T00:00:00.000');
            INSERT INTO processing_queue VALUES ('t1', 'gone', 'tagGeneration', 'pending', '2020-01-01T00:00:00.000');
            INSERT INTO deleted_entries_log VALUES ('d1', '2020-01-01T00:00:00.000');
            PRAGMA user_version = 11;
        )sql");
    }

    auto& db = DatabaseService::instance();
    runTask(db.database());

    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 13);
    EXPECT_FALSE(schemaNames(db, "table").contains(QStringLiteral("entries")));
    // The queue and the deletion log survive, in the columns the old tables had.
    const auto tasks = runTask(db.getPendingTasks());
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].id, QStringLiteral("t1"));
    EXPECT_EQ(tasks[0].entryId, QStringLiteral("gone"));
    EXPECT_EQ(tasks[0].retryCount, 0);
    const auto log = runTask(db.getPermanentlyDeletedLog());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, QStringLiteral("d1"));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), 3);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index WHERE id = 'gone'"), 0);
    EXPECT_EQ(schemaNames(db, "index"), kIndexes);
    EXPECT_EQ(indexRowids(db), ftsRowids(db));
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("lantern"))).size(), 3u);
    // A file keeps the page size it was made with; the full-text leaves follow it.
    EXPECT_EQ(scalar(db, "PRAGMA page_size"), 4096);
    EXPECT_EQ(scalar(db, "SELECT v FROM entries_search_config WHERE k = 'pgsz'"), 4096 - 46);
    // The new schema's triggers index every column, not just the content.
    const auto all = runTask(db.getAllEntries());
    ASSERT_EQ(all.size(), 3u);
    for (const Entry& e : all)
        EXPECT_TRUE(e.filename().has_value());
}

// The schema before this one: the same tables, without the whole content in the rows.
TEST(DatabaseSchema, Version12FileKeepsEveryQueuedTaskAndDeletionLogRowWhole) {
    auto& storage = MarkdownStorageService::instance();
    runTask(storage.initialize());
    runTask(storage.writeEntry(note(1, QStringLiteral("Kept note about herons")), std::nullopt));
    {
        SQLite::Database old(DatabaseService::databasePath().toStdString(),
                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec(R"sql(
            CREATE TABLE entries_index (id TEXT PRIMARY KEY, filename TEXT UNIQUE, content_preview TEXT,
              tags TEXT, categories TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
              is_deleted INTEGER DEFAULT 0, is_archived INTEGER DEFAULT 0, is_pinned INTEGER DEFAULT 0,
              has_audio INTEGER DEFAULT 0, has_images INTEGER DEFAULT 0, transcription TEXT,
              formatted_transcript TEXT, place_name TEXT, first_image_path TEXT, audio_path TEXT,
              audio_duration INTEGER, latitude REAL, longitude REAL, image_text TEXT, link_content TEXT,
              device_id TEXT, ai_generated_at TEXT, content_snapshot TEXT);
            CREATE TABLE deleted_entries_log (id TEXT PRIMARY KEY, deleted_at TEXT NOT NULL);
            CREATE TABLE processing_queue (id TEXT PRIMARY KEY, entry_id TEXT NOT NULL,
              task_type TEXT NOT NULL, status TEXT DEFAULT 'pending', image_filename TEXT, url TEXT,
              created_at TEXT NOT NULL, updated_at TEXT, retry_count INTEGER DEFAULT 0, error TEXT);
            CREATE INDEX idx_pq_status ON processing_queue (status, created_at);
            CREATE INDEX idx_pq_entry ON processing_queue (entry_id, status);
            INSERT INTO entries_index (id, filename, content_preview, created_at, updated_at)
              VALUES ('stale', 'stale.md', 'x', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000');
            INSERT INTO deleted_entries_log VALUES ('del-1', '2024-05-01T08:00:00.000');
            INSERT INTO deleted_entries_log VALUES ('del-2', '2024-05-02T09:30:00.250');
            INSERT INTO processing_queue VALUES ('task-1', 'note-7', 'linkFetch', 'running', 'pic.jpg',
              'https://example.com/a', '2024-05-03T10:00:00.000', '2024-05-03T10:05:00.000', 1, 'timeout');
            INSERT INTO processing_queue VALUES ('task-2', 'note-8', 'ocr', 'failed', NULL, NULL,
              '2024-05-03T11:00:00.000', NULL, 2, 'gave up');
            PRAGMA user_version = 12;
        )sql");
    }

    auto& db = DatabaseService::instance();
    runTask(db.database());

    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 13);
    SQLite::Statement log(connection(db),
                          "SELECT id || '|' || deleted_at FROM deleted_entries_log ORDER BY id");
    QStringList logRows;
    while (log.executeStep())
        logRows << QString::fromStdString(log.getColumn(0).getString());
    EXPECT_EQ(logRows, (QStringList{"del-1|2024-05-01T08:00:00.000", "del-2|2024-05-02T09:30:00.250"}));
    SQLite::Statement queue(
        connection(db),
        "SELECT id, entry_id, task_type, status, IFNULL(image_filename, '-'), IFNULL(url, '-'),"
        " created_at, IFNULL(updated_at, '-'), retry_count, error FROM processing_queue"
        " ORDER BY id");
    QStringList queueRows;
    while (queue.executeStep()) {
        QStringList cols;
        for (int c = 0; c < 10; ++c)
            cols << QString::fromStdString(queue.getColumn(c).getString());
        queueRows << cols.join(u'|');
    }
    EXPECT_EQ(queueRows, (QStringList{"task-1|note-7|linkFetch|running|pic.jpg|https://example.com/a|"
                                      "2024-05-03T10:00:00.000|2024-05-03T10:05:00.000|1|timeout",
                                      "task-2|note-8|ocr|failed|-|-|2024-05-03T11:00:00.000|-|2|gave up"}));
    // The rows themselves are made again from the files.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index WHERE id = 'stale'"), 0);
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("herons"))).size(), 1u);
    EXPECT_EQ(schemaNames(db, "index"), kIndexes);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_temp_master"), 0);
}

TEST(DatabaseSchema, WithoutFts5TheSchemaIsMadeAndSearchFallsBackToLike) {
    auto& db = DatabaseService::instance();
    db.setOptions({.fts5 = false});
    ConsoleCapture console;
    runTask(db.database());

    EXPECT_TRUE(
        console.contains(QStringLiteral("FTS5 not available on this device, skipping FTS table creation")));
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 13);
    const QStringList tables = schemaNames(db, "table");
    EXPECT_TRUE(tables.contains(QStringLiteral("entries_index")));
    EXPECT_TRUE(tables.contains(QStringLiteral("deleted_entries_log")));
    EXPECT_TRUE(tables.contains(QStringLiteral("processing_queue")));
    EXPECT_FALSE(tables.contains(QStringLiteral("entries_search")));
    EXPECT_TRUE(schemaNames(db, "trigger").isEmpty());
    EXPECT_EQ(schemaNames(db, "index"), kIndexes);

    runTask(db.insertEntry(note(1, QStringLiteral("Planting tomatoes"))));
    runTask(db.insertEntry(note(2, QStringLiteral("Shopping"), {.tags = QStringList{"GARDENING"}})));
    runTask(db.insertEntry(
        note(3, QStringLiteral("Walk"),
             {.latitude = 1.0, .longitude = 2.0, .placeName = QStringLiteral("Botanic Garden")})));
    runTask(db.insertEntry(note(4, QStringLiteral("Unrelated"))));
    console.clear();
    const auto found = runTask(db.searchEntries(QStringLiteral("garden")));
    EXPECT_TRUE(console.contains(QStringLiteral("FTS5 search failed, falling back to LIKE")));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].content(), QStringLiteral("Walk"));
    EXPECT_EQ(found[1].content(), QStringLiteral("Shopping"));
}

TEST(DatabaseSchema, NewerFileIsOpenedUnchanged) {
    {
        SQLite::Database later(DatabaseService::databasePath().toStdString(),
                               SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        later.exec(
            "CREATE TABLE processing_queue (id TEXT PRIMARY KEY, entry_id TEXT NOT NULL, task_type TEXT"
            " NOT NULL, status TEXT, created_at TEXT NOT NULL);"
            "INSERT INTO processing_queue VALUES ('t1', 'e1', 'ocr', 'pending', '2030-01-01T00:00:00.000');"
            "PRAGMA user_version = 13;");
    }
    auto& db = DatabaseService::instance();
    runTask(db.database());
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 13);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM processing_queue"), 1);
}

TEST(DatabaseSchema, FailedOpeningStaysFailed) {
    // A folder where the database file should be cannot be opened as a database.
    ASSERT_TRUE(QDir().mkpath(DatabaseService::databasePath()));
    auto& db = DatabaseService::instance();
    EXPECT_THROW(runTask(db.database()), std::exception);
    ASSERT_TRUE(QDir(DatabaseService::databasePath()).removeRecursively());
    EXPECT_THROW(runTask(db.getAllEntriesCount()), std::exception);
}
