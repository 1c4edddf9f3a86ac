// The rows that do not come from note files: the task queue's processing_queue and the deletion
// log that Drive sync reads.
#include "DatabaseService.h"

#include "NoteBatchReader.h"
#include "SqlPlaceholders.h"
#include "utils/Timestamp.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QThreadPool>

#include <atomic>
#include <unordered_map>

namespace {

std::optional<QString> optText(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return QString::fromStdString(c.getString());
}

QString text(const SQLite::Column& c) {
    return QString::fromStdString(c.getString());
}

} // namespace

QCoro::Task<std::vector<DeletedEntryRecord>> DatabaseService::getPermanentlyDeletedLog() {
    auto* db = co_await database();
    SQLite::Statement q(*db, "SELECT id, deleted_at FROM deleted_entries_log");
    std::vector<DeletedEntryRecord> rows;
    while (q.executeStep())
        rows.push_back({text(q.getColumn(0)), text(q.getColumn(1))});
    co_return rows;
}

QCoro::Task<void> DatabaseService::clearDeletedLog(QString id) {
    auto* db = co_await database();
    co_await _writeTurns.take();
    TakeTurns::Held turn(_writeTurns);
    SQLite::Statement q(*db, "DELETE FROM deleted_entries_log WHERE id = ?");
    q.bind(1, id.toStdString());
    q.exec();
}

QCoro::Task<void> DatabaseService::enqueueTask(QString entryId, QString taskId, QString taskType) {
    auto* db = co_await database();
    co_await _writeTurns.take();
    TakeTurns::Held turn(_writeTurns);
    const std::string now = Timestamp::nowLocal().toIso().toStdString();
    SQLite::Statement q(*db, "INSERT OR REPLACE INTO processing_queue"
                             " (id, entry_id, task_type, status, image_filename, url, created_at, updated_at,"
                             " retry_count) VALUES (?, ?, ?, 'pending', NULL, NULL, ?, ?, 0)");
    q.bind(1, taskId.toStdString());
    q.bind(2, entryId.toStdString());
    q.bind(3, taskType.toStdString());
    q.bind(4, now);
    q.bind(5, now);
    q.exec();
}

QCoro::Task<void> DatabaseService::updateTaskStatus(QString taskId, QString status,
                                                    std::optional<QString> error) {
    auto* db = co_await database();
    co_await _writeTurns.take();
    TakeTurns::Held turn(_writeTurns);
    const std::string now = Timestamp::nowLocal().toIso().toStdString();
    if (error) {
        SQLite::Statement q(*db,
                            "UPDATE processing_queue SET status = ?, updated_at = ?, error = ? WHERE id = ?");
        q.bind(1, status.toStdString());
        q.bind(2, now);
        q.bind(3, error->toStdString());
        q.bind(4, taskId.toStdString());
        q.exec();
    } else {
        SQLite::Statement q(*db, "UPDATE processing_queue SET status = ?, updated_at = ? WHERE id = ?");
        q.bind(1, status.toStdString());
        q.bind(2, now);
        q.bind(3, taskId.toStdString());
        q.exec();
    }
}

QCoro::Task<void> DatabaseService::deleteTask(QString taskId) {
    auto* db = co_await database();
    co_await _writeTurns.take();
    TakeTurns::Held turn(_writeTurns);
    SQLite::Statement q(*db, "DELETE FROM processing_queue WHERE id = ?");
    q.bind(1, taskId.toStdString());
    q.exec();
}

QCoro::Task<void> DatabaseService::deleteTasks(QStringList taskIds) {
    if (taskIds.isEmpty()) co_return;
    auto* db = co_await database();
    commitWithCheckpointOnWorker(*db, [&] {
        // One statement per few hundred rows keeps each under SQLite's limit on bound parameters.
        constexpr qsizetype kRows = 500;
        for (qsizetype at = 0; at < taskIds.size(); at += kRows) {
            const qsizetype n = std::min(kRows, taskIds.size() - at);
            std::string sql = "DELETE FROM processing_queue WHERE id IN (";
            sql += sqlPlaceholders(size_t(n)) + ")";
            SQLite::Statement q(*db, sql);
            for (qsizetype k = 0; k < n; ++k)
                q.bind(int(k + 1), taskIds[at + k].toStdString());
            q.exec();
        }
    });
}

