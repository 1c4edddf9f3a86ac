#pragma once
// The window as the app root builds it, for the home screen's view tests: the screen stack with the
// home screen and the message bars, shown offscreen at 1280x800 once the notes are up.

#include "screens/home/HomeScreen.h"

#include "FakeScheduler.h"
#include "RunTask.h"
#include "ScreenStack.h"
#include "services/pipeline/EntryProvider.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

inline EntryProvider& provider() {
    return EntryProvider::instance();
}

inline HomeScreenController::SyncAccess noSync() {
    return {[] {}, []() -> QCoro::Task<void> { co_return; }, [] { return false; },
            []() -> QCoro::Task<SyncResult> { co_return SyncResult{}; }};
}

// The window as the app root builds it: the screen stack with the home screen, and the message bars.
struct Window {
    QWidget root;
    HomeScreen* home = nullptr;
    MessageBars* bars = nullptr;

    Window() {
        auto* stack = hostScreenStack(&root);
        home = new HomeScreen(&::provider, noSync(), stack);
        Navigator::instance().setRoot(home);
        bars = new MessageBars(&root);
        root.resize(1280, 800);
        root.show();
        settle();
        for (int i = 0; i < 200 && !provider().isInitialized(); ++i)
            settle();
    }
    ~Window() { Navigator::instance().reset(); }

    void settle() {
        turns();
        // Counts and searches may still be under way on worker threads: their outcome is waited for.
        pumpUntil([] { return !provider().isLoading() && !provider().isLoadingMore(); });
        turns();
    }
    static void turns() {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            FakeScheduler::flushPostedEvents();
        }
    }
    QLineEdit* field() { return home->findChild<QLineEdit*>("searchField"); }
    QWidget* named(const char* name) { return home->findChild<QWidget*>(name); }
    int cardCount() { return int(home->cards().size()); }
    bool progressShown() { return named("listProgressRow")->isVisible(); }
    void scrollToEnd() {
        auto* bar = home->findChild<QScrollArea*>("homeScroll")->verticalScrollBar();
        settle();
        bar->setValue(bar->maximum());
        settle();
    }
};
