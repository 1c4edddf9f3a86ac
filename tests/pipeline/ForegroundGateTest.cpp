// The foreground gate as the desktop drives it: a real window, shown, unfocused and minimised.
#include "PipelineTestSupport.h"
#include "RunTask.h"
#include "services/pipeline/AppLifecycleService.h"
#include "services/pipeline/TaskQueueService.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(ForegroundGate, AModelTaskRunsWhileTheWindowLacksFocusAndWaitsWhileItIsMinimised) {
    FakeScheduler time;
    MemoryTaskRows rows;
    auto& queue = TaskQueueService::instance();
    queue.setRowStore(&rows);
    auto& life = AppLifecycleService::instance();
    life.initialize();

    QWidget window;
    window.resize(400, 300);
    window.show();
    pumpEvents(20ms);
    int runs = 0;
    auto enqueue = [&](const QString& id) {
        queue.enqueue(
            QueuedTask(id, QStringLiteral("n1"), TaskType::tagGeneration, [&runs]() -> QCoro::Task<void> {
                ++runs;
                co_return;
            }));
    };

    // Another program takes the keyboard focus; the window stays in view.
    life.onApplicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(life.state(), AppLifecycleState::resumed);
    enqueue(QStringLiteral("t1"));
    ASSERT_TRUE(pumpUntil([&] { return runs == 1; }, 5s))
        << "a window out of focus is still in the foreground";

    window.showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return life.state() == AppLifecycleState::hidden; }, 5s));
    enqueue(QStringLiteral("t2"));
    pumpEvents(50ms);
    time.advance(10min);
    EXPECT_EQ(runs, 1) << "a minimised window is in the background";
    EXPECT_EQ(queue.runStatus(), TaskRunStatus::waitingForeground);

    window.showNormal();
    ASSERT_TRUE(pumpUntil([&] { return runs == 2; }, 5s));
    EXPECT_EQ(life.state(), AppLifecycleState::resumed);

    window.hide();
    ASSERT_TRUE(pumpUntil([&] { return life.state() == AppLifecycleState::hidden; }, 5s));
    queue.setRowStore(nullptr);
}

} // namespace
