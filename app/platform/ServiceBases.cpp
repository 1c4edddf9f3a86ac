#include "ServiceBases.h"

#include "Console.h"
#include "PlatformInterfaces.h"
#include "PluginRegistry.h"

#include <QHash>
#include <QHostAddress>

namespace {
QHash<QString, QString>& overrides() {
    static QHash<QString, QString> o;
    return o;
}
} // namespace

bool ServiceBases::isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress addr;
    return addr.setAddress(host) && addr.isLoopback();
}

bool ServiceBases::isAcceptableBase(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https")) return true;
    return scheme == QStringLiteral("http") && isLoopbackHost(url.host());
}

void ServiceBases::setOverride(const QString& name, const QString& url) {
    if (url.isEmpty())
        overrides().remove(name);
    else
        overrides().insert(name, url);
}

void ServiceBases::clearOverrides() {
    overrides().clear();
}

QUrl ServiceBases::get(const QString& name, const QString& defaultUrl) {
    QString configured = overrides().value(name);
    if (configured.isEmpty())
        configured = qEnvironmentVariable(("LORELIGHT_BASE_" + name.toUpper()).toUtf8().constData());
    if (configured.isEmpty()) {
        if (auto* prefs = PluginRegistry::instance().find<PreferenceStorePlugin>())
            configured = prefs->getString(QStringLiteral("service_base.") + name).value_or(QString());
    }
    if (!configured.isEmpty()) {
        const QUrl url(configured);
        if (isAcceptableBase(url)) return url;
        Console::print(QStringLiteral("ServiceBases: ignoring base for %1 (https or a loopback http address "
                                      "is required): %2")
                           .arg(name, configured));
    }
    return QUrl(defaultUrl);
}
