#pragma once
// The skill result sheet: a skill's output shown as Markdown, editable, with the four ways of using
// it (add or insert, replace, new note, copy). It saves nothing itself: the caller's action does, and
// the sheet closes when that action has finished. A failure is an exception thrown from the action;
// its what() is the text shown after "Failed to apply: " (or "Failed to insert: ").

#include "SkillResultSheetController.h"

#include <QCoroTask>
#include <QWidget>

class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;
class IconButton;
class MarkdownView;

// Opens the sheet over `context`'s window and completes when it closes, whichever way it closed
// (an action, dragging it down, a click outside). `outputType` decides only which button is drawn
// filled; every button works whatever the type. With `onInsertAtCursor` the first two buttons
// become "Insert" and "Replace all".
QCoro::Task<void> showSkillResultSheet(QWidget* context, SkillOutputType outputType, SkillApply onApply,
                                       QString resultText, QString skillName,
                                       SkillInsert onInsertAtCursor = {});

// The sheet's content: draws the controller's state and forwards presses and edits to it.
class SkillResultSheet : public QWidget {
    Q_OBJECT
public:
    explicit SkillResultSheet(SkillResultSheetController* controller, QWidget* parent = nullptr);
    ~SkillResultSheet() override;

    SkillResultSheetController* controller() const { return _controller; }

private:
    void _buildHeader(QVBoxLayout* layout);
    void _buildBody(QVBoxLayout* layout);
    void _buildButtons(QVBoxLayout* layout);
    void _sync();
    void _renderPreview();
    void _showMessage(const MessageBar& bar);

    SkillResultSheetController* _controller;
    IconButton* _toggle = nullptr;
    QStackedWidget* _body = nullptr;
    MarkdownView* _preview = nullptr;
    QPlainTextEdit* _editor = nullptr;
    QStackedWidget* _row = nullptr;
    bool _previewStale = true;
};
