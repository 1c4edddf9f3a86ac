#pragma once
// A text field without widgets for the editor's controller: it keeps the text and the selection the
// way the view's field does, and counts the focus requests.

#include "screens/editor/EntryEditorController.h"

class PlainEditorField : public EditorField {
public:
    explicit PlainEditorField(QString text = {}, int start = -1, int end = -1)
        : state{std::move(text), start, end} {}
    EditorText value() const override { return state; }
    void apply(const EditorEditResult& edit) override {
        state = {edit.text, edit.caret, edit.caret};
        ++focusRequests;
    }
    void replaceAll(const QString& text) override {
        state = {text, -1, -1};
        ++focusRequests;
    }
    EditorText state;
    int focusRequests = 0;
};
