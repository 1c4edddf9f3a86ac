#include "screens/editor/EditorEdits.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Edit = std::function<EditorEditResult(const EditorText&)>;

Edit bold() {
    return [](const EditorText& f) { return EditorEdits::wrap(f, "**", "bold", "**"); };
}
Edit italic() {
    return [](const EditorText& f) { return EditorEdits::wrap(f, "*", "italic", "*"); };
}
Edit codeBlock() {
    return [](const EditorText& f) { return EditorEdits::wrap(f, "```\n", "code", "\n```"); };
}
Edit prefix(const QString& p) {
    return [p](const EditorText& f) { return EditorEdits::linePrefix(f, p); };
}
Edit divider() {
    return [](const EditorText& f) { return EditorEdits::divider(f); };
}
Edit insert(const QString& r) {
    return [r](const EditorText& f) { return EditorEdits::insertAtCursor(f, r); };
}

struct Case {
    const char* name;
    EditorText field;
    Edit edit;
    QString text;
    int caret;
};

// "😀" and "𝄞" lie outside the Basic Multilingual Plane: two UTF-16 units each.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");
const QString kClef = QString::fromUtf8("\xF0\x9D\x84\x9E");

std::vector<Case> cases() {
    return {
        {"H1 at the very start", {"hello", 0, 0}, prefix("# "), "# hello", 2},
        {"H1 in an empty text", {"", 0, 0}, prefix("# "), "# ", 2},
        {"checkbox in an empty note with no caret", {"", -1, -1}, prefix("- [ ] "), "- [ ] ", 6},
        {"prefix right after a line break", {"one\ntwo", 4, 4}, prefix("- "), "one\n- two", 6},
        {"prefix in the middle of the first line", {"hello world", 5, 5}, prefix("> "), "> hello world", 7},
        {"prefix in the middle of a later line", {"a\nbc\nde", 7, 7}, prefix("1. "), "a\nbc\n1. de", 10},
        {"prefix with no caret acts on the last line", {"a\nbc", -1, 3}, prefix("## "), "a\n## bc", 7},
        {"prefix is not toggled", {"# t", 3, 3}, prefix("# "), "# # t", 5},
        {"Bold with no caret ever placed", {"note", -1, -1}, bold(), "note**bold**", 10},
        {"Bold at an empty caret", {"ab", 1, 1}, bold(), "a**bold**b", 7},
        {"Italic on a selected word", {"say hi now", 4, 6}, italic(), "say *hi* now", 7},
        {"a backwards selection wraps the same word", {"say hi now", 6, 4}, italic(), "say *hi* now", 7},
        {"code block with the placeholder", {"", 0, 0}, codeBlock(), "```\ncode\n```", 8},
        {"divider at position 0", {"text", 0, 0}, divider(), "---\ntext", 4},
        {"divider after a line with no line break", {"text", -1, -1}, divider(), "text\n---\n", 9},
        {"divider after a line break", {"text\n", 5, 5}, divider(), "text\n---\n", 9},
        {"divider goes before a selection", {"ab cd", 3, 5}, divider(), "ab \n---\ncd", 8},
        {"insert after text with no line break", {"notes", -1, -1}, insert("R"), "notes\n\nR", 8},
        {"insert after a line break", {"notes\n", 6, 6}, insert("R"), "notes\nR", 7},
        {"insert into an empty text", {"", -1, -1}, insert("R"), "R", 1},
        {"insert keeps a selection in place", {"ab\ncd", 3, 5}, insert("R"), "ab\nRcd", 4},
        {"a selection past the end is held to it", {"ab", 7, 9}, bold(), "ab**bold**", 8},
        {"Bold on a selected emoji", {"x" + kEmoji, 1, 3}, bold(), "x**" + kEmoji + "**", 5},
        {"prefix after emoji counts code units",
         {kEmoji + "\n" + kClef + "y", 5, 5},
         prefix("- "),
         kEmoji + "\n- " + kClef + "y",
         7},
        {"divider after an emoji line", {kClef, -1, -1}, divider(), kClef + "\n---\n", 7},
        {"insert after emoji", {kEmoji, -1, -1}, insert(kClef), kEmoji + "\n\n" + kClef, 6},
    };
}

} // namespace

TEST(EditorEdits, EditsGiveTheTextAndCaretOfEveryCase) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const EditorEditResult got = c.edit(c.field);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.caret, c.caret);
    }
}

TEST(EditorEdits, ChangeBetweenTextsIsTheOneSpanThatDiffers) {
    struct Row {
        const char* name;
        QString before, after;
        EditorTextChange change;
    };
    const QString low = QString::fromUtf8("\xF0\x9F\x98\x81"); // shares its first unit with kEmoji
    const std::vector<Row> rows = {
        {"insertion in the middle", "abcd", "abXYcd", {2, 0, "XY"}},
        {"wrap of a word", "say hi now", "say *hi* now", {4, 2, "*hi*"}},
        {"nothing changed", "same", "same", {4, 0, ""}},
        {"whole text replaced", "old", "new", {0, 3, "new"}},
        {"append to an empty text", "", "**bold**", {0, 0, "**bold**"}},
        {"a pair is never split", "a" + kEmoji, "a" + low, {1, 2, low}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const EditorTextChange got = EditorEdits::changeBetween(r.before, r.after);
        EXPECT_EQ(got, r.change);
        QString applied = r.before;
        applied.replace(got.start, got.removed, got.inserted);
        EXPECT_EQ(applied, r.after);
    }
}
