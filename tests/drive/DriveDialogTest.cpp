// The Google Drive dialog on the real widgets, against the fake Google server, on virtual time.
#include "DriveWindow.h"

#include "RunTask.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/sync/AuthenticatedClient.h"
#include "ui/Dialogs.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Start = DriveWindow::Start;

namespace {
const QString kDialog = QStringLiteral("syncDialog");
const QString kPicker = QStringLiteral("folderPicker");

QString buttonText(DriveWindow& w, const QString& dialog, const QString& name) {
    auto* b = w.in<QPushButton>(dialog, name);
    return b ? b->text() : QString();
}

void addNotes(int n) {
    for (int i = 0; i < n; ++i)
        runTask(DatabaseService::instance().insertEntry(Entry(QStringLiteral("Note %1").arg(i))),
                VirtualTime::Hold);
}

// Holds the task queue until `gate` completes, so a sync queued behind it waits.
void holdQueue(Completion<void> gate) {
    TaskQueueService::instance().enqueue(
        QueuedTask("holds-the-queue", "other-note", TaskType::linkContent,
                   [gate]() mutable -> QCoro::Task<void> { co_await gate; }));
}

void triggerMenu(DriveWindow& w, const QString& value) {
    ASSERT_TRUE(w.click(kDialog, QStringLiteral("syncMenuButton")));
    auto* menu = w.shown(kDialog)->findChild<QMenu*>(QStringLiteral("syncMenu"));
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions())
        if (a->data().toString() == value) {
            a->trigger();
            w.settle();
            return;
        }
    FAIL() << "no menu item " << value.toStdString();
}
} // namespace

TEST(DriveDialog, SignInThenCreateAndChooseAFolderThenSyncAndCloseAfterTheEnd) {
    DriveWindow w(Start::signedOut);
    w.openDialog();
    EXPECT_TRUE(w.visible(kDialog, "dialogMessage"));
    EXPECT_FALSE(w.visible(kDialog, "syncMenuButton"));
    ASSERT_EQ(buttonText(w, kDialog, "syncAction"), QStringLiteral("Sign In"));
    ASSERT_TRUE(w.click(kDialog, "syncAction"));
    EXPECT_EQ(w.shown(kDialog), nullptr);

    ASSERT_TRUE(w.waitFor([&] { return w.visible(kPicker, "pickerEmpty"); }));
    EXPECT_EQ(w.text(kPicker, "pickerPath"), QStringLiteral("My Drive"));
    EXPECT_EQ(buttonText(w, kPicker, "pickerChoose"), QStringLiteral("Select a folder"));
    EXPECT_FALSE(w.in<QPushButton>(kPicker, "pickerChoose")->isEnabled());

    ASSERT_TRUE(w.click(kPicker, "pickerNewFolder"));
    ASSERT_TRUE(w.waitFor([&] { return w.shown("newFolderDialog") != nullptr; }));
    w.in<QLineEdit>("newFolderDialog", "newFolderName")->setText(QStringLiteral("  Lorelight Notes "));
    ASSERT_TRUE(w.click("newFolderDialog", "newFolderCreate"));
    ASSERT_TRUE(
        w.waitFor([&] { return buttonText(w, kPicker, "pickerChoose") == "Use \"Lorelight Notes\""; }));
    EXPECT_EQ(w.text(kPicker, "pickerPath"), QStringLiteral("My Drive › Lorelight Notes"));
    ASSERT_EQ(w.google().filesNamed("Lorelight Notes").size(), 1);
    EXPECT_EQ(w.google().filesNamed("Lorelight Notes")[0].parents, QStringList{"root"});

    ASSERT_TRUE(w.click(kPicker, "pickerChoose"));
    ASSERT_TRUE(w.waitFor([&] { return w.shown(kDialog) != nullptr; }));
    EXPECT_EQ(w.sync->rootFolderName(), QStringLiteral("Lorelight Notes"));
    ASSERT_TRUE(w.waitFor([&] { return w.postSyncs.size() == 1; }));
    EXPECT_TRUE(w.postSyncs[0].success) << w.postSyncs[0].error.value_or("").toStdString();
    EXPECT_EQ(w.text(kDialog, "syncLastSynced"), QStringLiteral("Last synced Just now"));
    EXPECT_EQ(w.text(kDialog, "syncFolder"), QStringLiteral("Lorelight Notes"));
    w.time.advance(1499ms);
    EXPECT_NE(w.shown(kDialog), nullptr);
    w.time.advance(1ms);
    w.settle();
    EXPECT_EQ(w.shown(kDialog), nullptr);
}

