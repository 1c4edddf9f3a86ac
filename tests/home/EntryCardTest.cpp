#include "screens/home/EntryCard.h"

#include "FakeScheduler.h"
#include "platform/Async.h"
#include "utils/DateFormats.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

using DetailResult = std::optional<QVariantMap>;

QCoro::Task<DetailResult> awaitDetail(Completion<DetailResult> closed) {
    co_return co_await closed;
}

// A card on screen with every callback recorded; the detail screen stays open until the test
// closes it with a result.
struct Harness {
    FakeScheduler time;
    std::unique_ptr<EntryCard> card = std::make_unique<EntryCard>();
    QStringList calls;
    Completion<DetailResult> detail;

    explicit Harness(const Entry& entry = Entry("Groceries\nmilk", {.id = QStringLiteral("note-1")})) {
        card->setEntry(entry);
        card->onTagSearch = [this](const QString& tag) { calls << QStringLiteral("tagSearch:") + tag; };
        card->onDetailResult = [this](const QVariantMap& m) {
            calls << QStringLiteral("detailResult:") + m.value(QStringLiteral("action")).toString();
        };
        card->onEnterSelection = [this] { calls << QStringLiteral("enterSelection"); };
        card->onToggleSelection = [this] { calls << QStringLiteral("toggleSelection"); };
        card->openDetail = [this](QString id) {
            calls << QStringLiteral("openDetail:") + id;
            detail = Completion<DetailResult>();
            return awaitDetail(detail);
        };
        card->resize(400, card->heightForWidth(400));
        card->show();
    }
    // A detail screen still open closes with the test, so no awaiting frame outlives it.
    ~Harness() { detail.complete(DetailResult()); }
    QPoint middle() const { return card->rect().center(); }
    void click(Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(card.get(), button, {}, middle());
    }
    void hold(std::chrono::milliseconds d) {
        QTest::mousePress(card.get(), Qt::LeftButton, {}, middle());
        time.advance(d);
        QTest::mouseRelease(card.get(), Qt::LeftButton, {}, middle());
    }
};

} // namespace

TEST(EntryCardTaps, TapOpensTheNoteAndRoutesTheDetailResult) {
    struct Case {
        const char* name;
        DetailResult result;
        QStringList after;
    } cases[] = {
        {"closed without result", std::nullopt, {}},
        {"search request", QVariantMap{{"searchTag", "work"}}, {"tagSearch:work"}},
        {"search request beside an action",
         QVariantMap{{"searchTag", "home"}, {"action", "archived"}},
         {"tagSearch:home"}},
        {"trashed", QVariantMap{{"action", "trashed"}}, {"detailResult:trashed"}},
        {"empty searchTag is still set", QVariantMap{{"searchTag", ""}}, {"tagSearch:"}},
        {"null searchTag is not set",
         QVariantMap{{"searchTag", QVariant()}, {"action", "archived"}},
         {"detailResult:archived"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.click();
        EXPECT_EQ(h.calls, QStringList{"openDetail:note-1"});
        h.calls.clear();
        h.detail.complete(c.result);
        EXPECT_EQ(h.calls, c.after);
    }
}

TEST(EntryCardTaps, ResultIsRoutedAfterTheCardIsGone) {
    Harness h;
    h.click();
    QPointer<EntryCard> card = h.card.get();
    h.card.reset(); // the list rebuilt while the detail screen was open
    EXPECT_TRUE(card.isNull());
    h.calls.clear();
    h.detail.complete(QVariantMap{{"action", "trashed"}});
    EXPECT_EQ(h.calls, QStringList{"detailResult:trashed"});
}

TEST(EntryCardTaps, TapInSelectionModeTogglesTheSelection) {
    Harness h;
    h.card->setSelectionMode(true);
    h.click();
    QTest::keyClick(h.card.get(), Qt::Key_Space);
    EXPECT_EQ(h.calls, (QStringList{"toggleSelection", "toggleSelection"}));
}

TEST(EntryCardTaps, HoldAndRightClickAreTheLongPress) {
    struct Case {
        const char* name;
        bool selectionMode;
        std::function<void(Harness&)> gesture;
        QStringList calls;
    } cases[] = {
        {"held 500 ms", false, [](Harness& h) { h.hold(500ms); }, {"enterSelection"}},
        {"held 499 ms is a tap", false, [](Harness& h) { h.hold(499ms); }, {"openDetail:note-1"}},
        {"held in selection mode", true, [](Harness& h) { h.hold(600ms); }, {"toggleSelection"}},
        {"right-click", false, [](Harness& h) { h.click(Qt::RightButton); }, {"enterSelection"}},
        {"right-click in selection mode",
         true,
         [](Harness& h) { h.click(Qt::RightButton); },
         {"toggleSelection"}},
        {"middle button does nothing", false, [](Harness& h) { h.click(Qt::MiddleButton); }, {}},
        {"press, leave the card, release",
         false,
         [](Harness& h) {
             QTest::mousePress(h.card.get(), Qt::LeftButton, {}, h.middle());
             QTest::mouseMove(h.card.get(), QPoint(-20, -20));
             h.time.advance(600ms);
             QTest::mouseRelease(h.card.get(), Qt::LeftButton, {}, QPoint(-20, -20));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.card->setSelectionMode(c.selectionMode);
        c.gesture(h);
        EXPECT_EQ(h.calls, c.calls);
        h.time.advance(1s); // nothing left behind fires later
        EXPECT_EQ(h.calls, c.calls);
    }
}

TEST(EntryCardTaps, EnterAndSpaceOnTheFocusedCardAreATap) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        Harness h;
        h.card->setFocus();
        QTest::keyClick(h.card.get(), key);
        EXPECT_EQ(h.calls, QStringList{"openDetail:note-1"}) << key;
    }
}

TEST(EntryCardTaps, HoldOnACardThatIsDeletedFiresNothing) {
    Harness h;
    QTest::mousePress(h.card.get(), Qt::LeftButton, {}, h.middle());
    h.card.reset();
    h.time.advance(1s);
    EXPECT_TRUE(h.calls.isEmpty());
}

namespace {
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::UpdateRequest || e->type() == QEvent::Paint ||
            e->type() == QEvent::LayoutRequest)
            ++paints;
        return false;
    }
};
// A shown card with nothing of its first show left to paint, counting what comes after.
void quiet(Harness& h, PaintCounter& counter) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.card.get()));
    QCoreApplication::processEvents();
    h.card->repaint();
    h.card->installEventFilter(&counter);
}
} // namespace

