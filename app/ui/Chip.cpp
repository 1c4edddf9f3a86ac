#include "Chip.h"

#include "Accessibility.h"
#include "Icons.h"
#include "Theme.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace {
constexpr int padding = 16;
constexpr int iconPadding = 8;
} // namespace

Chip::Chip(const QString& objectName, const QString& text, QWidget* parent)
    : KitButton(objectName, text, parent) {
    Accessibility::setTraits(this, {QAccessible::Button, [this] { click(); },
                                    [this](QAccessible::State& s) {
                                        s.checkable = true;
                                        s.checked = _selected;
                                    }});
    QAbstractButton::setText(text);
    setFont(Theme::instance().font(TextStyle::labelLarge));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void Chip::setText(const QString& text) {
    QAbstractButton::setText(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

void Chip::setLook(Look look) {
    _look = look;
    update();
}

void Chip::setSelected(bool selected) {
    if (_selected == selected) return;
    _selected = selected;
    QAccessible::State changed;
    changed.checked = true;
    Accessibility::notifyState(this, changed);
    updateGeometry();
    update();
}

void Chip::setLeadingIcon(const QString& icon) {
    _icon = icon;
    updateGeometry();
    update();
}

void Chip::setPill(bool pill) {
    _pill = pill;
    update();
}

QString Chip::_shownIcon() const {
    if (!_icon.isEmpty()) return _icon;
    return _selected ? QStringLiteral("check") : QString();
}

QSize Chip::sizeHint() const {
    // Letter spacing makes the advance fractional; rounding it down would elide the last letters.
    int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 2 * padding;
    if (!_shownIcon().isEmpty()) width += Theme::chipIconSize + iconPadding - (padding - iconPadding);
    return {width, Theme::chipHeight};
}

QSize Chip::minimumSizeHint() const {
    return {Theme::chipHeight, Theme::chipHeight};
}

void Chip::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::instance().colors();
    QColor fill = Qt::transparent;
    QColor content = c.onSurfaceVariant;
    QColor border = Qt::transparent;
    if (_selected) {
        fill = c.secondaryContainer;
        content = c.onSecondaryContainer;
    } else if (_look == Look::filled) {
        fill = c.surfaceContainerHigh;
    } else {
        border = c.outline;
    }
    if (!isEnabled()) {
        content = Theme::withAlpha(c.onSurface, Theme::disabledOpacity);
        fill = Theme::withAlpha(fill, Theme::disabledOpacity);
        border = Theme::withAlpha(c.onSurface, Theme::pressedOpacity);
    }

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = _pill ? body.height() / 2 : Theme::chipRadius;
    p.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(body, radius, radius);
    if (const double layer = stateOpacity(); layer > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(content, layer));
        p.drawRoundedRect(body, radius, radius);
    }

    int x = padding;
    const QString icon = _shownIcon();
    if (!icon.isEmpty()) {
        x = iconPadding;
        const qreal top = (height() - Theme::chipIconSize) / 2.0;
        Icons::draw(p, QRectF(x, top, Theme::chipIconSize, Theme::chipIconSize), icon,
                    _selected ? content : c.primary);
        x += Theme::chipIconSize + iconPadding;
    }
    p.setFont(font());
    p.setPen(content);
    const QRect textRect(x, 0, width() - x - padding, height());
    const QString shown = QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, textRect.width() + 0.99);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
}
