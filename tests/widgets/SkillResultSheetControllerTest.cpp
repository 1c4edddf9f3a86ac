// The skill result sheet's state and actions, without widgets: which buttons it offers, what it
// hands the caller's action, and how it behaves while that action runs, fails or outlives the sheet.
#include "widgets/SkillResultSheetController.h"

#include "RunTask.h"
#include "platform/Async.h"
#include "platform/Platform.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using Action = SkillResultSheetController::Action;

namespace {

// One recorded invocation of the caller's action: the text it was handed and the output type it
// was asked to apply.
struct Call {
    QString text;
    SkillOutputType type;
};

// A caller's action that records its calls and finishes, or fails, when the test says so.
struct HeldAction {
    // Every call to record, in order, logged as soon as the action starts, so a test can inspect
    // it while the action is still suspended.
    QList<Call> calls;
    // One entry per call that has not yet been finished or failed, oldest first; finish and fail
    // take from the front.
    QList<Completion<void>> pending;

    // Logs the call first, then suspends on a fresh Completion stored in pending, so the
    // controller sees the action as running until the test finishes or fails that entry.
    QCoro::Task<void> record(QString text, SkillOutputType type) {
        calls.append({text, type});
        Completion<void> done;
        pending.append(done);
        co_await done;
    }
    SkillApply apply() {
        // Captures this, so the HeldAction must outlive every task the controller starts from it.
        return [this](QString text, SkillOutputType type) { return record(text, type); };
    }
    SkillInsert insert() {
        // Insert has no type of its own, so its calls are logged as append; tests tell Insert
        // presses apart only by their order in calls.
        return [this](QString text) { return record(text, SkillOutputType::append); };
    }
    // Completes the oldest running call; at least one call must be pending, because takeFirst
    // needs a non-empty list.
    void finish() { pending.takeFirst().complete(); }
    void fail(const char* what) {
        pending.takeFirst().fail(std::make_exception_ptr(std::runtime_error(what)));
    }
};

struct Sheet {
    // Declared before controller, so it is built first and destroyed last, which keeps the
    // callbacks handed to the controller valid for the controller's whole life.
    HeldAction action;
    SkillResultSheetController controller;
    // Counts closeRequested emissions; tests compare its size to 0 or 1 to learn whether the sheet
    // asked to close.
    QSignalSpy closes{&controller, &SkillResultSheetController::closeRequested};
    QList<MessageBar> messages;

    // Defaults give an append skill with no insert callback, so the sheet offers Append, Replace,
    // New note and Copy with Append filled.
    explicit Sheet(SkillOutputType type = SkillOutputType::append, bool withInsert = false)
        : controller(type, action.apply(), QStringLiteral("- one\n- two"), QStringLiteral("Summarize"),
                     withInsert ? action.insert() : SkillInsert{}) {
        // Collects every message bar the controller emits, so a test can check that nothing was
        // shown as well as what was.
        QObject::connect(&controller, &SkillResultSheetController::message,
                         [this](const MessageBar& bar) { messages.append(bar); });
    }
};

} // namespace

TEST(SkillResultSheetController, ButtonsFollowTheCallerAndTheOutputType) {
    struct Case {
        SkillOutputType type;
        bool withInsert;
        QStringList labels;
        QList<bool> filled;
    };
    // The skill's type only decides which button is filled; tags fills none. Supplying an insert
    // callback renames the first two buttons to Insert and Replace all.
    const QList<Case> cases = {
        {SkillOutputType::append,
         false,
         {"Append", "Replace", "New note", "Copy"},
         {true, false, false, false}},
        {SkillOutputType::replace,
         false,
         {"Append", "Replace", "New note", "Copy"},
         {false, true, false, false}},
        {SkillOutputType::newNote,
         false,
         {"Append", "Replace", "New note", "Copy"},
         {false, false, true, false}},
        {SkillOutputType::tags,
         false,
         {"Append", "Replace", "New note", "Copy"},
         {false, false, false, false}},
        {SkillOutputType::append,
         true,
         {"Insert", "Replace all", "New note", "Copy"},
         {true, false, false, false}},
    };
    for (const auto& c : cases) {
        Sheet sheet(c.type, c.withInsert);
        QStringList labels;
        QList<bool> filled;
        for (const auto& b : sheet.controller.buttons()) {
            labels << b.label;
            filled << b.primary;
        }
        // Streams the type's name so a failing case says which row of the table broke.
        EXPECT_EQ(labels, c.labels) << name(c.type).toStdString();
        EXPECT_EQ(filled, c.filled) << name(c.type).toStdString() << " insert " << c.withInsert;
    }
}

