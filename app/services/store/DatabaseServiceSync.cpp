// Keeping entries_index in step with the note files: the full rebuild and the start-up check.
#include "DatabaseService.h"

#include "FileReadAhead.h"
#include "IndexLoadSlice.h"
#include "IndexSchema.h"
#include "MarkdownStorageService.h"
#include "NoteBatchReader.h"
#include "NoteConsole.h"
#include "SqlSavepoint.h"
#include "TagIndex.h"
#include "platform/Console.h"
#include "platform/FutureResult.h"
#include "platform/Platform.h"
#include "utils/AppLogger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

namespace {

const QString kTag = QStringLiteral("Database");

// Listing a large folder takes a few hundred milliseconds, so a worker lists it.
QFuture<NoteFileList> listNoteFileListOnWorker(MarkdownStorageService& storage) {
    return QtConcurrent::run([&storage] { return storage.listNoteFileList(); });
}

// The page cache's counts since the last call, for the timing lines of a rebuild: pages it held,
// pages it did not (read from the file or the log, or new), and pages written out early to make
// room. Unlike the times, they are the same from one run to the next.
QString cacheCounts(SQLite::Database& db) {
    const auto take = [&db](int op) {
        int now = 0, highest = 0;
        sqlite3_db_status(db.getHandle(), op, &now, &highest, 1);
        return now;
    };
    const int hits = take(SQLITE_DBSTATUS_CACHE_HIT);
    const int misses = take(SQLITE_DBSTATUS_CACHE_MISS);
    const int spills = take(SQLITE_DBSTATUS_CACHE_SPILL);
    return QStringLiteral("hits=%1 misses=%2 spills=%3").arg(hits).arg(misses).arg(spills);
}

// A setting of the connection that a rebuild changes for a while, to the value `valueFor` gives
// for the connection's own: that comes back when `giveBack` is called, or when the rebuild ends or
// fails.
class RebuildSetting {
public:
    using Get = int (*)(SQLite::Database&);
    using Set = void (*)(SQLite::Database&, int);
    template <typename ValueFor>
    RebuildSetting(SQLite::Database& db, Get get, Set set, ValueFor valueFor)
        : m_db(db)
        , m_set(set)
        , m_own(get(db)) {
        change(valueFor);
    }
    ~RebuildSetting() { giveBack(); }
    RebuildSetting(const RebuildSetting&) = delete;
    RebuildSetting& operator=(const RebuildSetting&) = delete;

    // From here on, the value `valueFor` gives for the connection's own.
    template <typename ValueFor> void change(ValueFor valueFor) { m_set(m_db, valueFor(m_own)); }

    void giveBack() noexcept {
        if (std::exchange(m_givenBack, true)) return;
        try {
            m_set(m_db, m_own);
        } catch (const std::exception&) {
            // A setting fails only on a closed connection, whose settings are gone with it.
        }
    }

private:
    SQLite::Database& m_db;
    const Set m_set;
    const int m_own;
    bool m_givenBack = false;
};

} // namespace

// Rebuilds and checks take turns: each keeps one transaction open across the slices it hands the
// event loop back between, and two such transactions on the one connection would tangle.
QCoro::Task<void> DatabaseService::_releaseLarge(SQLite::Database& db, SqlSavepoint& savepoint) {
    // The pages still only in the cache are written out in a turn of their own, so the commit that
    // follows has little left to write.
    sqlite3_db_cacheflush(db.getHandle());
    co_await YieldToEventLoop{};
    // The commit of a large transaction would copy the whole write-ahead log into the database
    // file on the spot; that copy is left to a second connection on a worker thread instead.
    db.exec("PRAGMA wal_autocheckpoint = 0");
    // A page the transaction wrote to the log twice is rewritten in place, and the commit then reads
    // back every frame after the first such page to make their checksums anew: half a gigabyte at
    // 100,000 notes, a third of a second, and ten times that at a million. A worker commits; a call
    // the loop makes on the connection meanwhile waits for it on SQLite's connection lock.
    QFuture<std::exception_ptr> committing = QtConcurrent::run([&savepoint]() -> std::exception_ptr {
        // A write the loop has just stepped but not yet reset makes the commit refuse, busy; the
        // transaction stays open and the write is reset in a moment.
        for (int attempt = 0;; ++attempt) {
            try {
                savepoint.release();
                return nullptr;
            } catch (const SQLite::Exception& e) {
                if (e.getErrorCode() != SQLITE_BUSY || attempt == 1000) return std::current_exception();
            } catch (...) {
                return std::current_exception();
            }
            QThread::msleep(1);
        }
    });
    const std::exception_ptr failed = co_await committing;
    db.exec("PRAGMA wal_autocheckpoint = 1000");
    if (failed) std::rethrow_exception(failed);
    const std::string path = db.getFilename();
    if (path.empty()) co_return;
    QThreadPool::globalInstance()->start([path]() {
        try {
            SQLite::Database other(path, SQLite::OPEN_READWRITE);
            other.exec("PRAGMA wal_checkpoint(PASSIVE)");
        } catch (const std::exception&) {
            // Nothing lost: the next commit on the event loop checkpoints as usual.
        }
    });
}

