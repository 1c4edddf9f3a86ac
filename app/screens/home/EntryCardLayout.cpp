#include "EntryCardLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <QtMath>
#include <limits>

using namespace EntryCardMetrics;
using Kind = EntryCardText::Body::Kind;

void EntryCardTextBlock::draw(QPainter& p, const QColor& color) const {
    if (runs.isEmpty()) return;
    p.setPen(color);
    for (const QGlyphRun& run : runs)
        p.drawGlyphRun(rect.topLeft(), run);
    if (strikes.isEmpty()) return;
    p.setPen(QPen(color, QFontMetricsF(font).lineWidth()));
    for (const QLineF& line : strikes)
        p.drawLine(line.translated(rect.topLeft()));
}

namespace {

QTextLayout* laidOut(QTextLayout& layout, const QFont& font, bool wrap) {
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setFont(font);
    layout.setTextOption(option);
    return &layout;
}

// `text` on one line at `y`, cut to `width` with an ellipsis: the cut is found on the shaped text,
// at a character boundary, so the text is shaped twice at most.
QList<QGlyphRun> elided(const QString& text, const QFont& font, qreal width, qreal y, qreal* shownWidth) {
    const QString ellipsis(QChar(0x2026));
    QTextLayout whole(text);
    laidOut(whole, font, false);
    whole.beginLayout();
    QTextLine line = whole.createLine();
    line.setLineWidth(std::numeric_limits<int>::max() / 4);
    whole.endLayout();
    const qreal room = width - QFontMetricsF(font).horizontalAdvance(ellipsis);
    const int cut = room > 0 ? line.xToCursor(room, QTextLine::CursorOnCharacter) : 0;
    int end = cut;
    // Only whole characters that fit, and no space before the ellipsis.
    while (end > 0 && line.cursorToX(end) > room)
        --end;
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    QTextLayout shown(text.left(end) + ellipsis);
    laidOut(shown, font, false);
    shown.beginLayout();
    QTextLine out = shown.createLine();
    out.setLineWidth(std::numeric_limits<int>::max() / 4);
    out.setPosition(QPointF(0, y));
    shown.endLayout();
    *shownWidth = out.naturalTextWidth();
    return out.glyphRuns();
}

} // namespace

EntryCardTextBlock EntryCardTextBlock::make(const QString& text, const QFont& font, qreal width,
                                            int maxLines) {
    EntryCardTextBlock b;
    b.font = font;
    const QFontMetricsF fm(font);
    b.lineHeight = fm.height();
    b.rect = QRectF(0, 0, width, 0);
    if (text.isEmpty() || maxLines <= 0 || width <= 0) return b;

    // Only what can stand on `maxLines` lines is shaped: a long note's preview is thousands of
    // characters, and shaping them all for three lines made every new card cost milliseconds.
    // The bound allows lines of characters at half the average width; the rest is elided anyway.
    const qsizetype fits = qsizetype(maxLines * (width / qMax<qreal>(1.0, fm.averageCharWidth() / 2) + 2));
    const QString clipped = text.size() > fits ? text.left(fits) : text;

    // Shaped once here, drawn from the glyphs on every paint.
    QTextLayout layout(clipped);
    laidOut(layout, font, maxLines > 1);
    layout.beginLayout();
    int elideFrom = -1;
    QList<QTextLine> kept;
    for (int i = 0; i < maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, i * b.lineHeight));
        const bool more = line.textStart() + line.textLength() < text.size();
        const bool tooWide = line.naturalTextWidth() > width;
        if (tooWide || (i == maxLines - 1 && more)) {
            elideFrom = line.textStart();
            break;
        }
        kept << line;
    }
    layout.endLayout();
    for (const QTextLine& line : kept) {
        b.runs << line.glyphRuns();
        b.lineWidths << line.naturalTextWidth();
        if (b.lineCount++ == 0) b.firstLineWidth = line.naturalTextWidth();
    }
    if (elideFrom >= 0) {
        qreal shownWidth = 0;
        b.runs << elided(clipped.mid(elideFrom), font, width, b.lineCount * b.lineHeight, &shownWidth);
        b.lineWidths << shownWidth;
        if (b.lineCount++ == 0) b.firstLineWidth = shownWidth;
    }
    // Glyph runs leave the font's decorations out; the strike-out line is drawn with them.
    if (font.strikeOut())
        for (int i = 0; i < b.lineCount; ++i) {
            const qreal y = i * b.lineHeight + fm.ascent() - fm.strikeOutPos();
            b.strikes << QLineF(0, y, b.lineWidths.value(i), y);
        }
    b.rect.setHeight(b.height());
    return b;
}

