// The note store's index on a synthetic corpus of 1,000, 10,000 and 100,000 notes (0.5–4 KB each,
// with tags, categories, some links and images): writing one note, rebuilding the index, the
// start-up check (fast path and full), searches through FTS5 and LIKE, the tag and topic lists
// (the common-word searches and the lists also as the same statement in the sqlite3 shell), and
// one page from the middle of the list. The corpus
// grows once per process from one size to the next.
#include "platform/Console.h"
#include "platform/Platform.h"
#include "services/store/DatabaseService.h"
#include "services/store/IndexSchema.h"
#include "services/store/MarkdownStorageService.h"
#include "utils/AppLogger.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>
#include <QTimer>

#include <SQLiteCpp/Database.h>

#include <benchmark/benchmark.h>

#include "BenchAwait.h"
#include "ShellStatement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

class Corpus {
public:
    static Corpus& instance() {
        static Corpus c;
        return c;
    }

    // Grows the note folder to `n` files and indexes them.
    void ensure(int n) {
        if (m_size == n) return;
        if (m_size > n) throw std::runtime_error("corpus sizes must be visited in ascending order");
        auto& storage = MarkdownStorageService::instance();
        awaitTask(storage.initialize());
        const QString dir = storage.notesDir();
        // STORE_BENCH_REUSE with a kept LORELIGHT_BENCH_HOME takes the notes and the index an earlier
        // run left there as they are, so that one case can be timed in a process of its own (a first
        // search, say) without writing and indexing 100,000 notes first.
        if (qEnvironmentVariableIsSet("STORE_BENCH_REUSE") && !qEnvironmentVariableIsEmpty("LORELIGHT_BENCH_HOME") &&
            storage.listNoteFiles().size() >= n) {
            m_size = n;
            return;
        }
        for (int i = m_size; i < n; ++i) {
            const Entry e = makeNote(i);
            QFile f(dir + QStringLiteral("/bench-%1.md").arg(i, 6, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write corpus file");
            f.write(storage.entryToMarkdown(e).toUtf8());
        }
        m_size = n;
        awaitTask(DatabaseService::instance().rebuildIndex());
        awaitTask(DatabaseService::instance().verifyAndSyncIndex());
    }

    const QString& word(int rank) const { return m_vocabulary.at(rank); }

    Entry makeNote(int i) {
        const int targetBytes = std::uniform_int_distribution<int>(500, 4000)(m_rng);
        QString content = sentence(8) + QLatin1Char('\n');
        while (content.size() < targetBytes)
            content += sentence(12) + QLatin1Char(' ');
        QStringList tags, categories;
        for (int t = std::uniform_int_distribution<int>(0, 4)(m_rng); t > 0; --t)
            tags << pick(200);
        for (int c = std::uniform_int_distribution<int>(0, 2)(m_rng); c > 0; --c)
            categories << pick(50);
        QList<ImageData> images;
        if (i % 5 == 0)
            images << ImageData(QStringLiteral("img-%1.jpg").arg(i),
                                {.text = sentence(6), .labels = QStringList{pick(100), pick(100)}});
        QList<LinkData> links;
        if (i % 4 == 0)
            links << LinkData(QStringLiteral("https://example.org/%1").arg(i),
                              {.title = sentence(4), .content = sentence(40)});
        const Timestamp created = Timestamp::fromFields(QDate(2020, 1, 1).addDays(i % 2000),
                                                        QTime((i / 2000) % 24, i % 60), 0, false);
        return Entry(content, {.createdAt = created,
                               .updatedAt = created,
                               .tags = tags,
                               .categories = categories,
                               .images = images,
                               .links = links,
                               .isArchived = i % 17 == 0,
                               .isPinned = i % 97 == 0});
    }

private:
    Corpus() {
        // Syllable words with a skewed frequency, so some words are common and most are rare.
        static const char* syllables[] = {"ka", "lo", "mi",  "ren", "to",  "sa",  "vel", "qu",  "dar", "ne",
                                          "is", "po", "tha", "ur",  "gen", "bri", "o",   "fel", "xi",  "mar"};
        std::mt19937 gen(7);
        std::uniform_int_distribution<int> syl(0, 19), len(2, 4);
        while (m_vocabulary.size() < 5000) {
            QString w;
            for (int n = len(gen); n > 0; --n)
                w += QLatin1String(syllables[syl(gen)]);
            if (!m_vocabulary.contains(w)) m_vocabulary << w;
        }
        // Quiet, but the rebuild's own timing lines show where its time goes.
        Console::setSink([](const QString& line) {
            if (qEnvironmentVariableIsSet("STORE_BENCH_PERF") &&
                line.startsWith(QLatin1String("[PERF] rebuildIndex")))
                fprintf(stderr, "%s\n", qPrintable(line));
        });
    }

    QString pick(int within) {
        const double u = std::uniform_real_distribution<double>(0, 1)(m_rng);
        return m_vocabulary.at(int(std::pow(u, 2.0) * within));
    }
    QString sentence(int words) {
        QStringList out;
        for (int i = 0; i < words; ++i)
            out << pick(int(m_vocabulary.size()));
        return out.join(QLatin1Char(' '));
    }

    QStringList m_vocabulary;
    std::mt19937 m_rng{42};
    int m_size = 0;
};

void perNote(benchmark::State& state, int n) {
    state.counters["notes_per_s"] =
        benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
}

void writeNote(benchmark::State& state, int n) {
    Corpus::instance().ensure(n);
    auto& db = DatabaseService::instance();
    std::vector<QString> written;
    int i = 1000000;
    for (auto _ : state) {
        const Entry e = Corpus::instance().makeNote(i++);
        awaitTask(db.insertEntry(e));
        written.push_back(e.id());
    }
    // After the timed loop: the corpus goes back to its size for the next case.
    for (const QString& id : written)
        awaitTask(db.deleteEntry(id));
}

// The longest gap between two ticks of a 1 ms repeating timer while alive: how long the event
// loop was kept from its other work.
class StallMeter {
public:
    StallMeter() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Reading alone: the bytes of every note file, one after another, as a rebuild must at least do.
void readNoteFiles(benchmark::State& state, int n) {
    Corpus::instance().ensure(n);
    const QStringList files = MarkdownStorageService::instance().listNoteFiles();
    const QString dir = MarkdownStorageService::instance().notesDir() + QLatin1Char('/');
    qint64 bytes = 0;
    const auto readAll = [&] {
        for (const QString& rel : files) {
            QFile f(dir + rel);
            if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read corpus file");
            bytes += f.readAll().size();
        }
    };
    // With a warm cache, as the rebuild's own reads are after the first.
    readAll();
    for (auto _ : state)
        readAll();
    benchmark::DoNotOptimize(bytes);
    perNote(state, n);
}

// Reading and parsing every note file on the event loop, one after another, as the rebuild did.
void readAllEntries(benchmark::State& state, int n) {
    Corpus::instance().ensure(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(awaitTask(MarkdownStorageService::instance().readAllEntries()).size());
    perNote(state, n);
}

// The process's peak resident memory since the last reset, in MB (Linux; -1 elsewhere).
double peakResidentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

void resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

void rebuildWithStalls(benchmark::State& state, int n) {
    Corpus::instance().ensure(n);
    qint64 longest = 0;
    double longestTurn = 0;
    double peak = 0;
    for (auto _ : state) {
        resetPeakResident();
        StallMeter meter;
        longestTurn = std::max(longestTurn, awaitTaskLongestTurnMs(DatabaseService::instance().rebuildIndex()));
        longest = std::max(longest, meter.longestMs());
        peak = std::max(peak, peakResidentMb());
    }
    state.counters["longest_stall_ms"] = double(longest);
    state.counters["longest_turn_cpu_ms"] = longestTurn;
    state.counters["peak_resident_mb"] = peak;
    perNote(state, n);
}

// Every file new to the index: the check reads and indexes them all.
void verifyNewFiles(benchmark::State& state, int n) {
    Corpus::instance().ensure(n);
    auto& db = DatabaseService::instance();
    qint64 longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        awaitTask(db.clearAllEntries());
        Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));
        state.ResumeTiming();
        StallMeter meter;
        benchmark::DoNotOptimize(awaitTask(db.verifyAndSyncIndex()));
        longest = std::max(longest, meter.longestMs());
    }
    state.counters["longest_stall_ms"] = double(longest);
    perNote(state, n);
}

void verifyFast(benchmark::State& state, int n) {
    Corpus::instance().ensure(n);
    auto& db = DatabaseService::instance();
    awaitTask(db.verifyAndSyncIndex());
    for (auto _ : state)
        benchmark::DoNotOptimize(awaitTask(db.verifyAndSyncIndex()));
}

void verifyFull(benchmark::State& state, int n) {
    Corpus::instance().ensure(n);
    auto& db = DatabaseService::instance();
    for (auto _ : state) {
        // Without a stored count the check lists the folders and compares every name.
        Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));
        benchmark::DoNotOptimize(awaitTask(db.verifyAndSyncIndex()));
    }
    perNote(state, n);
}

