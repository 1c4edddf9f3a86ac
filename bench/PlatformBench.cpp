#include "platform/Async.h"

#include <benchmark/benchmark.h>

// Cost of one completion handed from producer to an awaiting coroutine.
static void BM_CompletionRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        Completion<int> c;
        int got = 0;
        detach([](Completion<int> cc, int* out) -> QCoro::Task<void> { *out = co_await cc; }(c, &got), QStringLiteral("bench"));
        c.complete(1);
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_CompletionRoundTrip);