QCoro::Task<void> DatabaseService::rebuildIndex(SQLite::Database* given) {
    Console::print(QStringLiteral("[PERF] rebuildIndex: start"));
    QElapsedTimer timer;
    timer.start();
    co_await _storage.initialize();
    // Given only by the upgrade, inside whose transaction this runs: that transaction's rollback
    // undoes this one's work too.
    const bool nested = given != nullptr;
    // Not a conditional expression: GCC evaluates a co_await inside one even on the other branch,
    // and the upgrade runs this while the opening is still in progress.
    if (!given) given = co_await database();
    co_await _indexWorkTurns.take();
    IndexWorkTurn turn(*this);
    std::optional<NoteFileList> listOwn; // named: GCC 12 frees an inline nullopt here twice
    QCoro::Task<qsizetype> rebuilding = _rebuildHeld(*given, nested, std::move(listOwn), timer);
    co_await std::move(rebuilding);
}

QCoro::Task<qsizetype> DatabaseService::_rebuildHeld(SQLite::Database& db, bool nested,
                                                     std::optional<NoteFileList> listed,
                                                     QElapsedTimer timer) {
    cacheCounts(db); // the timing lines count from here
    // Dropping the old rows reads nearly every page of the database, scattered over the file; a
    // worker reads the file through meanwhile, so that those reads find it in the system's cache.
    std::optional<FileReadAhead> readAhead;
    if (const std::string path = db.getFilename(); !path.empty())
        readAhead.emplace(QString::fromStdString(path));
    _logger.log(LogLevel::info, kTag, QStringLiteral("Rebuilding index from markdown files..."));

    // Notes saved from here on, while the folder is listed too, are newer than what this rebuild
    // reads: their rows stay as those saves wrote them. A check that hands over its listing has
    // been noting them since it listed the folder.
    if (!_touchedDuringIndexWork) _touchedDuringIndexWork.emplace();
    NoteFileList files;
    // Not a conditional expression: GCC evaluates a co_await inside one even on the other branch.
    if (listed)
        files = std::move(*listed);
    else
        files = co_await listNoteFileListOnWorker(_storage);
    // The rows are written in slices between which other note writes run on this connection, so
    // inside this transaction. Nested, it has no savepoint of its own: one would keep a copy of
    // every page of the old index that the new rows take over.
    std::optional<SqlSavepoint> rebuild;
    if (!nested) rebuild.emplace(db, "rebuild_index", SqlSavepoint::Size::Large);
    // The old rows and full-text segments it frees are the same notes' texts, written again into
    // the same pages: on a connection that wipes what it deletes, freed pages are not zeroed page by
    // page (each would be read and written to the log, once more than the new rows write them),
    // while the cells deleted from pages that stay in use are still wiped. One that wipes nothing
    // is left so.
    RebuildSetting freeing(db, IndexSchema::secureDelete, IndexSchema::setSecureDelete,
                           [](int own) { return own == 0 ? 0 : IndexSchema::kSecureDeleteFast; });
    // The old list indexes are dropped through a small page cache (IndexSchema::kDropCacheKiB),
    // each in a statement of its own. The old rows are then deleted and the new ones written with
    // a wider one (see IndexSchema::rebuildCacheKiB). The connection's own comes back before the
    // full-text fill, which gains nothing from the wider one: the pages left dirty are then written
    // out a few at a time as the fill goes, where the flush before the commit would write them all
    // in one turn.
    RebuildSetting cache(db, IndexSchema::cacheKiB, IndexSchema::setCacheKiB,
                         [](int own) { return std::min(own, IndexSchema::kDropCacheKiB); });
    while (IndexSchema::dropOneListIndex(db))
        co_await YieldToEventLoop{};
    cache.change([&files](int own) { return IndexSchema::rebuildCacheKiB(own, files.size()); });
    IndexSchema::setRowsAside(db);
    IndexSchema::keepRowsSetAside(db, *_touchedDuringIndexWork);
    while (IndexSchema::dropRowsSetAside(db, 1000))
        co_await YieldToEventLoop{};
    readAhead.reset();
    Console::print(QStringLiteral("[PERF] rebuildIndex: old rows dropped in %1ms, page cache %2")
                       .arg(timer.elapsed())
                       .arg(cacheCounts(db)));
    // Nested, this connection's transaction stays open past the rebuild: no other connection could
    // write until it ends.
    LoadCounts loaded = co_await _loadNoteFiles(&db, std::move(files), LoadKind::Rebuild, timer, !nested);
    const qsizetype notes = loaded.notes;
    Console::print(QStringLiteral("[PERF] rebuildIndex: rows written, page cache %1").arg(cacheCounts(db)));
    cache.giveBack();
    if (IndexSchema::hasFtsTable(db)) co_await _fillFullText(db, notes);
    Console::print(QStringLiteral("[PERF] rebuildIndex: full-text index filled in %1ms, page cache %2")
                       .arg(timer.elapsed())
                       .arg(cacheCounts(db)));
    if (rebuild) co_await _releaseLarge(db, *rebuild);
    if (!loaded.large.isEmpty()) {
        try {
            co_await _indexLargeNotes(db, std::move(loaded.large), LoadKind::Rebuild);
        } catch (...) {
            // The rows already in are kept, and the next start looks for the files that have none.
            Platform::preferences().remove(QString::fromLatin1(kVerifiedCountKey));
            throw;
        }
    }

    Console::print(
        QStringLiteral("[PERF] rebuildIndex: transaction inserts done in %1ms").arg(timer.elapsed()));
    _logger.log(LogLevel::info, kTag, QStringLiteral("Rebuilt index with %1 entries").arg(notes));
    co_return notes;
}

