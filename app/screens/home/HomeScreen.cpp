#include "HomeScreen.h"

#include "AnswerCard.h"
#include "AskButton.h"
#include "CaptureBar.h"
#include "EntryCard.h"
#include "InsightCard.h"
#include "MemoryCarousel.h"
#include "MultiSkillPicker.h"
#include "SelectionBar.h"
#include "platform/Async.h"
#include "services/pipeline/AppLifecycleService.h"
#include "services/pipeline/EntryProvider.h"
#include "ui/Chip.h"
#include "ui/Dialogs.h"
#include "ui/IconButton.h"
#include "ui/IconLabel.h"
#include "ui/MessageBars.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"
#include "widgets/SkillResultSheet.h"
#include "widgets/TopicDigestSheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {
const QString kTag = QStringLiteral("HomeScreen");
constexpr int kHeaderHeight = 48;
constexpr int kAvatarSize = 40;
constexpr int kListWidth = 720;

QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}

// The scrolling content: one column of at most `maxWidth`, centred, with a margin all round. It hands
// the column one definite width, so each card lays its text out for that width alone (a box layout
// with stretches asks every card for its height at several widths on each pass).
class CentredColumn : public QWidget {
public:
    CentredColumn(int maxWidth, int margin)
        : _maxWidth(maxWidth)
        , _margin(margin) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setColumn(QWidget* column) {
        _column = column;
        _place();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _columnHeight(_columnWidth(width)) + 2 * _margin; }
    QSize sizeHint() const override {
        const int width = _maxWidth + 2 * _margin;
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {2 * _margin, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override { _place(); }
    bool event(QEvent* event) override {
        // The column's content changed its size (its updateGeometry asks this widget, which has no
        // layout): place it again, and let the scroll area size this widget anew.
        if (event->type() == QEvent::LayoutRequest) {
            _place();
            updateGeometry();
            return true;
        }
        return QWidget::event(event);
    }

private:
    int _columnWidth(int width) const { return qMax(0, qMin(_maxWidth, width - 2 * _margin)); }
    // Without cards nothing in the column depends on its width, and heightForWidth says so with -1.
    int _columnHeight(int width) const {
        if (!_column) return 0;
        const int h = _column->heightForWidth(width);
        return h >= 0 ? h : _column->sizeHint().height();
    }
    void _place() {
        if (!_column) return;
        const int w = _columnWidth(width());
        _column->setGeometry((width() - w) / 2, _margin, w, _columnHeight(w));
    }
    int _maxWidth;
    int _margin;
    QWidget* _column = nullptr;
};

// A place the later screens fill (carousel, cards, bars): hidden until they do.
QWidget* slot(const QString& name, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->hide();
    return w;
}

// What a card draws of its note: a card whose note changed in none of these is left as it is.
bool sameForCard(const Entry& a, const Entry& b) {
    return a.content() == b.content() && a.updatedAt() == b.updatedAt() && a.isPinned() == b.isPinned() &&
           a.audioPath() == b.audioPath() && a.tags() == b.tags() && a.imagePaths() == b.imagePaths();
}

QCoro::Task<ScreenResult> openDetail(QString entryId) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("entryId"), entryId);
    co_return co_await Navigator::instance().pushNamed(QStringLiteral("detail"), arguments);
}

void openEditor(const QString& key, const QVariant& value) {
    QVariantMap arguments;
    arguments.insert(key, value);
    detach(Navigator::instance().pushNamed(QStringLiteral("editor"), arguments), kTag);
}
} // namespace

