#include "SyntheticNotes.h"

#include "platform/Console.h"
#include "services/store/MarkdownStorageService.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {
MarkdownStorageService& store() {
    // The store reports every write on the console; a benchmark would time the printing.
    static const bool quiet = [] {
        Console::setSink([](const QString&) {});
        return true;
    }();
    (void)quiet;
    MarkdownStorageService::instance().ensureInitialized();
    return MarkdownStorageService::instance();
}

// Rewrites one note file in place (name reuse, atomic replace), as an edit does.
void BM_WriteNoteFile(benchmark::State& state) {
    const Entry note = SyntheticNotes::note(7);
    auto first = store().writeEntry(note);
    const QString rel = QCoro::waitFor(first);
    for (auto _ : state) {
        auto task = store().writeEntry(note, rel);
        benchmark::DoNotOptimize(QCoro::waitFor(task));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteNoteFile)->Unit(benchmark::kMicrosecond);

void BM_EntryToMarkdown(benchmark::State& state) {
    const Entry note = SyntheticNotes::note(12);
    for (auto _ : state)
        benchmark::DoNotOptimize(store().entryToMarkdown(note));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntryToMarkdown)->Unit(benchmark::kMicrosecond);

// Parsing file text into notes; items per second is notes per second.
void BM_ParseNotes(benchmark::State& state) {
    QStringList texts;
    for (int i = 0; i < 1000; ++i)
        texts << store().entryToMarkdown(SyntheticNotes::note(i));
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store().entryFromMarkdown(texts[i], QStringLiteral("n.md")));
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseNotes)->Unit(benchmark::kMicrosecond);

// Listing, reading, decoding and parsing every note file, the bulk of an index rebuild.
void BM_ReadAllEntries(benchmark::State& state) {
    const int count = int(state.range(0));
    QDir(store().notesDir()).removeRecursively();
    MarkdownStorageService::instance().ensureInitialized();
    QDir().mkpath(store().notesDir());
    // Laid down with plain writes: the atomic, synced write is measured on its own above.
    for (int i = 0; i < count; ++i) {
        const Entry note = SyntheticNotes::note(i);
        const QString rel = MarkdownStorageService::generateFilename(note);
        QFile file(store().notesDir() + u'/' + rel);
        if (!file.open(QIODevice::WriteOnly)) state.SkipWithError("cannot write corpus");
        file.write(store().entryToMarkdown(note.copyWith({.filename = rel})).toUtf8());
    }
    for (auto _ : state) {
        auto task = store().readAllEntries();
        benchmark::DoNotOptimize(QCoro::waitFor(task));
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadAllEntries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
} // namespace
