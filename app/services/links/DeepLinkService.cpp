#include "DeepLinkService.h"

#include "platform/Async.h"
#include "platform/PlatformInterfaces.h"
#include "platform/PluginRegistry.h"
#include "platform/Scheduler.h"
#include "utils/AppLogger.h"

#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("DeepLinkService");
void logInfo(const QString& message) {
    AppLogger::instance().info(kTag, message);
}
} // namespace

DeepLinkService& DeepLinkService::instance() {
    static DeepLinkService* service = new DeepLinkService();
    return *service;
}

QString DeepLinkService::loggable(const QUrl& uri) {
    return uri.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QCoro::Task<void> DeepLinkService::initialize() {
    IncomingLinksPlugin* source = PluginRegistry::instance().find<IncomingLinksPlugin>();
    try {
        if (!source) throw std::runtime_error("no incoming-link source");
        if (const std::optional<QString> initial = source->initialLink()) {
            const QUrl uri(*initial);
            logInfo(QStringLiteral("Initial link: %1").arg(loggable(uri)));
            Scheduler::instance().callLater(500ms, this, [this, uri]() { _handleUri(uri); });
        }
    } catch (const std::exception& e) {
        logInfo(QStringLiteral("Error getting initial link: %1").arg(QString::fromUtf8(e.what())));
    }
    if (source && !_subscribed) {
        _subscribed = true;
        connect(source, &IncomingLinksPlugin::linkReceived, this, [this](const QString& link) {
            const QUrl uri(link);
            logInfo(QStringLiteral("Incoming link: %1").arg(loggable(uri)));
            _handleUri(uri);
        });
    }
    co_return;
}

void DeepLinkService::_handleUri(const QUrl& uri) {
    if (uri.scheme() != QLatin1String("lorelight")) return;
    logInfo(QStringLiteral("Handling: scheme=%1 host=%2 path=%3").arg(uri.scheme(), uri.host(), uri.path()));
    const QStringList segments = uri.path().split(u'/', Qt::SkipEmptyParts);
    // Form-style query: a "+" is a space, as web URL parsers read it.
    const QUrlQuery query(uri.query(QUrl::FullyEncoded).replace(u'+', QLatin1String("%20")));
    const QString host = uri.host();
    const QString first = segments.value(0);
    if (host == QLatin1String("entry") && !segments.isEmpty()) {
        logInfo(QStringLiteral("Open entry: %1").arg(first));
        _deliver(Route::openEntry, first);
    } else if (host == QLatin1String("action") && first == QLatin1String("search")) {
        const QString value = query.queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded);
        logInfo(QStringLiteral("Search: %1").arg(value));
        _deliver(Route::search, value);
    } else if (host == QLatin1String("action") && first == QLatin1String("create")) {
        const QString value = query.queryItemValue(QStringLiteral("content"), QUrl::FullyDecoded);
        logInfo(QStringLiteral("Create note with content"));
        _deliver(Route::createNote, value);
    }
}

DeepLinkService::Callback& DeepLinkService::_callbackFor(Route route) {
    switch (route) {
    case Route::openEntry:
        return onOpenEntry;
    case Route::search:
        return onSearch;
    case Route::createNote:
        break;
    }
    return onCreateNote;
}

void DeepLinkService::_deliver(Route route, const QString& value) {
    if (Callback& callback = _callbackFor(route)) {
        callback(value);
        return;
    }
    _held.append({route, value});
}

void DeepLinkService::setCallbacks(Callback openEntry, Callback search, Callback createNote) {
    onOpenEntry = std::move(openEntry);
    onSearch = std::move(search);
    onCreateNote = std::move(createNote);
    const QList<Held> held = std::exchange(_held, {});
    for (const Held& h : held)
        _deliver(h.route, h.value);
}
