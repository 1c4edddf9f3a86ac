#include "TaskQueueService.h"

#include "AppLifecycleService.h"
#include "BackgroundProcessingService.h"
#include "PipelineLog.h"
#include "TaskRowStore.h"
#include "platform/Async.h"
#include "platform/Console.h"

namespace {
const QString kLogTag = QStringLiteral("TaskQueue");
} // namespace

bool TaskQueueService::_isRateLimitError(const QString& text) {
    return text.contains(QLatin1String("ErrorCode 9")) || text.contains(QLatin1String("Error 9")) ||
           text.contains(QLatin1String("rate limit")) || text.contains(QLatin1String("RATE_LIMIT")) ||
           text.contains(QLatin1String("quota"));
}

TaskTimeoutError::TaskTimeoutError(TaskType type)
    : m_text(
          (QStringLiteral("Task ") + taskTypeName(type) + QStringLiteral(" timed out in queue")).toUtf8()) {}

TaskQueueService& TaskQueueService::instance() {
    static TaskQueueService* service = new TaskQueueService();
    return *service;
}

TaskQueueService::TaskQueueService()
    : _lifecycle(AppLifecycleService::instance())
    , _background(BackgroundProcessingService::instance()) {}

TaskRowStore& TaskQueueService::rows() const {
    if (_rowStore) return *_rowStore;
    return TaskRowStore::database();
}

void TaskQueueService::setRowStore(TaskRowStore* store) {
    _rowStore = store;
}

void TaskQueueService::setModelWarmProbe(std::function<bool()> probe) {
    _isModelWarm = std::move(probe);
}

void TaskQueueService::dispose() {
    disconnect(this, &TaskQueueService::changed, nullptr, nullptr);
}

void TaskQueueService::logWarning(const QString& message) {
    PipelineLog::warning(kLogTag, message);
}

void TaskQueueService::writeRowInBackground(QCoro::Task<void> write, QString failurePrefix) {
    detach(
        [](TaskQueueService* self, QCoro::Task<void> w, QString prefix) -> QCoro::Task<void> {
            try {
                co_await w;
            } catch (const std::exception& e) {
                self->logWarning(prefix + QString::fromUtf8(e.what()));
            } catch (...) {
                self->logWarning(prefix + QStringLiteral("unknown error"));
            }
        }(this, std::move(write), std::move(failurePrefix)),
        kLogTag);
}

void TaskQueueService::_insertWaiting(qsizetype at, QueuedTask task) {
    ++_waitingCount[waitingKey(task.entryId(), task.type())];
    _queue.insert(at, std::move(task));
}

QueuedTask TaskQueueService::_takeWaiting(qsizetype at) {
    QueuedTask task = _queue.takeAt(at);
    const auto key = waitingKey(task.entryId(), task.type());
    if (--_waitingCount[key] <= 0) _waitingCount.remove(key);
    return task;
}

void TaskQueueService::_add(QueuedTask task) {
    const QString typeName = taskTypeName(task.type());
    Console::print(QStringLiteral("TaskQueue: Enqueuing %1 for entry %2").arg(typeName, task.entryId()));
    const QString entryId = task.entryId(), taskId = task.id();
    qsizetype existing = -1;
    if (_waitingCount.contains(waitingKey(entryId, task.type()))) {
        for (qsizetype i = 0; i < _queue.size(); ++i) {
            if (_queue[i].entryId() == entryId && _queue[i].type() == task.type()) {
                existing = i;
                break;
            }
        }
    }
    if (existing >= 0) {
        const QString oldId = _queue[existing].id();
        _queue[existing] = std::move(task);
        writeRowInBackground(rows().deleteTask(oldId), QStringLiteral("Failed to delete old task from DB: "));
        Console::print(
            QStringLiteral("TaskQueue: Replacing existing %1 task for entry %2").arg(typeName, entryId));
    } else {
        _insertWaiting(_queue.size(), std::move(task));
    }
    writeRowInBackground(rows().enqueueTask(entryId, taskId, typeName),
                         QStringLiteral("Failed to persist task to DB: "));
}

void TaskQueueService::enqueue(QueuedTask task) {
    enqueueAll({std::move(task)});
}

void TaskQueueService::enqueueAll(QList<QueuedTask> tasks) {
    if (tasks.isEmpty()) return;
    {
        const auto batch = rows().batch();
        for (QueuedTask& task : tasks)
            _add(std::move(task));
    }
    detach(_background.updateQueueCount(pendingCount()), kLogTag);
    if (_isPaused && _pauseOrigin == PauseOrigin::system) {
        _isPaused = false;
        Console::print(QStringLiteral("TaskQueue: Auto-resuming on new enqueue"));
    }
    notify();
    detach(_processNext(), kLogTag);
}

void TaskQueueService::pause(PauseOrigin origin) {
    if (_isPaused) {
        // A person's stop of a queue the app had stopped makes it theirs; the reverse changes nothing.
        if (origin == PauseOrigin::person) _pauseOrigin = origin;
        return;
    }
    _isPaused = true;
    _pauseOrigin = origin;
    notify();
    Console::print(QStringLiteral("TaskQueue: Paused — current task will finish then queue will stop"));
}

void TaskQueueService::resume() {
    if (!_isPaused) return;
    _isPaused = false;
    notify();
    Console::print(QStringLiteral("TaskQueue: Resumed"));
    detach(_processNext(), kLogTag);
}

void TaskQueueService::removeTask(const QString& taskId) {
    for (qsizetype i = 0; i < _queue.size(); ++i) {
        if (_queue[i].id() != taskId) continue;
        const QueuedTask removed = _takeWaiting(i);
        writeRowInBackground(rows().deleteTask(taskId), QStringLiteral("Failed to remove task from DB: "));
        detach(_background.updateQueueCount(pendingCount()), kLogTag);
        emit taskRemoved(removed.entryId(), removed.type());
        notify();
        Console::print(QStringLiteral("TaskQueue: Removed task %1 from queue").arg(taskId));
        return;
    }
}

void TaskQueueService::bumpPendingSyncToBack() {
    for (qsizetype i = 0; i < _queue.size(); ++i) {
        if (_queue[i].type() != TaskType::sync) continue;
        QueuedTask sync = _takeWaiting(i);
        _insertWaiting(_queue.size(), std::move(sync));
        notify();
        Console::print(QStringLiteral("TaskQueue: Moved pending sync task to back of queue (%1 tasks)")
                           .arg(_queue.size()));
        return;
    }
}

bool TaskQueueService::isTaskPendingOrRunning(const QString& entryId, TaskType type) const {
    if (_currentTask && _currentTask->entryId() == entryId && _currentTask->type() == type) return true;
    return _waitingCount.contains(waitingKey(entryId, type));
}

bool TaskQueueService::hasProcessingTaskPending(const QString& entryId) const {
    for (const auto& t : _queue)
        if (t.entryId() == entryId && t.type() != TaskType::sync) return true;
    return false;
}
