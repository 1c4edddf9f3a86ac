#pragma once
// The card's geometry for one width, shared by EntryCard.cpp (sizes, events) and
// EntryCardPaint.cpp (painting).

#include "screens/home/EntryCard.h"

#include <QFont>
#include <QGlyphRun>
#include <QLineF>
#include <QPainterPath>
#include <QRectF>
#include <QStringList>

#include <optional>

#include "ui/ImageLoader.h"
#include "ui/Theme.h"

// Sizes of the card's parts, in logical pixels.
namespace EntryCardMetrics {
constexpr int padding = Theme::margin;
constexpr int gap = Theme::gap;
constexpr int pictureInset = 12; // title, badge and date over the picture
constexpr int micBadge = 24;
constexpr int micIcon = 14;
constexpr int progressHeight = 4;
constexpr int itemIcon = 18;
constexpr int itemSpacing = 4;
constexpr int spinner = 12;
constexpr qreal spinnerStroke = 1.5;
constexpr int pin = 16;
constexpr int checkBadge = 24;
constexpr int checkBadgeInset = 8;
constexpr int selectedBorder = 2;
constexpr int brokenIcon = 48;
constexpr int previewLines = 3;
constexpr int voicePreviewLines = 2;
constexpr int titleLines = 2;
} // namespace EntryCardMetrics

// Text broken into at most a given number of lines, the last one elided when the text goes on. Its
// line count, and so its height, is known once the card is laid out; the glyphs are shaped then
// too, or on the first paint where the line count could be told from the characters' widths alone
// (most cards of a list are laid out long before they are seen, if ever).
struct EntryCardTextBlock {
    struct Glyphs {
        QList<QGlyphRun> runs;
        QList<QLineF> strikes; // for a struck-out font
        QList<qreal> lineWidths;
        qreal firstLineWidth = 0;
    };
    int lineCount = 0;
    QFont font;
    qreal lineHeight = 0;
    QRectF rect;

    static EntryCardTextBlock make(const QString& text, const QFont& font, qreal width, int maxLines);
    // The block shaped from the first `shapeLimit` characters of `text`; when `checked`, nothing
    // where the block came near their end, as it might have come out otherwise with more.
    static std::optional<EntryCardTextBlock> makeShaping(const QString& text, const QFont& font, qreal width,
                                                         int maxLines, qsizetype shapeLimit,
                                                         bool checked = true);
    // Shapes the text now if that was left for later.
    const Glyphs& glyphs() const;
    qreal firstLineWidth() const { return glyphs().firstLineWidth; }
    qreal height() const { return lineCount * lineHeight; }
    void moveTo(qreal x, qreal y) { rect.moveTo(x, y); }
    void draw(QPainter& p, const QColor& color) const;

private:
    static EntryCardTextBlock _shaped(const QString& text, const QFont& font, qreal width, int maxLines);
    mutable std::optional<Glyphs> _glyphs;
    // What a block left unshaped is made from.
    QString _text;
    qreal _width = 0;
    int _maxLines = 0;
};

// The picture header's finished look, baked into the picture by ImageLoader's worker: the scrim
// over it and the card's rounded corners. Painting it is then one copy.
namespace EntryCardHeader {
// The scrim's gradient over `shape`, from its top to its bottom.
void paintVeil(QPainter& p, const QPainterPath& shape, const QColor& scrim);
ImageLoader::Finish finish(const QPainterPath& clip, const QColor& scrim, qreal dpr);
} // namespace EntryCardHeader

struct EntryCard::Layout {
    int width = 0;
    int height = 0;
    QRectF card;             // the outline, half a pixel in for a crisp 1 px border
    QRectF header;           // picture notes
    QPainterPath headerClip; // the header inside the border, rounded where the card is
    QRectF micOnPicture;
    EntryCardTextBlock date;
    EntryCardTextBlock title;
    QRectF bodyMic;
    EntryCardTextBlock preview;
    QRectF progress;
    struct Item {
        QRectF icon;
        EntryCardTextBlock text;
        bool ticked = false;
    };
    QList<Item> items;
    QRectF spinnerBox;
    EntryCardTextBlock label;
    QRectF pinBox;
    QRectF checkBadgeBox;

    static Layout make(const EntryCard& card, int width);
};
