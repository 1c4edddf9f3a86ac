/*
 * Shows a sheet listing the given skills as rows and returns the one tapped. Each row closes the
 * sheet with its own index. pickMultiSkill opens the sheet, waits for that value and maps it back
 * to the skill, returning nullopt when the sheet closes without a valid index.
 */
#include "MultiSkillPicker.h"
#include "widgets/MenuRow.h"
#include "widgets/SkillOutputLabel.h"

#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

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
        const Skill& skill = skills[i];
        // Built-in skills get one icon and the person's own skills another; the row also shows the
        // output type's label.
        auto* row =
            new MenuRow(QStringLiteral("skillRow"),
                        skill.isBuiltIn() ? QStringLiteral("auto_awesome") : QStringLiteral("person_outline"),
                        skill.name(), skill.description(), skillOutputLabel(skill.outputType()), this);
        // The row's position is the result, so it relies on pickMultiSkill indexing the same list
        // in the same order.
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
    // An invalid value means the sheet was closed without a row being chosen.
    if (!chosen.isValid()) co_return std::nullopt;
    const int i = chosen.toInt();
    // An index outside the list gives no skill rather than reading out of range.
    if (i < 0 || i >= skills.size()) co_return std::nullopt;
    co_return skills[i];
}
