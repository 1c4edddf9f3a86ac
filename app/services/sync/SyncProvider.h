#pragma once
// The app-wide sync state holder the screens watch. It never runs a sync itself: it queues one as a
// task behind the note processing already waiting, and reports status, progress and results.

#include "DriveFolder.h"
#include "SyncResult.h"
#include "platform/Async.h"

#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class DriveSyncService;
class QueuedTask;

class SyncProvider : public QObject {
    Q_OBJECT
public:
    SyncProvider();
    static SyncProvider& instance();

    QCoro::Task<void> initialize();
    QCoro::Task<SyncResult> sync(bool dryRun = false);
    void cancelSync();
    QCoro::Task<bool> signIn();
    QCoro::Task<void> signOut();
    void setRootFolder(const QString& folderId, const QString& folderName);
    void disconnectFolder();
    void clearSyncData();
    // Throws a Drive failure: the folder picker shows it rather than an empty folder.
    QCoro::Task<QList<DriveFolder>> listFolders(std::optional<QString> parentId);
    QCoro::Task<std::optional<DriveFolder>> createFolder(QString name, std::optional<QString> parentId);

    bool isSignedIn() const;
    std::optional<QString> userEmail() const;
    std::optional<QString> userPhotoUrl() const;
    bool hasRootFolder() const;
    std::optional<QString> rootFolderName() const;
    bool isSyncing() const { return _status == SyncStatus::syncing; }
    SyncStatus status() const { return _status; }
    std::optional<QString> lastSyncTimeString() const;
    // Why the last sign-in failed; nothing after a successful one.
    std::optional<QString> signInError() const;

    // Read directly by the Drive dialog and the header avatar.
    DriveSyncService& _syncService;
    SyncStatus _status = SyncStatus::idle;
    std::optional<QString> _error;
    std::optional<QDateTime> _lastSyncTime;
    std::optional<SyncResult> _lastResult;
    bool _initialized = false;
    std::optional<QString> _progressMessage;

signals:
    void changed();

private:
    void notify() { emit changed(); }
    // The one step that hands the run to the task queue.
    void _enqueueSyncTask(QueuedTask task);
    static QCoro::Task<void> _runQueued(QPointer<SyncProvider> self, DriveSyncService* service, bool dryRun,
                                        std::shared_ptr<QElapsedTimer> stopwatch,
                                        Completion<SyncResult> delivered);
    void _recordResult(const SyncResult& result, bool dryRun);

    // The queued sync task while it still waits its turn, and where its result goes: a cancel
    // before it starts takes it out of the queue and answers the waiting caller itself.
    QString _waitingTaskId;
    Completion<SyncResult> _waitingDelivery;
};
