// Asking the notes on a home of N notes: from the ask to the model request (reading every note of
// the index and choosing the ones to send), and the longest the event loop went without a turn
// meanwhile. The model itself is left out: it answers from a fake native side at once.
//
//   lorelight_ask_bench 100000     (the home of the window bench, under LORELIGHT_BENCH_HOMES)
#include "BenchAwait.h"
#include "BenchFigures.h"
#include "BenchHome.h"
#include "Plugins.h"
#include "platform/PluginRegistry.h"
#include "screens/home/AskScoring.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// The longest gap between two turns of the event loop while it runs.
class LoopGaps : public QObject {
public:
    LoopGaps() {
        _timer.setInterval(1);
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const double now = _clock.nsecsElapsed() / 1e6;
            longest = std::max(longest, now - _last);
            _last = now;
        });
    }
    void start() {
        longest = 0;
        _clock.start();
        _last = 0;
        _timer.start();
    }
    void stop() { _timer.stop(); }
    double longest = 0;

private:
    QTimer _timer;
    QElapsedTimer _clock;
    double _last = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    QApplication app(argc, argv);
    if (!openBenchHome(n)) return 1;

    // Questions with a common word, a rare one, none that matches and only stop words.
    const QString questions[] = {QStringLiteral("What did I write about kalo?"),
                                 QStringLiteral("Where is the tisulmar list?"),
                                 QStringLiteral("anything on zyzzyva"), QStringLiteral("what is it about")};
    LoopGaps gaps;
    std::vector<double> walls, stalls, cpus, loopCpus;
    qsizetype read = 0;
    for (int round = 0; round < 3; ++round)
        for (const QString& q : questions) {
            QElapsedTimer t;
            t.start();
            const double cpu = processCpuMs();
            const double loopCpu = cpuMs();
            gaps.start();
            const AskScoring::Choice choice = awaitTask(AskScoring::chooseForQuestion(q));
            gaps.stop();
            walls.push_back(t.nsecsElapsed() / 1e6);
            cpus.push_back(processCpuMs() - cpu);
            loopCpus.push_back(cpuMs() - loopCpu);
            stalls.push_back(gaps.longest);
            read = choice.notesRead;
            if (round == 0)
                std::printf("  %-32s %d chosen, %.1f ms\n", qPrintable(q), int(choice.chosen.size()),
                            walls.back());
        }
    std::printf("notes read: %lld\n", (long long)read);
    std::printf("ask to model request: median %.1f ms, max %.1f ms over %zu questions\n", median(walls),
                *std::max_element(walls.begin(), walls.end()), walls.size());
    std::printf("processor time of all threads: median %.1f ms\n", median(cpus));
    std::printf("processor time of the event-loop thread: median %.1f ms (this program's own waiting loop "
                "included)\n",
                median(loopCpus));
    std::printf("longest event-loop stall meanwhile: %.1f ms\n",
                *std::max_element(stalls.begin(), stalls.end()));
    PluginRegistry::instance().clear();
    return 0;
}
