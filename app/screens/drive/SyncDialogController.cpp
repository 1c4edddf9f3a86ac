#include "SyncDialogController.h"

#include "platform/Scheduler.h"
#include "services/sync/SyncProvider.h"

SyncDialogController::SyncDialogController(SyncProvider& sync, QObject* parent)
    : QObject(parent)
    , _sync(sync)
    , _wasSyncing(sync.isSyncing()) {
    connect(&sync, &SyncProvider::changed, this, &SyncDialogController::_onSyncChanged);
}

void SyncDialogController::_onSyncChanged() {
    if (_wasSyncing && !_sync.isSyncing())
        Scheduler::instance().callLater(std::chrono::milliseconds(kCloseAfterSyncMs), this,
                                        [this] { emit closeRequested(); });
    _wasSyncing = _sync.isSyncing();
    emit changed();
}

bool SyncDialogController::signedIn() const {
    return _sync.isSignedIn();
}

QString SyncDialogController::email() const {
    return _sync.userEmail().value_or(QString());
}

std::optional<QString> SyncDialogController::folderName() const {
    const auto name = _sync.rootFolderName();
    if (!name || name->isEmpty()) return std::nullopt;
    return name;
}

bool SyncDialogController::syncing() const {
    return _sync.isSyncing();
}

QString SyncDialogController::progressText() const {
    return _sync._progressMessage.value_or(QStringLiteral("Syncing…"));
}

QString SyncDialogController::lastSyncText() const {
    const auto when = _sync.lastSyncTimeString();
    return when ? QStringLiteral("Last synced ") + *when : QStringLiteral("Not synced yet");
}

std::optional<QString> SyncDialogController::countsText() const {
    const auto& last = _sync._lastResult;
    if (!last || (last->pulled <= 0 && last->pushed <= 0)) return std::nullopt;
    return QStringLiteral("%1 downloaded · %2 uploaded").arg(last->pulled).arg(last->pushed);
}

std::optional<QString> SyncDialogController::errorText() const {
    if (syncing()) return std::nullopt;
    if (_sync._error) return _sync._error;
    return partialText(_sync);
}

std::optional<QString> SyncDialogController::partialText(const SyncProvider& sync) {
    const auto& last = sync._lastResult;
    if (!last || !last->partial()) return std::nullopt;
    const QString count = last->undone == 1 ? QStringLiteral("1 item not synced")
                                            : QStringLiteral("%1 items not synced").arg(last->undone);
    return count + QStringLiteral(": ") + last->firstProblem.value_or(QString());
}

SyncDialogController::Action SyncDialogController::action() const {
    if (!signedIn()) return Action::signIn;
    if (!_sync.hasRootFolder()) return Action::selectFolder;
    return syncing() ? Action::cancel : Action::syncNow;
}

QString SyncDialogController::actionLabel() const {
    switch (action()) {
    case Action::signIn:
        return QStringLiteral("Sign In");
    case Action::selectFolder:
        return QStringLiteral("Select Folder");
    case Action::cancel:
        return QStringLiteral("Cancel");
    case Action::syncNow:
        break;
    }
    return QStringLiteral("Sync Now");
}

QStringList SyncDialogController::menuItems() const {
    QStringList items;
    if (_sync.hasRootFolder()) items << kForceSync << kDisconnect;
    items << kSignOut;
    return items;
}
