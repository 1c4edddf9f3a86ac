#pragma once
// What the Google Drive dialog's buttons start, and the flows that outlive the dialog: signing in,
// choosing a folder through the picker, syncing. Every sync started here ends with the home
// screen's post-sync steps. Owned by the home screen: a flow whose screen has gone stops.

#include "services/sync/DriveFolder.h"
#include "services/sync/SyncResult.h"
#include "ui/MessageBar.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

class SyncProvider;

class DriveActions : public QObject {
    Q_OBJECT
public:
    explicit DriveActions(SyncProvider& sync, QObject* parent = nullptr);

    SyncProvider& sync() const { return _sync; }

    QCoro::Task<void> signIn();
    QCoro::Task<void> folderPickerFlow();
    QCoro::Task<void> syncNow();
    void cancel();
    QCoro::Task<void> forceFullSync();
    void disconnectFolder();
    QCoro::Task<void> signOut();

    // Set by the home screen (or tests): show the Drive dialog, run the folder picker, and the
    // steps that end every sync.
    std::function<void()> showSyncDialog;
    std::function<QCoro::Task<std::optional<DriveFolder>>()> pickFolder;
    std::function<QCoro::Task<void>(SyncResult)> postSync;
    // Whether the home screen is still the one shown (unset: it is). The sign-in and the folder
    // picker outlive the dialog; what follows them, the dialog shown again above all, waits for no
    // other screen that was opened meanwhile.
    std::function<bool()> homeShown;

signals:
    void message(const MessageBar& bar, bool clearOthers);

private:
    QCoro::Task<void> _syncAndFinish();
    bool _homeShown() const { return !homeShown || homeShown(); }

    SyncProvider& _sync;
};
