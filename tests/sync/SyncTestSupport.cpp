/*
 * Builds the signed-in state shared by sync tests: tokens issued by the fake Google server go into
 * an in-memory secure store, DriveSyncService is reset and initialized, a root folder is
 * optionally chosen, and the request log is cleared, so tests see only their own calls.
 */
#include "SyncTestSupport.h"

#include "platform/Clock.h"

SignedInDrive::SignedInDrive(bool accessExpired, bool chooseRoot) {
    DesktopOAuthService::setDefaultCallbackPort(0);
    store = MemorySecureStore::install();
    TestBrowser::install();
    OAuthTokens t;
    t.accessToken = google.issueAccessToken();
    refreshToken = google.issueRefreshToken();
    t.refreshToken = refreshToken;
    const qint64 now = Clock::instance().epochMs();
    t.expiresAt = QDateTime::fromMSecsSinceEpoch(accessExpired ? now - 1000 : now + 3600 * 1000);
    store->values.insert(DesktopOAuthService::tokensKey(), QString::fromStdString(t.toJson()));
    DriveSyncService::resetInstanceForTesting();
    runTask(sync().initialize());
    if (chooseRoot) {
        rootId = google.addFolder(QStringLiteral("Lorelight Notes"));
        sync().setRootFolder(rootId, QStringLiteral("Lorelight Notes"));
    }
    google.clearRequests();
}
