#include "MultiSkillPicker.h"
#include "widgets/SkillOutputLabel.h"

#include "ui/Icons.h"
#include "ui/KitButton.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kRowHeight = 64;

class SkillRow : public KitButton {
public:
    SkillRow(const Skill& skill, QWidget* parent)
        : KitButton(QStringLiteral("skillRow"), skill.name(), parent)
        , _skill(skill) {
        setFixedHeight(kRowHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const Theme& theme = Theme::instance();
        const ColorScheme& c = theme.colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (stateOpacity() > 0) p.fillRect(rect(), Theme::withAlpha(c.onSurface, stateOpacity()));
        const int m = Theme::margin;
        Icons::draw(p, QRectF(m, (height() - 24) / 2.0, 24, 24),
                    _skill.isBuiltIn() ? QStringLiteral("auto_awesome") : QStringLiteral("person_outline"),
                    c.primary);
        const QString label = skillOutputLabel(_skill.outputType());
        const QFont labelFont = theme.font(TextStyle::labelMedium);
        const int labelWidth = QFontMetrics(labelFont).horizontalAdvance(label);
        const int left = m + 24 + m;
        const int textWidth = width() - left - labelWidth - 2 * m;
        p.setFont(labelFont);
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRect(width() - m - labelWidth, 0, labelWidth, height()), Qt::AlignVCenter, label);
        const QFont nameFont = theme.font(TextStyle::titleSmall);
        const QFont descFont = theme.font(TextStyle::bodySmall);
        p.setFont(nameFont);
        p.setPen(c.onSurface);
        p.drawText(QRect(left, 12, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(nameFont).elidedText(_skill.name(), Qt::ElideRight, textWidth));
        p.setFont(descFont);
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRect(left, 34, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(descFont).elidedText(_skill.description(), Qt::ElideRight, textWidth));
    }

private:
    Skill _skill;
};

} // namespace

MultiSkillPicker::MultiSkillPicker(const QList<Skill>& skills, int noteCount, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("multiSkillPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, Theme::margin);
    column->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Run Skill on %1 Notes").arg(noteCount), this);
    title->setObjectName(QStringLiteral("skillPickerTitle"));
    title->setFont(Theme::instance().font(TextStyle::titleLarge));
    title->setStyleSheet(QStringLiteral("color: %1; padding: 0 %2px %3px %2px;")
                             .arg(Theme::instance().colors().onSurface.name())
                             .arg(Theme::margin)
                             .arg(Theme::gap));
    column->addWidget(title);
    for (int i = 0; i < skills.size(); ++i) {
        auto* row = new SkillRow(skills[i], this);
        connect(row, &QAbstractButton::clicked, this, [this, i] { Sheet::close(this, i); });
        column->addWidget(row);
    }
}

QCoro::Task<std::optional<Skill>> pickMultiSkill(QWidget* context, QList<Skill> skills, int noteCount) {
    auto* picker = new MultiSkillPicker(skills, noteCount);
    SheetOptions options;
    options.heightFraction = 0.7;
    options.fitContent = true;
    options.objectName = QStringLiteral("skillPickerSheet");
    options.cornerRadius = 20;
    const QVariant chosen = co_await Sheet::open(context, picker, options);
    if (!chosen.isValid()) co_return std::nullopt;
    const int i = chosen.toInt();
    if (i < 0 || i >= skills.size()) co_return std::nullopt;
    co_return skills[i];
}
