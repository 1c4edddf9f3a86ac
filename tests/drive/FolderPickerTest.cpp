// The folder picker against the fake Google server: a listing error is no empty folder, a listing
// that answers after the person moved on is dropped, and a cancelled picker brings the Drive dialog
// back over the sync that follows.
#include "DriveWindow.h"

#include "RunTask.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Start = DriveWindow::Start;

namespace {
const QString kPicker = QStringLiteral("folderPicker");

QStringList rows(DriveWindow& w) {
    QStringList out;
    if (QDialog* d = w.shown(kPicker))
        for (QPushButton* b : d->findChildren<QPushButton*>("pickerFolder"))
            if (b->isVisible()) out << b->text();
    return out;
}

bool isListing(const HttpServerRequest& r) {
    return r.method == "GET" && r.path == "/drive/v3/files";
}

QPushButton* row(DriveWindow& w, const QString& name) {
    for (QPushButton* b : w.shown(kPicker)->findChildren<QPushButton*>("pickerFolder"))
        if (b->text() == name) return b;
    return nullptr;
}
} // namespace

// A listing error is said as such, not as an empty folder, under the picker's own two buttons.
TEST(FolderPicker, AListingErrorIsShownAsAnErrorNotAnEmptyFolder) {
    DriveWindow w(Start::signedInNoFolder);
    w.google().addFolder("Projects");
    w.google().failNext(isListing, 500);
    detach(w.actions->folderPickerFlow(), "test");
    ASSERT_TRUE(w.waitFor([&] { return w.visible(kPicker, "pickerError"); }));
    EXPECT_FALSE(w.visible(kPicker, "pickerEmpty"));
    EXPECT_TRUE(rows(w).isEmpty());
    EXPECT_FALSE(w.text(kPicker, "pickerErrorDetail").isEmpty());
    QStringList buttons;
    for (QPushButton* b : w.shown(kPicker)->findChildren<QPushButton*>())
        if (b->isVisible()) buttons << b->text();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "Select a folder"}));
    ASSERT_TRUE(w.click(kPicker, "pickerCancel"));
}

TEST(FolderPicker, AListingThatAnswersAfterTheMoveIsDropped) {
    DriveWindow w(Start::signedInNoFolder);
    const QString projects = w.google().addFolder("Projects");
    w.google().addFolder("Inner", projects);
    w.google().holdIf = [&](const HttpServerRequest& r) {
        return isListing(r) && FakeGoogleServer::queryParam(r, "q").contains(projects);
    };
    detach(w.actions->folderPickerFlow(), "test");
    ASSERT_TRUE(w.waitFor([&] { return rows(w) == QStringList{"Projects"}; }));
    row(w, "Projects")->click();
    w.settle();
    EXPECT_EQ(w.text(kPicker, "pickerPath"), QStringLiteral("My Drive › Projects"));
    ASSERT_TRUE(w.click(kPicker, "pickerBack"));
    ASSERT_TRUE(w.waitFor([&] { return rows(w) == QStringList{"Projects"}; }));

    // The held listing of "Projects" now fails on its time limit, long after the move back.
    w.time.advance(150s);
    w.settle();
    EXPECT_EQ(rows(w), QStringList{"Projects"});
    EXPECT_FALSE(w.visible(kPicker, "pickerError"));
    EXPECT_FALSE(w.visible(kPicker, "pickerLoading"));
    EXPECT_EQ(w.text(kPicker, "pickerPath"), QStringLiteral("My Drive"));
}

// Cancelled, the picker gives way to the Drive dialog again, which shows the sync that follows: with
// no folder chosen it is refused, and the refusal names what is missing. The dialog closes 1.5 s
// after its end.
TEST(FolderPicker, ACancelledPickerReopensTheDialogOverASync) {
    DriveWindow w(Start::signedInNoFolder);
    bool ended = false;
    detach(
        [](DriveActions* a, bool* done) -> QCoro::Task<void> {
            co_await a->folderPickerFlow();
            *done = true;
        }(w.actions, &ended),
        "test");
    ASSERT_TRUE(w.waitFor([&] { return w.visible(kPicker, "pickerEmpty"); }));
    ASSERT_TRUE(w.click(kPicker, "pickerCancel"));
    EXPECT_EQ(w.shown(kPicker), nullptr);
    ASSERT_TRUE(w.waitFor([&] { return w.shown("syncDialog") != nullptr; }));
    ASSERT_TRUE(w.waitFor([&] { return ended; }));
    ASSERT_EQ(w.postSyncs.size(), 1);
    EXPECT_FALSE(w.postSyncs[0].success);
    EXPECT_EQ(w.postSyncs[0].error, "No Drive folder selected — please pick a folder first");
    EXPECT_FALSE(w.sync->hasRootFolder());
    EXPECT_EQ(w.text("syncDialog", "syncFolder"), "No folder selected");
    EXPECT_EQ(w.text("syncDialog", "syncError"), "No Drive folder selected — please pick a folder first");
    w.time.advance(1500ms);
    w.settle();
    EXPECT_EQ(w.shown("syncDialog"), nullptr);
}

// A screen opened over the home screen while the picker was open (a note's detail, after a click
// that went through): the picker's end shows no Drive dialog over it and starts no sync.
TEST(FolderPicker, ThePickersEndShowsTheDialogAgainOnlyOverTheHomeScreen) {
    for (const char* button : {"pickerCancel", "pickerChoose"}) {
        SCOPED_TRACE(button);
        DriveWindow w(Start::signedInNoFolder);
        w.google().addFolder(QStringLiteral("Notes"));
        bool homeShown = true;
        w.actions->homeShown = [&] { return homeShown; };
        bool ended = false;
        detach(
            [](DriveActions* a, bool* done) -> QCoro::Task<void> {
                co_await a->folderPickerFlow();
                *done = true;
            }(w.actions, &ended),
            "test");
        ASSERT_TRUE(w.waitFor([&] { return rows(w) == QStringList{"Notes"}; }));
        row(w, "Notes")->click();
        ASSERT_TRUE(w.waitFor([&] { return w.text(kPicker, "pickerPath") == "My Drive › Notes"; }));
        homeShown = false;
        ASSERT_TRUE(w.click(kPicker, button));
        ASSERT_TRUE(w.waitFor([&] { return ended; }));
        EXPECT_EQ(w.shown(kPicker), nullptr);
        EXPECT_EQ(w.shown("syncDialog"), nullptr);
        EXPECT_TRUE(w.postSyncs.isEmpty());
        EXPECT_FALSE(w.sync->hasRootFolder());
    }
}