namespace {
// One checkpoint at a time on a worker; a request while one runs makes it run once more.
std::atomic<bool> checkpointRunning{false};
std::atomic<bool> checkpointAgain{false};

void checkpointOnWorker(const std::string& path) {
    checkpointAgain = true;
    if (checkpointRunning.exchange(true)) return;
    QThreadPool::globalInstance()->start([path]() {
        do {
            checkpointAgain = false;
            try {
                SQLite::Database other(path, SQLite::OPEN_READWRITE);
                other.exec("PRAGMA wal_checkpoint(PASSIVE)");
            } catch (const std::exception&) {
                // Nothing lost: a later commit on the event loop checkpoints as usual.
            }
            checkpointRunning = false;
        } while (checkpointAgain && !checkpointRunning.exchange(true));
    });
}

constexpr int kAutoCheckpointPages = 1000;

// Takes the place of the automatic checkpoint while `write` runs: notes how long the log has grown.
int noteLogFrames(void* frames, sqlite3*, const char*, int count) {
    *static_cast<int*>(frames) = count;
    return SQLITE_OK;
}
} // namespace

void DatabaseService::commitWithCheckpointOnWorker(SQLite::Database& db, const std::function<void()>& write) {
    // The worker copies the log only when it has grown as far as the automatic checkpoint lets it:
    // each complete copy makes the next commit here start the log afresh, which waits for the disk.
    int frames = 0;
    sqlite3_wal_hook(db.getHandle(), noteLogFrames, &frames);
    try {
        write();
    } catch (...) {
        sqlite3_wal_autocheckpoint(db.getHandle(), kAutoCheckpointPages);
        throw;
    }
    sqlite3_wal_autocheckpoint(db.getHandle(), kAutoCheckpointPages);
    const std::string path = db.getFilename();
    if (frames >= kAutoCheckpointPages && !path.empty()) checkpointOnWorker(path);
}

QCoro::Task<std::vector<TaskRow>> DatabaseService::getPendingTasks() {
    auto* db = co_await database();
    // The order first, then the rows a few hundred a turn: thousands of rows read at once hold the
    // event loop for tens of milliseconds.
    std::vector<qint64> order;
    {
        SQLite::Statement q(*db, "SELECT rowid FROM processing_queue WHERE status IN ('pending', 'running')"
                                 " ORDER BY created_at ASC");
        while (q.executeStep())
            order.push_back(q.getColumn(0).getInt64());
    }
    std::vector<TaskRow> rows;
    rows.reserve(order.size());
    constexpr size_t kRows = 500;
    for (size_t at = 0; at < order.size(); at += kRows) {
        if (at > 0) co_await YieldToEventLoop{};
        const size_t n = std::min(kRows, order.size() - at);
        std::string sql = "SELECT rowid, id, entry_id, task_type, status, image_filename, url, created_at,"
                          " updated_at, retry_count, error FROM processing_queue"
                          " WHERE status IN ('pending', 'running') AND rowid IN (";
        sql += sqlPlaceholders(size_t(n)) + ")";
        SQLite::Statement q(*db, sql);
        for (size_t k = 0; k < n; ++k)
            q.bind(int(k + 1), static_cast<int64_t>(order[at + k]));
        std::unordered_map<qint64, TaskRow> byRow;
        while (q.executeStep()) {
            TaskRow r;
            r.id = text(q.getColumn(1));
            r.entryId = text(q.getColumn(2));
            r.taskType = text(q.getColumn(3));
            r.status = optText(q.getColumn(4));
            r.imageFilename = optText(q.getColumn(5));
            r.url = optText(q.getColumn(6));
            r.createdAt = text(q.getColumn(7));
            r.updatedAt = optText(q.getColumn(8));
            if (!q.getColumn(9).isNull()) r.retryCount = q.getColumn(9).getInt64();
            r.error = optText(q.getColumn(10));
            byRow.emplace(q.getColumn(0).getInt64(), std::move(r));
        }
        // Rows deleted or finished since the order was read are left out.
        for (size_t k = 0; k < n; ++k)
            if (auto it = byRow.find(order[at + k]); it != byRow.end()) rows.push_back(std::move(it->second));
    }
    co_return rows;
}
