#pragma once
// A trigram index over the tags and categories of entries_index, so that the tag and topic lists,
// which test for a piece of text anywhere in those columns, read only the rows that hold it instead
// of every row. A trigram phrase matches wherever its text occurs, ignoring case, so its rows are
// a superset of those the lists' own LIKE tests keep; the lists run those tests on them as before.
//
// A file made before this index gets it filled a slice at a time (`fillStep`): until then it holds
// exactly the rows up to a row id mark, its triggers keep only those, and the lists do not use it.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace SQLite {
class Database;
}

class TagIndex {
public:
    // Makes the empty index and its triggers (the table entries_index must exist).
    static void create(SQLite::Database& db);
    // Drops the index, its triggers and its fill mark; does nothing where there is none.
    static void drop(SQLite::Database& db);
    // Its triggers and fill mark go and the table takes the name entries_tags_old, to be emptied a
    // slice at a time (IndexSchema::dropRowsSetAside): dropped in one statement, its pages would be
    // freed in one turn.
    static void setAside(SQLite::Database& db);
    // For a file whose full-text table predates this index: makes it, to be filled from row id 0.
    static void addForFilling(SQLite::Database& db);
    static bool exists(SQLite::Database& db);
    // True once the index holds every row.
    static bool ready(SQLite::Database& db);
    // Indexes up to `limit` more rows; false once every row is in (the mark is then gone).
    static bool fillStep(SQLite::Database& db, int limit);
    // The bulk load's counterpart of IndexSchema::indexRowsAfter, for rows the held trigger skipped.
    static void indexRowsAfter(SQLite::Database& db, qint64 rowid);
    // The match expression for rows whose tags (or tags or categories) contain `text`, or nothing
    // when the text is too short for trigrams to narrow anything.
    static std::optional<QString> containing(const QString& text, bool withCategories);

    static constexpr const char* kTable = "entries_tags";
    static constexpr const char* kNames[] = {"entries_tags_ai", "entries_tags_ad", "entries_tags_au",
                                             "entries_tags", "entries_tags_fill"};
};
