// The window's figures on a home of N notes, in one process as a person meets them:
//   start-up: from the process start to the first paint of the list with its 30 cards;
//   keystroke: one letter typed into the search field to the repainted list (median of 45);
//   scroll: building and painting the next 30 cards (every step up to 300 cards);
//   memory: the resident size after the first page, and the most seen during start-up, in the
//   seconds of idling after it (LORELIGHT_BENCH_IDLE_MS, 8000) and while typing and scrolling.
// The home (note files and index) is made once under the folder given by LORELIGHT_BENCH_HOMES
// (default: a folder next to the program) and reused by later runs.
//
//   lorelight_home_bench 10000
#include "AppRoot.h"
#include "BenchAwait.h"
#include "BenchFigures.h"
#include "Plugins.h"
#include "platform/PluginRegistry.h"
#include "screens/home/EntryCard.h"
#include "screens/home/HomeScreen.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Navigator.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace {

// A corpus with a vocabulary of its own: 4,000 made-up words drawn by a Zipf-like law, as in real
// writing, so a typed word narrows the list as it would for a person. Deterministic.
class Corpus {
public:
    Corpus() {
        static const char* syllables[] = {"ka", "lo", "mi",  "ren", "to", "sa",  "vel", "qu", "dar", "ne",
                                          "bo", "ti", "mar", "es",  "ul", "pri", "on",  "ga", "fe",  "sul"};
        std::mt19937 rng(7);
        while (_words.size() < 4000) {
            QString w;
            for (int k = 2 + int(rng() % 3); k > 0; --k)
                w += QLatin1String(syllables[rng() % 20]);
            if (!_seen.contains(w)) {
                _seen.insert(w);
                _words.append(w);
            }
        }
    }
    // The word of this frequency rank (0 is the most common).
    const QString& word(int rank) const { return _words.at(rank); }
    Entry note(int i) {
        std::mt19937 rng(quint32(i) * 2654435761u + 1u);
        const int target = 300 + int(rng() % 1700);
        QString content = sentence(rng, 6) + u'\n';
        while (content.size() < target)
            content += sentence(rng, 12) + QStringLiteral(". ");
        const Timestamp created = Timestamp::fromFields(QDate(2020, 1, 1).addDays(i % 2000),
                                                        QTime((i / 2000) % 24, i % 60), 0, false);
        return Entry(content, {.createdAt = created, .updatedAt = created, .isPinned = i % 997 == 0});
    }

private:
    QString sentence(std::mt19937& rng, int words) const {
        QStringList out;
        for (int k = 0; k < words; ++k) {
            // rank = N^u - 1 for u uniform in [0, 1): frequency falls with rank.
            const double u = double(rng()) / double(rng.max());
            out << _words.at(qMin(qsizetype(std::pow(double(_words.size()), u)) - 1, _words.size() - 1));
        }
        return out.join(u' ');
    }
    QStringList _words;
    QSet<QString> _seen;
};

// Words a person might look for: common, fairly common and rare ones.
QStringList typedWords(const Corpus& corpus) {
    return {corpus.word(20), corpus.word(60), corpus.word(150), corpus.word(400), corpus.word(1000)};
}

void prepare(int n) {
    auto& store = MarkdownStorageService::instance();
    awaitTask(store.initialize());
    const QDir notes(store.notesDir());
    if (notes.entryList({QStringLiteral("*.md")}, QDir::Files).size() >= n) return;
    std::fprintf(stderr, "making a home of %d notes (once)\n", n);
    Corpus corpus;
    for (int i = 0; i < n; ++i) {
        QFile f(notes.filePath(QStringLiteral("bench-%1.md").arg(i, 6, 10, QLatin1Char('0'))));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write a note file");
        f.write(store.entryToMarkdown(corpus.note(i)).toUtf8());
    }
    awaitTask(DatabaseService::instance().rebuildIndex());
}

long statusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    const QByteArray key(field);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').first().toLong();
    return -1;
}
long residentKb() {
    return statusKb("VmRSS:");
}
long peakResidentKb() {
    return statusKb("VmHWM:");
}

// The most resident memory seen at the samples taken, in KiB.
struct ResidentPeak {
    long most = 0;
    void sample() { most = std::max(most, residentKb()); }
};

qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Paint events of one widget, counted.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    // --words: the words the keystroke figure types, comma-separated (the window timer types them).
    if (argc > 2 && QLatin1String(argv[2]) == QLatin1String("--words")) {
        const Corpus corpus;
        std::printf("%s\n", qPrintable(typedWords(corpus).join(u',')));
        return 0;
    }
    QApplication app(argc, argv);
    const QString homes = qEnvironmentVariable(
        "LORELIGHT_BENCH_HOMES", QCoreApplication::applicationDirPath() + QStringLiteral("/bench-homes"));
    const QString home = homes + QStringLiteral("/words-%1").arg(n);
    QDir().mkpath(home);
    qputenv("LORELIGHT_HOME", home.toUtf8());
    registerPlugins(PluginRegistry::instance());
    // The home is made (or checked) in a child process, and the figures are taken in another one
    // started afterwards, cold as the app starts: its start-up is timed from just before it was
    // started, so loading the program and its libraries counts as it does for a person.
    if (argc < 3) {
        for (const char* step : {"--prepare", "--measure"}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LORELIGHT_BENCH_STARTED_NS"), QString::number(monotonicNs()));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {QString::number(n), QLatin1String(step)});
            child.waitForFinished(-1);
            if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) return 1;
        }
        return 0;
    }
    if (QLatin1String(argv[2]) == QLatin1String("--prepare")) {
        prepare(n);
        return 0;
    }
    const qint64 startedNs = qEnvironmentVariable("LORELIGHT_BENCH_STARTED_NS").toLongLong();
    const double beforeMainMs = double(monotonicNs() - startedNs) / 1e6;

    LorelightApp::main();
    QElapsedTimer startUp;
    startUp.start();
    const double startCpu = processCpuMs();
    ResidentPeak resident;
    double firstPaintCpu = 0;
    QWidget* root = LorelightApp::createRootWidget();
    root->resize(1280, 800);
    root->show();
    auto* homeScreen = root->findChild<HomeScreen*>(QStringLiteral("homeScreen"));
    auto* list = root->findChild<QWidget*>(QStringLiteral("noteList"));
    PaintCounter listPaints(list);
    qint64 firstPaintMs = -1;
    while (firstPaintMs < 0 && startUp.elapsed() < 60000) {
        const int before = listPaints.paints;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        resident.sample();
        if (homeScreen->cards().size() == 30 && listPaints.paints > before) {
            firstPaintMs = startUp.elapsed();
            firstPaintCpu = processCpuMs() - startCpu;
        }
    }
    const double firstPaintFromStartMs = beforeMainMs + double(firstPaintMs);
    const long rssKb = residentKb();
    const long startUpPeakKb = resident.most;
    const auto printStartUp = [&] {
        std::printf(
            "start-up to the first 30 cards painted: %.0f ms from the process start (%.0f ms before the "
            "app's main, %lld ms after it, %.0f ms of processor time after it)\n",
            firstPaintFromStartMs, beforeMainMs, static_cast<long long>(firstPaintMs), firstPaintCpu);
    };
    // LORELIGHT_BENCH_STARTUP_ONLY=1 stops after the first page (to profile the start-up alone).
    if (!qEnvironmentVariableIsEmpty("LORELIGHT_BENCH_STARTUP_ONLY")) {
        printStartUp();
        std::printf("resident after the first page: %.0f MB (most until then %.0f MB)\n", rssKb / 1024.0,
                    startUpPeakKb / 1024.0);
        std::fflush(stdout);
        std::_Exit(0);
    }
    // The seconds after the first page, as a person reads it: the start-up work goes on behind.
    const int idleMs = qEnvironmentVariableIntValue("LORELIGHT_BENCH_IDLE_MS") > 0
                           ? qEnvironmentVariableIntValue("LORELIGHT_BENCH_IDLE_MS")
                           : 8000;
    resident.most = 0;
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < idleMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        resident.sample();
    }
    const long idlePeakKb = resident.most;
    resident.most = 0;

    // Keystrokes: type a letter, wait for the search to land and the list to be painted again.
    auto* field = root->findChild<QLineEdit*>(QStringLiteral("searchField"));
    auto& provider = LorelightApp::entryProvider();
    while (provider.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<double> keys, keysCpu;
    // The keys that changed the first cards: the only ones a timer outside the window can see
    // (lorelight_window_timer times those alone).
    std::vector<double> changingKeys;
    const auto firstCards = [&] {
        QStringList ids;
        for (EntryCard* card : homeScreen->cards().mid(0, 3))
            ids << card->entry().id();
        return ids;
    };
    // The slowest keystroke and the text it made.
    QString slowestKey;
    // LORELIGHT_BENCH_VERBOSE=1 prints each keystroke's figure.
    const bool verbose = !qEnvironmentVariableIsEmpty("LORELIGHT_BENCH_VERBOSE");
    int listUpdates = 0;
    QObject::connect(homeScreen, &HomeScreen::listUpdated, [&] { ++listUpdates; });
    // Until the list has been laid out again with the search's results and everything due is drawn.
    auto untilRepainted = [&](QElapsedTimer& t, int updatesBefore) {
        while ((provider.isLoading() || listUpdates == updatesBefore) && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::processEvents();
        // The app's event loop deletes what was let go; processEvents alone never does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const Corpus corpus;
    const QStringList words = typedWords(corpus);
    // LORELIGHT_BENCH_SCROLL_ONLY=1 leaves the keystrokes out (to profile the scrolling alone).
    const bool typing = qEnvironmentVariableIsEmpty("LORELIGHT_BENCH_SCROLL_ONLY");
    for (const QString& word : words) {
        if (!typing) break;
        field->setFocus();
        for (QChar ch : word) {
            QElapsedTimer t;
            t.start();
            const double cpu = cpuMs();
            const int before = listUpdates;
            const QStringList cardsBefore = firstCards();
            QTest::keyClick(field, ch.toLatin1());
            untilRepainted(t, before);
            resident.sample();
            keys.push_back(t.nsecsElapsed() / 1e6);
            if (firstCards() != cardsBefore) changingKeys.push_back(keys.back());
            keysCpu.push_back(cpuMs() - cpu);
            if (keys.back() >= *std::max_element(keys.begin(), keys.end())) slowestKey = field->text();
            if (verbose) std::fprintf(stderr, "key %s: %.1f ms\n", qPrintable(field->text()), keys.back());
        }
        QTest::keyClick(field, Qt::Key_Escape);
        while (provider.isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Back to the first pages of all notes for the scroll figure.
    QTest::keyClick(field, Qt::Key_Escape);
    awaitTask(provider.loadEntries());
    QCoreApplication::processEvents();

    auto* bar = root->findChild<QScrollArea*>(QStringLiteral("homeScroll"))->verticalScrollBar();
    std::vector<double> steps, stepsCpu;
    // Steps that showed no new cards within the 5 s waited: counted at that wait, and named.
    int stalledSteps = 0;
    for (int shown = 30; shown < 300; shown += 30) {
        while (provider.isLoadingMore())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        const qsizetype cardsBefore = homeScreen->cards().size();
        QElapsedTimer t;
        t.start();
        const double cpu = cpuMs();
        bar->setValue(bar->maximum());
        while (homeScreen->cards().size() == cardsBefore && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::processEvents();
        if (verbose)
            std::fprintf(stderr, "scroll %lld -> %lld cards (%lld children): %.1f ms\n",
                         (long long)cardsBefore, (long long)homeScreen->cards().size(),
                         (long long)list->children().size(), t.nsecsElapsed() / 1e6);
        resident.sample();
        steps.push_back(t.nsecsElapsed() / 1e6);
        stepsCpu.push_back(cpuMs() - cpu);
        if (homeScreen->cards().size() == cardsBefore) ++stalledSteps;
    }

    const long typingPeakKb = resident.most;
    std::printf("notes: %d\n", n);
    printStartUp();
    std::printf(
        "keystroke to repainted list: median %.1f ms (%.1f ms of processor time), max %.1f ms (\"%s\") "
        "over %zu keys\n",
        median(keys), median(keysCpu), keys.empty() ? 0 : *std::max_element(keys.begin(), keys.end()),
        qPrintable(slowestKey), keys.size());
    std::printf("keystrokes that changed the first three cards: median %.1f ms, max %.1f ms over %zu keys\n",
                median(changingKeys),
                changingKeys.empty() ? 0 : *std::max_element(changingKeys.begin(), changingKeys.end()),
                changingKeys.size());
    std::printf(
        "30 more cards built and painted: median %.1f ms (%.1f ms of processor time), max %.1f ms over "
        "%zu steps, %d of them showing no new card within 5 s\n",
        median(steps), median(stepsCpu), steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end()),
        steps.size(), stalledSteps);
    std::printf("resident after the first page: %.0f MB; most during start-up %.0f MB, in %d s idle after it "
                "%.0f MB, "
                "while typing and scrolling %.0f MB; peak of the process %.0f MB\n",
                rssKb / 1024.0, startUpPeakKb / 1024.0, idleMs / 1000, idlePeakKb / 1024.0,
                typingPeakKb / 1024.0, peakResidentKb() / 1024.0);
    Navigator::instance().reset();
    delete root;
    PluginRegistry::instance().clear();
    return 0;
}
