// The model provider's own cost: a channel call through the provider to a fake local model server
// on loopback and back, less the time the fake spends answering; and the longest stretch of UI-thread
// work while a skill runs on a prompt of 3,500 characters.

#include "BenchAwait.h"
#include "FakeModelServer.h"
#include "ModelProvider.h"
#include "models/Skill.h"
#include "platform/Console.h"
#include "platform/MethodChannel.h"
#include "platform/PluginRegistry.h"
#include "platform/ServiceBases.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/ai/SkillsService.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace {

struct ProviderOnFake {
    FakeModelServer server;
    Console::Sink previous;
    ProviderOnFake() {
        server.models = {QStringLiteral("llama3.2:3b")};
        ServiceBases::setOverride(ModelProvider::serverBaseName, server.url().toString());
        registerModelProvider(PluginRegistry::instance());
        previous = Console::setSink([](const QString&) {});
    }
    ~ProviderOnFake() {
        Console::setSink(previous);
        ServiceBases::clearOverrides();
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QCoro::Task<QVariant> callSkill(QString prompt) {
    const QVariantMap arguments{{QStringLiteral("prompt"), prompt}};
    const MethodChannel channel(OnDeviceAiService::channelName);
    co_return co_await channel.invokeMethod(QStringLiteral("executeSkill"), arguments);
}

QCoro::Task<void> runSkill(Skill skill, Entry note, bool* done) {
    const QList<Entry> notes{note};
    co_await SkillsService::instance().executeSkillRaw(skill, notes);
    *done = true;
}

} // namespace

// Per request: channel call, the HTTP request to the fake, its answer read and mapped, the reply.
static void BM_ModelProviderRequest(benchmark::State& state) {
    ProviderOnFake fake;
    fake.server.answer = [](const FakeModelServer::Chat&) { return QStringLiteral("A short answer."); };
    const QString prompt(500, u'p');
    awaitTask(callSkill(prompt)); // the first request opens the connection
    std::vector<double> own;
    for (auto _ : state) {
        const qint64 fakeBefore = fake.server.handlerNanos();
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(awaitTask(callSkill(prompt)));
        const qint64 total = t.nsecsElapsed();
        const double ownMs = double(total - (fake.server.handlerNanos() - fakeBefore)) / 1e6;
        own.push_back(ownMs);
        state.SetIterationTime(ownMs / 1000.0);
    }
    state.counters["own_median_ms"] = median(own);
}
BENCHMARK(BM_ModelProviderRequest)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// A skill run over a note of 3,500 characters: the longest single turn of the event loop, the fake
// server's own turns included, so the figure is an upper bound of what the provider adds.
static void BM_SkillRunLongestUiTurn(benchmark::State& state) {
    ProviderOnFake fake;
    fake.server.answer = [](const FakeModelServer::Chat&) { return QString(3500, u'a'); };
    const Skill skill = Skill::fromNote(QStringLiteral("bench-skill"),
                                        QStringLiteral("# Bench\n\n> Sums up.\n\nSum up:\n{{content}}"),
                                        {QStringLiteral("skill")});
    const Entry note(QString(3500, u'n'));
    double longest = 0;
    for (auto _ : state) {
        bool done = false;
        QElapsedTimer total;
        total.start();
        runSkill(skill, note, &done);
        while (!done) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longest = std::max(longest, double(turn.nsecsElapsed()) / 1e6);
        }
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
    }
    state.counters["longest_turn_ms"] = longest;
}
BENCHMARK(BM_SkillRunLongestUiTurn)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// A server that sends 100 MB for one answer: how long until the error text, how many bytes it got
// out before the provider stopped reading, and how far the process's peak memory grew.
static void BM_HundredMegabyteAnswer(benchmark::State& state) {
    ProviderOnFake fake;
    fake.server.setFault(QStringLiteral("/api/chat"), FakeModelServer::Fault::huge);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QString error;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        try {
            awaitTask(callSkill(QStringLiteral("p")));
        } catch (const PlatformException& e) {
            error = e.code();
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    state.counters["sent_mb"] =
        double(fake.server.hugeBytesSent()) / (1024 * 1024) / double(state.iterations());
    state.counters["peak_rss_growth_mb"] = double(after.ru_maxrss - before.ru_maxrss) / 1024;
    state.SetLabel(error.toStdString());
}
BENCHMARK(BM_HundredMegabyteAnswer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
