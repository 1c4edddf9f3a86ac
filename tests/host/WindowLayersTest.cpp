// The real main window, as the program shows it: what stands over what, and what a click reaches.
#include "Host.h"
#include "HostWindow.h"
#include "RunTask.h"
#include "platform/PluginRegistry.h"
#include "screens/drive/DriveActions.h"
#include "screens/drive/DriveDialogs.h"
#include "screens/home/EntryCard.h"
#include "screens/home/HomeScreen.h"
#include "screens/settings/DrawerPanel.h"
#include "screens/settings/SettingsDialogs.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Dialogs.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"

#include <QDialog>
#include <QPushButton>

#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
struct RealWindow {
    std::unique_ptr<HostWindow> window;
    HomeScreen* home = nullptr;

    explicit RealWindow(QSize size = {1280, 800}) {
        PluginRegistry::instance().clear();
        window.reset(Host::createMainWindow(PluginRegistry::instance(), {}));
        window->resize(size);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        home = window->findChild<HomeScreen*>("homeScreen");
        pumpEvents(50ms);
    }
    ~RealWindow() {
        if (MessageBars* bars = MessageBars::of(home)) bars->clearAll();
        Navigator::instance().reset();
    }
    template <typename T = QWidget> T* named(const char* name) const { return window->findChild<T*>(name); }
    // What a click at the middle of `widget` lands on.
    QWidget* hitAt(QWidget* widget) const {
        return window->childAt(widget->mapTo(window.get(), widget->rect().center()));
    }
    bool reaches(QWidget* widget) const {
        QWidget* hit = hitAt(widget);
        return hit && (hit == widget || widget->isAncestorOf(hit));
    }
    QPoint middleOf(QWidget* widget) const { return widget->mapTo(window.get(), widget->rect().center()); }
    // A double click as the window system delivers it: press, release, press, release, quickly.
    void doubleClick(QPoint at) {
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, at);
        pumpEvents(50ms);
    }
    void click(QPoint at) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        pumpEvents(50ms);
    }
    // A click at a time of the window system's own, the way a person clicks twice in quick succession.
    void clickAt(QPoint at, int timestamp) {
        QWindow* handle = window->windowHandle();
        const QPointF global = handle->mapToGlobal(at);
        qt_handleMouseEvent(handle, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {},
                            timestamp);
        qt_handleMouseEvent(handle, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                            timestamp + 1);
        pumpEvents(50ms);
    }
    QDialog* shownDialog() const {
        for (QDialog* d : window->findChildren<QDialog*>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    // A note card lies under `at` once nothing covers it.
    bool cardUnder(QPoint at) const {
        for (QWidget* w = window->childAt(at); w; w = w->parentWidget())
            if (qobject_cast<EntryCard*>(w)) return true;
        return false;
    }
};

void writeNotes(int count) {
    auto& store = MarkdownStorageService::instance();
    runTask(store.initialize());
    const Timestamp base = Timestamp::nowLocal().addSecs(-100000);
    for (int i = 0; i < count; ++i)
        runTask(store.writeEntry(Entry(QStringLiteral("# Walk %1\n\nAlong the river, past the mill.").arg(i),
                                       {.createdAt = base.addSecs(60 * i)})));
}
std::string sizeName(const QSize& size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}
} // namespace

void PrintTo(const QSize& size, std::ostream* os) { *os << sizeName(size); }

// A bar that waits for its action, and one that closes by itself, stand above the capture bar, whose
// buttons stay pressable; over a screen without a capture bar a bar goes down to the window's edge.
class MessageBarsAtSize : public testing::TestWithParam<QSize> {};

