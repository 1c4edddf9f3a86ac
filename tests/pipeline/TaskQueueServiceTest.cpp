#include "services/pipeline/TaskQueueService.h"
#include "PipelineTestSupport.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "services/pipeline/AppLifecycleService.h"
#include "services/pipeline/BackgroundProcessingService.h"
#include "services/pipeline/ProcessingTaskHandler.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What one run of a task's work does.
struct Outcome {
    enum Kind { Succeed, Fail, Hang } kind = Succeed;
    QString error;
    std::chrono::seconds takes{0};
};
Outcome ok(std::chrono::seconds takes = 0s) {
    return {Outcome::Succeed, {}, takes};
}
Outcome fail(QString text, std::chrono::seconds takes = 0s) {
    return {Outcome::Fail, std::move(text), takes};
}
Outcome hang() {
    return {Outcome::Hang, {}, 0s};
}

struct TaskSpec {
    QString id;
    TaskType type;
    QString entryId;
    std::vector<Outcome> outcomes; // one per run; the last repeats
};

// One step of a scenario at a virtual time (seconds from the start).
struct Step {
    int at;
    enum Kind { Enqueue, State, Probe } kind;
    TaskSpec task{};
    AppLifecycleState state = AppLifecycleState::resumed;
};
Step enqueueAt(int at, TaskSpec t) {
    return {at, Step::Enqueue, std::move(t)};
}
Step stateAt(int at, AppLifecycleState s) {
    return {at, Step::State, {}, s};
}
Step probeAt(int at) {
    return {at, Step::Probe};
}

struct QueueCase {
    const char* name;
    std::vector<Step> steps;
    int runFor; // seconds of virtual time
    QStringList events;
    QStringList rows; // rows left in the table at the end
};

class QueueHarness {
public:
    QueueHarness() { TaskQueueService::instance().setRowStore(&rows); }
    ~QueueHarness() { TaskQueueService::instance().setRowStore(nullptr); }

    void log(const QString& line) {
        events << QStringLiteral("%1s %2").arg(fake.elapsedMs() / 1000).arg(line);
    }

    QueuedTask make(const TaskSpec& spec) {
        auto work = [this, spec]() -> QCoro::Task<void> {
            const int run = runs[spec.id]++;
            const Outcome& o = spec.outcomes[std::min<size_t>(run, spec.outcomes.size() - 1)];
            log(QStringLiteral("run %1").arg(spec.id));
            if (o.kind == Outcome::Hang) {
                co_await Scheduler::instance().sleep(100h);
                co_return;
            }
            if (o.takes.count() > 0) co_await Scheduler::instance().sleep(o.takes);
            if (o.kind == Outcome::Fail) throw std::runtime_error(o.error.toStdString());
        };
        QueuedTask::Options options;
        if (spec.type == TaskType::sync) options.timeout = QueuedTask::kSyncTimeout;
        return QueuedTask(spec.id, spec.entryId, spec.type, work, options);
    }

    QString probe() const {
        auto& q = TaskQueueService::instance();
        QStringList pending;
        for (const auto& t : q.pendingTasks())
            pending << QStringLiteral("%1 r%2").arg(t.id()).arg(t.retryCount());
        QString line = QStringLiteral("probe %1 current=%2 pending=[%3]")
                           .arg(taskRunStatusName(q.runStatus()),
                                q.currentTask() ? q.currentTask()->id() : "-", pending.join(", "));
        if (q.rateLimitedUntil())
            line += QStringLiteral(" until=+%1s")
                        .arg((q.rateLimitedUntil()->toMSecsSinceEpoch() - fake.epochMs()) / 1000);
        return line;
    }

    void play(const std::vector<Step>& steps, int runFor) {
        for (const auto& s : steps) {
            fake.callLater(std::chrono::seconds(s.at), nullptr, [this, s] {
                switch (s.kind) {
                case Step::Enqueue:
                    TaskQueueService::instance().enqueue(make(s.task));
                    break;
                case Step::State:
                    AppLifecycleService::instance().didChangeAppLifecycleState(s.state);
                    break;
                case Step::Probe:
                    events << QStringLiteral("%1s ").arg(s.at) + probe();
                    break;
                }
            });
        }
        fake.advance(std::chrono::seconds(runFor));
    }

    FakeScheduler fake;
    MemoryTaskRows rows;
    std::map<QString, int> runs;
    QStringList events;
};

const QString kQuota = QStringLiteral("Resource quota exceeded");

void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}

class TaskQueueTable : public ::testing::TestWithParam<QueueCase> {};

