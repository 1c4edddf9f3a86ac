#include "ReviewScreen.h"

#include "platform/Async.h"
#include "ui/MessageBars.h"
#include "ui/RecyclingList.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"
#include "widgets/EmptyState.h"
#include "widgets/ScreenAppBar.h"

#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
constexpr int kListWidth = 720;
constexpr int kCardGap = 12;
} // namespace

ReviewScreen::ReviewScreen(ReviewListController* controller, ReviewEntryCard::Kind kind, const Texts& texts,
                           QWidget* parent)
    : Screen(parent)
    , _base(controller)
    , _kind(kind) {
    controller->setParent(this);
    setObjectName(texts.name + QStringLiteral("Screen"));
    // The screen itself holds the focus when it opens, so no control starts out looking focused.
    setFocusPolicy(Qt::StrongFocus);
    setFocus();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = new ScreenAppBar(texts.name, texts.title, this);
    connect(_bar, &ScreenAppBar::backRequested, this, [] { Navigator::instance().pop(); });
    column->addWidget(_bar);

    _body = new QStackedWidget(this);
    column->addWidget(_body, 1);

    _loading = new QWidget(_body);
    auto* loadingBox = new QVBoxLayout(_loading);
    _spinner = new Spinner(32, 3, _loading);
    _spinner->setObjectName(texts.name + QStringLiteral("Spinner"));
    loadingBox->addWidget(_spinner, 0, Qt::AlignCenter);
    _body->addWidget(_loading);

    _empty = new EmptyState(texts.name + QStringLiteral("EmptyState"), texts.emptyIcon, texts.emptyText, {},
                            _body);
    _body->addWidget(_empty);

    _list = new RecyclingList(
        {[this] { return int(_base->entries().size()); }, [](int) { return 0; },
         [this](int, QWidget* parent) {
             auto* card = new ReviewEntryCard(_kind, parent);
             connectCard(card);
             return static_cast<QWidget*>(card);
         },
         [this](QWidget* w, int row) { static_cast<ReviewEntryCard*>(w)->setEntry(_base->entries()[row]); },
         [this](int row, int) { return ReviewEntryCard::estimateHeight(_base->entries()[row]); }},
        _body);
    _list->setObjectName(texts.name + QStringLiteral("List"));
    _list->setInsets(QMargins(Theme::margin, Theme::gap, Theme::margin, Theme::gap));
    _list->setSpacing(kCardGap);
    _list->setMaxColumnWidth(kListWidth);
    _body->addWidget(_list);

    connect(_base, &ReviewListController::changed, this, &ReviewScreen::_refresh);
    connect(_base, &ReviewListController::message, this, &ReviewScreen::showMessage);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    _refresh();
}

ReviewScreen::~ReviewScreen() {
    _base->detachView();
}

void ReviewScreen::_refresh() {
    if (_base->isLoading())
        _body->setCurrentWidget(_loading);
    else if (_base->entries().isEmpty())
        _body->setCurrentWidget(_empty);
    else
        _body->setCurrentWidget(_list);
    if (!_base->isLoading()) _list->reload();
    refreshed_();
    emit refreshed();
}

void ReviewScreen::showMessage(const MessageBar& bar) {
    MessageBars* bars = MessageBars::of(this);
    if (!bars) return;
    bars->clearAll();
    bars->show(bar);
}

QList<ReviewEntryCard*> ReviewScreen::cards() const {
    QList<ReviewEntryCard*> out;
    if (_body->currentWidget() != _list) return out;
    for (QWidget* w : _list->shownWidgets())
        out.append(static_cast<ReviewEntryCard*>(w));
    return out;
}

void ReviewScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::instance().colors().background);
}
