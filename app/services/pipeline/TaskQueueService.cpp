#include "TaskQueueService.h"

#include "AppLifecycleService.h"
#include "BackgroundProcessingService.h"
#include "PipelineLog.h"
#include "TaskRowStore.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Scheduler.h"
#include "services/ai/OnDeviceAiService.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {
const QString kLogTag = QStringLiteral("TaskQueue");

QCoro::Task<void> ignoreFailure(QCoro::Task<void> write) {
    try {
        co_await write;
    } catch (...) {
    }
}

// The work's callable is held by this frame, so a coroutine lambda's captures outlive a time-out
// that drops the queue's copy of the task while the work keeps running.
QCoro::Task<void> runWork(QueuedTask::Work work) {
    co_await work();
}

// A task blocked in the background while the app is already in the foreground would otherwise be
// retried at once, over and over; this is the least time between such runs.
constexpr auto kBackgroundBlockedMinWait = 1000ms;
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

void TaskQueueService::enqueue(QueuedTask task) {
    const QString typeName = taskTypeName(task.type());
    Console::print(QStringLiteral("TaskQueue: Enqueuing %1 for entry %2").arg(typeName, task.entryId()));
    const QString entryId = task.entryId(), taskId = task.id();
    qsizetype existing = -1;
    for (qsizetype i = 0; i < _queue.size(); ++i) {
        if (_queue[i].entryId() == entryId && _queue[i].type() == task.type()) {
            existing = i;
            break;
        }
    }
    if (existing >= 0) {
        const QString oldId = _queue[existing].id();
        _queue[existing] = std::move(task);
        writeRowInBackground(rows().deleteTask(oldId), QStringLiteral("Failed to delete old task from DB: "));
        Console::print(
            QStringLiteral("TaskQueue: Replacing existing %1 task for entry %2").arg(typeName, entryId));
    } else {
        _queue.append(std::move(task));
    }
    writeRowInBackground(rows().enqueueTask(entryId, taskId, typeName),
                         QStringLiteral("Failed to persist task to DB: "));
    detach(_background.updateQueueCount(pendingCount()), kLogTag);
    if (_isPaused) {
        _isPaused = false;
        Console::print(QStringLiteral("TaskQueue: Auto-resuming on new enqueue"));
    }
    notify();
    detach(_processNext(), kLogTag);
}

void TaskQueueService::pause() {
    if (_isPaused) return;
    _isPaused = true;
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
        _queue.removeAt(i);
        writeRowInBackground(rows().deleteTask(taskId), QStringLiteral("Failed to remove task from DB: "));
        detach(_background.updateQueueCount(pendingCount()), kLogTag);
        notify();
        Console::print(QStringLiteral("TaskQueue: Removed task %1 from queue").arg(taskId));
        return;
    }
}

void TaskQueueService::bumpPendingSyncToBack() {
    for (qsizetype i = 0; i < _queue.size(); ++i) {
        if (_queue[i].type() != TaskType::sync) continue;
        QueuedTask sync = _queue.takeAt(i);
        _queue.append(std::move(sync));
        notify();
        Console::print(QStringLiteral("TaskQueue: Moved pending sync task to back of queue (%1 tasks)")
                           .arg(_queue.size()));
        return;
    }
}

bool TaskQueueService::isTaskPendingOrRunning(const QString& entryId, TaskType type) const {
    if (_currentTask && _currentTask->entryId() == entryId && _currentTask->type() == type) return true;
    for (const auto& t : _queue)
        if (t.entryId() == entryId && t.type() == type) return true;
    return false;
}

bool TaskQueueService::hasProcessingTaskPending(const QString& entryId) const {
    for (const auto& t : _queue)
        if (t.entryId() == entryId && t.type() != TaskType::sync) return true;
    return false;
}

