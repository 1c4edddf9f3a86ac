#include "ReviewEntryCard.h"

#include "models/Skill.h"
#include "services/content/ThumbnailService.h"
#include "ui/Accessibility.h"
#include "ui/IconButton.h"
#include "ui/Icons.h"
#include "ui/ImageLoader.h"
#include "ui/TextButton.h"
#include "ui/Theme.h"
#include "utils/DateFormats.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QtMath>

namespace {
constexpr int kBand = 120;
constexpr int kPadding = 16;
constexpr int kRowGap = 12;
constexpr int kRowHeight = 32;
constexpr int kContentPx = 15;
constexpr int kVoicePx = 14;
constexpr int kDatePx = 11;
constexpr int kButtonPx = 13;
constexpr int kMicSize = 16;
constexpr int kMaxLines = 2;
constexpr int kPictureDecodeHeight = 480;
const QString kPlaceholder = QStringLiteral("reindexing_placeholder");

QFont pixelFont(TextStyle style, int px) {
    QFont f = Theme::instance().font(style);
    f.setPixelSize(px);
    return f;
}

int lineHeight(int px) {
    return QFontMetrics(pixelFont(TextStyle::bodyLarge, px)).height();
}

// The band is drawn for a first picture that the index names, other than the stand-in a rebuilt
// index row carries until its note is read again.
bool wantsBand(const Entry& e) {
    const QStringList paths = e.imagePaths();
    return !paths.isEmpty() && !paths.first().isEmpty() && !paths.first().contains(kPlaceholder);
}

bool isVoice(const Entry& e) {
    return e.content().isEmpty() &&
           ((e.audioPath() && !e.audioPath()->isEmpty()) || e.tags().contains(QStringLiteral("voice")));
}

// The note's text as listed, "Voice Note" for a recording without text; a skill reads as its name,
// since its note is a prompt template under the name's heading.
QString cardText(const Entry& e) {
    if (e.content().isEmpty()) return isVoice(e) ? QStringLiteral("Voice Note") : QString();
    if (e.tags().contains(QStringLiteral("skill"))) return Skill::fromEntry(e).name();
    return e.content();
}

// The card as a screen reader says it: its first line of text (a heading without its marks), whether
// it is a recording, and its date.
QString spokenName(const QString& text, bool voice, const QString& date, ReviewEntryCard::Kind kind) {
    QString first;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        first = line.trimmed();
        while (first.startsWith(QLatin1Char('#'))) first = first.mid(1).trimmed();
        if (!first.isEmpty()) break;
    }
    if (first.isEmpty())
        first = kind == ReviewEntryCard::Kind::trash ? QStringLiteral("Trashed note") : QStringLiteral("Archived note");
    QStringList parts{first.left(80)};
    if (voice && first != QStringLiteral("Voice Note")) parts.append(QStringLiteral("voice note"));
    if (!date.isEmpty()) parts.append(date);
    return parts.join(QStringLiteral(", "));
}

QList<ImageLoader::Candidate> candidatesFor(const QString& path) {
    QList<ImageLoader::Candidate> out;
    try {
        out.append({ThumbnailService::thumbnailPath(path), 0});
    } catch (const std::logic_error&) {
    }
    out.append({path, kPictureDecodeHeight});
    return out;
}
} // namespace

