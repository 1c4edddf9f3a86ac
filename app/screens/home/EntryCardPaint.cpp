// Painting of EntryCard: the card's look from the theme and the geometry of EntryCardLayout.
#include "EntryCard.h"

#include "EntryCardLayout.h"
#include "ui/Icons.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

using namespace EntryCardMetrics;
using Kind = EntryCardText::Body::Kind;

namespace {

// Material state layers over the card: hovered, pressed, selected.
constexpr qreal kHoverLayer = 0.08;
constexpr qreal kPressedLayer = 0.12;
constexpr qreal kSelectedLayer = 0.12;
// The scrim over the picture: a light veil under the date at the top, darker under the title.
constexpr qreal kPictureTopVeil = 0.30;
constexpr qreal kPictureBottomVeil = 0.70;

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

// Text and badges over the darkened picture need the scheme's lightest text colour in both modes.
QColor overPicture(const ColorScheme& c) {
    return Theme::instance().isDark() ? c.onSurface : c.surface;
}

// The scrim without a picture under it (loading, broken), the same for every card of a width:
// drawn once and kept.
QPixmap veil(const QPainterPath& clip, const QColor& scrim, qreal dpr) {
    const QRectF area = clip.boundingRect();
    const QString key = QStringLiteral("entryCardVeil|%1|%2|%3|%4")
                            .arg(area.width())
                            .arg(area.height())
                            .arg(scrim.rgba())
                            .arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = QPixmap((area.size() * dpr).toSize() + QSize(1, 1));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.translate(-area.topLeft());
    EntryCardHeader::paintVeil(p, clip, scrim);
    p.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void drawMicBadge(QPainter& p, const QRectF& r, const ColorScheme& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.primaryContainer);
    p.drawEllipse(r);
    const qreal inset = (micBadge - micIcon) / 2.0;
    Icons::draw(p, r.adjusted(inset, inset, -inset, -inset), QStringLiteral("mic"), c.primary);
}

} // namespace

namespace EntryCardHeader {

void paintVeil(QPainter& p, const QPainterPath& shape, const QColor& scrim) {
    const QRectF r = shape.boundingRect();
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, withAlpha(scrim, kPictureTopVeil));
    gradient.setColorAt(0.35, withAlpha(scrim, 0));
    gradient.setColorAt(0.5, withAlpha(scrim, 0));
    gradient.setColorAt(1, withAlpha(scrim, kPictureBottomVeil));
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(shape, gradient);
}

ImageLoader::Finish finish(const QPainterPath& clip, const QColor& scrim, qreal dpr) {
    const QRectF area = clip.boundingRect();
    // In device pixels, where the filled picture lives.
    const QPainterPath shape = QTransform::fromScale(dpr, dpr).map(clip.translated(-area.topLeft()));
    const QString key = QStringLiteral("entryCardHeader|%1|%2|%3x%4")
                            .arg(scrim.rgba())
                            .arg(dpr)
                            .arg(area.width())
                            .arg(area.height());
    return {key, [shape, scrim, dpr](QImage& image) {
                QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
                out.fill(Qt::transparent);
                QPainter p(&out);
                p.setRenderHint(QPainter::Antialiasing);
                p.fillPath(shape, QBrush(image));
                paintVeil(p, shape, scrim);
                p.end();
                out.setDevicePixelRatio(dpr);
                image = out;
            }};
}

} // namespace EntryCardHeader

void EntryCard::paintEvent(QPaintEvent*) {
    const Layout& l = _layoutFor(width());
    const ColorScheme& c = Theme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QPainterPath outline;
    outline.addRoundedRect(l.card, Theme::cardRadius, Theme::cardRadius);
    p.fillPath(outline, c.card);
    if (_pressed)
        p.fillPath(outline, withAlpha(c.onSurface, kPressedLayer));
    else if (underMouse())
        p.fillPath(outline, withAlpha(c.onSurface, kHoverLayer));

    if (_hasPicture) _paintPicture(p, l);
    if (!_hasPicture) {
        l.title.draw(p, c.textLarge);
        // A selected card's check badge takes the date's corner.
        if (!_selected) l.date.draw(p, c.onSurfaceVariant);
    }
    _paintBody(p, l);
    _paintStatus(p, l);

    if (_selected) {
        _paintSelection(p);
    } else {
        const bool focusRing = _keyboardFocus && hasFocus();
        p.setPen(
            QPen(focusRing ? c.primary : c.cardBorder, focusRing ? selectedBorder : Theme::cardBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
    }
}

void EntryCard::_paintPicture(QPainter& p, const Layout& l) const {
    const ColorScheme& c = Theme::instance().colors();
    const QPainterPath& clip = l.headerClip;
    const QRectF area = clip.boundingRect();

    if (_pictureState == Picture::shown && !_picture.isNull()) {
        // Cut to this header with its scrim and corners; after a resize, until the new cut comes,
        // the old one stretched.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(area, _picture, QRectF());
    } else {
        p.fillPath(clip, c.surfaceVariant);
        if (_pictureState == Picture::broken) {
            const QRectF icon(area.center().x() - brokenIcon / 2.0, area.center().y() - brokenIcon / 2.0,
                              brokenIcon, brokenIcon);
            Icons::draw(p, icon, QStringLiteral("broken_image"), c.onSurfaceVariant);
        }
        p.drawPixmap(area.topLeft(), veil(clip, c.scrim, p.device()->devicePixelRatioF()));
    }

    if (_voice) drawMicBadge(p, l.micOnPicture, c);
    if (!_selected) l.date.draw(p, overPicture(c));
    l.title.draw(p, overPicture(c));
}

void EntryCard::_paintBody(QPainter& p, const Layout& l) const {
    const ColorScheme& c = Theme::instance().colors();
    switch (_body.kind) {
    case Kind::voice:
        drawMicBadge(p, l.bodyMic, c);
        l.preview.draw(p, c.onSurfaceVariant);
        break;
    case Kind::checklist:
        ProgressBar::paint(p, l.progress, _body.progress, c.primary, c.surfaceVariant);
        for (const Layout::Item& item : l.items) {
            Icons::draw(p, item.icon,
                        item.ticked ? QStringLiteral("check_circle")
                                    : QStringLiteral("radio_button_unchecked"),
                        item.ticked ? c.primary : c.onSurfaceVariant);
            item.text.draw(p, item.ticked ? c.onSurfaceVariant : c.textMedium);
        }
        break;
    case Kind::text:
        l.preview.draw(p, c.onSurfaceVariant);
        break;
    case Kind::none:
        break;
    }
}

void EntryCard::_paintStatus(QPainter& p, const Layout& l) const {
    const ColorScheme& c = Theme::instance().colors();
    if (_pending.any()) l.label.draw(p, c.primary);
    if (_entry.isPinned()) Icons::draw(p, l.pinBox, QStringLiteral("push_pin"), c.primary);
}

void EntryCard::_paintSelection(QPainter& p) const {
    const ColorScheme& c = Theme::instance().colors();
    const qreal half = selectedBorder / 2.0;
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    QPainterPath path;
    path.addRoundedRect(r, Theme::cardRadius, Theme::cardRadius);
    p.fillPath(path, withAlpha(c.primary, kSelectedLayer));
    p.setPen(QPen(c.primary, selectedBorder));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);

    const QRectF badge = _layoutFor(width()).checkBadgeBox;
    p.setPen(Qt::NoPen);
    p.setBrush(c.primary);
    p.drawEllipse(badge);
    const qreal inset = badge.width() / 6;
    Icons::draw(p, badge.adjusted(inset, inset, -inset, -inset), QStringLiteral("check"), c.onPrimary);
}
