#include "IndexSchema.h"

#include "TagIndex.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QElapsedTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr const char* kCreateEntriesIndex = R"sql(
CREATE TABLE entries_index (
  id TEXT PRIMARY KEY,
  filename TEXT UNIQUE,
  content_preview TEXT,
  tags TEXT,
  categories TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  is_deleted INTEGER DEFAULT 0,
  is_archived INTEGER DEFAULT 0,
  is_pinned INTEGER DEFAULT 0,
  has_audio INTEGER DEFAULT 0,
  has_images INTEGER DEFAULT 0,
  transcription TEXT,
  formatted_transcript TEXT,
  place_name TEXT,
  first_image_path TEXT,
  audio_path TEXT,
  audio_duration INTEGER,
  latitude REAL,
  longitude REAL,
  image_text TEXT,
  link_content TEXT,
  device_id TEXT,
  ai_generated_at TEXT,
  content_snapshot TEXT,
  content TEXT
))sql";

constexpr const char* kCreateDeletedLog = R"sql(
CREATE TABLE deleted_entries_log (
  id TEXT PRIMARY KEY,
  deleted_at TEXT NOT NULL
))sql";

constexpr const char* kCreateProcessingQueue = R"sql(
CREATE TABLE processing_queue (
  id TEXT PRIMARY KEY,
  entry_id TEXT NOT NULL,
  task_type TEXT NOT NULL,
  status TEXT DEFAULT 'pending',
  image_filename TEXT,
  url TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT,
  retry_count INTEGER DEFAULT 0,
  error TEXT
))sql";

// Contentless: the texts live in entries_index; the full-text table keeps only its index, so the
// delete triggers must hand back exactly the values the insert trigger indexed. It indexes the
// whole content (the last column, so the list queries never read it), not the 500-character preview.
constexpr const char* kCreateFts = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS entries_search USING fts5(
  id UNINDEXED, content, tags, categories, transcription, image_text, link_content, place_name,
  content=''
))sql";

// While a row of index_load_held exists, a bulk load makes the full-text entries of its rows
// itself (IndexLoadSlice); outside a slice the table is empty.
constexpr const char* kCreateLoadHeld = "CREATE TABLE IF NOT EXISTS index_load_held (held INTEGER)";

constexpr const char* kTriggerInsert = R"sql(
CREATE TRIGGER IF NOT EXISTS entries_search_ai AFTER INSERT ON entries_index
WHEN NOT EXISTS (SELECT 1 FROM index_load_held) BEGIN
  INSERT INTO entries_search(rowid, id, content, tags, categories, transcription, image_text,
                             link_content, place_name)
  VALUES (new.rowid, new.id, new.content, new.tags, new.categories, new.transcription,
          new.image_text, new.link_content, new.place_name);
END)sql";

constexpr const char* kTriggerDelete = R"sql(
CREATE TRIGGER IF NOT EXISTS entries_search_ad AFTER DELETE ON entries_index BEGIN
  INSERT INTO entries_search(entries_search, rowid, id, content, tags, categories, transcription,
                             image_text, link_content, place_name)
  VALUES ('delete', old.rowid, old.id, old.content, old.tags, old.categories,
          old.transcription, old.image_text, old.link_content, old.place_name);
END)sql";

constexpr const char* kTriggerUpdate = R"sql(
CREATE TRIGGER IF NOT EXISTS entries_search_au AFTER UPDATE ON entries_index BEGIN
  INSERT INTO entries_search(entries_search, rowid, id, content, tags, categories, transcription,
                             image_text, link_content, place_name)
  VALUES ('delete', old.rowid, old.id, old.content, old.tags, old.categories,
          old.transcription, old.image_text, old.link_content, old.place_name);
  INSERT INTO entries_search(rowid, id, content, tags, categories, transcription, image_text,
                             link_content, place_name)
  VALUES (new.rowid, new.id, new.content, new.tags, new.categories, new.transcription,
          new.image_text, new.link_content, new.place_name);
END)sql";

// While a bulk load fills the full-text table afterwards (a rebuild), its one row holds the row id up
// to which the table has entries: the triggers below keep up the entries of those rows only, and
// the fill indexes the rows above it in row-id order, a rebuilt row or one saved meanwhile alike.
constexpr const char* kCreateFill = "CREATE TABLE IF NOT EXISTS entries_search_fill (done INTEGER NOT NULL)";