// The corpus of `n` notes once the checkpoint that follows its indexing is done on its worker
// thread: a search timed meanwhile reads through the whole write-ahead log and shares the disk.
void settledCorpus(int n) {
    Corpus::instance().ensure(n);
    QThreadPool::globalInstance()->waitForDone();
}

void search(benchmark::State& state, int n, QString query) {
    settledCorpus(n);
    auto& db = DatabaseService::instance();
    size_t hits = 0;
    for (auto _ : state)
        hits = awaitTask(db.searchEntries(query)).size();
    state.counters["hits"] = double(hits);
}

void searchRowIds(benchmark::State& state, int n, QString query) {
    settledCorpus(n);
    auto& db = DatabaseService::instance();
    size_t hits = 0;
    for (auto _ : state)
        hits = awaitTask(db.searchEntryRowIds(query)).size();
    state.counters["hits"] = double(hits);
}

// A tag about one note in a hundred carries, and a topic (tags and categories) about one in thirty.
QString listTag() {
    return Corpus::instance().word(50);
}
QString listTopic() {
    return Corpus::instance().word(10);
}

// A store call of a case below; it gives the number of notes found.
using StoreCall = size_t (*)();

size_t byTag() {
    return awaitTask(DatabaseService::instance().getEntriesByTag(listTag())).size();
}

