// The processing queue screen over the real task queue on virtual time: what each card and chip
// says while tasks run, wait, are held back by a rate limit or the background, and are removed.
#include "screens/queue/TaskQueueScreen.h"

#include "FakeScheduler.h"
#include "QtPrinters.h"
#include "pipeline/PipelineTestSupport.h"
#include "screens/queue/TaskCard.h"
#include "services/pipeline/AppLifecycleService.h"
#include "services/pipeline/TaskQueueService.h"
#include "ui/RecyclingList.h"
#include "ui/TextButton.h"
#include "widgets/EmptyState.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A fixed instant that every chip case measures its start and end times from, so the expected
// texts do not depend on the wall clock.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1781524800000LL);

// One row of the chip table: the inputs to statusChipLook and the text and tone it must give. An
// empty optional means no start or end time is passed at all.
struct ChipCase {
    const char* name;
    TaskRunStatus status;
    std::optional<qint64> startedSecondsAgo;
    std::optional<qint64> untilSecondsAhead;
    QString text;
    ChipTone tone;
};

// The cases sit on the edges of the format: 59s stays in seconds, 60s becomes "1m", and 125s shows
// both parts as "2m 5s". A running task with no start reads "0s", and a rate limit at or past its
// end reads "resuming…" instead of a count.
const ChipCase kChipCases[] = {
    {"LoadingAt59s", TaskRunStatus::loadingModel, 59, {}, "Loading model · 59s", ChipTone::tertiary},
    {"LoadingAt60s", TaskRunStatus::loadingModel, 60, {}, "Loading model · 1m", ChipTone::tertiary},
    {"LoadingAt125s", TaskRunStatus::loadingModel, 125, {}, "Loading model · 2m 5s", ChipTone::tertiary},
    {"RunningWithoutAStart", TaskRunStatus::running, {}, {}, "Running · 0s", ChipTone::primary},
    {"RunningAt59s", TaskRunStatus::running, 59, {}, "Running · 59s", ChipTone::primary},
    {"RunningAt60s", TaskRunStatus::running, 60, {}, "Running · 1m", ChipTone::primary},
    {"RunningAt125s", TaskRunStatus::running, 125, {}, "Running · 2m 5s", ChipTone::primary},
    {"WaitingForTheForeground",
     TaskRunStatus::waitingForeground,
     30,
     {},
     "Waiting · keep app open",
     ChipTone::orange},
    {"RateLimitedWithoutAnEnd", TaskRunStatus::rateLimited, {}, {}, "Rate limited", ChipTone::deepOrange},
    {"RateLimited59sLeft", TaskRunStatus::rateLimited, {}, 59, "Rate limited · 59s", ChipTone::deepOrange},
    {"RateLimited60sLeft", TaskRunStatus::rateLimited, {}, 60, "Rate limited · 1m", ChipTone::deepOrange},
    {"RateLimited125sLeft",
     TaskRunStatus::rateLimited,
     {},
     125,
     "Rate limited · 2m 5s",
     ChipTone::deepOrange},
    {"RateLimitedAtItsEnd",
     TaskRunStatus::rateLimited,
     {},
     0,
     "Rate limited · resuming…",
     ChipTone::deepOrange},
    {"RateLimitedPastItsEnd",
     TaskRunStatus::rateLimited,
     {},
     -3,
     "Rate limited · resuming…",
     ChipTone::deepOrange},
    {"BlockedInTheBackground",
     TaskRunStatus::backgroundBlocked,
     {},
     {},
     "Blocked · open app",
     ChipTone::error},
};

// Lets gtest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const ChipCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusChipTable : public ::testing::TestWithParam<ChipCase> {};

TEST_P(StatusChipTable, SaysWhatTheTaskIsDoingInItsColour) {
    const ChipCase& c = GetParam();
    std::optional<QDateTime> started, until;
    // Start is kNow minus the seconds ago and end is kNow plus the seconds ahead. For example, 125
    // gives a start 125s before kNow, which must read "2m 5s".
    if (c.startedSecondsAgo) started = kNow.addSecs(-*c.startedSecondsAgo);
    if (c.untilSecondsAhead) until = kNow.addSecs(*c.untilSecondsAhead);
    EXPECT_EQ(statusChipLook(c.status, started, until, kNow), (StatusChipLook{c.text, c.tone}));
}

