// The kit's pieces on one page, so a change to the theme or a kit widget shows in both schemes.
#include "ScreenshotRegistry.h"
#include "ui/CardFrame.h"
#include "ui/Chip.h"
#include "ui/FlowLayout.h"
#include "ui/IconButton.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace {

class Page : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Theme::instance().colors().background);
    }
};

class Bar : public QWidget {
public:
    Bar(qreal value, QWidget* parent)
        : QWidget(parent)
        , _value(value) {
        setFixedSize(240, 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const ColorScheme& c = Theme::instance().colors();
        ProgressBar::paint(p, rect(), _value, c.primary, c.secondaryContainer);
    }

private:
    qreal _value;
};

QLabel* label(const QString& text, TextStyle style, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(Theme::instance().font(style));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    // Only body text wraps: a wrapping title asks its column for height at a narrower width.
    l->setWordWrap(style == TextStyle::bodyMedium);
    return l;
}

QWidget* chips(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* flow = new FlowLayout(box);
    auto* filled =
        new Chip(QStringLiteral("chipFilled"), QStringLiteral("What did I plan for the weekend?"), box);
    auto* outlined = new Chip(QStringLiteral("chipOutlined"), QStringLiteral("groceries"), box);
    outlined->setLook(Chip::Look::outlined);
    auto* selected = new Chip(QStringLiteral("chipSelected"), QStringLiteral("work"), box);
    selected->setSelected(true);
    auto* nearby = new Chip(QStringLiteral("chipNearby"), QStringLiteral("Nearby"), box);
    nearby->setLeadingIcon(QStringLiteral("location_on"));
    nearby->setPill(true);
    auto* history = new Chip(QStringLiteral("chipHistory"), QStringLiteral("Recent question"), box);
    history->setLeadingIcon(QStringLiteral("history"));
    history->setLook(Chip::Look::outlined);
    auto* disabled = new Chip(QStringLiteral("chipDisabled"), QStringLiteral("disabled"), box);
    disabled->setLook(Chip::Look::outlined);
    disabled->setEnabled(false);
    for (Chip* chip : {filled, outlined, selected, nearby, history, disabled})
        flow->addWidget(chip);
    return box;
}

QWidget* iconButtons(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::gap / 2);
    const char* names[] = {"menu",    "search", "push_pin", "auto_awesome", "share", "edit",
                           "archive", "delete", "mic",      "location_on",  "close"};
    for (const char* name : names) {
        const QString icon = QString::fromLatin1(name);
        row->addWidget(new IconButton(QStringLiteral("icon_") + icon, icon, icon, box));
    }
    auto* accent = new IconButton(QStringLiteral("iconAccent"), QStringLiteral("auto_awesome"),
                                  QStringLiteral("Ask"), box);
    accent->setIconColor(Theme::instance().colors().primary);
    row->addWidget(accent);
    auto* off = new IconButton(QStringLiteral("iconDisabled"), QStringLiteral("delete"),
                               QStringLiteral("Delete"), box);
    off->setEnabled(false);
    row->addWidget(off);
    row->addStretch();
    return box;
}

QWidget* progress(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::margin);
    row->addWidget(new Spinner(24, 3, box));
    row->addWidget(new Spinner(16, 2, box));
    auto* bars = new QVBoxLayout();
    bars->setSpacing(Theme::gap);
    bars->addWidget(new Bar(0.35, box));
    bars->addWidget(new Bar(0.8, box));
    row->addLayout(bars);
    row->addStretch();
    return box;
}

Card* card(const QString& name, bool selected, QWidget* parent) {
    const ColorScheme& c = Theme::instance().colors();
    auto* item = new Card(parent);
    item->setObjectName(name);
    item->setAccessibleName(QStringLiteral("Note"));
    item->setPressable(true);
    item->setSelected(selected);
    item->setFixedSize(360, 132);
    auto* column = new QVBoxLayout(item);
    column->setContentsMargins(Theme::margin, Theme::margin, Theme::margin, Theme::margin);
    column->setSpacing(Theme::gap / 2);
    column->addWidget(label(QStringLiteral("Trip to the coast"), TextStyle::titleMedium, c.textLarge, item));
    column->addWidget(label(QStringLiteral("Pack the blue tent, check the tide tables and book the ferry "
                                           "for Saturday morning."),
                            TextStyle::bodyMedium, c.textMedium, item));
    column->addStretch();
    column->addWidget(label(QStringLiteral("12 Mar"), TextStyle::labelSmall, c.onSurfaceVariant, item));
    return item;
}

