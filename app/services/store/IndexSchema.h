#pragma once
// The index database's tables, triggers and indexes at schema version 13, and the steps that make
// them on a new file or wipe an older one. Everything here runs synchronously on the connection it
// is given; the caller decides about transactions.

#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace SQLite {
class Database;
}

class IndexSchema {
public:
    static constexpr int kVersion = 13;
    // The connection's page cache at rest, in KiB.
    static constexpr int kCacheKiB = 32000;
    // The page cache a rebuild of `notes` notes writes its rows with, in KiB, on a connection whose
    // cache is `restKiB`: about 150 bytes a note more, up to 176 MB. Every row goes into the id
    // index and the list indexes at places far apart; once those outgrow the cache, nearly every row
    // reads pages of them back and writes others out, and at a million notes each page read back is
    // looked up in a write-ahead log of gigabytes. The rows being written take their share of the
    // cache too: with 176 MB a million notes miss it about once per new page, as 100,000 do, where
    // 128 MB missed twice as often; the rebuild's peak memory stays under 300 MB.
    static int rebuildCacheKiB(int restKiB, qsizetype notes);
    // The page cache an old list index is dropped through, in KiB. Dropping one reads each of its
    // pages once to free it and never again: a few buffers taken in turn serve as well as a wide
    // cache, which takes fresh memory for every page it holds, and at a million notes the
    // statement then spends over half its time faulting that memory in.
    static constexpr int kDropCacheKiB = 2000;
    // The full-text tables' own buffer of pending terms, and the one a rebuild fills them with: ten
    // bytes a note, never below their own, at most 32 MiB. Every buffer written out is a segment
    // the fill then merges up level by level; a buffer in proportion to the notes keeps the number
    // of such segments, and so of levels, the same at any size of index, where the table's own
    // would make a million notes merge through a level more than 100,000.
    static constexpr int kPendingBytes = 1024 * 1024;
    static int fillPendingBytes(qsizetype notes);
    static int cacheKiB(SQLite::Database& db);
    static void setCacheKiB(SQLite::Database& db, int kib);
    // How the connection wipes what it deletes (PRAGMA secure_delete): 0 not at all, 1 every
    // deleted cell and every freed page, 2 (fast) deleted cells only, where that writes no page
    // more. SQLite's builds differ in the connection's own.
    static constexpr int kSecureDeleteFast = 2;
    static int secureDelete(SQLite::Database& db);
    static void setSecureDelete(SQLite::Database& db, int mode);
    // The full-text table; the merge controls below also serve the tag index (TagIndex).
    static constexpr const char* kFullText = "entries_search";

    // Creates the three tables, the full-text table with its triggers and the secondary indexes.
    // Gives the error text when the full-text part could not be made (FTS5 missing); the rest of
    // the schema is made all the same.
    static std::optional<QString> create(SQLite::Database& db);
    // Drops every table and trigger of this and earlier schemas.
    static void dropAll(SQLite::Database& db);
    // The queue and the deletion log hold what no note file can give back, so an upgrade that wipes
    // the schema copies their rows aside first (into temporary tables of this connection) and takes
    // them back into the new tables after: the columns both schemas know, rows the new constraints
    // refuse left out.
    static void setKeptRowsAside(SQLite::Database& db);
    static void takeKeptRowsBack(SQLite::Database& db);

    static void createFtsTable(SQLite::Database& db);
    static void addIndexes(SQLite::Database& db);

    // Sets the full-text table and the rows of entries_index aside in one cheap step, so that an
    // empty entries_index and full-text table with their triggers and indexes take their place;
    // what was set aside is then deleted a slice at a time (`limit` rows; false once none is left
    // and the set-aside tables are gone). Deleting it all in one statement would hold the
    // connection for seconds. The list indexes of the old rows, which cannot be set aside under
    // their names, may first be dropped one per call (false when none is left), each a few tens of
    // milliseconds on a large index. Runs inside the caller's transaction.
    static bool dropOneListIndex(SQLite::Database& db);
    // The new entries_index has no triggers and the full-text table and tag index stay empty until
    // beginFullTextFill.
    static void setRowsAside(SQLite::Database& db);
    // Takes the rows of these notes back from those set aside (with their full-text entries).
    static void keepRowsSetAside(SQLite::Database& db, const QSet<QString>& ids);
    static bool dropRowsSetAside(SQLite::Database& db, int limit);
    // After a bulk load of rows without triggers: the full-text table and the tag index are filled
    // from the rows, in row-id order, a step at a time, while the triggers keep up the entries of
    // the rows filled so far. A step takes about `budgetMs`; false once every row is in and the
    // usual full-text triggers are back (the tag index has its own fill, TagIndex::fillStep).
    // Runs inside the caller's transaction.
    static void beginFullTextFill(SQLite::Database& db);
    static bool fullTextFillStep(SQLite::Database& db, double budgetMs);
    // A slice of a bulk load: hold the insert trigger, write rows, then index every row above the
    // row id taken before the slice in one statement and release the trigger. Per-row trigger
    // inserts would flush the full-text table's pending terms at every statement and make a
    // segment per note. A row replaced inside the slice would hand the delete trigger an entry
    // that was never made, so a slice writes each id once.
    static void holdInsertTrigger(SQLite::Database& db);
    // During a bulk load the full-text table merges its segments only when told to, a bounded
    // step at a time, instead of as it flushes (merges there take from a few to hundreds of
    // milliseconds, growing with the index); it also merges less often, which makes the load
    // several seconds shorter at 100,000 notes and queries no slower. `mergeStep` merges about
    // `pages` pages and says whether there was anything to merge; `releaseMerges` sets the
    // table's defaults back. Both change the table's stored configuration inside the caller's
    // transaction.
    // `pendingBytes` is how many bytes of terms the table gathers before it writes them out as a
    // segment of the lowest level (`releaseMerges` sets the default back).
    static void holdMerges(SQLite::Database& db, const char* table = kFullText,
                           int pendingBytes = kPendingBytes);
    static bool mergeStep(SQLite::Database& db, int pages, const char* table = kFullText);
    // The size of the full-text table's leaves in bytes (its pages, not the database's).
    static int ftsLeafSize(SQLite::Database& db, const char* table = kFullText);
    static void releaseMerges(SQLite::Database& db, const char* table = kFullText);
    static void indexRowsAfter(SQLite::Database& db, qint64 rowid);
    static qint64 maxRowid(SQLite::Database& db);

    static int userVersion(SQLite::Database& db);
    static void setUserVersion(SQLite::Database& db, int version);
    static bool hasFtsTable(SQLite::Database& db);
};