#define FTS_COVERS(ROW) " WHERE NOT EXISTS (SELECT 1 FROM entries_search_fill WHERE done < " ROW ".rowid)"
#define FTS_ADD_NEW                                                                                          \
    "INSERT INTO entries_search(rowid, id, content, tags, categories, transcription, image_text,"            \
    " link_content, place_name) SELECT new.rowid, new.id, new.content, new.tags, new.categories,"            \
    " new.transcription, new.image_text, new.link_content, new.place_name" FTS_COVERS("new") ";"
#define FTS_DROP_OLD                                                                                         \
    "INSERT INTO entries_search(entries_search, rowid, id, content, tags, categories, transcription,"        \
    " image_text, link_content, place_name) SELECT 'delete', old.rowid, old.id, old.content, old.tags,"     \
    " old.categories, old.transcription, old.image_text, old.link_content, old.place_name"                  \
    FTS_COVERS("old") ";"

constexpr const char* kFillTriggers[] = {
    "CREATE TRIGGER entries_search_ai AFTER INSERT ON entries_index BEGIN " FTS_ADD_NEW " END",
    "CREATE TRIGGER entries_search_ad AFTER DELETE ON entries_index BEGIN " FTS_DROP_OLD " END",
    "CREATE TRIGGER entries_search_au AFTER UPDATE ON entries_index BEGIN " FTS_DROP_OLD " " FTS_ADD_NEW " END",
};

constexpr const char* kFtsTriggerNames[] = {"entries_search_ai", "entries_search_ad", "entries_search_au"};

constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_entries_list ON entries_index"
    " (is_deleted, is_archived, is_pinned DESC, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_entries_updated ON entries_index (is_deleted, updated_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_entries_created ON entries_index (is_deleted, is_archived, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_pq_status ON processing_queue (status, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_pq_entry ON processing_queue (entry_id, status)",
};

// The indexes over entries_index that a rebuild drops and makes anew.
constexpr const char* kListIndexNames[] = {"idx_entries_list", "idx_entries_updated", "idx_entries_created"};

// Names of this schema and of earlier ones ("entries"), in the order they are dropped.
constexpr const char* kDropNames[] = {
    "entries_search_ai", "entries_search_ad",   "entries_search_au",  "entries_search",
    "entries_index",     "deleted_entries_log", "processing_queue",   "entries",
    "index_load_held",   "entries_index_old",   "entries_search_old", "entries_search_fill",
    "entries_tags_old",
};

// The tables an upgrade carries over, with the columns of this schema, and the temporary table
// each is copied to meanwhile.
struct KeptTable {
    const char* name;
    const char* aside;
    std::vector<const char*> columns;
};
const std::vector<KeptTable>& keptTables() {
    static const std::vector<KeptTable> tables = {
        {"deleted_entries_log", "kept_deleted_entries_log", {"id", "deleted_at"}},
        {"processing_queue",
         "kept_processing_queue",
         {"id", "entry_id", "task_type", "status", "image_filename", "url", "created_at", "updated_at",
          "retry_count", "error"}},
    };
    return tables;
}

// A leaf of the full-text table fills a database page, as the table's default of 4050 bytes does
// for pages of 4 KB: what is left is the room the page and the row need for themselves.
constexpr int kPageOverhead = 46;
constexpr int kDefaultLeafSize = 4096 - kPageOverhead;

void makeFtsTable(SQLite::Database& db) {
    db.exec(kCreateFts);
    SQLite::Statement q(db, "INSERT INTO entries_search(entries_search, rank) VALUES ('pgsz', ?)");
    q.bind(1, db.execAndGet("PRAGMA page_size").getInt() - kPageOverhead);
    q.exec();
}

// The leaf size a full-text table's configuration names (our own table names only).
int leafSize(SQLite::Database& db, const char* configTable) {
    SQLite::Statement q(db, std::string("SELECT v FROM ") + configTable + " WHERE k = 'pgsz'");
    return q.executeStep() ? q.getColumn(0).getInt() : kDefaultLeafSize;
}

// A statement on the connection's own handle, for binding one statement's column values straight
// into another's parameters.
struct RawStatement {
    RawStatement(SQLite::Database& db, const char* sql)
        : handle(db.getHandle()) {
        check(sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr));
    }
    ~RawStatement() { sqlite3_finalize(stmt); }
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    void check(int rc) const {
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw SQLite::Exception(handle, rc);
    }
    void run() {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        check(rc);
    }

    sqlite3* handle;
    sqlite3_stmt* stmt = nullptr;
};

bool objectExists(SQLite::Database& db, const char* type, const char* name) {
    SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?");
    q.bind(1, type);
    q.bind(2, name);
    return q.executeStep();
}

} // namespace