HomeScreen::HomeScreen(HomeScreenController::ProviderSource entries, HomeScreenController::SyncAccess sync,
                       QWidget* parent)
    : Screen(parent)
    , _controller(new HomeScreenController(std::move(entries), std::move(sync), this)) {
    setObjectName(QStringLiteral("homeScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("homeScroll"));
    // It takes the focus for Page Up and Down: a screen reader names the stop.
    _scroll->setAccessibleName(QStringLiteral("Notes"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(_scroll, 1);

    auto* centre = new CentredColumn(kListWidth, Theme::margin);
    _content = centre;
    _content->setObjectName(QStringLiteral("homeContent"));
    auto* columnHost = new QWidget(_content);
    centre->setColumn(columnHost);
    _column = new QVBoxLayout(columnHost);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSizeConstraint(QLayout::SetNoConstraint);
    _column->setSpacing(Theme::margin);
    _scroll->setWidget(_content);

    _buildHeader();
    _buildChips();
    _memorySlot = slot(QStringLiteral("memorySlot"), columnHost);
    _insightSlot = slot(QStringLiteral("insightSlot"), columnHost);
    _answerSlot = slot(QStringLiteral("answerSlot"), columnHost);
    _memoryCarousel = new MemoryCarousel(_memorySlot);
    _insightCard = new InsightCard(_insightSlot);
    for (QWidget* block : {static_cast<QWidget*>(_memoryCarousel), static_cast<QWidget*>(_insightCard)}) {
        auto* place = new QVBoxLayout(block->parentWidget());
        place->setContentsMargins(0, 0, 0, 0);
        place->addWidget(block);
    }
    _memoryCarousel->onTap = [c = _controller](Entry memory) { return c->onMemoryTapped(std::move(memory)); };
    _memoryCarousel->onDismiss = [c = _controller] { detach(c->_dismissMemories(), kTag); };
    _insightCard->onTap = [c = _controller] { c->onInsightTapped(); };
    _insightCard->onDismiss = [c = _controller] { c->dismissInsights(); };
    _column->addWidget(_memorySlot);
    _column->addWidget(_insightSlot);
    _column->addWidget(_answerSlot);

    _list = new QWidget(columnHost);
    _list->setObjectName(QStringLiteral("noteList"));
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    // The list's height comes from heightForWidth at the column's width; a minimum size would lay
    // every card out once more at its narrowest.
    _listLayout->setSizeConstraint(QLayout::SetNoConstraint);
    _listLayout->setSpacing(Theme::gap + Theme::gap / 2);
    _column->addWidget(_list);

    _progressRow = new QWidget(columnHost);
    _progressRow->setObjectName(QStringLiteral("listProgressRow"));
    auto* progress = new QHBoxLayout(_progressRow);
    progress->addStretch(1);
    progress->addWidget(new Spinner(20, 2, _progressRow));
    progress->addStretch(1);
    _column->addWidget(_progressRow);

    _emptyState = new QWidget(columnHost);
    _emptyState->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(_emptyState);
    empty->setContentsMargins(0, 64, 0, 0);
    _emptyTitle = new QLabel(QStringLiteral("No entries yet"), _emptyState);
    _emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    _emptyText = new QLabel(QStringLiteral("Create one, or connect Google Drive\nto restore your entries"),
                            _emptyState);
    _emptyText->setObjectName(QStringLiteral("emptyText"));
    for (QLabel* l : {_emptyTitle, _emptyText}) {
        l->setAlignment(Qt::AlignCenter);
        empty->addWidget(l);
    }
    _column->addWidget(_emptyState);
    _column->addStretch(1);

    _bottomBarSlot = slot(QStringLiteral("bottomBarSlot"), this);
    outer->addWidget(_bottomBarSlot);
    auto* bottomBar = new QVBoxLayout(_bottomBarSlot);
    bottomBar->setContentsMargins(0, 0, 0, 0);
    bottomBar->addWidget(new CaptureBar(_bottomBarSlot));
    _buildAskingAndSelection();
    outer->addWidget(_selectionBar);
    MessageBars::standAbove(_bottomBarSlot);
    MessageBars::standAbove(_selectionBar);

    // Only a scroll the person starts takes the focus from the search field.
    _scroll->viewport()->installEventFilter(this);
    connect(_scroll->verticalScrollBar(), &QScrollBar::sliderPressed, _controller,
            &HomeScreenController::onScrollStarted);
    // A list that got shorter pulls the offset back to its new end; that is not the person
    // scrolling to the end, and must not page in more of a list that was just made anew.
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { _offsetPulledIn = _scroll->verticalScrollBar()->value() > maximum; });
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (std::exchange(_offsetPulledIn, false)) return;
        _controller->onScrolled(value, _scroll->verticalScrollBar()->maximum());
    });

    connect(_controller, &HomeScreenController::changed, this, &HomeScreen::_refresh);
    connect(_controller, &HomeScreenController::searchTextSet, this, [this](const QString& text) {
        if (_searchField->text() != text) _searchField->setText(text);
        _clearButton->setVisible(!text.isEmpty());
    });
    connect(_controller, &HomeScreenController::searchFocusRemoved, this, [this]() {
        if (_searchField->hasFocus()) _searchField->clearFocus();
    });
    connect(_controller, &HomeScreenController::message, this,
            [this](const MessageBar& bar, bool clearOthers) {
                MessageBars* bars = MessageBars::of(this);
                if (!bars) return;
                if (clearOthers) bars->clearAll();
                bars->show(bar);
            });
    connect(&AppLifecycleService::instance(), &AppLifecycleService::stateChanged, this,
            [this](AppLifecycleState state) {
                if (state == AppLifecycleState::resumed) _controller->onResumed();
            });
    connect(&Theme::instance(), &Theme::changed, this, &HomeScreen::_restyle);

    _controller->openEntryDetail = [](QString id) { detach(openDetail(id), kTag); };
    _controller->pushEntryDetail = openDetail;
    _controller->openTopicDigest = [this](QString topic) { detach(showTopicDigestSheet(this, topic), kTag); };
    _controller->openEditorWithText = [](QString text) { openEditor(QStringLiteral("initialText"), text); };
    _controller->openEditorWithImages = [](QStringList files) {
        openEditor(QStringLiteral("initialImageFiles"), files);
    };

    _restyle();
    _refresh();
}

HomeScreen::~HomeScreen() {
    _controller->dispose();
}

void HomeScreen::_buildHeader() {
    _header = new QWidget(_column->parentWidget());
    _header->setObjectName(QStringLiteral("homeHeader"));
    auto* row = new QHBoxLayout(_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::gap);

    _menuButton =
        new IconButton(QStringLiteral("menuButton"), QStringLiteral("menu"), QStringLiteral("Menu"), _header);
    row->addWidget(_menuButton);

    _searchBox = new QWidget(_header);
    _searchBox->setObjectName(QStringLiteral("searchBox"));
    _searchBox->setFixedHeight(kHeaderHeight);
    auto* box = new QHBoxLayout(_searchBox);
    box->setContentsMargins(Theme::margin, 0, Theme::gap / 2, 0);
    box->setSpacing(Theme::gap);
    _searchIcon = new IconLabel(QStringLiteral("search"), _searchBox);
    _searchIcon->setObjectName(QStringLiteral("searchIcon"));
    box->addWidget(_searchIcon);
    _searchField = new QLineEdit(_searchBox);
    _searchField->setObjectName(QStringLiteral("searchField"));
    _searchField->setAccessibleName(QStringLiteral("Search or ask"));
    _searchField->setPlaceholderText(QStringLiteral("Search or ask..."));
    _searchField->setFrame(false);
    _searchField->installEventFilter(this);
    box->addWidget(_searchField, 1);
    _clearButton = new IconButton(QStringLiteral("clearSearch"), QStringLiteral("close"),
                                  QStringLiteral("Clear"), _searchBox);
    _clearButton->setButtonSize(32, 20);
    _clearButton->hide();
    box->addWidget(_clearButton);
    _askSlot = new QWidget(_searchBox);
    _askSlot->setObjectName(QStringLiteral("askSlot"));
    _askSlot->setFixedWidth(Theme::gap);
    box->addWidget(_askSlot);
    row->addWidget(_searchBox, 1);

    _avatarSlot = new QWidget(_header);
    _avatarSlot->setObjectName(QStringLiteral("syncAvatarSlot"));
    _avatarSlot->setFixedSize(kAvatarSize, kAvatarSize);
    row->addWidget(_avatarSlot);
    _column->addWidget(_header);

    // Only the person's typing runs the field's change handler; text the screen puts in does not.
    connect(_searchField, &QLineEdit::textEdited, _controller, [this](const QString& text) {
        _clearButton->setVisible(!text.isEmpty());
        _controller->onSearchEdited(text);
    });
    connect(_clearButton, &QAbstractButton::clicked, _controller, [this]() {
        _clearButton->hide();
        _controller->onClearSearch();
    });
}

void HomeScreen::_buildChips() {
    _chipsRow = new QWidget(_column->parentWidget());
    _chipsRow->setObjectName(QStringLiteral("recentChips"));
    _chipsLayout = new QHBoxLayout(_chipsRow);
    _chipsLayout->setContentsMargins(0, 0, 0, 0);
    _chipsLayout->setSpacing(Theme::gap);
    auto* nearby = new Chip(QStringLiteral("nearbyChip"), QStringLiteral("Nearby"), _chipsRow);
    nearby->setLeadingIcon(QStringLiteral("location_on"));
    connect(nearby, &QAbstractButton::clicked, _controller, &HomeScreenController::onNearbyChip);
    _chipsLayout->addWidget(nearby);
    _chipsLayout->addStretch(1);
    _chipsRow->hide();
    _column->addWidget(_chipsRow);

    _nearbyPill = new QWidget(_column->parentWidget());
    _nearbyPill->setObjectName(QStringLiteral("nearbyPill"));
    auto* pill = new QHBoxLayout(_nearbyPill);
    pill->setContentsMargins(Theme::margin, Theme::gap / 2, Theme::gap / 2, Theme::gap / 2);
    _nearbyLabel = new QLabel(_nearbyPill);
    _nearbyLabel->setObjectName(QStringLiteral("nearbyCount"));
    pill->addWidget(_nearbyLabel);
    auto* close = new IconButton(QStringLiteral("nearbyClose"), QStringLiteral("close"),
                                 QStringLiteral("Turn off nearby"), _nearbyPill);
    close->setButtonSize(28, 18);
    connect(close, &QAbstractButton::clicked, _controller, &HomeScreenController::onNearbyPillClosed);
    pill->addWidget(close);
    pill->addStretch(1);
    _nearbyPill->hide();
    _column->addWidget(_nearbyPill);
}

void HomeScreen::_buildAskingAndSelection() {
    _askButton = new AskButton(_askSlot);
    // A click must not take the focus from the field: the button shows only while the field has it
    // or holds text.
    _askButton->setFocusPolicy(Qt::TabFocus);
    auto* askRow = new QHBoxLayout(_askSlot);
    askRow->setContentsMargins(0, 0, 0, 0);
    askRow->addWidget(_askButton);
    connect(_askButton, &QAbstractButton::clicked, _controller,
            [this]() { detach(_controller->_performAiSearch(), kTag); });

    _answerCard = new AnswerCard(_answerSlot);
    auto* answer = new QVBoxLayout(_answerSlot);
    answer->setContentsMargins(0, 0, 0, 0);
    answer->addWidget(_answerCard);
    connect(_answerCard, &AnswerCard::closeRequested, _controller, &HomeScreenController::_clearAiResponse);

    _selectionBar = new SelectionBar(this);
    _selectionBar->hide();
    connect(_selectionBar, &SelectionBar::cancelRequested, _controller,
            &HomeScreenController::_exitMultiSelectMode);
    connect(_selectionBar, &SelectionBar::runRequested, _controller,
            [this]() { detach(_controller->_runMultiSkill(), kTag); });

    _controller->pickSkill = [this](QList<Skill> skills, int n) { return pickMultiSkill(this, skills, n); };
    _controller->showProgress = [this](QString text) {
        _progress = new ProgressDialog(this, text);
        _progress->setObjectName(QStringLiteral("skillProgress"));
        _progress->showModal();
    };
    _controller->closeProgress = [this]() {
        if (_progress) _progress->finish();
    };
    _controller->showSkillResult = [this](SkillOutputType type, HomeScreenController::SkillApply apply,
                                          QString output, QString name) {
        return showSkillResultSheet(this, type, apply, output, name);
    };
}

void HomeScreen::_refreshAskingAndSelection() {
    const HomeScreenController& c = *_controller;
    const bool ask = c.askShown();
    _askSlot->setFixedWidth(ask ? AskButton::kSize : Theme::gap);
    _askButton->setVisible(ask);
    _askButton->setEnabled(c.askEnabled());
    _askButton->setBusy(c._isAiSearching);
    if (c._aiResponse) _answerCard->setAnswer(*c._aiResponse);
    _selectionBar->setVisible(c._isMultiSelectMode);
    if (c._isMultiSelectMode)
        _selectionBar->setSelection(c.selectionCountText(), c.runSkillLabel(), int(c._selectedIds.size()));
}

void HomeScreen::_restyle() {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    setStyleSheet(QStringLiteral("#homeScreen, #homeContent { background: %1; }").arg(css(c.background)));
    _searchBox->setStyleSheet(QStringLiteral("#searchBox { background: %1; border-radius: %2px; }")
                                  .arg(css(c.tertiaryContainer))
                                  .arg(kHeaderHeight / 2));
    _searchField->setFont(theme.font(TextStyle::bodyLarge));
    _searchField->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: %1; border: none; }")
            .arg(css(c.onSurface)));
    QPalette palette = _searchField->palette();
    palette.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    _searchField->setPalette(palette);
    _searchIcon->setFont(theme.iconFont(22));
    _searchIcon->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(css(c.onSurfaceVariant)));
    _nearbyPill->setStyleSheet(QStringLiteral("#nearbyPill { background: %1; border-radius: %2px; }")
                                   .arg(css(c.secondaryContainer))
                                   .arg(Theme::pillRadius));
    _nearbyLabel->setFont(theme.font(TextStyle::labelLarge));
    _nearbyLabel->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSecondaryContainer)));
    _emptyTitle->setFont(theme.font(TextStyle::titleLarge));
    _emptyTitle->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.textLarge)));
    _emptyText->setFont(theme.font(TextStyle::bodyMedium));
    _emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.textMedium)));
}

