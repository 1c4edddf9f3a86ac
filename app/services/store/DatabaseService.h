#pragma once
// The SQLite index beside the note files: one row per note file in entries_index with a full-text
// table over it, the persistent rows of the task queue and the log of notes deleted for good. Note
// writes go through here so that the file is always written before its row. One connection serves
// the whole process; every value reaches SQL as a bound parameter.

#include "NoteFileList.h"
#include "models/Entry.h"
#include "platform/Async.h"
#include "platform/TakeTurns.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

class MarkdownStorageService;
class SqlSavepoint;
class AppLogger;

// One row of deleted_entries_log.
struct DeletedEntryRecord {
    QString id;
    QString deletedAt;
};

// One row of processing_queue, all ten columns.
struct TaskRow {
    QString id;
    QString entryId;
    QString taskType;
    std::optional<QString> status;
    std::optional<QString> imageFilename;
    std::optional<QString> url;
    QString createdAt;
    std::optional<QString> updatedAt;
    std::optional<qint64> retryCount;
    std::optional<QString> error;
};

class DatabaseService {
public:
    static constexpr const char* kFileName = "lorelight.db";
    static constexpr const char* kVerifiedCountKey = "db_verified_count";

    struct Options {
        // Off makes the connection behave like one whose SQLite was built without FTS5 (tests).
        bool fts5 = true;
    };

    static DatabaseService& instance();

    DatabaseService(MarkdownStorageService& storage, AppLogger& logger);
    ~DatabaseService();
    DatabaseService(const DatabaseService&) = delete;
    DatabaseService& operator=(const DatabaseService&) = delete;

    // Takes effect only before the database is first opened.
    void setOptions(Options options) { _options = options; }
    const Options& options() const { return _options; }

    // The open database; the first caller starts the opening and every caller awaits that same one.
    // A failed opening stays failed for the life of the process.
    QCoro::Task<SQLite::Database*> database();
    // Starts the opening without waiting for it.
    void prewarm();
    // Full path of the database file.
    static QString databasePath();

    // Lists and searches: index copies of notes (content cut to 500 characters, at most one image,
    // no links). Live notes are neither trashed nor archived.
    QCoro::Task<std::vector<Entry>> getAllEntries(std::optional<int> limit = std::nullopt,
                                                  std::optional<int> offset = std::nullopt);
    QCoro::Task<int> getAllEntriesCount();
    QCoro::Task<std::vector<Entry>> getAllEntriesUnfiltered();
    QCoro::Task<std::vector<Entry>> searchEntries(QString query);
    // The same search as row ids of the matching live notes, in list order: a list of any length
    // is cheap to hold and is turned into notes a page at a time by getEntriesByRowIds.
    QCoro::Task<std::vector<qint64>> searchEntryRowIds(QString query);
    // The live notes of these rows, in the order given; rows gone or no longer live are left out.
    QCoro::Task<std::vector<Entry>> getEntriesByRowIds(std::vector<qint64> rowIds);

    // The search of searchEntries on a connection of its own, for a worker thread: the number of
    // all matches and the first of them in list order. Throws where the full-text query fails.
    class SearchReader {
    public:
        // Up to this many matches are each read by row id and put in list order in memory; for
        // more, the list index is walked until the first of them are found.
        static constexpr size_t kReadEachMatches = 2000;
        // From this many rows on, prefix terms are written out as the index's own terms (FtsTerms):
        // below, each prefix's doclists are short, and merging them costs less than opening an
        // iterator for each of its terms.
        static constexpr qint64 kWriteOutFromRows = 50000;

        SearchReader(const std::string& path, bool fts5);
        ~SearchReader();
        SearchReader(const SearchReader&) = delete;
        SearchReader& operator=(const SearchReader&) = delete;

        const std::string& path() const { return _path; }
        struct Page {
            qsizetype total = 0;
            std::vector<Entry> first;
        };
        Page search(const QString& query, size_t atMost);
        // The same search where it is short whatever the index holds: every word of the query is
        // rare (FtsTerms::rareMatches), so its few matches are known without the full-text query
        // and are each read by row id. Nothing where a word is not, found after a bounded read.
        std::optional<Page> searchRare(const QString& query, size_t atMost);