namespace {
// Rows of one slice are written while the event loop waits, and their full-text entries are made in
// one statement as the slice ends; the second part costs several times the first and grows with the
// index. A slice ends once the time its rows took, plus the full-text time per row the slices before
// took, reaches the budget.
class SliceBudget {
public:
    static constexpr double kBudgetMs = 20;

    bool spent(const IndexLoadSlice& slice) const {
        return slice.ageMs() + m_ftsMsPerRow * double(slice.rows()) >= kBudgetMs;
    }
    void learn(double ftsMs, qsizetype rows) {
        if (rows > 0) m_ftsMsPerRow = (m_ftsMsPerRow + ftsMs / double(rows)) / 2;
    }

private:
    double m_ftsMsPerRow = 0.2;
};

// How strongly a file claims the note it holds when another file holds the same note (a copied
// file): its header names this very file, names none, names another file (as a copy's header
// does), or could not be read at all.
int claimOf(const MarkdownStorageService::ReadResult& r, const QString& relPath) {
    if (r.recovered) return 0;
    if (r.namedByHeader) return 3;
    return r.entry->filename() == relPath ? 2 : 1;
}

constexpr const char* kRowFilename = "SELECT filename FROM entries_index WHERE id = ?";

// Handing a large note's text back to the system takes a good part of a turn. A plain function: GCC
// 12 frees a coroutine's local twice when it is moved into a lambda's capture.
void letGoOnWorker(Entry note) {
    QThreadPool::globalInstance()->start([note = std::move(note)]() {});
}

// The rows of the home list's first page.
constexpr qsizetype kFirstPageRows = 50;
// A folder of fewer files is indexed in well under a second: its list shows once, in its final
// order, rather than a first page of the files read first and then the newest.
constexpr qsizetype kFirstPageEarlyFrom = 2000;

// A merge step of this many bytes of leaves takes a few milliseconds.
constexpr int kMergeBytes = 256 * 1024;
// Rows of the tag index filled in one step of a rebuild.
constexpr int kTagRowsPerStep = 2000;

// Merges the full-text table `table` until no level of it holds segments enough to merge, a
// bounded step a turn. Merges that fell behind the segments being written would let a level reach
// the table's crisis count, and that level is then merged whole inside one insert: seconds at a
// million notes.
QCoro::Task<void> mergeCaughtUp(SQLite::Database& db, int pages, const char* table) {
    while (IndexSchema::mergeStep(db, pages, table))
        co_await YieldToEventLoop{};
}
} // namespace

