#pragma once
// Where the task queue mirrors its tasks: one row per task in the processing-queue table, so work
// that was waiting when the app stopped is found again at the next start. The queue only talks to
// this interface; the production store writes through DatabaseService.

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class TaskRowStore {
public:
    virtual ~TaskRowStore() = default;
    // Insert or replace the row as "pending".
    virtual QCoro::Task<void> enqueueTask(QString entryId, QString taskId, QString taskType) = 0;
    virtual QCoro::Task<void> updateTaskStatus(QString taskId, QString status,
                                               std::optional<QString> error) = 0;
    virtual QCoro::Task<void> deleteTask(QString taskId) = 0;

    // While the returned object lives, the row writes that run at once are made in one transaction
    // (thousands of tasks queued together are one commit, not thousands). Nothing when the store has
    // no such thing.
    class Batch {
    public:
        virtual ~Batch() = default;
    };
    virtual std::unique_ptr<Batch> batch() { return nullptr; }

    // The database-backed store the application uses.
    static TaskRowStore& database();
};
