/*
 * The processing queue screen: an app bar with one action button, plus an empty state and a
 * RecyclingList, only one of which is visible. The list runs on callbacks into
 * TaskQueueScreenController for the row count, each row's kind (folded into three widget kinds),
 * widget creation, binding and row height. The controller's changed signal runs _rebuild, which
 * reloads the list and resets the action's visibility, text, icon and colour. chipChanged only
 * updates the chips of the cards in view, with no reload. Widgets are reused across rows, so
 * _bindRow must set every part of a row each time.
 */
#include "TaskQueueScreen.h"

#include "TaskCard.h"
#include "ui/Icons.h"
#include "ui/RecyclingList.h"
#include "ui/TextButton.h"
#include "ui/Theme.h"
#include "widgets/EmptyState.h"
#include "widgets/ScreenAppBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kListWidth = 720;
constexpr int kSectionHeight = 36;
constexpr int kBannerHeight = 52;
// Running and waiting rows share kCard, so the list can reuse one TaskCard widget for either.
enum RowKind { kBanner, kSection, kCard };

int kindOf(TaskQueueScreenController::Row::Kind kind) {
    using K = TaskQueueScreenController::Row::Kind;
    switch (kind) {
    case K::banner:
        return kBanner;
    case K::section:
        return kSection;
    case K::running:
    case K::waiting:
        return kCard;
    }
    // Reached only for a value outside the listed enumerators.
    return kCard;
}

class SectionLabel : public QLabel {
public:
    explicit SectionLabel(QWidget* parent)
        : QLabel(parent) {
        setObjectName(QStringLiteral("queueSectionLabel"));
        setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        setContentsMargins(4, 0, 0, 6);
        setFixedHeight(kSectionHeight);
        connect(&Theme::instance(), &Theme::changed, this, &SectionLabel::restyle);
        restyle();
    }
    // The text is stored uppercased, so the label shows capitals whatever case the controller
    // gives.
    void setLabel(const QString& label) { setText(label.toUpper()); }
    void restyle() {
        QFont f = Theme::instance().font(TextStyle::labelMedium);
        f.setWeight(QFont::Bold);
        // Letters are spaced 1 px apart, as an absolute spacing.
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
        setFont(f);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Theme::instance().colors().onSurfaceVariant);
        setPalette(p);
    }
};

class PausedBanner : public QWidget {
public:
    PausedBanner(QWidget* parent, std::function<void()> onResume)
        : QWidget(parent) {
        setObjectName(QStringLiteral("pausedBanner"));
        setFixedHeight(kBannerHeight);
        auto* row = new QHBoxLayout(this);
        // The left margin leaves the 20 px pause icon that paintEvent draws at x = margin, plus 8
        // px, before the text.
        row->setContentsMargins(Theme::margin + 28, 0, Theme::gap, 0);
        _text = new QLabel(QStringLiteral("Processing paused — tap Resume to continue"), this);
        _text->setObjectName(QStringLiteral("pausedBannerText"));
        row->addWidget(_text, 1);
        auto* resume = new TextButton(QStringLiteral("bannerResumeButton"), QStringLiteral("Resume"), this);
        resume->setCompact(true);
        connect(resume, &TextButton::clicked, this, std::move(onResume));
        row->addWidget(resume);
        connect(&Theme::instance(), &Theme::changed, this, [this] { restyle(); });
        restyle();
    }
    void restyle() {
        _text->setFont(Theme::instance().font(TextStyle::bodyMedium));
        QPalette p = _text->palette();
        p.setColor(QPalette::WindowText, Theme::instance().colors().onSecondaryContainer);
        _text->setPalette(p);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c.secondaryContainer);
        p.drawRoundedRect(rect(), Theme::fieldRadius, Theme::fieldRadius);
        Icons::draw(p, QRectF(Theme::margin, (height() - 20) / 2.0, 20, 20), QStringLiteral("pause"),
                    c.onSecondaryContainer);
    }

private:
    QLabel* _text;
};
} // namespace

