/*
 * Builds the selection-mode bottom bar: a cancel icon button, the count label and a hand-painted
 * run pill in one row, with a stretch pushing the pill to the right edge. The clicks of the two
 * buttons are re-emitted as cancelRequested and runRequested. setSelection pushes both texts in
 * and enables the pill only for a positive count. Each theme change re-runs _restyle, which resets
 * the label's font and colour and repaints the bar's background.
 */
#include "SelectionBar.h"

#include "ui/IconButton.h"
#include "ui/Icons.h"
#include "ui/KitButton.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

// A filled pill in the primary colour: a sparkle and the label.
class RunButton : public KitButton {
public:
    explicit RunButton(QWidget* parent)
        : KitButton(QStringLiteral("runSkillButton"), QStringLiteral("Run Skill"), parent) {
        setFixedHeight(Theme::buttonHeight);
    }
    // The accessible name is kept equal to the visible label. updateGeometry is needed because
    // sizeHint depends on the text, so the layout can widen or narrow the pill when the label
    // changes.
    void setLabel(const QString& label) {
        setText(label);
        setAccessibleName(label);
        updateGeometry();
        update();
    }
    // Width is 16 left padding + 18 icon + 8 gap + the text + 24 right padding, the same offsets
    // paintEvent draws with; an 80 px label gives 146 px.
    QSize sizeHint() const override {
        const QFontMetrics m(Theme::instance().font(TextStyle::labelLarge));
        return {16 + 18 + 8 + m.horizontalAdvance(text()) + 24, Theme::buttonHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        QPainterPath pill;
        pill.addRoundedRect(r, r.height() / 2, r.height() / 2);
        // Disabled, the pill is onSurface at 12% and the ink is at the theme's disabled opacity.
        const QColor fill = isEnabled() ? c.primary : Theme::withAlpha(c.onSurface, 0.12);
        const QColor ink = isEnabled() ? c.onPrimary : Theme::withAlpha(c.onSurface, Theme::disabledOpacity);
        p.fillPath(pill, fill);
        // KitButton's state layer is tinted over the fill only while enabled and only when it has
        // some opacity.
        if (isEnabled() && stateOpacity() > 0)
            p.fillPath(pill, Theme::withAlpha(c.onPrimary, stateOpacity()));
        Icons::draw(p, QRectF(16, (r.height() - 18) / 2, 18, 18), QStringLiteral("auto_awesome"), ink);
        p.setPen(ink);
        p.setFont(Theme::instance().font(TextStyle::labelLarge));
        p.drawText(r.adjusted(16 + 18 + 8, 0, -24, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

} // namespace

SelectionBar::SelectionBar(QWidget* parent)
    : QWidget(parent)
    , _cancel(new IconButton(QStringLiteral("cancelSelection"), QStringLiteral("close"),
                             QStringLiteral("Cancel selection"), this))
    , _count(new QLabel(this))
    , _run(new RunButton(this)) {
    setObjectName(QStringLiteral("selectionBar"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Theme::gap, 0, Theme::margin, 0);
    row->setSpacing(Theme::gap);
    _count->setObjectName(QStringLiteral("selectionCount"));
    row->addWidget(_cancel);
    row->addWidget(_count);
    row->addStretch(1);
    row->addWidget(_run);
    connect(_cancel, &QAbstractButton::clicked, this, &SelectionBar::cancelRequested);
    connect(_run, &QAbstractButton::clicked, this, &SelectionBar::runRequested);
    connect(&Theme::instance(), &Theme::changed, this, &SelectionBar::_restyle);
    _restyle();
}

void SelectionBar::setSelection(const QString& countText, const QString& runLabel, int count) {
    _count->setText(countText);
    // The cast holds because _run is always constructed as a RunButton.
    static_cast<RunButton*>(_run)->setLabel(runLabel);
    _run->setEnabled(count > 0);
}

void SelectionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bar;
    const qreal radius = Theme::sheetRadius / 2.0;
    // The rounded rect reaches one radius below the widget, so only the top corners show as
    // rounded; the bottom corners fall outside the paint area.
    bar.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, radius), radius, radius);
    p.fillPath(bar, Theme::instance().colors().tertiaryContainer);
}

void SelectionBar::_restyle() {
    const Theme& theme = Theme::instance();
    _count->setFont(theme.font(TextStyle::titleMedium));
    _count->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                              .arg(theme.colors().onSurface.name(QColor::HexArgb)));
    update();
}
