// The side drawer (normal and with the developer entries), its dialogs (MCP setup, on-device models,
// model settings, log, developer access), the Google Drive dialog signed out, signed in and
// syncing, and the folder picker. A dialog is drawn inside its window, centred over a scrim, so the
// window's grab shows it.
#include "ScreenshotRegistry.h"

#include "HomeWindow.h"

#include "BenchAwait.h"
#include "FakeGoogleServer.h"
#include "MemorySecureStore.h"

#include "HomeChrome.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "screens/drive/DriveActions.h"
#include "screens/drive/DriveDialogs.h"
#include "screens/settings/DrawerController.h"
#include "screens/settings/DrawerPanel.h"
#include "screens/settings/SettingsDialogs.h"
#include "services/sync/DesktopOAuthService.h"
#include "services/sync/DriveSyncService.h"
#include "services/sync/OAuthTokens.h"
#include "services/sync/SyncProvider.h"
#include "ui/Theme.h"
#include "utils/AppLogger.h"

#include <QDialog>
#include <QPainter>

namespace {
// The window behind a drawer or dialog; both bring their own scrim.
class Stage : public QWidget {
public:
    Stage() { setObjectName(QStringLiteral("screenshotStage")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::instance().colors().background);
    }
};

// True once a dialog is shown inside the stage.
bool embedDialogs(QWidget* stage) {
    for (QDialog* d : stage->findChildren<QDialog*>())
        if (d->isVisible() && !d->isWindow()) return true;
    return false;
}

bool dialogShown(QWidget* stage) {
    QCoreApplication::processEvents();
    return embedDialogs(stage);
}

QWidget* withDialog(std::function<void(QWidget*, DrawerController&)> open) {
    auto* stage = new Stage;
    auto* drawer = new DrawerController(stage);
    stage->resize(1280, 800);
    open(stage, *drawer);
    return stage;
}

// The drawer open over the home window.
QWidget* drawerStage(bool developer) {
    HomeChrome chrome;
    QWidget* root = homeWindow(&chrome);
    root->resize(1280, 800);
    if (developer) {
        Platform::preferences().setStringList(DrawerController::kAccessCodesKey, {QStringLiteral("lumen")});
        chrome.drawer->controller().checkAccessCode(QStringLiteral("lumen"));
    }
    chrome.drawer->open();
    return root;
}

// One signed-in account with a chosen folder and some folders, on the fake Google server.
struct DriveFixture {
    FakeGoogleServer google;
    std::unique_ptr<SyncProvider> provider;
    std::unique_ptr<DriveActions> actions;
    QString rootId;

