// What a screen reader gets from the kit's widgets: the interface Qt hands the accessibility bus,
// asked the way the bus asks (QAccessible::queryAccessibleInterface), on the real widgets.
#include "ui/Accessibility.h"

#include "platform/Clock.h"
#include "screens/editor/EditorImageStrip.h"
#include "screens/home/InsightCard.h"
#include "screens/home/MemoryCarousel.h"
#include "screens/settings/DrawerEntry.h"
#include "support/RunTask.h"
#include "support/ScreenStack.h"
#include "ui/CardFrame.h"
#include "ui/Chip.h"
#include "ui/Dialogs.h"
#include "ui/IconLabel.h"
#include "ui/ImagePager.h"
#include "ui/KitComboBox.h"
#include "ui/MarkdownView.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Overlay.h"
#include "ui/Sheet.h"
#include "widgets/EmptyState.h"
#include "widgets/MenuRow.h"
#include "widgets/ReviewText.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {
// The same lookup the accessibility bus performs, so tests see what a screen reader gets.
QAccessibleInterface* accessible(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w);
}

// An empty list when there is no action interface, so such a control reads as not pressable.
QStringList actions(QWidget* w) {
    QAccessibleActionInterface* a = accessible(w)->actionInterface();
    return a ? a->actionNames() : QStringList();
}

// Acts through the accessible interface rather than a mouse event, so it exercises the widget's
// own press path; the widget must offer an action interface.
void press(QWidget* w, const QString& action = QAccessibleActionInterface::pressAction()) {
    accessible(w)->actionInterface()->doAction(action);
}

// The accessible children in bus order, as their QObjects; an index that yields no interface is
// skipped.
QList<QObject*> treeChildren(QWidget* w) {
    QList<QObject*> out;
    QAccessibleInterface* iface = accessible(w);
    for (int i = 0; i < iface->childCount(); ++i)
        if (QAccessibleInterface* child = iface->child(i)) out.append(child->object());
    return out;
}

// A coroutine driver: it suspends until the sheet closes, then sets *closed, so a test can open a
// sheet and carry on.
testing_support::Driver openSheet(QWidget* context, QWidget* content, bool* closed) {
    co_await Sheet::open(context, content);
    *closed = true;
}
} // namespace

// Each hand-painted control as the bus reads it: its role, its name, what pressing it does and the
// state it reports.
TEST(Accessibility, KitControlsHaveRoleNameStateAndPress) {
    // One control under test. `make` builds it and wires its click to append to `pressed`;
    // `state`, when given, checks the state the control reports.
    struct Case {
        const char* name;
        std::function<QWidget*(QStringList& pressed)> make;
        QAccessible::Role role;
        QString accessibleName;
        bool pressable;
        std::function<void(QWidget*, QAccessible::State)> state;
    };
    const Case cases[] = {
        {"pressable card",
         [](QStringList& pressed) {
             auto* card = new Card;
             card->setAccessibleName(QStringLiteral("Garden plan, Jun 1"));
             card->setPressable(true);
             // The captured list outlives the card: it is declared before the owning pointer in
             // each loop pass, so the widget is destroyed first.
             QObject::connect(card, &Card::clicked, [&pressed] { pressed << "card"; });
             return card;
         },
         QAccessible::Button,
         QStringLiteral("Garden plan, Jun 1"),
         true,
         {}},
        {"selected chip",
         [](QStringList& pressed) {
             auto* chip = new Chip(QStringLiteral("nearbyChip"), QStringLiteral("Nearby"));
             chip->setSelected(true);
             QObject::connect(chip, &Chip::clicked, [&pressed] { pressed << "chip"; });
             return chip;
         },
         QAccessible::Button, QStringLiteral("Nearby"), true,
         [](QWidget*, QAccessible::State s) {
             EXPECT_TRUE(s.checkable);
             EXPECT_TRUE(s.checked);
         }},
        {"chip not selected",
         [](QStringList& pressed) {
             auto* chip = new Chip(QStringLiteral("recentChip"), QStringLiteral("What did I plan?"));
             QObject::connect(chip, &Chip::clicked, [&pressed] { pressed << "chip"; });
             return chip;
         },
         QAccessible::Button, QStringLiteral("What did I plan?"), true,
         [](QWidget*, QAccessible::State s) { EXPECT_FALSE(s.checked); }},
        {"picture pager",
         [](QStringList& pressed) {
             // The paths need not exist; the name counts the pages, so two paths read "Picture 1
             // of 2".
             auto* pager = new ImagePager(QStringLiteral("pager"));
             pager->setPaths({QStringLiteral("/nowhere/a.png"), QStringLiteral("/nowhere/b.png")});
             QObject::connect(pager, &ImagePager::pageClicked,
                              [&pressed](int page) { pressed << QStringLiteral("page %1").arg(page); });
             return pager;
         },
         QAccessible::Button,
         QStringLiteral("Picture 1 of 2"),
         true,
         {}},
        {"icon glyph", [](QStringList&) { return new IconLabel(QStringLiteral("chevron_right")); },
         QAccessible::Graphic, QString(), false,
         [](QWidget*, QAccessible::State s) { EXPECT_TRUE(s.invisible); }},
        {"drop-down",
         [](QStringList&) {
             // The combo box's description carries the current item, here the first added,
             // "Stable".
             auto* box = new KitComboBox(QStringLiteral("stage"), QStringLiteral("Release Stage"));
             box->addItems({QStringLiteral("Stable"), QStringLiteral("Preview")});
             return box;
         },
         QAccessible::ComboBox, QStringLiteral("Release Stage"), true,
         [](QWidget* w, QAccessible::State) {
             EXPECT_EQ(accessible(w)->text(QAccessible::Description), QStringLiteral("Stable"));
         }},
        {"empty state",
         [](QStringList&) {
             // The name joins the title and the message with ". ".
             return new EmptyState(QStringLiteral("queueEmpty"), QStringLiteral("inbox"),
                                   QStringLiteral("Queue is empty"),
                                   QStringLiteral("No pending processing tasks"));
         },
         QAccessible::StaticText,
         QStringLiteral("Queue is empty. No pending processing tasks"),
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList pressed;
        // Each widget has no parent; the unique_ptr deletes it at the end of the pass.
        std::unique_ptr<QWidget> w(c.make(pressed));
        QAccessibleInterface* iface = accessible(w.get());
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), c.role);
        EXPECT_EQ(iface->text(QAccessible::Name), c.accessibleName);
        EXPECT_EQ(actions(w.get()).contains(QAccessibleActionInterface::pressAction()), c.pressable);
        if (c.state) c.state(w.get(), iface->state());
        // The combo box is left out: its case wires nothing to `pressed` to count.
        if (c.pressable && c.role != QAccessible::ComboBox) {
            press(w.get());
            // Exactly one entry shows a press triggers the click once, not twice.
            EXPECT_EQ(pressed.size(), 1) << "Press does what a click does";
        }
    }
}

