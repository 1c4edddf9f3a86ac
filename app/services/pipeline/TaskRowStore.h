#pragma once
// Where the task queue mirrors its tasks: one row per task in the processing-queue table, so work
// that was waiting when the app stopped is found again at the next start. The queue only talks to
// this interface; the production store writes through DatabaseService.

#include <QCoroTask>
#include <QString>

#include <optional>

class TaskRowStore {
public:
    virtual ~TaskRowStore() = default;
    // Insert or replace the row as "pending".
    virtual QCoro::Task<void> enqueueTask(QString entryId, QString taskId, QString taskType) = 0;
    virtual QCoro::Task<void> updateTaskStatus(QString taskId, QString status,
                                               std::optional<QString> error) = 0;
    virtual QCoro::Task<void> deleteTask(QString taskId) = 0;

    // The database-backed store the application uses.
    static TaskRowStore& database();
};