size_t byTopic() {
    return awaitTask(DatabaseService::instance().getEntriesByTopic(listTopic())).size();
}

void tagList(benchmark::State& state, int n, StoreCall storeCall) {
    settledCorpus(n);
    size_t hits = 0;
    for (auto _ : state)
        hits = storeCall();
    state.counters["hits"] = double(hits);
}

size_t searchCommonWord() {
    return awaitTask(DatabaseService::instance().searchEntries(Corpus::instance().word(0))).size();
}

size_t searchRowIdsOfCommonWord() {
    return awaitTask(DatabaseService::instance().searchEntryRowIds(Corpus::instance().word(0))).size();
}

// The store call's full-text statement in the shell with the connection's page cache, every row
// printed to /dev/null: what the same search costs SQLite alone.
void shellSearch(benchmark::State& state, int n, StoreCall storeCall) {
    settledCorpus(n);
    const QByteArray sql = fullTextSqlOf(storeCall);
    const int cacheSize =
        awaitTask(DatabaseService::instance().database())->execAndGet("PRAGMA cache_size").getInt();
    const QByteArray script =
        ".output /dev/null\nPRAGMA cache_size = " + QByteArray::number(cacheSize) + ";\n" + sql + ";\n";
    for (auto _ : state)
        runShell(script);
    state.counters["hits"] = runShell("SELECT count(*) FROM (" + sql + ");\n").trimmed().toDouble();
}

