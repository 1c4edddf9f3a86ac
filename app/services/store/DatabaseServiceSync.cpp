// Keeping entries_index in step with the note files: the full rebuild and the start-up check.
#include "DatabaseService.h"

#include "IndexSchema.h"
#include "MarkdownStorageService.h"
#include "SqlSavepoint.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "utils/AppLogger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace {

const QString kTag = QStringLiteral("Database");

} // namespace

QCoro::Task<void> DatabaseService::rebuildIndex(SQLite::Database* given) {
    Console::print(QStringLiteral("[PERF] rebuildIndex: start"));
    QElapsedTimer timer;
    timer.start();
    co_await _storage.initialize();
    // Not a conditional expression: GCC evaluates a co_await inside one even on the other branch,
    // and the upgrade runs this while the opening is still in progress.
    if (!given) given = co_await database();
    SQLite::Database& db = *given;
    _logger.log(LogLevel::info, kTag, QStringLiteral("Rebuilding index from markdown files..."));

    const auto notes = co_await _storage.readAllEntries();
    Console::print(QStringLiteral("[PERF] rebuildIndex: readAllEntries (%1 files) done in %2ms")
                       .arg(notes.size())
                       .arg(timer.elapsed()));

    // Nothing awaits between the first statement and the release, so no other operation on the
    // shared connection can land inside the transaction.
    SqlSavepoint rebuild(db, "rebuild_index");
    IndexSchema::beginBulkLoad(db);
    for (const Entry& note : notes)
        _writeIndexRow(db, note, false);
    IndexSchema::endBulkLoad(db);
    rebuild.release();

    Console::print(
        QStringLiteral("[PERF] rebuildIndex: transaction inserts done in %1ms").arg(timer.elapsed()));
    _logger.log(LogLevel::info, kTag, QStringLiteral("Rebuilt index with %1 entries").arg(notes.size()));
}

QCoro::Task<bool> DatabaseService::verifyAndSyncIndex() {
    Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: start"));
    QElapsedTimer timer;
    timer.start();
    try {
        co_await _storage.initialize();
        SQLite::Database& db = *co_await database();
        Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: init done in %1ms").arg(timer.elapsed()));
        if (_verifiedCountMatches(db, timer)) co_return false;

        _logger.log(LogLevel::info, kTag, QStringLiteral("Verifying index sync with disk..."));
        if (!QDir(_storage.notesDir()).exists()) co_return false;
        const IndexDiff diff = _diffIndexWithDisk(db, timer);
        auto& prefs = Platform::preferences();
        if (diff.orphans.isEmpty() && diff.stale.isEmpty()) {
            _logger.log(LogLevel::info, kTag, QStringLiteral("Index is in sync with disk."));
            Console::print(
                QStringLiteral("[PERF] verifyAndSyncIndex: in sync, total %1ms").arg(timer.elapsed()));
            prefs.setInt(QString::fromLatin1(kVerifiedCountKey), diff.diskCount);
            co_return false;
        }

        _logger.log(LogLevel::warning, kTag,
                    QStringLiteral("Sync diff: %1 orphaned, %2 stale")
                        .arg(diff.orphans.size())
                        .arg(diff.stale.size()));
        co_await _indexOrphans(&db, diff.orphans);
        _removeStaleRows(db, diff.stale);

        prefs.setInt(QString::fromLatin1(kVerifiedCountKey), diff.diskCount);
        Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: sync done in %1ms (orphaned=%2 stale=%3)")
                           .arg(timer.elapsed())
                           .arg(diff.orphans.size())
                           .arg(diff.stale.size()));
        co_return true;
    } catch (const std::exception& e) {
        _logger.log(LogLevel::error, kTag, QStringLiteral("Error during verifyAndSyncIndex"),
                    QString::fromUtf8(e.what()));
    } catch (...) {
        _logger.log(LogLevel::error, kTag, QStringLiteral("Error during verifyAndSyncIndex"),
                    QStringLiteral("unknown error"));
    }
    co_return false;
}

bool DatabaseService::_verifiedCountMatches(SQLite::Database& db, const QElapsedTimer& timer) {
    const qint64 verified =
        Platform::preferences().getInt(QString::fromLatin1(kVerifiedCountKey)).value_or(-1);
    qint64 rowCount = 0;
    SQLite::Statement q(db, "SELECT COUNT(*) FROM entries_index WHERE filename IS NOT NULL");
    if (q.executeStep() && !q.getColumn(0).isNull()) rowCount = q.getColumn(0).getInt64();
    if (verified != rowCount) return false;
    Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: fast-path skip (db=%1 matches cache), %2ms")
                       .arg(rowCount)
                       .arg(timer.elapsed()));
    return true;
}

DatabaseService::IndexDiff DatabaseService::_diffIndexWithDisk(SQLite::Database& db,
                                                               const QElapsedTimer& timer) {
    const QStringList files = _storage.listNoteFiles();
    const QSet<QString> disk(files.begin(), files.end());
    Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: disk scan done in %1ms, diskCount=%2")
                       .arg(timer.elapsed())
                       .arg(disk.size()));

    QSet<QString> indexed;
    {
        SQLite::Statement q(db, "SELECT filename FROM entries_index WHERE filename IS NOT NULL");
        while (q.executeStep())
            indexed.insert(QString::fromStdString(q.getColumn(0).getString()));
    }
    Console::print(QStringLiteral("[PERF] verifyAndSyncIndex: db scan done in %1ms, indexCount=%2")
                       .arg(timer.elapsed())
                       .arg(indexed.size()));

    IndexDiff diff;
    diff.diskCount = disk.size();
    for (const QString& f : disk)
        if (!indexed.contains(f)) diff.orphans.append(f);
    for (const QString& f : indexed)
        if (!disk.contains(f)) diff.stale.append(f);
    diff.orphans.sort();
    diff.stale.sort();
    return diff;
}

QCoro::Task<void> DatabaseService::_indexOrphans(SQLite::Database* db, QStringList orphans) {
    for (const QString& rel : orphans) {
        auto read = co_await _storage.readEntryChecked(rel);
        if (read.status != MarkdownStorageService::ReadResult::Status::Ok) {
            // Passed over, never fatal: the other orphans still get their rows. A file that
            // reads but is not a note was already reported by the reader.
            if (read.status == MarkdownStorageService::ReadResult::Status::Unreadable && !read.decoded)
                _logger.log(LogLevel::warning, kTag,
                            QStringLiteral("Skipped unreadable note file %1").arg(rel), read.error);
            continue;
        }
        const Entry& note = *read.entry;
        // Indexed where the file lies: a copied file's header may still name its old place.
        _writeIndexRow(*db, note.filename() == rel ? note : note.copyWith({.filename = rel}));
        _logger.log(LogLevel::info, kTag, QStringLiteral("Indexed orphan: %1").arg(rel));
    }
}

void DatabaseService::_removeStaleRows(SQLite::Database& db, const QStringList& stale) {
    if (stale.isEmpty()) return;
    _deleteRowsByFilename(db, stale);
    _logger.log(LogLevel::info, kTag, QStringLiteral("Removed %1 stale index row(s)").arg(stale.size()));
}

void DatabaseService::_deleteRowsByFilename(SQLite::Database& db, const QStringList& filenames) {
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
        q.exec();
    }
}
