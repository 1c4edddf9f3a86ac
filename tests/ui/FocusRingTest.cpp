// The focus look of the kit's controls: drawn after Tab, gone after a click, never on a focus that
// Qt or a screen moved by itself.
#include "ui/FocusRing.h"
#include "KitPixels.h"
#include "support/RunTask.h"
#include "ui/IconButton.h"
#include "ui/Navigator.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {
struct Row {
    QWidget window;
    IconButton* first =
        new IconButton(QStringLiteral("first"), QStringLiteral("menu"), QStringLiteral("Menu"));
    IconButton* second =
        new IconButton(QStringLiteral("second"), QStringLiteral("search"), QStringLiteral("Search"));
    IconButton* third =
        new IconButton(QStringLiteral("third"), QStringLiteral("close"), QStringLiteral("Close"));
    QLabel* text = new QLabel(QStringLiteral("plain text"));

    Row() {
        Theme::instance().setDark(false, false);
        FocusRing::install();
        auto* layout = new QHBoxLayout(&window);
        for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(second),
                           static_cast<QWidget*>(third), static_cast<QWidget*>(text)})
            layout->addWidget(w);
        window.resize(400, 80);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

bool looksFocused(IconButton* button, const QImage& plain) {
    return kit_pixels::render(*button) != plain;
}
} // namespace

TEST(FocusRing, OnlyAfterTabAndNotAfterAClickOrAMoveQtMakesByItself) {
    Row r;
    const QImage plain = kit_pixels::render(*r.second);
    QTest::mouseClick(r.first, Qt::LeftButton);
    ASSERT_TRUE(r.first->hasFocus());
    EXPECT_FALSE(FocusRing::shown(r.first)) << "focused by a click";

    // The focused control goes: Qt hands the focus on as if by Tab.
    r.first->hide();
    ASSERT_TRUE(r.second->hasFocus());
    EXPECT_FALSE(FocusRing::shown(r.second));
    EXPECT_FALSE(looksFocused(r.second, plain));

    QTest::keyClick(r.second, Qt::Key_Tab);
    ASSERT_TRUE(r.third->hasFocus());
    QTest::keyClick(r.third, Qt::Key_Backtab);
    ASSERT_TRUE(r.second->hasFocus());
    EXPECT_TRUE(FocusRing::shown(r.second));
    EXPECT_TRUE(looksFocused(r.second, plain));

    // A click anywhere, even where nothing takes the focus, puts the look away.
    QTest::mouseClick(r.text, Qt::LeftButton);
    EXPECT_TRUE(r.second->hasFocus());
    EXPECT_FALSE(looksFocused(r.second, plain));
}

// A screen pushed on the stack holds the focus itself, not its first control (the back arrow); a
// sheet's first row does not start focused either.
TEST(FocusRing, NeitherTheBackArrowNorASheetsFirstRowStartsFocused) {
    QWidget window;
    FocusRing::install();
    auto* stack = new QWidget(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);
    Navigator& navigator = Navigator::instance();
    navigator.reset();
    navigator.setHost(stack);
    auto* home = new Screen(stack);
    auto* homeButton =
        new IconButton(QStringLiteral("homeMenu"), QStringLiteral("menu"), QStringLiteral("Menu"), home);
    navigator.setRoot(home);
    window.resize(600, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(homeButton, Qt::LeftButton);
    ASSERT_TRUE(homeButton->hasFocus());

    auto* screen = new Screen;
    auto* back = new IconButton(QStringLiteral("backButton"), QStringLiteral("arrow_back"),
                                QStringLiteral("Back"), screen);
    (void)new IconButton(QStringLiteral("more"), QStringLiteral("more_vert"), QStringLiteral("More"), screen);
    detach(navigator.push(screen), "test");
    QCoreApplication::processEvents();
    EXPECT_FALSE(back->hasFocus());
    EXPECT_TRUE(screen->isAncestorOf(QApplication::focusWidget()) || screen->hasFocus());

    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    auto* firstRow = new IconButton(QStringLiteral("row1"), QStringLiteral("share"), QStringLiteral("Share"));
    column->addWidget(firstRow);
    column->addWidget(new IconButton(QStringLiteral("row2"), QStringLiteral("send"), QStringLiteral("Send")));
    detach(Sheet::open(screen, rows), "test");
    QCoreApplication::processEvents();
    EXPECT_FALSE(firstRow->hasFocus());
    Sheet* sheet = Sheet::top(screen);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->hasFocus() || sheet->isAncestorOf(QApplication::focusWidget()));
    sheet->dismiss();
    navigator.pop();
    navigator.reset();
}

// A control focused by a screen reader or the keyboard comes into view in its scrolled list; one a
// click focused stays where it is.
TEST(FocusRing, AFocusedControlOutOfViewScrollsIntoView) {
    FocusRing::install();
    struct Case {
        const char* name;
        Qt::FocusReason reason;
        bool scrolls;
    } cases[] = {
        {"screen reader", Qt::OtherFocusReason, true},
        {"Tab", Qt::TabFocusReason, true},
        {"click", Qt::MouseFocusReason, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QScrollArea area;
        area.resize(300, 200);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        QList<IconButton*> buttons;
        for (int i = 0; i < 12; ++i) {
            buttons << new IconButton(QStringLiteral("b%1").arg(i), QStringLiteral("menu"), QStringLiteral("Card %1").arg(i));
            layout->addWidget(buttons.last());
        }
        area.setWidget(column);
        area.show();
        area.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
        ASSERT_EQ(area.verticalScrollBar()->value(), 0);
        buttons.last()->setFocus(c.reason);
        ASSERT_TRUE(buttons.last()->hasFocus());
        const QRect shown = area.viewport()->rect();
        const QRect at(buttons.last()->mapTo(area.viewport(), QPoint()), buttons.last()->size());
        EXPECT_EQ(shown.contains(at), c.scrolls);
    }
}
