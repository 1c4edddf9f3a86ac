#pragma once
// The Google Drive dialog and folder picker over a window, against the fake Google server, on
// virtual time: a sync state holder of its own, the real dialogs, and a record of the post-sync
// steps each sync ended with.

#include "FakeScheduler.h"
#include "SyncTestSupport.h"
#include "screens/drive/DriveActions.h"
#include "services/sync/SyncProvider.h"
#include "ui/MessageBars.h"

#include <QDialog>
#include <QWidget>

#include <memory>

struct DriveWindow {
    enum class Start { signedOut, signedInNoFolder, signedInWithFolder };

    explicit DriveWindow(Start start);
    ~DriveWindow();

    FakeScheduler time;
    std::unique_ptr<SignedInDrive> drive; // signed in
    std::unique_ptr<FakeGoogleServer> signedOutGoogle;
    std::unique_ptr<SyncProvider> sync;
    QWidget root;
    MessageBars* bars = nullptr;
    DriveActions* actions = nullptr;
    QList<SyncResult> postSyncs;
    QStringList messages;

    FakeGoogleServer& google() { return drive ? drive->google : *signedOutGoogle; }
    void openDialog();
    // The shown dialog of that name, nothing when none is shown.
    QDialog* shown(const QString& name) const;
    template <typename T> T* in(const QString& dialog, const QString& child) const {
        QDialog* d = shown(dialog);
        return d ? d->findChild<T*>(child) : nullptr;
    }
    // Clicks a button of a shown dialog; false when it is not there or not enabled.
    bool click(const QString& dialog, const QString& button);
    QString text(const QString& dialog, const QString& label) const;
    bool visible(const QString& dialog, const QString& child) const;
    void settle();
    bool waitFor(const std::function<bool()>& pred);
};