    private:
        struct Statements;
        std::optional<Page> _search(const QString& query, size_t atMost, bool rareOnly);
        std::string _path;
        std::unique_ptr<SQLite::Database> _db;
        std::unique_ptr<Statements> _q;
    };
    // The file a SearchReader reads, when what it reads there is what this connection reads: not
    // while this connection is inside a transaction of its own (a rebuild's, whose rows others
    // cannot see yet).
    QCoro::Task<std::optional<std::string>> fileForReaders();
    QCoro::Task<std::vector<Entry>> getEntriesByTag(QString tag);
    // Live notes with a tag or category equal to the topic, both trimmed and compared in lower case
    // as the insights count them (the topic "Art" does not gather "party").
    QCoro::Task<std::vector<Entry>> getEntriesByTopic(QString topic);
    QCoro::Task<std::vector<Entry>> getArchivedEntries();
    QCoro::Task<std::vector<Entry>> getDeletedEntries();
    // The newest `limit` notes of the same two lists, chosen on the list index alone, so a screen
    // shows its first rows long before the whole list is read.
    QCoro::Task<std::vector<Entry>> getArchivedEntriesFirst(int limit);
    QCoro::Task<std::vector<Entry>> getDeletedEntriesFirst(int limit);
    QCoro::Task<std::vector<Entry>> getEntriesWithLocation();
    QCoro::Task<std::vector<Entry>> getEntriesForInsights();
    QCoro::Task<std::vector<Entry>> getMemoriesForToday();
    QCoro::Task<std::optional<QString>> getFilenameById(QString id);

    // The whole note read from its file. A row whose file is gone is purged; a file that is there
    // but cannot be read or parsed keeps its row and is logged.
    QCoro::Task<std::optional<Entry>> getEntryById(QString id);
    // File first, then row. Both give 1. A large note's file and row are written on workers; note
    // writes asked for meanwhile wait their turn, and the awaited write is seen by every later read.
    QCoro::Task<int> insertEntry(Entry entry);
    QCoro::Task<int> updateEntry(Entry entry);
    // Deletes file and row for good and records the id in the deletion log.
    QCoro::Task<void> deleteEntry(QString id);
    QCoro::Task<void> clearAllEntries();

    QCoro::Task<std::vector<DeletedEntryRecord>> getPermanentlyDeletedLog();
    QCoro::Task<void> clearDeletedLog(QString id);

    QCoro::Task<void> enqueueTask(QString entryId, QString taskId, QString taskType);
    QCoro::Task<void> updateTaskStatus(QString taskId, QString status,
                                       std::optional<QString> error = std::nullopt);
    QCoro::Task<void> deleteTask(QString taskId);
    // The same for many rows at once.
    QCoro::Task<void> deleteTasks(QStringList taskIds);
    // Runs `write`, whose statements commit, with the copy of the write-ahead log into the database
    // file left to a worker thread. Bulk work commits small batches of rows often, and a commit that
    // finds the log full would otherwise make that copy, and wait for the disk, on the event loop.
    static void commitWithCheckpointOnWorker(SQLite::Database& db, const std::function<void()>& write);
    QCoro::Task<std::vector<TaskRow>> getPendingTasks();

    // Throws the rows away and writes them anew from the note files, in one transaction.
    QCoro::Task<void> rebuildIndex(SQLite::Database* db = nullptr);
    // Compares note files with indexed file names and repairs the difference; true when it changed
    // the index. Never fails. An index empty but for the built-in skills is filled as a rebuild
    // fills it, and `firstPageIndexed` is called once the rows of a first page of the list are in
    // (on this connection, inside the check's transaction). `filesListed` is given the number of
    // note files as soon as the folders are listed, when the check lists them.
    QCoro::Task<bool> verifyAndSyncIndex(std::function<void()> firstPageIndexed = {},
                                         std::function<void(qsizetype)> filesListed = {});

    // Writes the note's row (not its file) and gives its row id. The Drive pull calls this after
    // writing a note file itself.
    QCoro::Task<qint64> _updateIndex(Entry entry, SQLite::Database* db = nullptr);

    // Tests only: called on the worker that writes a large note's row, before it writes, so that a
    // test can hold the write there.
    std::function<void()> beforeLargeRowForTesting;

    // Row readers: `row` is a statement positioned on a result row.
    static Entry _entryFromIndexMap(const SQLite::Statement& row);
    static Entry _entryFromInsightMap(const SQLite::Statement& row);