TEST(SkillResultSheetController, EveryButtonHandsTheCurrentTextWithItsOwnType) {
    const QList<std::pair<Action, SkillOutputType>> presses = {
        {Action::append, SkillOutputType::append},
        {Action::replace, SkillOutputType::replace},
        {Action::newNote, SkillOutputType::newNote},
    };
    for (const auto& [action, type] : presses) {
        // A tags skill: the button pressed decides, not the skill's own type.
        Sheet sheet(SkillOutputType::tags);
        // Enters editing, changes the text, then leaves editing, so the press must use the edited
        // text even after returning to preview.
        sheet.controller.toggleEditing();
        sheet.controller.setText(QStringLiteral("edited"));
        sheet.controller.toggleEditing();
        // With a tags skill the type handed over comes from the button pressed, e.g.
        // Action::replace yields SkillOutputType::replace.
        sheet.controller.press(action);
        ASSERT_EQ(sheet.action.calls.size(), 1);
        EXPECT_EQ(sheet.action.calls[0].text, "edited");
        EXPECT_EQ(sheet.action.calls[0].type, type);
        EXPECT_TRUE(sheet.controller.applying());
        EXPECT_EQ(sheet.closes.size(), 0) << "closes only when the action has finished";
        // Finishing the held action is what triggers the single close; no message is shown on
        // success.
        sheet.action.finish();
        EXPECT_EQ(sheet.closes.size(), 1);
        EXPECT_TRUE(sheet.messages.isEmpty());
    }
}

TEST(SkillResultSheetController, ASecondPressWhileAnActionRunsIsIgnored) {
    Sheet sheet(SkillOutputType::newNote, true);
    // The first press starts the action; every later press, Copy included, arrives while
    // applying() is true and must be dropped.
    sheet.controller.press(Action::newNote);
    sheet.controller.press(Action::newNote);
    sheet.controller.press(Action::insert);
    sheet.controller.press(Action::replace);
    sheet.controller.press(Action::copy);
    EXPECT_EQ(sheet.action.calls.size(), 1);
    sheet.action.finish();
    EXPECT_EQ(sheet.closes.size(), 1);
    // A Copy that ran would have shown a message, as the Copy test shows.
    EXPECT_TRUE(sheet.messages.isEmpty()) << "the ignored Copy showed nothing";
}

TEST(SkillResultSheetController, AFailingActionKeepsTheTextAndGivesTheButtonsBack) {
    struct Case {
        Action action;
        const char* error;
        QString shown;
    };
    // The error text is passed through unchanged behind a prefix chosen by the button: apply
    // buttons give "Failed to apply: ", Insert gives "Failed to insert: ".
    const QList<Case> cases = {
        {Action::replace, "Exception: disk full", "Failed to apply: Exception: disk full"},
        {Action::insert, "no cursor", "Failed to insert: no cursor"},
    };
    for (const auto& c : cases) {
        Sheet sheet(SkillOutputType::append, true);
        // Sets the text without entering editing; a failure must still leave this text in place.
        sheet.controller.setText(QStringLiteral("my edit"));
        sheet.controller.press(c.action);
        sheet.action.fail(c.error);
        EXPECT_FALSE(sheet.controller.applying());
        EXPECT_EQ(sheet.controller.text(), "my edit");
        EXPECT_EQ(sheet.closes.size(), 0);
        ASSERT_EQ(sheet.messages.size(), 1);
        EXPECT_EQ(sheet.messages[0].text, c.shown);
        EXPECT_EQ(sheet.messages[0].look, MessageBar::Look::error);
        // Errors stay up for 4000 ms, twice as long as the Copy notice.
        EXPECT_EQ(sheet.messages[0].duration, 4000ms);

        // The person can try again, or pick another button.
        sheet.controller.press(Action::newNote);
        ASSERT_EQ(sheet.action.calls.size(), 2);
        // The retry hands over the same kept text, and finishing it closes the sheet once.
        EXPECT_EQ(sheet.action.calls[1].text, "my edit");
        sheet.action.finish();
        EXPECT_EQ(sheet.closes.size(), 1);
    }
}

TEST(SkillResultSheetController, AnActionThatEndsAfterTheSheetWentTouchesNothing) {
    // Runs the same scenario once ending in success and once in failure.
    for (const bool fails : {false, true}) {
        Sheet sheet;
        sheet.controller.press(Action::append);
        // The controller is disposed while the action is still suspended; whichever way the action
        // ends afterwards, no close and no message may follow.
        sheet.controller.dispose();
        if (fails)
            sheet.action.fail("late");
        else
            sheet.action.finish();
        EXPECT_EQ(sheet.closes.size(), 0);
        EXPECT_TRUE(sheet.messages.isEmpty());
    }
}

// Copy never calls the caller's action: the text goes straight to the platform clipboard as raw
// markdown, asterisks kept, and the sheet closes at once with a short plain notice.
TEST(SkillResultSheetController, CopyPutsTheCurrentTextOnTheClipboardAndCloses) {
    Sheet sheet;
    sheet.controller.setText(QStringLiteral("copied **text**"));
    sheet.controller.press(Action::copy);
    EXPECT_EQ(Platform::clipboard().text(), "copied **text**");
    EXPECT_TRUE(sheet.action.calls.isEmpty());
    EXPECT_FALSE(sheet.controller.applying());
    EXPECT_EQ(sheet.closes.size(), 1);
    ASSERT_EQ(sheet.messages.size(), 1);
    EXPECT_EQ(sheet.messages[0].text, "Copied to clipboard");
    EXPECT_EQ(sheet.messages[0].look, MessageBar::Look::plain);
    EXPECT_EQ(sheet.messages[0].duration, 2000ms);
}