TEST(EntryCardState, TheSameNoteAgainChangesNothing) {
    PaintCounter counter;
    Harness h;
    quiet(h, counter);
    const QSize before = h.card->size();
    const Entry note = h.card->entry();
    h.card->setEntry(note.copyWith({.tags = QStringList{"shopping"}})); // nothing the card shows
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    h.card->setEntry(note.copyWith({.content = QStringLiteral("Groceries\nmilk and bread")}));
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(h.card->body().preview, QStringLiteral("milk and bread"));
    EXPECT_EQ(h.card->size(), before);
}

TEST(EntryCardState, PendingRepaintsOnlyWhenAnAnswerChanges) {
    PaintCounter counter;
    Harness h;
    quiet(h, counter);
    h.card->setPending({});
    h.card->setPending({});
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    h.card->setPending({.linkContent = true});
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
}

// A screen reader finds the card as a button it can press, named as a person reads it.
TEST(EntryCardState, NameAndSelectionAreVisibleToAccessibility) {
    const Timestamp june = Timestamp::fromQDateTime(QDateTime(QDate(2025, 6, 2), QTime(9, 0)));
    Harness h(Entry("Groceries\nmilk", {.id = QStringLiteral("note-1"), .updatedAt = june, .isPinned = true}));
    EXPECT_EQ(h.card->objectName(), QStringLiteral("entryCard"));
    h.card->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.card.get()));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(h.card.get());
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Groceries, %1, pinned").arg(formatCompactDate(june)));
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(h.calls, QStringList{QStringLiteral("openDetail:note-1")});
    EXPECT_TRUE(h.card->hasFocus()) << "back from the note, the focus is on the card it came from";

    EXPECT_FALSE(iface->state().selected);
    h.card->setSelectionMode(true);
    h.card->setSelected(true);
    EXPECT_TRUE(h.card->isSelected());
    EXPECT_TRUE(iface->state().selectable);
    EXPECT_TRUE(iface->state().selected);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(h.calls.last(), QStringLiteral("toggleSelection"));
}

// The list scrolls by moving its cards, and a wheel turn does not move the pointer, so Qt sends no
// leave: the card must not keep its hover layer once it has moved out from under the pointer.
TEST(EntryCardState, HoverFollowsThePointerWhenTheCardMovesUnderIt) {
    QWidget list;
    list.resize(400, 800);
    auto* card = new EntryCard(&list);
    card->setEntry(Entry("Groceries\nmilk", {.id = QStringLiteral("note-1")}));
    card->setGeometry(0, 0, 400, card->heightForWidth(400));
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QPoint pointer = card->geometry().center();
    QTest::mouseMove(&list, pointer);
    QCoreApplication::processEvents();
    ASSERT_TRUE(card->underMouse());
    EXPECT_TRUE(card->showsHover());

    struct Step {
        int top;
        bool hovered;
    };
    for (const Step& step :
         {Step{-10, true}, Step{500, false}, Step{-card->height() - 5, false}, Step{0, true}}) {
        card->move(0, step.top);
        EXPECT_EQ(card->showsHover(), step.hovered) << "card top " << step.top;
    }
}
