/*
 * Builds the skill configuration sheet's widgets and keeps them in step with its controller. Each
 * chip, the switch and each check row forwards its press or toggle to the controller along with
 * its Choice's tag. The controller then emits changed, and _sync redraws every widget from the
 * controller's tags and saving flag. Save starts the controller's save without awaiting it; the
 * saved signal closes the sheet with the written entry, and the message signal shows a bar. The
 * sheet owns the controller through Qt parenting, and its destructor disposes the controller so
 * that a save still running leaves the closed sheet alone.
 */
#include "SkillConfigSheet.h"

#include "platform/Async.h"
#include "ui/Accessibility.h"
#include "ui/FlowLayout.h"
#include "ui/Icons.h"
#include "ui/MessageBars.h"
#include "ui/Sheet.h"
#include "ui/Spinner.h"
#include "ui/StillShown.h"
#include "ui/Switch.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Horizontal padding on each side of a chip's label; SkillConfigChip::sizeHint adds it twice.
constexpr int kChipPadding = 16;

// A check box with its label: an 18 px box filled in the primary colour with a check mark when on.
class CheckRow : public KitButton {
public:
    // Checkable, so the base button holds the on/off state that paintEvent draws and the toggled
    // signal reports. A Maximum horizontal policy keeps the row no wider than its sizeHint.
    CheckRow(const QString& objectName, const QString& label, QWidget* parent)
        : KitButton(objectName, label, parent) {
        setCheckable(true);
        setText(label);
        setFont(Theme::instance().font(TextStyle::bodyLarge));
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    // The width is the 40 px box area, plus the label's advance rounded up, plus one gap; a label
    // advancing 120.3 px gives 40 + 121 + gap. The height is the box area alone.
    QSize sizeHint() const override {
        return {kBoxArea + int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + Theme::gap,
                kBoxArea};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 40 px square, centred vertically, that holds the state layer and centres the box.
        const QRectF area(0, (height() - kBoxArea) / 2.0, kBoxArea, kBoxArea);
        // A non-zero state opacity draws a round layer behind the box, in primary when checked and
        // onSurface otherwise.
        if (const double layer = stateOpacity(); layer > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::withAlpha(isChecked() ? c.primary : c.onSurface, layer));
            p.drawEllipse(area);
        }
        // An 18 px square centred in the area, then inset 1 px per side, so the 2 px outline,
        // which is centred on the path, reaches back out to the full 18 px. With the area centred
        // at x = 20, the path runs from 12 to 28 and the stroke covers 11 to 29.
        const QRectF box = QRectF(area.center() - QPointF(9, 9), QSizeF(18, 18)).adjusted(1, 1, -1, -1);
        p.setPen(isChecked() ? Qt::NoPen : QPen(c.onSurfaceVariant, 2));
        p.setBrush(isChecked() ? c.primary : QColor(Qt::transparent));
        p.drawRoundedRect(box, 2, 2);
        // The check mark is inset one more pixel, so it sits inside the filled box.
        if (isChecked()) Icons::draw(p, box.adjusted(1, 1, -1, -1), QStringLiteral("check"), c.onPrimary);
        p.setFont(font());
        p.setPen(c.onSurface);
        // The label starts half a gap past the box area and is centred vertically across the row's
        // full height.
        p.drawText(QRectF(kBoxArea + Theme::gap / 2.0, 0, width() - kBoxArea, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int kBoxArea = 40;
};

// The label is parented to the sheet, so it is deleted together with it.
QLabel* groupLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::instance().font(TextStyle::titleSmall));
    return label;
}

} // namespace

// Activating the chip through accessibility clicks it. The state callback reads _selected each
// time it is queried, so it follows setSelected.
SkillConfigChip::SkillConfigChip(const QString& objectName, const QString& label, QWidget* parent)
    : KitButton(objectName, label, parent) {
    // One choice of several: a screen reader hears which one is chosen.
    Accessibility::setTraits(this, {QAccessible::RadioButton, [this] { click(); },
                                    [this](QAccessible::State& s) {
                                        s.checkable = true;
                                        s.checked = _selected;
                                    }});
    setText(label);
    setFont(Theme::instance().font(TextStyle::labelLarge));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// A state change is announced only on a real change. The State passed on has its checked flag set
// to name the state concerned.
void SkillConfigChip::setSelected(bool selected) {
    if (_selected != selected) {
        _selected = selected;
        QAccessible::State changed;
        changed.checked = true;
        Accessibility::notifyState(this, changed);
    }
    update();
}

// Label advance rounded up, plus padding on both sides, at Theme::chipHeight: a 50.2 px label
// gives 51 + 32 = 83 px wide.
QSize SkillConfigChip::sizeHint() const {
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 2 * kChipPadding,
            Theme::chipHeight};
}

