#include "DriveWindow.h"

#include "MemorySecureStore.h"
#include "RunTask.h"
#include "TestBrowser.h"
#include "screens/drive/DriveDialogs.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/sync/DesktopOAuthService.h"
#include "services/sync/DriveSyncService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

DriveWindow::DriveWindow(Start start) {
    if (start == Start::signedOut) {
        signedOutGoogle = std::make_unique<FakeGoogleServer>();
        DesktopOAuthService::setDefaultCallbackPort(0);
        MemorySecureStore::install();
        TestBrowser::install();
        DriveSyncService::resetInstanceForTesting();
        runTask(DriveSyncService::instance().initialize(), VirtualTime::Hold);
    } else {
        drive = std::make_unique<SignedInDrive>(false, start != Start::signedInNoFolder);
    }
    runTask(MarkdownStorageService::instance().initialize(), VirtualTime::Hold);
    sync = std::make_unique<SyncProvider>();
    runTask(sync->initialize(), VirtualTime::Hold);
    root.resize(1280, 800);
    bars = new MessageBars(&root);
    actions = new DriveActions(*sync, &root);
    actions->postSync = [this](SyncResult r) -> QCoro::Task<void> {
        postSyncs << r;
        co_return;
    };
    actions->showSyncDialog = [this]() { showSyncDialog(&root, *actions); };
    actions->pickFolder = [this]() { return pickDriveFolder(&root, *sync); };
    QObject::connect(actions, &DriveActions::message, &root,
                     [this](const MessageBar& bar, bool) { messages << bar.text; });
    root.show();
    settle();
}

DriveWindow::~DriveWindow() {
    google().onRequest = {};
    google().holdIf = {};
}

void DriveWindow::openDialog() {
    actions->showSyncDialog();
    settle();
}

QDialog* DriveWindow::shown(const QString& name) const {
    for (QDialog* d : root.findChildren<QDialog*>(name))
        if (d->isVisible()) return d;
    return nullptr;
}

bool DriveWindow::click(const QString& dialog, const QString& button) {
    auto* b = in<QAbstractButton>(dialog, button);
    if (!b || !b->isVisible() || !b->isEnabled()) return false;
    b->click();
    settle();
    return true;
}

QString DriveWindow::text(const QString& dialog, const QString& label) const {
    auto* l = in<QLabel>(dialog, label);
    return l ? l->text() : QString();
}

bool DriveWindow::visible(const QString& dialog, const QString& child) const {
    auto* w = in<QWidget>(dialog, child);
    return w && w->isVisible();
}

void DriveWindow::settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        FakeScheduler::flushPostedEvents();
    }
}

bool DriveWindow::waitFor(const std::function<bool()>& pred) {
    return pumpUntil(
        [&] {
            FakeScheduler::flushPostedEvents();
            return pred();
        },
        std::chrono::seconds(20));
}
