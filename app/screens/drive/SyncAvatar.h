#pragma once
// The sync avatar at the end of the home header: the account's initial (a person icon when signed
// out) and a status dot at its lower right: primary while syncing, the error colour after a failed
// sync and after one that left work undone (its tooltip then says how much and why), green while
// signed in, none when signed out. A click opens the Google Drive dialog.

#include "ui/KitButton.h"

class SyncProvider;

class SyncAvatar : public KitButton {
    Q_OBJECT
public:
    enum class Dot { none, syncing, error, partial, signedIn };

    SyncAvatar(SyncProvider& sync, QWidget* parent = nullptr);
    Dot dot() const;
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _onSyncChanged();
    SyncProvider& _sync;
};