// A sheet over the window leaves only itself and the message bars in the tree, and a control a
// screen reader found before it opened cannot be pressed through it.
TEST(Accessibility, ASheetHidesWhatItCoversUntilItCloses) {
    OverlayHost root;
    root.resize(800, 600);
    auto* behind = new Card(&root);
    behind->setObjectName(QStringLiteral("behind"));
    behind->setAccessibleName(QStringLiteral("Behind"));
    behind->setPressable(true);
    int presses = 0;
    QObject::connect(behind, &Card::clicked, [&presses] { ++presses; });
    // The message bars stay reachable over a sheet, so messages can still be read.
    auto* bars = new MessageBars(&root);
    root.show();

    EXPECT_TRUE(treeChildren(&root).contains(behind));
    auto* content = new QPushButton(QStringLiteral("Inside"));
    bool closed = false;
    // Not awaited: the driver returns while the sheet stays open.
    openSheet(&root, content, &closed);
    Sheet* sheet = Sheet::top(&root);
    ASSERT_NE(sheet, nullptr);
    const QList<QObject*> covered = treeChildren(&root);
    EXPECT_FALSE(covered.contains(behind));
    EXPECT_TRUE(covered.contains(sheet));
    EXPECT_TRUE(covered.contains(bars));
    // -1 shows the covered card cannot be reached even by a direct lookup, not only left out of
    // the child list.
    EXPECT_EQ(accessible(&root)->indexOfChild(accessible(behind)), -1);
    // Asking for the child one past the last must return null rather than a covered widget.
    EXPECT_EQ(accessible(&root)->child(int(covered.size())), nullptr) << "one past the end is nothing";
    // The card's interface was obtained before the sheet opened, so a press on it models a reader
    // acting on a stale find.
    press(behind);
    EXPECT_EQ(presses, 0) << "pressed through the sheet";

    // Dismissing resumes the driver at once, so `closed` is already true on the next check.
    sheet->dismiss();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(treeChildren(&root).contains(behind));
    press(behind);
    EXPECT_EQ(presses, 1);
}

