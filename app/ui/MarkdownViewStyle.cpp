// The look of the text once the Markdown reader has built it: fonts, colours, spacing and line
// pitch over the reader's own formats, and what the view paints under the text (the boxes of code
// blocks, the bars of quotes, the bullets of lists).

#include "MarkdownView.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

namespace {
// QTextCharFormat::setFont also writes a zero point size for a font sized in pixels, which then wins
// over the pixel size: set the properties one by one.
void setFontOf(QTextCharFormat& format, const QFont& font) {
    format.setFontFamilies(font.families());
    format.setFontWeight(font.weight());
    format.setFontItalic(font.italic());
    if (font.pixelSize() > 0)
        format.setProperty(QTextFormat::FontPixelSize, font.pixelSize());
    else
        format.setFontPointSize(font.pointSizeF());
    format.setFontFixedPitch(font.fixedPitch());
}

// The reader marks a fenced block as not breakable and an indented one only by its language.
bool isCode(const QTextBlock& block) {
    if (!block.isValid()) return false;
    const QTextBlockFormat format = block.blockFormat();
    return format.nonBreakableLines() || format.hasProperty(QTextFormat::BlockCodeLanguage);
}

int quoteLevel(const QTextBlock& block) {
    return block.isValid() ? block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) : 0;
}

bool isBullet(const QTextBlock& block) {
    const QTextList* list = block.textList();
    if (!list) return false;
    const QTextListFormat::Style style = list->format().style();
    return style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
           style == QTextListFormat::ListSquare;
}

qreal pixelSizeOf(const QFont& font) {
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

// The top and the bottom of a block's lines, in document coordinates.
std::pair<qreal, qreal> linesOf(const QTextBlock& block) {
    const QTextLayout* layout = block.layout();
    const qreal y = layout->position().y();
    if (layout->lineCount() == 0) return {y, y};
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    return {y + layout->lineAt(0).y(), y + last.y() + last.height()};
}
} // namespace

void MarkdownView::_keepBreaks(QTextDocument* doc) {
    // A marked line end the reader joined to the next line (a space after the mark) is a line break
    // inside the paragraph; a mark at the end of a block only goes.
    const QString mark(lineBreakMark);
    QTextCursor edit(doc);
    edit.beginEditBlock();
    // The reader takes everything up to the next space into a bare link's address, the mark of the
    // line's end too; the address keeps what the person wrote, mouse and keyboard open the same.
    static const QString encodedMark = QString::fromLatin1(QUrl::toPercentEncoding(mark));
    struct Address {
        int position;
        int length;
        QString href;
    };
    QList<Address> addresses;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QString href = fragment.charFormat().anchorHref();
            if (!href.contains(mark) && !href.contains(encodedMark, Qt::CaseInsensitive)) continue;
            href.remove(mark).remove(encodedMark, Qt::CaseInsensitive);
            addresses.append({fragment.position(), fragment.length(), href});
        }
    for (const Address& address : addresses) {
        QTextCursor anchor(doc);
        anchor.setPosition(address.position);
        anchor.setPosition(address.position + address.length, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setAnchorHref(address.href);
        anchor.mergeCharFormat(format);
    }
    for (QTextCursor found = doc->find(mark); !found.isNull(); found = doc->find(mark, found.position())) {
        const int at = found.selectionStart();
        if (doc->characterAt(at + 1) == QLatin1Char(' ')) {
            found.setPosition(at);
            found.setPosition(at + 2, QTextCursor::KeepAnchor);
            found.insertText(QString(QChar::LineSeparator));
        } else {
            found.removeSelectedText();
        }
    }
    edit.endEditBlock();
}

