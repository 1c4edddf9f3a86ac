#pragma once
// The editor's text field: plain text (pasted formatting is dropped) at a line height of 1.5, which
// the plain-text edit of Qt does not lay out. Edits come in as a new text and caret and are applied
// as the one span that changed: one undo step, and a long note is not laid out anew. It remembers whether the
// person has placed a caret yet: until then, and after the whole text was replaced, the selection is unset.

#include "EntryEditorController.h"

#include <QTextEdit>

class EditorTextField : public QTextEdit, public EditorField {
    Q_OBJECT
public:
    explicit EditorTextField(const QString& text, QWidget* parent = nullptr);

    EditorText value() const override;
    void apply(const EditorEditResult& edit) override;
    void replaceAll(const QString& text) override;

    bool selectionUnset() const { return _selectionUnset; }
    void restyle();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _replace(const QString& text, int caret);
    void _formatBlocks();
    // After the next frame, unless the field is gone, hidden or already focused.
    void _focusBack();

    bool _selectionUnset = true;
};