DatabaseService::RowClaim DatabaseService::_claimRow(SQLite::Database& db, const Entry& note,
                                                     const QString& relPath, int claim,
                                                     bool incumbentBefore) {
    std::optional<QString> held;
    {
        auto& q = _statement(db, kRowFilename);
        StatementReset reset(q);
        q.bind(1, note.id().toStdString());
        if (q.executeStep() && !q.getColumn(0).isNull())
            held = QString::fromStdString(q.getColumn(0).getString());
    }
    if (!held || *held == relPath) return RowClaim::Free;
    int heldClaim = -1;
    {
        NoteConsole::Capture quiet; // a second look at a file this load, or the last, has read
        const MarkdownStorageService::ReadResult r = _storage.readEntryFile(*held);
        if (r.entry && r.entry->id() == note.id()) heldClaim = claimOf(r, *held);
    }
    // A row naming a file that is gone or holds another note is no claim at all.
    if (heldClaim < 0) return RowClaim::Free;
    bool takes = claim > heldClaim;
    if (claim == heldClaim && !incumbentBefore) {
        // Between two equal files the older one, then the first name: the same choice at every
        // rebuild and every check, while the files stay as they are.
        const QDateTime mine = QFileInfo(_storage.notesDir() + u'/' + relPath).lastModified();
        const QDateTime theirs = QFileInfo(_storage.notesDir() + u'/' + *held).lastModified();
        takes = mine != theirs ? mine < theirs : relPath < *held;
    }
    // A row kept from an earlier start keeps its file on a tie: the choice made once holds.
    const QString& kept = takes ? relPath : *held;
    const QString& left = takes ? *held : relPath;
    _logger.log(
        LogLevel::warning, kTag,
        QStringLiteral("Note file %1 duplicates note %2 of %3; not indexed").arg(left, note.id(), kept));
    return takes ? RowClaim::TakenOver : RowClaim::LeftOut;
}

QCoro::Task<void> DatabaseService::_fillFullText(SQLite::Database& db, qsizetype notes) {
    IndexSchema::beginFullTextFill(db);
    // The full-text table first, then the tag index; each merges what its steps wrote, a bounded
    // step a turn, so that no merge of a whole level ever falls into one turn.
    for (const char* table : {IndexSchema::kFullText, TagIndex::kTable}) {
        const bool text = table == IndexSchema::kFullText;
        IndexSchema::holdMerges(db, table, IndexSchema::fillPendingBytes(notes));
        const int mergePages = std::max(1, kMergeBytes / IndexSchema::ftsLeafSize(db, table));
        bool more = true;
        while (more) {
            more = text ? IndexSchema::fullTextFillStep(db, SliceBudget::kBudgetMs)
                        : TagIndex::fillStep(db, kTagRowsPerStep);
            co_await YieldToEventLoop{};
            co_await mergeCaughtUp(db, mergePages, table);
        }
        IndexSchema::releaseMerges(db, table);
        co_await YieldToEventLoop{};
    }
}