TEST_P(MessageBarsAtSize, StandAboveTheCaptureBar) {
    RealWindow w(GetParam());
    MessageBars* bars = MessageBars::of(w.home);
    ASSERT_NE(bars, nullptr);
    auto* capture = w.named("captureBar");
    ASSERT_TRUE(capture && capture->isVisible());
    bars->show(MessageBar{.text = QStringLiteral("LLM initialization: no model server answers"),
                          .look = MessageBar::Look::error,
                          .actionLabel = QStringLiteral("Dismiss")});
    pumpEvents(20ms);
    const int captureTop = capture->mapTo(w.window.get(), QPoint(0, 0)).y();
    EXPECT_LE(bars->mapTo(w.window.get(), QPoint(0, bars->height())).y(), captureTop);
    for (const char* name : {"newTextNote", "voiceNote", "photoNote"})
        EXPECT_TRUE(w.reaches(w.named(name))) << name;
    EXPECT_TRUE(w.reaches(bars));

    bars->show(MessageBar{.text = QStringLiteral("Could not get your location.")});
    pumpEvents(20ms);
    EXPECT_EQ(bars->currentText(), QStringLiteral("Could not get your location."));
    EXPECT_LE(bars->mapTo(w.window.get(), QPoint(0, bars->height())).y(), captureTop);
    for (const char* name : {"newTextNote", "voiceNote", "photoNote"})
        EXPECT_TRUE(w.reaches(w.named(name))) << name;

    // The editor has no capture bar: the bar goes down while it shows and up again after it.
    QTest::mouseClick(w.named("newTextNote"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 2; }));
    ASSERT_TRUE(pumpUntil(
        [&] { return bars->mapTo(w.window.get(), QPoint(0, bars->height())).y() > captureTop; }));
    Navigator::instance().pop();
    ASSERT_TRUE(pumpUntil(
        [&] { return bars->mapTo(w.window.get(), QPoint(0, bars->height())).y() <= captureTop; }));
    EXPECT_TRUE(w.reaches(w.named("newTextNote")));
}

INSTANTIATE_TEST_SUITE_P(WindowLayers, MessageBarsAtSize, testing::Values(QSize(1280, 800), QSize(480, 480)),
                         [](const auto& info) { return sizeName(info.param); });

// The second click of a double click that closed the drawer or a dialog is swallowed, not taken by
// the note card under it; one that opened a dialog does not close it again from outside it.
TEST(WindowLayers, ASurfaceThatJustOpenedOrClosedSwallowsTheSecondClick) {
    writeNotes(12);
    RealWindow w(QSize(480, 800));
    ASSERT_TRUE(pumpUntil([&] { return w.home->cards().size() >= 6; }, 20s));

    // The drawer's "All Notes" closes it; a card lies under it.
    w.click(w.middleOf(w.named("menuButton")));
    auto* drawer = w.named("drawerAllNotes");
    ASSERT_TRUE(pumpUntil([&] { return drawer->isVisible(); }));
    const QPoint allNotes = w.middleOf(drawer);
    w.doubleClick(allNotes);
    EXPECT_FALSE(drawer->isVisible());
    EXPECT_TRUE(w.cardUnder(allNotes));
    EXPECT_EQ(Navigator::instance().depth(), 1) << "the second click opened the note under the drawer";

    // A dialog's button that closes it, over a card.
    detach(confirmDialog(w.home, QStringLiteral("Delete skill?"), QStringLiteral("It goes for good."),
                         QStringLiteral("Delete")),
           "test");
    ASSERT_TRUE(pumpUntil([&] { return w.shownDialog() != nullptr; }));
    auto* cancel = w.shownDialog()->findChild<QWidget*>("dialogCancel");
    // A place on the button with a card under it.
    QPoint cancelAt;
    const QRect button(cancel->mapTo(w.window.get(), QPoint(0, 0)), cancel->size());
    for (EntryCard* card : w.home->cards()) {
        const QRect under = QRect(card->mapTo(w.window.get(), QPoint(0, 0)), card->size()) & button;
        if (!under.isEmpty()) cancelAt = under.center();
    }
    ASSERT_FALSE(cancelAt.isNull()) << "no card under the dialog's button";
    w.doubleClick(cancelAt);
    EXPECT_EQ(w.shownDialog(), nullptr);
    EXPECT_TRUE(w.cardUnder(cancelAt));
    EXPECT_EQ(Navigator::instance().depth(), 1) << "the second click opened the note under the dialog";

    // After the double-click interval a click is a click again.
    pumpEvents(50ms);
    QTest::mouseClick(w.window->windowHandle(), Qt::LeftButton, {}, cancelAt, 1000);
    ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 2; }));
    Navigator::instance().pop();
    ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 1; }));

    // "New Skill" opens a dialog; the second click lands outside it and leaves it open.
    detach(Navigator::instance().pushNamed(QStringLiteral("skills")), "test");
    ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 2; }));
    auto* newSkill = Navigator::instance().top()->findChild<QWidget*>("newSkill");
    ASSERT_TRUE(pumpUntil([&] { return newSkill->isVisible(); }));
    w.doubleClick(w.middleOf(newSkill));
    ASSERT_NE(w.shownDialog(), nullptr);
    EXPECT_EQ(w.shownDialog()->objectName(), QStringLiteral("newSkillDialog"));
    w.shownDialog()->reject();
}

