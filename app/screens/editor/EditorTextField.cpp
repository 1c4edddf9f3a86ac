#include "EditorTextField.h"

#include "ui/Theme.h"

#include <QMetaObject>
#include <QTextBlock>
#include <QTextCursor>

namespace {
constexpr int kTextPixelSize = 18;
constexpr int kLineHeightPercent = 150;
} // namespace

EditorTextField::EditorTextField(const QString& text, QWidget* parent)
    : QTextEdit(parent) {
    setObjectName(QStringLiteral("editorText"));
    setAccessibleName(QStringLiteral("Note text"));
    setPlaceholderText(QStringLiteral("Write something..."));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(false);
    setAcceptRichText(false);
    setPlainText(text);
    // Set once with no undo step: new blocks take the format of the block they split from.
    document()->setUndoRedoEnabled(false);
    _formatBlocks();
    document()->setUndoRedoEnabled(true);
    // The caret Qt shows stands where edits act while none was placed: at the end.
    moveCursor(QTextCursor::End);
    restyle();
}

EditorText EditorTextField::value() const {
    const QTextCursor c = textCursor();
    if (_selectionUnset) return {toPlainText(), -1, -1};
    return {toPlainText(), c.selectionStart(), c.selectionEnd()};
}

void EditorTextField::_replace(const QString& text, int caret) {
    const EditorTextChange change = EditorEdits::changeBetween(toPlainText(), text);
    QTextCursor c(document());
    c.beginEditBlock();
    c.setPosition(change.start);
    c.setPosition(change.start + change.removed, QTextCursor::KeepAnchor);
    c.insertText(change.inserted);
    c.endEditBlock();
    c.setPosition(qBound(0, caret, document()->characterCount() - 1));
    setTextCursor(c);
}

void EditorTextField::apply(const EditorEditResult& edit) {
    _replace(edit.text, edit.caret);
    _selectionUnset = false;
    _focusBack();
}

void EditorTextField::replaceAll(const QString& text) {
    _replace(text, int(text.size()));
    _selectionUnset = true;
    _focusBack();
}

void EditorTextField::_focusBack() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isVisible() && !hasFocus()) setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void EditorTextField::mousePressEvent(QMouseEvent* event) {
    _selectionUnset = false;
    QTextEdit::mousePressEvent(event);
}

void EditorTextField::keyPressEvent(QKeyEvent* event) {
    _selectionUnset = false;
    QTextEdit::keyPressEvent(event);
}

void EditorTextField::_formatBlocks() {
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(kLineHeightPercent, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(format);
}

void EditorTextField::restyle() {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    QFont font = theme.font(TextStyle::bodyLarge);
    font.setPixelSize(kTextPixelSize);
    setFont(font);
    document()->setDocumentMargin(Theme::margin);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, Theme::withAlpha(c.onSurface, 0.2));
    setPalette(p);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; color: %1; }")
                      .arg(c.onSurface.name(QColor::HexArgb)));
}