QCoro::Task<DatabaseService::LoadCounts> DatabaseService::_loadNoteFiles(SQLite::Database* db,
                                                                         NoteFileList files, LoadKind kind,
                                                                         QElapsedTimer timer,
                                                                         bool largeAside) {
    // A rebuild writes its rows without triggers; their full-text entries are made afterwards.
    const bool fts = kind != LoadKind::Rebuild && IndexSchema::hasFtsTable(*db);
    if (fts) IndexSchema::holdMerges(*db);
    const int mergePages = fts ? std::max(1, kMergeBytes / IndexSchema::ftsLeafSize(*db)) : 0;
    NoteBatchReader reader(_storage, std::move(files));
    // A database held only in memory has no second connection to write them.
    largeAside = largeAside && !db->getFilename().empty();
    std::optional<IndexLoadSlice> slice;
    SliceBudget budget;
    // Ends the slice and gives the loop its turn; then the full-text table merges what the slices
    // wrote, a bounded step per turn, so that it keeps up with them.
    LoadCounts counts;
    const auto endSlice = [&]() -> QCoro::Task<void> {
        const qsizetype rows = slice->rows();
        budget.learn(slice->end(), rows);
        slice.reset();
        if (_firstPageIndexed && counts.notes >= kFirstPageRows) std::exchange(_firstPageIndexed, nullptr)();
        co_await YieldToEventLoop{};
        if (fts) co_await mergeCaughtUp(*db, mergePages, IndexSchema::kFullText);
    };
    // Ids this load has written (hashes: a rebuild sees every note); a hit is confirmed against the
    // row itself.
    QSet<size_t> written;
    while (!reader.atEnd()) {
        // A slice never spans a wait for the readers: it would leave the insert trigger held while
        // other writes run.
        if (slice && !reader.nextReady()) co_await endSlice();
        QList<NoteRead> chunk = co_await reader.next();
        for (NoteRead& read : chunk) {
            for (const QString& line : read.console)
                Console::print(line);
            const auto& r = read.result;
            if (!r.entry) {
                // Passed over, never fatal; it stays on disk untouched. Named in the log, so that
                // someone who put Markdown files of their own here can see why they are not listed.
                if (r.status == MarkdownStorageService::ReadResult::Status::Unreadable && !r.decoded)
                    _logger.log(LogLevel::warning, kTag,
                                QStringLiteral("Skipped unreadable note file %1").arg(read.relPath), r.error);
                else if (r.status == MarkdownStorageService::ReadResult::Status::Unreadable)
                    _logger.log(LogLevel::info, kTag, QStringLiteral("Skipped %1").arg(read.relPath),
                                r.error);
                continue;
            }
            ++counts.notes;
            const Entry& note = *r.entry;
            if (_touchedDuringIndexWork && _touchedDuringIndexWork->contains(note.id())) continue;
            // Written on the loop, inside this transaction, such a row would hold the loop for
            // seconds and its text several times over (a rebuild's full-text fill would take its
            // whole text in one step).
            if (largeAside && _storage.isLargeWrite(note, std::nullopt)) {
                counts.large << read.relPath;
                letGoOnWorker(std::move(*read.result.entry));
                continue;
            }
            // A rebuild starts from no rows; a check may find the note's row from an earlier start.
            const size_t idHash = qHash(note.id());
            const bool seen = written.contains(idHash);
            if (seen || kind == LoadKind::Orphans) {
                const RowClaim claim = _claimRow(*db, note, read.relPath, claimOf(r, read.relPath), !seen);
                // Either way one of the two files is left out.
                if (claim != RowClaim::Free) ++counts.duplicates;
                if (claim == RowClaim::LeftOut) continue;
            }
            written.insert(idHash);
            if (!slice) slice.emplace(*db, fts);
            if (!slice->take(note.id())) {
                slice->end();
                slice.emplace(*db, fts);
                slice->take(note.id());
            }
            // Indexed where the file lies: a copied file's header may still name another note's file.
            const bool orphan = kind == LoadKind::Orphans;
            _writeIndexRow(*db,
                           note.filename() == read.relPath ? note : note.copyWith({.filename = read.relPath}),
                           orphan);
            if (orphan)
                _logger.log(LogLevel::info, kTag, QStringLiteral("Indexed orphan: %1").arg(read.relPath));
            if (budget.spent(*slice)) co_await endSlice();
        }
        if (reader.atEnd() && kind == LoadKind::Rebuild)
            Console::print(QStringLiteral("[PERF] rebuildIndex: readAllEntries (%1 files) done in %2ms")
                               .arg(counts.notes)
                               .arg(timer.elapsed()));
    }
    if (slice) co_await endSlice();
    if (_firstPageIndexed && counts.notes > 0) std::exchange(_firstPageIndexed, nullptr)();
    if (fts) IndexSchema::releaseMerges(*db);
    co_await YieldToEventLoop{};
    co_return counts;
}

QCoro::Task<void> DatabaseService::_indexLargeNotes(SQLite::Database& db, QStringList files, LoadKind kind) {
    for (const QString& relPath : std::as_const(files)) {
        QCoro::Task<MarkdownStorageService::ReadResult> reading = _storage.readEntryChecked(relPath);
        MarkdownStorageService::ReadResult r = co_await std::move(reading);
        // Gone or changed into something else since the check read it.
        if (!r.entry) continue;
        co_await _writeTurns.take();
        TakeTurns::Held turn(_writeTurns);
        // A save or a delete of the note since the check listed the folder has the last word.
        if (_touchedDuringIndexWork->contains(r.entry->id())) continue;
        // A check's rows are from before it; a rebuild's are its own, made from the files just read.
        const bool orphan = kind == LoadKind::Orphans;
        if (_claimRow(db, *r.entry, relPath, claimOf(r, relPath), orphan) == RowClaim::LeftOut) continue;
        // Indexed where the file lies, as the other rows are.
        Entry::Changes named;
        named.filename = relPath;
        Entry note = r.entry->filename() == relPath ? std::move(*r.entry) : r.entry->copyWith(named);
        r.entry.reset();
        QCoro::Task<qint64> writing = _writeRowOnWorker(db, std::move(note));
        co_await std::move(writing);
        if (orphan) _logger.log(LogLevel::info, kTag, QStringLiteral("Indexed orphan: %1").arg(relPath));
    }
}

