#pragma once
// The index database's tables, triggers and indexes at schema version 13, and the steps that make
// them on a new file or wipe an older one. Everything here runs synchronously on the connection it
// is given; the caller decides about transactions.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace SQLite {
class Database;
}

class IndexSchema {
public:
    static constexpr int kVersion = 13;

    // Creates the three tables, the full-text table with its triggers and the secondary indexes.
    // Gives the error text when the full-text part could not be made (FTS5 missing); the rest of
    // the schema is made all the same.
    static std::optional<QString> create(SQLite::Database& db);
    // Drops every table and trigger of this and earlier schemas.
    static void dropAll(SQLite::Database& db);

    static void createFtsTable(SQLite::Database& db);
    static void addIndexes(SQLite::Database& db);

    // Empties the full-text table and sets the rows of entries_index aside in one cheap step, so
    // that an empty entries_index with its triggers and indexes takes their place; the set-aside
    // rows are then deleted a slice at a time (`limit` rows; false once none is left and the
    // set-aside table is gone). Deleting them all in one statement would hold the connection for
    // seconds. Runs inside the caller's transaction.
    static void setRowsAside(SQLite::Database& db);
    static bool dropRowsSetAside(SQLite::Database& db, int limit);
    // A slice of a bulk load: hold the insert trigger, write rows, then index every row above the
    // row id taken before the slice in one statement and release the trigger. Per-row trigger
    // inserts would flush the full-text table's pending terms at every statement and make a
    // segment per note. A row replaced inside the slice would hand the delete trigger an entry
    // that was never made, so a slice writes each id once.
    static void holdInsertTrigger(SQLite::Database& db);
    static void indexRowsAfter(SQLite::Database& db, qint64 rowid);
    static qint64 maxRowid(SQLite::Database& db);

    static int userVersion(SQLite::Database& db);
    static void setUserVersion(SQLite::Database& db, int version);
    static bool hasFtsTable(SQLite::Database& db);
};