TEST_P(TaskQueueTable, RunsTasksInTheRightOrderAtTheRightTimes) {
    const QueueCase& c = GetParam();
    QueueHarness h;
    h.play(c.steps, c.runFor);
    EXPECT_EQ(h.events, c.events);
    EXPECT_EQ(h.rows.describe(), c.rows);
}

const QueueCase kQueueCases[] = {
    {"ReplacesAWaitingTaskOfTheSameNoteAndType",
     {enqueueAt(0, {"L", TaskType::linkContent, "n0", {ok(10s)}}),
      enqueueAt(1, {"A", TaskType::tagGeneration, "n1", {ok()}}),
      enqueueAt(2, {"B", TaskType::ocr, "n1", {ok()}}),
      enqueueAt(3, {"A2", TaskType::tagGeneration, "n1", {ok()}}), probeAt(4)},
     60,
     {"0s run L", "4s probe running current=L pending=[A2 r0, B r0]", "10s run A2", "10s run B"},
     {}},
    {"KeepsARunningTaskAndQueuesTheNewOneBehindIt",
     {enqueueAt(0, {"A", TaskType::tagGeneration, "n1", {ok(10s)}}),
      enqueueAt(5, {"A2", TaskType::tagGeneration, "n1", {ok()}}), probeAt(6)},
     60,
     {"0s run A", "6s probe loadingModel current=A pending=[A2 r0]", "10s run A2"},
     {}},
    {"HoldsAModelTaskUntilTheForegroundWhileALinkTaskRuns",
     {stateAt(0, AppLifecycleState::inactive), enqueueAt(0, {"L", TaskType::linkContent, "n0", {ok(10s)}}),
      enqueueAt(0, {"T", TaskType::tagGeneration, "n1", {ok()}}), probeAt(5), probeAt(20),
      stateAt(60, AppLifecycleState::resumed)},
     120,
     {"0s run L", "5s probe running current=L pending=[T r0]",
      "20s probe waitingForeground current=T pending=[]", "60s run T"},
     {}},
    {"BacksOffTwoFourSixMinutesOnQuotaAndASuccessResetsTheCount",
     {enqueueAt(0, {"Q", TaskType::tagGeneration, "n1", {fail(kQuota), fail(kQuota), fail(kQuota), ok()}}),
      probeAt(60), enqueueAt(1000, {"R", TaskType::linkContent, "n2", {fail(kQuota), ok()}}), probeAt(1001)},
     2000,
     {"0s run Q", "60s probe rateLimited current=- pending=[Q r1] until=+60s", "120s run Q", "360s run Q",
      "720s run Q", "1000s run R", "1001s probe rateLimited current=- pending=[R r1] until=+119s",
      "1120s run R"},
     {}},
    {"RetriesAnOrdinaryFailureOnceAtTheEndThenMarksItFailed",
     {enqueueAt(0, {"F", TaskType::linkContent, "n1", {fail("boom", 1s)}}),
      enqueueAt(0, {"G", TaskType::ocr, "n2", {ok(5s)}})},
     60,
     {"0s run F", "1s run G", "6s run F"},
     {"F:failed(boom)"}},
    {"GivesUpASyncTaskAtItsFirstOrdinaryFailure",
     {enqueueAt(0, {"S", TaskType::sync, "__sync__", {fail("offline")}})},
     60,
     {"0s run S"},
     {"S:failed(offline)"}},
    {"ABackgroundBlockedTextFromALinkTaskIsAnOrdinaryFailure",
     {enqueueAt(0, {"L", TaskType::linkContent, "n1", {fail("Background usage is blocked")}})},
     60,
     {"0s run L", "0s run L"},
     {"L:failed(Background usage is blocked)"}},
    {"RequeuesATaskThatNeverEndsAt300sAndFailsItAt600s",
     {enqueueAt(0, {"H", TaskType::linkContent, "n1", {hang()}}), probeAt(299), probeAt(301)},
     900,
     {"0s run H", "299s probe running current=H pending=[]", "300s run H",
      "301s probe running current=H pending=[]"},
     {"H:failed(Task linkContent timed out in queue)"}},
    {"GivesASyncTask1800sBeforeItTimesOut",
     {enqueueAt(0, {"S", TaskType::sync, "__sync__", {hang()}}), probeAt(1799), probeAt(1801)},
     4000,
     {"0s run S", "1799s probe running current=S pending=[]", "1801s probe running current=- pending=[]"},
     {"S:failed(Task sync timed out in queue)"}},
    {"AnEnqueueDuringABackOffRunsTheWaitingTaskFirstAtOnce",
     {enqueueAt(0, {"Q", TaskType::linkContent, "n1", {fail(kQuota), ok()}}),
      enqueueAt(30, {"X", TaskType::ocr, "n2", {ok()}}), probeAt(31)},
     600,
     {"0s run Q", "30s run Q", "30s run X", "31s probe running current=- pending=[]"},
     {}},
    {"RunsABlockedModelTaskAgainWhenTheAppReturns",
     {enqueueAt(0, {"T", TaskType::tagGeneration, "n1", {fail("Background usage is blocked", 5s), ok()}}),
      stateAt(2, AppLifecycleState::paused), probeAt(10), stateAt(30, AppLifecycleState::resumed)},
     60,
     {"0s run T", "10s probe backgroundBlocked current=- pending=[T r0]", "30s run T"},
     {}},
    {"WaitsASecondBeforeRetryingAModelTaskBlockedWhileInTheForeground",
     {enqueueAt(0, {"T",
                    TaskType::tagGeneration,
                    "n1",
                    {fail("Background usage is blocked"), fail("Background usage is blocked"), ok()}})},
     60,
     {"0s run T", "1s run T", "2s run T"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Queue, TaskQueueTable, ::testing::ValuesIn(kQueueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TaskQueue, APersonsStopLetsTheCurrentTaskFinishAndHoldsAgainstItsFollowUp) {
    QueueHarness h;
    auto& q = TaskQueueService::instance();
    // A link task that queues its note's tag task as it ends, as the link executor does.
    q.enqueue(QueuedTask(QStringLiteral("A"), QStringLiteral("n1"), TaskType::linkContent,
                         [&h, &q]() -> QCoro::Task<void> {
                             h.log(QStringLiteral("run A"));
                             co_await Scheduler::instance().sleep(10s);
                             q.enqueue(h.make({"A-tags", TaskType::tagGeneration, "n1", {ok()}}));
                         }));
    q.enqueue(h.make({"B", TaskType::linkContent, "n2", {ok()}}));
    q.pause();
    h.fake.advance(60s);
    EXPECT_EQ(h.events, QStringList{"0s run A"});
    EXPECT_TRUE(q.isPaused());
    EXPECT_FALSE(q.isProcessing());
    q.enqueue(h.make({"C", TaskType::linkContent, "n3", {ok()}}));
    h.fake.advance(60s);
    EXPECT_TRUE(q.isPaused());
    EXPECT_EQ(h.events, QStringList{"0s run A"});

    q.resume();
    h.fake.advance(1s);
    EXPECT_EQ(h.events, (QStringList{"0s run A", "120s run B", "120s run A-tags", "120s run C"}));
}

TEST(TaskQueue, AnEnqueueEndsOnlyAStopTheAppMade) {
    QueueHarness h;
    auto& q = TaskQueueService::instance();
    q.pause(TaskQueueService::PauseOrigin::system);
    q.enqueue(h.make({"A", TaskType::linkContent, "n1", {ok(5s)}}));
    EXPECT_FALSE(q.isPaused());
    h.fake.advance(10s);
    EXPECT_EQ(h.events, QStringList{"0s run A"});

    // The person's stop over the app's one is theirs; the app's over theirs changes nothing.
    q.pause(TaskQueueService::PauseOrigin::system);
    q.pause();
    q.enqueue(h.make({"B", TaskType::linkContent, "n2", {ok()}}));
    q.pause(TaskQueueService::PauseOrigin::system);
    q.enqueue(h.make({"C", TaskType::linkContent, "n3", {ok()}}));
    h.fake.advance(10s);
    EXPECT_TRUE(q.isPaused());
    EXPECT_EQ(h.events, QStringList{"0s run A"});
    q.resume();
    h.fake.advance(1s);
    EXPECT_EQ(h.events, (QStringList{"0s run A", "20s run B", "20s run C"}));
}

TEST(TaskQueue, RemovesOnlyWaitingTasksAndTheirRows) {
    QueueHarness h;
    auto& q = TaskQueueService::instance();
    q.enqueue(h.make({"A", TaskType::linkContent, "n1", {ok(10s)}}));
    q.enqueue(h.make({"B", TaskType::linkContent, "n2", {ok()}}));
    q.enqueue(h.make({"S", TaskType::sync, "__sync__", {ok()}}));
    q.enqueue(h.make({"C", TaskType::ocr, "n2", {ok()}}));
    EXPECT_TRUE(q.isTaskPendingOrRunning("n1", TaskType::linkContent));
    EXPECT_TRUE(q.isTaskPendingOrRunning("__sync__", TaskType::sync));
    EXPECT_FALSE(q.isTaskPendingOrRunning("n1", TaskType::ocr));
    EXPECT_FALSE(q.hasProcessingTaskPending("n1")); // only the running task has it
    EXPECT_FALSE(q.hasProcessingTaskPending("__sync__"));
    EXPECT_TRUE(q.hasProcessingTaskPending("n2"));

    q.removeTask("A");  // running: stays
    q.removeTask("zz"); // unknown: nothing
    q.removeTask("B");
    q.bumpPendingSyncToBack();
    QStringList ids;
    for (const auto& t : q.pendingTasks())
        ids << t.id();
    EXPECT_EQ(ids, (QStringList{"C", "S"}));
    EXPECT_EQ(h.rows.describe(), (QStringList{"A:running", "C:pending", "S:pending"}));
    h.fake.advance(60s);
    EXPECT_EQ(h.events, (QStringList{"0s run A", "10s run C", "10s run S"}));
    EXPECT_TRUE(h.rows.describe().isEmpty());
}

TEST(TaskQueue, AFailingDatabaseNeverStopsTheQueue) {
    QueueHarness h;
    h.rows.failWrites = true;
    ConsoleCapture console;
    auto& q = TaskQueueService::instance();
    q.enqueue(h.make({"A", TaskType::linkContent, "n1", {ok(1s)}}));
    q.enqueue(h.make({"A2", TaskType::linkContent, "n2", {fail("x"), ok()}}));
    q.enqueue(h.make({"A3", TaskType::linkContent, "n2", {ok()}}));
    q.removeTask("A3");
    h.fake.advance(10s);
    EXPECT_EQ(h.events, QStringList{"0s run A"});
    int warnings = 0;
    for (const auto& l : console.lines()) {
        if (l.contains("[WARNING] [TaskQueue] Failed to persist task to DB: disk full")) ++warnings;
        if (l.contains("[WARNING] [TaskQueue] Failed to delete old task from DB: disk full")) ++warnings;
        if (l.contains("[WARNING] [TaskQueue] Failed to remove task from DB: disk full")) ++warnings;
    }
    EXPECT_EQ(warnings, 5);
    q.enqueue(h.make({"B", TaskType::linkContent, "n3", {fail("x"), ok()}}));
    h.fake.advance(10s);
    EXPECT_EQ(h.events, (QStringList{"0s run A", "10s run B", "10s run B"}));
}

TEST(TaskQueue, ShowsLoadingModelWhileTheModelIsCold) {
    QueueHarness h;
    auto& q = TaskQueueService::instance();
    bool warm = false;
    q.setModelWarmProbe([&] { return warm; });
    std::vector<QString> seen;
    QObject::connect(&q, &TaskQueueService::changed, [&] {
        if (q.currentTask()) seen.push_back(taskRunStatusName(q.runStatus()));
    });
    q.enqueue(h.make({"T", TaskType::tagGeneration, "n1", {ok(1s)}}));
    h.fake.advance(2s);
    EXPECT_EQ(seen.back(), "loadingModel");
    warm = true;
    q.enqueue(h.make({"T2", TaskType::tagGeneration, "n1", {ok(1s)}}));
    q.enqueue(h.make({"L", TaskType::linkContent, "n1", {ok(1s)}}));
    h.fake.advance(1s);
    EXPECT_EQ(seen.back(), "running");
    q.setModelWarmProbe(nullptr);
    q.dispose();
}

TEST(TaskQueue, PrintsEveryStepOfARunOnTheConsole) {
    QueueHarness h;
    ConsoleCapture console;
    auto& q = TaskQueueService::instance();
    q.enqueue(h.make({"T", TaskType::linkContent, "n1", {fail("boom", 1s), ok()}}));
    q.enqueue(h.make({"Q", TaskType::ocr, "n2", {fail("Error 9 rate limit"), ok()}}));
    h.fake.advance(10min);
    QStringList queueLines;
    for (const auto& l : console.lines())
        if (l.startsWith("TaskQueue: ")) queueLines << l;
    const QStringList expected = {
        "TaskQueue: Enqueuing linkContent for entry n1",
        "TaskQueue: Starting queue processing, length: 1",
        "TaskQueue: Starting linkContent for entry n1",
        "TaskQueue: Enqueuing ocr for entry n2",
        "TaskQueue: _processNext called but already processing",
        "TaskQueue: ERROR in linkContent for n1: boom",
        "TaskQueue: Stack trace: (not available)",
        "TaskQueue: Transient failure, re-queuing linkContent for retry (attempt 1)",
        "TaskQueue: Starting ocr for entry n2",
        "TaskQueue: ERROR in ocr for n2: Error 9 rate limit",
        "TaskQueue: Stack trace: (not available)",
        "TaskQueue: Rate limit (ErrorCode 9) — consecutive #1, waiting 2min before retrying",
        "TaskQueue: Starting queue processing, length: 2",
        "TaskQueue: Starting ocr for entry n2",
        "TaskQueue: Successfully completed ocr",
        "TaskQueue: Starting linkContent for entry n1",
        "TaskQueue: Successfully completed linkContent",
        "TaskQueue: Queue processing complete",
    };
    EXPECT_EQ(queueLines, expected);
    EXPECT_TRUE(console.contains("BackgroundProcessingService: startTask ProcessingType.linkContent. Active: "
                                 "{ProcessingType.linkContent}, queue: 0"));
    EXPECT_TRUE(
        console.contains("BackgroundProcessingService: completeTask ProcessingType.ocr (was removed: true). "
                         "Remaining active: {}, queue: 1"));
    EXPECT_TRUE(BackgroundProcessingService::instance().activeEntryIds().isEmpty());
}

TEST(QueuedTask, RetryKeepsIdentityAndTheTextFormNamesIt) {
    FakeScheduler fake;
    QueuedTask t("t1", "n1", TaskType::imageTitle, []() -> QCoro::Task<void> { co_return; });
    EXPECT_EQ(t.timeout(), 300s);
    EXPECT_EQ(t.createdAt(), Clock::instance().nowLocal());
    fake.advance(5s);
    const QueuedTask r = t.withRetry().withRetry();
    EXPECT_EQ(r.retryCount(), 2);
    EXPECT_EQ(r.id(), "t1");
    EXPECT_EQ(r.createdAt(), t.createdAt());
    EXPECT_EQ(r.toString(), "QueuedTask(id: t1, entryId: n1, type: TaskType.imageTitle, retry: 2)");
    EXPECT_EQ(taskTypeFromName("linkContent"), TaskType::linkContent);
    EXPECT_EQ(taskTypeFromName("TaskType.sync"), std::nullopt);
}

TEST(RateLimitError, RecognisesTheMarkersCaseSensitively) {
    for (const char* yes : {"ErrorCode 9", "GenAI Error 9", "hit rate limit", "RATE_LIMIT", "quota exceeded"})
        EXPECT_TRUE(TaskQueueService::_isRateLimitError(yes)) << yes;
    for (const char* no : {"Rate Limit", "QUOTA", "Error 8", "timed out"})
        EXPECT_FALSE(TaskQueueService::_isRateLimitError(no)) << no;
}

TEST(AppLifecycle, WaitsForTheReturnToTheForeground) {
    ConsoleCapture console;
    auto& life = AppLifecycleService::instance();
    life.initialize();
    life.initialize();
    EXPECT_EQ(console.lines().count("AppLifecycleService: Initialized, state: AppLifecycleState.resumed"), 1);
    life.didChangeAppLifecycleState(AppLifecycleState::hidden);
    bool done = false;
    detach(
        [](bool* d) -> QCoro::Task<void> {
            co_await AppLifecycleService::instance().waitForForeground();
            *d = true;
        }(&done),
        "test");
    life.didChangeAppLifecycleState(AppLifecycleState::inactive);
    EXPECT_FALSE(done);
    life.didChangeAppLifecycleState(AppLifecycleState::resumed);
    EXPECT_TRUE(done);
    EXPECT_TRUE(console.contains(
        "AppLifecycleService: State changed from AppLifecycleState.hidden to AppLifecycleState.inactive"));
    EXPECT_TRUE(console.contains("AppLifecycleService: Waiting for app to return to foreground..."));
    EXPECT_TRUE(console.contains("AppLifecycleService: App returned to foreground"));
}

} // namespace

TEST(ProcessingTaskHandler, ForwardsANotificationTapToThePortAndTheWindow) {
    ConsoleCapture console;
    int raised = 0;
    ProcessingTaskHandler::setBringToFront([&] { ++raised; });
    QStringList sent;
    ProcessingTaskHandler& handler = startCallback();
    handler.onStart([&](const QString& m) { sent << m; });
    handler.onNotificationPressed();
    handler.onDestroy();
    EXPECT_EQ(sent, QStringList{"notification_tapped"});
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(console.lines(), (QStringList{"BackgroundProcessing: Task isolate started",
                                            "BackgroundProcessing: Notification pressed in isolate",
                                            "BackgroundProcessing: Task isolate destroyed"}));
}
