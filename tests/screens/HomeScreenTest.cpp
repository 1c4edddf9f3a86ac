// The home screen on the real widgets, offscreen: controls found by name, typed into and clicked as
// a person would.
#include "HomeWindow.h"

#include "FakeScheduler.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "screens/home/EntryCard.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

void addNotes(int n, const QString& word = QStringLiteral("note")) {
    const Timestamp base = Timestamp::nowLocal().addSecs(-1000000);
    for (int i = 0; i < n; ++i) {
        Entry e(QStringLiteral("%1 %2").arg(word).arg(i), {.createdAt = base.addSecs(60 * i)});
        runTask(DatabaseService::instance().insertEntry(e));
    }
}

// Notes the screen has no card for yet, as a new search or filter brings them.
QList<Entry> newNotes(int n) {
    QList<Entry> notes;
    for (int i = 0; i < n; ++i)
        notes << Entry(QStringLiteral("nearby note %1").arg(i));
    return notes;
}

QStringList ids(const QList<EntryCard*>& cards) {
    QStringList out;
    for (const EntryCard* c : cards)
        out << c->entry().id();
    return out;
}

} // namespace

TEST(HomeScreen, FortyFiveNotesShowThirtyCardsThenAllOnScrolling) {
    addNotes(45);
    runTask(provider().searchEntries("")); // the whole live list, as after a cleared search
    Window w;
    w.settle();
    EXPECT_EQ(w.cardCount(), 30);
    EXPECT_TRUE(w.progressShown());
    w.scrollToEnd();
    EXPECT_EQ(w.cardCount(), 45);
    EXPECT_FALSE(w.progressShown());
    // The cards added on scrolling are laid out in the list, one below the other, inside it.
    int bottom = 0;
    for (EntryCard* card : w.home->cards()) {
        EXPECT_GT(card->height(), 0);
        EXPECT_GE(card->y(), bottom);
        bottom = card->geometry().bottom();
    }
    EXPECT_LE(bottom, w.named("noteList")->height());
}

TEST(HomeScreen, PagesThroughTheStoreInStepsOfThirtyAndFifty) {
    addNotes(120);
    Window w;
    EXPECT_EQ(provider().entries().size(), 50);
    EXPECT_EQ(w.cardCount(), 30);
    w.scrollToEnd();
    EXPECT_EQ(w.cardCount(), 50);
    // All loaded notes shown: the next page comes from the store, and its cards show as it arrives.
    w.scrollToEnd();
    EXPECT_EQ(provider().entries().size(), 100);
    EXPECT_EQ(w.cardCount(), 80);
    w.scrollToEnd();
    EXPECT_EQ(w.cardCount(), 100);
    w.scrollToEnd();
    EXPECT_EQ(provider().entries().size(), 120);
    EXPECT_EQ(w.cardCount(), 120);

    QTest::keyClicks(w.field(), "note");
    w.settle();
    EXPECT_EQ(w.cardCount(), 30) << "a new search starts again at 30 cards";
    // The cards let go are out of the list at once, not only when their deletion comes round.
    int drawn = 0;
    for (EntryCard* card : w.named("noteList")->findChildren<EntryCard*>())
        drawn += card->isVisible() ? 1 : 0;
    EXPECT_EQ(drawn, 30);
}

TEST(HomeScreen, AFocusedCardKeepsTheFocusWhileMoreCardsComeIn) {
    addNotes(45);
    runTask(provider().searchEntries(""));
    Window w;
    EntryCard* first = w.home->cards().first();
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(first->hasFocus());
    w.scrollToEnd();
    ASSERT_EQ(w.cardCount(), 45);
    EXPECT_TRUE(first->hasFocus());
    for (EntryCard* card : w.home->cards())
        EXPECT_TRUE(card->isVisible());
}

