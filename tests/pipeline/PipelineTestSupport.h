#pragma once
// Shared pieces of the pipeline tests: a task-row store that keeps its rows like the
// processing-queue table does, so tests can look at what the queue left behind.

#include "services/pipeline/TaskRowStore.h"

#include <QMap>
#include <QStringList>

class MemoryTaskRows : public TaskRowStore {
public:
    struct Row {
        QString entryId;
        QString type;
        QString status;
        std::optional<QString> error;
    };

    QCoro::Task<void> enqueueTask(QString entryId, QString taskId, QString taskType) override {
        ops << QStringLiteral("enqueue %1").arg(taskId);
        if (failWrites) throw std::runtime_error("disk full");
        rows[taskId] = Row{entryId, taskType, QStringLiteral("pending"), std::nullopt};
        co_return;
    }
    QCoro::Task<void> updateTaskStatus(QString taskId, QString status,
                                       std::optional<QString> error) override {
        ops << QStringLiteral("%1 %2").arg(status, taskId);
        if (failWrites) throw std::runtime_error("disk full");
        if (rows.contains(taskId)) {
            rows[taskId].status = status;
            rows[taskId].error = error;
        }
        co_return;
    }
    QCoro::Task<void> deleteTask(QString taskId) override {
        ops << QStringLiteral("delete %1").arg(taskId);
        if (failWrites) throw std::runtime_error("disk full");
        rows.remove(taskId);
        co_return;
    }

    // "id:status" or "id:failed(error)" for every row, in id order.
    QStringList describe() const {
        QStringList out;
        for (auto it = rows.begin(); it != rows.end(); ++it)
            out << (it->error ? QStringLiteral("%1:%2(%3)").arg(it.key(), it->status, *it->error)
                              : QStringLiteral("%1:%2").arg(it.key(), it->status));
        return out;
    }

    QMap<QString, Row> rows;
    QStringList ops;
    bool failWrites = false;
};