QCoro::Task<bool> DatabaseService::verifyAndSyncIndex(std::function<void()> firstPageIndexed,
                                                      std::function<void(qsizetype)> filesListed) {
    Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: start"));
    QElapsedTimer timer;
    timer.start();
    try {
        co_await _storage.initialize();
        SQLite::Database& db = *co_await database();
        Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: init done in %1ms").arg(timer.elapsed()));
        co_await _indexWorkTurns.take();
        IndexWorkTurn turn(*this);
        if (co_await _verifiedCountMatches(db, timer)) co_return false;

        _logger.log(LogLevel::info, kTag, QStringLiteral("Verifying index sync with disk..."));
        if (!QDir(_storage.notesDir()).exists()) co_return false;
        // Notes saved while the folder is listed are not in the listing, nor stale.
        _touchedDuringIndexWork.emplace();
        IndexDiff diff = co_await _diffIndexWithDisk(db, timer, filesListed);
        QStringList stale;
        for (const IndexDiff::Stale& row : std::as_const(diff.stale))
            if (!_touchedDuringIndexWork->contains(row.id)) stale << row.filename;
        auto& prefs = Platform::preferences();
        // A first start on a folder of notes, its index empty but for the built-in skills this
        // start has just seeded: the rows are written as a rebuild writes them, their full-text
        // entries made afterwards, where a check writes each through the triggers and looks up each
        // note's row first; the list shows a first page as soon as it is in. Rows kept from an
        // earlier start keep the choices made then, and so go through the check.
        if (diff.fillWhole) {
            _logger.log(LogLevel::info, kTag,
                        QStringLiteral("Indexing %1 note file(s) into an index of only the built-in skills")
                            .arg(diff.diskCount));
            std::optional<NoteFileList> listed(std::in_place, std::move(*diff.listing));
            if (listed->size() >= kFirstPageEarlyFrom) _firstPageIndexed = std::move(firstPageIndexed);
            const qint64 indexedBefore = diff.indexedCount;
            diff.orphans.clear();
            diff.listing.reset();
            QCoro::Task<qsizetype> rebuilding = _rebuildHeld(db, false, std::move(listed), timer);
            const qsizetype notes = co_await std::move(rebuilding);
            _firstPageIndexed = nullptr;
            const qint64 rows = co_await _countNoteRows(db);
            prefs.setInt(QString::fromLatin1(kVerifiedCountKey), rows);
            // Files that are not notes found no row: only notes that had none change the index.
            co_return rows != indexedBefore || notes != indexedBefore;
        }
        if (diff.orphans.isEmpty() && stale.isEmpty()) {
            _logger.log(LogLevel::info, kTag, QStringLiteral("Index is in sync with disk."));
            Console::print(
                QStringLiteral("[PERF] verifyAndSyncIndex: in sync, total %1ms").arg(timer.elapsed()));
            prefs.setInt(QString::fromLatin1(kVerifiedCountKey), diff.indexedCount);
            co_return false;
        }

        const qsizetype orphaned = diff.orphans.size();
        const qsizetype staleCount = stale.size();
        _logger.log(LogLevel::warning, kTag,
                    QStringLiteral("Sync diff: %1 orphaned, %2 stale").arg(orphaned).arg(staleCount));
        LoadCounts loaded;
        int removed = 0;
        {
            SqlSavepoint sync(db, "verify_index", SqlSavepoint::Size::Large);
            loaded = co_await _loadNoteFiles(&db, std::move(diff.orphans), LoadKind::Orphans, timer, true);
            removed = co_await _removeStaleRows(db, std::move(stale));
            co_await _releaseLarge(db, sync);
        }
        co_await _indexLargeNotes(db, std::move(loaded.large), LoadKind::Orphans);

        // Only note files count: a file that is not a note (or a copy left out beside another file of
        // its note) has no row and never will, and counted it would send every later start through
        // the folders again.
        prefs.setInt(QString::fromLatin1(kVerifiedCountKey), co_await _countNoteRows(db));
        const bool changed = loaded.notes > 0 || removed > 0;
        Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: sync done in %1ms (orphaned=%2 stale=%3)")
                           .arg(timer.elapsed())
                           .arg(orphaned)
                           .arg(staleCount));
        co_return changed;
    } catch (const std::exception& e) {
        _logger.log(LogLevel::error, kTag, QStringLiteral("Error during verifyAndSyncIndex"),
                    QString::fromUtf8(e.what()));
    } catch (...) {
        _logger.log(LogLevel::error, kTag, QStringLiteral("Error during verifyAndSyncIndex"),
                    QStringLiteral("unknown error"));
    }
    co_return false;
}

