#include "TagIndex.h"

#include <QList>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace {

// Contentless like entries_search: the delete triggers hand back the values that were indexed.
constexpr const char* kCreateTable = "CREATE VIRTUAL TABLE IF NOT EXISTS entries_tags USING fts5("
                                     "tags, categories, content='', tokenize='trigram')";
// While its one row exists, the index holds the rows with row ids up to `done` and no others.
constexpr const char* kCreateFill = "CREATE TABLE IF NOT EXISTS entries_tags_fill (done INTEGER NOT NULL)";

#define COVERS(ROW) "NOT EXISTS (SELECT 1 FROM entries_tags_fill WHERE done < " ROW ".rowid)"
#define ADD_NEW                                                                                              \
    "INSERT INTO entries_tags(rowid, tags, categories) SELECT new.rowid, new.tags, new.categories"           \
    " WHERE " COVERS("new") ";"
#define DROP_OLD                                                                                             \
    "INSERT INTO entries_tags(entries_tags, rowid, tags, categories)"                                        \
    " SELECT 'delete', old.rowid, old.tags, old.categories WHERE " COVERS("old") ";"

// Held like the full-text insert trigger during a bulk load (index_load_held).
constexpr const char* kTriggerInsert =
    "CREATE TRIGGER IF NOT EXISTS entries_tags_ai AFTER INSERT ON entries_index"
    " WHEN NOT EXISTS (SELECT 1 FROM index_load_held) BEGIN " ADD_NEW " END";
constexpr const char* kTriggerDelete =
    "CREATE TRIGGER IF NOT EXISTS entries_tags_ad AFTER DELETE ON entries_index BEGIN " DROP_OLD " END";
constexpr const char* kTriggerUpdate = "CREATE TRIGGER IF NOT EXISTS entries_tags_au AFTER UPDATE ON"
                                       " entries_index BEGIN " DROP_OLD " " ADD_NEW " END";

bool tableExists(SQLite::Database& db, const char* name) {
    SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    q.bind(1, name);
    return q.executeStep();
}

} // namespace

void TagIndex::create(SQLite::Database& db) {
    db.exec(kCreateTable);
    db.exec(kCreateFill);
    db.exec(kTriggerInsert);
    db.exec(kTriggerDelete);
    db.exec(kTriggerUpdate);
}

namespace {
void dropTriggersAndMark(SQLite::Database& db) {
    db.exec("DROP TRIGGER IF EXISTS entries_tags_ai");
    db.exec("DROP TRIGGER IF EXISTS entries_tags_ad");
    db.exec("DROP TRIGGER IF EXISTS entries_tags_au");
    db.exec("DROP TABLE IF EXISTS entries_tags_fill");
}
} // namespace

void TagIndex::drop(SQLite::Database& db) {
    dropTriggersAndMark(db);
    db.exec("DROP TABLE IF EXISTS entries_tags");
}

void TagIndex::setAside(SQLite::Database& db) {
    dropTriggersAndMark(db);
    db.exec("DROP TABLE IF EXISTS entries_tags_old");
    if (exists(db)) db.exec("ALTER TABLE entries_tags RENAME TO entries_tags_old");
}

void TagIndex::addForFilling(SQLite::Database& db) {
    // The mark goes in before the triggers, so no row is indexed twice.
    db.exec(kCreateFill);
    db.exec("INSERT INTO entries_tags_fill (done) VALUES (0)");
    create(db);
}

bool TagIndex::exists(SQLite::Database& db) {
    return tableExists(db, "entries_tags");
}

bool TagIndex::ready(SQLite::Database& db) {
    if (!exists(db)) return false;
    // A connection may have been opened without the full-text module.
    if (!SQLite::Statement(db, "SELECT 1 FROM pragma_module_list WHERE name = 'fts5'").executeStep())
        return false;
    SQLite::Statement q(db, "SELECT 1 FROM entries_tags_fill");
    return !q.executeStep();
}

bool TagIndex::fillStep(SQLite::Database& db, int limit) {
    if (!tableExists(db, "entries_tags_fill")) return false;
    SQLite::Statement mark(db, "SELECT done FROM entries_tags_fill");
    if (!mark.executeStep()) return false;
    const qint64 done = mark.getColumn(0).getInt64();
    mark.reset();
    SQLite::Statement upto(db, "SELECT MAX(rowid) FROM (SELECT rowid FROM entries_index WHERE rowid > ?"
                               " ORDER BY rowid LIMIT ?)");
    upto.bind(1, static_cast<int64_t>(done));
    upto.bind(2, limit);
    upto.executeStep();
    if (upto.getColumn(0).isNull()) {
        db.exec("DELETE FROM entries_tags_fill");
        return false;
    }
    const qint64 last = upto.getColumn(0).getInt64();
    SQLite::Statement add(db, "INSERT INTO entries_tags(rowid, tags, categories) SELECT rowid, tags,"
                              " categories FROM entries_index WHERE rowid > ? AND rowid <= ?");
    add.bind(1, static_cast<int64_t>(done));
    add.bind(2, static_cast<int64_t>(last));
    // Fewer rows than asked for: every row is in now. Waiting for a step that finds none would
    // never end while a note is saved between every two steps.
    if (add.exec() < limit) {
        db.exec("DELETE FROM entries_tags_fill");
        return false;
    }
    SQLite::Statement move(db, "UPDATE entries_tags_fill SET done = ?");
    move.bind(1, static_cast<int64_t>(last));
    move.exec();
    return true;
}

void TagIndex::indexRowsAfter(SQLite::Database& db, qint64 rowid) {
    if (!exists(db)) return;
    SQLite::Statement q(db, "INSERT INTO entries_tags(rowid, tags, categories) SELECT rowid, tags, categories"
                            " FROM entries_index AS r WHERE rowid > ? AND " COVERS("r"));
    q.bind(1, static_cast<int64_t>(rowid));
    q.exec();
}

std::optional<QString> TagIndex::containing(const QString& text, bool withCategories) {
    // A trigram phrase needs three characters; a shorter one would match nothing.
    if (text.toUcs4().size() < 3) return std::nullopt;
    QString phrase = text;
    phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QString::fromLatin1(withCategories ? "{tags categories} : \"" : "tags : \"") + phrase +
           QLatin1Char('"');
}
