/*
 * Builds a queued task from its required parts plus Options, and makes retry copies and a log line
 * from it.
 */
#include "QueuedTask.h"

#include "platform/Clock.h"

// A missing createdAt is filled once here from the shared clock; copies made later keep this first
// creation time.
QueuedTask::QueuedTask(QString id, QString entryId, TaskType type, Work execute, Options options)
    : m_id(std::move(id))
    , m_entryId(std::move(entryId))
    , m_title(std::move(options.title))
    , m_type(type)
    , m_execute(std::move(execute))
    , m_createdAt(options.createdAt ? *options.createdAt : Clock::instance().nowLocal())
    , m_retryCount(options.retryCount)
    , m_timeout(options.timeout) {}

// Copies every field, including the work function and creation time, and raises only the retry
// count, for example from 2 to 3.
QueuedTask QueuedTask::withRetry() const {
    QueuedTask copy = *this;
    copy.m_retryCount = m_retryCount + 1;
    return copy;
}

// The type is shown through taskTypeText, so it reads as "TaskType.<name>".
QString QueuedTask::toString() const {
    return QStringLiteral("QueuedTask(id: %1, entryId: %2, type: %3, retry: %4)")
        .arg(m_id, m_entryId, taskTypeText(m_type))
        .arg(m_retryCount);
}
