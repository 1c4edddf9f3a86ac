// The skill result sheet on the real widgets, offscreen: opened as callers open it, driven by clicks
// and typing, judged by what a person sees.
#include "widgets/SkillResultSheet.h"

#include "SheetTestWindow.h"
#include "platform/Async.h"
#include "ui/MarkdownView.h"
#include "widgets/SkillActionButton.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Call {
    QString text;
    SkillOutputType type;
};

// Opens a real sheet on a test window with an action that logs each call and waits until the test
// completes or fails its Completion.
struct Opened {
    SheetTestWindow w;
    QList<Call> calls;
    QList<Completion<void>> pending;
    // Read by the tests to learn whether the sheet has ended.
    bool closed = false;

    explicit Opened(SkillOutputType type = SkillOutputType::append) {
        // Captures this, so the action reads and writes this Opened's calls and pending lists.
        SkillApply apply = [this](QString text, SkillOutputType t) -> QCoro::Task<void> {
            calls.append({text, t});
            Completion<void> done;
            pending.append(done);
            co_await done;
        };
        // Opens the sheet the way callers do and passes &closed to keep alongside the returned
        // result.
        keep(showSkillResultSheet(&w.window, type, apply, QStringLiteral("**Key** points\nsecond line"),
                                  QStringLiteral("Summarize")),
             &closed);
        // Lets pending events run so the sheet is shown and laid out before any test looks at it.
        w.settle();
    }
    // Finds the button by object name, clicks it and settles, so the effects of the click are
    // visible when it returns.
    void click(const char* name) {
        auto* button = w.named<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        w.settle();
    }
    QPlainTextEdit* editor() { return w.named<QPlainTextEdit>("resultEditor"); }
    MarkdownView* preview() { return w.named<MarkdownView>("resultPreview"); }
    // Judges the whole button row by appendButton alone; a missing button counts as hidden.
    bool buttonsShown() {
        auto* b = w.named<QWidget>("appendButton");
        return b && b->isVisible();
    }
};

} // namespace

// The title is the skill name followed by " result", and the sheet opens in preview at three
// quarters of the window height.
TEST(SkillResultSheet, OpensInPreviewAndEditsSurviveTheFlips) {
    Opened s;
    ASSERT_NE(s.w.sheet(), nullptr);
    EXPECT_EQ(s.w.named<QLabel>("resultTitle")->text(), "Summarize result");
    EXPECT_DOUBLE_EQ(s.w.sheet()->heightFraction(), 0.75);
    auto* toggle = s.w.named<QAbstractButton>("resultModeToggle");
    EXPECT_EQ(toggle->toolTip(), "Edit");
    EXPECT_TRUE(s.preview()->isVisible());
    EXPECT_FALSE(s.editor()->isVisible());
    // Rendered, with the single line break kept.
    EXPECT_EQ(s.preview()->toPlainText(), "Key points\nsecond line");

    s.click("resultModeToggle");
    EXPECT_EQ(toggle->toolTip(), "Preview");
    ASSERT_TRUE(s.editor()->isVisible());
    EXPECT_EQ(s.editor()->placeholderText(), "Edit result…");
    // Selecting everything first makes the typed text replace the whole result.
    s.editor()->selectAll();
    QTest::keyClicks(s.editor(), "# Mine");

    s.click("resultModeToggle");
    EXPECT_TRUE(s.preview()->isVisible());
    // The preview renders the heading to its plain text while the editor keeps the markdown source
    // "# Mine".
    EXPECT_EQ(s.preview()->toPlainText(), "Mine");
    s.click("resultModeToggle");
    EXPECT_EQ(s.editor()->toPlainText(), "# Mine");

    // Replace hands over the edited source, not the rendered text, and the sheet stays open until
    // the call completes.
    s.click("replaceButton");
    ASSERT_EQ(s.calls.size(), 1);
    EXPECT_EQ(s.calls[0].text, "# Mine");
    EXPECT_EQ(s.calls[0].type, SkillOutputType::replace);
    EXPECT_FALSE(s.closed) << "waits for the caller's action";
    s.pending[0].complete();
    s.w.settle();
    EXPECT_TRUE(s.closed);
    // Once closed, the window no longer holds a sheet.
    EXPECT_EQ(s.w.sheet(), nullptr);
}

