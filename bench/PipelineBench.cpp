#include "FakeModelServer.h"
#include "ModelProvider.h"
#include "platform/Async.h"
#include "platform/Console.h"
#include "platform/PluginRegistry.h"
#include "platform/Scheduler.h"
#include "platform/ServiceBases.h"
#include "screens/home/EntryCard.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/ai/SkillsService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/pipeline/TaskRowStore.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>

#include <QCoreApplication>

#include "BenchAwait.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {
// Rows that go nowhere: measures the queue itself, not the database.
class NoRows : public TaskRowStore {
public:
    QCoro::Task<void> enqueueTask(QString, QString, QString) override { co_return; }
    QCoro::Task<void> updateTaskStatus(QString, QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> deleteTask(QString) override { co_return; }
};

// Note files written straight into the notes folder, then indexed in one rebuild.
void seedIndexedNotes(int n) {
    auto& storage = MarkdownStorageService::instance();
    awaitTask(storage.initialize());
    const QString dir = storage.notesDir();
    for (int i = 0; i < n; ++i) {
        const Timestamp created = Timestamp::fromFields(QDate(2020, 1, 1).addDays(i % 2000),
                                                        QTime((i / 2000) % 24, i % 60), 0, false);
        const Entry e(
            QStringLiteral("Note %1\nSome words about day %2 and a #tag%3").arg(i).arg(i % 2000).arg(i % 50),
            {.createdAt = created,
             .updatedAt = created,
             .tags = QStringList{QStringLiteral("t%1").arg(i % 30)},
             .isArchived = i % 17 == 0,
             .isPinned = i % 97 == 0});
        QFile f(dir + QStringLiteral("/bench-%1.md").arg(i, 6, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write note file");
        f.write(storage.entryToMarkdown(e).toUtf8());
    }
    awaitTask(DatabaseService::instance().rebuildIndex());
}
} // namespace

// Trivial tasks through the queue: all enqueued while a first task holds the queue, so every
// enqueue scans a long queue for a task to replace, then drained in one run. Arg 1 chooses the
// processing-queue rows: 0 the queue alone, 1 the real index database.
static void BM_TaskQueueEnqueueAndComplete(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto previous = Console::setSink([](const QString&) {});
    auto& queue = TaskQueueService::instance();
    NoRows noRows;
    queue.setRowStore(state.range(1) ? nullptr : &noRows);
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
BENCHMARK(BM_TaskQueueEnqueueAndComplete)
    ->Args({10000, 0})
    ->Args({200, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first screen at 100,000 notes: one count and one page of 50 index rows.
static void BM_EntryProviderLoadEntries(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto previous = Console::setSink([](const QString&) {});
    static bool seeded = false;
    if (!seeded) {
        seedIndexedNotes(n);
        seeded = true;
    }
    auto& provider = EntryProvider::instance();
    for (auto _ : state) {
        awaitTask(provider.loadEntries());
        benchmark::DoNotOptimize(provider.entries().size());
    }
    Console::setSink(previous);
    if (provider.entries().size() != EntryProvider::kPageSize) state.SkipWithError("unexpected page");
    state.counters["live_notes"] = provider.totalCount();
}
BENCHMARK(BM_EntryProviderLoadEntries)->Arg(100000)->Unit(benchmark::kMillisecond);

namespace {
double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The model provider pointed at `server`, the console quiet, the notes folder and the built-in
// skills in place: what both tag benches start from. Gives the console's earlier sink back.
Console::Sink startPipelineWith(const FakeModelServer& server) {
    ServiceBases::setOverride(ModelProvider::serverBaseName, server.url().toString());
    registerModelProvider(PluginRegistry::instance());
    auto previous = Console::setSink([](const QString&) {});
    awaitTask(MarkdownStorageService::instance().initialize());
    awaitTask(SkillsService::instance().seedBuiltInSkills());
    return previous;
}
} // namespace

// A new text note from addEntry to its tags saved, through the queue, the default "Generate Tags"
// skill, the model provider and a fake model server that takes 2 ms to answer; beside it the model's
// own time, the same skill request made straight to the model client. The figure to hold is the
// ratio of the two medians.
static void BM_NewNoteToTags(benchmark::State& state) {
    FakeModelServer server;
    server.models = {QStringLiteral("llama3.2:3b")};
    server.answer = [](const FakeModelServer::Chat&) {
        QThread::usleep(2000);
        return QStringLiteral("tags: harbour, boats, evening\ncategories: Travel");
    };
    auto previous = startPipelineWith(server);
    auto& ai = OnDeviceAiService::instance();
    auto& provider = EntryProvider::instance();
    // The first request opens the connection and asks for the model.
    awaitTask(ai.isAvailable());
    benchmark::DoNotOptimize(awaitTask(ai.executeSkill(QStringLiteral("warm up"))));

    const QString prompt = Skill::builtInSeedEntries().last().content();
    std::vector<double> toTags, model;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(awaitTask(ai.executeSkill(prompt)));
        model.push_back(double(t.nsecsElapsed()) / 1e6);

        const Entry note(QStringLiteral("Boats in the harbour, evening %1").arg(i++));
        t.restart();
        awaitTask(provider.addEntry(note));
        while (provider.isTagGenerationPending(note.id()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        toTags.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        const auto stored = awaitTask(DatabaseService::instance().getEntryById(note.id()));
        if (!stored || stored->tags().isEmpty()) state.SkipWithError("the note got no tags");
        // The snapshot after the tags, before the next note.
        while (provider.isAnyProcessingPending(note.id()) || TaskQueueService::instance().isProcessing())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    state.counters["to_tags_median_ms"] = medianOf(toTags);
    state.counters["model_median_ms"] = medianOf(model);
    state.counters["ratio"] = medianOf(toTags) / std::max(1e-9, medianOf(model));
    Console::setSink(previous);
    ServiceBases::clearOverrides();
}
BENCHMARK(BM_NewNoteToTags)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// A skill answer at the tag bound (ten tags and ten categories of fifty characters) for a note whose
// header is near the largest the reader takes: the longest UI-thread turn (processor time) from the
// run's start through the answer and the save to the note's card painted again.
static void BM_TagAnswerToRepaintedCardLongestTurn(benchmark::State& state) {
    FakeModelServer server;
    server.models = {QStringLiteral("llama3.2:3b")};
    QStringList tags, categories;
    for (int i = 0; i < 10; ++i) {
        tags << QStringLiteral("t%1-").arg(i) + QString(47, QChar(u'a' + i));
        categories << QStringLiteral("C%1 ").arg(i) + QString(47, QChar(u'a' + i));
    }
    server.answer = [&](const FakeModelServer::Chat&) {
        return QStringLiteral("tags: ") + tags.join(QStringLiteral(", ")) + QStringLiteral("\ncategories: ") +
               categories.join(QStringLiteral(", "));
    };
    auto previous = startPipelineWith(server);
    auto& provider = EntryProvider::instance();
    benchmark::DoNotOptimize(
        awaitTask(OnDeviceAiService::instance().executeSkill(QStringLiteral("warm up"))));

    // Links with long titles fill the header to about 240,000 characters.
    QList<LinkData> links;
    for (int i = 0; i < 400; ++i)
        links << LinkData(QStringLiteral("https://example.org/page/%1").arg(i),
                          {.title = QStringLiteral("Title %1 ").arg(i) + QString(560, u'w')});
    qint64 headerChars = 0;
    double longest = 0;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Entry note(QStringLiteral("A long-lived note %1 about the harbour").arg(i++), {.links = links});
        awaitTask(DatabaseService::instance().insertEntry(note));
        awaitTask(provider.loadEntries());
        EntryCard card;
        card.setAttribute(Qt::WA_DontShowOnScreen);
        card.setEntry(note);
        card.resize(600, card.heightForWidth(600));
        card.show();
        QImage target(600, 800, QImage::Format_ARGB32_Premultiplied);
        const QString id = note.id();
        state.ResumeTiming();
        const double turn = awaitTaskLongestTurnMs(
            [](EntryProvider* p, EntryCard* c, QImage* t, QString id, QString text) -> QCoro::Task<void> {
                co_await Scheduler::instance().sleep(std::chrono::milliseconds(0));
                co_await p->_executeTagGeneration(id, text, SkillTriggerType::onCreate);
                for (const Entry& e : p->entries())
                    if (e.id() == id) c->setEntry(e);
                c->render(t, QPoint(), QRegion(), QWidget::DrawChildren);
            }(&provider, &card, &target, id, note.content()));
        longest = std::max(longest, turn);
        state.PauseTiming();
        const auto stored = awaitTask(DatabaseService::instance().getEntryById(id));
        if (!stored || stored->tags().size() != 10) state.SkipWithError("the note did not get its ten tags");
        QFile f(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') + stored->filename().value_or(QString()));
        if (f.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(f.readAll());
            headerChars = text.indexOf(QStringLiteral("\n---"), 3);
        }
        state.ResumeTiming();
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["header_chars"] = double(headerChars);
    Console::setSink(previous);
    ServiceBases::clearOverrides();
}
BENCHMARK(BM_TagAnswerToRepaintedCardLongestTurn)->Iterations(10)->Unit(benchmark::kMillisecond);
