#include "DriveActions.h"

#include "services/sync/SyncProvider.h"

#include <QPointer>

DriveActions::DriveActions(SyncProvider& sync, QObject* parent)
    : QObject(parent)
    , _sync(sync) {}

QCoro::Task<void> DriveActions::_syncAndFinish() {
    const QPointer<DriveActions> self(this);
    const SyncResult result = co_await _sync.sync();
    if (!self || !postSync) co_return;
    co_await postSync(result);
}

QCoro::Task<void> DriveActions::signIn() {
    const QPointer<DriveActions> self(this);
    const bool ok = co_await _sync.signIn();
    if (!self) co_return;
    if (!ok) {
        MessageBar bar;
        bar.text = QStringLiteral("Sign in failed: ") +
                   _sync.signInError().value_or(QStringLiteral("the sign-in did not finish"));
        bar.look = MessageBar::Look::error;
        emit message(bar, false);
        co_return;
    }
    if (!_homeShown()) co_return;
    if (!_sync.hasRootFolder())
        co_await folderPickerFlow();
    else
        co_await _syncAndFinish();
}

QCoro::Task<void> DriveActions::folderPickerFlow() {
    const QPointer<DriveActions> self(this);
    if (!pickFolder) co_return;
    const std::optional<DriveFolder> folder = co_await pickFolder();
    if (!self || !_homeShown()) co_return;
    if (folder) _sync.setRootFolder(folder->id, folder->name);
    // Chosen or cancelled, the dialog comes back and shows a sync: one without a folder is refused,
    // and the refusal says a folder is still to be picked.
    if (showSyncDialog) showSyncDialog();
    co_await _syncAndFinish();
}

QCoro::Task<void> DriveActions::syncNow() {
    co_await _syncAndFinish();
}

void DriveActions::cancel() {
    _sync.cancelSync();
}

QCoro::Task<void> DriveActions::forceFullSync() {
    _sync.clearSyncData();
    co_await _syncAndFinish();
}

void DriveActions::disconnectFolder() {
    _sync.disconnectFolder();
}

QCoro::Task<void> DriveActions::signOut() {
    co_await _sync.signOut();
}