int IndexSchema::rebuildCacheKiB(int restKiB, qsizetype notes) {
    constexpr qint64 kMostKiB = 176000;
    const qint64 wide = std::min(kMostKiB, qint64(restKiB) + std::max<qsizetype>(0, notes) / 7);
    return int(std::max(qint64(restKiB), wide));
}

int IndexSchema::fillPendingBytes(qsizetype notes) {
    constexpr qint64 kMost = 32 * 1024 * 1024;
    return int(std::clamp<qint64>(qint64(notes) * 10, kPendingBytes, kMost));
}

int IndexSchema::cacheKiB(SQLite::Database& db) {
    // Negative: KiB; positive: pages.
    const qint64 size = db.execAndGet("PRAGMA cache_size").getInt64();
    if (size <= 0) return int(-size);
    return int(size * db.execAndGet("PRAGMA page_size").getInt64() / 1024);
}

void IndexSchema::setCacheKiB(SQLite::Database& db, int kib) {
    // PRAGMA takes no bound parameters; the value is an integer we produce.
    db.exec("PRAGMA cache_size = -" + std::to_string(kib));
}

int IndexSchema::secureDelete(SQLite::Database& db) {
    return db.execAndGet("PRAGMA secure_delete").getInt();
}

void IndexSchema::setSecureDelete(SQLite::Database& db, int mode) {
    // The pragma reads any number as a boolean: the fast way has a name of its own.
    db.exec(mode == kSecureDeleteFast ? "PRAGMA secure_delete = FAST"
                                      : "PRAGMA secure_delete = " + std::to_string(mode != 0));
}

std::optional<QString> IndexSchema::create(SQLite::Database& db) {
    db.exec(kCreateEntriesIndex);
    db.exec(kCreateDeletedLog);
    db.exec(kCreateProcessingQueue);
    std::optional<QString> ftsError;
    try {
        createFtsTable(db);
    } catch (const std::exception& e) {
        ftsError = QString::fromStdString(e.what());
    }
    addIndexes(db);
    return ftsError;
}

void IndexSchema::createFtsTable(SQLite::Database& db) {
    db.exec(kCreateLoadHeld);
    makeFtsTable(db);
    db.exec(kTriggerInsert);
    db.exec(kTriggerDelete);
    db.exec(kTriggerUpdate);
    TagIndex::create(db);
}

void IndexSchema::addIndexes(SQLite::Database& db) {
    for (const char* sql : kIndexes)
        db.exec(sql);
}

void IndexSchema::dropAll(SQLite::Database& db) {
    TagIndex::drop(db);
    for (const char* name : kDropNames) {
        // A name is a table in one schema and a trigger in another; the names are our own
        // constants, never outside text, so they may be spliced into the statement.
        if (objectExists(db, "table", name)) db.exec(std::string("DROP TABLE IF EXISTS \"") + name + "\"");
        if (objectExists(db, "trigger", name))
            db.exec(std::string("DROP TRIGGER IF EXISTS \"") + name + "\"");
    }
}

void IndexSchema::setKeptRowsAside(SQLite::Database& db) {
    for (const KeptTable& t : keptTables()) {
        db.exec(std::string("DROP TABLE IF EXISTS temp.") + t.aside);
        if (!objectExists(db, "table", t.name)) continue;
        db.exec(std::string("CREATE TEMP TABLE ") + t.aside + " AS SELECT * FROM main." + t.name);
    }
}

void IndexSchema::takeKeptRowsBack(SQLite::Database& db) {
    for (const KeptTable& t : keptTables()) {
        std::vector<std::string> had;
        {
            SQLite::Statement q(db, "SELECT name FROM pragma_table_info(?, 'temp')");
            q.bind(1, t.aside);
            while (q.executeStep())
                had.push_back(q.getColumn(0).getString());
        }
        if (had.empty()) continue;
        // Only names of our own list reach the statement, never a name read from the file.
        std::string columns;
        for (const char* c : t.columns) {
            if (std::find(had.begin(), had.end(), c) == had.end()) continue;
            if (!columns.empty()) columns += ", ";
            columns += c;
        }
        // A row without a value the new table requires, or a second row of one id, is skipped.
        if (!columns.empty())
            db.exec(std::string("INSERT OR IGNORE INTO main.") + t.name + " (" + columns + ") SELECT " +
                    columns + " FROM temp." + t.aside);
        db.exec(std::string("DROP TABLE temp.") + t.aside);
    }
}

bool IndexSchema::dropOneListIndex(SQLite::Database& db) {
    for (const char* name : kListIndexNames) {
        if (!objectExists(db, "index", name)) continue;
        db.exec(std::string("DROP INDEX ") + name);
        return true;
    }
    return false;
}