TEST(HomeScreen, ANewListShowsTheCardsInViewAtOnceAndTheRestAFewATurnInOrder) {
    addNotes(45);
    Window w;
    ASSERT_EQ(w.cardCount(), 30);
    HomeScreenController& c = w.home->controller();
    const QList<Entry> notes = newNotes(30);
    QStringList wanted;
    for (const Entry& e : notes)
        wanted << e.id();
    int updates = 0;
    QObject::connect(w.home, &HomeScreen::listUpdated, [&] { ++updates; });
    c._nearbyEntries = notes;
    c._isNearbyActive = true;
    emit c.changed();

    QWidget* viewport = w.home->findChild<QScrollArea*>("homeScroll")->viewport();
    const QList<EntryCard*> first = w.home->cards();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_LT(first.size(), 30) << "the cards below the view wait for later turns";
    EXPECT_GE(first.last()->mapTo(viewport, QPoint(0, first.last()->height())).y(), viewport->height())
        << "the first turn covers the view";
    EXPECT_EQ(updates, 0) << "the list says it is laid out only once it is whole";
    qsizetype shown = 0;
    for (int turn = 0; turn < 30 && shown < 30; ++turn) {
        const QList<EntryCard*> cards = w.home->cards();
        EXPECT_EQ(ids(cards), wanted.mid(0, cards.size())) << "turn " << turn;
        EXPECT_LE(cards.size() - shown, turn == 0 ? 30 : HomeScreen::kCardsBelowViewPerTurn);
        int drawn = 0;
        for (EntryCard* card : w.named("noteList")->findChildren<EntryCard*>())
            drawn += card->isVisible() ? 1 : 0;
        EXPECT_EQ(drawn, cards.size()) << "only the cards of the list, in their places, are drawn";
        shown = cards.size();
        QCoreApplication::sendPostedEvents(w.home, QEvent::MetaCall);
    }
    EXPECT_EQ(ids(w.home->cards()), wanted);
    EXPECT_EQ(updates, 1);
}

TEST(HomeScreen, WhileACardHasTheFocusANewListIsMadeWholeAtOnce) {
    addNotes(45);
    Window w;
    EntryCard* focused = w.home->cards().first();
    focused->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focused->hasFocus());
    HomeScreenController& c = w.home->controller();
    QList<Entry> notes = newNotes(29);
    notes << focused->entry();
    c._nearbyEntries = notes;
    c._isNearbyActive = true;
    emit c.changed();
    ASSERT_EQ(w.cardCount(), 30);
    EXPECT_EQ(w.home->cards().last(), focused);
    EXPECT_TRUE(focused->isVisible());
    EXPECT_TRUE(focused->hasFocus());
}

TEST(HomeScreen, TypingSearchesOnEveryKeystrokeAndEscapeClears) {
    addNotes(3, "apple");
    addNotes(2, "apricot");
    Window w;
    w.field()->setFocus();
    QStringList searched;
    QObject::connect(&provider(), &EntryProvider::changed, [&] {
        if (provider().activeSearch() &&
            (searched.isEmpty() || searched.last() != *provider().activeSearch()))
            searched << *provider().activeSearch();
    });
    QTest::keyClicks(w.field(), "apr");
    w.settle();
    EXPECT_EQ(searched, (QStringList{"a", "ap", "apr"}));
    EXPECT_EQ(w.cardCount(), 2);
    EXPECT_TRUE(w.named("clearSearch")->isVisible());

    QTest::keyClick(w.field(), Qt::Key_Escape);
    w.settle();
    EXPECT_EQ(w.field()->text(), "");
    EXPECT_EQ(provider().activeSearch(), std::nullopt);
    EXPECT_EQ(w.cardCount(), 5);
    EXPECT_TRUE(w.field()->hasFocus()) << "with text, Escape clears and keeps the focus";
    EXPECT_TRUE(w.named("recentChips")->isVisible());

    QTest::keyClick(w.field(), Qt::Key_Escape);
    w.settle();
    EXPECT_FALSE(w.field()->hasFocus());
    EXPECT_FALSE(w.named("recentChips")->isVisible());
}

TEST(HomeScreen, TheEmptyStateShowsOnlyOnceTheNotesAreInitialised) {
    Window w;
    ASSERT_TRUE(provider().isInitialized());
    // While the start-up check reads the folder the empty state says so instead.
    for (int i = 0; i < 500 && provider().isCheckingIndex(); ++i)
        w.settle();
    ASSERT_FALSE(provider().isCheckingIndex());
    auto* state = w.named("emptyState");
    EXPECT_TRUE(state->isVisible());
    // Laid out where a person sees it: the header and the texts inside the window, not squashed.
    for (QWidget* shown : {w.named("homeHeader"), state}) {
        const QRect inWindow(shown->mapTo(&w.root, QPoint()), shown->size());
        EXPECT_TRUE(QRect(QPoint(), w.root.size()).contains(inWindow)) << shown->objectName().toStdString();
        EXPECT_GT(shown->height(), 20) << shown->objectName().toStdString();
    }
    EXPECT_EQ(w.home->findChild<QLabel*>("emptyTitle")->text(), "No entries yet");
    EXPECT_EQ(w.home->findChild<QLabel*>("emptyText")->text(),
              "Create one, or connect Google Drive\nto restore your entries");
    addNotes(2);
    runTask(provider().loadEntries());
    w.settle();
    EXPECT_FALSE(state->isVisible());
    QTest::keyClicks(w.field(), "zzz");
    w.settle();
    EXPECT_TRUE(state->isVisible()) << "a search without results shows the empty state";
}