void MarkdownView::_applyStyle(QTextDocument* doc) {
    // Collected first: a changed format may join a fragment with its neighbour under the iterator.
    struct Change {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<Change> changes;
    QList<std::pair<QTextBlock, QTextBlockFormat>> blocks;
    _decorations.clear();
    QSet<QTextTable*> tables;
    const int quoteIndent = _style.quoteBarWidth + _style.quoteGap;
    int deepestQuote = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat blockFormat = block.blockFormat();
        const int level = blockFormat.headingLevel();
        const int quote = quoteLevel(block);
        const bool code = isCode(block);
        QTextTable* table = QTextCursor(block).currentTable();
        const bool cell = table != nullptr;
        if (table) tables.insert(table);
        deepestQuote = std::max(deepestQuote, quote);
        // The items of a list follow each other at the pitch of its lines; the list as a whole keeps
        // the room of a paragraph. A table's cells get theirs from the cell padding.
        const QTextList* list = block.textList();
        const bool inList = list && list->itemNumber(block) >= 0;
        const bool nextInList = inList && block.next().isValid() && block.next().textList() == list;
        blockFormat.setBottomMargin(cell || nextInList ? 0 : _style.paragraphSpacing);
        if (inList && list->itemNumber(block) > 0) blockFormat.setTopMargin(0);
        if (quote > 0) {
            // The reader indents quotes by 40 on both sides; ours make room for their bars only.
            blockFormat.setLeftMargin(quote * quoteIndent);
            blockFormat.setRightMargin(0);
        }
        if (code) {
            // One box around the whole block: no gaps between its lines, room inside its edges.
            const bool first = !isCode(block.previous());
            const bool last = !isCode(block.next());
            blockFormat.setLeftMargin(blockFormat.leftMargin() + _style.codePadding);
            blockFormat.setRightMargin(_style.codePadding);
            blockFormat.setTopMargin(first ? _style.paragraphSpacing + _style.codePadding : 0);
            blockFormat.setBottomMargin(last ? _style.paragraphSpacing + _style.codePadding : 0);
            if (first) _decorations.append({Decoration::Kind::code, block, block});
            _decorations.last().last = block;
        } else if (level == 0 && !cell) {
            const qreal size = pixelSizeOf(quote > 0 ? _style.quote : _style.body);
            blockFormat.setLineHeight(size * _style.lineHeight, QTextBlockFormat::MinimumHeight);
        }
        if (isBullet(block)) {
            // The view draws the bullet itself, further from the text than the layout's one space.
            blockFormat.setProperty(QTextFormat::ListStyle, QTextListFormat::ListStyleUndefined);
            _decorations.append({Decoration::Kind::bullet, block, block});
        }
        blocks.append({block, blockFormat});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) continue;
            // The reader sizes headings relative to the document's font; our sizes replace that.
            QTextCharFormat change = format;
            change.clearProperty(QTextFormat::FontSizeAdjustment);
            if (code) {
                setFontOf(change, _style.code);
                change.clearBackground();
            } else if (format.fontFixedPitch()) {
                setFontOf(change, _style.code);
                change.setBackground(_style.codeBackground);
            } else if (level > 0) {
                QFont font = _style.headings[std::min(level, 6) - 1];
                font.setItalic(format.fontItalic());
                setFontOf(change, font);
            } else if (quote > 0) {
                QFont font = _style.quote;
                if (format.fontWeight() > QFont::Normal) font.setWeight(QFont::Weight(format.fontWeight()));
                setFontOf(change, font);
            }
            change.setForeground(format.isAnchor() ? _style.link
                                                   : (level > 0 ? _style.headingText : _style.text));
            if (format.isAnchor()) change.setFontUnderline(true);
            changes.append({fragment.position(), fragment.length(), change});
        }
    }
    // A bar for each level of a quote, along the blocks quoted at least that deep.
    for (int depth = 1; depth <= deepestQuote; ++depth) {
        bool open = false;
        for (const auto& [block, format] : std::as_const(blocks)) {
            if (quoteLevel(block) < depth) {
                open = false;
                continue;
            }
            if (!open) _decorations.append({Decoration::Kind::quote, block, block, depth});
            _decorations.last().last = block;
            open = true;
        }
    }
    // The first block's top margin and the last one's bottom margin are not laid out: a code block
    // at either end gets its room from the document's frame.
    for (QTextTable* table : std::as_const(tables)) {
        QTextTableFormat format = table->format();
        format.setBorderCollapse(false);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorder(1);
        format.setBorderBrush(_style.tableBorder);
        format.setCellSpacing(0);
        format.setCellPadding(_style.tableCellPadding);
        format.setTopMargin(_style.paragraphSpacing);
        format.setBottomMargin(_style.paragraphSpacing);
        table->setFormat(format);
    }
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setTopMargin(isCode(doc->firstBlock()) ? _style.codePadding : 0);
    frame.setBottomMargin(isCode(doc->lastBlock()) ? _style.codePadding : 0);
    doc->rootFrame()->setFrameFormat(frame);

    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (const auto& [block, format] : std::as_const(blocks))
        QTextCursor(block).setBlockFormat(format);
    for (const Change& change : std::as_const(changes)) {
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(change.format);
    }
    cursor.endEditBlock();
}

void MarkdownView::paintEvent(QPaintEvent* event) {
    if (!_decorations.isEmpty()) {
        QPainter painter(viewport());
        _paintDecorations(painter, event->rect());
    }
    QTextBrowser::paintEvent(event);
}

void MarkdownView::_paintDecorations(QPainter& painter, const QRect& exposed) {
    QTextDocument* doc = document();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QRectF visible = painter.transform().inverted().mapRect(QRectF(exposed));
    const qreal width = doc->textWidth() > 0 ? doc->textWidth() : viewport()->width();
    const QFontMetricsF bodyMetrics(_style.body);
    for (const Decoration& d : std::as_const(_decorations)) {
        if (!d.first.isValid() || !d.last.isValid() || d.first.layout()->lineCount() == 0) continue;
        const QPointF origin = d.first.layout()->position();
        const QTextLine firstLine = d.first.layout()->lineAt(0);
        const qreal top = linesOf(d.first).first;
        const qreal bottom = linesOf(d.last).second;
        QRectF area;
        switch (d.kind) {
        case Decoration::Kind::code: {
            const qreal left = origin.x() + firstLine.x() - _style.codePadding;
            area =
                QRectF(left, top - _style.codePadding, width - left, bottom - top + 2 * _style.codePadding);
            if (!area.intersects(visible)) continue;
            painter.setBrush(_style.codeBackground);
            painter.drawRoundedRect(area, _style.codeRadius, _style.codeRadius);
            break;
        }
        case Decoration::Kind::quote:
            area = QRectF(origin.x() + (d.level - 1) * (_style.quoteBarWidth + _style.quoteGap), top,
                          _style.quoteBarWidth, bottom - top);
            if (!area.intersects(visible)) continue;
            painter.fillRect(area, _style.quoteBar);
            break;
        case Decoration::Kind::bullet: {
            // A disc as wide as a third of a line, its middle at the middle of the small letters.
            const qreal size = bodyMetrics.lineSpacing() / 3;
            const QRectF text = firstLine.naturalTextRect();
            const qreal baseline = origin.y() + firstLine.y() + firstLine.ascent();
            area = QRectF(origin.x() + text.left() - _style.bulletGap - size,
                          baseline - bodyMetrics.xHeight() / 2 - size / 2, size, size);
            if (!area.intersects(visible)) continue;
            painter.setBrush(_style.text);
            painter.drawEllipse(area);
            break;
        }
        }
    }
}
