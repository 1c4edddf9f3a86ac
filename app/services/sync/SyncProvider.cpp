#include "SyncProvider.h"

#include "DesktopOAuthService.h"
#include "DriveSyncService.h"
#include "models/QueuedTask.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/pipeline/TaskQueueService.h"

#include <QElapsedTimer>
#include <QUuid>

#include <QUuid>
#include <algorithm>

SyncProvider::SyncProvider()
    : _syncService(DriveSyncService::instance()) {}

SyncProvider& SyncProvider::instance() {
    static SyncProvider* provider = [] {
        auto* p = new SyncProvider();
        detach(p->initialize(), QStringLiteral("SyncProvider"));
        return p;
    }();
    return *provider;
}

QCoro::Task<void> SyncProvider::initialize() {
    if (_initialized) co_return;
    const QPointer<SyncProvider> self(this);
    co_await _syncService.initialize();
    if (!self) co_return;
    _lastSyncTime = _syncService.getLastSyncTime();
    _initialized = true;
    notify();
}

void SyncProvider::_enqueueSyncTask(QueuedTask task) {
    TaskQueueService::instance().enqueue(std::move(task));
}

QCoro::Task<SyncResult> SyncProvider::sync(bool dryRun) {
    if (_status == SyncStatus::syncing)
        co_return SyncResult::failure(QStringLiteral("Sync already in progress"));
    if (TaskQueueService::instance().isTaskPendingOrRunning(QueuedTask::kSyncEntryId, TaskType::sync))
        co_return SyncResult::failure(QStringLiteral("Sync already queued"));
    _status = SyncStatus::syncing;
    _error.reset();
    _progressMessage = QStringLiteral("Waiting for processing queue...");
    notify();
    auto stopwatch = std::make_shared<QElapsedTimer>();
    stopwatch->start();
    Completion<SyncResult> delivered;
    // Not a coroutine itself: what the run needs lives in its own frame, not in this lambda.
    QueuedTask::Work work = [self = QPointer<SyncProvider>(this), service = &_syncService, dryRun, stopwatch,
                             delivered]() { return _runQueued(self, service, dryRun, stopwatch, delivered); };
    const QString taskId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    _waitingTaskId = taskId;
    _waitingDelivery = delivered;
    _enqueueSyncTask(QueuedTask(taskId, QueuedTask::kSyncEntryId, TaskType::sync, std::move(work),
                                {.timeout = QueuedTask::kSyncTimeout}));
    SyncResult result = co_await delivered;
    co_return result;
}

// The queued run. The holder may be destroyed while the run is under way (a screen that made its
// own), so every step after an await checks it; the result is delivered either way.
QCoro::Task<void> SyncProvider::_runQueued(QPointer<SyncProvider> self, DriveSyncService* service,
                                           bool dryRun, std::shared_ptr<QElapsedTimer> stopwatch,
                                           Completion<SyncResult> delivered) {
    Console::print(
        QStringLiteral("[PERF] SyncProvider.sync: start (was queued %1ms)").arg(stopwatch->elapsed()));
    auto run = std::make_shared<QElapsedTimer>();
    run->start();
    if (self) self->_waitingTaskId.clear();
    try {
        if (self) {
            self->_progressMessage =
                dryRun ? QStringLiteral("Starting sync [DRY RUN]...") : QStringLiteral("Starting sync...");
            self->notify();
        }
        // A named local: gcc 12 destroys a temporary argument of a coroutine call twice.
        const DriveSyncService::Progress progress = [self, run](const QString& text) {
            if (self) {
                self->_progressMessage = text;
                self->notify();
            }
            if (!text.contains(QStringLiteral(" of ")))
                Console::print(
                    QStringLiteral("[PERF] SyncProvider.sync: %1ms — %2").arg(run->elapsed()).arg(text));
        };
        const SyncResult result = co_await service->sync(dryRun, progress);
        Console::print(QStringLiteral("[PERF] SyncProvider.sync: done in %1ms").arg(run->elapsed()));
        if (self) self->_recordResult(result, dryRun);
        delivered.complete(result);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        if (self) {
            self->_status = SyncStatus::error;
            self->_error = text;
            self->_progressMessage.reset();
            self->notify();
            self->_lastResult = SyncResult::failure(text);
        }
        delivered.complete(SyncResult::failure(text));
        throw;
    }
}

