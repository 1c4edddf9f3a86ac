#pragma once
// What the Google Drive dialog shows of the sync state holder, rebuilt on each of its changes, and
// the dialog's own close 1.5 s after a sync it saw running has ended. The controller belongs to
// its dialog: when the dialog goes, so does the pending close, so it can never close another one.

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class SyncProvider;

class SyncDialogController : public QObject {
    Q_OBJECT
public:
    static constexpr int kCloseAfterSyncMs = 1500;
    enum class Action { signIn, selectFolder, cancel, syncNow };
    static inline const QString kForceSync = QStringLiteral("force_sync");
    static inline const QString kDisconnect = QStringLiteral("disconnect");
    static inline const QString kSignOut = QStringLiteral("signout");

    explicit SyncDialogController(SyncProvider& sync, QObject* parent = nullptr);

    bool signedIn() const;
    QString email() const;
    // The folder's name, nothing when none is chosen ("No folder selected").
    std::optional<QString> folderName() const;
    bool syncing() const;
    QString progressText() const;
    QString lastSyncText() const;
    // "<pulled> downloaded · <pushed> uploaded", nothing when both are 0.
    std::optional<QString> countsText() const;
    // The last run's failure, until the next sync is queued; or what a run that ended left undone:
    // "<n> items not synced: <first reason>".
    std::optional<QString> errorText() const;
    static std::optional<QString> partialText(const SyncProvider& sync);
    Action action() const;
    QString actionLabel() const;
    bool menuEnabled() const { return signedIn() && !syncing(); }
    QStringList menuItems() const;

signals:
    void changed();
    // The sync this dialog saw running ended 1.5 s ago.
    void closeRequested();

private:
    void _onSyncChanged();

    SyncProvider& _sync;
    bool _wasSyncing = false;
};