ReviewEntryCard::ReviewEntryCard(Kind kind, QWidget* parent)
    : Card(parent)
    , _kind(kind) {
    const bool trash = kind == Kind::trash;
    setObjectName(trash ? QStringLiteral("trashEntryCard") : QStringLiteral("archiveEntryCard"));
    _primary = new TextButton(trash ? QStringLiteral("restoreButton") : QStringLiteral("unarchiveButton"),
                              trash ? QStringLiteral("Restore") : QStringLiteral("Unarchive"), this);
    _primary->setCompact(true);
    _primary->setPixelSize(kButtonPx);
    if (trash) _primary->setLeadingIcon(QStringLiteral("restore"));
    _secondary =
        new IconButton(trash ? QStringLiteral("deleteForeverButton") : QStringLiteral("trashButton"),
                       trash ? QStringLiteral("delete_forever") : QStringLiteral("delete_outline"),
                       trash ? QStringLiteral("Delete permanently") : QStringLiteral("Move to trash"), this);
    _secondary->setButtonSize(kRowHeight + 4, 20);
    connect(_primary, &TextButton::clicked, this, [this] { emit primaryRequested(_entry); });
    connect(_secondary, &IconButton::clicked, this, [this] { emit secondaryRequested(_entry); });
    if (!trash) {
        setPressable(true);
        connect(this, &Card::clicked, this, [this] { emit openRequested(_entry); });
    }
    auto recolour = [this, trash] {
        const ColorScheme& c = Theme::instance().colors();
        _secondary->setIconColor(trash ? Theme::withAlpha(c.error, 0.7) : Theme::withAlpha(c.onSurface, 0.3));
        update();
    };
    connect(&Theme::instance(), &Theme::changed, this, recolour);
    recolour();
}

void ReviewEntryCard::setEntry(const Entry& entry) {
    _entry = entry;
    _voice = isVoice(entry);
    _text = cardText(entry);
    _date = formatShortDate(entry.updatedAt());
    _hasBand = wantsBand(entry) && QFileInfo::exists(entry.imagePaths().first());
    const QString spoken = spokenName(_text, _voice, _date, _kind);
    setAccessibleName(spoken);
    // Several cards show the same two buttons: each says which note it acts on.
    _primary->setAccessibleName(Accessibility::actingOn(_primary->text(), spoken));
    _secondary->setAccessibleName(Accessibility::actingOn(_secondary->toolTip(), spoken));
    _requestPicture();
    _place();
    update();
}

int ReviewEntryCard::estimateHeight(const Entry& entry) {
    const QString text = cardText(entry);
    int lines = 0;
    if (!text.isEmpty()) lines = text.size() > 60 || text.contains(QLatin1Char('\n')) ? 2 : 1;
    int h = 2 * kPadding + lines * lineHeight(kContentPx) + (lines ? kRowGap : 0) + kRowHeight;
    if (wantsBand(entry)) h += kBand;
    return h;
}

QStringList ReviewEntryCard::_lines(int width) const {
    if (_text.isEmpty()) return {};
    const int textWidth = std::max(1, width - 2 * kPadding - (showsMicrophone() ? kMicSize + Theme::gap : 0));
    if (_voice) return {_text};
    const QFont font = pixelFont(TextStyle::bodyLarge, kContentPx);
    const QFontMetrics fm(font);
    // The text as listed, its line breaks kept, wrapped to the card; what does not fit on the second
    // line is cut with an ellipsis.
    QString text = _text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto clean = [](QString line) {
        line.replace(QChar::LineSeparator, QLatin1Char(' '));
        return line.trimmed();
    };
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList out;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(textWidth);
        if (out.size() == kMaxLines - 1) {
            const QString last = clean(text.mid(line.textStart(), line.textLength()));
            const bool more = line.textStart() + line.textLength() < text.size();
            out.append(more ? fm.elidedText(last + QChar(0x2026), Qt::ElideRight, textWidth) : last);
            break;
        }
        out.append(clean(text.mid(line.textStart(), line.textLength())));
    }
    layout.endLayout();
    return out;
}

int ReviewEntryCard::heightForWidth(int width) const {
    const int lines = int(_lines(width).size());
    const int lh = _voice ? lineHeight(kVoicePx) : lineHeight(kContentPx);
    int h = 2 * kPadding + lines * lh + (lines ? kRowGap : 0) + kRowHeight;
    if (_hasBand) h += kBand;
    return h;
}

void ReviewEntryCard::resizeEvent(QResizeEvent* event) {
    Card::resizeEvent(event);
    _place();
    if (_hasBand && _pictureAskedFor != QSize(width(), kBand) * devicePixelRatioF()) _requestPicture();
}