void SkillConfigChip::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::instance().colors();
    const QColor content = _selected ? c.onPrimaryContainer : c.onSurfaceVariant;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset half a pixel so the 1 px outline lands on whole pixels instead of being cut off at the
    // widget's edge.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(_selected ? Qt::NoPen : QPen(c.outline, 1));
    p.setBrush(_selected ? c.primaryContainer : QColor(Qt::transparent));
    p.drawRoundedRect(body, Theme::chipRadius, Theme::chipRadius);
    // The state layer is drawn over the fill in the content colour, so it tints selected and
    // unselected chips alike.
    if (const double layer = stateOpacity(); layer > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(content, layer));
        p.drawRoundedRect(body, Theme::chipRadius, Theme::chipRadius);
    }
    p.setFont(font());
    p.setPen(content);
    p.drawText(rect(), Qt::AlignCenter, text());
}

// The build order below fixes the visual order: header, output chips, input switch, then triggers,
// with a stretch at the end taking any spare height.
SkillConfigSheet::SkillConfigSheet(SkillConfigSheetController* controller, QWidget* parent)
    : QWidget(parent)
    , _controller(controller) {
    setObjectName(QStringLiteral("skillConfigSheet"));
    // From here the controller is a child of the sheet and is deleted with it, after the
    // destructor body has disposed it.
    controller->setParent(this);
    using C = SkillConfigSheetController;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Theme::margin + 8, 0, Theme::margin + 8, Theme::margin + 8);
    layout->setSpacing(Theme::gap);
    _buildHeader(layout);
    layout->addSpacing(Theme::gap);
    _buildOutput(layout);
    layout->addSpacing(Theme::gap);
    _buildInput(layout);
    layout->addSpacing(Theme::gap);
    _buildTriggers(layout);
    layout->addStretch(1);

    connect(controller, &C::changed, this, &SkillConfigSheet::_sync);
    // The entry travels as a QVariant; showSkillConfigSheet reads it back as the sheet's result.
    connect(controller, &C::saved, this,
            [this](const Entry& entry) { Sheet::close(this, QVariant::fromValue(entry)); });
    connect(controller, &C::message, this, [this](const MessageBar& bar) {
        if (MessageBars* bars = MessageBars::of(this)) bars->show(bar);
    });
    // The guard is captured by value. The controller asks it, after each await, whether the sheet
    // still exists.
    controller->setStillShown([shown = StillShown(this)] { return bool(shown); });
    // The controller emits nothing until something is edited, so this call draws the initial tags
    // and the Save button.
    _sync();
}

void SkillConfigSheet::_buildHeader(QVBoxLayout* layout) {
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Configure Skill"), this);
    QFont bold = Theme::instance().font(TextStyle::titleLarge);
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    _save = new QPushButton(QStringLiteral("Save"), this);
    _save->setObjectName(QStringLiteral("saveSkillConfig"));
    _save->setProperty("filled", true);
    _spinner = new Spinner(20, 2, this);
    _spinner->setObjectName(QStringLiteral("saveSkillConfigBusy"));
    header->addWidget(_save);
    header->addWidget(_spinner);
    layout->addLayout(header);
    // A local pointer is captured, not this, and the connection's context is the controller. The
    // save is started without awaiting it; the controller's _saving flag turns away repeated
    // presses.
    SkillConfigSheetController* controller = _controller;
    connect(_save, &QPushButton::clicked, controller,
            [controller] { detach(controller->_save(), QStringLiteral("SkillConfigSheet")); });
}

void SkillConfigSheet::_buildOutput(QVBoxLayout* layout) {
    layout->addWidget(groupLabel(QStringLiteral("Output"), this));
    auto* chips = new QWidget(this);
    auto* flow = new FlowLayout(chips, Theme::gap, Theme::gap);
    flow->setContentsMargins(0, 0, 0, 0);
    SkillConfigSheetController* controller = _controller;
    // Chips are added in outputChoices order, and _sync relies on that order: _chips[i] pairs with
    // choices[i].
    for (const auto& choice : SkillConfigSheetController::outputChoices()) {
        auto* chip = new SkillConfigChip(choice.objectName, choice.label, chips);
        const QString tag = choice.tag;
        // Append's tag is empty, so clicking Append removes all three output tags and adds none.
        connect(chip, &QAbstractButton::clicked, controller,
                [controller, tag] { controller->_setOutputType(tag); });
        flow->addWidget(chip);
        _chips << chip;
    }
    layout->addWidget(chips);
}