void SyncProvider::_recordResult(const SyncResult& result, bool dryRun) {
    _lastResult = result;
    if (result.cancelled) {
        // Neither a success nor a failure: the last-sync time and the last error stay as they were.
        _status = SyncStatus::idle;
    } else if (result.success) {
        _status = SyncStatus::success;
        if (!dryRun) _lastSyncTime = Clock::instance().nowLocal();
    } else {
        _status = SyncStatus::error;
        _error = result.error;
    }
    _progressMessage.reset();
    notify();
}

void SyncProvider::cancelSync() {
    TaskQueueService& queue = TaskQueueService::instance();
    const QString waiting = std::exchange(_waitingTaskId, QString());
    const QList<QueuedTask> pending = queue.pendingTasks();
    const bool stillWaiting =
        !waiting.isEmpty() &&
        std::any_of(pending.begin(), pending.end(), [&](const QueuedTask& t) { return t.id() == waiting; });
    if (stillWaiting) {
        queue.removeTask(waiting);
        _waitingDelivery.complete(SyncResult::cancelledRun());
    } else {
        _syncService.cancelSync();
    }
    _status = SyncStatus::idle;
    _progressMessage.reset();
    notify();
}

QCoro::Task<bool> SyncProvider::signIn() {
    const QPointer<SyncProvider> self(this);
    const bool ok = co_await _syncService.signIn();
    if (!self) co_return ok;
    if (ok) _lastSyncTime = _syncService.getLastSyncTime();
    notify();
    co_return ok;
}

QCoro::Task<void> SyncProvider::signOut() {
    const QPointer<SyncProvider> self(this);
    co_await _syncService.signOut();
    if (!self) co_return;
    _lastSyncTime.reset();
    _lastResult.reset();
    notify();
}

void SyncProvider::setRootFolder(const QString& folderId, const QString& folderName) {
    _syncService.setRootFolder(folderId, folderName);
    notify();
}

void SyncProvider::disconnectFolder() {
    _syncService.disconnectFolder();
    notify();
}

void SyncProvider::clearSyncData() {
    _syncService.clearSyncData();
    _lastSyncTime.reset();
    _lastResult.reset();
    _status = SyncStatus::idle;
    notify();
}

QCoro::Task<QList<DriveFolder>> SyncProvider::listFolders(std::optional<QString> parentId) {
    co_return co_await _syncService.listFoldersOrThrow(parentId);
}

QCoro::Task<std::optional<DriveFolder>> SyncProvider::createFolder(QString name,
                                                                   std::optional<QString> parentId) {
    co_return co_await _syncService.createFolder(name, parentId);
}

bool SyncProvider::isSignedIn() const {
    return _syncService.isSignedIn();
}
std::optional<QString> SyncProvider::userEmail() const {
    return _syncService.userEmail();
}
std::optional<QString> SyncProvider::userPhotoUrl() const {
    return _syncService.userPhotoUrl();
}
std::optional<QString> SyncProvider::signInError() const {
    return _syncService.oauth().lastSignInError();
}
bool SyncProvider::hasRootFolder() const {
    return _syncService.rootFolderId().has_value();
}
std::optional<QString> SyncProvider::rootFolderName() const {
    return _syncService.rootFolderName();
}

std::optional<QString> SyncProvider::lastSyncTimeString() const {
    if (!_lastSyncTime) return std::nullopt;
    const qint64 d = (Clock::instance().epochMs() - _lastSyncTime->toMSecsSinceEpoch()) / 1000;
    if (d < 60) return QStringLiteral("Just now");
    const qint64 minutes = d / 60;
    if (minutes < 60) return QStringLiteral("%1 min ago").arg(minutes);
    const qint64 hours = d / 3600;
    if (hours >= 24) {
        const qint64 days = d / 86400;
        if (days >= 7) {
            const QDate date = _lastSyncTime->toLocalTime().date();
            return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
        }
        return days == 1 ? QStringLiteral("1 day ago") : QStringLiteral("%1 days ago").arg(days);
    }
    return hours == 1 ? QStringLiteral("1 hour ago") : QStringLiteral("%1 hours ago").arg(hours);
}