// The generator turns each case's name into the test name, so names must stay unique and made of
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Queue, StatusChipTable, ::testing::ValuesIn(kChipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The note line comes first from a given title, then from the note's first line, trimmed. A photo
// or voice note gets a fixed label and a file note its file name. A note with nothing to show, or
// one not in the visible list, falls back to the first eight characters of its id: "bare-note-id"
// gives "bare-not", while "abc" stays whole. The sync entry id reads "All notes".
TEST(TaskNoteLine, NamesTheNoteFromItsTitleOrTheVisibleList) {
    const Entry text("  Buy milk  \nand bread", {.id = QStringLiteral("text-note-id")});
    const Entry photo("", {.id = QStringLiteral("photo-note-id"),
                           .images = QList<ImageData>{ImageData::fromPath("/x/a.jpg")}});
    const Entry file(
        "", {.id = QStringLiteral("file-note-id"), .filename = QStringLiteral("2026-06-15-note.md")});
    const Entry bare("", {.id = QStringLiteral("bare-note-id")});
    const Entry voice("", {.id = QStringLiteral("voice-note-id"), .audioPath = QStringLiteral("/a/v.m4a")});
    const QList<Entry> visible{text, photo, file, bare, voice};
    // Every case's task has id "t" and work that does nothing; only its entry id, type and title
    // reach taskNoteLine.
    auto task = [](QString entryId, TaskType type = TaskType::ocr, std::optional<QString> title = {}) {
        return QueuedTask(QStringLiteral("t"), entryId, type, []() -> QCoro::Task<void> { co_return; },
                          {.title = title});
    };
    const struct {
        QueuedTask task;
        QString line;
    } cases[] = {
        {task("text-note-id"), "Buy milk"},
        {task("text-note-id", TaskType::ocr, QStringLiteral("Given title")), "Given title"},
        {task("photo-note-id"), "Photo note"},
        {task("file-note-id"), "2026-06-15-note.md"},
        {task("bare-note-id"), "bare-not"},
        {task("voice-note-id"), "Voice note"},
        {task("elsewhere-id"), "elsewher"},
        {task("abc"), "abc"},
        {task(QueuedTask::kSyncEntryId, TaskType::sync), "All notes"},
    };
    // The entry id is streamed into a failure so the case that broke can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(taskNoteLine(c.task, visible), c.line) << c.task.entryId().toStdString();
}

// The queue with its rows kept in memory, the screen over it and tasks whose work takes a given
// virtual time or fails with a given text.
struct QueueScreen {
    // Virtual clock that advance moves. Its elapsedMs tells how far it has gone, which the
    // running-chip test uses to land on exact seconds.
    FakeScheduler fake;
    // Rows kept in memory for the queue; describe() lists them as "id:state".
    MemoryTaskRows rows;
    // The screen reads this list through the lambda each time, so a test may fill it after
    // construction and before enqueuing.
    QList<Entry> visible;
    std::unique_ptr<TaskQueueScreen> screen;

    // The queue is a process-wide singleton, so the row store and the probe (which always answers
    // true) are set before the screen is built over it.
    QueueScreen() {
        queue().setRowStore(&rows);
        queue().setModelWarmProbe([] { return true; });
        screen = std::make_unique<TaskQueueScreen>(queue(), [this] { return visible; });
        screen->resize(1000, 800);
        screen->show();
        settle();
    }
    // The screen goes first, so it no longer watches the queue. Then the hooks are cleared, so the
    // singleton does not keep pointers into this object after it dies.
    ~QueueScreen() {
        screen.reset();
        queue().setModelWarmProbe(nullptr);
        queue().setRowStore(nullptr);
    }
    static TaskQueueService& queue() { return TaskQueueService::instance(); }

    // An empty entryId becomes "note-" plus the task id. A non-empty failure makes only the first
    // run throw, after the sleep, so a retried task then succeeds.
    void enqueue(const QString& id, TaskType type, std::chrono::seconds takes, QString failure = {},
                 QString entryId = {}) {
        auto runs = std::make_shared<int>(0);
        auto work = [takes, failure, runs]() -> QCoro::Task<void> {
            // The counter is shared by every copy of the work and goes up on each run; only the
            // run that sees zero fails.
            const bool fails = !failure.isEmpty() && (*runs)++ == 0;
            // With no duration the work never waits on the virtual clock, so it ends as soon as it
            // is started.
            if (takes.count() > 0) co_await Scheduler::instance().sleep(takes);
            if (fails) throw std::runtime_error(failure.toStdString());
        };
        queue().enqueue(
            QueuedTask(id, entryId.isEmpty() ? QStringLiteral("note-") + id : entryId, type, work));
        settle();
    }
    void advance(std::chrono::milliseconds d) {
        fake.advance(d);
        settle();
    }
    // Five rounds of Qt event processing and posted-event flushing let chains of queued signals
    // reach the widgets. A longer chain would need more rounds.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            FakeScheduler::flushPostedEvents();
        }
    }

    // Only the cards the list has built for rows in view, not one per task.
    QList<TaskCard*> cards() const { return screen->cards(); }
    // Gives nullptr when the card is not in view; the helpers below dereference it without a
    // check.
    TaskCard* card(const QString& taskId) const {
        for (TaskCard* c : cards())
            if (c->taskId() == taskId) return c;
        return nullptr;
    }
    QStringList cardIds() const {
        QStringList out;
        for (TaskCard* c : cards())
            out << c->taskId();
        return out;
    }
    // Section labels and the banner in view, top to bottom, with the cards as "card <id>".
    QStringList rowsShown() const {
        QStringList out;
        for (QWidget* w : screen->list()->shownWidgets()) {
            if (auto* c = qobject_cast<TaskCard*>(w))
                out << QStringLiteral("card ") + c->taskId();
            else if (w->objectName() == QLatin1String("pausedBanner"))
                out << QStringLiteral("banner");
            else if (auto* label = qobject_cast<QLabel*>(w))
                out << label->text();
        }
        return out;
    }
    TextButton* action() const { return screen->findChild<TextButton*>("queueActionButton"); }
    bool emptyShown() const { return screen->findChild<EmptyState*>("queueEmptyState")->isVisible(); }
    // Expects the card to be in view.
    bool removable(const QString& taskId) const {
        return card(taskId)->findChild<QWidget*>("removeTaskButton")->isVisible();
    }
};