    DriveFixture() {
        DesktopOAuthService::setDefaultCallbackPort(0);
        MemorySecureStore* store = MemorySecureStore::install();
        OAuthTokens t;
        t.accessToken = google.issueAccessToken();
        t.refreshToken = google.issueRefreshToken();
        t.expiresAt = QDateTime::fromMSecsSinceEpoch(Clock::instance().epochMs() + 3600 * 1000);
        store->values.insert(DesktopOAuthService::tokensKey(), QString::fromStdString(t.toJson()));
        Platform::preferences().setString(
            DesktopOAuthService::kUserInfoKey,
            QStringLiteral(R"({"email":"ada@example.com","display_name":"Ada Lovelace","photo_url":null})"));
        google.setMaxPageSize(1000);
        rootId = google.addFolder(QStringLiteral("Lorelight Notes"));
        for (const char* name : {"Archive 2023", "Journal", "Projects", "Recipes", "Work"})
            google.addFolder(QString::fromLatin1(name));
        DriveSyncService::resetInstanceForTesting();
        awaitTask(DriveSyncService::instance().initialize());
        DriveSyncService::instance().setRootFolder(rootId, QStringLiteral("Lorelight Notes"));
        provider = std::make_unique<SyncProvider>();
        awaitTask(provider->initialize());
        actions = std::make_unique<DriveActions>(*provider);
    }
    static DriveFixture& get() {
        static DriveFixture* fixture = new DriveFixture;
        return *fixture;
    }
};

QWidget* driveStage(std::function<void(DriveFixture&)> state) {
    DriveFixture& f = DriveFixture::get();
    f.provider->_status = SyncStatus::idle;
    f.provider->_progressMessage.reset();
    f.provider->_lastResult.reset();
    f.provider->_lastSyncTime.reset();
    state(f);
    auto* stage = new Stage;
    stage->resize(1280, 800);
    showSyncDialog(stage, *f.actions);
    return stage;
}

const ScreenshotRegistry::Registration drawer(
    QStringLiteral("drawer"), [] { return drawerStage(false); },
    [](QWidget* root) { return homeSettled(root, 1); }, 300);
const ScreenshotRegistry::Registration drawerDev(
    QStringLiteral("drawer-developer"), [] { return drawerStage(true); },
    [](QWidget* root) { return homeSettled(root, 1); }, 301);
const ScreenshotRegistry::Registration mcp(
    QStringLiteral("mcp-setup"),
    [] {
        return withDialog([](QWidget* s, DrawerController& d) { detach(showMcpConfigDialog(s, d), "shot"); });
    },
    dialogShown, 302);
const ScreenshotRegistry::Registration models(
    QStringLiteral("on-device-models"),
    [] {
        return withDialog(
            [](QWidget* s, DrawerController& d) { detach(showOnDeviceModelsDialog(s, d), "shot"); });
    },
    dialogShown, 303);
const ScreenshotRegistry::Registration modelSettings(
    QStringLiteral("model-settings"),
    [] {
        return withDialog(
            [](QWidget* s, DrawerController& d) { detach(showModelSettingsDialog(s, d), "shot"); });
    },
    dialogShown, 304);
const ScreenshotRegistry::Registration logs(
    QStringLiteral("logs"),
    [] {
        return withDialog([](QWidget* s, DrawerController& d) {
            AppLogger& log = AppLogger::instance();
            awaitTask(log.initialize());
            log.info(QStringLiteral("Sync"), QStringLiteral("Starting sync ..."));
            log.info(QStringLiteral("Sync"), QStringLiteral("Pull complete - 2 entries pulled"));
            log.warning(QStringLiteral("Database"), QStringLiteral("Skipped unreadable note file notes/x.md"),
                        QStringLiteral("bad header"));
            log.flush();
            detach(showLogsDialog(s, d), "shot");
        });
    },
    dialogShown, 305);
const ScreenshotRegistry::Registration access(
    QStringLiteral("developer-access"),
    [] {
        return withDialog([](QWidget* s, DrawerController& d) { detach(promptAccessCode(s, d), "shot"); });
    },
    dialogShown, 306);

const ScreenshotRegistry::Registration driveSignedOut(
    QStringLiteral("drive-signed-out"),
    [] {
        auto* stage = new Stage;
        stage->resize(1280, 800);
        static SyncProvider* signedOut = [] {
            auto* p = new SyncProvider(); // before the fixture signs in
            return p;
        }();
        static DriveActions* actions = new DriveActions(*signedOut);
        showSyncDialog(stage, *actions);
        return stage;
    },
    dialogShown, 307);
const ScreenshotRegistry::Registration driveSignedIn(
    QStringLiteral("drive-signed-in"),
    [] {
        return driveStage([](DriveFixture& f) {
            f.provider->_lastSyncTime = Clock::instance().nowLocal().addSecs(-300);
            SyncResult last;
            last.success = true;
            last.pulled = 3;
            last.pushed = 12;
            f.provider->_lastResult = last;
        });
    },
    dialogShown, 308);
const ScreenshotRegistry::Registration driveSyncing(
    QStringLiteral("drive-syncing"),
    [] {
        return driveStage([](DriveFixture& f) {
            f.provider->_status = SyncStatus::syncing;
            f.provider->_progressMessage = QStringLiteral("Checking local entry 14 of 40...");
        });
    },
    dialogShown, 309);
const ScreenshotRegistry::Registration driveFailed(
    QStringLiteral("drive-failed"),
    [] {
        return driveStage([](DriveFixture& f) {
            f.provider->_status = SyncStatus::error;
            f.provider->_error = QStringLiteral("Google refused to renew the sign-in — please sign in again");
        });
    },
    dialogShown, 310);
const ScreenshotRegistry::Registration picker(
    QStringLiteral("folder-picker"),
    [] {
        DriveFixture& f = DriveFixture::get();
        auto* stage = new Stage;
        stage->resize(1280, 800);
        detach([](QWidget* s, SyncProvider* p) -> QCoro::Task<void> { co_await pickDriveFolder(s, *p); }(
                                                   stage, f.provider.get()),
               "shot");
        return stage;
    },
    [](QWidget* stage) {
        QCoreApplication::processEvents();
        if (!embedDialogs(stage)) return false;
        for (QWidget* w : stage->findChildren<QWidget*>(QStringLiteral("pickerFolder")))
            if (w->isVisible()) return true;
        return false;
    },
    311);
} // namespace
