#pragma once
// A signed-in Drive sync against the fake Google server, with a root folder chosen.

#include "FakeGoogleServer.h"
#include "MemorySecureStore.h"
#include "RunTask.h"
#include "TestBrowser.h"
#include "services/sync/DesktopOAuthService.h"
#include "services/sync/DriveSyncService.h"

#include <memory>

struct SignedInDrive {
    FakeGoogleServer google;
    MemorySecureStore* store = nullptr;
    QString rootId;
    QString refreshToken;

    // `accessExpired`: the stored access token has run out (a refresh token is held).
    explicit SignedInDrive(bool accessExpired = false, bool chooseRoot = true);
    DriveSyncService& sync() { return DriveSyncService::instance(); }
    std::shared_ptr<DriveApi> api() { return sync().driveApi(); }
};
