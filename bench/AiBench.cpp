// Related-note search and insight statistics at the sizes a long-used notebook reaches.

#include "RunTask.h"
#include "platform/Console.h"
#include "services/ai/InsightService.h"
#include "services/ai/KnowledgeGraphService.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {
QStringList vocabulary() {
    static const QStringList words = [] {
        QStringList w;
        QRandomGenerator rng(7);
        for (int i = 0; i < 3000; ++i) {
            QString word;
            const int len = 3 + int(rng.bounded(8));
            for (int k = 0; k < len; ++k)
                word += QChar(u'a' + char16_t(rng.bounded(26)));
            w << word;
        }
        return w;
    }();
    return words;
}

QStringList pick(QRandomGenerator& rng, int n, int pool) {
    const QStringList& v = vocabulary();
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << v[int(rng.bounded(pool))];
    return out;
}

// Index copies as the note list holds them: up to 500 characters of content, a few tags and categories.
QList<Entry> candidates(int n) {
    QRandomGenerator rng(42);
    QList<Entry> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        QString content = pick(rng, 90, 3000).join(QLatin1Char(' ')).left(500);
        content[0] = content[0].toUpper();
        out.append(Entry(content, {.tags = pick(rng, 4, 400), .categories = pick(rng, 2, 30)}));
    }
    return out;
}

QList<InsightNoteData> insightNotes(int n) {
    QRandomGenerator rng(43);
    QList<InsightNoteData> out;
    out.reserve(n);
    const QDateTime start(QDate(2024, 11, 1), QTime(8, 0));
    for (int i = 0; i < n; ++i) {
        const QDateTime at = start.addSecs(qint64(rng.bounded(90 * 86400)));
        out.append({pick(rng, 2, 30), pick(rng, 4, 400), at.toString(Qt::ISODateWithMs)});
    }
    return out;
}
} // namespace

static void BM_FindRelatedAmong10000(benchmark::State& state) {
    const QList<Entry> all = candidates(10000);
    const Entry note = all[17];
    const auto previous = Console::setSink([](const QString&) {});
    for (auto _ : state)
        benchmark::DoNotOptimize(KnowledgeGraphService::instance().findRelated(note, all));
    Console::setSink(previous);
}
BENCHMARK(BM_FindRelatedAmong10000)->Unit(benchmark::kMillisecond);

static void BM_InsightStatistics10000(benchmark::State& state) {
    const QList<InsightNoteData> notes = insightNotes(10000);
    const QDateTime now(QDate(2025, 1, 30), QTime(9, 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(InsightService::_runInsightComputation(notes, now));
}
BENCHMARK(BM_InsightStatistics10000)->Unit(benchmark::kMillisecond);

// The same through the worker, awaited on the event loop as the service does it.
static void BM_InsightStatistics10000InWorker(benchmark::State& state) {
    const QList<InsightNoteData> notes = insightNotes(10000);
    const QDateTime now(QDate(2025, 1, 30), QTime(9, 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(runTask(InsightService::computeInWorker(notes, now)));
}
BENCHMARK(BM_InsightStatistics10000InWorker)->Unit(benchmark::kMillisecond);
