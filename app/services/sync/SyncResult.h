#pragma once
// Outcome of one sync, and the sync state holder's status.

#include <QString>
#include <QStringList>

#include <optional>

enum class SyncStatus { idle, syncing, success, error };

struct SyncResult {
    bool success = false;
    // Stopped at a cancel point: not a success and not a failure; what was pulled is reported.
    bool cancelled = false;
    std::optional<QString> error;
    int pulled = 0;
    int pushed = 0;
    QStringList linkEntryIds;
    QStringList newEntryIds;
    // Work the run left undone (notes or media not moved, files not trashed) and the first reason.
    int undone = 0;
    std::optional<QString> firstProblem;
    bool partial() const { return success && undone > 0; }

    static SyncResult failure(const QString& error) {
        SyncResult r;
        r.error = error;
        return r;
    }
    static SyncResult cancelledRun(int pulled = 0, QStringList links = {}, QStringList fresh = {}) {
        SyncResult r;
        r.cancelled = true;
        r.pulled = pulled;
        r.linkEntryIds = std::move(links);
        r.newEntryIds = std::move(fresh);
        return r;
    }
    QString toString() const {
        if (cancelled) return QStringLiteral("Sync cancelled: %1 pulled").arg(pulled);
        if (partial())
            return QStringLiteral("Sync incomplete: %1 pulled, %2 pushed, %3 not synced — %4")
                .arg(pulled)
                .arg(pushed)
                .arg(undone)
                .arg(firstProblem.value_or(QString()));
        return success ? QStringLiteral("Sync complete: %1 pulled, %2 pushed").arg(pulled).arg(pushed)
                       : QStringLiteral("Sync failed: ") + error.value_or(QString());
    }
};
