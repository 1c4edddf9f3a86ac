// How long the window's event loop is held during bulk work on a home of N notes, with the real
// window shown. Three cases, each in a process of its own on a fresh copy of the home:
//   first-start: N note files and no index yet, from the window shown until the start-up check has
//                indexed them and the list shows them;
//   requeue:     N pending tasks left in the index, from the start-up re-queueing's first line to
//                its last (the queue is stopped, so only the re-queueing is measured);
//   reprocess:   "Reprocess All Notes" on N notes (queue stopped likewise);
//   rebuild:     the app's own rebuild of the index of N notes, once the start-up has settled (the
//                yardstick of first-start).
// A 1 ms timer on the loop records the gaps between its ticks; the longest gap is the longest
// stall. The homes are made once under LORELIGHT_BENCH_HOMES (default: next to the program).
//
//   lorelight_stall_bench [first-start|rebuild|requeue|reprocess] [N]
#include "AppRoot.h"
#include "BenchAwait.h"
#include "Plugins.h"
#include "platform/Async.h"
#include "platform/Console.h"
#include "platform/PluginRegistry.h"
#include "services/pipeline/EntryProvider.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Navigator.h"
#include "utils/Timestamp.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include <unistd.h>

namespace {

// Gaps between ticks of a 1 ms timer, kept while a window is open. The longest few are kept with
// where they lie on CLOCK_MONOTONIC, so a profile recorded on that clock (perf record -k mono) can be
// cut down to what the loop did inside them.
class StallProbe : public QObject {
public:
    struct Gap {
        qint64 fromNs = 0, toNs = 0;
        qint64 cpuNs = 0; // the loop thread's own CPU time inside the gap; the rest it waited for a core
        double ms() const { return (toNs - fromNs) / 1e6; }
    };

    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = monotonicNs(), cpu = threadCpuNs();
            if (m_open && m_last >= 0) note(m_last, now, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
        });
        m_timer.start();
    }
    void open() {
        m_open = true;
        m_gaps.clear();
        m_mostCpu = 0;
        m_last = monotonicNs();
        m_lastCpu = threadCpuNs();
        m_openedAt = m_last;
    }
    void close() {
        // The gap the closing step itself sits in counts too.
        const qint64 now = monotonicNs();
        if (m_open) note(m_last, now, threadCpuNs() - m_lastCpu);
        m_open = false;
        m_closedAt = now;
    }
    double longestMs() const { return m_gaps.empty() ? 0 : m_gaps.front().ms(); }
    double totalMs() const { return (m_closedAt - m_openedAt) / 1e6; }
    // The most CPU time the loop's thread spent inside one gap: on a shared machine a gap also holds
    // the time the thread waited for a core, which this leaves out.
    double mostCpuMs() const { return m_mostCpu / 1e6; }
    const std::vector<Gap>& longest() const { return m_gaps; }

    static qint64 monotonicNs() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    static qint64 threadCpuNs() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

private:
    static constexpr size_t kKept = 8;
    void note(qint64 from, qint64 to, qint64 cpu) {
        m_mostCpu = std::max(m_mostCpu, cpu);
        if (m_gaps.size() == kKept && to - from <= m_gaps.back().toNs - m_gaps.back().fromNs) return;
        const Gap g{from, to, cpu};
        auto at = std::find_if(m_gaps.begin(), m_gaps.end(),
                               [&](const Gap& o) { return o.toNs - o.fromNs < to - from; });
        m_gaps.insert(at, g);
        if (m_gaps.size() > kKept) m_gaps.pop_back();
    }

    QTimer m_timer;
    bool m_open = false;
    qint64 m_last = -1, m_lastCpu = 0, m_openedAt = 0, m_closedAt = 0, m_mostCpu = 0;
    std::vector<Gap> m_gaps;
};

