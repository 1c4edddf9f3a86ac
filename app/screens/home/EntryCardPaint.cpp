// Painting of EntryCard: the card's look from the theme and the geometry of EntryCardLayout.
#include "EntryCard.h"

#include "EntryCardLayout.h"
#include "ui/Icons.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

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

QPainterPath roundedTop(const QRectF& r, qreal radius) {
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    return path;
}

void drawText(QPainter& p, const EntryCardTextBlock& block, const QColor& color) {
    if (block.lines.isEmpty()) return;
    p.setFont(block.font);
    p.setPen(color);
    qreal y = block.rect.top() + block.ascent;
    for (const QString& line : block.lines) {
        p.drawText(QPointF(block.rect.left(), y), line);
        y += block.lineHeight;
    }
}

void drawMicBadge(QPainter& p, const QRectF& r, const ColorScheme& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.primaryContainer);
    p.drawEllipse(r);
    const qreal inset = (micBadge - micIcon) / 2.0;
    Icons::draw(p, r.adjusted(inset, inset, -inset, -inset), QStringLiteral("mic"), c.primary);
}

} // namespace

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
        drawText(p, l.title, c.textLarge);
        p.setFont(Theme::instance().font(TextStyle::labelSmall));
        p.setPen(c.onSurfaceVariant);
        p.drawText(l.date, Qt::AlignRight | Qt::AlignVCenter, _date);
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
    // Inside the border, so the picture never covers it.
    const QRectF area =
        l.header.adjusted(Theme::cardBorderWidth, Theme::cardBorderWidth, -Theme::cardBorderWidth, 0);
    const QPainterPath clip = roundedTop(area, Theme::cardRadius - Theme::cardBorderWidth);

    if (_pictureState == Picture::shown && !_picture.isNull()) {
        // Filling the header: scaled to cover it, centred, the overflow cut off.
        const QSizeF size = _picture.deviceIndependentSize();
        const qreal scale = qMax(area.width() / size.width(), area.height() / size.height());
        const QPointF origin(area.center().x() - size.width() * scale / 2,
                             area.center().y() - size.height() * scale / 2);
        QBrush brush(_picture);
        brush.setTransform(QTransform::fromTranslate(origin.x(), origin.y()).scale(scale, scale));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillPath(clip, brush);
    } else {
        p.fillPath(clip, c.surfaceVariant);
        if (_pictureState == Picture::broken) {
            const QRectF icon(area.center().x() - brokenIcon / 2.0, area.center().y() - brokenIcon / 2.0,
                              brokenIcon, brokenIcon);
            Icons::draw(p, icon, QStringLiteral("broken_image"), c.onSurfaceVariant);
        }
    }

    QLinearGradient veil(area.topLeft(), area.bottomLeft());
    veil.setColorAt(0, withAlpha(c.scrim, kPictureTopVeil));
    veil.setColorAt(0.35, withAlpha(c.scrim, 0));
    veil.setColorAt(0.5, withAlpha(c.scrim, 0));
    veil.setColorAt(1, withAlpha(c.scrim, kPictureBottomVeil));
    p.fillPath(clip, veil);

    if (_voice) drawMicBadge(p, l.micOnPicture, c);
    p.setFont(Theme::instance().font(TextStyle::labelSmall));
    p.setPen(overPicture(c));
    p.drawText(l.date, Qt::AlignRight | Qt::AlignVCenter, _date);
    drawText(p, l.title, overPicture(c));
}

void EntryCard::_paintBody(QPainter& p, const Layout& l) const {
    const ColorScheme& c = Theme::instance().colors();
    switch (_body.kind) {
    case Kind::voice:
        drawMicBadge(p, l.bodyMic, c);
        drawText(p, l.preview, c.onSurfaceVariant);
        break;
    case Kind::checklist:
        ProgressBar::paint(p, l.progress, _body.progress, c.primary, c.surfaceVariant);
        for (const Layout::Item& item : l.items) {
            Icons::draw(p, item.icon,
                        item.ticked ? QStringLiteral("check_circle")
                                    : QStringLiteral("radio_button_unchecked"),
                        item.ticked ? c.primary : c.onSurfaceVariant);
            drawText(p, item.text, item.ticked ? c.onSurfaceVariant : c.textMedium);
        }
        break;
    case Kind::text:
        drawText(p, l.preview, c.onSurfaceVariant);
        break;
    case Kind::none:
        break;
    }
}

void EntryCard::_paintStatus(QPainter& p, const Layout& l) const {
    const ColorScheme& c = Theme::instance().colors();
    if (_pending.any()) drawText(p, l.label, c.primary);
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