TEST(TaskQueueScreen, TheRunningChipCountsUpEverySecondAndStopsWithTheTask) {
    QueueScreen s;
    s.enqueue("L", TaskType::linkContent, 130s);
    EXPECT_EQ(s.rowsShown(), (QStringList{"CURRENTLY PROCESSING", "card L"}));
    TaskCard* running = s.card("L");
    EXPECT_TRUE(running->isRunning());
    // The running task's card hides its remove button.
    EXPECT_FALSE(s.removable("L"));
    EXPECT_EQ(running->title(), "Link Preview");
    EXPECT_EQ(running->chipText(), "Running · 0s");
    for (const auto& [at, text] : std::vector<std::pair<int, QString>>{
             {59, "Running · 59s"}, {60, "Running · 1m"}, {125, "Running · 2m 5s"}}) {
        // Steps the clock by the gap to the next target in whole seconds: 59 from 0, then 1 to
        // reach 60, then 65 to reach 125.
        s.advance(std::chrono::seconds(at) - std::chrono::seconds(s.fake.elapsedMs() / 1000));
        EXPECT_EQ(s.card("L")->chipText(), text) << at;
        EXPECT_TRUE(s.card("L")->accessibleName().contains(text)) << "a screen reader reads the chip too";
    }
    // 125s plus 5s passes the task's 130s, so it finishes and the queue empties.
    s.advance(5s);
    EXPECT_TRUE(s.emptyShown());
    EXPECT_FALSE(s.action()->isVisible());
    int ticks = 0;
    // Connected only after the task ended, so any tick in the next ten seconds would show the
    // timer outlived it.
    QObject::connect(&s.screen->controller(), &TaskQueueScreenController::chipChanged, [&] { ++ticks; });
    s.advance(10s);
    EXPECT_EQ(ticks, 0) << "the ticks end with the task";
}

