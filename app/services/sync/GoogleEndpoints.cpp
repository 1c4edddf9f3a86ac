#include "GoogleEndpoints.h"

#include "platform/ServiceBases.h"

namespace {
QString base(const char* name, const char* defaultUrl) {
    QString b = ServiceBases::get(QString::fromLatin1(name), QString::fromLatin1(defaultUrl)).toString();
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return b;
}
} // namespace

namespace GoogleEndpoints {
QString authorization() {
    return base("google_auth", "https://accounts.google.com") + QStringLiteral("/o/oauth2/auth");
}
QString token() {
    return base("google_token", "https://oauth2.googleapis.com") + QStringLiteral("/token");
}
QString userInfo() {
    return base("google_userinfo", "https://www.googleapis.com") + QStringLiteral("/oauth2/v2/userinfo");
}
QString driveApi() {
    return base("drive_api", "https://www.googleapis.com/drive/v3");
}
QString driveUpload() {
    return base("drive_upload", "https://www.googleapis.com/upload/drive/v3");
}
} // namespace GoogleEndpoints
