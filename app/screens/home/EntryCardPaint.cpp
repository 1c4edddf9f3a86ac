// Painting of EntryCard: the card's look from the theme and the geometry of EntryCardLayout.
#include "EntryCard.h"

#include "EntryCardLayout.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QtMath>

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

// The card's rounded fill and hairline border: the corners come from a small picture drawn once
// for each pair of colours, the rest are plain rectangles, so a card costs a few copies instead of
// a smoothed path over its whole area.
void paintBackground(QPainter& p, const QRect& r, const QColor& fill, const QColor& border) {
    constexpr int rad = Theme::cardRadius;
    const int w = r.width(), h = r.height();
    if (w < 2 * rad || h < 2 * rad) {
        QPainterPath path;
        path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), rad, rad);
        p.fillPath(path, fill);
        p.strokePath(path, QPen(border, Theme::cardBorderWidth));
        return;
    }
    const qreal dpr = p.device()->devicePixelRatioF();
    const QString key =
        QStringLiteral("entryCardCorners|%1|%2|%3").arg(fill.rgba()).arg(border.rgba()).arg(dpr);
    QPixmap corners;
    if (!QPixmapCache::find(key, &corners)) {
        corners = QPixmap(QSize(2 * rad, 2 * rad) * dpr);
        corners.setDevicePixelRatio(dpr);
        corners.fill(Qt::transparent);
        QPainter cp(&corners);
        cp.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(0.5, 0.5, 2 * rad - 1, 2 * rad - 1), rad, rad);
        cp.fillPath(path, fill);
        cp.strokePath(path, QPen(border, Theme::cardBorderWidth));
        cp.end();
        QPixmapCache::insert(key, corners);
    }
    auto corner = [&](int x, int y, int sx, int sy) {
        p.drawPixmap(QRectF(x, y, rad, rad), corners, QRectF(sx * dpr, sy * dpr, rad * dpr, rad * dpr));
    };
    const int left = r.left(), top = r.top(), right = r.left() + w - rad, bottom = r.top() + h - rad;
    corner(left, top, 0, 0);
    corner(right, top, rad, 0);
    corner(left, bottom, 0, rad);
    corner(right, bottom, rad, rad);
    p.fillRect(QRect(left + rad, top, w - 2 * rad, h), fill);
    p.fillRect(QRect(left, top + rad, rad, h - 2 * rad), fill);
    p.fillRect(QRect(right, top + rad, rad, h - 2 * rad), fill);
    const int line = Theme::cardBorderWidth;
    p.fillRect(QRect(left + rad, top, w - 2 * rad, line), border);
    p.fillRect(QRect(left + rad, top + h - line, w - 2 * rad, line), border);
    p.fillRect(QRect(left, top + rad, line, h - 2 * rad), border);
    p.fillRect(QRect(left + w - line, top + rad, line, h - 2 * rad), border);
}

// `overlay` at `alpha` over `base`, as one opaque colour.
QColor layered(const QColor& base, const QColor& overlay, qreal alpha) {
    auto mix = [alpha](int a, int b) { return qRound(a + (b - a) * alpha); };
    return QColor(mix(base.red(), overlay.red()), mix(base.green(), overlay.green()),
                  mix(base.blue(), overlay.blue()), base.alpha());
}

// An icon from the icon font, drawn once for each name, size and colour and copied after that.
void drawIcon(QPainter& p, const QRectF& r, const QString& name, const QColor& color) {
    const qreal dpr = p.device()->devicePixelRatioF();
    const QSize size(qCeil(r.width() * dpr), qCeil(r.height() * dpr));
    const QString key = QStringLiteral("entryCardIcon|%1|%2x%3|%4")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba());
    QPixmap icon;
    if (!QPixmapCache::find(key, &icon)) {
        icon = QPixmap(size);
        icon.setDevicePixelRatio(dpr);
        icon.fill(Qt::transparent);
        QPainter ip(&icon);
        ip.setRenderHint(QPainter::Antialiasing);
        Icons::draw(ip, QRectF(QPointF(), r.size()), name, color);
        ip.end();
        QPixmapCache::insert(key, icon);
    }
    // On whole pixels, so the copy is not resampled.
    p.drawPixmap(QPointF(qRound(r.left() * dpr) / dpr, qRound(r.top() * dpr) / dpr), icon);
}

void drawMicBadge(QPainter& p, const QRectF& r, const ColorScheme& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.primaryContainer);
    p.drawEllipse(r);
    const qreal inset = (micBadge - micIcon) / 2.0;
    drawIcon(p, r.adjusted(inset, inset, -inset, -inset), QStringLiteral("mic"), c.primary);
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

    const qreal layer = _pressed ? kPressedLayer : showsHover() ? kHoverLayer : 0;
    paintBackground(p, rect(), layer > 0 ? layered(c.card, c.onSurface, layer) : c.card, c.cardBorder);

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
    } else if (FocusRing::shown(this)) {
        QPainterPath outline;
        outline.addRoundedRect(l.card, Theme::cardRadius, Theme::cardRadius);
        p.strokePath(outline, QPen(c.primary, selectedBorder));
    }
}

void EntryCard::_paintPicture(QPainter& p, const Layout& l) const {
    const ColorScheme& c = Theme::instance().colors();
    const QPainterPath& clip = l.headerClip;
    const QRectF area = clip.boundingRect();

    if (_pictureState == Picture::shown && !_picture.isNull()) {
        // Cut to this header with its scrim and corners; after a resize, until the new cut comes,
        // the old one stretched.
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(area, _picture, QRectF());
        p.restore();
    } else {
        p.fillPath(clip, c.surfaceVariant);
        if (_pictureState == Picture::broken) {
            const QRectF icon(area.center().x() - brokenIcon / 2.0, area.center().y() - brokenIcon / 2.0,
                              brokenIcon, brokenIcon);
            drawIcon(p, icon, QStringLiteral("broken_image"), c.onSurfaceVariant);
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
            drawIcon(p, item.icon,
                     item.ticked ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"),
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
    if (_entry.isPinned()) drawIcon(p, l.pinBox, QStringLiteral("push_pin"), c.primary);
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
    drawIcon(p, badge.adjusted(inset, inset, -inset, -inset), QStringLiteral("check"), c.onPrimary);
}
