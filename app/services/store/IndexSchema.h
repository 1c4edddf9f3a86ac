#pragma once
// The index database's tables, triggers and indexes at schema version 12, and the steps that make
// them on a new file or wipe an older one. Everything here runs synchronously on the connection it
// is given; the caller decides about transactions.

#include <QString>

#include <optional>

namespace SQLite {
class Database;
}

class IndexSchema {
public:
    static constexpr int kVersion = 12;

    // Creates the three tables, the full-text table with its triggers and the secondary indexes.
    // Gives the error text when the full-text part could not be made (FTS5 missing); the rest of
    // the schema is made all the same.
    static std::optional<QString> create(SQLite::Database& db);
    // Drops every table and trigger of this and earlier schemas.
    static void dropAll(SQLite::Database& db);

    static void createFtsTable(SQLite::Database& db);
    static void addIndexes(SQLite::Database& db);

    // A rebuild's bulk load, inside the caller's transaction: begin empties entries_index and the
    // full-text table and lifts the triggers; end indexes every row in one statement and puts the
    // triggers back. Per-row trigger inserts would flush the full-text table's pending terms at
    // every statement and make a segment per note.
    static void beginBulkLoad(SQLite::Database& db);
    static void endBulkLoad(SQLite::Database& db);

    static int userVersion(SQLite::Database& db);
    static void setUserVersion(SQLite::Database& db, int version);
    static bool hasFtsTable(SQLite::Database& db);
};
