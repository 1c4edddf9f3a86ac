#include "DatabaseService.h"

#include "IndexSchema.h"
#include "MarkdownStorageService.h"
#include "NoteBatchReader.h"
#include "SqlSavepoint.h"
#include "TagIndex.h"
#include "platform/Async.h"
#include "platform/PlatformInterfaces.h"
#include "platform/PluginRegistry.h"
#include "utils/AppLogger.h"

#include <QDir>
#include <QElapsedTimer>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

DatabaseService& DatabaseService::instance() {
    static DatabaseService service(MarkdownStorageService::instance(), AppLogger::instance());
    return service;
}

DatabaseService::DatabaseService(MarkdownStorageService& storage, AppLogger& logger)
    : _storage(storage)
    , _logger(logger) {}

// Statements hold the connection, so they go first.
DatabaseService::~DatabaseService() {
    _statements.clear();
}

QString DatabaseService::databasePath() {
    const QString dir = PluginRegistry::instance().require<SqlitePlugin>().databasesPath();
    QDir().mkpath(dir);
    return QDir(dir).filePath(QString::fromLatin1(kFileName));
}

QCoro::Task<SQLite::Database*> DatabaseService::database() {
    if (_database) co_return _database.get();
    if (_openError) std::rethrow_exception(_openError);
    Completion<void> ready;
    _dbWaiters.push_back(ready);
    prewarm();
    co_await ready;
    co_return _database.get();
}

void DatabaseService::prewarm() {
    if (_opening || _database || _openError) return;
    _opening = true;
    detach(_openDatabase(), QStringLiteral("Database"));
}

QCoro::Task<void> DatabaseService::_openDatabase() {
    try {
        co_await _logger.initialize();
        co_await _initDatabase();
    } catch (...) {
        _openError = std::current_exception();
        _database.reset();
    }
    _opening = false;
    auto waiters = std::exchange(_dbWaiters, {});
    for (auto& w : waiters) {
        if (_openError)
            w.fail(_openError);
        else
            w.complete();
    }
}

QCoro::Task<void> DatabaseService::_initDatabase() {
    // The connection is used from the thread that runs the event loop, but for the commit of a large
    // transaction, which a worker makes (see _releaseLarge): SQLite's connection lock keeps a call
    // made on the loop meanwhile waiting until that commit is done.
    auto db = std::make_unique<SQLite::Database>(
        databasePath().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX);
    if (!_options.fts5) sqlite3_drop_modules(db->getHandle(), nullptr);
    // A new file gets pages of 16 KB (an existing one keeps its own): a rebuild writes the whole
    // index through the write-ahead log a page at a time, and the full-text table's leaves follow
    // the page size, so larger pages make a quarter of the writes. A rebuild of 100,000 notes takes
    // about a quarter less time, and a search that reads most rows reads fewer pages.
    db->exec("PRAGMA page_size = 16384");
    // A row write replaces rows by INSERT OR REPLACE; only with recursive triggers do the replaced
    // rows take their full-text entries with them.
    db->exec("PRAGMA recursive_triggers = ON");
    // The rebuild's full-text merges want more than the default 2 MB of page cache.
    IndexSchema::setCacheKiB(*db, IndexSchema::kCacheKiB);
    // One fsync per note write instead of three. The note files are the source of truth: a row lost
    // to a power cut is found again by the start-up check.
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA synchronous = NORMAL");
    // The rows of large notes are written by a worker's connection (see _writeNoteRow). Writes
    // here take turns with those, so this only waits out the rare overlap the turns do not cover
    // (a rebuild starting meanwhile), rather than failing it.
    sqlite3_busy_timeout(db->getHandle(), 10000);

    const int version = IndexSchema::userVersion(*db);
    if (version == 0) {
        // Creation and version stamp commit together, so a crash never leaves a half-made schema
        // that looks current.
        SqlSavepoint create(*db, "create_schema");
        _onCreate(*db);
        IndexSchema::setUserVersion(*db, IndexSchema::kVersion);
        create.release();
    } else if (version < IndexSchema::kVersion) {
        co_await _onUpgrade(db.get(), version, IndexSchema::kVersion);
    } else if (version > IndexSchema::kVersion) {
        // Written by a later build: its rows and queue are kept as they are rather than wiped.
        _logger.log(LogLevel::warning, QStringLiteral("Database"),
                    QStringLiteral("Database schema version %1 is newer than %2; opening it unchanged")
                        .arg(version)
                        .arg(IndexSchema::kVersion));
    }
    bool fillTags = false;
    if (version == IndexSchema::kVersion && IndexSchema::hasFtsTable(*db)) {
        if (!TagIndex::exists(*db)) {
            SqlSavepoint add(*db, "add_tag_index");
            TagIndex::addForFilling(*db);
            add.release();
        }
        fillTags = !TagIndex::ready(*db);
    }
    _database = std::move(db);
    if (fillTags) detach(_fillTagIndex(_database.get()), QStringLiteral("Database"));
}

QCoro::Task<void> DatabaseService::_fillTagIndex(SQLite::Database* db) {
    // Slices are sized to take a few milliseconds, so the loop keeps turning.
    constexpr double kSliceMs = 6;
    int rows = 500;
    for (;;) {
        co_await YieldToEventLoop{};
        if (_database.get() != db) co_return;
        QElapsedTimer clock;
        clock.start();
        SqlSavepoint step(*db, "fill_tag_index");
        const bool more = TagIndex::fillStep(*db, rows);
        step.release();
        if (!more) break;
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (ms < kSliceMs / 2)
            rows = std::min(rows * 2, 64000);
        else if (ms > kSliceMs * 2)
            rows = std::max(rows / 2, 50);
    }
}

void DatabaseService::_onCreate(SQLite::Database& db) {
    if (auto ftsError = IndexSchema::create(db)) {
        _logger.log(LogLevel::warning, QStringLiteral("Database"),
                    QStringLiteral("FTS5 not available on this device, skipping FTS table creation"),
                    *ftsError);
    }
    _logger.log(LogLevel::info, QStringLiteral("Database"),
                QStringLiteral("Performance indexes created (v23)"));
}

QCoro::Task<void> DatabaseService::_onUpgrade(SQLite::Database* db, int oldVersion, int newVersion) {
    Q_UNUSED(oldVersion);
    // Wipe, create and refill as one transaction: an upgrade that fails half-way leaves the old
    // database as it was, and the next start tries again. The rows are made again from the note
    // files; the queue and the deletion log cannot be, and are carried over: without the log, a
    // note deleted since the last sync would come back from Drive.
    SqlSavepoint upgrade(*db, "upgrade_schema", SqlSavepoint::Size::Large);
    IndexSchema::setKeptRowsAside(*db);
    IndexSchema::dropAll(*db);
    _onCreate(*db);
    IndexSchema::takeKeptRowsBack(*db);
    co_await rebuildIndex(db);
    IndexSchema::setUserVersion(*db, newVersion);
    upgrade.release();
}

SQLite::Statement& DatabaseService::_statement(SQLite::Database& db, const char* sql) {
    auto it = _statements.find(sql);
    if (it == _statements.end())
        it = _statements.emplace(sql, std::make_unique<SQLite::Statement>(db, sql)).first;
    return *it->second;
}

DatabaseService::StatementReset::~StatementReset() {
    // After a failed step, reset() reports that failure again; it was already thrown to the caller,
    // and throwing it from here, often while that first error unwinds, would end the program.
    m_q.tryReset();
    try {
        m_q.clearBindings();
    } catch (const SQLite::Exception&) {
    }
}
