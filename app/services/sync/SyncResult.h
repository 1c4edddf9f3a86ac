#pragma once
// Outcome of one sync, and the sync state holder's status.

#include <QString>
#include <QStringList>

#include <optional>

enum class SyncStatus { idle, syncing, success, error };

struct SyncResult {
    bool success = false;
    std::optional<QString> error;
    int pulled = 0;
    int pushed = 0;
    QStringList linkEntryIds;
    QStringList newEntryIds;

    static SyncResult failure(const QString& error) {
        SyncResult r;
        r.error = error;
        return r;
    }
    QString toString() const {
        return success ? QStringLiteral("Sync complete: %1 pulled, %2 pushed").arg(pulled).arg(pushed)
                       : QStringLiteral("Sync failed: ") + error.value_or(QString());
    }
};
