#include "Plugins.h"

#include <QUrl>

#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/PluginRegistry.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QNetworkInformation>

#include <memory>

// ---- small plug-ins ----------------------------------------------------------------------------

void LinuxIncomingLinks::deliver(const QString& url) {
    m_delivered.append(url);
    // The app's own links can carry a note's text in their query (a create link): it stays out of
    // the console.
    const QUrl parsed(url);
    const QString shown = parsed.scheme() == QLatin1String("lorelight")
                              ? parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString()
                              : url;
    Console::print(QStringLiteral("IncomingLinks: received %1").arg(shown));
    emit linkReceived(url);
}

namespace {

class NoOpAudioSession : public AudioSessionPlugin {};

class QtConnectivity : public ConnectivityPlugin {
public:
    bool isOnline() const override {
        // Without a backend nothing can be known: count as online and let requests fail on their own.
        if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) return true;
        auto* info = QNetworkInformation::instance();
        if (!info) return true;
        const auto r = info->reachability();
        return r == QNetworkInformation::Reachability::Online ||
               r == QNetworkInformation::Reachability::Unknown;
    }
};

class NoLocation : public LocationPlugin {
public:
    QCoro::Task<bool> requestPermission() override { co_return false; }
    QCoro::Task<std::optional<GeoPosition>> currentPosition() override { co_return std::nullopt; }
};

class UnusedNativeSignIn : public NativeSignInPlugin {};

class StaticPackageInfo : public PackageInfoPlugin {
public:
    QString appName() const override { return QStringLiteral("Lorelight"); }
    QString packageName() const override { return QStringLiteral("app.lorelight"); }
    QString version() const override { return QStringLiteral("1.0.0"); }
    QString buildNumber() const override { return QStringLiteral("1"); }
};

class RefusingAudioRecorder : public AudioRecorderPlugin {
public:
    QCoro::Task<bool> hasPermission() override { co_return false; }
    QCoro::Task<bool> start(QString) override { co_return false; }
    QCoro::Task<std::optional<QString>> stop() override { co_return std::nullopt; }
};

class DatabasesFolder : public SqlitePlugin {
public:
    QString databasesPath() const override { return AppPaths::databasesDir(); }
};

class DesktopUrlOpener : public UrlOpenerPlugin {
public:
    QCoro::Task<bool> openUrl(QUrl url) override { co_return QDesktopServices::openUrl(url); }
};

class SystemClipboard : public ClipboardPlugin {
public:
    void setText(const QString& text) override {
        if (auto* c = QGuiApplication::clipboard()) c->setText(text);
    }
    QString text() const override {
        auto* c = QGuiApplication::clipboard();
        return c ? c->text() : QString();
    }
};

std::optional<QString> launchLink(const QStringList& args) {
    for (const QString& a : args)
        if (a.contains(QStringLiteral("://"))) return a;
    return std::nullopt;
}

} // namespace

QStringList pluginKeysInOrder() {
    return {QStringLiteral("LinuxIncomingLinks"),
            QStringLiteral("NoOpAudioSession"),
            QStringLiteral("QtConnectivity"),
            QStringLiteral("DialogFileSelector"),
            QStringLiteral("NoLocation"),
            QStringLiteral("UnusedNativeSignIn"),
            QStringLiteral("MultimediaAudioPlayer"),
            QStringLiteral("StaticPackageInfo"),
            QStringLiteral("RefusingAudioRecorder"),
            QStringLiteral("DialogShare"),
            QStringLiteral("JsonPreferenceStore"),
            QStringLiteral("DatabasesFolder"),
            QStringLiteral("DesktopUrlOpener")};
}

void registerPlugins(PluginRegistry& registry, const QStringList& launchArguments) {
    const QStringList keys = pluginKeysInOrder();
    registry.registerPlugin(keys[0], std::make_unique<LinuxIncomingLinks>(launchLink(launchArguments)));
    registry.registerPlugin(keys[1], std::make_unique<NoOpAudioSession>());
    registry.registerPlugin(keys[2], std::make_unique<QtConnectivity>());
    registry.registerPlugin(keys[3], makeFileSelector());
    registry.registerPlugin(keys[4], std::make_unique<NoLocation>());
    registry.registerPlugin(keys[5], std::make_unique<UnusedNativeSignIn>());
    registry.registerPlugin(keys[6], makeAudioPlayer());
    registry.registerPlugin(keys[7], std::make_unique<StaticPackageInfo>());
    registry.registerPlugin(keys[8], std::make_unique<RefusingAudioRecorder>());
    registry.registerPlugin(keys[9], std::make_unique<DialogShare>());
    registry.registerPlugin(keys[10], std::make_unique<JsonPreferenceStore>(AppPaths::preferencesFile()));
    registry.registerPlugin(keys[11], std::make_unique<DatabasesFolder>());
    registry.registerPlugin(keys[12], std::make_unique<DesktopUrlOpener>());
    registry.registerService(QStringLiteral("KeychainSecureStore"), std::make_unique<KeychainSecureStore>());
    registry.registerService(QStringLiteral("SystemClipboard"), std::make_unique<SystemClipboard>());
}
