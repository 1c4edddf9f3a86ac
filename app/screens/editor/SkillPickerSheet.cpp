#include "SkillPickerSheet.h"
#include "widgets/SkillOutputLabel.h"

#include "ui/Icons.h"
#include "ui/KitButton.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kRowHeight = 64;
constexpr int kTitlePixels = 16;

class SkillRow : public KitButton {
public:
    SkillRow(int index, const Skill& skill, QWidget* parent)
        : KitButton(QStringLiteral("skillRow%1").arg(index), skill.name(), parent)
        , _skill(skill) {
        setFixedHeight(kRowHeight);
        setToolTip(skill.description());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const Theme& theme = Theme::instance();
        const ColorScheme& c = theme.colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (const double layer = stateOpacity(); layer > 0)
            p.fillRect(rect(), Theme::withAlpha(c.onSurface, layer));
        const int m = Theme::margin;
        Icons::draw(p, QRectF(m, (height() - Theme::iconSize) / 2.0, Theme::iconSize, Theme::iconSize),
                    _skill.isBuiltIn() ? QStringLiteral("auto_awesome") : QStringLiteral("person_outline"),
                    c.primary);

        // The chip at the right, sized to its label.
        QFont chipFont = theme.font(TextStyle::labelSmall);
        p.setFont(chipFont);
        const QString chip = skillOutputLabel(_skill.outputType());
        const int chipWidth = p.fontMetrics().horizontalAdvance(chip) + 2 * Theme::gap;
        const QRectF chipBox(width() - m - chipWidth, (height() - 22) / 2.0, chipWidth, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(c.secondaryContainer);
        p.drawRoundedRect(chipBox, Theme::chipRadius, Theme::chipRadius);
        p.setPen(c.onSecondaryContainer);
        p.drawText(chipBox, Qt::AlignCenter, chip);

        const int left = 2 * m + Theme::iconSize;
        const int textWidth = int(chipBox.left()) - Theme::gap - left;
        QFont nameFont = theme.font(TextStyle::titleSmall);
        p.setFont(nameFont);
        p.setPen(c.onSurface);
        p.drawText(QRect(left, 10, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(_skill.name(), Qt::ElideRight, textWidth));
        p.setFont(theme.font(TextStyle::bodySmall));
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRect(left, 32, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(_skill.description(), Qt::ElideRight, textWidth));
    }

private:
    Skill _skill;
};
} // namespace

QCoro::Task<std::optional<Skill>> pickSkill(QWidget* context, QList<Skill> skills) {
    const Theme& theme = Theme::instance();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("skillPicker"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::gap);
    auto* title = new QLabel(QStringLiteral("Run a Skill"), content);
    title->setObjectName(QStringLiteral("skillPickerTitle"));
    QFont titleFont = theme.font(TextStyle::titleMedium);
    titleFont.setPixelSize(kTitlePixels);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setContentsMargins(Theme::margin, 0, Theme::margin, 0);
    title->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(theme.colors().onSurface.name(QColor::HexArgb)));
    layout->addWidget(title);

    auto* scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("skillPickerList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #skillPickerRows { background: transparent; }"));
    auto* rows = new QWidget(scroll);
    rows->setObjectName(QStringLiteral("skillPickerRows"));
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, Theme::margin);
    column->setSpacing(0);
    for (int i = 0; i < skills.size(); ++i) {
        auto* row = new SkillRow(i, skills[i], rows);
        QObject::connect(row, &QAbstractButton::clicked, row, [row, i] { Sheet::close(row, i); });
        column->addWidget(row);
    }
    column->addStretch(1);
    scroll->setWidget(rows);
    layout->addWidget(scroll, 1);

    SheetOptions options{.heightFraction = 0.5,
                         .minFraction = 0.3,
                         .maxFraction = 0.85,
                         .objectName = QStringLiteral("skillPickerSheet"),
                         .cornerRadius = 20};
    const QVariant chosen = co_await Sheet::open(context, content, options);
    if (!chosen.isValid() || chosen.toInt() < 0 || chosen.toInt() >= skills.size()) co_return std::nullopt;
    co_return skills[chosen.toInt()];
}
