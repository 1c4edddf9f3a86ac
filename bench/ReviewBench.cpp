// The trash and the archive opened over 10,000 notes each, to the first paint of their list; the
// processing queue screen with 5,000 waiting tasks rebuilt and painted on one notification.
#include "BenchAwait.h"
#include "SyntheticNotes.h"
#include "platform/Async.h"
#include "screens/queue/TaskQueueScreen.h"
#include "screens/review/ArchiveScreen.h"
#include "screens/review/TrashScreen.h"
#include "services/pipeline/EntryProvider.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Navigator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

using namespace std::chrono_literals;

namespace {

constexpr int kReviewNotes = 10000;
constexpr int kWaitingTasks = 5000;

// 10,000 notes in the trash and 10,000 in the archive, written as files and indexed once.
void ensureReviewCorpus() {
    static bool done = false;
    if (std::exchange(done, true)) return;
    auto& store = MarkdownStorageService::instance();
    awaitTask(store.initialize());
    for (int i = 0; i < 2 * kReviewNotes; ++i) {
        const Entry base = SyntheticNotes::note(500000 + i);
        const Entry e = base.copyWith({.isDeleted = i % 2 == 0, .isArchived = i % 2 == 1});
        const QString folder = store.notesDir() + u'/' + MarkdownStorageService::folderForEntry(e);
        QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/review-%1.md").arg(i, 6, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write corpus file");
        f.write(store.entryToMarkdown(e).toUtf8());
    }
    awaitTask(DatabaseService::instance().rebuildIndex());
}

struct Window {
    QWidget root;
    Window() {
        auto* layout = new QVBoxLayout(&root);
        layout->setContentsMargins(0, 0, 0, 0);
        root.resize(1280, 800);
        root.show();
    }
    void put(QWidget* screen) {
        root.layout()->addWidget(screen);
        screen->show();
    }
};

template <typename S> void openToFirstPaint(benchmark::State& state) {
    ensureReviewCorpus();
    Window w;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto* screen = new S(EntryProvider::instance());
        w.put(screen);
        while (screen->cards().isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        w.root.repaint();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        state.counters["cards"] = double(screen->cards().size());
        delete screen;
        QCoreApplication::processEvents();
    }
}

void BM_TrashOpensToFirstPaint(benchmark::State& state) {
    openToFirstPaint<TrashScreen>(state);
}
void BM_ArchiveOpensToFirstPaint(benchmark::State& state) {
    openToFirstPaint<ArchiveScreen>(state);
}

// One task that keeps running holds the queue, so the 5,000 behind it stay waiting.
void BM_QueueRebuildsOnANotification(benchmark::State& state) {
    auto& queue = TaskQueueService::instance();
    auto hang = []() -> QCoro::Task<void> { co_await Scheduler::instance().sleep(100h); };
    auto quick = []() -> QCoro::Task<void> { co_return; };
    queue.enqueue(
        QueuedTask(QStringLiteral("running"), QStringLiteral("note-running"), TaskType::linkContent, hang));
    for (int i = 0; i < kWaitingTasks; ++i)
        queue.enqueue(QueuedTask(QStringLiteral("task-%1").arg(i), QStringLiteral("note-%1").arg(i),
                                 TaskType::linkContent, quick));
    Window w;
    auto* screen = new TaskQueueScreen(queue, [] { return EntryProvider::instance().entries(); });
    w.put(screen);
    QCoreApplication::processEvents();
    int n = kWaitingTasks;
    for (auto _ : state) {
        // Removing a waiting task is one notification; the screen rebuilds and paints what it shows.
        const QString id = queue.pendingTasks().at(kWaitingTasks / 2).id();
        QElapsedTimer t;
        t.start();
        queue.removeTask(id);
        w.root.repaint();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        state.PauseTiming();
        queue.enqueue(QueuedTask(QStringLiteral("task-%1").arg(n), QStringLiteral("note-%1").arg(n),
                                 TaskType::linkContent, quick));
        ++n;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["waiting"] = double(queue.pendingCount());
    state.counters["cards"] = double(screen->cards().size());
    delete screen;
}

} // namespace

BENCHMARK(BM_TrashOpensToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveOpensToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueRebuildsOnANotification)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