// The close after a sync is this dialog's own: a dialog opened meanwhile, or a new Drive dialog
// that never saw the sync running, stays.
TEST(DriveDialog, TheCloseAfterASyncClosesThatDialogOnly) {
    DriveWindow w(Start::signedInWithFolder);
    addNotes(2);
    w.openDialog();
    ASSERT_EQ(buttonText(w, kDialog, "syncAction"), QStringLiteral("Sync Now"));
    ASSERT_TRUE(w.click(kDialog, "syncAction"));
    ASSERT_TRUE(w.waitFor([&] { return w.postSyncs.size() == 1; }));
    EXPECT_EQ(w.text(kDialog, "syncCounts"), QStringLiteral("0 downloaded · 2 uploaded"));
    detach(confirmDialog(&w.root, "Other", "Opened meanwhile", "OK"), "test");
    w.settle();
    ASSERT_NE(w.shown("confirmDialog"), nullptr);
    w.time.advance(1500ms);
    w.settle();
    EXPECT_EQ(w.shown(kDialog), nullptr);
    EXPECT_NE(w.shown("confirmDialog"), nullptr);
}

TEST(DriveDialog, CancelOfAWaitingSyncTakesItOutOfTheQueue) {
    DriveWindow w(Start::signedInWithFolder);
    Completion<void> gate;
    holdQueue(gate);
    w.openDialog();
    ASSERT_TRUE(w.click(kDialog, "syncAction"));
    EXPECT_EQ(w.text(kDialog, "syncProgress"), QStringLiteral("Waiting for processing queue..."));
    EXPECT_FALSE(w.in<QWidget>(kDialog, "syncMenuButton")->isEnabled());
    ASSERT_EQ(buttonText(w, kDialog, "syncAction"), QStringLiteral("Cancel"));
    ASSERT_TRUE(w.click(kDialog, "syncAction"));
    ASSERT_TRUE(w.waitFor([&] { return w.postSyncs.size() == 1; }));
    EXPECT_TRUE(w.postSyncs[0].cancelled);
    w.time.advance(1500ms);
    w.settle();
    EXPECT_EQ(w.shown(kDialog), nullptr);

    gate.complete();
    auto& queue = TaskQueueService::instance();
    ASSERT_TRUE(w.waitFor([&] { return queue.pendingCount() == 0 && !queue.isProcessing(); }));
    EXPECT_TRUE(w.google().driveCalls().isEmpty()) << w.google().driveCalls().join("\n").toStdString();
}

TEST(DriveDialog, CancelOfARunningSyncLeavesTheLastSyncTime) {
    DriveWindow w(Start::signedInWithFolder);
    addNotes(3);
    w.openDialog();
    w.google().onRequest = [&](const HttpServerRequest& r) {
        if (r.method == "POST" && r.path.startsWith("/upload/") && r.body.contains("lorelight_id:") &&
            buttonText(w, kDialog, "syncAction") == QStringLiteral("Cancel"))
            w.in<QPushButton>(kDialog, "syncAction")->click();
    };
    ASSERT_TRUE(w.click(kDialog, "syncAction"));
    ASSERT_TRUE(w.waitFor([&] { return w.postSyncs.size() == 1; }));
    EXPECT_TRUE(w.postSyncs[0].cancelled);
    EXPECT_FALSE(w.postSyncs[0].success);
    w.settle();
    EXPECT_EQ(w.text(kDialog, "syncLastSynced"), QStringLiteral("Not synced yet"));
    EXPECT_FALSE(w.visible(kDialog, "syncError"));
}

TEST(DriveDialog, ARefusedRenewalShowsItsTextInTheDialog) {
    DriveWindow w(Start::signedInWithFolder);
    w.google().revokeAccessTokens();
    w.google().tokenStatus = 400;
    w.openDialog();
    ASSERT_TRUE(w.click(kDialog, "syncAction"));
    ASSERT_TRUE(w.waitFor([&] { return w.postSyncs.size() == 1; }));
    w.settle();
    EXPECT_EQ(w.postSyncs[0].error, AuthenticatedClient::kSignInAgain);
    EXPECT_TRUE(w.visible(kDialog, "syncError"));
    EXPECT_EQ(w.text(kDialog, "syncError"), AuthenticatedClient::kSignInAgain);
}

