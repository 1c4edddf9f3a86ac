#pragma once
// The sheet that shows a skill's output before anything is saved. It renders the output as Markdown,
// lets the person edit it, and hands the (possibly edited) text with the output type of the button
// pressed to the caller's action; it saves nothing itself. The sheet closes when that action has
// finished; a failing action (an exception; its what() is the text shown after "Failed to apply: ")
// keeps the sheet open with the person's text and gives the buttons back.
//
// The controller holds the sheet's state and actions; SkillResultSheet (the view) draws it.

#include "models/Skill.h"
#include "ui/MessageBar.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

using SkillApply = std::function<QCoro::Task<void>(QString text, SkillOutputType type)>;
using SkillInsert = std::function<QCoro::Task<void>(QString text)>;

class SkillResultSheetController : public QObject {
    Q_OBJECT
public:
    enum class Action { append, insert, replace, newNote, copy };
    // One of the four equal-width buttons, in row order.
    struct Button {
        Action action;
        QString objectName;
        QString label;
        QString icon; // Material Icons ligature
        bool primary; // drawn filled
    };

    SkillResultSheetController(SkillOutputType outputType, SkillApply onApply, QString resultText,
                               QString skillName, SkillInsert onInsertAtCursor = {},
                               QObject* parent = nullptr);

    QString title() const { return _skillName + QStringLiteral(" result"); }
    const QString& text() const { return _text; }
    bool editing() const { return _editing; }
    bool applying() const { return _applying; }
    QList<Button> buttons() const;

    // The person's edits of the text.
    void setText(const QString& text);
    void toggleEditing();
    // A button press; a press while an action runs is ignored.
    void press(Action action);

    QCoro::Task<void> _apply(SkillOutputType type);
    QCoro::Task<void> _insert();
    void _copy();

    // Whether the sheet is still up; the view hands in its guard. A running action's later steps
    // leave a sheet that has gone (closed, dragged down, the scrim clicked) alone.
    void setStillShown(std::function<bool()> check) { _stillShown = std::move(check); }
    void dispose() { _disposed = true; }
    bool shown() const { return !_disposed && (!_stillShown || _stillShown()); }

signals:
    void changed();
    void textChanged();
    void closeRequested();
    void message(const MessageBar& bar);

private:
    QCoro::Task<void> _run(std::function<QCoro::Task<void>()> action, QString failurePrefix);

    SkillOutputType _outputType;
    SkillApply _onApply;
    SkillInsert _onInsertAtCursor;
    QString _skillName;
    QString _text;
    bool _editing = false;
    bool _applying = false;
    bool _disposed = false;
    std::function<bool()> _stillShown;
};
