#include "TaskRowStore.h"

#include "platform/Async.h"
#include "services/store/DatabaseService.h"

#include <SQLiteCpp/Database.h>

namespace {

// The open index, or nothing while it is still being opened (its writes then wait for it anyway).
SQLite::Database* openIndexNow() {
    auto out = std::make_shared<SQLite::Database*>(nullptr);
    detach(
        [](std::shared_ptr<SQLite::Database*> o) -> QCoro::Task<void> {
            try {
                *o = co_await DatabaseService::instance().database();
            } catch (...) {
                // The writes themselves report an index that cannot be opened.
            }
        }(out),
        QStringLiteral("TaskQueue"));
    return *out;
}

// A savepoint rather than a transaction: a rebuild or check of the index may hold one open across
// its slices, and these rows then join it. Released synchronously, before anything else can run.
class SavepointBatch : public TaskRowStore::Batch {
public:
    explicit SavepointBatch(SQLite::Database& db)
        : m_db(db) {
        m_db.exec("SAVEPOINT task_rows");
    }
    ~SavepointBatch() override {
        DatabaseService::commitWithCheckpointOnWorker(m_db, [this] {
            if (m_db.tryExec("RELEASE task_rows") != 0) {
                m_db.tryExec("ROLLBACK TO task_rows");
                m_db.tryExec("RELEASE task_rows");
            }
        });
    }

private:
    SQLite::Database& m_db;
};

class DatabaseTaskRowStore : public TaskRowStore {
public:
    QCoro::Task<void> enqueueTask(QString entryId, QString taskId, QString taskType) override {
        co_await DatabaseService::instance().enqueueTask(entryId, taskId, taskType);
    }
    QCoro::Task<void> updateTaskStatus(QString taskId, QString status,
                                       std::optional<QString> error) override {
        co_await DatabaseService::instance().updateTaskStatus(taskId, status, error);
    }
    QCoro::Task<void> deleteTask(QString taskId) override {
        co_await DatabaseService::instance().deleteTask(taskId);
    }
    std::unique_ptr<Batch> batch() override {
        SQLite::Database* db = openIndexNow();
        if (!db) return nullptr;
        try {
            return std::make_unique<SavepointBatch>(*db);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
};

} // namespace

TaskRowStore& TaskRowStore::database() {
    static DatabaseTaskRowStore store;
    return store;
}