void SkillConfigSheet::_buildInput(QVBoxLayout* layout) {
    // The label, object name and tag all come from the same Choice that _sync reads back to set
    // the switch.
    const auto& multi = SkillConfigSheetController::multiNote();
    layout->addWidget(groupLabel(QStringLiteral("Input"), this));
    auto* row = new QHBoxLayout;
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    auto* label = new QLabel(multi.label, this);
    label->setFont(Theme::instance().font(TextStyle::bodyLarge));
    auto* line = new QLabel(QStringLiteral("Skill can combine multiple selected notes"), this);
    line->setFont(Theme::instance().font(TextStyle::bodyMedium));
    text->addWidget(label);
    text->addWidget(line);
    row->addLayout(text, 1);
    _multi = new Switch(multi.objectName, multi.label, this);
    row->addWidget(_multi);
    layout->addLayout(row);
    SkillConfigSheetController* controller = _controller;
    const QString tag = multi.tag;
    // Toggled, not clicked: a screen reader's Toggle action sets the state without a click.
    connect(_multi, &QAbstractButton::toggled, controller,
            [controller, tag](bool on) { controller->_toggle(tag, on); });
}

void SkillConfigSheet::_buildTriggers(QVBoxLayout* layout) {
    layout->addWidget(groupLabel(QStringLiteral("Auto-trigger"), this));
    SkillConfigSheetController* controller = _controller;
    for (const auto& trigger : SkillConfigSheetController::triggers()) {
        // One row per trigger, appended in triggers() order so that _sync can index _triggers and
        // the table together.
        auto* box = new CheckRow(trigger.objectName, trigger.label, this);
        const QString tag = trigger.tag;
        connect(box, &QAbstractButton::toggled, controller,
                [controller, tag](bool on) { controller->_toggle(tag, on); });
        layout->addWidget(box);
        _triggers << box;
    }
}

// Disposing makes the controller's shown() false, so a save awaiting the database emits nothing
// once it resumes. The controller itself is still alive here, because children are deleted after
// this body runs.
SkillConfigSheet::~SkillConfigSheet() {
    _controller->dispose();
}

// A chip is selected when its tag equals the current output tag. An empty current tag selects
// Append, whose tag is also empty. With tags holding both skill-replace and skill-tags, "Update
// Tags" is the one lit.
void SkillConfigSheet::_sync() {
    const QString current = _controller->_currentOutputTag();
    const auto& choices = SkillConfigSheetController::outputChoices();
    for (int i = 0; i < _chips.size(); ++i)
        _chips[i]->setSelected(choices[i].tag == current);
    // Showing the tags is no change of them.
    {
        // Without the blocker, setChecked's toggled signal would reach _toggle, which emits
        // changed and enters _sync again.
        const QSignalBlocker quiet(_multi);
        _multi->setChecked(_controller->_has(SkillConfigSheetController::multiNote().tag));
    }
    const auto& triggers = SkillConfigSheetController::triggers();
    for (int i = 0; i < _triggers.size(); ++i) {
        const QSignalBlocker quiet(_triggers[i]);
        _triggers[i]->setChecked(_controller->_has(triggers[i].tag));
    }
    // While saving, the spinner takes the Save button's place, so no second press can start from
    // the view.
    _save->setVisible(!_controller->saving());
    _spinner->setVisible(_controller->saving());
}

// The content and its controller are created here. Sheet::open hosts them and yields whatever the
// sheet was closed with.
QCoro::Task<std::optional<Entry>> showSkillConfigSheet(QWidget* context, Entry skillNote) {
    auto* content = new SkillConfigSheet(new SkillConfigSheetController(std::move(skillNote)));
    SheetOptions options{
        .heightFraction = 0.9, .fitContent = true, .objectName = QStringLiteral("skillConfigSheetHost")};
    const QVariant result = co_await Sheet::open(context, content, options);
    // A result that is not a valid QVariant gives nullopt. Only the saved path closes the sheet
    // with an Entry.
    if (!result.isValid()) co_return std::nullopt;
    co_return result.value<Entry>();
}
