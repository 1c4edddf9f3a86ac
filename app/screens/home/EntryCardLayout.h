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

// Text broken into at most a given number of lines, the last one elided when the text goes on. It
// is shaped once, when the card is laid out; painting draws the glyphs.
struct EntryCardTextBlock {
    QList<QGlyphRun> runs;
    QList<QLineF> strikes; // for a struck-out font
    QList<qreal> lineWidths;
    int lineCount = 0;
    qreal firstLineWidth = 0;
    QFont font;
    qreal lineHeight = 0;
    QRectF rect;

    static EntryCardTextBlock make(const QString& text, const QFont& font, qreal width, int maxLines);
    qreal height() const { return lineCount * lineHeight; }
    void moveTo(qreal x, qreal y) { rect.moveTo(x, y); }
    void draw(QPainter& p, const QColor& color) const;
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
