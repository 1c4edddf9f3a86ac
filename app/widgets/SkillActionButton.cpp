#include "SkillActionButton.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {
constexpr int kIcon = 20;
constexpr int kPadding = 8;
constexpr int kHeight = 64;
} // namespace

SkillActionButton::SkillActionButton(const QString& objectName, const QString& label, const QString& icon,
                                     bool primary, QWidget* parent)
    : KitButton(objectName, label, parent)
    , _icon(icon)
    , _primary(primary) {
    setText(label);
    setFont(Theme::instance().font(TextStyle::labelLarge));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SkillActionButton::sizeHint() const {
    const int label = int(QFontMetricsF(font()).horizontalAdvance(text())) + 1;
    return {qMax(label, kIcon) + 2 * kPadding, kHeight};
}

QSize SkillActionButton::minimumSizeHint() const {
    return {kIcon + 2 * kPadding, kHeight};
}

void SkillActionButton::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::instance().colors();
    QColor fill = _primary ? c.primary : Qt::transparent;
    QColor content = _primary ? c.onPrimary : c.primary;
    QColor border = _primary ? Qt::transparent : c.outline;
    if (!isEnabled()) {
        content = Theme::withAlpha(c.onSurface, Theme::disabledOpacity);
        if (_primary) fill = Theme::withAlpha(c.onSurface, Theme::pressedOpacity);
        border = Theme::withAlpha(c.onSurface, Theme::pressedOpacity);
    }

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = Theme::fieldRadius;
    p.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(body, radius, radius);
    if (const double layer = stateOpacity(); layer > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(content, layer));
        p.drawRoundedRect(body, radius, radius);
    }

    const QFontMetricsF metrics(font());
    const qreal block = kIcon + 4 + metrics.height();
    const qreal top = (height() - block) / 2;
    Icons::draw(p, QRectF((width() - kIcon) / 2.0, top, kIcon, kIcon), _icon, content);
    p.setFont(font());
    p.setPen(content);
    const QRectF textRect(kPadding, top + kIcon + 4, width() - 2 * kPadding, metrics.height());
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter,
               metrics.elidedText(text(), Qt::ElideRight, textRect.width() + 0.99));
}
