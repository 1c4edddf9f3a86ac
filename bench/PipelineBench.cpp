#include "platform/Async.h"
#include "platform/Console.h"
#include "services/pipeline/TaskQueueService.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

// 10,000 trivial tasks through the queue: all enqueued while a first task holds the queue, so every
// enqueue scans a long queue for a task to replace, then drained in one run.
static void BM_TaskQueueEnqueueAndComplete(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto previous = Console::setSink([](const QString&) {});
    auto& queue = TaskQueueService::instance();
    for (auto _ : state) {
        Completion<void> gate;
        int done = 0;
        queue.enqueue(QueuedTask(QStringLiteral("gate"), QStringLiteral("gate-note"), TaskType::linkContent,
                                 [gate]() mutable -> QCoro::Task<void> { co_await gate; }));
        for (int i = 0; i < n; ++i) {
            queue.enqueue(QueuedTask(QStringLiteral("task-%1").arg(i), QStringLiteral("note-%1").arg(i),
                                     TaskType::linkContent, [&done]() -> QCoro::Task<void> {
                                         ++done;
                                         co_return;
                                     }));
        }
        gate.complete();
        while (done < n)
            QCoreApplication::processEvents();
    }
    state.counters["tasks_per_second"] = benchmark::Counter(
        static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    Console::setSink(previous);
}
BENCHMARK(BM_TaskQueueEnqueueAndComplete)->Arg(10000)->Unit(benchmark::kMillisecond);