void HomeScreen::_refresh() {
    const HomeScreenController& c = *_controller;
    _refreshChips();
    _nearbyPill->setVisible(c._isNearbyActive);
    if (c._isNearbyActive)
        _nearbyLabel->setText(
            QStringLiteral("%1 nearby notes").arg(c._nearbyEntries ? c._nearbyEntries->size() : 0));
    // The answer card comes with its own screen; its place follows the rules now, so it shows as
    // soon as it has content.
    _memoryCarousel->setMemories(c._memories);
    _insightCard->setInsights(c._topicGravity, c._recurringTheme);
    _memorySlot->setVisible(c.showsMemories());
    _insightSlot->setVisible(c.showsInsight());
    _answerSlot->setVisible(c.showsAnswer() && !_answerSlot->findChildren<QWidget*>().isEmpty());
    // In selection mode the selection bar takes the capture bar's place.
    _bottomBarSlot->setVisible(!c._isMultiSelectMode && !_bottomBarSlot->findChildren<QWidget*>().isEmpty());
    _refreshAskingAndSelection();
    _refreshList();
}

void HomeScreen::_refreshChips() {
    const bool show = _controller->_showRecentSearches;
    const QStringList chips = _controller->recentChips();
    if (chips != _shownChips) {
        _shownChips = chips;
        for (Chip* old : _chipsRow->findChildren<Chip*>(QStringLiteral("recentChip")))
            old->deleteLater();
        int at = 1;
        for (const QString& q : chips) {
            auto* chip = new Chip(QStringLiteral("recentChip"), q, _chipsRow);
            connect(chip, &QAbstractButton::clicked, _controller,
                    [this, q]() { _controller->onRecentChip(q); });
            _chipsLayout->insertWidget(at++, chip);
        }
    }
    _chipsRow->setVisible(show);
}