TEST(HomeScreen, BackKeysClearTheNearbyFilterThenTheFocusThenDoNothing) {
    runTask(DatabaseService::instance().insertEntry(
        Entry("near the lake", {.latitude = 47.0, .longitude = 8.0, .placeName = QStringLiteral("Lake")})));
    Window w;
    HomeScreenController& c = w.home->controller();
    c.currentLocation = []() -> QCoro::Task<std::optional<LocationData>> {
        co_return LocationData{47.001, 8.001};
    };
    c._aiResponse = QStringLiteral("an answer");
    c._aiSourceEntries = {Entry("source")};
    runTask(c._toggleNearbyFilter());
    w.settle();
    ASSERT_TRUE(c._isNearbyActive);
    EXPECT_TRUE(w.named("nearbyPill")->isVisible());
    w.field()->setFocus();
    w.settle();

    auto back = [&] {
        QTest::keyClick(w.field()->hasFocus() ? static_cast<QWidget*>(w.field()) : w.home, Qt::Key_Left,
                        Qt::AltModifier);
        w.settle();
    };
    back();
    EXPECT_FALSE(c.showsAnswer());
    EXPECT_TRUE(c._isNearbyActive);
    back();
    EXPECT_FALSE(c._isNearbyActive);
    EXPECT_FALSE(w.named("nearbyPill")->isVisible());
    back();
    EXPECT_FALSE(w.field()->hasFocus());
    back();
    EXPECT_TRUE(w.root.isVisible()) << "the back key never closes the window";
    EXPECT_EQ(Navigator::instance().depth(), 1);
}

TEST(HomeScreen, ANoteMovedToTheTrashFromItsCardCanBeUndone) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    Entry first("first to go", {.createdAt = Timestamp::nowLocal().addSecs(-10)});
    Entry second("second to go");
    runTask(DatabaseService::instance().insertEntry(first));
    runTask(DatabaseService::instance().insertEntry(second));
    Window w;
    ASSERT_EQ(w.cardCount(), 2);
    // A stand-in for the detail screen: it trashes the note and closes with the detail screen's map.
    Navigator::instance().registerRoute("detail", [](const QVariantMap& args) {
        auto* screen = new Screen();
        const QString id = args.value("entryId").toString();
        QMetaObject::invokeMethod(
            screen,
            [id]() {
                detach(
                    [](QString entryId) -> QCoro::Task<void> {
                        const std::optional<Entry> before = co_await provider().trashEntry(entryId);
                        QVariantMap result{{"action", "trashed"}};
                        if (before) result.insert("entry", QVariant::fromValue(*before));
                        Navigator::instance().pop(result);
                    }(id),
                    "test");
            },
            Qt::QueuedConnection);
        return screen;
    });
    auto openCard = [&](const QString& id) {
        for (EntryCard* card : w.home->cards())
            if (card->entry().id() == id) QTest::mouseClick(card, Qt::LeftButton);
        w.settle();
    };
    openCard(first.id());
    ASSERT_TRUE(w.bars->isShowing());
    EXPECT_EQ(w.bars->currentText(), "Note moved to trash");
    EXPECT_EQ(w.bars->currentAction(), "Undo");
    EXPECT_EQ(w.cardCount(), 1);
    fake.advance(3999ms);
    EXPECT_TRUE(w.bars->isShowing());
    fake.advance(1ms);
    // Closed after 4 s, action or not (a bar queued behind it, such as the model's absence, may follow).
    EXPECT_NE(w.bars->currentText(), "Note moved to trash");

    openCard(second.id());
    ASSERT_TRUE(w.bars->isShowing());
    EXPECT_EQ(w.bars->currentText(), "Note moved to trash");
    QTest::mouseClick(w.bars->findChild<QWidget*>("messageBarAction"), Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(w.bars->isShowing()) << "the undo bar cleared the bars before it";
    const auto restored = runTask(DatabaseService::instance().getEntryById(second.id()));
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->isDeleted());
    EXPECT_EQ(w.cardCount(), 1);
}

namespace {
// No notes at all, neither files nor rows.
void emptyTheStore() {
    auto& store = MarkdownStorageService::instance();
    runTask(store.initialize());
    for (const QString& rel : store.listNoteFiles())
        if (!rel.startsWith(QLatin1String("skills/")))
            QFile::remove(store.notesDir() + QLatin1Char('/') + rel);
    runTask(DatabaseService::instance().clearAllEntries());
}
} // namespace

