#include "EntryCardLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <QtMath>
#include <limits>
#include <optional>

using namespace EntryCardMetrics;
using Kind = EntryCardText::Body::Kind;

void EntryCardTextBlock::draw(QPainter& p, const QColor& color) const {
    const Glyphs& g = glyphs();
    if (g.runs.isEmpty()) return;
    p.setPen(color);
    for (const QGlyphRun& run : g.runs)
        p.drawGlyphRun(rect.topLeft(), run);
    if (g.strikes.isEmpty()) return;
    p.setPen(QPen(color, QFontMetricsF(font).lineWidth()));
    for (const QLineF& line : g.strikes)
        p.drawLine(line.translated(rect.topLeft()));
}

const EntryCardTextBlock::Glyphs& EntryCardTextBlock::glyphs() const {
    if (!_glyphs) _glyphs = *_shaped(_text, font, _width, _maxLines)._glyphs;
    return *_glyphs;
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
// at a character boundary, so the text is shaped twice at most. `*reach` is how far into `text`
// the cut looked.
QList<QGlyphRun> elided(const QString& text, const QFont& font, qreal width, qreal y, qreal* shownWidth,
                        qsizetype* reach) {
    const QString ellipsis(QChar(0x2026));
    QTextLayout whole(text);
    laidOut(whole, font, false);
    whole.beginLayout();
    QTextLine line = whole.createLine();
    line.setLineWidth(std::numeric_limits<int>::max() / 4);
    whole.endLayout();
    const qreal room = width - QFontMetricsF(font).horizontalAdvance(ellipsis);
    const int cut = room > 0 ? line.xToCursor(room, QTextLine::CursorOnCharacter) : 0;
    *reach = cut;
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

// The line count of `text` told from its characters' advances alone, where these settle it: one
// line when even with generous kerning it fits, all `maxLines` when even with ligatures and tight
// kerning it needs more than one line less. Only characters whose advance is their own (no
// combining marks, no line breaks, no fallback fonts in Latin text) are summed.
std::optional<int> linesWithoutShaping(const QString& text, const QFont& font, qreal width, int maxLines) {
    if (text.isEmpty()) return 0;
    if (maxLines == 1) return 1;
    const QFontMetricsF fm(font);
    qreal all = 0, ink = 0;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u >= 0x250) return std::nullopt;
        const qreal advance = fm.horizontalAdvance(ch);
        all += advance;
        if (u != u' ') ink += advance;
    }
    if (all * 1.25 + 1 <= width) return 1;
    if (ink * 0.75 > (maxLines - 1) * width) return maxLines;
    return std::nullopt;
}

// Characters past the furthest one a block's lines and cut looked at, needed before a shorter
// text is known to give the same block (shaping and line breaking look a little ahead).
constexpr qsizetype kLookAhead = 16;

} // namespace

EntryCardTextBlock EntryCardTextBlock::make(const QString& text, const QFont& font, qreal width,
                                            int maxLines) {
    if (width <= 0 || maxLines <= 0) return _shaped(text, font, width, maxLines);
    const std::optional<int> lines = linesWithoutShaping(text, font, width, maxLines);
    if (!lines) return _shaped(text, font, width, maxLines);
    EntryCardTextBlock b;
    b.font = font;
    b.lineHeight = QFontMetricsF(font).height();
    b.lineCount = *lines;
    b.rect = QRectF(0, 0, width, b.height());
    b._text = text;
    b._width = width;
    b._maxLines = maxLines;
    return b;
}

EntryCardTextBlock EntryCardTextBlock::_shaped(const QString& text, const QFont& font, qreal width,
                                               int maxLines) {
    // Only what can stand on `maxLines` lines is shaped: a long note's preview is thousands of
    // characters, and shaping them all for three lines made every new card cost milliseconds.
    // Lines of characters a little wider than the average are tried first, which is enough for
    // nearly all text; where the block reached the end of what was shaped, it is made again with
    // room for characters at half the average width, and only text narrower still (or long runs
    // of spaces, which a line takes in whole) is shaped in full.
    const qreal average = QFontMetricsF(font).averageCharWidth();
    for (const qreal charWidth : {average / 1.3, average / 2}) {
        const qsizetype limit = qsizetype(maxLines * (width / qMax<qreal>(1.0, charWidth) + 2));
        if (limit >= text.size()) break;
        if (std::optional<EntryCardTextBlock> b = makeShaping(text, font, width, maxLines, limit)) return *b;
    }
    return *makeShaping(text, font, width, maxLines, text.size(), false);
}

std::optional<EntryCardTextBlock> EntryCardTextBlock::makeShaping(const QString& text, const QFont& font,
                                                                  qreal width, int maxLines,
                                                                  qsizetype shapeLimit, bool checked) {
    EntryCardTextBlock b;
    b.font = font;
    const QFontMetricsF fm(font);
    b.lineHeight = fm.height();
    b.rect = QRectF(0, 0, width, 0);
    Glyphs& g = b._glyphs.emplace();
    if (text.isEmpty() || maxLines <= 0 || width <= 0) return b;

    const QString clipped = text.size() > shapeLimit ? text.left(shapeLimit) : text;
    // How far into `clipped` the lines and the cut looked: a block that looked near the end of a
    // clipped text might have come out otherwise with more of it.
    qsizetype reach = 0;

    // Shaped once here, drawn from the glyphs on every paint.
    QTextLayout layout(clipped);
    laidOut(layout, font, maxLines > 1);
    layout.beginLayout();
    int elideFrom = -1;
    QList<QTextLine> kept;
    for (int i = 0; i < maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            reach = clipped.size();
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, i * b.lineHeight));
        reach = qMax<qsizetype>(reach, line.textStart() + line.textLength());
        const bool more = line.textStart() + line.textLength() < text.size();
        const bool tooWide = line.naturalTextWidth() > width;
        if (tooWide || (i == maxLines - 1 && more)) {
            elideFrom = line.textStart();
            break;
        }
        kept << line;
    }
    layout.endLayout();
    QList<QGlyphRun> cut;
    qreal shownWidth = 0;
    if (elideFrom >= 0) {
        qsizetype cutReach = 0;
        cut = elided(clipped.mid(elideFrom), font, width, kept.size() * b.lineHeight, &shownWidth, &cutReach);
        // A single unwrapped line spans all it was given; only its cut says how far it looked.
        reach = maxLines == 1 ? elideFrom + cutReach : qMax(reach, elideFrom + cutReach);
    }
    if (checked && clipped.size() < text.size() && reach + kLookAhead > clipped.size()) return std::nullopt;

    for (const QTextLine& line : kept) {
        g.runs << line.glyphRuns();
        g.lineWidths << line.naturalTextWidth();
        if (b.lineCount++ == 0) g.firstLineWidth = line.naturalTextWidth();
    }
    if (elideFrom >= 0) {
        g.runs << cut;
        g.lineWidths << shownWidth;
        if (b.lineCount++ == 0) g.firstLineWidth = shownWidth;
    }
    // Glyph runs leave the font's decorations out; the strike-out line is drawn with them.
    if (font.strikeOut())
        for (int i = 0; i < b.lineCount; ++i) {
            const qreal y = i * b.lineHeight + fm.ascent() - fm.strikeOutPos();
            g.strikes << QLineF(0, y, g.lineWidths.value(i), y);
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
    const qreal dateWidth = l.date.firstLineWidth();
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