void IndexSchema::setRowsAside(SQLite::Database& db) {
    const bool fts = hasFtsTable(db);
    if (fts) {
        // Its triggers would follow entries_index into the set-aside name. The tag index is set
        // aside like the full-text table.
        TagIndex::setAside(db);
        db.exec("DROP TRIGGER IF EXISTS entries_search_ai");
        db.exec("DROP TRIGGER IF EXISTS entries_search_ad");
        db.exec("DROP TRIGGER IF EXISTS entries_search_au");
        // Emptying the full-text table in place frees all its pages in one statement; renamed, it
        // is emptied a slice at a time like the rows.
        db.exec("ALTER TABLE entries_search RENAME TO entries_search_old");
        makeFtsTable(db);
    }
    // The index names go with the table; the new table takes them over.
    for (const char* name : kListIndexNames)
        db.exec(std::string("DROP INDEX IF EXISTS ") + name);
    db.exec("DROP TABLE IF EXISTS entries_index_old");
    db.exec("ALTER TABLE entries_index RENAME TO entries_index_old");
    db.exec(kCreateEntriesIndex);
    for (const char* sql : kIndexes)
        db.exec(sql);
    // No triggers yet: rows written without them need no statement journal each, and the full-text
    // table's pending terms are not flushed into a segment at every row (beginFullTextFill).
}

void IndexSchema::beginFullTextFill(SQLite::Database& db) {
    db.exec(kCreateFill);
    db.exec("INSERT INTO entries_search_fill (done) VALUES (0)");
    for (const char* name : kFtsTriggerNames)
        db.exec(std::string("DROP TRIGGER IF EXISTS ") + name);
    for (const char* sql : kFillTriggers)
        db.exec(sql);
    TagIndex::drop(db);
    TagIndex::addForFilling(db);
}

