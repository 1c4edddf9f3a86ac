#pragma once
// The editor's text edits (wrap with a placeholder, line prefix, divider, insert at the caret), on
// plain values: the field's text and selection in, the new text and the collapsed caret out. Every
// position counts UTF-16 code units, as QString and QTextCursor do.
//
// A selection is unset while the field has never had a caret and after its whole text was
// replaced; the edits then act at the end of the text.

#include <QString>

struct EditorText {
    QString text;
    int selectionStart = -1;
    int selectionEnd = -1;

    bool selectionUnset() const { return selectionStart < 0 || selectionEnd < 0; }
};

struct EditorEditResult {
    QString text;
    int caret = 0;

    bool operator==(const EditorEditResult&) const = default;
};

// The one span in which two texts differ: `removed` units at `start` of the old text give way to
// `inserted`. A view applies an edit through it, so a long note is not laid out anew for a few
// inserted characters.
struct EditorTextChange {
    int start = 0;
    int removed = 0;
    QString inserted;

    bool operator==(const EditorTextChange&) const = default;
};

class EditorEdits {
public:
    static EditorEditResult wrap(const EditorText& field, const QString& prefix, const QString& placeholder,
                                 const QString& suffix);
    static EditorEditResult linePrefix(const EditorText& field, const QString& prefix);
    static EditorEditResult divider(const EditorText& field);
    // A skill's result at the caret, after a blank line unless it starts a line.
    static EditorEditResult insertAtCursor(const EditorText& field, const QString& result);

    static EditorTextChange changeBetween(const QString& before, const QString& after);

private:
    // The selection put in order and inside the text; both ends at the text's end when unset.
    struct Span {
        int start;
        int end;
    };
    static Span _span(const EditorText& field);
    // The piece goes in before the selection; nothing is replaced.
    static EditorEditResult _insertBefore(const EditorText& field, const QString& piece,
                                          const QString& separator);
};