void runUntil(const std::function<bool()>& done, int limitMs = 600000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The note files of the case, written once: short notes with a line of words and a tag.
void writeNotes(const QString& dir, int n) {
    QDir().mkpath(dir);
    if (QDir(dir).entryList({QStringLiteral("*.md")}, QDir::Files).size() >= n) return;
    std::fprintf(stderr, "writing %d note files (once)\n", n);
    auto& storage = MarkdownStorageService::instance();
    for (int i = 0; i < n; ++i) {
        const Timestamp created = Timestamp::fromFields(QDate(2021, 1, 1).addDays(i % 1500),
                                                        QTime((i / 1500) % 24, i % 60), 0, false);
        const Entry e(QStringLiteral("Note %1\nA few words about day %2 and the #topic%3 of it.")
                          .arg(i)
                          .arg(i % 1500)
                          .arg(i % 40),
                      {.createdAt = created,
                       .updatedAt = created,
                       .tags = QStringList{QStringLiteral("t%1").arg(i % 30)}});
        QFile f(dir + QStringLiteral("/stall-%1.md").arg(i, 6, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write a note file");
        f.write(storage.entryToMarkdown(e).toUtf8());
    }
}

// A fresh home for one run: the note files linked in, the index (when there is one) copied.
void copyHome(const QString& from, const QString& to) {
    QDir(to).removeRecursively();
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dst = to + src.mid(from.size());
        QDir().mkpath(QFileInfo(dst).absolutePath());
        const bool isNote = src.endsWith(QLatin1String(".md"));
        if (isNote && ::link(QFile::encodeName(src).constData(), QFile::encodeName(dst).constData()) == 0)
            continue;
        QFile::copy(src, dst);
    }
}

// Made in a child process: N note files, and for the indexed cases their index.
void prepare(const QString& source, int n, bool indexed) {
    qputenv("LORELIGHT_HOME", source.toUtf8());
    registerPlugins(PluginRegistry::instance());
    auto& storage = MarkdownStorageService::instance();
    awaitTask(storage.initialize());
    writeNotes(storage.notesDir(), n);
    if (indexed && !QFile::exists(source + QStringLiteral("/databases/lorelight.db"))) {
        std::fprintf(stderr, "indexing %d notes (once)\n", n);
        awaitTask(DatabaseService::instance().rebuildIndex());
    }
}

// Pending rows for every note, as a previous run would have left them, written straight into the
// copied index before the app opens it.
void addPendingRows(const QString& home) {
    SQLite::Database db((home + QStringLiteral("/databases/lorelight.db")).toStdString(),
                        SQLite::OPEN_READWRITE);
    SQLite::Statement ids(db, "SELECT id FROM entries_index");
    std::vector<std::string> noteIds;
    while (ids.executeStep())
        noteIds.push_back(ids.getColumn(0).getString());
    const std::string now = Timestamp::nowLocal().toIso().toStdString();
    SQLite::Transaction tx(db);
    SQLite::Statement q(db, "INSERT INTO processing_queue (id, entry_id, task_type, status, created_at, "
                            "updated_at, retry_count) VALUES (?, ?, 'tagGeneration', 'pending', ?, ?, 0)");
    int k = 0;
    for (const std::string& id : noteIds) {
        q.bind(1, "row-" + std::to_string(k++));
        q.bind(2, id);
        q.bind(3, now);
        q.bind(4, now);
        q.exec();
        q.reset();
    }
    tx.commit();
}

struct Figures {
    double longestMs = 0, totalMs = 0, mostCpuMs = 0;
    double firstCardsMs = -1; // first-start: until the list first shows notes
    int count = 0;
};

Figures runCase(const QString& which, const QString& home) {
    // The lines the app prints go where a terminal would take them, at the cost of writing them;
    // the markers of the cases are watched on the way.
    FILE* sink = std::fopen("/dev/null", "w");
    bool requeueStarted = false, requeueDone = false;
    Console::setSink([&](const QString& line) {
        const QByteArray bytes = line.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), sink);
        std::fputc('\n', sink);
        std::fflush(sink);
        if (line.startsWith(QLatin1String("EntryProvider: Rehydrating "))) requeueStarted = true;
        if (line == QLatin1String("EntryProvider: Task rehydration complete")) requeueDone = true;
    });
    qputenv("LORELIGHT_HOME", home.toUtf8());
    registerPlugins(PluginRegistry::instance());
    LorelightApp::main();
    StallProbe probe;
    auto& provider = LorelightApp::entryProvider();
    auto& queue = TaskQueueService::instance();
    // The processing itself is not what is measured: the queue is stopped as a person would.
    queue.pause();
    QWidget* root = LorelightApp::createRootWidget();
    root->resize(1280, 800);
    root->show();
    QCoreApplication::processEvents();

    Figures f;
    if (which == QLatin1String("first-start")) {
        probe.open();
        QElapsedTimer sinceOpen;
        sinceOpen.start();
        runUntil([&] {
            if (f.firstCardsMs < 0 && !provider.entries().isEmpty())
                f.firstCardsMs = double(sinceOpen.elapsed());
            return provider.isInitialized() && !provider.isCheckingIndex() && !provider.entries().isEmpty();
        });
        probe.close();
        f.count = provider.totalCount();
    } else if (which == QLatin1String("rebuild")) {
        // The app's own rebuild of the same notes, once the start-up has settled.
        runUntil([&] { return provider.isInitialized() && !provider.isCheckingIndex(); });
        probe.open();
        bool done = false;
        detach(
            [](bool* d) -> QCoro::Task<void> {
                co_await DatabaseService::instance().rebuildIndex();
                *d = true;
            }(&done),
            QStringLiteral("bench"));
        runUntil([&] { return done; });
        probe.close();
        f.count = int(awaitTask(DatabaseService::instance().getAllEntriesCount()));
    } else if (which == QLatin1String("requeue")) {
        runUntil([&] { return requeueStarted; });
        probe.open();
        runUntil([&] { return requeueDone; });
        probe.close();
        f.count = queue.pendingCount();
    } else {
        runUntil([&] {
            return provider.isInitialized() && !provider.isCheckingIndex() && requeueStarted == requeueDone;
        });
        // Past the start-up's own work (the re-queueing starts three seconds in).
        QElapsedTimer settle;
        settle.start();
        runUntil([&] { return settle.elapsed() > 3500; });
        probe.open();
        bool done = false;
        detach(
            [](EntryProvider* p, bool* d, int* n) -> QCoro::Task<void> {
                *n = co_await p->queueAllEntriesForReprocess();
                *d = true;
            }(&provider, &done, &f.count),
            QStringLiteral("bench"));
        runUntil([&] { return done; });
        probe.close();
    }
    f.longestMs = probe.longestMs();
    f.totalMs = probe.totalMs();
    f.mostCpuMs = probe.mostCpuMs();
    // LORELIGHT_STALL_TRACE=1: the longest gaps, as seconds on CLOCK_MONOTONIC for perf script --time.
    if (qEnvironmentVariableIntValue("LORELIGHT_STALL_TRACE") == 1)
        for (const StallProbe::Gap& g : probe.longest())
            std::fprintf(stderr, "gap %.1f ms (%.1f ms on the loop's thread): %.6f,%.6f\n", g.ms(),
                         g.cpuNs / 1e6, g.fromNs / 1e9, g.toNs / 1e9);
    Navigator::instance().reset();
    delete root;
    Console::resetSink();
    std::fclose(sink);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString which = args.value(1, QStringLiteral("all"));
    const int n = args.value(2, QStringLiteral("10000")).toInt();
    const QString homes = qEnvironmentVariable(
        "LORELIGHT_BENCH_HOMES", QCoreApplication::applicationDirPath() + QStringLiteral("/bench-homes"));

    if (args.value(3) == QLatin1String("--prepare")) {
        prepare(args.value(4), n, which != QLatin1String("first-start"));
        PluginRegistry::instance().clear();
        return 0;
    }
    if (args.value(3) == QLatin1String("--run")) {
        const Figures f = runCase(which, args.value(4));
        std::printf(
            "%s of %d notes: longest stall %.1f ms (at most %.1f ms of the loop's own CPU time in one), "
            "total %.0f ms (%d %s)",
            qPrintable(which), n, f.longestMs, f.mostCpuMs, f.totalMs, f.count,
            which == QLatin1String("first-start") || which == QLatin1String("rebuild") ? "live notes listed"
            : which == QLatin1String("requeue")                                        ? "tasks waiting"
                                                                                       : "notes read");
        if (f.firstCardsMs >= 0) std::printf(", first cards after %.0f ms", f.firstCardsMs);
        std::printf("\n");
        std::fflush(stdout);
        PluginRegistry::instance().clear();
        // The stopped queue and its thousands of tasks are not torn down one by one.
        std::_Exit(0);
    }

    const QStringList cases = which == QLatin1String("all")
                                  ? QStringList{QStringLiteral("first-start"), QStringLiteral("rebuild"),
                                                QStringLiteral("requeue"), QStringLiteral("reprocess")}
                                  : QStringList{which};
    for (const QString& c : cases) {
        const bool indexed = c != QLatin1String("first-start");
        const QString source = homes + QStringLiteral("/stall-%1-%2")
                                           .arg(indexed ? QStringLiteral("indexed") : QStringLiteral("files"))
                                           .arg(n);
        const QString run = homes + QStringLiteral("/stall-run");
        auto child = [&](const QStringList& a) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(QCoreApplication::applicationFilePath(), a);
            p.waitForFinished(-1);
        };
        child({c, QString::number(n), QStringLiteral("--prepare"), source});
        copyHome(source, run);
        if (c == QLatin1String("requeue")) addPendingRows(run);
        child({c, QString::number(n), QStringLiteral("--run"), run});
        QDir(run).removeRecursively();
    }
    return 0;
}