namespace {

qint64 countNoteRowsOn(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM entries_index WHERE filename IS NOT NULL");
    return q.executeStep() && !q.getColumn(0).isNull() ? q.getColumn(0).getInt64() : 0;
}

// A connection of a worker's own for one look at the index; it sees what the event loop's
// connection has committed.
template <typename Look> auto onReaderOf(const std::string& path, Look look) {
    using Result = decltype(look(std::declval<SQLite::Database&>()));
    return QtConcurrent::run([path, look]() -> std::pair<Result, std::exception_ptr> {
        try {
            SQLite::Database reader(path, SQLite::OPEN_READONLY);
            return {look(reader), nullptr};
        } catch (...) {
            return {Result{}, std::current_exception()};
        }
    });
}

// Orders file names as SQLite's BINARY collation orders their UTF-8 bytes, by code point; QString
// compares UTF-16 units, which put characters beyond U+FFFF before U+E000 to U+FFFF.
int compareCodePoints(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x == y) continue;
        const auto key = [](char16_t u) {
            return u >= 0xE000 ? u - 0x800 : u >= 0xD800 ? u + 0x2000 : int(u);
        };
        return key(x) < key(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

} // namespace

// The folders against the rows' file names, both in file name order: the rows come in that order
// from their unique index, so neither side is held as a set of a million names.
DatabaseService::IndexDiff DatabaseService::_diffFilesWithRows(SQLite::Database& db,
                                                               const NoteFileList& disk) {
    IndexDiff diff;
    diff.diskCount = disk.size();
    std::vector<qsizetype> order(size_t(disk.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    const auto before = [&disk](qsizetype a, qsizetype b) {
        return compareCodePoints(disk.view(a), disk.view(b)) < 0;
    };
    std::sort(order.begin(), order.end(), before);
    const auto onDisk = [&](QStringView name) {
        const auto it =
            std::lower_bound(order.begin(), order.end(), name, [&disk](qsizetype i, QStringView n) {
                return compareCodePoints(disk.view(i), n) < 0;
            });
        return it != order.end() && disk.view(*it) == name;
    };
    QStringList missing;
    size_t next = 0;
    SQLite::Statement rows(db,
                           "SELECT filename FROM entries_index WHERE filename IS NOT NULL ORDER BY filename");
    while (rows.executeStep()) {
        const SQLite::Column c = rows.getColumn(0);
        const QString name = QString::fromUtf8(static_cast<const char*>(c.getBlob()), c.getBytes());
        ++diff.indexedCount;
        int cmp = 1;
        while (next < order.size() && (cmp = compareCodePoints(disk.view(order[next]), name)) < 0)
            diff.orphans << disk.at(order[next++]);
        if (cmp == 0 && next < order.size()) ++next;
        // A name the two orders disagree on is looked up before its row is called stale.
        else if (!onDisk(name))
            missing << name;
    }
    while (next < order.size())
        diff.orphans << disk.at(order[next++]);
    diff.orphans.sort();
    SQLite::Statement idOf(db, "SELECT id FROM entries_index WHERE filename = ?");
    for (const QString& name : std::as_const(missing)) {
        idOf.bind(1, name.toStdString());
        if (idOf.executeStep())
            diff.stale.append({name, QString::fromStdString(idOf.getColumn(0).getString())});
        idOf.reset();
    }
    return diff;
}

QCoro::Task<qint64> DatabaseService::_countNoteRows(SQLite::Database& db) {
    const std::string path = db.getFilename();
    // Inside a transaction of its own this connection sees rows no other connection sees yet.
    if (path.empty() || !sqlite3_get_autocommit(db.getHandle())) co_return countNoteRowsOn(db);
    auto counting = onReaderOf(path, &countNoteRowsOn);
    const auto [rows, error] = co_await counting;
    if (error) std::rethrow_exception(error);
    co_return rows;
}

QCoro::Task<bool> DatabaseService::_verifiedCountMatches(SQLite::Database& db, const QElapsedTimer& timer) {
    const std::optional<qint64> verified =
        Platform::preferences().getInt(QString::fromLatin1(kVerifiedCountKey));
    // Before the first check there is nothing to count against.
    if (!verified) co_return false;
    const qint64 rowCount = co_await _countNoteRows(db);
    if (*verified != rowCount) co_return false;
    Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: fast-path skip (db=%1 matches cache), %2ms")
                       .arg(rowCount)
                       .arg(timer.elapsed()));
    co_return true;
}

QCoro::Task<DatabaseService::IndexDiff>
DatabaseService::_diffIndexWithDisk(SQLite::Database& db, const QElapsedTimer& timer,
                                    const std::function<void(qsizetype)>& filesListed) {
    NoteFileList disk = co_await listNoteFileListOnWorker(_storage);
    Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: disk scan done in %1ms, diskCount=%2")
                       .arg(timer.elapsed())
                       .arg(disk.size()));
    if (filesListed) filesListed(disk.size());
    IndexDiff diff;
    const std::string path = db.getFilename();
    auto shared = std::make_shared<NoteFileList>(std::move(disk));
    // Nothing but the built-in skills in the index: when the files outnumber twice its rows, the
    // files without a row outnumber the rows however the names fall, and the folder is indexed
    // whole without the names compared (sorting a first start's names took longer than listing
    // them).
    const bool onlyBuiltIns = !_hasRowsBeyondBuiltIns(db);
    if (onlyBuiltIns) {
        diff.indexedCount = countNoteRowsOn(db);
        if (shared->size() > 2 * diff.indexedCount) {
            diff.diskCount = shared->size();
            diff.fillWhole = true;
            diff.listing = std::move(shared);
            Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: db scan done in %1ms, indexCount=%2")
                               .arg(timer.elapsed())
                               .arg(diff.indexedCount));
            co_return diff;
        }
    }
    if (path.empty()) {
        diff = _diffFilesWithRows(db, *shared);
    } else {
        auto diffing = onReaderOf(
            path, [shared](SQLite::Database& reader) { return _diffFilesWithRows(reader, *shared); });
        auto [found, error] = co_await takeResult(std::move(diffing));
        if (error) std::rethrow_exception(error);
        diff = std::move(found);
    }
    diff.fillWhole = onlyBuiltIns && diff.orphans.size() > diff.indexedCount;
    diff.listing = std::move(shared);
    Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: db scan done in %1ms, indexCount=%2")
                       .arg(timer.elapsed())
                       .arg(diff.indexedCount));
    co_return diff;
}

