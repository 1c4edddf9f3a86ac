/*
 * Builds the insight block as a tinted, clickable box holding a title, a clipped description, an
 * explore line and a chevron, and fills it from the one insight it keeps. setInsights stores topic
 * gravity if given, or else the recurring theme, and does nothing when the shown insight is
 * unchanged. Otherwise it rewrites the header, the texts, the choice between the explore line and
 * the chevron, the line spacing and the visibility, and then calls restyle. restyle and
 * headerIconColor read the stored insight to choose a tertiary tint for gravity and a secondary
 * one for recurring, so they must run after the state is set.
 */
#include "InsightCard.h"

#include "ui/IconLabel.h"
#include "ui/Theme.h"
#include "widgets/ElidedText.h"
#include "widgets/ReviewText.h"
#include "widgets/TintedBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kRadius = 14;
constexpr int kPadding = 14;
constexpr int kTitleSize = 15;
constexpr int kDescriptionSize = 13;
// Line height for the gravity description only; the recurring description gets 0 instead.
constexpr qreal kDescriptionLineHeight = 1.4;
constexpr int kExploreSize = 11;
constexpr int kChevronSize = 18;
// Spacing between the title, description and explore lines: 6 for gravity, 4 for recurring.
constexpr int kLineGap = 6;
constexpr int kRecurringLineGap = 4;

// The hex form keeps the alpha, so colours made with Theme::withAlpha stay translucent in style
// sheets.
QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}
} // namespace

InsightCard::InsightCard(QWidget* parent)
    : HomeBlock(QStringLiteral("insightCard"), QStringLiteral("insightDismiss"), QStringLiteral("Dismiss"),
                parent) {
    // Beside the other blocks' crosses, each says what it dismisses.
    findChild<QWidget*>(QStringLiteral("insightDismiss"))->setAccessibleName(QStringLiteral("Dismiss insight"));
    _box = new TintedBox(QStringLiteral("insightBox"), QStringLiteral("Open the topic"), this);
    auto* row = new QHBoxLayout(_box);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(kPadding);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kLineGap);
    _title = new QLabel(_box);
    _title->setObjectName(QStringLiteral("insightTitle"));
    column->addWidget(_title);
    _description = new ElidedText(QStringLiteral("insightDescription"), 4, _box);
    column->addWidget(_description);
    _explore = new QLabel(QStringLiteral("Tap to explore →"), _box);
    _explore->setObjectName(QStringLiteral("insightExplore"));
    column->addWidget(_explore);
    row->addLayout(column, 1);
    _chevron = new IconLabel(QStringLiteral("chevron_right"), _box);
    _chevron->setObjectName(QStringLiteral("insightChevron"));
    row->addWidget(_chevron, 0, Qt::AlignVCenter);
    // The children ignore the mouse, so a press anywhere in the box reaches the box and yields its
    // clicked signal.
    for (QWidget* w : std::initializer_list<QWidget*>{_title, _description, _explore, _chevron})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    body()->addWidget(_box);
    connect(_box, &TintedBox::clicked, this, [this] {
        // With no handler set, a tap does nothing.
        if (onTap) onTap();
    });
    // Starting with no insight hides the card at once and sets _built, so a later call that still
    // has nothing returns early.
    setInsights(std::nullopt, std::nullopt);
}

void InsightCard::setInsights(const std::optional<TopicGravityInsight>& gravity,
                              const std::optional<RecurringThemeInsight>& recurring) {
    // The home screen hands the insights in on every change of its state; the same ones again
    // leave the card as it is.
    const auto sameGravity = [](const auto& a, const auto& b) {
        // Compares by the fields that are shown rather than by the objects themselves; two empty
        // optionals count as equal.
        return a.has_value() == b.has_value() &&
               (!a || (a->topic() == b->topic() && a->totalCount() == b->totalCount() &&
                       a->monthly() == b->monthly()));
    };
    const auto sameRecurring = [](const auto& a, const auto& b) {
        return a.has_value() == b.has_value() &&
               (!a ||
                (a->theme() == b->theme() && a->count() == b->count() && a->monthSpan() == b->monthSpan()));
    };
    // When gravity is present the recurring insight is dropped before comparing and storing.
    // Example: the card shows gravity G, and a call with G and a new recurring R2 counts as
    // unchanged, so nothing is rebuilt.
    const std::optional<RecurringThemeInsight> shownRecurring = gravity ? std::nullopt : recurring;
    // _built lets the very first call through even when it matches the empty initial state.
    if (_built && sameGravity(gravity, _gravity) && sameRecurring(shownRecurring, _recurring)) return;
    _built = true;
    _gravity = gravity;
    _recurring = shownRecurring;
    // With neither insight the texts keep their old values; the card is hidden below.
    if (_gravity) {
        setHeader(QStringLiteral("trending_up"), QStringLiteral("A theme is forming"));
        _title->setText(_gravity->topic());
        _description->setText(ReviewText::topicGravityDescription(*_gravity));
    } else if (_recurring) {
        setHeader(QStringLiteral("repeat"), QStringLiteral("You keep coming back to this"));
        _title->setText(_recurring->theme());
        _description->setText(ReviewText::recurringThemeLine(_recurring->count(), _recurring->monthSpan()));
    }
    // The explore line shows only for gravity and the chevron only otherwise, so exactly one of
    // them shows.
    _explore->setVisible(bool(_gravity));
    _chevron->setVisible(!_gravity);
    // The text column is the first item of the box's row, added before the chevron.
    if (auto* column = _box->layout()->itemAt(0)->layout())
        column->setSpacing(_gravity ? kLineGap : kRecurringLineGap);
    setVisible(!isEmpty());
    restyle();
}

QColor InsightCard::headerIconColor() const {
    const ColorScheme& c = Theme::instance().colors();
    return Theme::withAlpha(_gravity ? c.tertiary : c.secondary, 0.70);
}

void InsightCard::restyle() {
    HomeBlock::restyle();
    // Only the block's own part is styled while the box does not exist yet.
    if (!_box) return;
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    const QColor tint = _gravity ? c.tertiary : c.secondary;
    _box->setLook({tint, 0.07, 0.15, kRadius});
    QFont title = theme.font(TextStyle::titleMedium);
    title.setPixelSize(kTitleSize);
    title.setWeight(QFont::Bold);
    _title->setFont(title);
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurface)));
    QFont description = theme.font(TextStyle::bodyMedium);
    description.setPixelSize(kDescriptionSize);
    _description->setTextFont(description);
    // The gravity text gets the wider line height and 60% alpha; the recurring text gets 0 and
    // 50%.
    _description->setLineHeight(_gravity ? kDescriptionLineHeight : 0);
    _description->setColor(Theme::withAlpha(c.onSurface, _gravity ? 0.60 : 0.50));
    QFont explore = theme.font(TextStyle::labelSmall);
    explore.setPixelSize(kExploreSize);
    _explore->setFont(explore);
    _explore->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::withAlpha(tint, 0.60))));
    _chevron->setFont(theme.iconFont(kChevronSize));
    _chevron->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::withAlpha(c.onSurface, 0.25))));
}