// A dialog that draws its own title row (the Google Drive dialog, the folder picker) is named by it.
TEST(Accessibility, ADialogIsNamedByTheTitleItShows) {
    OverlayHost root;
    root.resize(800, 600);
    new MessageBars(&root);
    root.show();
    // The title given to the constructor is empty, so the name can only come from the label named
    // dialogTitle.
    auto* dialog = new KitDialog(&root, QStringLiteral("syncDialog"), QString());
    auto* title = new QLabel(QStringLiteral("Google Drive"), dialog->body());
    title->setObjectName(QStringLiteral("dialogTitle"));
    dialog->bodyLayout()->addWidget(title);
    dialog->show();
    EXPECT_EQ(accessible(dialog)->text(QAccessible::Name), QStringLiteral("Google Drive"));
    EXPECT_EQ(accessible(dialog)->role(), QAccessible::Dialog);
    dialog->reject();
}

namespace {
struct Stack {
    QWidget window;
    // Builds a window that hosts the screen stack, with a home screen holding two buttons as its
    // root.
    Stack() {
        window.resize(600, 800);
        hostScreenStack(&window);
        home = new Screen;
        auto* layout = new QVBoxLayout(home);
        first = new QPushButton(QStringLiteral("First"), home);
        card = new QPushButton(QStringLiteral("Card"), home);
        layout->addWidget(first);
        layout->addWidget(card);
        Navigator::instance().setRoot(home);
        window.show();
        window.activateWindow();
        // Focus calls take effect only in an active window, so the tests wait for activation.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Resetting the Navigator lets the next Stack start from an empty stack.
    ~Stack() { Navigator::instance().reset(); }
    Screen* home;
    QPushButton* first;
    QPushButton* card;
};

testing_support::Driver pushScreen(Screen* screen) {
    co_await Navigator::instance().push(screen);
}
} // namespace

// Back on a screen, the focus is on the control it left from, or on its first control when that
// one went; never on the bare screen, which has no name.
TEST(Accessibility, BackOnAScreenTheFocusReturnsToANamedControl) {
    // A fresh Stack in each pass, first with the focused card kept and then with it deleted while
    // covered.
    for (bool cardGoes : {false, true}) {
        SCOPED_TRACE(cardGoes ? "the card went meanwhile" : "the card is still there");
        Stack s;
        // The focus sits on the card when the next screen is pushed, so the card is what going
        // back should restore.
        s.card->setFocus();
        pushScreen(new Screen);
        ASSERT_EQ(Navigator::instance().depth(), 2);
        if (cardGoes) delete s.card;
        Navigator::instance().pop();
        // With the card gone, the first control of the screen takes the focus.
        QWidget* expected = cardGoes ? static_cast<QWidget*>(s.first) : s.card;
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
}

// A sheet belongs to the screen it was opened over: a screen pushed over that one hides it, going
// back shows it again, and it closes once its screen has gone.
TEST(Accessibility, ASheetStaysWithTheScreenItWasOpenedOver) {
    Stack s;
    new MessageBars(&s.window);
    bool closed = false;
    openSheet(s.home, new QPushButton(QStringLiteral("Inside")), &closed);
    Sheet* sheet = Sheet::top(s.home);
    ASSERT_NE(sheet, nullptr);
    // Pushing a screen over home hides the sheet opened over home.
    pushScreen(new Screen);
    EXPECT_FALSE(sheet->isVisible()) << "a sheet over a screen pushed under it";
    Navigator::instance().pop();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(closed);

    // A second sheet, opened over a pushed screen, must close when that screen is popped, while
    // home's sheet shows again.
    auto* detail = new Screen;
    pushScreen(detail);
    bool detailSheetClosed = false;
    openSheet(detail, new QPushButton(QStringLiteral("Share")), &detailSheetClosed);
    Navigator::instance().pop();
    EXPECT_TRUE(detailSheetClosed) << "its screen went";
    EXPECT_TRUE(sheet->isVisible());
    sheet->dismiss();
    EXPECT_TRUE(closed);
}

// Buttons that act on one of many items, and rows that paint more than their title, say it all.
TEST(Accessibility, RowsAndItemButtonsSayWhatTheyShowAndActOn) {
    // The name is the title alone; the description joins the subtitle and the trailing text with
    // ". ".
    MenuRow row(QStringLiteral("skillRow0"), QStringLiteral("auto_awesome"), QStringLiteral("Summarize"),
                QStringLiteral("A short summary of the note"), QStringLiteral("New note"));
    EXPECT_EQ(accessible(&row)->text(QAccessible::Name), QStringLiteral("Summarize"));
    EXPECT_EQ(accessible(&row)->text(QAccessible::Description),
              QStringLiteral("A short summary of the note. New note"));

    EditorImageStrip strip;
    strip.setImages({QStringLiteral("/nowhere/a.png"), QStringLiteral("/nowhere/b.png")});
    // Object names count from zero, so removeImage1 is the second of two pictures.
    EXPECT_EQ(accessible(strip.findChild<QWidget*>(QStringLiteral("removeImage1")))->text(QAccessible::Name),
              QStringLiteral("Remove image: picture 2 of 2"));

    MemoryCarousel memories;
    const Entry memory(QStringLiteral("The lake at dawn"),
                       {.categories = QStringList{QStringLiteral("Travel")}});
    memories.setMemories({memory});
    const QWidget* tile = memories.findChild<QWidget*>(QStringLiteral("memoryTile"));
    ASSERT_NE(tile, nullptr);
    // findChild from a const pointer gives a const widget, while the query takes a non-const one.
    QAccessibleInterface* tileAccess = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(tile));
    EXPECT_EQ(tileAccess->role(), QAccessible::Button);
    // Expected from the same helpers the tile uses: the memory text, a label from its creation
    // date against today, then its category, joined with ", ".
    EXPECT_EQ(tileAccess->text(QAccessible::Name),
              QStringList({ReviewText::memoryText(memory),
                           ReviewText::memoryLabel(memory.createdAt(), Clock::instance().nowLocal().date()),
                           QStringLiteral("Travel")})
                  .join(QStringLiteral(", ")));

    DrawerEntry queue(QStringLiteral("drawerQueue"), QStringLiteral("pending_actions"),
                      QStringLiteral("Processing Queue"), QString());
    // With an empty subtitle, a badge of 3 becomes the description "3 pending".
    queue.setBadge(3);
    DrawerEntry mcp(QStringLiteral("drawerMcp"), QStringLiteral("lan"), QStringLiteral("MCP Server: Off"),
                    QStringLiteral("Allow Claude Desktop to access notes"));
    EXPECT_EQ(accessible(&queue)->text(QAccessible::Description), QStringLiteral("3 pending"));
    EXPECT_EQ(accessible(&mcp)->text(QAccessible::Description),
              QStringLiteral("Allow Claude Desktop to access notes"));

    InsightCard insight;
    // Each dismiss button names what it dismisses, so the two read differently.
    const QStringList dismissals{
        accessible(memories.findChild<QWidget*>(QStringLiteral("memoryDismiss")))->text(QAccessible::Name),
        accessible(insight.findChild<QWidget*>(QStringLiteral("insightDismiss")))->text(QAccessible::Name)};
    EXPECT_EQ(dismissals,
              QStringList({QStringLiteral("Dismiss memories"), QStringLiteral("Dismiss insight")}));
}

// The links of a rendered note are links on the bus: named by their words, pressing one opens its
// address through the view's one handler, wherever it stands in its line.
TEST(Accessibility, LinksInARenderedNoteAreLinksThatOpenTheirAddress) {
    MarkdownView view;
    // The view sizes itself to its content, so link widgets get real geometry.
    view.setFitsContent(true);
    view.resize(500, 300);
    QList<QUrl> opened;
    view.setLinkHandler([&opened](const QUrl& url) { opened << url; });
    // One inline link in mid-line, named by its words, and one autolink on its own line, named by
    // its address.
    view.setMarkdownText(
        QStringLiteral("Reading list\nSee [the lighthouse](http://127.0.0.1/lighthouse.html) first\n"
                       "<http://127.0.0.1/bike.html>"));
    view.show();
    QList<QWidget*> links;
    // The link widgets appear after layout, so the test polls until both exist.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        links = view.findChildren<QWidget*>(QStringLiteral("markdownLink"));
        return links.size() == 2;
    }));
    const QStringList names{accessible(links[0])->text(QAccessible::Name),
                            accessible(links[1])->text(QAccessible::Name)};
    EXPECT_EQ(names,
              QStringList({QStringLiteral("the lighthouse"), QStringLiteral("http://127.0.0.1/bike.html")}));
    for (QWidget* link : links) {
        EXPECT_EQ(accessible(link)->role(), QAccessible::Link);
        // A non-empty rectangle lets a reader place the link on screen.
        EXPECT_FALSE(link->geometry().isEmpty());
        // Each press goes through the handler set on the view; the expected order matches the
        // order the links were found.
        press(link);
    }
    EXPECT_EQ(opened, QList<QUrl>({QUrl(QStringLiteral("http://127.0.0.1/lighthouse.html")),
                                   QUrl(QStringLiteral("http://127.0.0.1/bike.html"))}));
    // The overlays let mouse clicks through to the text, so only the accessible press uses them.
    EXPECT_TRUE(links[0]->testAttribute(Qt::WA_TransparentForMouseEvents)) << "a click goes to the text";

    // New text without links must remove the old link widgets.
    view.setMarkdownText(QStringLiteral("No links any more"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view.findChildren<QWidget*>(QStringLiteral("markdownLink")).isEmpty(); }));
}
