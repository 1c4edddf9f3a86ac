#include "EmptyState.h"

#include "ui/Accessibility.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QPainter>

namespace {
constexpr int kIconSize = 64;
constexpr int kTitlePx = 16;

// Both painted lines, as a screen reader reads a label.
QString spoken(const QString& title, const QString& subtitle) {
    return subtitle.isEmpty() ? title : title + QStringLiteral(". ") + subtitle;
}
} // namespace

EmptyState::EmptyState(const QString& objectName, const QString& icon, const QString& title,
                       const QString& subtitle, QWidget* parent)
    : QWidget(parent)
    , _icon(icon)
    , _title(title)
    , _subtitle(subtitle) {
    setObjectName(objectName);
    Accessibility::setTraits(this, {QAccessible::StaticText});
    setAccessibleName(spoken(title, subtitle));
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void EmptyState::setContent(const QString& icon, const QString& title, const QString& subtitle) {
    _icon = icon;
    _title = title;
    _subtitle = subtitle;
    setAccessibleName(spoken(title, subtitle));
    update();
}

void EmptyState::setOpacities(double icon, double title) {
    _iconOpacity = icon;
    _titleOpacity = title;
    update();
}

void EmptyState::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::instance();
    const QColor ink = theme.colors().onSurface;
    QFont titleFont = theme.font(TextStyle::bodyLarge);
    titleFont.setPixelSize(kTitlePx);
    const QFont subFont = theme.font(TextStyle::bodyMedium);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int subHeight = _subtitle.isEmpty() ? 0 : Theme::gap + QFontMetrics(subFont).height();
    const int total = kIconSize + Theme::margin + titleHeight + subHeight;
    int y = (height() - total) / 2;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Icons::draw(p, QRectF((width() - kIconSize) / 2.0, y, kIconSize, kIconSize), _icon,
                Theme::withAlpha(ink, _iconOpacity));
    y += kIconSize + Theme::margin;
    p.setFont(titleFont);
    p.setPen(Theme::withAlpha(ink, _titleOpacity));
    p.drawText(QRect(0, y, width(), titleHeight), Qt::AlignHCenter | Qt::AlignVCenter, _title);
    if (_subtitle.isEmpty()) return;
    y += titleHeight + Theme::gap;
    p.setFont(subFont);
    p.setPen(Theme::withAlpha(ink, _titleOpacity * 0.8));
    p.drawText(QRect(0, y, width(), subHeight - Theme::gap), Qt::AlignHCenter | Qt::AlignVCenter, _subtitle);
}