EntryCard::Layout EntryCard::Layout::make(const EntryCard& c, int width) {
    const Theme& theme = Theme::instance();
    Layout l;
    l.width = width;
    l.card = QRectF(0.5, 0.5, width - 1.0, 0);
    const qreal inner = width - 2.0 * padding;

    l.date = EntryCardTextBlock::make(c._date, theme.font(TextStyle::labelSmall), width, 1);
    const qreal dateWidth = l.date.firstLineWidth;
    const QFont titleFont = theme.font(TextStyle::titleMedium);

    qreal y = 0;
    if (c._hasPicture) {
        l.header = QRectF(0, 0, width, kPictureHeight);
        if (c._voice) l.micOnPicture = QRectF(pictureInset, pictureInset, micBadge, micBadge);
        l.date.moveTo(width - pictureInset - dateWidth, pictureInset + (micBadge - l.date.lineHeight) / 2);
        const qreal titleWidth = width - 2.0 * pictureInset;
        l.title = EntryCardTextBlock::make(c._title, titleFont, titleWidth, titleLines);
        l.title.moveTo(pictureInset, kPictureHeight - pictureInset - l.title.height());
        y = kPictureHeight;
    } else {
        y = padding;
        const qreal titleWidth = inner - (dateWidth > 0 ? dateWidth + gap : 0);
        l.title = EntryCardTextBlock::make(c._title, titleFont, titleWidth, titleLines);
        l.title.moveTo(padding, y);
        // The date sits on the title's first line.
        const qreal firstLine = qMax(l.title.lineHeight, l.date.lineHeight);
        l.date.moveTo(width - padding - dateWidth, y + (firstLine - l.date.lineHeight) / 2);
        y += qMax(l.title.height(), firstLine);
    }

    // Below the title: the body, then the status row, each after a gap; a picture note with
    // neither ends with its picture.
    const QFont previewFont = theme.font(TextStyle::bodyMedium);
    const bool hasBody =
        c._body.kind != Kind::none && !(c._body.kind == Kind::text && c._body.preview.isEmpty());
    const bool hasStatus = c._hasStatusRow();
    auto startBlock = [&](bool first) { y += first && c._hasPicture ? padding : gap; };
    if (hasBody) {
        startBlock(true);
        switch (c._body.kind) {
        case Kind::voice: {
            const qreal textX = padding + micBadge + gap;
            l.preview = EntryCardTextBlock::make(c._body.preview, previewFont, width - padding - textX,
                                                 voicePreviewLines);
            const qreal h = qMax<qreal>(micBadge, l.preview.height());
            l.bodyMic = QRectF(padding, y + (h - micBadge) / 2, micBadge, micBadge);
            l.preview.moveTo(textX, y + (h - l.preview.height()) / 2);
            y += h;
            break;
        }
        case Kind::checklist: {
            l.progress = QRectF(padding, y, inner, progressHeight);
            y += progressHeight;
            for (const EntryCardText::ChecklistItem& item : c._body.items) {
                y += l.items.isEmpty() ? gap : itemSpacing;
                Item row;
                row.ticked = item.ticked;
                QFont font = previewFont;
                font.setStrikeOut(item.ticked);
                row.text = EntryCardTextBlock::make(item.text, font, inner - itemIcon - gap, 1);
                const qreal h = qMax<qreal>(itemIcon, row.text.lineHeight);
                row.icon = QRectF(padding, y + (h - itemIcon) / 2, itemIcon, itemIcon);
                row.text.rect = QRectF(padding + itemIcon + gap, y + (h - row.text.lineHeight) / 2,
                                       inner - itemIcon - gap, row.text.lineHeight);
                l.items << row;
                y += h;
            }
            break;
        }
        case Kind::text:
            l.preview = EntryCardTextBlock::make(c._body.preview, previewFont, inner, previewLines);
            l.preview.moveTo(padding, y);
            y += l.preview.height();
            break;
        case Kind::none:
            break;
        }
    }
    if (hasStatus) {
        startBlock(!hasBody);
        const QFont labelFont = theme.font(TextStyle::labelSmall);
        const QString label = EntryCardText::processingLabel(c._pending);
        l.label = EntryCardTextBlock::make(label, labelFont, inner - spinner - gap - pin - gap, 1);
        const qreal h = qMax<qreal>(qMax<qreal>(spinner, pin), l.label.lineHeight);
        if (!label.isEmpty()) {
            l.spinnerBox = QRectF(padding, y + (h - spinner) / 2, spinner, spinner);
            l.label.rect = QRectF(padding + spinner + gap, y + (h - l.label.lineHeight) / 2,
                                  l.label.rect.width(), l.label.lineHeight);
        }
        if (c._entry.isPinned()) l.pinBox = QRectF(width - padding - pin, y + (h - pin) / 2, pin, pin);
        y += h;
    }
    if (hasBody || hasStatus || !c._hasPicture) y += padding;

    l.height = qCeil(y);
    l.card.setHeight(l.height - 1.0);
    if (c._hasPicture) {
        // Inside the border, so the picture never covers it; a card that ends with its picture has
        // its bottom corners rounded too.
        constexpr qreal b = Theme::cardBorderWidth;
        const qreal r = Theme::cardRadius - b;
        QPainterPath inner;
        inner.addRoundedRect(QRectF(b, b, width - 2 * b, l.height - 2 * b), r, r);
        QPainterPath header;
        header.addRect(l.header.adjusted(0, 0, 0, l.height == kPictureHeight ? -b : 0));
        l.headerClip = inner.intersected(header);
    }
    l.checkBadgeBox = QRectF(width - checkBadgeInset - checkBadge, checkBadgeInset, checkBadge, checkBadge);
    return l;
}
