#pragma once
// Base URLs of the outside services (identity provider, Drive, the video site …). Each is a setting
// with the real host as its default, so tests point them at fake servers on loopback.
//
// A base named "drive_api" is overridden by the environment variable LORELIGHT_BASE_DRIVE_API or,
// failing that, by the preference key "service_base.drive_api". An override must be https, or plain
// http to a loopback host; anything else is ignored with a console line.

#include <QString>
#include <QUrl>

class ServiceBases {
public:
    static QUrl get(const QString& name, const QString& defaultUrl);
    // Process-local override for tests; an empty url removes it.
    static void setOverride(const QString& name, const QString& url);
    static void clearOverrides();

    // True for https URLs and for http URLs whose host is on the loopback interface.
    static bool isAcceptableBase(const QUrl& url);
    static bool isLoopbackHost(const QString& host);
};
