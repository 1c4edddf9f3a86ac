// The whole-result search (DatabaseService::searchEntries) on a home of N notes, beside the
// statement it runs timed in the sqlite3 shell on the same file: for a word in one note in three
// hundred, one in none, and (up to 100,000 notes) one in five, the median of the store's search
// over repeated runs against the shell's time for the same statement.
//
//   lorelight_search_home_bench 100000               the figures, under LORELIGHT_BENCH_HOMES
//   lorelight_search_home_bench 100000 --app WORD R  the store's search of WORD R times, nothing printed
//   lorelight_search_home_bench 100000 --shell WORD R
//                                                    the shell script that runs the same statement
//                                                    R times, on standard output
// The last two are a pair to time as whole processes, one against the other.
#include "BenchFigures.h"
#include "BenchHome.h"
#include "ShellStatement.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

double searchMs(const QString& word, size_t* found) {
    QElapsedTimer t;
    t.start();
    const std::vector<Entry> matches = awaitTask(DatabaseService::instance().searchEntries(word));
    const double ms = double(t.nsecsElapsed()) / 1e6;
    *found = matches.size();
    return ms;
}

QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString mode = argc > 2 ? QString::fromLatin1(argv[2]) : QString();
    QCoreApplication app(argc, argv);
    if (!openBenchHome(n)) return 1;

    if (mode == QLatin1String("--app") || mode == QLatin1String("--shell")) {
        const QString word = argc > 3 ? QString::fromLatin1(argv[3]) : QStringLiteral("onmarvel");
        const int runs = argc > 4 ? std::atoi(argv[4]) : 20;
        if (mode == QLatin1String("--shell")) {
            const QByteArray script = shellScript(fullTextSqlOfSearch(word), runs - 1);
            std::fwrite(script.constData(), 1, size_t(script.size()), stdout);
        } else {
            size_t found = 0;
            for (int i = 0; i < runs; ++i)
                searchMs(word, &found);
        }
        PluginRegistry::instance().clear();
        return 0;
    }

    // Words of the window bench's corpus: "onmarvel" is its rarest (one note in three hundred),
    // "zyzzyva" is in none, "kalo" in one in five (a million notes would hold 200,000 of them).
    QStringList words{QStringLiteral("onmarvel"), QStringLiteral("zyzzyva")};
    if (n <= 100000) words << QStringLiteral("kalo");
    std::printf("%d notes, load %s\n", n, loadAverage().constData());
    for (const QString& word : words) {
        size_t found = 0;
        searchMs(word, &found); // the pages warm, as the shell's first run warms them
        QElapsedTimer spent;
        spent.start();
        std::vector<double> times;
        while (times.size() < 5 || (spent.elapsed() < 2000 && times.size() < 200))
            times.push_back(searchMs(word, &found));
        const double shell = shellStatementMs(fullTextSqlOfSearch(word));
        const double app = median(times);
        std::printf("  \"%s\" (%zu notes): searchEntries median %.3f ms of %zu (best %.3f), sqlite3 shell "
                    "%.3f ms: %.2fx\n",
                    qPrintable(word), found, app, times.size(), *std::min_element(times.begin(), times.end()),
                    shell, app / shell);
        std::fflush(stdout);
    }
    PluginRegistry::instance().clear();
    return 0;
}
