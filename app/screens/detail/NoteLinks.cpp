#include "NoteLinks.h"

#include "platform/Async.h"
#include "platform/Console.h"
#include "platform/PlatformInterfaces.h"
#include "platform/PluginRegistry.h"
#include "services/links/DeepLinkService.h"

namespace {
QCoro::Task<void> openInSystem(QUrl url) {
    bool opened = false;
    QString error = QStringLiteral("no URL opener");
    if (auto* opener = PluginRegistry::instance().find<UrlOpenerPlugin>()) {
        opened = co_await opener->openUrl(url);
        error = QStringLiteral("the system could not open it");
    }
    if (!opened) Console::print(QStringLiteral("Failed to launch URL: ") + error);
}
} // namespace

NoteLinks::Route NoteLinks::routeFor(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto"))
        return Route::system;
    if (scheme == QLatin1String("lorelight")) return Route::inApp;
    return Route::refused;
}

void NoteLinks::open(const QUrl& url) {
    switch (routeFor(url)) {
    case Route::system:
        detach(openInSystem(url), QStringLiteral("NoteLinks"));
        return;
    case Route::inApp:
        DeepLinkService::instance()._handleUri(url);
        return;
    case Route::refused:
        // The scheme alone: the rest of a link can carry a note's text.
        Console::print(QStringLiteral("Failed to launch URL: links of the scheme \"%1\" are not opened")
                           .arg(url.scheme()));
        return;
    }
}