TEST(SkillResultSheet, TheBusyRowReplacesTheButtonsAndASecondClickIsIgnored) {
    Opened s(SkillOutputType::newNote);
    // A new-note skill fills the New note button.
    EXPECT_TRUE(s.w.named<SkillActionButton>("newNoteButton")->primary());
    auto* newNote = s.w.named<QAbstractButton>("newNoteButton");
    QTest::mouseClick(newNote, Qt::LeftButton);
    QTest::mouseClick(newNote, Qt::LeftButton); // before the loop has drawn the spinner
    s.w.settle();
    EXPECT_EQ(s.calls.size(), 1);
    // While the action runs, the busy row takes the buttons' place, Copy included.
    EXPECT_FALSE(s.buttonsShown());
    EXPECT_FALSE(s.w.named<QWidget>("copyButton")->isVisible());
    EXPECT_TRUE(s.w.named<QWidget>("resultBusy")->isVisible());
    s.pending[0].complete();
    s.w.settle();
    EXPECT_TRUE(s.closed);
}

TEST(SkillResultSheet, AFailingApplyKeepsTheEditedTextAndTheButtons) {
    Opened s;
    s.click("resultModeToggle");
    s.editor()->setPlainText(QStringLiteral("kept edit"));
    s.click("appendButton");
    // Failing the held call is what the sheet reports; the sheet settles before anything is
    // checked.
    s.pending[0].fail(std::make_exception_ptr(std::runtime_error("Exception: index locked")));
    s.w.settle();

    EXPECT_FALSE(s.closed);
    ASSERT_NE(s.w.sheet(), nullptr);
    EXPECT_TRUE(s.buttonsShown());
    EXPECT_FALSE(s.w.named<QWidget>("resultBusy")->isVisible());
    EXPECT_EQ(s.editor()->toPlainText(), "kept edit");
    // The error appears in the window's message bars with the "Failed to apply: " prefix.
    EXPECT_EQ(s.w.bars->currentText(), "Failed to apply: Exception: index locked");
    EXPECT_EQ(s.w.bars->currentLook(), MessageBar::Look::error);
    EXPECT_TRUE(s.w.bars->isVisible());

    // After a failure the buttons work again; a different button hands over the same kept text
    // with its own type.
    s.click("newNoteButton");
    ASSERT_EQ(s.calls.size(), 2);
    EXPECT_EQ(s.calls[1].text, "kept edit");
    EXPECT_EQ(s.calls[1].type, SkillOutputType::newNote);
    s.pending[1].complete();
    s.w.settle();
    EXPECT_TRUE(s.closed);
}

TEST(SkillResultSheet, DismissingCallsNothing) {
    // Three ways to dismiss the sheet; each must close it without calling the action or showing a
    // bar.
    const QList<std::pair<const char*, std::function<void(Opened&)>>> ways = {
        {"escape", [](Opened& s) { QTest::keyClick(s.w.sheet(), Qt::Key_Escape); }},
        {"scrim", [](Opened& s) { QTest::mouseClick(s.w.sheet(), Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"dragged down",
         [](Opened& s) {
             // Drags the handle 700 px down: press, one move with the left button held, then
             // release.
             auto* handle = s.w.named<QWidget>("sheetHandle");
             const QPoint start = handle->rect().center();
             const QPoint end(start.x(), start.y() + 700);
             QTest::mousePress(handle, Qt::LeftButton, {}, start);
             // Built by hand so the move event carries LeftButton as held while the mouse travels.
             QMouseEvent move(QEvent::MouseMove, QPointF(end), handle->mapToGlobal(QPointF(end)),
                              Qt::NoButton, Qt::LeftButton, {});
             QCoreApplication::sendEvent(handle, &move);
             QTest::mouseRelease(handle, Qt::LeftButton, {}, end);
         }},
    };
    for (const auto& [way, act] : ways) {
        Opened s;
        act(s);
        s.w.settle();
        EXPECT_TRUE(s.closed) << way;
        EXPECT_TRUE(s.calls.isEmpty()) << way;
        EXPECT_FALSE(s.w.bars->isShowing()) << way;
    }
}

TEST(SkillResultSheet, AnApplyThatFailsAfterTheSheetWasDismissedShowsNothing) {
    Opened s;
    s.click("appendButton");
    // Escape closes the sheet while the append call is still suspended.
    QTest::keyClick(s.w.sheet(), Qt::Key_Escape);
    EXPECT_TRUE(s.closed);
    // The call fails only after the sheet has gone, and no error bar may appear.
    s.pending[0].fail(std::make_exception_ptr(std::runtime_error("late")));
    s.w.settle();
    EXPECT_FALSE(s.w.bars->isShowing());
}