QCoro::Task<void> TaskQueueService::_processNext() {
    if (_isProcessing) {
        Console::print(QStringLiteral("TaskQueue: _processNext called but already processing"));
        co_return;
    }
    if (_queue.isEmpty()) {
        Console::print(QStringLiteral("TaskQueue: _processNext called but queue is empty"));
        co_return;
    }
    Console::print(QStringLiteral("TaskQueue: Starting queue processing, length: %1").arg(_queue.size()));
    _isProcessing = true;
    notify();

    while (!_queue.isEmpty()) {
        if (_isPaused) {
            Console::print(QStringLiteral("TaskQueue: Paused — stopping after current task"));
            break;
        }
        const QueuedTask task = _queue.takeFirst();
        const QString typeName = taskTypeName(task.type());
        const ProcessingType ptype = processingTypeFor(task.type());
        const bool isModel = isModelTaskType(task.type());
        _currentTask = task;
        notify();
        co_await _background.updateQueueCount(pendingCount());
        co_await ignoreFailure(rows().updateTaskStatus(task.id(), QStringLiteral("running"), std::nullopt));
        Console::print(QStringLiteral("TaskQueue: Starting %1 for entry %2").arg(typeName, task.entryId()));
        co_await _background.startTask(ptype, task.entryId());

        if (isModel && _lifecycle.state() != AppLifecycleState::resumed) {
            Console::print(QStringLiteral("TaskQueue: LLM task requires foreground, waiting..."));
            _runStatus = TaskRunStatus::waitingForeground;
            _currentTaskStartedAt = Clock::instance().nowLocal();
            notify();
            co_await _lifecycle.waitForForeground();
            Console::print(QStringLiteral("TaskQueue: App returned to foreground, resuming task"));
        }

        _currentTaskStartedAt = Clock::instance().nowLocal();
        const bool warm = _isModelWarm ? _isModelWarm() : OnDeviceAiService::instance().isModelWarm();
        _runStatus = isModel && !warm ? TaskRunStatus::loadingModel : TaskRunStatus::running;
        notify();

        std::exception_ptr error;
        try {
            QCoro::Task<void> work = runWork(task.execute());
            // Work that is already done needs no timer; this keeps trivial tasks cheap.
            if (work.isReady()) {
                co_await work;
            } else {
                const auto limit = std::chrono::duration_cast<Scheduler::Duration>(task.timeout());
                if (!co_await Scheduler::instance().withTimeout(std::move(work), limit))
                    throw TaskTimeoutError(task.type());
            }
        } catch (...) {
            error = std::current_exception();
        }

        if (!error) {
            _consecutiveRateLimits = 0;
            Console::print(QStringLiteral("TaskQueue: Successfully completed %1").arg(typeName));
            co_await ignoreFailure(rows().deleteTask(task.id()));
            co_await _background.completeTask(ptype, task.entryId());
        } else {
            const QString errorText = describeException(error);
            Console::print(
                QStringLiteral("TaskQueue: ERROR in %1 for %2: %3").arg(typeName, task.entryId(), errorText));
            Console::print(QStringLiteral("TaskQueue: Stack trace: (not available)"));
            co_await _background.completeTask(ptype, task.entryId());

            if (isModel && errorText.contains(QLatin1String("Background usage is blocked"))) {
                Console::print(QStringLiteral(
                    "TaskQueue: Background restriction detected for LLM, re-queuing at front"));
                _queue.prepend(task);
                co_await _background.updateQueueCount(pendingCount());
                co_await ignoreFailure(
                    rows().updateTaskStatus(task.id(), QStringLiteral("pending"), std::nullopt));
                _isProcessing = false;
                _runStatus = TaskRunStatus::backgroundBlocked;
                _currentTask.reset();
                notify();
                const qint64 blockedAt = Clock::instance().epochMs();
                co_await _lifecycle.waitForForeground();
                const qint64 waited = Clock::instance().epochMs() - blockedAt;
                if (waited < kBackgroundBlockedMinWait.count())
                    co_await Scheduler::instance().sleep(
                        Scheduler::Duration(kBackgroundBlockedMinWait.count() - waited));
                detach(_processNext(), kLogTag);
                co_return;
            }

            if (_isRateLimitError(errorText)) {
                const int n = ++_consecutiveRateLimits;
                Console::print(QStringLiteral("TaskQueue: Rate limit (ErrorCode 9) — consecutive #%1, "
                                              "waiting %2min before retrying")
                                   .arg(n)
                                   .arg(2 * n));
                _queue.prepend(task.withRetry());
                co_await ignoreFailure(
                    rows().updateTaskStatus(task.id(), QStringLiteral("pending"), std::nullopt));
                co_await _background.updateQueueCount(pendingCount());
                _isProcessing = false;
                _runStatus = TaskRunStatus::rateLimited;
                const auto pauseFor = std::chrono::minutes(2 * n);
                _rateLimitedUntil = Clock::instance().nowLocal().addMSecs(
                    std::chrono::duration_cast<std::chrono::milliseconds>(pauseFor).count());
                _currentTask.reset();
                notify();
                co_await Scheduler::instance().sleep(pauseFor);
                detach(_processNext(), kLogTag);
                co_return;
            }

            if (task.retryCount() > 0 || task.type() == TaskType::sync) {
                Console::print(
                    QStringLiteral("TaskQueue: Task %1 failed after retry, marking failed").arg(typeName));
                co_await ignoreFailure(
                    rows().updateTaskStatus(task.id(), QStringLiteral("failed"), errorText));
            } else {
                Console::print(
                    QStringLiteral("TaskQueue: Transient failure, re-queuing %1 for retry (attempt %2)")
                        .arg(typeName)
                        .arg(task.retryCount() + 1));
                _queue.append(task.withRetry());
                co_await ignoreFailure(
                    rows().updateTaskStatus(task.id(), QStringLiteral("pending"), std::nullopt));
                co_await _background.updateQueueCount(pendingCount());
            }
        }
        _currentTask.reset();
        notify();
    }

    _isProcessing = false;
    _currentTaskStartedAt.reset();
    _rateLimitedUntil.reset();
    co_await _background.updateQueueCount(0);
    notify();
    Console::print(QStringLiteral("TaskQueue: Queue processing complete"));
}
