#pragma once
// The home screen's view: header (menu, search field, sync avatar), the recent-question chips and
// the nearby pill, the places of the memory carousel, insight card and answer card, and the note
// list with its progress row and empty state. It draws HomeScreenController's state and forwards
// clicks and keys; the list keeps one card per note id and updates a card only when its note or one
// of its pending answers changed.

#include "HomeScreenController.h"
#include "ui/Navigator.h"

#include <QHash>
#include <QPointer>

class AnswerCard;
class AskButton;
class EntryCard;
class IconButton;
class InsightCard;
class MemoryCarousel;
class ProgressDialog;
class SelectionBar;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;
class Spinner;

class HomeScreen : public Screen {
    Q_OBJECT
public:
    HomeScreen(HomeScreenController::ProviderSource entries, HomeScreenController::SyncAccess sync,
               QWidget* parent = nullptr);
    ~HomeScreen() override;

    HomeScreenController& controller() { return *_controller; }
    QCoro::Task<bool> willPop() override;

    // The cards in list order (tests and benchmarks).
    QList<EntryCard*> cards() const;

    // New cards below the visible part of the list are made this many a turn of the event loop, so
    // that a whole new page (30 cards at a start or after a keystroke) never holds the loop for long;
    // those in view are all made at once.
    static constexpr int kCardsBelowViewPerTurn = 6;

signals:
    // The note list was laid out again with every card it shows (benchmarks wait for it).
    void listUpdated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab follows the reading order: the header left to right, the rest of the list top to bottom,
    // then the bars at the bottom; cards and the avatar arrive later than the controls around them.
    bool focusNextPrevChild(bool next) override;

private:
    void _buildHeader();
    void _buildChips();
    void _buildAskingAndSelection();
    void _refreshAskingAndSelection();
    void _restyle();
    void _refresh();
    void _refreshChips();
    void _refreshList();
    void _refreshPending();
    EntryCard* _cardFor(const Entry& entry);

    HomeScreenController* _controller;
    QScrollArea* _scroll = nullptr;
    QWidget* _content = nullptr;
    QVBoxLayout* _column = nullptr;
    QWidget* _header = nullptr;
    IconButton* _menuButton = nullptr;
    QWidget* _searchBox = nullptr;
    QLabel* _searchIcon = nullptr;
    QLineEdit* _searchField = nullptr;
    IconButton* _clearButton = nullptr;
    QWidget* _askSlot = nullptr;
    QWidget* _avatarSlot = nullptr;
    QWidget* _chipsRow = nullptr;
    QHBoxLayout* _chipsLayout = nullptr;
    QWidget* _nearbyPill = nullptr;
    QLabel* _nearbyLabel = nullptr;
    QWidget* _memorySlot = nullptr;
    QWidget* _insightSlot = nullptr;
    MemoryCarousel* _memoryCarousel = nullptr;
    InsightCard* _insightCard = nullptr;
    QWidget* _answerSlot = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QWidget* _progressRow = nullptr;
    QWidget* _emptyState = nullptr;
    QLabel* _emptyTitle = nullptr;
    QLabel* _emptyText = nullptr;
    QWidget* _bottomBarSlot = nullptr;
    AskButton* _askButton = nullptr;
    AnswerCard* _answerCard = nullptr;
    SelectionBar* _selectionBar = nullptr;
    QPointer<ProgressDialog> _progress;
    QHash<QString, EntryCard*> _cards;
    QList<EntryCard*> _order;
    QStringList _shownChips;
    // A later turn goes on building the cards below the view.
    bool _cardsPending = false;
    bool _firstFramePosted = false;
    bool _offsetPulledIn = false;
};
