/*
 * Shows the list of skills under an app bar, plus a floating New Skill button held in the
 * bottom-right corner. The body shows a spinner, an empty state, an error with a retry, or a
 * scrolling list of skill cards. A SkillsScreenController holds the skills, the loading flag and
 * the load error. Whenever it emits changed, _refresh reads them and rebuilds every card. The
 * constructor gives the controller its UI hooks before starting the first load. A theme change
 * restyles the fixed widgets and then refreshes, because cards take their colors only when built.
 */
#include "SkillsScreen.h"
#include "widgets/SkillOutputLabel.h"

#include "platform/Async.h"
#include "ui/Accessibility.h"
#include "ui/CardFrame.h"
#include "ui/Dialogs.h"
#include "ui/IconButton.h"
#include "ui/IconLabel.h"
#include "ui/MessageBars.h"
#include "ui/Spinner.h"
#include "ui/StillShown.h"
#include "ui/Theme.h"
#include "widgets/ElidedText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QValidator>

namespace {
const QString kTag = QStringLiteral("SkillsScreen");
// Maximum width of the card column; in wider windows the extra room is left beside it.
constexpr int kListWidth = 720;
// Glyph sizes passed to iconFont for the empty-state icon and for each card's icon.
constexpr int kEmptyIcon = 64;
constexpr int kCardIcon = 24;
constexpr int kChipRadius = 8;

// HexArgb keeps the alpha as the first two digits (#AARRGGBB), which a style sheet reads. The
// faded empty-state icon depends on this.
QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}

// Each word starts with a capital as it is typed, the way a skill's name reads in the list.
class WordCapitals : public QValidator {
public:
    using QValidator::QValidator;
    // Upper-cases the first letter and every letter that follows whitespace, in place, and never
    // rejects input. For example, "translate to spanish" becomes "Translate To Spanish". Letters
    // inside a word are left as typed.
    State validate(QString& input, int&) const override {
        for (qsizetype i = 0; i < input.size(); ++i)
            if ((i == 0 || input.at(i - 1).isSpace()) && input.at(i).isLower())
                input[i] = input.at(i).toUpper();
        return Acceptable;
    }
};
} // namespace