QWidget* stockWidgets(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(Theme::gap * 1.5);
    auto* search = new QLineEdit(box);
    search->setObjectName(QStringLiteral("gallerySearch"));
    search->setProperty("search", true);
    search->setPlaceholderText(QStringLiteral("Search notes"));
    search->setFont(Theme::instance().font(TextStyle::bodyLarge));
    auto* field = new QLineEdit(QStringLiteral("A line of text"), box);
    field->setObjectName(QStringLiteral("galleryField"));
    auto* empty = new QLineEdit(box);
    empty->setObjectName(QStringLiteral("galleryEmpty"));
    empty->setPlaceholderText(QStringLiteral("Placeholder"));
    auto* textButton = new QPushButton(QStringLiteral("Cancel"), box);
    textButton->setObjectName(QStringLiteral("galleryCancel"));
    auto* filledButton = new QPushButton(QStringLiteral("Save"), box);
    filledButton->setObjectName(QStringLiteral("gallerySave"));
    filledButton->setProperty("filled", true);
    auto* check = new QCheckBox(QStringLiteral("Keep the original"), box);
    check->setObjectName(QStringLiteral("galleryCheck"));
    check->setChecked(true);
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("gallerySlider"));
    slider->setValue(40);
    for (QWidget* w : std::initializer_list<QWidget*>{textButton, filledButton})
        w->setFont(Theme::instance().font(TextStyle::labelLarge));
    grid->addWidget(search, 0, 0, 1, 2);
    grid->addWidget(field, 1, 0);
    grid->addWidget(empty, 1, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(textButton);
    buttons->addWidget(filledButton);
    buttons->addStretch();
    grid->addLayout(buttons, 2, 0);
    grid->addWidget(check, 2, 1);
    grid->addWidget(slider, 3, 0, 1, 2);
    return box;
}

QWidget* textAndScroll(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::gap);
    auto* editor = new QPlainTextEdit(box);
    editor->setObjectName(QStringLiteral("galleryEditor"));
    editor->setPlainText(
        QStringLiteral("Plain text editor.\nSelection, caret and text in the theme's colours."));
    editor->setFont(Theme::instance().font(TextStyle::bodyLarge));
    editor->setFixedHeight(72);
    auto* scroll = new QScrollArea(box);
    scroll->setObjectName(QStringLiteral("galleryScroll"));
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget();
    auto* lines = new QVBoxLayout(inner);
    for (int i = 1; i <= 12; ++i)
        lines->addWidget(label(QStringLiteral("Scrolled line %1").arg(i), TextStyle::bodyMedium,
                               Theme::instance().colors().textMedium, inner));
    scroll->setWidget(inner);
    scroll->setFixedHeight(150);
    column->addWidget(editor);
    column->addWidget(scroll);
    return box;
}

QWidget* makeGallery() {
    const ColorScheme& c = Theme::instance().colors();
    auto* page = new Page();
    page->setObjectName(QStringLiteral("kitGallery"));
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(32, 24, 32, 24);
    outer->setSpacing(Theme::margin);
    outer->addWidget(label(QStringLiteral("Kit"), TextStyle::headlineSmall, c.textLarge, page));
    auto* columns = new QHBoxLayout();
    columns->setSpacing(48);
    outer->addLayout(columns, 1);
    QVBoxLayout* left = new QVBoxLayout();
    QVBoxLayout* right = new QVBoxLayout();
    for (QVBoxLayout* column : {left, right}) {
        column->setSpacing(Theme::gap);
        columns->addLayout(column, 1);
    }
    const auto section = [&](QVBoxLayout* column, const QString& title, QWidget* body) {
        if (column->count()) column->addSpacing(Theme::margin);
        column->addWidget(label(title, TextStyle::titleSmall, c.onSurfaceVariant, page));
        column->addWidget(body);
    };
    auto* cards = new QWidget(page);
    auto* cardRow = new QHBoxLayout(cards);
    cardRow->setContentsMargins(0, 0, 0, 0);
    cardRow->setSpacing(Theme::margin);
    cardRow->addWidget(card(QStringLiteral("galleryCard"), false, cards));
    cardRow->addWidget(card(QStringLiteral("galleryCardSelected"), true, cards));
    cardRow->addStretch();
    // The cards are fixed in size; without this their wrapping text would ask for the height it
    // needs at the narrowest width.
    cards->setFixedHeight(cards->sizeHint().height());

    section(left, QStringLiteral("Chips"), chips(page));
    section(left, QStringLiteral("Icon buttons"), iconButtons(page));
    section(left, QStringLiteral("Cards"), cards);
    section(right, QStringLiteral("Progress"), progress(page));
    section(right, QStringLiteral("Stock widgets"), stockWidgets(page));
    section(right, QStringLiteral("Text and scrolling"), textAndScroll(page));
    left->addStretch();
    right->addStretch();
    return page;
}

const ScreenshotRegistry::Registration gallery(QStringLiteral("kit"), makeGallery, {}, 0);

} // namespace
