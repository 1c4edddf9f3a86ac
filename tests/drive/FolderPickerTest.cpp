// The folder picker against the fake Google server: a listing error is no empty folder, a listing
// that answers after the person moved on is dropped, and a cancelled picker starts no sync.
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

TEST(FolderPicker, AListingErrorIsShownWithAWayToTryAgain) {
    DriveWindow w(Start::signedInNoFolder);
    w.google().addFolder("Projects");
    w.google().failNext(isListing, 500);
    detach(w.actions->folderPickerFlow(), "test");
    ASSERT_TRUE(w.waitFor([&] { return w.visible(kPicker, "pickerError"); }));
    EXPECT_FALSE(w.visible(kPicker, "pickerEmpty"));
    EXPECT_TRUE(rows(w).isEmpty());
    EXPECT_FALSE(w.text(kPicker, "pickerErrorDetail").isEmpty());

    ASSERT_TRUE(w.click(kPicker, "pickerRetry"));
    ASSERT_TRUE(w.waitFor([&] { return rows(w) == QStringList{"Projects"}; }));
    EXPECT_FALSE(w.visible(kPicker, "pickerError"));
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

TEST(FolderPicker, ACancelledPickerStartsNoSync) {
    DriveWindow w(Start::signedInNoFolder);
    bool ended = false;
    detach(
        [](DriveActions* a, bool* done) -> QCoro::Task<void> {
            co_await a->folderPickerFlow();
            *done = true;
        }(w.actions, &ended),
        "test");
    ASSERT_TRUE(w.waitFor([&] { return w.visible(kPicker, "pickerEmpty"); }));
    w.google().clearRequests();
    ASSERT_TRUE(w.click(kPicker, "pickerCancel"));
    ASSERT_TRUE(w.waitFor([&] { return ended; }));
    EXPECT_TRUE(w.postSyncs.isEmpty());
    EXPECT_FALSE(w.sync->isSyncing());
    EXPECT_EQ(w.shown("syncDialog"), nullptr);
    EXPECT_TRUE(w.google().driveCalls().isEmpty());
}
