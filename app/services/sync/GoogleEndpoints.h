#pragma once
// Addresses of Google's sign-in and Drive services. Each base is a setting (see ServiceBases):
// "google_auth", "google_token", "google_userinfo", "drive_api" and "drive_upload".

#include <QString>

namespace GoogleEndpoints {
QString authorization(); // <google_auth>/o/oauth2/auth
QString token();         // <google_token>/token
QString userInfo();      // <google_userinfo>/oauth2/v2/userinfo
QString driveApi();      // <drive_api>, the drive/v3 resource root
QString driveUpload();   // <drive_upload>, the upload root of drive/v3

// The Drive full-access scope as Google publishes it; fixed whatever the configured bases.
inline constexpr const char* kDriveScope = "https://www.googleapis.com/auth/drive";
} // namespace GoogleEndpoints