    // The full-text query for a search text: prefix terms that must all match, or an empty phrase.
    static QString _escapeFtsQuery(const QString& query);

private:
    // The home list's search reads rows a slice at a time through the cached statements.
    friend class ListSearch;
    QCoro::Task<void> _openDatabase();
    QCoro::Task<void> _initDatabase();
    void _onCreate(SQLite::Database& db);
    // Fills the tag index of a file made before it, a slice per turn of the event loop.
    QCoro::Task<void> _fillTagIndex(SQLite::Database* db);
    QCoro::Task<void> _onUpgrade(SQLite::Database* db, int oldVersion, int newVersion);
    qint64 _writeIndexRow(SQLite::Database& db, const Entry& entry, bool logRow = true);
    // All columns, or all but the content.
    static void _bindIndexRow(SQLite::Statement& q, const Entry& entry, bool content = true);
    void _logIndexRow(const Entry& entry);
    // The row of a note write: on a connection of a worker for a large note while this connection
    // holds no transaction, else here.
    QCoro::Task<qint64> _writeNoteRow(SQLite::Database& db, Entry entry, bool large);
    // The row written by the worker's connection, the caller holding the write turn and this
    // connection no transaction. Given the only copy of the note, it holds the content in memory
    // about once over, as UTF-8, while the row is written.
    QCoro::Task<qint64> _writeRowOnWorker(SQLite::Database& db, Entry entry);
    bool _isLargeNoteWrite(const Entry& entry, const std::optional<QString>& existingFilename);
    SQLite::Statement& _statement(SQLite::Database& db, const char* sql);
    std::vector<Entry> _indexQuery(SQLite::Database& db, const char* sql,
                                   const std::vector<QString>& params = {});
    int _deleteRowsByFilename(SQLite::Database& db, const QStringList& filenames);
    // The steps of verifyAndSyncIndex. The folders and the rows are compared on a worker, with a
    // connection of its own when the index is a file.
    struct IndexDiff {
        qsizetype diskCount = 0;
        qint64 indexedCount = 0;
        QStringList orphans; // files without a row
        struct Stale {
            QString filename;
            QString id;
        };
        QList<Stale> stale;                    // rows without a file
        std::shared_ptr<NoteFileList> listing; // every file found
        // The index holds only built-in skills and fewer rows than files without one: it is
        // filled from the whole listing, as a rebuild fills it (orphans and stale left empty).
        bool fillWhole = false;
    };
    QCoro::Task<bool> _verifiedCountMatches(SQLite::Database& db, const QElapsedTimer& timer);
    QCoro::Task<IndexDiff> _diffIndexWithDisk(SQLite::Database& db, const QElapsedTimer& timer,
                                              const std::function<void(qsizetype)>& filesListed);
    static IndexDiff _diffFilesWithRows(SQLite::Database& db, const NoteFileList& disk);
    // Rows with a file name, counted on a worker when the index is a file.
    QCoro::Task<qint64> _countNoteRows(SQLite::Database& db);
    // The stored count follows the notes the app itself adds and deletes, so that the next start
    // still takes the fast path; a count never stored stays so.
    void _noteRowsChanged(int delta);
    // Whether the note has a row naming a file.
    bool _hasNoteRow(SQLite::Database& db, const QString& id);
    static bool _hasRowsBeyondBuiltIns(SQLite::Database& db);
    enum class LoadKind { Rebuild, Orphans };
    struct LoadCounts {
        qsizetype notes = 0;      // files that read as notes
        qsizetype duplicates = 0; // of those, files left out because another file holds their note
        QStringList large;        // files of large notes, left for _indexLargeNotes
    };
    // Reads `files` on worker threads and writes their rows in slices that give the event loop
    // back. Runs inside the caller's transaction. With `largeAside`, large notes are only counted
    // and named in `large`.
    QCoro::Task<LoadCounts> _loadNoteFiles(SQLite::Database* db, NoteFileList files, LoadKind kind,
                                           QElapsedTimer timer, bool largeAside);
    // The rows of the large notes a load set aside, once its transaction is in: each file read
    // again and its row written by the worker's connection in a write turn of its own, unless a
    // save or delete of the note came first.
    QCoro::Task<void> _indexLargeNotes(SQLite::Database& db, QStringList files, LoadKind kind);
    // After a rebuild's rows: their full-text and tag index entries, a slice a turn.
    QCoro::Task<void> _fillFullText(SQLite::Database& db, qsizetype notes);
    // The rebuild, its turn taken: from `listed`, or from a listing of its own. Gives the notes read.
    QCoro::Task<qsizetype> _rebuildHeld(SQLite::Database& db, bool nested, std::optional<NoteFileList> listed,
                                        QElapsedTimer timer);
    // Called once by the rebuild a check runs, when a first page of rows is written.
    std::function<void()> _firstPageIndexed;
    // Two files holding one note: whether the file just read at `relPath` gets the note's row, and
    // whether that leaves out the file the row names now (`incumbentBefore`: that row was there
    // before this load). Logs the file left out.
    enum class RowClaim { Free, TakenOver, LeftOut };
    RowClaim _claimRow(SQLite::Database& db, const Entry& note, const QString& relPath, int claim,
                       bool incumbentBefore);
    // Commits a savepoint that holds many rows without copying the log into the file on the loop.
    QCoro::Task<void> _releaseLarge(SQLite::Database& db, SqlSavepoint& savepoint);
    // A rebuild or a full check holds this from its start (after `_indexWorkTurns.take()`); on its
    // end, however its coroutine ends, the writes it saw meanwhile are forgotten and the turn
    // passes on.
    class IndexWorkTurn {
    public:
        explicit IndexWorkTurn(DatabaseService& owner)
            : m_owner(owner)
            , m_turn(owner._indexWorkTurns) {}
        ~IndexWorkTurn() { m_owner._touchedDuringIndexWork.reset(); }
        IndexWorkTurn(const IndexWorkTurn&) = delete;
        IndexWorkTurn& operator=(const IndexWorkTurn&) = delete;