TEST(TaskQueueScreen, StopFinishesTheCurrentTaskAndEitherResumeStartsTheQueueAgain) {
    QueueScreen s;
    s.enqueue("A", TaskType::linkContent, 10s);
    s.enqueue("B", TaskType::linkContent, 10s);
    s.enqueue("C", TaskType::linkContent, 10s);
    EXPECT_EQ(s.action()->text(), "Stop");
    EXPECT_EQ(s.rowsShown(),
              (QStringList{"CURRENTLY PROCESSING", "card A", "PENDING (2)", "card B", "card C"}));

    // Stop lets A run on under a "FINISHING" label and shows the paused banner, while B and C stay
    // pending.
    QTest::mouseClick(s.action(), Qt::LeftButton);
    s.settle();
    EXPECT_EQ(s.rowsShown(),
              (QStringList{"FINISHING", "card A", "banner", "PENDING (2)", "card B", "card C"}));
    EXPECT_EQ(s.action()->text(), "Resume");

    // A's ten seconds end. The banner stays and no new task is taken, even after another minute.
    s.advance(10s);
    EXPECT_EQ(s.rowsShown(), (QStringList{"banner", "PENDING (2)", "card B", "card C"}));
    s.advance(60s);
    EXPECT_EQ(s.cardIds(), (QStringList{"B", "C"})) << "nothing runs while paused";

    QTest::mouseClick(s.screen->findChild<QWidget*>("bannerResumeButton"), Qt::LeftButton);
    s.settle();
    EXPECT_EQ(s.rowsShown(), (QStringList{"CURRENTLY PROCESSING", "card B", "PENDING (1)", "card C"}));

    // After this Stop, the ten-second advance lets B finish, leaving only C waiting behind the
    // pause.
    QTest::mouseClick(s.action(), Qt::LeftButton); // Stop again, then the app bar's Resume
    s.advance(10s);
    EXPECT_EQ(s.action()->text(), "Resume");
    QTest::mouseClick(s.action(), Qt::LeftButton);
    s.settle();
    // With C running and nothing left behind it, no pending label is shown.
    EXPECT_EQ(s.rowsShown(), (QStringList{"CURRENTLY PROCESSING", "card C"}));
}

TEST(TaskQueueScreen, AnEmptyQueueShowsOnlyTheEmptyStateEvenWhenPaused) {
    QueueScreen s;
    EXPECT_TRUE(s.emptyShown());
    EXPECT_FALSE(s.action()->isVisible());
    // Pausing with no tasks must not bring up the banner or the action button.
    s.queue().pause();
    s.settle();
    EXPECT_TRUE(s.emptyShown());
    EXPECT_FALSE(s.action()->isVisible());
    EXPECT_TRUE(s.cards().isEmpty());
}

TEST(TaskQueueScreen, RemovingAWaitingTaskTakesItsCardAwayAtOnce) {
    QueueScreen s;
    s.enqueue("A", TaskType::linkContent, 10s);
    s.enqueue("B", TaskType::ocr, 10s);
    s.enqueue("S", TaskType::sync, 10s, {}, QueuedTask::kSyncEntryId);
    EXPECT_TRUE(s.removable("B"));
    EXPECT_EQ(s.card("S")->title(), "Drive Sync");
    EXPECT_EQ(s.card("S")->noteLine(), "All notes");
    EXPECT_TRUE(s.card("S")->footer().startsWith("Queued ")) << s.card("S")->footer().toStdString();
    // A note task's footer is "#" plus its entry id before the same queued text the sync card
    // shows alone.
    EXPECT_EQ(s.card("B")->footer(), "#note-B · " + s.card("S")->footer());

    // The rows are checked without a settle, so the card and the stored row must go on the click
    // itself.
    QTest::mouseClick(s.card("B")->findChild<QWidget*>("removeTaskButton"), Qt::LeftButton);
    EXPECT_EQ(s.rowsShown(), (QStringList{"CURRENTLY PROCESSING", "card A", "PENDING (1)", "card S"}));
    EXPECT_EQ(s.rows.describe(), (QStringList{"A:running", "S:pending"}));
}

TEST(TaskQueueScreen, ATaskWhoseNoteIsNotInTheVisibleListShowsItsShortId) {
    QueueScreen s;
    s.visible = {Entry("Shopping list\nEggs", {.id = QStringLiteral("listed-note-0001")})};
    s.enqueue("A", TaskType::linkContent, 10s, {}, QStringLiteral("listed-note-0001"));
    s.enqueue("B", TaskType::ocr, 10s, {}, QStringLiteral("0123456789abcdef"));
    EXPECT_EQ(s.card("A")->noteLine(), "Shopping list");
    // "0123456789abcdef" is not in the visible list, so the line is its first eight characters.
    EXPECT_EQ(s.card("B")->noteLine(), "01234567");
    EXPECT_EQ(s.card("B")->title(), "Text Recognition");
}