// What SQLite alone takes to write what a rebuild writes: the index's own rows, held in memory
// beforehand, written by the sqlite3 shell into a new file in one transaction, with the same page
// size and full-text table, and the page cache and full-text pending-terms size a rebuild of `n`
// notes writes with. Only the writes and the commit are timed (the shell's own timer), each
// statement also on its own; no file is read or parsed, and no old row is deleted.
// With `everything`, also the rest a rebuild writes: the list indexes, kept up row by row, and the
// tag index's entries.
void rebuildWritesInShell(benchmark::State& state, int n, bool everything) {
    settledCorpus(n);
    SQLite::Database* db = awaitTask(DatabaseService::instance().database());
    const QByteArray pageSize = QByteArray::number(db->execAndGet("PRAGMA page_size").getInt());
    const QByteArray cacheSize =
        QByteArray::number(-IndexSchema::rebuildCacheKiB(IndexSchema::cacheKiB(*db), n));
    const QByteArray fts = QByteArray::fromStdString(
        db->execAndGet("SELECT sql FROM sqlite_master WHERE name = 'entries_search'").getString());
    const QByteArray rows = QByteArray::fromStdString(
        db->execAndGet("SELECT sql FROM sqlite_master WHERE name = 'entries_index'").getString());
    const QString target = QDir::temp().filePath(QStringLiteral("lorelight-bench-writes.db"));
    const QByteArray columns = "id, content, tags, categories, transcription, image_text, link_content, place_name";
    double ms = 0;
    std::vector<double> steps;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(target + QLatin1String(suffix));
        state.ResumeTiming();
        QByteArray script = "ATTACH '" + target.toUtf8() + "' AS w;\n"
                            "PRAGMA w.page_size = " + pageSize + ";\nPRAGMA w.journal_mode = WAL;\n"
                            "PRAGMA w.synchronous = NORMAL;\nPRAGMA w.cache_size = " + cacheSize + ";\n"
                            "PRAGMA temp_store = MEMORY;\n"
                            "CREATE TEMP TABLE held AS SELECT * FROM main.entries_index;\n";
        script += QByteArray(rows).replace("CREATE TABLE entries_index", "CREATE TABLE w.entries_index") + ";\n";
        script += QByteArray(fts).replace("CREATE VIRTUAL TABLE entries_search", "CREATE VIRTUAL TABLE w.entries_search") + ";\n";
        script += "INSERT INTO w.entries_search(entries_search, rank) VALUES ('pgsz', " +
                  QByteArray::number(pageSize.toInt() - 46) + ");\n";
        script += "INSERT INTO w.entries_search(entries_search, rank) VALUES ('hashsize', " +
                  QByteArray::number(IndexSchema::fillPendingBytes(n)) + ");\n";
        if (everything) {
            SQLite::Statement q(*db, "SELECT sql FROM sqlite_master WHERE tbl_name = 'entries_index' AND"
                                     " type = 'index' AND sql IS NOT NULL");
            while (q.executeStep())
                script += QByteArray::fromStdString(q.getColumn(0).getString())
                              .replace("CREATE INDEX ", "CREATE INDEX w.") + ";\n";
            script += QByteArray::fromStdString(
                          db->execAndGet("SELECT sql FROM sqlite_master WHERE name = 'entries_tags'").getString())
                          .replace("CREATE VIRTUAL TABLE entries_tags", "CREATE VIRTUAL TABLE w.entries_tags") +
                      ";\n";
        }
        script += ".timer on\nBEGIN;\nINSERT INTO w.entries_index SELECT * FROM held;\n"
                  "INSERT INTO w.entries_search(rowid, " + columns + ") SELECT rowid, " + columns +
                  " FROM w.entries_index;\n";
        if (everything)
            script += "INSERT INTO w.entries_tags(rowid, tags, categories) SELECT rowid, tags, categories"
                      " FROM w.entries_index;\n";
        script += "COMMIT;\n";
        const QByteArray out = runShell(script);
        ms = 0;
        steps.clear();
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("Run Time: real ")) {
                steps.push_back(line.mid(15).split(' ').first().toDouble() * 1000);
                ms += steps.back();
            }
        state.SetIterationTime(ms / 1000);
    }
    state.counters["writes_ms"] = ms;
    // BEGIN, the rows, the full-text entries, [the tag index,] COMMIT.
    if (steps.size() >= 4) {
        state.counters["rows_ms"] = steps[1];
        state.counters["fts_ms"] = steps[2];
        state.counters["commit_ms"] = steps.back();
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(target + QLatin1String(suffix));
}