    private:
        DatabaseService& m_owner;
        TakeTurns::Held m_turn; // released after the destructor's body
    };
    // Gives the number of rows removed.
    QCoro::Task<int> _removeStaleRows(SQLite::Database& db, QStringList stale);
    struct RowColumns;
    static Entry _entryFromIndexRow(const SQLite::Statement& row, RowColumns& cols);
    static std::vector<Entry> _readEntries(SQLite::Statement& q);
    static std::vector<Entry> _readEntriesInListOrder(SQLite::Statement& q, size_t atMost);
    int _liveCount(SQLite::Database& db);
    // The row ids of all live notes in list order, read again only after the index changed.
    const std::vector<qint64>& _liveListOrder(SQLite::Database& db);

    // Leaves a cached statement reset and unbound, however the query ends.
    class StatementReset {
    public:
        explicit StatementReset(SQLite::Statement& q)
            : m_q(q) {}
        ~StatementReset();
        StatementReset(const StatementReset&) = delete;
        StatementReset& operator=(const StatementReset&) = delete;

    private:
        SQLite::Statement& m_q;
    };

    MarkdownStorageService& _storage;
    AppLogger& _logger;
    Options _options;

    std::unique_ptr<SQLite::Database> _database;
    bool _opening = false;
    std::exception_ptr _openError;
    std::vector<Completion<void>> _dbWaiters;
    std::map<const char*, std::unique_ptr<SQLite::Statement>> _statements;
    // Rebuilds and full checks run one at a time.
    TakeTurns _indexWorkTurns;
    // Every write to the file from here takes a turn: while a worker's connection writes a large
    // note's row, this connection must not write (it would find the file locked).
    TakeTurns _writeTurns;
    struct RowWriter;
    std::shared_ptr<RowWriter> _rowWriter;
    // While a rebuild or a full check runs: ids of the notes other writes saved or deleted
    // meanwhile, whose rows that work leaves as those writes made them.
    std::optional<QSet<QString>> _touchedDuringIndexWork;
    void _touched(const QString& id) {
        if (_touchedDuringIndexWork) _touchedDuringIndexWork->insert(id);
    }
    struct ListOrder {
        // This connection's change count and the file's data version when the order was read: any
        // write since, here or from another connection, moves one of them.
        qint64 changes = -1;
        qint64 dataVersion = -1;
        std::vector<qint64> rowIds;
    };
    ListOrder _listOrder;
};
