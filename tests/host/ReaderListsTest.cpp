// What a screen reader asks of the lists of the real window: any child by index, also one past the
// count it read a moment earlier, while the list empties and its scroll bar hides.
#include "Host.h"
#include "HostWindow.h"
#include "RunTask.h"
#include "models/QueuedTask.h"
#include "platform/PluginRegistry.h"
#include "screens/home/HomeScreen.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Navigator.h"
#include "ui/RecyclingList.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Every scroll area shown in the window, asked for each child it reports and for the ones just
// outside: those give nothing, the others an interface of a widget.
void askEveryList(QWidget* window, const char* where) {
    const QList<QAbstractScrollArea*> areas = window->findChildren<QAbstractScrollArea*>();
    int asked = 0;
    for (QAbstractScrollArea* area : areas) {
        if (!area->isVisible()) continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(area);
        ASSERT_NE(iface, nullptr);
        const int count = iface->childCount();
        for (int i = 0; i < count; ++i)
            EXPECT_NE(iface->child(i), nullptr)
                << where << " " << area->objectName().toStdString() << " " << i;
        EXPECT_EQ(iface->child(count), nullptr) << where << " " << area->objectName().toStdString();
        EXPECT_EQ(iface->child(-1), nullptr) << where << " " << area->objectName().toStdString();
        ++asked;
    }
    EXPECT_GT(asked, 0) << where;
}

QCoro::Task<void> waitFor(Completion<void> gate) {
    co_await gate;
}

QString noteId(int i) {
    return QStringLiteral("reader-%1").arg(i, 3, 10, QChar(u'0'));
}
} // namespace

TEST(ReaderLists, EveryListOfEveryScreenAnswersAnyIndexAlsoWhileItEmpties) {
    auto& store = MarkdownStorageService::instance();
    runTask(store.initialize());
    const Timestamp base = Timestamp::nowLocal().addSecs(-100000);
    for (int i = 0; i < 40; ++i)
        runTask(store.writeEntry(Entry(QStringLiteral("# Walk %1\n\nAlong the river.").arg(i),
                                       {.id = noteId(i), .createdAt = base.addSecs(60 * i)})));
    for (int i = 0; i < 30; ++i)
        runTask(store.writeEntry(Entry(QStringLiteral("Put away %1").arg(i),
                                       {.isDeleted = i % 2 == 0, .isArchived = i % 2 == 1})));

    PluginRegistry::instance().clear();
    std::unique_ptr<HostWindow> window(Host::createMainWindow(PluginRegistry::instance(), {}));
    window->resize(480, 480);
    window->show();
    auto* home = window->findChild<HomeScreen*>("homeScreen");
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return home->cards().size() >= 10; }, 20s));
    auto* scroll = home->findChild<QAbstractScrollArea*>("homeScroll");
    ASSERT_TRUE(pumpUntil([&] { return scroll->verticalScrollBar()->isVisible(); }));
    askEveryList(window.get(), "home");

    // The reader counts the list's children; then the list empties and its scroll bar hides.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(scroll);
    const int counted = list->childCount();
    ASSERT_EQ(counted, 2);
    auto* field = window->findChild<QLineEdit*>("searchField");
    field->setFocus();
    QTest::keyClicks(field, "zzzxq");
    ASSERT_TRUE(pumpUntil([&] { return !scroll->verticalScrollBar()->isVisible(); }, 20s));
    for (int i = 0; i <= counted; ++i) {
        QAccessibleInterface* child = list->child(i);
        if (i >= list->childCount())
            EXPECT_EQ(child, nullptr) << i;
        else
            EXPECT_NE(child, nullptr) << i;
    }
    askEveryList(window.get(), "home, emptied");
    field->clear();

    for (const char* route : {"archive", "trash", "skills", "editor"}) {
        detach(Navigator::instance().pushNamed(QString::fromLatin1(route)), "test");
        ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 2; })) << route;
        pumpEvents(50ms);
        askEveryList(window.get(), route);
        Navigator::instance().pop();
        ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 1; })) << route;
    }
    // The queue screen's list, held full by tasks that wait for the test, then emptied at once.
    QList<Completion<void>> gates;
    for (int i = 0; i < 30; ++i) {
        Completion<void> gate;
        gates << gate;
        TaskQueueService::instance().enqueue(QueuedTask(QStringLiteral("wait-%1").arg(i), noteId(i),
                                                        TaskType::linkContent,
                                                        [gate] { return waitFor(gate); }));
    }
    detach(Navigator::instance().pushNamed(QStringLiteral("queue")), "test");
    ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 2; }));
    auto* queueList = Navigator::instance().top()->findChild<RecyclingList*>();
    ASSERT_NE(queueList, nullptr);
    ASSERT_TRUE(
        pumpUntil([&] { return queueList->isVisible() && queueList->verticalScrollBar()->isVisible(); }));
    askEveryList(window.get(), "queue");
    QAccessibleInterface* queueIface = QAccessible::queryAccessibleInterface(queueList);
    const int queueCounted = queueIface->childCount();
    ASSERT_EQ(queueCounted, 2);
    for (Completion<void>& gate : gates)
        gate.complete();
    ASSERT_TRUE(pumpUntil([&] { return !queueList->verticalScrollBar()->isVisible(); }, 20s));
    for (int i = 0; i <= queueCounted; ++i) {
        QAccessibleInterface* child = queueIface->child(i);
        if (i >= queueIface->childCount())
            EXPECT_EQ(child, nullptr) << i;
        else
            EXPECT_NE(child, nullptr) << i;
    }
    Navigator::instance().pop();
    ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 1; }));

    QVariantMap arguments;
    arguments.insert(QStringLiteral("entryId"), noteId(3));
    detach(Navigator::instance().pushNamed(QStringLiteral("detail"), arguments), "test");
    ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 2; }));
    pumpEvents(100ms);
    askEveryList(window.get(), "detail");
    Navigator::instance().pop();
    ASSERT_TRUE(pumpUntil([&] { return Navigator::instance().depth() == 1; }));
}