EntryCard* HomeScreen::_cardFor(const Entry& entry) {
    EntryCard* card = _cards.value(entry.id());
    if (!card) {
        card = new EntryCard(_list);
        // Born at the list's width, so the card lays its text out once, for the width it will have.
        card->resize(_list->width(), card->height());
        HomeScreenController* c = _controller;
        const QString id = entry.id();
        card->onTagSearch = [c](const QString& tag) { c->_searchByTag(tag); };
        card->onDetailResult = [c](const QVariantMap& result) { c->_handleDetailResult(result); };
        card->onEnterSelection = [c, id] { c->_enterMultiSelectMode(id); };
        card->onToggleSelection = [c, id] { c->_toggleEntrySelection(id); };
        card->openDetail = openDetail;
        _cards.insert(id, card);
        card->setEntry(entry);
    } else if (!sameForCard(card->entry(), entry)) {
        card->setEntry(entry);
    }
    card->setSelectionMode(_controller->_isMultiSelectMode);
    card->setSelected(_controller->_selectedIds.contains(entry.id()));
    card->setPending(EntryCardPending::of(entry.id()));
    return card;
}

void HomeScreen::_refreshList() {
    const QList<Entry>& list = _controller->shownList();
    const int shown = _controller->shownCount();
    QSet<QString> keep;
    for (int i = 0; i < shown; ++i)
        keep.insert(list[i].id());
    // The list is shown up to its first card not yet made; the cards after it wait for their turn
    // out of the layout, so the list never shows a card out of its place. While a card of the list
    // has the focus, the list is made whole at once: the focused card is never hidden.
    const int width = _list->width();
    const bool inSlices =
        _list->isVisible() && width > 0 && !_list->isAncestorOf(QApplication::focusWidget());
    const int viewBottom = _scroll->viewport()->height() - _list->mapTo(_scroll->viewport(), QPoint()).y();
    QList<EntryCard*> order;
    order.reserve(shown);
    int y = 0;
    // One turn's share of new cards below the view; a refresh in the same turn as a slice adds none.
    int madeBelowView = _cardsPending ? kCardsBelowViewPerTurn : 0;
    for (int i = 0; i < shown; ++i) {
        const bool made = _cards.contains(list[i].id());
        if (!made && y >= viewBottom) {
            if (inSlices && madeBelowView == kCardsBelowViewPerTurn) break;
            ++madeBelowView;
        }
        EntryCard* card = _cardFor(list[i]);
        order.append(card);
        if (inSlices) y += card->heightForWidth(width) + _listLayout->spacing();
    }
    const bool whole = order.size() == shown;
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (!keep.contains(it.key())) {
            // Out of the layout at once: until its deletion comes round, a card left in it would be
            // laid out, and drawn, with the list's new cards.
            _listLayout->removeWidget(it.value());
            it.value()->hide();
            it.value()->deleteLater();
            it = _cards.erase(it);
        } else {
            ++it;
        }
    }
    if (!whole) {
        const QSet<EntryCard*> inOrder(order.cbegin(), order.cend());
        for (EntryCard* card : std::as_const(_cards))
            if (!inOrder.contains(card) && !card->isHidden()) {
                _listLayout->removeWidget(card);
                card->hide();
            }
    }
    if (order != _order) {
        _list->setUpdatesEnabled(false);
        // Every card shown lays out the layouts above it at once, and a card that became visible
        // makes its list's layout invalid: shown into a live layout, each new card would lay the
        // whole list out again. The layout sits out while the cards go in and are shown; then the
        // list and the column are laid out once, as one show would have done.
        _listLayout->setEnabled(false);
        for (int i = 0; i < order.size(); ++i)
            if (_listLayout->indexOf(order[i]) != i) _listLayout->insertWidget(i, order[i]);
        // A card shown into a visible list asks the display server where the pointer is, for the
        // enter and leave events, whenever the pointer is over the window: one round trip per new
        // card, a third of a keystroke in the real window at 30 new cards. Shown while the list is
        // hidden, they come up with the list, which asks once. A focused card is never hidden from
        // its focus.
        const bool newCards =
            std::any_of(order.cbegin(), order.cend(), [](EntryCard* c) { return c->isHidden(); });
        const bool showWithList =
            newCards && _list->isVisible() && !_list->isAncestorOf(QApplication::focusWidget());
        if (showWithList) _list->hide();
        for (EntryCard* card : order)
            if (card->isHidden()) card->show();
        if (showWithList) _list->show();
        _listLayout->setEnabled(true);
        _listLayout->activate();
        _column->activate();
        _order = order;
        _list->setUpdatesEnabled(true);
    }
    _progressRow->setVisible(_controller->showsProgressRow());
    _emptyState->setVisible(_controller->showsEmptyState());
    if (_controller->showsEmptyState()) {
        _emptyTitle->setText(_controller->emptyTitle());
        _emptyText->setText(_controller->emptyText());
    }
    if (whole) {
        _cardsPending = false;
        emit listUpdated();
    } else if (!std::exchange(_cardsPending, true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (std::exchange(_cardsPending, false)) _refreshList();
            },
            Qt::QueuedConnection);
    }
}