SkillsScreen::SkillsScreen(QWidget* parent)
    : Screen(parent)
    , _controller(new SkillsScreenController(this)) {
    setObjectName(QStringLiteral("skillsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    _appBar = new QWidget(this);
    _appBar->setObjectName(QStringLiteral("skillsAppBar"));
    auto* bar = new QHBoxLayout(_appBar);
    bar->setContentsMargins(Theme::gap / 2, Theme::gap / 2, Theme::margin, Theme::gap / 2);
    auto* back = new IconButton(QStringLiteral("skillsBack"), QStringLiteral("arrow_back"),
                                QStringLiteral("Back"), _appBar);
    // Back runs the navigator's pop as a detached task, so the click handler does not wait for it.
    connect(back, &QAbstractButton::clicked, this, [] { detach(Navigator::instance().back(), kTag); });
    bar->addWidget(back);
    _title = new QLabel(QStringLiteral("Skills"), _appBar);
    _title->setObjectName(QStringLiteral("skillsTitle"));
    bar->addWidget(_title, 1);
    outer->addWidget(_appBar);

    auto* body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    _spinner = new Spinner(32, 3, body);
    _spinner->setObjectName(QStringLiteral("skillsSpinner"));
    // The stretches above the spinner and below the error state keep the spinner, empty state and
    // error state centred vertically.
    bodyLayout->addStretch(1);
    bodyLayout->addWidget(_spinner, 0, Qt::AlignCenter);

    _emptyState = new QWidget(body);
    _emptyState->setObjectName(QStringLiteral("skillsEmpty"));
    auto* empty = new QVBoxLayout(_emptyState);
    empty->setSpacing(Theme::gap);
    _emptyIcon = new IconLabel(QStringLiteral("auto_awesome"), _emptyState);
    _emptyTitle = new QLabel(QStringLiteral("No skills yet"), _emptyState);
    _emptyTitle->setObjectName(QStringLiteral("skillsEmptyTitle"));
    _emptyText =
        new QLabel(QStringLiteral("Tap + to create one, or convert a note to a skill."), _emptyState);
    _emptyText->setObjectName(QStringLiteral("skillsEmptyText"));
    for (QLabel* l : {_emptyIcon, _emptyTitle, _emptyText}) {
        l->setAlignment(Qt::AlignCenter);
        empty->addWidget(l);
    }
    bodyLayout->addWidget(_emptyState);

    _errorState = new QWidget(body);
    _errorState->setObjectName(QStringLiteral("skillsError"));
    auto* error = new QVBoxLayout(_errorState);
    _errorText = new QLabel(_errorState);
    _errorText->setObjectName(QStringLiteral("skillsErrorText"));
    _errorText->setAlignment(Qt::AlignCenter);
    _errorText->setWordWrap(true);
    error->addWidget(_errorText);
    auto* retry = new QPushButton(QStringLiteral("Try again"), _errorState);
    retry->setObjectName(QStringLiteral("skillsRetry"));
    retry->setAccessibleName(retry->text());
    retry->setFlat(true);
    // Retry starts the same load that the constructor starts.
    connect(retry, &QPushButton::clicked, this, [this] { detach(_controller->_load(), kTag); });
    error->addWidget(retry, 0, Qt::AlignHCenter);
    bodyLayout->addWidget(_errorState);
    bodyLayout->addStretch(1);

    _scroll = new QScrollArea(body);
    _scroll->setObjectName(QStringLiteral("skillsList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(_scroll);
    content->setObjectName(QStringLiteral("skillsListContent"));
    auto* centre = new QHBoxLayout(content);
    // The 96-pixel bottom margin lets the last card scroll up from behind the 56-pixel floating
    // button.
    centre->setContentsMargins(Theme::margin, Theme::gap, Theme::margin, 96);
    auto* column = new QWidget(content);
    column->setMaximumWidth(kListWidth);
    _list = new QVBoxLayout(column);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(Theme::gap);
    // This stretch always stays the last item. _refresh removes everything before it and inserts
    // the cards in front of it, so the cards gather at the top.
    _list->addStretch(1);
    centre->addWidget(column);
    _scroll->setWidget(content);
    // A stretch factor of 100 against the two stretches of 1 means that, when shown, the list
    // takes nearly all the body's height.
    bodyLayout->addWidget(_scroll, 100);
    outer->addWidget(body, 1);

    // The button is a child of the screen but belongs to no layout. _placeButton moves it by hand
    // so it floats over the body.
    _newSkill = new QPushButton(this);
    _newSkill->setObjectName(QStringLiteral("newSkill"));
    auto* newSkillRow = new QHBoxLayout(_newSkill);
    newSkillRow->setContentsMargins(16, 0, 20, 0);
    newSkillRow->setSpacing(Theme::gap);
    _newSkillIcon = new IconLabel(QStringLiteral("add"), _newSkill);
    _newSkillIcon->setObjectName(QStringLiteral("newSkillIcon"));
    _newSkillLabel = new QLabel(QStringLiteral("New Skill"), _newSkill);
    _newSkillLabel->setObjectName(QStringLiteral("newSkillLabel"));
    for (QLabel* l : {_newSkillIcon, _newSkillLabel}) {
        // The labels let presses through, so a click anywhere on the button's row reaches the
        // button.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        newSkillRow->addWidget(l, 0, Qt::AlignVCenter);
    }
    _newSkill->setAccessibleName(QStringLiteral("New Skill"));
    _newSkill->setCursor(Qt::PointingHandCursor);
    connect(_newSkill, &QPushButton::clicked, this, [this] { detach(_controller->_createSkill(), kTag); });

    // The controller reaches the UI through these hooks. They capture this, and the destructor
    // disposes the controller.
    _controller->askName = [this] { return _askName(); };
    _controller->confirmDelete = [this](QString title, QString text) {
        return confirmDialog(this, title, text, QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
    };
    // Pushes the editor route with the note under the "entry" key and awaits the push.
    _controller->openEditor = [](Entry note) -> QCoro::Task<void> {
        QVariantMap arguments;
        arguments.insert(QStringLiteral("entry"), QVariant::fromValue(note));
        co_await Navigator::instance().pushNamed(QStringLiteral("editor"), arguments);
    };
    _controller->message = [this](MessageBar bar) {
        if (MessageBars* bars = MessageBars::of(this)) bars->show(bar);
    };
    connect(_controller, &SkillsScreenController::changed, this, &SkillsScreen::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, &SkillsScreen::_restyle);
    _restyle();
    // This first refresh shows whatever state the controller starts in, before the load below
    // begins.
    _refresh();
    detach(_controller->_load(), kTag);
}

SkillsScreen::~SkillsScreen() {
    _controller->dispose();
}

// Returns the typed name, or nullopt when the dialog is cancelled or its field no longer exists.
// An accepted empty field comes back as an empty string, which is left to the caller.
QCoro::Task<std::optional<QString>> SkillsScreen::_askName() {
    auto* dialog = new KitDialog(this, QStringLiteral("newSkillDialog"), QStringLiteral("New Skill"));
    QVBoxLayout* body = dialog->bodyLayout();
    auto* label = new QLabel(QStringLiteral("Skill name"), dialog->body());
    body->addWidget(label);
    auto* field = new QLineEdit(dialog->body());
    field->setObjectName(QStringLiteral("skillNameField"));
    field->setAccessibleName(QStringLiteral("Skill name"));
    field->setPlaceholderText(QStringLiteral("e.g. Translate to Spanish"));
    field->setMinimumWidth(320);
    // The field is the validator's parent, so the validator is deleted along with the dialog.
    field->setValidator(new WordCapitals(field));
    label->setBuddy(field);
    body->addWidget(field);
    QPushButton* cancel = dialog->addButton(QStringLiteral("dialogCancel"), QStringLiteral("Cancel"));
    QPushButton* create = dialog->addButton(QStringLiteral("dialogConfirm"), QStringLiteral("Create"), true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(create, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    field->setFocus();
    QPointer<QLineEdit> text(field);
    const int code = co_await openDialog(dialog);
    // The dialog goes once it has finished; its text is read before the event loop deletes it.
    if (code != QDialog::Accepted || !text) co_return std::nullopt;
    co_return text->text();
}

// Builds one pressable card holding a role icon, a bold name, an output chip, a description
// clipped at two lines when there is one, and a delete button. Clicking the card edits the skill,
// and the delete button deletes it. Both lambdas capture the skill by value, so they act on the
// skill as it was when the card was built.
QWidget* SkillsScreen::_card(const Skill& skill) {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    auto* card = new Card(_list->parentWidget());
    card->setObjectName(QStringLiteral("skillCard"));
    card->setAccessibleName(skill.name());
    card->setAccessibleDescription(
        QStringList{skillOutputLabel(skill.outputType()), skill.description()}.join(QStringLiteral(". ")));
    card->setPressable(true);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(Theme::margin, Theme::margin - 4, Theme::gap, Theme::margin - 4);
    row->setSpacing(Theme::margin - 4);
    auto* icon =
        new IconLabel(skill.isBuiltIn() ? QStringLiteral("auto_awesome") : QStringLiteral("person"), card);
    icon->setObjectName(QStringLiteral("skillIcon"));
    icon->setFont(theme.iconFont(kCardIcon));
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.primary)));
    // With a description the icon sits at the top, beside the first line; without one it is
    // centred on the single line.
    row->addWidget(icon, 0, skill.description().isEmpty() ? Qt::AlignVCenter : Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(Theme::gap);
    auto* name = new QLabel(skill.name(), card);
    name->setObjectName(QStringLiteral("skillName"));
    QFont nameFont = theme.font(TextStyle::titleMedium);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    name->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurface)));
    line->addWidget(name);
    auto* chip = new QLabel(skillOutputLabel(skill.outputType()), card);
    chip->setObjectName(QStringLiteral("skillOutput"));
    chip->setFont(theme.font(TextStyle::labelSmall));
    chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: %3px; padding: 2px 8px;")
                            .arg(css(c.onSecondaryContainer), css(c.secondaryContainer))
                            .arg(kChipRadius));
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    line->addWidget(chip, 0, Qt::AlignVCenter);
    line->addStretch(1);
    column->addLayout(line);
    if (!skill.description().isEmpty()) {
        auto* description = new ElidedText(QStringLiteral("skillDescription"), 2, card);
        description->setText(skill.description());
        description->setTextFont(theme.font(TextStyle::bodyMedium));
        description->setColor(c.onSurfaceVariant);
        column->addWidget(description);
    }
    row->addLayout(column, 1);
    // This runs before the delete button is created, so every other child lets presses through to
    // the card while the button stays clickable.
    for (QWidget* w : card->findChildren<QWidget*>())
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* remove = new IconButton(QStringLiteral("deleteSkill"), QStringLiteral("delete"),
                                  QStringLiteral("Delete skill"), card);
    // The button's accessible name names the skill it acts on, so screen readers can tell apart
    // the delete buttons on different cards.
    remove->setAccessibleName(Accessibility::actingOn(remove->toolTip(), skill.name()));
    remove->setIconColor(c.error);
    row->addWidget(remove, 0, Qt::AlignVCenter);
    connect(remove, &QAbstractButton::clicked, this,
            [this, skill] { detach(_controller->_deleteSkill(skill), kTag); });
    connect(card, &Card::clicked, this, [this, skill] { detach(_controller->_editSkill(skill), kTag); });
    return card;
}

// The controller's flags decide what shows. The error appears only when not loading. The list
// appears only when not loading, with no error and at least one skill. Every card is then rebuilt
// from the controller's skills.
void SkillsScreen::_refresh() {
    const SkillsScreenController& c = *_controller;
    _spinner->setVisible(c._isLoading);
    _emptyState->setVisible(c.showsEmptyState());
    _errorState->setVisible(!c._isLoading && c._loadError.has_value());
    // The error text is set only when there is an error; otherwise it keeps its last text while
    // hidden.
    if (c._loadError) _errorText->setText(QStringLiteral("Could not load skills: %1").arg(*c._loadError));
    _scroll->setVisible(!c._isLoading && !c._loadError && !c._skills.isEmpty());
    // Removing items while count() is above 1 keeps the trailing stretch.
    while (_list->count() > 1) {
        QLayoutItem* item = _list->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Out of the screen at once; deleted once whatever it is handling has returned.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // Cards go in the controller's order, each one ahead of the stretch.
    int at = 0;
    for (const Skill& s : c._skills)
        _list->insertWidget(at++, _card(s));
    // Rebuilt cards can change the layout, so the floating button is placed again.
    _placeButton();
}

// Applies the current theme's fonts and colors to the screen's fixed widgets. Cards are styled
// only when built, so the closing _refresh rebuilds them in the new colors.
void SkillsScreen::_restyle() {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    setStyleSheet(
        QStringLiteral("#skillsScreen, #skillsListContent { background: %1; }").arg(css(c.background)));
    _title->setFont(theme.font(TextStyle::titleLarge));
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurface)));
    _emptyIcon->setFont(theme.iconFont(kEmptyIcon));
    _emptyIcon->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::withAlpha(c.onSurface, 0.20))));
    _emptyTitle->setFont(theme.font(TextStyle::titleMedium));
    _emptyTitle->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.textLarge)));
    _emptyText->setFont(theme.font(TextStyle::bodyMedium));
    _emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.textMedium)));
    _errorText->setFont(theme.font(TextStyle::bodyMedium));
    _errorText->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.error)));
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _newSkillLabel->setFont(theme.font(TextStyle::labelLarge));
    _newSkillIcon->setFont(theme.iconFont(Theme::iconSize));
    for (QLabel* l : {_newSkillIcon, _newSkillLabel})
        l->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;").arg(css(c.onPrimaryContainer)));
    _newSkill->setStyleSheet(
        QStringLiteral("QPushButton#newSkill { background: %1; border: none; border-radius: %2px; }")
            .arg(css(c.primaryContainer))
            .arg(Theme::margin));
    // The width follows the icon and label at their new fonts; the height is always 56.
    _newSkill->setFixedSize(_newSkill->layout()->sizeHint().width(), 56);
    if (_controller) _refresh();
}

// adjustSize runs first, so the size used to find the corner is the current one. For example, a
// 150×56 button on an 800×600 screen with a margin of 16 lands at (634, 528).
void SkillsScreen::_placeButton() {
    _newSkill->adjustSize();
    _newSkill->move(width() - _newSkill->width() - Theme::margin,
                    height() - _newSkill->height() - Theme::margin);
    // raise keeps the button stacked above its sibling widgets, including the body it floats over.
    _newSkill->raise();
}

void SkillsScreen::resizeEvent(QResizeEvent* event) {
    Screen::resizeEvent(event);
    // The button belongs to no layout, so nothing else moves it when the screen resizes.
    _placeButton();
}
