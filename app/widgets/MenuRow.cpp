#include "MenuRow.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QPainter>

MenuRow::MenuRow(const QString& objectName, const QString& icon, const QString& title,
                 const QString& subtitle, const QString& chip, QWidget* parent)
    : KitButton(objectName, title, parent)
    , _icon(icon)
    , _title(title)
    , _subtitle(subtitle)
    , _chip(chip) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // What the row paints under and beside its title ("Summarize the note", "New note").
    QStringList said;
    for (const QString& part : {subtitle, chip})
        if (!part.isEmpty()) said.append(part);
    setAccessibleDescription(said.join(QStringLiteral(". ")));
}

QSize MenuRow::sizeHint() const {
    return {360, _subtitle.isEmpty() ? 56 : 64};
}

void MenuRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    if (const double o = stateOpacity(); o > 0) p.fillRect(rect(), Theme::withAlpha(c.onSurface, o));
    const int m = Theme::margin;
    Icons::draw(p, QRectF(m, (height() - Theme::iconSize) / 2.0, Theme::iconSize, Theme::iconSize), _icon,
                c.primary);
    int right = width() - m;
    if (!_trailingIcon.isEmpty()) {
        Icons::draw(p,
                    QRectF(right - Theme::iconSize, (height() - Theme::iconSize) / 2.0, Theme::iconSize,
                           Theme::iconSize),
                    _trailingIcon, c.onSurfaceVariant);
        right -= Theme::iconSize + Theme::gap;
    }
    if (!_chip.isEmpty()) {
        const QFont chipFont = theme.font(TextStyle::labelSmall);
        const int w = QFontMetrics(chipFont).horizontalAdvance(_chip) + 16;
        const QRectF chip(right - w, (height() - 22) / 2.0, w, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(c.secondaryContainer);
        p.drawRoundedRect(chip, 11, 11);
        p.setFont(chipFont);
        p.setPen(c.onSecondaryContainer);
        p.drawText(chip, Qt::AlignCenter, _chip);
        right -= w + Theme::gap;
    }
    const int left = m + Theme::iconSize + m;
    const QFont titleFont = theme.font(TextStyle::bodyLarge);
    const QFont subFont = theme.font(TextStyle::bodyMedium);
    const int titleH = Theme::lineHeight(TextStyle::bodyLarge);
    const int subH = _subtitle.isEmpty() ? 0 : Theme::lineHeight(TextStyle::bodyMedium);
    const int top = (height() - titleH - subH) / 2;
    p.setFont(titleFont);
    p.setPen(c.onSurface);
    p.drawText(QRect(left, top, right - left, titleH), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(titleFont).elidedText(_title, Qt::ElideRight, right - left));
    if (subH) {
        p.setFont(subFont);
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRect(left, top + titleH, right - left, subH), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(subFont).elidedText(_subtitle, Qt::ElideRight, right - left));
    }
}