QList<EntryCard*> HomeScreen::cards() const {
    return _order;
}

QCoro::Task<bool> HomeScreen::willPop() {
    co_await _controller->_onWillPop();
    // The app closes only with its window: the rule that would close it does nothing here.
    co_return false;
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _searchField) {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                _controller->onEscape();
                _clearButton->setVisible(!_controller->searchText().isEmpty());
                return true;
            }
            break;
        case QEvent::FocusIn:
            _controller->onSearchFocusChanged(true);
            break;
        case QEvent::FocusOut:
            _controller->onSearchFocusChanged(false);
            break;
        case QEvent::MouseButtonPress:
            _controller->onSearchTapped();
            break;
        default:
            break;
        }
    } else if (watched == _scroll->viewport()) {
        if (event->type() == QEvent::Wheel) _controller->onScrollStarted();
        if (event->type() == QEvent::Paint && !_firstFramePosted) {
            // The first-frame steps run once, right after the first frame is drawn.
            _firstFramePosted = true;
            QMetaObject::invokeMethod(_controller, &HomeScreenController::onFirstFrame, Qt::QueuedConnection);
        }
    }
    return Screen::eventFilter(watched, event);
}

bool HomeScreen::focusNextPrevChild(bool next) {
    struct Stop {
        QWidget* widget;
        int group, section, position;
    };
    QList<Stop> stops;
    int chainIndex = 0;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain(), ++chainIndex) {
        if (!isAncestorOf(w) || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        const bool bottom = _bottomBarSlot->isAncestorOf(w) || _selectionBar->isAncestorOf(w);
        if (bottom)
            stops.append({w, 1, 0, chainIndex});
        else if (_header->isAncestorOf(w))
            stops.append({w, 0, 0, w->mapTo(_header, QPoint()).x()});
        else if (_list->isAncestorOf(w))
            stops.append({w, 0, 2, w->mapTo(_list, QPoint()).y()});
        else
            stops.append({w, 0, 1, chainIndex});
    }
    if (stops.isEmpty()) return QWidget::focusNextPrevChild(next);
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
        return std::tie(a.group, a.section, a.position) < std::tie(b.group, b.section, b.position);
    });
    const QWidget* focused = QApplication::focusWidget();
    qsizetype at = -1;
    for (qsizetype i = 0; i < stops.size(); ++i)
        if (stops[i].widget == focused) at = i;
    const qsizetype count = stops.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    stops[to].widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
