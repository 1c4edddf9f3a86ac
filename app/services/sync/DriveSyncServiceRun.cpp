// One sync run: checks, folder tree, deletions, pull, push, and the stored last-sync time.

#include "AuthenticatedClient.h"
#include "DesktopOAuthService.h"
#include "DriveSyncService.h"
#include "SyncLog.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Platform.h"

namespace {
SyncResult succeeded(int pulled, int pushed, QStringList links, QStringList fresh,
                     const DriveSyncService::RunReport& report) {
    SyncResult r;
    r.success = true;
    r.undone = report.undone;
    r.firstProblem = report.first;
    r.pulled = pulled;
    r.pushed = pushed;
    r.linkEntryIds = std::move(links);
    r.newEntryIds = std::move(fresh);
    return r;
}

// A sign-out or a refused renewal ends the run at once, whatever phase it came in.
SyncResult stopped(const QString& why) {
    SyncLog::error(QStringLiteral("Sync failed"), why);
    return SyncResult::failure(why);
}
} // namespace

std::optional<QString> DriveSyncService::_stopReason(const std::shared_ptr<DriveApi>& api) const {
    if (_driveApi != api) return AuthenticatedClient::kNotSignedIn;
    if (api->signInRequired()) return AuthenticatedClient::kSignInAgain;
    return std::nullopt;
}

QCoro::Task<SyncResult> DriveSyncService::sync(bool dryRun, Progress progress) {
    if (!progress) progress = [](const QString&) {};
    if (!_oauth->isSignedIn()) co_return SyncResult::failure(AuthenticatedClient::kNotSignedIn);
    if (!_rootFolderId)
        co_return SyncResult::failure(
            QStringLiteral("No Drive folder selected — please pick a folder first"));
    if (!_hasConnectivity()) co_return SyncResult::failure(QStringLiteral("No internet connection"));
    // The run keeps its own reference: a sign-out meanwhile cannot free the client under it.
    const std::shared_ptr<DriveApi> api = _driveApi;
    _report = {};
    _run = {};
    // The run's own state goes with it, however it ends.
    struct RunEnd {
        RunState& run;
        ~RunEnd() { run = {}; }
    } runEnd{_run};
    try {
        _cancelRequested = false;
        SyncLog::info(dryRun ? QStringLiteral("Starting sync [DRY RUN]...")
                             : QStringLiteral("Starting sync ..."));
        progress(QStringLiteral("Initializing Google Drive..."));
        if (!api)
            co_return SyncResult::failure(
                QStringLiteral("Failed to authenticate with Google Drive — please sign in again"));
        api->beginRun();
        co_await _ensureFolderStructure(api, dryRun);
        if (auto why = _stopReason(api)) co_return stopped(*why);
        if (!_folders.entries)
            co_return SyncResult::failure(QStringLiteral("Failed to access Drive folders"));

        Tombstones tombstones;
        if (!dryRun) tombstones = co_await _syncDeletions(api, progress);
        if (auto why = _stopReason(api)) co_return stopped(*why);
        if (_cancelRequested) {
            SyncLog::info(QStringLiteral("Sync cancelled after deletions phase"));
            co_return SyncResult::cancelledRun();
        }

        const std::optional<QDateTime> lastSync = pullSince();
        _run.active = true;
        _run.lastSyncMs = lastSync ? lastSync->toMSecsSinceEpoch() : 0;
        progress(QStringLiteral("Pulling changes from Drive..."));
        // Taken before the listing: what changes on Drive from here on is listed next time.
        const qint64 listedAt = Clock::instance().epochMs() - kLastSyncMarginMs;
        const PullResult pull = co_await _pullRemoteChanges(api, lastSync, tombstones, progress, dryRun);
        if (auto why = _stopReason(api)) co_return stopped(*why);
        if (_cancelRequested) {
            SyncLog::info(QStringLiteral("Sync cancelled after pull phase"));
            co_return SyncResult::cancelledRun(pull.pulled, pull.linkEntryIds, pull.newEntryIds);
        }

        progress(QStringLiteral("Pushing local changes to Drive..."));
        const PushResult push = co_await _pushLocalChanges(api, dryRun, progress);
        if (auto why = _stopReason(api)) co_return stopped(*why);
        // The push stops at its own cancel points; a push cut short must not move the last-sync time.
        if (_cancelRequested) {
            SyncLog::info(QStringLiteral("Sync cancelled during push phase"));
            SyncResult cut = SyncResult::cancelledRun(pull.pulled, pull.linkEntryIds, pull.newEntryIds);
            cut.pushed = push.pushed;
            co_return cut;
        }
        if (!dryRun && !pull.hadFailures && !pull.deferred) {
            Platform::preferences().setInt(kPullSince, listedAt);
            Platform::preferences().setInt(kLastSyncTime, Clock::instance().epochMs());
        }
        Console::print(QStringLiteral("DriveSyncService: Sync complete. Pulled: %1, Pushed: %2")
                           .arg(pull.pulled)
                           .arg(push.pushed));
        if (_report.undone > 0)
            SyncLog::warning(QStringLiteral("Sync left %1 item(s) undone — first: %2")
                                 .arg(_report.undone)
                                 .arg(_report.first.value_or(QString())));
        co_return succeeded(pull.pulled, push.pushed, pull.linkEntryIds, pull.newEntryIds, _report);
    } catch (const std::exception& e) {
        const auto why = api ? _stopReason(api) : std::optional<QString>();
        if (why) co_return stopped(*why);
        SyncLog::error(QStringLiteral("Sync failed"), QString::fromUtf8(e.what()));
        co_return SyncResult::failure(QString::fromUtf8(e.what()));
    }
}
