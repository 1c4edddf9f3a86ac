/*
 * Builds the sheet's content on the fly: a themed title above a scroll area holding one MenuRow
 * per skill. It then opens that content with Sheet::open and suspends until the sheet closes. Each
 * row closes the sheet with its own position in the list, and that position is mapped back into
 * the skills list; a dismissal or any position outside the list yields nothing.
 */
#include "SkillPickerSheet.h"
#include "widgets/MenuRow.h"
#include "widgets/SkillOutputLabel.h"

#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kTitlePixels = 16;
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
    // The title takes its family from titleMedium, but its size is fixed at kTitlePixels and its
    // weight at DemiBold.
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
    // The scroll area and the rows widget are both transparent, so the sheet's background shows
    // behind the list.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #skillPickerRows { background: transparent; }"));
    auto* rows = new QWidget(scroll);
    rows->setObjectName(QStringLiteral("skillPickerRows"));
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, Theme::margin);
    column->setSpacing(0);
    for (int i = 0; i < skills.size(); ++i) {
        const Skill& skill = skills[i];
        auto* row =
            new MenuRow(QStringLiteral("skillRow%1").arg(i),
                        skill.isBuiltIn() ? QStringLiteral("auto_awesome") : QStringLiteral("person_outline"),
                        skill.name(), skill.description(), skillOutputLabel(skill.outputType()), rows);
        row->setToolTip(skill.description());
        // i is captured by value, so each row closes the sheet with its own index; that index is
        // the value Sheet::open returns below.
        QObject::connect(row, &QAbstractButton::clicked, row, [row, i] { Sheet::close(row, i); });
        column->addWidget(row);
    }
    // The stretch keeps a short list packed at the top instead of spreading the rows over the
    // sheet's height.
    column->addStretch(1);
    scroll->setWidget(rows);
    layout->addWidget(scroll, 1);

    SheetOptions options{.heightFraction = 0.5,
                         .minFraction = 0.3,
                         .maxFraction = 0.85,
                         .objectName = QStringLiteral("skillPickerSheet"),
                         .cornerRadius = 20};
    // skills is a by-value parameter, so the coroutine frame keeps its own copy across this
    // suspension.
    const QVariant chosen = co_await Sheet::open(context, content, options);
    // An invalid variant (the sheet was dismissed) or a stray index gives nothing: with three
    // skills, 3 or -1 returns std::nullopt, while 2 returns the third skill.
    if (!chosen.isValid() || chosen.toInt() < 0 || chosen.toInt() >= skills.size()) co_return std::nullopt;
    co_return skills[chosen.toInt()];
}
