/*
 * Builds the drawer and the Drive controls for the home screen and returns both pointers. The
 * drawer is parented to root and the DriveActions to home, so Qt's parent ownership ends their
 * lives. The DriveActions callbacks are filled in here: post-sync steps run against the shared
 * note holder, the dialog and folder picker use home as parent, and homeShown compares the
 * navigator's top screen with home.
 */
#include "HomeChrome.h"

#include "AppRoot.h"
#include "screens/drive/DriveActions.h"
#include "screens/drive/DriveDialogs.h"
#include "screens/drive/SyncAvatar.h"
#include "screens/home/HomeScreen.h"
#include "screens/settings/DrawerPanel.h"
#include "services/pipeline/EntryProvider.h"
#include "services/sync/SyncProvider.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"

#include <QAbstractButton>
#include <QHBoxLayout>

HomeChrome installHomeChrome(QWidget* root, HomeScreen* home) {
    HomeChrome chrome;
    chrome.drawer = new DrawerPanel(root);
    chrome.drawer->onAllNotes = [home]() { home->controller().showAllNotes(); };
    // Found by object name. Without such a button the drawer still exists, but nothing opens it.
    if (auto* menu = home->findChild<QAbstractButton*>(QStringLiteral("menuButton")))
        QObject::connect(menu, &QAbstractButton::clicked, chrome.drawer, &DrawerPanel::open);

    DriveActions* drive = new DriveActions(LorelightApp::syncProvider(), home);
    chrome.drive = drive;
    drive->postSync = [](SyncResult result) -> QCoro::Task<void> {
        co_await HomeScreenController::runPostSyncSteps(result, LorelightApp::entryProvider());
    };
    drive->showSyncDialog = [home, drive]() { showSyncDialog(home, *drive); };
    drive->pickFolder = [home, drive]() { return pickDriveFolder(home, drive->sync()); };
    drive->homeShown = [home]() { return Navigator::instance().top() == home; };
    // The message bars are looked up on each message, and the message is dropped when none is
    // found. clearOthers removes the bars already shown before the new one appears.
    QObject::connect(drive, &DriveActions::message, home, [home](const MessageBar& bar, bool clearOthers) {
        MessageBars* bars = MessageBars::of(home);
        if (!bars) return;
        if (clearOthers) bars->clearAll();
        bars->show(bar);
    });
    // The avatar appears only when the home screen has a slot with this name.
    if (auto* slot = home->findChild<QWidget*>(QStringLiteral("syncAvatarSlot"))) {
        auto* layout = new QHBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* avatar = new SyncAvatar(drive->sync(), slot);
        layout->addWidget(avatar);
        // Goes through drive->showSyncDialog rather than calling the dialog directly, so replacing
        // that callback also changes what the avatar does.
        QObject::connect(avatar, &QAbstractButton::clicked, drive, [drive]() { drive->showSyncDialog(); });
    }
    return chrome;
}