bool IndexSchema::fullTextFillStep(SQLite::Database& db, double budgetMs) {
    if (!objectExists(db, "table", "entries_search_fill")) return false;
    qint64 done = 0;
    {
        SQLite::Statement mark(db, "SELECT done FROM entries_search_fill");
        if (!mark.executeStep()) return false;
        done = mark.getColumn(0).getInt64();
    }
    QElapsedTimer clock;
    clock.start();
    // One row a statement: a statement of several rows (INSERT ... SELECT, or one fired by a
    // trigger) keeps a statement journal, and opening one makes the full-text table write out its
    // pending terms as a segment of their own; row by row they gather into segments of the
    // table's own size, as one long statement would make.
    RawStatement rows(db, "SELECT rowid, id, content, tags, categories, transcription, image_text,"
                          " link_content, place_name FROM entries_index WHERE rowid > ? ORDER BY rowid LIMIT 64");
    RawStatement add(db, "INSERT INTO entries_search(rowid, id, content, tags, categories, transcription,"
                         " image_text, link_content, place_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bool more = true;
    while (more && double(clock.nsecsElapsed()) / 1e6 < budgetMs) {
        sqlite3_reset(rows.stmt);
        sqlite3_bind_int64(rows.stmt, 1, done);
        more = false;
        int rc;
        while ((rc = sqlite3_step(rows.stmt)) == SQLITE_ROW) {
            more = true;
            for (int c = 0; c < 9; ++c)
                sqlite3_bind_value(add.stmt, c + 1, sqlite3_column_value(rows.stmt, c));
            add.run();
            done = sqlite3_column_int64(rows.stmt, 0);
        }
        rows.check(rc);
    }
    SQLite::Statement move(db, "UPDATE entries_search_fill SET done = ?");
    move.bind(1, static_cast<int64_t>(done));
    move.exec();
    if (more) return true;
    // Every row is in: the triggers of the finished table take over, in the same turn.
    for (const char* name : kFtsTriggerNames)
        db.exec(std::string("DROP TRIGGER ") + name);
    db.exec("DROP TABLE entries_search_fill");
    db.exec(kTriggerInsert);
    db.exec(kTriggerDelete);
    db.exec(kTriggerUpdate);
    return false;
}

void IndexSchema::keepRowsSetAside(SQLite::Database& db, const QSet<QString>& ids) {
    // Both tables are made by one statement, so their columns line up.
    SQLite::Statement q(db, "INSERT INTO entries_index SELECT * FROM entries_index_old WHERE id = ?");
    for (const QString& id : ids) {
        q.reset();
        q.bind(1, id.toStdString());
        q.exec();
    }
}

bool IndexSchema::dropRowsSetAside(SQLite::Database& db, int limit) {
    for (const std::string old : {"entries_search_old", "entries_tags_old"}) {
        if (!objectExists(db, "table", old.c_str())) continue;
        // Its blocks, straight from the table that holds them: the set-aside index is never read
        // again. The two records below row id 11 (its averages and the list of its segments) stay,
        // since the table cannot be opened to be dropped without them.
        // `limit` is counted in leaves of the default size; larger leaves take fewer a step.
        const int leaf = std::max(kDefaultLeafSize, leafSize(db, (old + "_config").c_str()));
        SQLite::Statement q(db, "DELETE FROM " + old + "_data WHERE rowid IN (SELECT rowid FROM " + old +
                                    "_data WHERE rowid > 10 LIMIT ?)");
        q.bind(1, std::max(1, int(qint64(limit) * kDefaultLeafSize / leaf)));
        if (q.exec() == 0) db.exec("DROP TABLE " + old);
        return true;
    }
    SQLite::Statement q(db, "DELETE FROM entries_index_old WHERE rowid IN"
                            " (SELECT rowid FROM entries_index_old LIMIT ?)");
    q.bind(1, limit);
    if (q.exec() > 0) return true;
    db.exec("DROP TABLE entries_index_old");
    return false;
}

void IndexSchema::holdInsertTrigger(SQLite::Database& db) {
    db.exec("INSERT INTO index_load_held (held) VALUES (1)");
}

namespace {
// `table` is one of our own full-text tables, never outside text.
void setFtsOption(SQLite::Database& db, const char* table, const char* option, int value) {
    SQLite::Statement q(db, std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES (?, ?)");
    q.bind(1, option);
    q.bind(2, value);
    q.exec();
}
} // namespace

void IndexSchema::holdMerges(SQLite::Database& db, const char* table, int pendingBytes) {
    setFtsOption(db, table, "automerge", 0);
    // The merges are told and keep up; a crisis merge would still merge a whole level at once.
    setFtsOption(db, table, "crisismerge", 64);
    // Twelve segments a merge: fewer passes over the same terms than eight, and a level kept caught
    // up stays below the crisis count of 16 set back afterwards, even with the next segment added.
    setFtsOption(db, table, "usermerge", 12);
    setFtsOption(db, table, "hashsize", pendingBytes);
}

int IndexSchema::ftsLeafSize(SQLite::Database& db, const char* table) {
    return leafSize(db, (std::string(table) + "_config").c_str());
}

bool IndexSchema::mergeStep(SQLite::Database& db, int pages, const char* table) {
    const int64_t before = db.getTotalChanges();
    setFtsOption(db, table, "merge", pages);
    // The table's documented sign of work done: more than one change.
    return db.getTotalChanges() - before >= 2;
}

void IndexSchema::releaseMerges(SQLite::Database& db, const char* table) {
    // The terms still pending are written out first, while merges are held: written out by the
    // commit instead, they would set off merging on the spot in proportion to all the table holds
    // (a third of a second at 100,000 notes). A savepoint is what makes the table write them.
    db.exec("SAVEPOINT write_pending_terms");
    db.exec("RELEASE write_pending_terms");
    setFtsOption(db, table, "automerge", 4);
    setFtsOption(db, table, "crisismerge", 16);
    setFtsOption(db, table, "usermerge", 4);
    setFtsOption(db, table, "hashsize", kPendingBytes);
}

void IndexSchema::indexRowsAfter(SQLite::Database& db, qint64 rowid) {
    SQLite::Statement q(db, "INSERT INTO entries_search(rowid, id, content, tags, categories, transcription,"
                            " image_text, link_content, place_name) SELECT rowid, id, content, tags,"
                            " categories, transcription, image_text, link_content, place_name"
                            " FROM entries_index WHERE rowid > ?");
    q.bind(1, static_cast<int64_t>(rowid));
    q.exec();
    TagIndex::indexRowsAfter(db, rowid);
    db.exec("DELETE FROM index_load_held");
}

qint64 IndexSchema::maxRowid(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT IFNULL(MAX(rowid), 0) FROM entries_index");
    q.executeStep();
    return q.getColumn(0).getInt64();
}

int IndexSchema::userVersion(SQLite::Database& db) {
    SQLite::Statement q(db, "PRAGMA user_version");
    q.executeStep();
    return q.getColumn(0).getInt();
}

void IndexSchema::setUserVersion(SQLite::Database& db, int version) {
    // PRAGMA takes no bound parameters; the value is an integer we produce.
    db.exec("PRAGMA user_version = " + std::to_string(version));
}

bool IndexSchema::hasFtsTable(SQLite::Database& db) {
    return objectExists(db, "table", "entries_search");
}
