#include "EntryCardLayout.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QtMath>

using namespace EntryCardMetrics;
using Kind = EntryCardText::Body::Kind;

EntryCardTextBlock EntryCardTextBlock::make(const QString& text, const QFont& font, qreal width,
                                            int maxLines) {
    EntryCardTextBlock b;
    b.font = font;
    const QFontMetricsF fm(font);
    b.lineHeight = fm.height();
    b.ascent = fm.ascent();
    if (!text.isEmpty() && maxLines > 0 && width > 0) {
        // Only what can stand on `maxLines` lines is shaped: a long note's preview is thousands of
        // characters, and shaping them all for three lines made every new card cost milliseconds.
        // The bound allows lines of characters at half the average width; the rest is elided anyway.
        const qsizetype fits =
            qsizetype(maxLines * (width / qMax<qreal>(1.0, fm.averageCharWidth() / 2) + 2));
        const QString clipped = text.size() > fits ? text.left(fits) : text;
        if (maxLines == 1 || fm.horizontalAdvance(clipped) <= width) {
            b.lines << fm.elidedText(clipped, Qt::ElideRight, width);
        } else {
            QTextLayout layout(clipped, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (int i = 0; i < maxLines; ++i) {
                QTextLine line = layout.createLine();
                if (!line.isValid()) break;
                line.setLineWidth(width);
                const int start = line.textStart();
                const bool last = i == maxLines - 1;
                if (last && start + line.textLength() < clipped.size()) {
                    b.lines << fm.elidedText(clipped.mid(start), Qt::ElideRight, width);
                    break;
                }
                b.lines << clipped.mid(start, line.textLength()).trimmed();
            }
            layout.endLayout();
        }
    }
    b.rect = QRectF(0, 0, width, b.height());
    return b;
}

EntryCard::Layout EntryCard::Layout::make(const EntryCard& c, int width) {
    const Theme& theme = Theme::instance();
    Layout l;
    l.width = width;
    l.card = QRectF(0.5, 0.5, width - 1.0, 0);
    const qreal inner = width - 2.0 * padding;

    const QFont dateFont = theme.font(TextStyle::labelSmall);
    const QFontMetricsF dateMetrics(dateFont);
    const qreal dateWidth = dateMetrics.horizontalAdvance(c._date);
    const QFont titleFont = theme.font(TextStyle::titleMedium);

    qreal y = 0;
    if (c._hasPicture) {
        l.header = QRectF(0, 0, width, kPictureHeight);
        if (c._voice) l.micOnPicture = QRectF(pictureInset, pictureInset, micBadge, micBadge);
        l.date = QRectF(width - pictureInset - dateWidth, pictureInset, dateWidth, micBadge);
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
        const qreal firstLine = qMax(l.title.lineHeight, dateMetrics.height());
        l.date = QRectF(width - padding - dateWidth, y, dateWidth, firstLine);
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
    l.checkBadgeBox = QRectF(width - checkBadgeInset - checkBadge, checkBadgeInset, checkBadge, checkBadge);
    return l;
}
