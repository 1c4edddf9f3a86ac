// The message bars' order on virtual time: who shows now, who waits, and what comes back.
#include "ui/MessageBars.h"

#include "FakeScheduler.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
struct Bars {
    FakeScheduler time;
    QWidget window;
    MessageBars* bars = new MessageBars(&window);
    QStringList closed;

    Bars() {
        window.resize(800, 600);
        window.show();
    }
    MessageBar timed(const QString& text) {
        return MessageBar{.text = text, .onClosed = [this, text] { closed << text; }};
    }
    MessageBar withAction(const QString& text, const QString& action) {
        return MessageBar{.text = text,
                          .look = MessageBar::Look::error,
                          .actionLabel = action,
                          .action = [] {},
                          .onClosed = [this, text] { closed << text; }};
    }
};
} // namespace

// A screen's own message shows at once over a bar that only waits for its action ("Dismiss"), and
// that bar comes back, its action still there, once the message has closed.
TEST(MessageBars, ABarWaitingForItsActionGivesWayAndComesBack) {
    Bars b;
    b.bars->show(b.withAction(QStringLiteral("On-device model unavailable"), QStringLiteral("Dismiss")));
    b.time.advance(60s);
    b.bars->show(b.timed(QStringLiteral("Please enter some content…")));
    EXPECT_EQ(b.bars->currentText(), "Please enter some content…");
    EXPECT_TRUE(b.closed.isEmpty()) << "set aside, not closed";
    b.bars->show(b.timed(QStringLiteral("Re-processing started...")));
    EXPECT_EQ(b.bars->currentText(), "Please enter some content…")
        << "a bar that closes by itself is waited for";
    b.time.advance(4s);
    EXPECT_EQ(b.bars->currentText(), "Re-processing started...");
    b.time.advance(4s);
    EXPECT_EQ(b.bars->currentText(), "On-device model unavailable");
    EXPECT_EQ(b.bars->currentAction(), "Dismiss");
    EXPECT_EQ(b.bars->currentLook(), MessageBar::Look::error);
    b.time.advance(60s);
    EXPECT_EQ(b.bars->currentText(), "On-device model unavailable") << "it still waits for its action";
    QTest::mouseClick(b.bars->findChild<QWidget*>("messageBarAction"), Qt::LeftButton);
    EXPECT_FALSE(b.bars->isShowing());
    EXPECT_EQ(b.closed, (QStringList{"Please enter some content…", "Re-processing started...",
                                     "On-device model unavailable"}));
}

// The order in which bars come up after the one shown closes; "+" marks a bar with an action.
TEST(MessageBars, BarsThatCloseByThemselvesComeBeforeBarsThatWaitForAnAction) {
    struct Case {
        const char* name;
        QStringList shown;    // in the order shown
        QStringList expected; // what is on screen, bar after bar
    };
    const Case cases[] = {
        {"plain bars keep their order", {"a", "b", "c"}, {"a", "b", "c"}},
        {"an action bar behind a plain one lets a later plain one pass",
         {"a", "+undo", "b"},
         {"a", "b", "+undo"}},
        {"a newer action bar shows first", {"+undo1", "+undo2", "a"}, {"a", "+undo2", "+undo1"}},
    };
    for (const Case& c : cases) {
        Bars b;
        for (const QString& text : c.shown)
            b.bars->show(text.startsWith('+') ? b.withAction(text, QStringLiteral("Undo")) : b.timed(text));
        QStringList seen;
        while (b.bars->isShowing()) {
            const bool action = !b.bars->currentAction().isEmpty();
            seen << b.bars->currentText();
            if (action)
                b.bars->hideCurrent();
            else
                b.time.advance(MessageBar::kDefaultDuration);
        }
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

// A bar asked to close on its own, action or not, holds its place like a plain one.
TEST(MessageBars, ATimedBarWithAnActionHoldsItsPlace) {
    Bars b;
    MessageBar undo = b.withAction(QStringLiteral("Note archived"), QStringLiteral("Undo"));
    undo.closeEvenWithAction = true;
    b.bars->show(undo);
    b.bars->show(b.timed(QStringLiteral("Restored")));
    EXPECT_EQ(b.bars->currentText(), "Note archived");
    b.time.advance(4s);
    EXPECT_EQ(b.bars->currentText(), "Restored");
}

// A passing message said again while it shows or waits (every background task of a note that finds
// the model missing) is said once, so that the message after it is not held back behind copies.
TEST(MessageBars, APassingMessageSaidAgainWhileItShowsOrWaitsIsSaidOnce) {
    Bars b;
    const QString missing = QStringLiteral("On-device AI not ready.");
    const QString started = QStringLiteral("Re-processing started...");
    b.bars->show(b.timed(missing));
    b.bars->show(b.timed(started));
    for (int i = 0; i < 6; ++i)
        b.bars->show(b.timed(i % 2 ? missing : started));
    EXPECT_EQ(b.closed.size(), 6) << "each copy is closed as it is dropped";
    b.bars->show(b.withAction(QStringLiteral("Skill failed: no model"), QStringLiteral("Dismiss")));
    b.bars->show(b.withAction(QStringLiteral("Skill failed: no model"), QStringLiteral("Dismiss")));
    EXPECT_EQ(b.bars->currentText(), missing);
    b.time.advance(4s);
    EXPECT_EQ(b.bars->currentText(), started);
    b.time.advance(4s);
    EXPECT_EQ(b.bars->currentText(), "Skill failed: no model") << "after 8 s, not after 32";
    QTest::mouseClick(b.bars->findChild<QWidget*>("messageBarAction"), Qt::LeftButton);
    EXPECT_EQ(b.bars->currentText(), "Skill failed: no model") << "bars with an action are each kept";
    QTest::mouseClick(b.bars->findChild<QWidget*>("messageBarAction"), Qt::LeftButton);
    EXPECT_FALSE(b.bars->isShowing());
    // Once it has gone, the same message is said again.
    b.bars->show(b.timed(missing));
    EXPECT_EQ(b.bars->currentText(), missing);
}