// Every dialog fits the smallest window, 480 by 480, with all of its buttons on the screen and
// pressable.
TEST(WindowLayers, EveryDialogFitsTheSmallestWindowWithItsActionsShown) {
    writeNotes(3);
    RealWindow w(QSize(480, 480));
    QWidget* home = w.home;
    DrawerController& drawer = w.window->findChild<DrawerPanel*>()->controller();
    DriveActions* drive = home->findChild<DriveActions*>();
    ASSERT_NE(drive, nullptr);
    const struct {
        const char* name;
        std::function<void()> open;
    } dialogs[] = {
        {"logsDialog", [&] { detach(showLogsDialog(home, drawer), "test"); }},
        {"mcpSetupDialog", [&] { detach(showMcpConfigDialog(home, drawer), "test"); }},
        {"onDeviceModelsDialog", [&] { detach(showOnDeviceModelsDialog(home, drawer), "test"); }},
        {"modelSettingsDialog", [&] { detach(showModelSettingsDialog(home, drawer), "test"); }},
        {"devAccessDialog", [&] { detach(promptAccessCode(home, drawer), "test"); }},
        {"syncDialog", [&] { showSyncDialog(home, *drive); }},
        {"folderPicker", [&] { detach(pickDriveFolder(home, drive->sync()), "test"); }},
        {"confirmDialog",
         [&] {
             detach(confirmDialog(home, QStringLiteral("Delete permanently?"),
                                  QStringLiteral("This note and its pictures and recording are deleted for "
                                                 "good. This cannot be undone, not even from Drive."),
                                  QStringLiteral("Delete"), QStringLiteral("Cancel"), true),
                    "test");
         }},
        {"progressDialog",
         [&] { (new ProgressDialog(home, QStringLiteral("Rebuilding index…")))->showModal(); }},
        {"newSkillDialog",
         [&] {
             detach(Navigator::instance().pushNamed(QStringLiteral("skills")), "test");
             ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 2; }));
             auto* button = Navigator::instance().top()->findChild<QWidget*>("newSkill");
             ASSERT_TRUE(pumpUntil([&] { return button->isVisible(); }));
             QTest::mouseClick(button, Qt::LeftButton);
         }},
    };
    const QRect window = w.window->rect();
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.name);
        d.open();
        QDialog* dialog = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            dialog = w.shownDialog();
            return dialog && dialog->objectName() == QLatin1String(d.name);
        }));
        pumpEvents(30ms);
        const QRect shown(dialog->mapTo(w.window.get(), QPoint(0, 0)), dialog->size());
        EXPECT_TRUE(window.contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        int buttons = 0;
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (!b->isVisible() || !b->parentWidget() || b->parentWidget()->objectName() != "dialogButtons")
                continue;
            ++buttons;
            const QRect place(b->mapTo(w.window.get(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(shown.contains(place)) << b->text().toStdString();
            EXPECT_TRUE(w.reaches(b)) << b->text().toStdString();
        }
        if (QLatin1String(d.name) != QLatin1String("progressDialog") &&
            QLatin1String(d.name) != QLatin1String("syncDialog"))
            EXPECT_GT(buttons, 0);
        if (auto* progress = qobject_cast<ProgressDialog*>(dialog))
            progress->finish();
        else
            dialog->reject();
        ASSERT_TRUE(pumpUntil([&] { return w.shownDialog() == nullptr; }));
    }
}

// Only a surface that a click opened or closed guards the next click: one opened by a key or a screen
// reader's action right after an unrelated click takes a click on it at once.
TEST(WindowLayers, ASurfaceOpenedWithoutAClickTakesTheNextClick) {
    writeNotes(3);
    RealWindow w(QSize(480, 800));
    ASSERT_TRUE(pumpUntil([&] { return !w.home->cards().isEmpty(); }, 20s));
    // A click on nothing pressable, then a dialog opened by no click.
    const int start = QTest::lastMouseTimestamp + 1000;
    QWidget* capture = w.named("captureBar");
    const QPoint nothing = capture->mapTo(w.window.get(), QPoint(capture->width() / 2, -40));
    ASSERT_FALSE(w.cardUnder(nothing));
    w.clickAt(nothing, start);
    detach(confirmDialog(w.home, QStringLiteral("Delete skill?"), QStringLiteral("It goes for good."),
                         QStringLiteral("Delete")),
           "test");
    ASSERT_TRUE(pumpUntil([&] { return w.shownDialog() != nullptr; }));
    w.clickAt(w.middleOf(w.shownDialog()->findChild<QWidget*>("dialogCancel")), start + 100);
    EXPECT_EQ(w.shownDialog(), nullptr) << "the click on Cancel was swallowed";
    QTest::lastMouseTimestamp = start + 2000;
}
