// The real main window, as the program shows it: what stands over what, and what a click reaches.
#include "Host.h"
#include "HostWindow.h"
#include "RunTask.h"
#include "platform/PluginRegistry.h"
#include "screens/home/HomeScreen.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"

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
};
} // namespace

// A bar that waits for its action, and one that closes by itself, stand above the capture bar, whose
// buttons stay pressable; over a screen without a capture bar a bar goes down to the window's edge.
TEST(WindowLayers, MessageBarsStandAboveTheCaptureBar) {
    for (const QSize size : {QSize(1280, 800), QSize(480, 480)}) {
        SCOPED_TRACE(size.width());
        RealWindow w(size);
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
}
