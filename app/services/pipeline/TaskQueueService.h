#pragma once
// The one place where long work on notes and every Drive sync is serialised: a persistent queue that
// runs one task at a time, holds model work until the app is in the foreground, retries a failure
// once at the end, backs off on rate limits and mirrors every task in the processing-queue table.
// All on the UI event loop: a flag, not a lock, keeps runs from overlapping.

#include "models/QueuedTask.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>

#include <exception>
#include <functional>
#include <optional>

class AppLifecycleService;
class BackgroundProcessingService;
class TaskRowStore;

// The error a task's wait ends with when it passes its time limit.
class TaskTimeoutError : public std::exception {
public:
    explicit TaskTimeoutError(TaskType type);
    const char* what() const noexcept override { return m_text.constData(); }

private:
    QByteArray m_text;
};

class TaskQueueService : public QObject {
    Q_OBJECT
public:
    static TaskQueueService& instance();

    // True for the error texts that mark a rate limit or a used-up quota.
    static bool _isRateLimitError(const QString& errorText);

    // Who stopped the queue: a person's stop holds until they resume; a stop the app made for its
    // own reasons ends with the next enqueue.
    enum class PauseOrigin { person, system };

    void enqueue(QueuedTask task);
    // The same as enqueueing each task in turn, with one notification and one row transaction for
    // them all: bulk work hands the queue its tasks a slice at a time.
    void enqueueAll(QList<QueuedTask> tasks);
    void pause(PauseOrigin origin = PauseOrigin::person);
    void resume();
    void removeTask(const QString& taskId);
    void bumpPendingSyncToBack();

    QList<QueuedTask> pendingTasks() const { return _queue; }
    int pendingCount() const { return static_cast<int>(_queue.size()); }
    bool isPaused() const { return _isPaused; }
    bool isTaskPendingOrRunning(const QString& entryId, TaskType type) const;
    bool hasProcessingTaskPending(const QString& entryId) const;

    // What the queue screen and the drawer badge show.
    bool isProcessing() const { return _isProcessing; }
    const std::optional<QueuedTask>& currentTask() const { return _currentTask; }
    TaskRunStatus runStatus() const { return _runStatus; }
    const std::optional<QDateTime>& currentTaskStartedAt() const { return _currentTaskStartedAt; }
    const std::optional<QDateTime>& rateLimitedUntil() const { return _rateLimitedUntil; }
    int consecutiveRateLimits() const { return _consecutiveRateLimits; }
    // While a model task blocked in the background waits at the front of the queue for the app to
    // come back; the queue has no current task then.
    bool isWaitingOutBackground() const { return _isWaitingOutBackground; }

    // Releases the listeners.
    void dispose();

    // Seams: the row store (nullptr restores the database) and the model-warmth probe that decides
    // between "loading model" and "running" (nullptr restores the model client's own flag).
    void setRowStore(TaskRowStore* store);
    void setModelWarmProbe(std::function<bool()> probe);

signals:
    void changed();
    // A waiting task was taken out of the queue by removeTask; its work will not run.
    void taskRemoved(const QString& entryId, TaskType type);

private:
    TaskQueueService();
    // Puts `task` in the queue, in the place of a waiting task of its note and type when there is
    // one, and writes its row; tells nobody.
    void _add(QueuedTask task);
    // Every change of the waiting tasks goes through these, which keep the count by note and type.
    void _insertWaiting(qsizetype at, QueuedTask task);
    QueuedTask _takeWaiting(qsizetype at);
    // TaskQueueServiceRun.cpp: the run and its steps.
    QCoro::Task<void> _processNext();
    QCoro::Task<void> _beginTask(QueuedTask task);
    // Runs the work within the task's time limit; throws its failure or TaskTimeoutError.
    QCoro::Task<void> _runTask(QueuedTask task);
    QCoro::Task<void> _completeTask(QueuedTask task);
    // True when the run ends here: the task is held back until the foreground or a rate limit's
    // back-off has passed, and the queue starts a fresh run then.
    QCoro::Task<bool> _handleFailure(QueuedTask task, std::exception_ptr error);
    QCoro::Task<void> _waitOutBackgroundBlock(QueuedTask task);
    QCoro::Task<void> _backOffRateLimit(QueuedTask task);
    QCoro::Task<void> _retryOrFail(QueuedTask task, QString errorText);
    QCoro::Task<void> _setRowStatus(QString taskId, QString status,
                                    std::optional<QString> error = std::nullopt);
    TaskRowStore& rows() const;
    void notify() { emit changed(); }
    void writeRowInBackground(QCoro::Task<void> write, QString failurePrefix);
    void logWarning(const QString& message);

    AppLifecycleService& _lifecycle;
    BackgroundProcessingService& _background;
    TaskRowStore* _rowStore = nullptr;
    std::function<bool()> _isModelWarm;

    QList<QueuedTask> _queue;
    // How many waiting tasks each note has of each type: an enqueue looks for a task to replace
    // without walking a queue of thousands.
    QHash<QPair<QString, int>, int> _waitingCount;
    static QPair<QString, int> waitingKey(const QString& entryId, TaskType type) {
        return {entryId, static_cast<int>(type)};
    }
    bool _isProcessing = false;
    bool _isPaused = false;
    PauseOrigin _pauseOrigin = PauseOrigin::person;
    std::optional<QueuedTask> _currentTask;
    TaskRunStatus _runStatus = TaskRunStatus::running;
    std::optional<QDateTime> _currentTaskStartedAt;
    std::optional<QDateTime> _rateLimitedUntil;
    int _consecutiveRateLimits = 0;
    bool _isWaitingOutBackground = false;
};