TaskQueueScreen::TaskQueueScreen(TaskQueueService& queue, TaskQueueScreenController::VisibleEntries visible,
                                 QWidget* parent)
    : Screen(parent)
    , _controller(new TaskQueueScreenController(queue, std::move(visible), this)) {
    setObjectName(QStringLiteral("taskQueueScreen"));
    // The screen itself holds the focus when it opens, so no control starts out looking focused.
    setFocusPolicy(Qt::StrongFocus);
    setFocus();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _bar = new ScreenAppBar(QStringLiteral("queue"), QStringLiteral("Processing Queue"), this);
    connect(_bar, &ScreenAppBar::backRequested, this, [] { Navigator::instance().pop(); });
    _action = new TextButton(QStringLiteral("queueActionButton"), QStringLiteral("Stop"), _bar);
    // One button serves both actions. Which one runs is read from the controller at click time,
    // matching the label _rebuild last set.
    connect(_action, &TextButton::clicked, this, [this] {
        if (_controller->appBarAction() == TaskQueueScreenController::Action::resume)
            _controller->resume();
        else
            _controller->pause();
    });
    _bar->addAction(_action);
    column->addWidget(_bar);

    _empty =
        new EmptyState(QStringLiteral("queueEmptyState"), QStringLiteral("check_circle_outline"),
                       QStringLiteral("Queue is empty"), QStringLiteral("No pending processing tasks"), this);
    column->addWidget(_empty, 1);

    _list = new RecyclingList({[this] { return _controller->rowCount(); },
                               [this](int row) { return kindOf(_controller->row(row).kind); },
                               [this](int kind, QWidget* parent) { return _makeRow(kind, parent); },
                               [this](QWidget* w, int row) { _bindRow(w, row); },
                               [this](int row, int) {
                                   switch (kindOf(_controller->row(row).kind)) {
                                   case kBanner:
                                       return kBannerHeight;
                                   case kSection:
                                       return kSectionHeight;
                                   default:
                                       return TaskCard::cardHeight();
                                   }
                               }},
                              this);
    _list->setObjectName(QStringLiteral("queueList"));
    _list->setInsets(QMargins(Theme::margin, 0, Theme::margin, Theme::margin));
    _list->setSpacing(Theme::gap);
    // The column is at most 720 px wide on wide windows.
    _list->setMaxColumnWidth(kListWidth);
    column->addWidget(_list, 1);

    connect(_controller, &TaskQueueScreenController::changed, this, &TaskQueueScreen::_rebuild);
    connect(_controller, &TaskQueueScreenController::chipChanged, this, &TaskQueueScreen::_updateChip);
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        _restyleAction();
        update();
    });
    // Shows the queue's state at the time the screen opens, before any change signal arrives.
    _rebuild();
}

void TaskQueueScreen::_restyleAction() {
    const ColorScheme& c = Theme::instance().colors();
    const bool resume = _controller->appBarAction() == TaskQueueScreenController::Action::resume;
    // Resume is drawn in the primary colour and Stop in the error colour. This runs on every
    // rebuild and theme change.
    _action->setColor(resume ? c.primary : c.error);
}

QWidget* TaskQueueScreen::_makeRow(int kind, QWidget* parent) {
    switch (kind) {
    case kBanner:
        return new PausedBanner(parent, [this] { _controller->resume(); });
    case kSection:
        return new SectionLabel(parent);
    default: {
        auto* card = new TaskCard(parent);
        // Connected once, when the card is created; the card emits whatever task id it holds when
        // clicked.
        connect(card, &TaskCard::removeRequested, this,
                [this](const QString& taskId) { _controller->removeTask(taskId); });
        return card;
    }
    }
}

void TaskQueueScreen::_bindRow(QWidget* widget, int index) {
    const auto row = _controller->row(index);
    using K = TaskQueueScreenController::Row::Kind;
    if (row.kind == K::section) {
        static_cast<SectionLabel*>(widget)->setLabel(row.label);
        return;
    }
    // The banner carries no per-row data.
    if (row.kind == K::banner) return;
    auto* card = static_cast<TaskCard*>(widget);
    const bool running = row.kind == K::running;
    // The running task cannot be removed; every waiting task can.
    card->setTask(*row.task, running, !running, _controller->noteLine(*row.task));
    // Only the running row, or the waiting row the queue is held on, gets the chip. Every other
    // row gets nullopt, which clears a chip left on a recycled card.
    card->setChip(running || row.held ? _controller->chip() : std::nullopt);
}

void TaskQueueScreen::_rebuild() {
    // The list takes the new rows before anything is shown or hidden: either lays the screen out
    // again, and a list still holding the old rows would bind rows the queue no longer has.
    _list->reload();
    const bool empty = _controller->isEmpty();
    _empty->setVisible(empty);
    _list->setVisible(!empty);
    using A = TaskQueueScreenController::Action;
    const A action = _controller->appBarAction();
    // Hidden when the controller offers no action, which it does while the queue is empty.
    _action->setVisible(action != A::none);
    const bool resume = action == A::resume;
    _action->setText(resume ? QStringLiteral("Resume") : QStringLiteral("Stop"));
    _action->setLeadingIcon(resume ? QStringLiteral("play_arrow") : QStringLiteral("stop"));
    _restyleAction();
    emit rebuilt();
}

void TaskQueueScreen::_updateChip() {
    const auto chip = _controller->chip();
    for (TaskCard* card : cards()) {
        const int index = _list->rowOf(card);
        // A card the list gives no row for (a negative index) is skipped.
        if (index < 0) continue;
        const auto row = _controller->row(index);
        // The same rule _bindRow uses for which rows carry the chip.
        if (row.kind == TaskQueueScreenController::Row::Kind::running || row.held) card->setChip(chip);
    }
}

QList<TaskCard*> TaskQueueScreen::cards() const {
    QList<TaskCard*> out;
    for (QWidget* w : _list->shownWidgets())
        if (auto* card = qobject_cast<TaskCard*>(w)) out.append(card);
    return out;
}

void TaskQueueScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The screen fills its own background, since its layout margins are zero.
    p.fillRect(rect(), Theme::instance().colors().background);
}
