/*
 * Holds the result text together with the editing and applying flags, and runs whichever action a
 * button press chooses. buttons lists four buttons in a fixed order: the first two depend on
 * whether an insert callback was given, and the output type decides which one is filled. press
 * starts the chosen action without awaiting it. _run turns away overlapping actions, awaits the
 * caller's callback, and then either asks to close or reports the thrown error and brings the
 * buttons back. Copy works synchronously and closes at once.
 */
#include "SkillResultSheetController.h"

#include "platform/Async.h"
#include "platform/Platform.h"

#include <QPointer>

using namespace std::chrono_literals;

SkillResultSheetController::SkillResultSheetController(SkillOutputType outputType, SkillApply onApply,
                                                       QString resultText, QString skillName,
                                                       SkillInsert onInsertAtCursor, QObject* parent)
    : QObject(parent)
    , _outputType(outputType)
    , _onApply(std::move(onApply))
    , _onInsertAtCursor(std::move(onInsertAtCursor))
    , _skillName(std::move(skillName))
    , _text(std::move(resultText)) {}

// Output type replace with no insert callback gives Append, Replace (filled), New note and Copy.
// With an insert callback the first two are Insert and Replace all. Copy is never filled.
QList<SkillResultSheetController::Button> SkillResultSheetController::buttons() const {
    const bool inserts = bool(_onInsertAtCursor);
    const auto filled = [this](SkillOutputType type) { return _outputType == type; };
    return {
        inserts ? Button{Action::insert, QStringLiteral("insertButton"), QStringLiteral("Insert"),
                         QStringLiteral("keyboard_return"), filled(SkillOutputType::append)}
                : Button{Action::append, QStringLiteral("appendButton"), QStringLiteral("Append"),
                         QStringLiteral("add_circle_outline"), filled(SkillOutputType::append)},
        Button{Action::replace, QStringLiteral("replaceButton"),
               inserts ? QStringLiteral("Replace all") : QStringLiteral("Replace"),
               QStringLiteral("swap_horiz"), filled(SkillOutputType::replace)},
        Button{Action::newNote, QStringLiteral("newNoteButton"), QStringLiteral("New note"),
               QStringLiteral("note_add"), filled(SkillOutputType::newNote)},
        Button{Action::copy, QStringLiteral("copyButton"), QStringLiteral("Copy"),
               QStringLiteral("content_copy"), false},
    };
}

// Returning on equal text keeps the editor's echoes from emitting textChanged again.
void SkillResultSheetController::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    emit textChanged();
}

void SkillResultSheetController::toggleEditing() {
    _editing = !_editing;
    emit changed();
}

// Append, replace and new note all call the same apply callback, each with its button's own type
// rather than _outputType.
void SkillResultSheetController::press(Action action) {
    const QString tag = QStringLiteral("SkillResultSheet");
    switch (action) {
    case Action::append:
        detach(_apply(SkillOutputType::append), tag);
        break;
    case Action::replace:
        detach(_apply(SkillOutputType::replace), tag);
        break;
    case Action::newNote:
        detach(_apply(SkillOutputType::newNote), tag);
        break;
    case Action::insert:
        detach(_insert(), tag);
        break;
    case Action::copy:
        _copy();
        break;
    }
}

QCoro::Task<void> SkillResultSheetController::_apply(SkillOutputType type) {
    SkillApply apply = _onApply;
    // The text and callback are copied before the await, so the action uses the text as it was
    // when pressed.
    const QString text = _text;
    // A named local: gcc 12 destroys a lambda passed straight to a coroutine call twice.
    std::function<QCoro::Task<void>()> action = [apply, text, type]() { return apply(text, type); };
    co_await _run(std::move(action), QStringLiteral("Failed to apply: "));
}

QCoro::Task<void> SkillResultSheetController::_insert() {
    // Without an insert callback there is no Insert button, and this returns without running
    // anything.
    if (!_onInsertAtCursor) co_return;
    SkillInsert insert = _onInsertAtCursor;
    const QString text = _text;
    std::function<QCoro::Task<void>()> action = [insert, text]() { return insert(text); };
    co_await _run(std::move(action), QStringLiteral("Failed to insert: "));
}

QCoro::Task<void> SkillResultSheetController::_run(std::function<QCoro::Task<void>()> action,
                                                   QString failurePrefix) {
    // Set before the first await, so a second press that arrives before the spinner is drawn finds it.
    if (_applying) co_return;
    // The flag stays set on success, so the spinner remains until the sheet closes.
    _applying = true;
    emit changed();

    // The sheet may close and delete this controller while the action is awaited.
    QPointer<SkillResultSheetController> self(this);
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // When the sheet is gone nothing is emitted and _applying stays set.
    if (!self || !self->shown()) co_return;
    if (!failure) {
        emit closeRequested();
        co_return;
    }
    // On failure the flag is cleared, so changed brings the button row back and the person can try
    // again.
    _applying = false;
    emit changed();
    emit message(
        MessageBar{.text = failurePrefix + *failure, .look = MessageBar::Look::error, .duration = 4000ms});
}

void SkillResultSheetController::_copy() {
    // The whole row, Copy included, is away while an action runs.
    if (_applying) return;
    // The clipboard is set before the shown check, so the text is copied even when the sheet is
    // already gone.
    Platform::clipboard().setText(_text);
    if (!shown()) return;
    emit message(MessageBar{.text = QStringLiteral("Copied to clipboard"), .duration = 2000ms});
    emit closeRequested();
}