void likeSearch(benchmark::State& state, int n) {
    Corpus::instance().ensure(n);
    // A second connection to the same file that lacks FTS5: its full-text query fails and the
    // search takes the LIKE fallback over the same rows, warning and all.
    DatabaseService like(MarkdownStorageService::instance(), AppLogger::instance());
    like.setOptions({.fts5 = false});
    size_t hits = 0;
    for (auto _ : state)
        hits = awaitTask(like.searchEntries(Corpus::instance().word(300))).size();
    state.counters["hits"] = double(hits);
}

void pageFromMiddle(benchmark::State& state, int n) {
    Corpus::instance().ensure(n);
    auto& db = DatabaseService::instance();
    const int live = awaitTask(db.getAllEntriesCount());
    const int offset = (live / 2 / 50) * 50;
    for (auto _ : state)
        benchmark::DoNotOptimize(awaitTask(db.getAllEntries(50, offset)));
}

// The corpus sizes, smallest first: 1,000, 10,000 and 100,000 unless STORE_BENCH_SIZES names others
// ("1000000", say, with STORE_BENCH_REUSE on a kept home of that many notes).
std::vector<int> corpusSizes() {
    std::vector<int> sizes;
    for (const QString& n : qEnvironmentVariable("STORE_BENCH_SIZES").split(u',', Qt::SkipEmptyParts))
        if (n.trimmed().toInt() > 0) sizes.push_back(n.trimmed().toInt());
    if (sizes.empty()) sizes = {1000, 10000, 100000};
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

const int registered = [] {
    for (int n : corpusSizes()) {
        const int heavy = n >= 100000 ? 1 : n >= 10000 ? 2 : 5;
        const auto name = [n](const char* what) {
            return std::string("Store/") + what + "/" + std::to_string(n);
        };
        benchmark::RegisterBenchmark(name("WriteNote").c_str(), writeNote, n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("RebuildIndex").c_str(), rebuildWithStalls, n)
            ->Iterations(heavy)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("ReadNoteFiles").c_str(), readNoteFiles, n)
            ->Iterations(heavy)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("RebuildWritesInShell").c_str(), rebuildWritesInShell, n, false)
            ->Iterations(heavy)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("RebuildWritesAllInShell").c_str(), rebuildWritesInShell, n, true)
            ->Iterations(heavy)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("ReadAllEntries").c_str(), readAllEntries, n)
            ->Iterations(heavy)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("VerifyNewFiles").c_str(), verifyNewFiles, n)
            ->Iterations(heavy)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("SearchFtsCommonWord").c_str(), [n](benchmark::State& s) {
            search(s, n, Corpus::instance().word(0));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("SearchFtsCommonWordShell").c_str(), shellSearch, n,
                                     searchCommonWord)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("SearchFtsRowIdsCommonWord").c_str(), [n](benchmark::State& s) {
            searchRowIds(s, n, Corpus::instance().word(0));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("SearchFtsRowIdsCommonWordShell").c_str(), shellSearch, n,
                                     searchRowIdsOfCommonWord)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("ByTag").c_str(), tagList, n, byTag)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("ByTagShell").c_str(), shellSearch, n, byTag)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("ByTopic").c_str(), tagList, n, byTopic)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("ByTopicShell").c_str(), shellSearch, n, byTopic)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("VerifyFastPath").c_str(), verifyFast, n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("VerifyFullCheck").c_str(), verifyFull, n)
            ->Iterations(heavy * 2)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("SearchFtsOneWord").c_str(), [n](benchmark::State& s) {
            search(s, n, Corpus::instance().word(300));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("SearchFtsThreeWords").c_str(), [n](benchmark::State& s) {
            const Corpus& c = Corpus::instance();
            search(s, n, c.word(40) + QLatin1Char(' ') + c.word(90) + QLatin1Char(' ') + c.word(150));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("SearchLike").c_str(), likeSearch, n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("PageOf50FromMiddle").c_str(), pageFromMiddle, n)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

} // namespace
