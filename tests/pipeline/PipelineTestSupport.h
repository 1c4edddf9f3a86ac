#pragma once
// Shared pieces of the pipeline tests: a task-row store that keeps its rows like the
// processing-queue table does, so tests can look at what the queue left behind.

#include "platform/Scheduler.h"
#include "services/pipeline/EntryProvider.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/pipeline/TaskRowStore.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QMap>
#include <QStringList>

inline DatabaseService& db() {
    return DatabaseService::instance();
}
inline MarkdownStorageService& store() {
    return MarkdownStorageService::instance();
}
inline EntryProvider& provider() {
    return EntryProvider::instance();
}

// A note's trace messages, without their time stamps.
inline QStringList traceMessages(const Entry& e) {
    QStringList out;
    for (const QString& line : e.agentTrace())
        out << line.section(QStringLiteral(": "), 1);
    return out;
}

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

// Waits, on the scheduler's time, until the queue has nothing running or waiting and no listed
// note has processing pending, then a little longer for the detached snapshot check that follows
// the last executor.
inline QCoro::Task<void> settleQueue() {
    using namespace std::chrono_literals;
    auto& queue = TaskQueueService::instance();
    auto& provider = EntryProvider::instance();
    for (int i = 0; i < 5000; ++i) {
        co_await Scheduler::instance().sleep(50ms);
        bool pending = queue.isProcessing() || queue.pendingCount() > 0;
        for (const Entry& e : provider.entries())
            pending = pending || provider.isAnyProcessingPending(e.id());
        if (!pending) break;
    }
    co_await Scheduler::instance().sleep(50ms);
}
