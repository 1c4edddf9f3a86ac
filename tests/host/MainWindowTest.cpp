// The real main window, as the program shows it, on a temporary home with note files on disk.
#include "Host.h"
#include "HostWindow.h"
#include "RunTask.h"
#include "platform/PluginRegistry.h"
#include "screens/home/EntryCard.h"
#include "screens/home/HomeScreen.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Dialogs.h"
#include "ui/MessageBars.h"
#include "ui/Sheet.h"
#include "utils/AppLogger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit.count()) return false;
        pumpEvents(10ms);
    }
    return true;
}
} // namespace

TEST(MainWindow, ShowsTheNoteFilesAsCardsAndNarrowsThemAsAWordIsTyped) {
    auto& store = MarkdownStorageService::instance();
    runTask(store.initialize());
    const Timestamp base = Timestamp::nowLocal().addSecs(-200000);
    QStringList newestTitles;
    for (int i = 0; i < 120; ++i) {
        const QString word = i % 10 == 0 ? QStringLiteral("harbour") : QStringLiteral("meadow");
        const Entry note(QStringLiteral("# Walk %1\n\nA %2 walk.").arg(i, 3, 10, QChar(u'0')).arg(word),
                         {.createdAt = base.addSecs(60 * i)});
        runTask(store.writeEntry(note));
        if (i >= 90) newestTitles.prepend(QStringLiteral("Walk %1").arg(i, 3, 10, QChar(u'0')));
    }

    // As the program starts: the window registers the platform's plug-ins itself.
    PluginRegistry::instance().clear();
    std::unique_ptr<HostWindow> window(Host::createMainWindow(PluginRegistry::instance(), {}));
    window->resize(1280, 800);
    window->show();
    auto* home = window->findChild<HomeScreen*>("homeScreen");
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(waitFor([&] { return home->cards().size() == 30; }));
    QStringList titles;
    for (EntryCard* card : home->cards())
        titles << card->title();
    EXPECT_EQ(titles, newestTitles);

    auto* field = window->findChild<QLineEdit*>("searchField");
    field->setFocus();
    QTest::keyClicks(field, "harbour");
    ASSERT_TRUE(waitFor([&] { return home->cards().size() == 12; }));
    for (EntryCard* card : home->cards())
        EXPECT_TRUE(card->entry().content().contains("harbour"));

    // The window's parts that read the app-wide state holders did so after the platform's
    // plug-ins were there.
    AppLogger::instance().flush();
    const QString log = runTask(AppLogger::instance().getLogs());
    EXPECT_FALSE(log.contains("plug-in not registered")) << log.toStdString();
}

// In the window the program shows, a message bar stays above an open sheet and an open dialog,
// whichever came first.
TEST(MainWindow, MessageBarsStayAboveSheetsAndDialogs) {
    PluginRegistry::instance().clear();
    std::unique_ptr<HostWindow> window(Host::createMainWindow(PluginRegistry::instance(), {}));
    window->resize(1280, 800);
    window->show();
    auto* home = window->findChild<HomeScreen*>("homeScreen");
    ASSERT_NE(home, nullptr);
    MessageBars* bars = MessageBars::of(home);
    ASSERT_NE(bars, nullptr);
    const auto barOnTop = [&] {
        QCoreApplication::processEvents();
        const QPoint middle = bars->mapTo(window.get(), bars->rect().center());
        QWidget* hit = window->childAt(middle);
        return bars->isVisible() && hit && (hit == bars || bars->isAncestorOf(hit));
    };
    bars->show(MessageBar{.text = QStringLiteral("No multi-note skills found.")});
    ASSERT_TRUE(barOnTop());

    auto* content = new QLabel(QStringLiteral("a tall sheet"));
    detach(Sheet::open(home, content, SheetOptions{.heightFraction = 0.9}), "test");
    ASSERT_NE(Sheet::top(home), nullptr);
    EXPECT_TRUE(barOnTop()) << "a bar shown before the sheet";
    bars->replaceCurrent(
        MessageBar{.text = QStringLiteral("Skill failed: no model"), .look = MessageBar::Look::error});
    EXPECT_TRUE(barOnTop()) << "a bar shown over the sheet";

    auto* dialog = new KitDialog(home, QStringLiteral("d"), QStringLiteral("Convert to Skill"));
    detach(openDialog(dialog), "test");
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(barOnTop()) << "a bar shown before the dialog";
    bars->replaceCurrent(MessageBar{.text = QStringLiteral("Config copied to clipboard")});
    EXPECT_TRUE(barOnTop()) << "a bar shown over the dialog";

    dialog->reject();
    Sheet::close(content);
    bars->clearAll();
}