void ReviewEntryCard::_place() {
    const int rowTop = height() - kPadding - kRowHeight;
    const int right = width() - kPadding / 2;
    _secondary->move(right - _secondary->width(), rowTop + (kRowHeight - _secondary->height()) / 2);
    _primary->move(_secondary->x() - _primary->sizeHint().width(), rowTop);
    _primary->resize(_primary->sizeHint());
}

void ReviewEntryCard::_requestPicture() {
    ++_pictureRequest;
    _pixmap = QPixmap();
    _picture = _hasBand ? Picture::loading : Picture::none;
    _pictureAskedFor = {};
    if (!_hasBand || !testAttribute(Qt::WA_Resized) || width() <= 0) return;
    _pictureAskedFor = QSize(qCeil(width() * devicePixelRatioF()), qCeil(kBand * devicePixelRatioF()));
    const auto candidates = candidatesFor(_entry.imagePaths().first());
    const QPixmap hit = ImageLoader::instance().cached(candidates, _pictureAskedFor);
    if (!hit.isNull()) {
        _pixmap = hit;
        _picture = Picture::shown;
        return;
    }
    const quint64 request = _pictureRequest;
    ImageLoader::instance().load(candidates, _pictureAskedFor, {}, this,
                                 [this, request](const QPixmap& pixmap) {
                                     if (request != _pictureRequest) return;
                                     _pixmap = pixmap;
                                     _picture = pixmap.isNull() ? Picture::broken : Picture::shown;
                                     update();
                                 });
}

void ReviewEntryCard::paintEvent(QPaintEvent* event) {
    Card::paintEvent(event);
    const ColorScheme& c = Theme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    int y = 0;
    if (_hasBand) {
        const QRectF band(0, 0, width(), kBand);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, width(), kBand + Theme::cardRadius), Theme::cardRadius,
                            Theme::cardRadius);
        QPainterPath bottom;
        bottom.addRect(band);
        p.save();
        p.setClipPath(clip.intersected(bottom));
        if (_picture == Picture::shown) {
            p.drawPixmap(band, _pixmap, QRectF(_pixmap.rect()));
        } else {
            p.fillRect(band, Theme::withAlpha(c.onSurface, 0.1));
            if (_picture == Picture::broken)
                Icons::draw(p, QRectF(band.center() - QPointF(20, 20), QSizeF(40, 40)),
                            QStringLiteral("broken_image"), Theme::withAlpha(c.onSurface, 0.2));
        }
        p.restore();
        y = kBand;
    }
    y += kPadding;
    const QStringList lines = _lines(width());
    if (!lines.isEmpty()) {
        int x = kPadding;
        if (_voice) {
            const int lh = lineHeight(kVoicePx);
            if (showsMicrophone()) {
                Icons::draw(p, QRectF(x, y + (lh - kMicSize) / 2.0, kMicSize, kMicSize),
                            QStringLiteral("mic"), Theme::withAlpha(c.primary, 0.5));
                x += kMicSize + Theme::gap;
            }
            p.setFont(pixelFont(TextStyle::bodyMedium, kVoicePx));
            p.setPen(Theme::withAlpha(c.onSurface, 0.6));
            p.drawText(QRect(x, y, width() - x - kPadding, lh), Qt::AlignLeft | Qt::AlignVCenter,
                       lines.first());
            y += lh;
        } else {
            const int lh = lineHeight(kContentPx);
            p.setFont(pixelFont(TextStyle::bodyLarge, kContentPx));
            p.setPen(Theme::withAlpha(c.onSurface, 0.8));
            for (const QString& line : lines) {
                p.drawText(QRect(x, y, width() - x - kPadding, lh), Qt::AlignLeft | Qt::AlignVCenter, line);
                y += lh;
            }
        }
        y += kRowGap;
    }
    p.setFont(pixelFont(TextStyle::labelSmall, kDatePx));
    p.setPen(Theme::withAlpha(c.onSurface, 0.2));
    const int rowTop = height() - kPadding - kRowHeight;
    p.drawText(QRect(kPadding, rowTop, _primary->x() - kPadding, kRowHeight),
               Qt::AlignLeft | Qt::AlignVCenter, _date);
}