TEST(HomeScreen, AFirstStartOnAFolderOfNotesSaysItIsReadingThemThenShowsThemAndTheirMemories) {
    emptyTheStore();
    // Note files the index has never seen, as a first start on a restored folder finds them; one
    // was written a year ago today.
    auto& store = MarkdownStorageService::instance();
    const Timestamp yearAgo = Timestamp::nowLocal().addSecs(-365LL * 86400);
    for (int i = 0; i < 120; ++i) {
        const Entry e(QStringLiteral("restored %1").arg(i),
                      {.createdAt = i == 0 ? yearAgo : Timestamp::nowLocal().addSecs(-60 * i)});
        QFile f(store.notesDir() + QStringLiteral("/restored-%1.md").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(store.entryToMarkdown(e).toUtf8());
    }
    // What the empty state said each time the notes changed, read once the window has drawn it.
    QStringList said;
    auto c = QObject::connect(
        &provider(), &EntryProvider::changed, qApp,
        [&] {
            for (QWidget* w : QApplication::allWidgets())
                if (w->objectName() == QLatin1String("emptyState") && w->isVisible()) {
                    said << w->findChild<QLabel*>("emptyTitle")->text() + " | " +
                                w->findChild<QLabel*>("emptyText")->text();
                    return;
                }
        },
        Qt::QueuedConnection);
    {
        Window w;
        // The check reads the files, then the list is read again: both take what the machine takes.
        const bool listed =
            pumpUntil([&] { return !provider().isCheckingIndex() && w.cardCount() == 30; }, 120s);
        const bool withMemories = !runTask(DatabaseService::instance().getMemoriesForToday()).empty();
        if (withMemories) pumpUntil([&] { return w.named("memorySlot")->isVisible(); }, 30s);
        w.settle();
        QObject::disconnect(c);
        EXPECT_TRUE(listed) << "the check or the list that follows it did not end";
        // The built-in skills are note files too.
        const QString found = QStringLiteral("%1 notes found").arg(store.listNoteFiles().size());
        EXPECT_TRUE(said.contains(QStringLiteral("Reading your notes\u2026 | ") + found))
            << said.join('\n').toStdString();
        for (const QString& s : said)
            EXPECT_FALSE(s.startsWith(QStringLiteral("No entries yet"))) << s.toStdString();
        EXPECT_FALSE(w.named("emptyState")->isVisible());
        EXPECT_EQ(w.cardCount(), 30);
        if (withMemories) {
            EXPECT_TRUE(w.named("memorySlot")->isVisible()) << "the memories were read before the notes were";
        }
    }
    emptyTheStore();
}

TEST(HomeScreen, UndoingATrashPutsTheNoteBackWhereItWasWithItsOwnTime) {
    FakeScheduler fake(Timestamp::nowLocal().toEpochMicros());
    const Timestamp now = Timestamp::nowLocal();
    const auto note = [&](const char* text, qint64 daysAgo, bool pinned = false) {
        Entry e(QString::fromUtf8(text), {.createdAt = now.addSecs(-daysAgo * 86400),
                                          .updatedAt = now.addSecs(-daysAgo * 86400 + 60),
                                          .isPinned = pinned});
        runTask(DatabaseService::instance().insertEntry(e));
        return e;
    };
    const Entry pinned = note("pinned long ago", 30, true);
    const Entry newest = note("newest", 1);
    const Entry middle = note("middle", 2);
    const Entry oldest = note("oldest", 3);
    Window w;
    const auto order = [&] {
        QStringList texts;
        for (EntryCard* card : w.home->cards())
            texts << card->entry().content();
        return texts;
    };
    ASSERT_EQ(order(), (QStringList{"pinned long ago", "newest", "middle", "oldest"}));
    Navigator::instance().registerRoute("detail", [](const QVariantMap& args) {
        auto* screen = new Screen();
        const QString id = args.value("entryId").toString();
        QMetaObject::invokeMethod(
            screen,
            [id]() {
                detach(
                    [](QString entryId) -> QCoro::Task<void> {
                        const std::optional<Entry> before = co_await provider().trashEntry(entryId);
                        Navigator::instance().pop(
                            QVariantMap{{"action", "trashed"}, {"entry", QVariant::fromValue(*before)}});
                    }(id),
                    "test");
            },
            Qt::QueuedConnection);
        return screen;
    });
    for (EntryCard* card : w.home->cards())
        if (card->entry().id() == middle.id()) QTest::mouseClick(card, Qt::LeftButton);
    w.settle();
    ASSERT_EQ(order(), (QStringList{"pinned long ago", "newest", "oldest"}));
    fake.advance(1s);
    QTest::mouseClick(w.bars->findChild<QWidget*>("messageBarAction"), Qt::LeftButton);
    w.settle();

    EXPECT_EQ(order(), (QStringList{"pinned long ago", "newest", "middle", "oldest"}));
    const auto restored = runTask(DatabaseService::instance().getEntryById(middle.id()));
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->isDeleted());
    EXPECT_EQ(restored->updatedAt().toIso(), middle.updatedAt().toIso());
}
