/*
 * One queue card, painted by hand. setTask and setChip store the texts, the chip look and the
 * running state, refresh the accessible name and repaint. Only the remove button and the spinner
 * are child widgets; _place moves them on resize and on setTask. paintEvent draws the badge, then
 * the chip against the remove button or the right padding, then three elided lines between the
 * badge and the chip. cardHeight is static, so a list can size rows without creating a card.
 */
#include "TaskCard.h"

#include "ui/IconButton.h"
#include "ui/Icons.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace {
constexpr int kPadding = 16;
constexpr int kBadge = 40;
constexpr int kRing = 46;
constexpr int kBadgeIcon = 22;
constexpr int kChipHeight = 24;
constexpr int kChipPadding = 10;
constexpr int kTextGap = 2;

int lineOf(TextStyle style) {
    return Theme::lineHeight(style);
}
} // namespace

TaskCard::TaskCard(QWidget* parent)
    : Card(parent) {
    setObjectName(QStringLiteral("taskCard"));
    _remove = new IconButton(QStringLiteral("removeTaskButton"), QStringLiteral("close"),
                             QStringLiteral("Remove task"), this);
    // _taskId is read when the click happens, so a recycled card reports the task it is bound to
    // at that moment.
    connect(_remove, &IconButton::clicked, this, [this] { emit removeRequested(_taskId); });
    // Hidden until setTask marks the card running.
    _ring = new Spinner(kRing, 2, this);
    _ring->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QColor TaskCard::toneColor(ChipTone tone) {
    const ColorScheme& c = Theme::instance().colors();
    switch (tone) {
    case ChipTone::tertiary:
        return c.tertiary;
    case ChipTone::primary:
        return c.primary;
    case ChipTone::orange:
        return c.orange;
    case ChipTone::deepOrange:
        return c.deepOrange;
    case ChipTone::error:
        return c.error;
    }
    // Reached only for a value outside the listed enumerators.
    return c.primary;
}

void TaskCard::setTask(const QueuedTask& task, bool isRunning, bool removable, const QString& noteLine) {
    _taskId = task.id();
    _title = taskKindTitle(task.type());
    _icon = taskKindIcon(task.type());
    _noteLine = noteLine;
    _footer = taskFooter(task);
    _running = isRunning;
    _remove->setVisible(removable);
    _ring->setVisible(isRunning);
    _name();
    _place();
    update();
}

void TaskCard::setChip(const std::optional<StatusChipLook>& chip) {
    // An equal chip skips the renaming and the repaint.
    if (chip == _chip) return;
    _chip = chip;
    _name();
    update();
}

void TaskCard::_name() {
    // Everything the card paints, the status chip and the footer too.
    QStringList spoken{_title, _noteLine};
    if (_chip) spoken.append(_chip->text);
    if (!_footer.isEmpty()) spoken.append(_footer);
    // Drops empty parts, such as an empty note line, so the spoken name has no empty ", ,"
    // entries.
    spoken.removeAll(QString());
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

int TaskCard::cardHeight() {
    const int text = lineOf(TextStyle::titleSmall) + lineOf(TextStyle::bodyMedium) +
                     lineOf(TextStyle::bodySmall) + 2 * kTextGap;
    // The card is the three text lines plus two gaps, or the ring if that is taller, plus padding
    // above and below. With lines of 20, 20 and 16 px this gives 32 + 60 = 92.
    return 2 * kPadding + std::max(text, kRing);
}

QSize TaskCard::sizeHint() const {
    return {400, cardHeight()};
}

void TaskCard::resizeEvent(QResizeEvent* event) {
    Card::resizeEvent(event);
    _place();
}

void TaskCard::_place() {
    const int h = height();
    // Half the padding from the right edge, centred vertically.
    _remove->move(width() - kPadding / 2 - _remove->width(), (h - _remove->height()) / 2);
    // Centres the ring on the badge: (40 − 46) / 2 = −3, so the ring starts at x = 13 and
    // overhangs the badge by 3 px on each side.
    _ring->move(kPadding + (kBadge - kRing) / 2, (h - kRing) / 2);
}

QRectF TaskCard::_chipRect() const {
    if (!_chip) return {};
    QFont f = Theme::instance().font(TextStyle::labelMedium);
    const qreal w = std::ceil(QFontMetricsF(f).horizontalAdvance(_chip->text)) + 2 * kChipPadding;
    // The chip sits half a gap left of the remove button when that button is shown, otherwise at
    // the right padding.
    const qreal right = _remove->isVisible() ? _remove->x() - Theme::gap / 2 : width() - kPadding;
    // The chip is the text plus 10 px on each side, centred vertically; with no chip the rect is
    // empty.
    return {right - w, (height() - kChipHeight) / 2.0, w, qreal(kChipHeight)};
}

void TaskCard::paintEvent(QPaintEvent* event) {
    Card::paintEvent(event);
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const QColor tint = _running ? c.primary : c.secondary;
    const QRectF badge(kPadding, (height() - kBadge) / 2.0, kBadge, kBadge);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::withAlpha(tint, 0.12));
    p.drawEllipse(badge);
    const qreal inset = (kBadge - kBadgeIcon) / 2.0;
    Icons::draw(p, badge.adjusted(inset, inset, -inset, -inset), _icon, tint);
    // The colour is set at paint time, so a theme change reaches the ring on the next repaint.
    if (_running) _ring->setColor(c.primary);

    const QRectF chip = _chipRect();
    if (_chip) {
        const QColor tone = toneColor(_chip->tone);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(tone, 0.12));
        p.drawRoundedRect(chip, Theme::chipRadius, Theme::chipRadius);
        p.setFont(theme.font(TextStyle::labelMedium));
        p.setPen(tone);
        p.drawText(chip, Qt::AlignCenter, _chip->text);
    }

    const int left = kPadding + kBadge + kPadding;
    // The text ends one gap before the nearest thing on its right: the chip, else the remove
    // button, else the right padding.
    const qreal right = _chip                  ? chip.left() - Theme::gap
                        : _remove->isVisible() ? _remove->x() - Theme::gap
                                               : width() - kPadding;
    // Clamped at zero, so a card too narrow for the text elides it all away instead of getting a
    // negative width.
    const int textWidth = std::max(0, int(right) - left);
    const int total = lineOf(TextStyle::titleSmall) + lineOf(TextStyle::bodyMedium) +
                      lineOf(TextStyle::bodySmall) + 2 * kTextGap;
    // The same total as cardHeight, centred, so the block sits in the middle of any card height.
    int y = (height() - total) / 2;
    auto line = [&](TextStyle style, const QString& text, const QColor& color) {
        const QFont f = theme.font(style);
        p.setFont(f);
        p.setPen(color);
        // Each line is cut with an ellipsis at the shared text width.
        const QString shown = QFontMetrics(f).elidedText(text, Qt::ElideRight, textWidth);
        p.drawText(QRect(left, y, textWidth, lineOf(style)), Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += lineOf(style) + kTextGap;
    };
    line(TextStyle::titleSmall, _title, c.onSurface);
    line(TextStyle::bodyMedium, _noteLine, Theme::withAlpha(c.onSurface, 0.7));
    line(TextStyle::bodySmall, _footer, Theme::withAlpha(c.onSurface, 0.45));
}
