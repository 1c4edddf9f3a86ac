#include "DrawerEntry.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kRowHeight = 48;
constexpr int kRowHeightWithSubtitle = 60;
constexpr int kBadgeHeight = 20;
} // namespace

DrawerEntry::DrawerEntry(const QString& objectName, const QString& icon, const QString& title,
                         const QString& subtitle, QWidget* parent)
    : KitButton(objectName, title, parent)
    , _icon(icon)
    , _title(title)
    , _subtitle(subtitle)
    , _trailing(Theme::margin) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _describe();
}

void DrawerEntry::_describe() {
    // The painted subtitle and badge, read after the title.
    QStringList said;
    if (!_subtitle.isEmpty()) said.append(_subtitle);
    if (_badge > 0) said.append(QStringLiteral("%1 pending").arg(_badge));
    setAccessibleDescription(said.join(QStringLiteral(", ")));
}

void DrawerEntry::setTexts(const QString& title, const QString& subtitle) {
    if (title == _title && subtitle == _subtitle) return;
    _title = title;
    _subtitle = subtitle;
    setAccessibleName(title);
    _describe();
    updateGeometry();
    update();
}

void DrawerEntry::setBadge(int count) {
    if (count == _badge) return;
    _badge = count;
    _describe();
    update();
}

void DrawerEntry::setIconColor(const QColor& color) {
    _iconColor = color;
    update();
}

QSize DrawerEntry::sizeHint() const {
    return {280, _subtitle.isEmpty() ? kRowHeight : kRowHeightWithSubtitle};
}

double DrawerEntry::_textWidth() const {
    const QRectF row = QRectF(rect()).adjusted(Theme::gap, 2, -Theme::gap, -2);
    const double textLeft = row.left() + Theme::margin + Theme::iconSize + Theme::margin;
    double right = row.right() - _trailing;
    if (_badge > 0) {
        const QFontMetrics badgeFont(Theme::instance().font(TextStyle::labelMedium));
        right -= qMax<double>(kBadgeHeight,
                              badgeFont.horizontalAdvance(QString::number(_badge)) + Theme::gap * 1.5) +
                 Theme::gap;
    }
    return qMax(0.0, right - textLeft);
}

bool DrawerEntry::textsFit() const {
    const Theme& theme = Theme::instance();
    const int width = int(_textWidth());
    return QFontMetrics(theme.font(TextStyle::labelLarge)).horizontalAdvance(_title) <= width &&
           QFontMetrics(theme.font(TextStyle::bodySmall)).horizontalAdvance(_subtitle) <= width;
}

void DrawerEntry::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(rect()).adjusted(Theme::gap, 2, -Theme::gap, -2);
    if (const double layer = stateOpacity(); layer > 0) {
        QPainterPath pill;
        pill.addRoundedRect(row, row.height() / 2, row.height() / 2);
        p.fillPath(pill, Theme::withAlpha(c.onSurface, layer));
    }
    const double left = row.left() + Theme::margin;
    Icons::draw(p, QRectF(left, row.center().y() - Theme::iconSize / 2.0, Theme::iconSize, Theme::iconSize),
                _icon, _iconColor.isValid() ? _iconColor : c.onSurfaceVariant);
    const double textLeft = left + Theme::iconSize + Theme::margin;
    double right = row.right() - _trailing;
    if (_badge > 0) {
        p.setFont(theme.font(TextStyle::labelMedium));
        const QString count = QString::number(_badge);
        const double w =
            qMax<double>(kBadgeHeight, p.fontMetrics().horizontalAdvance(count) + Theme::gap * 1.5);
        const QRectF badge(right - w, row.center().y() - kBadgeHeight / 2.0, w, kBadgeHeight);
        QPainterPath path;
        path.addRoundedRect(badge, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
        p.fillPath(path, c.primary);
        p.setPen(c.onPrimary);
        p.drawText(badge, Qt::AlignCenter, count);
        right = badge.left() - Theme::gap;
    }
    const QRectF textBox(textLeft, row.top(), qMax(0.0, right - textLeft), row.height());
    const QFont titleFont = theme.font(TextStyle::labelLarge);
    p.setFont(titleFont);
    p.setPen(c.onSurface);
    if (_subtitle.isEmpty()) {
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(_title, Qt::ElideRight, int(textBox.width())));
        return;
    }
    const QFont subFont = theme.font(TextStyle::bodySmall);
    const int titleH = QFontMetrics(titleFont).height();
    const int subH = QFontMetrics(subFont).height();
    const double top = textBox.center().y() - (titleH + subH) / 2.0;
    p.drawText(QRectF(textBox.left(), top, textBox.width(), titleH), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(_title, Qt::ElideRight, int(textBox.width())));
    p.setFont(subFont);
    p.setPen(c.onSurfaceVariant);
    p.drawText(QRectF(textBox.left(), top + titleH, textBox.width(), subH), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(_subtitle, Qt::ElideRight, int(textBox.width())));
}
