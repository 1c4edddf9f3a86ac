#pragma once
// One unit of queued work. Immutable: the queue never changes a task, it replaces it (a retry is a
// copy with a higher retry count and the same id and creation time).

#include "TaskType.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The optional fields of a task, named at the call site: {.title = ..., .timeout = ...}.
struct QueuedTaskOptions {
    std::optional<QString> title;
    std::optional<QDateTime> createdAt; // default: now, local time
    int retryCount = 0;
    std::chrono::milliseconds timeout = std::chrono::seconds(300);
};

class QueuedTask {
public:
    using Work = std::function<QCoro::Task<void>()>;
    using Options = QueuedTaskOptions;

    static constexpr std::chrono::seconds kDefaultTimeout{300};
    // A Drive sync moves many files; it gets a longer limit than note work.
    static constexpr std::chrono::seconds kSyncTimeout{1800};
    static inline const QString kSyncEntryId = QStringLiteral("__sync__");

    QueuedTask(QString id, QString entryId, TaskType type, Work execute, Options options = {});

    const QString& id() const { return m_id; }
    const QString& entryId() const { return m_entryId; }
    const std::optional<QString>& title() const { return m_title; }
    TaskType type() const { return m_type; }
    const Work& execute() const { return m_execute; }
    const QDateTime& createdAt() const { return m_createdAt; }
    int retryCount() const { return m_retryCount; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

    QueuedTask withRetry() const;
    // "QueuedTask(id: <id>, entryId: <entryId>, type: TaskType.<name>, retry: <n>)"
    QString toString() const;

private:
    QString m_id;
    QString m_entryId;
    std::optional<QString> m_title;
    TaskType m_type;
    Work m_execute;
    QDateTime m_createdAt;
    int m_retryCount;
    std::chrono::milliseconds m_timeout;
};
