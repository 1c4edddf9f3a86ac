#include "TextButton.h"

#include "Icons.h"
#include "Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {
constexpr int padding = 12;
constexpr int compactPadding = 8;
constexpr int compactHeight = 32;
constexpr int iconGap = 6;
} // namespace

TextButton::TextButton(const QString& objectName, const QString& text, QWidget* parent)
    : KitButton(objectName, text, parent) {
    QAbstractButton::setText(text);
    setFont(Theme::instance().font(TextStyle::labelLarge));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TextButton::setText(const QString& text) {
    QAbstractButton::setText(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TextButton::setLeadingIcon(const QString& icon) {
    _icon = icon;
    updateGeometry();
    update();
}

void TextButton::setColor(const QColor& color) {
    _color = color;
    update();
}

void TextButton::setPixelSize(int pixels) {
    QFont f = font();
    f.setPixelSize(pixels);
    setFont(f);
    updateGeometry();
}

void TextButton::setCompact(bool compact) {
    _compact = compact;
    updateGeometry();
}

QSize TextButton::sizeHint() const {
    const QFontMetricsF fm(font());
    const int pad = _compact ? compactPadding : padding;
    int width = int(std::ceil(fm.horizontalAdvance(text()))) + 2 * pad;
    if (!_icon.isEmpty()) width += int(std::ceil(fm.height())) + iconGap;
    return {width, _compact ? compactHeight : Theme::buttonHeight};
}

void TextButton::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::instance().colors();
    const QColor content = !isEnabled()       ? Theme::withAlpha(c.onSurface, Theme::disabledOpacity)
                           : _color.isValid() ? _color
                                              : c.primary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    if (const double layer = stateOpacity(); layer > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(content, layer));
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    const QFontMetricsF fm(font());
    qreal x = _compact ? compactPadding : padding;
    if (!_icon.isEmpty()) {
        const qreal size = fm.height();
        Icons::draw(p, QRectF(x, (box.height() - size) / 2, size, size), _icon, content);
        x += size + iconGap;
    }
    p.setFont(font());
    p.setPen(content);
    p.drawText(QRectF(x, 0, box.width() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