bool DatabaseService::_hasRowsBeyondBuiltIns(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT 1 FROM entries_index WHERE id NOT LIKE 'skill-builtin-%' LIMIT 1");
    return q.executeStep();
}

void DatabaseService::_noteRowsChanged(int delta) {
    auto& prefs = Platform::preferences();
    const QString key = QString::fromLatin1(kVerifiedCountKey);
    if (const std::optional<qint64> verified = prefs.getInt(key))
        prefs.setInt(key, std::max<qint64>(0, *verified + delta));
}

bool DatabaseService::_hasNoteRow(SQLite::Database& db, const QString& id) {
    auto& q = _statement(db, "SELECT 1 FROM entries_index WHERE id = ? AND filename IS NOT NULL");
    StatementReset reset(q);
    q.bind(1, id.toStdString());
    return q.executeStep();
}

QCoro::Task<int> DatabaseService::_removeStaleRows(SQLite::Database& db, QStringList stale) {
    if (stale.isEmpty()) co_return 0;
    // Rows, not names: indexing an orphan with the id of a stale row has already replaced that row.
    // Each deletion takes the row's full-text entries out too: a few hundred a turn.
    int removed = 0;
    constexpr qsizetype kPerTurn = 200;
    for (qsizetype start = 0; start < stale.size(); start += kPerTurn) {
        removed += _deleteRowsByFilename(db, stale.mid(start, kPerTurn));
        co_await YieldToEventLoop{};
    }
    _logger.log(LogLevel::info, kTag, QStringLiteral("Removed %1 stale index row(s)").arg(removed));
    co_return removed;
}

int DatabaseService::_deleteRowsByFilename(SQLite::Database& db, const QStringList& filenames) {
    int removed = 0;
    // One statement per slice keeps each under SQLite's limit on bound parameters.
    constexpr qsizetype kSlice = 500;
    for (qsizetype start = 0; start < filenames.size(); start += kSlice) {
        const qsizetype n = std::min(kSlice, filenames.size() - start);
        std::string sql = "DELETE FROM entries_index WHERE filename IN (?";
        for (qsizetype i = 1; i < n; ++i)
            sql += ",?";
        sql += ")";
        SQLite::Statement q(db, sql);
        for (qsizetype i = 0; i < n; ++i)
            q.bind(int(i + 1), filenames[start + i].toStdString());
        removed += q.exec();
    }
    return removed;
}
