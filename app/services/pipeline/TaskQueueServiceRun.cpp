// The queue's run: one task at a time from the front, each started, run within its time limit and
// then completed, retried, held back or marked failed.

#include "TaskQueueService.h"

#include "AppLifecycleService.h"
#include "BackgroundProcessingService.h"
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
        const QueuedTask task = _takeWaiting(0);
        co_await _beginTask(task);
        std::exception_ptr error;
        try {
            co_await _runTask(task);
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            co_await _completeTask(task);
        } else if (co_await _handleFailure(task, error)) {
            // The queue has waited for the foreground or out a rate limit; a fresh run takes over.
            detach(_processNext(), kLogTag);
            co_return;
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

QCoro::Task<void> TaskQueueService::_setRowStatus(QString taskId, QString status,
                                                  std::optional<QString> error) {
    co_await ignoreFailure(rows().updateTaskStatus(taskId, status, error));
}

QCoro::Task<void> TaskQueueService::_beginTask(QueuedTask task) {
    const bool isModel = isModelTaskType(task.type());
    _currentTask = task;
    notify();
    co_await _background.updateQueueCount(pendingCount());
    co_await _setRowStatus(task.id(), QStringLiteral("running"));
    Console::print(
        QStringLiteral("TaskQueue: Starting %1 for entry %2").arg(taskTypeName(task.type()), task.entryId()));
    co_await _background.startTask(processingTypeFor(task.type()), task.entryId());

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
}

QCoro::Task<void> TaskQueueService::_runTask(QueuedTask task) {
    QCoro::Task<void> work = runWork(task.execute());
    // Work that is already done needs no timer; this keeps trivial tasks cheap.
    if (work.isReady()) {
        co_await work;
    } else {
        const auto limit = std::chrono::duration_cast<Scheduler::Duration>(task.timeout());
        if (!co_await Scheduler::instance().withTimeout(std::move(work), limit))
            throw TaskTimeoutError(task.type());
    }
}

QCoro::Task<void> TaskQueueService::_completeTask(QueuedTask task) {
    _consecutiveRateLimits = 0;
    Console::print(QStringLiteral("TaskQueue: Successfully completed %1").arg(taskTypeName(task.type())));
    co_await ignoreFailure(rows().deleteTask(task.id()));
    co_await _background.completeTask(processingTypeFor(task.type()), task.entryId());
}

QCoro::Task<bool> TaskQueueService::_handleFailure(QueuedTask task, std::exception_ptr error) {
    const QString errorText = describeException(error);
    Console::print(QStringLiteral("TaskQueue: ERROR in %1 for %2: %3")
                       .arg(taskTypeName(task.type()), task.entryId(), errorText));
    Console::print(QStringLiteral("TaskQueue: Stack trace: (not available)"));
    co_await _background.completeTask(processingTypeFor(task.type()), task.entryId());

    if (isModelTaskType(task.type()) && errorText.contains(QLatin1String("Background usage is blocked"))) {
        co_await _waitOutBackgroundBlock(task);
        co_return true;
    }
    if (_isRateLimitError(errorText)) {
        co_await _backOffRateLimit(task);
        co_return true;
    }
    co_await _retryOrFail(task, errorText);
    co_return false;
}

QCoro::Task<void> TaskQueueService::_waitOutBackgroundBlock(QueuedTask task) {
    Console::print(QStringLiteral("TaskQueue: Background restriction detected for LLM, re-queuing at front"));
    _insertWaiting(0, task);
    co_await _background.updateQueueCount(pendingCount());
    co_await _setRowStatus(task.id(), QStringLiteral("pending"));
    _isProcessing = false;
    _runStatus = TaskRunStatus::backgroundBlocked;
    _currentTask.reset();
    _isWaitingOutBackground = true;
    notify();
    const qint64 blockedAt = Clock::instance().epochMs();
    co_await _lifecycle.waitForForeground();
    const qint64 waited = Clock::instance().epochMs() - blockedAt;
    if (waited < kBackgroundBlockedMinWait.count())
        co_await Scheduler::instance().sleep(Scheduler::Duration(kBackgroundBlockedMinWait.count() - waited));
    // The fresh run that follows tells the listeners.
    _isWaitingOutBackground = false;
}

QCoro::Task<void> TaskQueueService::_backOffRateLimit(QueuedTask task) {
    const int n = ++_consecutiveRateLimits;
    Console::print(QStringLiteral("TaskQueue: Rate limit (ErrorCode 9) — consecutive #%1, "
                                  "waiting %2min before retrying")
                       .arg(n)
                       .arg(2 * n));
    _insertWaiting(0, task.withRetry());
    co_await _setRowStatus(task.id(), QStringLiteral("pending"));
    co_await _background.updateQueueCount(pendingCount());
    _isProcessing = false;
    _runStatus = TaskRunStatus::rateLimited;
    const auto pauseFor = std::chrono::minutes(2 * n);
    _rateLimitedUntil = Clock::instance().nowLocal().addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(pauseFor).count());
    _currentTask.reset();
    notify();
    co_await Scheduler::instance().sleep(pauseFor);
}

QCoro::Task<void> TaskQueueService::_retryOrFail(QueuedTask task, QString errorText) {
    const QString typeName = taskTypeName(task.type());
    if (task.retryCount() > 0 || task.type() == TaskType::sync) {
        Console::print(QStringLiteral("TaskQueue: Task %1 failed after retry, marking failed").arg(typeName));
        co_await _setRowStatus(task.id(), QStringLiteral("failed"), errorText);
        co_return;
    }
    Console::print(QStringLiteral("TaskQueue: Transient failure, re-queuing %1 for retry (attempt %2)")
                       .arg(typeName)
                       .arg(task.retryCount() + 1));
    _insertWaiting(_queue.size(), task.withRetry());
    co_await _setRowStatus(task.id(), QStringLiteral("pending"));
    co_await _background.updateQueueCount(pendingCount());
}