// The queue gives up its current task while it waits out a rate limit or the background: the task it
// waits with is at the front of the waiting list, and its card says why nothing runs.
TEST(TaskQueueScreen, TheTaskHeldByARateLimitSaysSoAndCountsDown) {
    QueueScreen s;
    s.enqueue("Q", TaskType::linkContent, 1s, QStringLiteral("Resource quota exceeded"));
    s.enqueue("R", TaskType::ocr, 0s);
    s.advance(1s);
    EXPECT_EQ(s.rowsShown(), (QStringList{"PENDING (2)", "card Q", "card R"}));
    EXPECT_EQ(s.card("Q")->chipText(), "Rate limited · 2m");
    EXPECT_EQ(s.card("Q")->chipTone(), ChipTone::deepOrange);
    EXPECT_TRUE(s.removable("Q"));
    EXPECT_EQ(s.card("R")->chipText(), "");
    // Five seconds on, the two minutes have become 1m 55s.
    s.advance(5s);
    EXPECT_EQ(s.card("Q")->chipText(), "Rate limited · 1m 55s");
    // At 126s in all, the limit is over: Q's retry succeeds and R runs in no time.
    s.advance(120s);
    EXPECT_TRUE(s.emptyShown()) << "the retry ran and the queue emptied";
}

TEST(TaskQueueScreen, TheTaskHeldInTheBackgroundAsksToOpenTheApp) {
    QueueScreen s;
    // The app starts in the foreground, so T runs. It fails at 5s while the app is paused, which
    // holds it as blocked.
    AppLifecycleService::instance().didChangeAppLifecycleState(AppLifecycleState::resumed);
    s.enqueue("T", TaskType::tagGeneration, 5s, QStringLiteral("Background usage is blocked"));
    AppLifecycleService::instance().didChangeAppLifecycleState(AppLifecycleState::paused);
    s.advance(6s);
    EXPECT_EQ(s.rowsShown(), (QStringList{"PENDING (1)", "card T"}));
    EXPECT_EQ(s.card("T")->chipText(), "Blocked · open app");
    EXPECT_EQ(s.card("T")->chipTone(), ChipTone::error);
    EXPECT_EQ(s.card("T")->title(), "AI Tagging");

    // Coming back to the foreground starts T again at once, so its chip restarts from zero.
    AppLifecycleService::instance().didChangeAppLifecycleState(AppLifecycleState::resumed);
    s.settle();
    EXPECT_EQ(s.rowsShown(), (QStringList{"CURRENTLY PROCESSING", "card T"}));
    EXPECT_EQ(s.card("T")->chipText(), "Running · 0s");
}

TEST(TaskQueueScreen, AModelTaskWaitingForTheForegroundSaysSoThenCountsFromZero) {
    QueueScreen s;
    // While the app is inactive, the model task does not start; after 30s it still waits.
    AppLifecycleService::instance().didChangeAppLifecycleState(AppLifecycleState::inactive);
    s.enqueue("T", TaskType::tagGeneration, 10s);
    s.advance(30s);
    EXPECT_EQ(s.card("T")->chipText(), "Waiting · keep app open");
    EXPECT_EQ(s.card("T")->chipTone(), ChipTone::orange);
    AppLifecycleService::instance().didChangeAppLifecycleState(AppLifecycleState::resumed);
    s.settle();
    EXPECT_EQ(s.card("T")->chipText(), "Running · 0s");
    s.advance(3s);
    EXPECT_EQ(s.card("T")->chipText(), "Running · 3s");
}

TEST(TaskQueueScreen, OnlyTheCardsInViewExistAsWidgets) {
    QueueScreen s;
    // Each task runs 100s and the clock never moves, so one runs and 499 wait.
    for (int i = 0; i < 500; ++i)
        s.enqueue(QStringLiteral("t%1").arg(i), TaskType::linkContent, 100s);
    const int shown = int(s.cards().size());
    EXPECT_GT(shown, 3);
    EXPECT_LT(shown, 15);
    EXPECT_LT(int(s.screen->findChildren<TaskCard*>().size()), 20);
    // Row 0 is the processing label, row 1 is t0, row 2 is the pending label and row 3 is t1. Row
    // 400 is therefore t398.
    s.screen->list()->scrollToRow(400);
    s.settle();
    EXPECT_TRUE(s.cardIds().contains("t398")) << s.cardIds().join(",").toStdString();
    // After scrolling, the cards are reused rather than added, so the count of card widgets stays
    // small.
    EXPECT_LT(int(s.screen->findChildren<TaskCard*>().size()), 20);
}

} // namespace