TEST(DriveDialog, AFailedSignInSaysWhy) {
    DriveWindow w(Start::signedOut);
    w.google().authorize = FakeGoogleServer::Authorize::Deny;
    w.openDialog();
    ASSERT_TRUE(w.click(kDialog, "syncAction"));
    ASSERT_TRUE(w.waitFor([&] { return !w.messages.isEmpty(); }));
    EXPECT_EQ(w.messages, QStringList{"Sign in failed: Authorization refused: access_denied"});
    EXPECT_EQ(w.shown(kPicker), nullptr);
    EXPECT_FALSE(w.sync->isSignedIn());
}

TEST(DriveDialog, TheMenuOffersWhatTheFolderAllows) {
    DriveWindow w(Start::signedInWithFolder);
    w.openDialog();
    ASSERT_TRUE(w.click(kDialog, "syncMenuButton"));
    QStringList items;
    for (QAction* a : w.shown(kDialog)->findChild<QMenu*>("syncMenu")->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"Force full sync", "Disconnect folder", "Sign out"}));
    w.shown(kDialog)->findChild<QMenu*>("syncMenu")->close();

    // A full sync keeps the dialog open and ends with the post-sync steps.
    triggerMenu(w, "force_sync");
    ASSERT_TRUE(w.waitFor([&] { return w.postSyncs.size() == 1; }));
    EXPECT_TRUE(w.postSyncs[0].success);
    EXPECT_NE(w.shown(kDialog), nullptr);
    w.time.advance(1500ms);
    w.settle();

    w.openDialog();
    triggerMenu(w, "disconnect");
    EXPECT_EQ(w.shown(kDialog), nullptr);
    EXPECT_FALSE(w.sync->hasRootFolder());
    w.openDialog();
    EXPECT_EQ(buttonText(w, kDialog, "syncAction"), QStringLiteral("Select Folder"));
    EXPECT_EQ(w.text(kDialog, "syncFolder"), QStringLiteral("No folder selected"));
    ASSERT_TRUE(w.click(kDialog, "syncMenuButton"));
    EXPECT_EQ(w.shown(kDialog)->findChild<QMenu*>("syncMenu")->actions().size(), 1);
    w.shown(kDialog)->findChild<QMenu*>("syncMenu")->close();
    triggerMenu(w, "signout");
    ASSERT_TRUE(w.waitFor([&] { return !w.sync->isSignedIn(); }));
    EXPECT_EQ(w.shown(kDialog), nullptr);
    EXPECT_EQ(w.postSyncs.size(), 1);
}

// The dialog has one button, its action; a click beside it, on the scrim, closes it. The picker's
// choose button carries its check mark.
TEST(DriveDialog, AClickBesideClosesItAndItsOnlyButtonIsTheAction) {
    DriveWindow w(Start::signedInWithFolder);
    w.openDialog();
    auto* dialog = qobject_cast<KitDialog*>(w.shown(kDialog));
    ASSERT_NE(dialog, nullptr);
    QStringList buttons;
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->isVisible()) buttons << b->objectName();
    EXPECT_EQ(buttons, QStringList{"syncAction"});
    ASSERT_NE(dialog->scrim(), nullptr);
    QTest::mouseClick(dialog->scrim(), Qt::LeftButton, {}, QPoint(5, 5));
    w.settle();
    EXPECT_EQ(w.shown(kDialog), nullptr);
}

TEST(DriveDialog, TheChooseButtonHasItsCheckMark) {
    DriveWindow w(Start::signedInNoFolder);
    detach(w.actions->folderPickerFlow(), "test");
    ASSERT_TRUE(w.waitFor([&] { return w.visible(kPicker, "pickerEmpty"); }));
    auto* choose = w.in<QPushButton>(kPicker, "pickerChoose");
    ASSERT_NE(choose, nullptr);
    EXPECT_FALSE(choose->icon().isNull());
    EXPECT_EQ(choose->text(), QStringLiteral("Select a folder"));
    ASSERT_TRUE(w.click(kPicker, "pickerCancel"));
}
