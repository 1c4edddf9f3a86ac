// The assistant server over loopback against indexes of 3,000 to 100,000 notes, each figure set
// beside the same full-text statement timed in the sqlite3 shell on the same file, in the same run:
// - round trips of the tools with one client and with eight at once, and one call without the
//   transport (10,000 notes);
// - a burst of 100 requests sent at once on 100 connections: how many are answered, with which
//   status, and the median and worst round trip (10,000 notes);
// - the longest turn of the event loop during searches of a word in nearly every note, one in two
//   thirds, one in a hundred and one in a single note (3,000, 20,000 and 100,000 notes);
// - search_notes of a rare word against the shell's statement, also less a ping's round trip, the
//   transport's own cost (56,000 notes).
// The clients are plain blocking sockets on threads of their own; the server runs on this thread's
// event loop as it does in the app, asleep until an event comes. The corpus grows, so the sizes are
// visited in ascending order; the store's benchmarks write notes of their own into the same home,
// so these run alone:
//   lorelight_bench --benchmark_filter=Mcp

#include "SyntheticNotes.h"
#include "services/mcp/McpServerService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "BenchAwait.h"
#include "ShellStatement.h"

namespace {
// In the note numbered 1 only.
const QString kRareWord = QStringLiteral("quillwort");
// Two notes in three: at 3,000 notes, 2,000 matches, the most that are read one by one.
const QString kTwoThirdsWord = QStringLiteral("tern");
const QString kNoteId = QStringLiteral("bench-3333"); // a note of ordinary size, for get_note

// Grows the note folder to `n` files and indexes them, as a first start finds them.
void ensureNotes(int n) {
    static int size = 0;
    if (size >= n) return;
    auto& storage = MarkdownStorageService::instance();
    awaitTask(storage.initialize());
    for (int i = size; i < n; ++i) {
        const Entry synthetic = SyntheticNotes::note(i);
        QString content = synthetic.content() + QStringLiteral(" topic%1").arg(i % 100);
        if (i % 3 != 0) content += u' ' + kTwoThirdsWord;
        if (i == 1) content += u' ' + kRareWord;
        QFile file(storage.notesDir() + QStringLiteral("/bench-%1.md").arg(i, 6, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write a note file");
        file.write(storage.entryToMarkdown(synthetic.copyWith({.content = content})).toUtf8());
    }
    size = n;
    awaitTask(DatabaseService::instance().rebuildIndex());
}

std::string toolCall(const char* tool, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + std::string(tool) +
           R"(","arguments":)" + arguments + "}}";
}
std::string searchCall(const QString& word) {
    return toolCall("search_notes", R"({"query":")" + word.toStdString() + R"("})");
}
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

McpServerService& runningServer() {
    static McpServerService* server = [] {
        auto* s = new McpServerService(0);
        if (!awaitTask(s->start())) std::abort();
        return s;
    }();
    return *server;
}

std::string postRequest(quint16 port, const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

int connectTo(quint16 port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The length of the whole answer at the front of `buffer`, once its head is in; 0 before.
size_t answerLength(const std::string& buffer) {
    const size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) return 0;
    const size_t at = buffer.find("Content-Length: ");
    return headEnd + 4 + std::stoul(buffer.substr(at + 16));
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Turns this thread's event loop until `finished`, sleeping while nothing is to be done as the
// app's loop does: a loop that never sleeps answers sooner than the app, which first has to be
// woken. The longest turn by this thread's processor time (a turn's wall time also holds the time
// the thread waited for a core, and here the time it slept).
double serveUntil(const std::atomic<bool>& finished) {
    double longest = 0;
    while (!finished) {
        const double start = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        longest = std::max(longest, threadCpuMs() - start);
    }
    return longest;
}

// From a client's thread, once its clients are done: the loop may be asleep.
void finish(std::atomic<bool>& finished) {
    finished = true;
    QCoreApplication::eventDispatcher()->wakeUp();
}

// One keep-alive connection posting the same body; returns each round trip in microseconds.
std::vector<double> client(quint16 port, const std::string& body, int requests, std::atomic<bool>* failed) {
    std::vector<double> times;
    const int fd = connectTo(port);
    if (fd < 0) {
        *failed = true;
        return times;
    }
    const std::string request = postRequest(port, body);
    std::string buffer;
    char chunk[65536];
    for (int i = 0; i < requests && !*failed; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (write(fd, request.data(), request.size()) != ssize_t(request.size())) *failed = true;
        while (!*failed) {
            const size_t need = answerLength(buffer);
            if (need != 0 && buffer.compare(9, 3, "200") != 0) *failed = true;
            if (need != 0 && buffer.size() >= need) {
                buffer.erase(0, need);
                break;
            }
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0)
                *failed = true;
            else
                buffer.append(chunk, size_t(n));
        }
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    close(fd);
    return times;
}

struct Trips {
    std::vector<double> sortedUs;
    double longestTurnMs = 0;
    bool failed = false;
    double medianMs() const { return sortedUs.empty() ? 0 : sortedUs[sortedUs.size() / 2] / 1000.0; }
};

// `clients` connections at once, each posting `body` `perClient` times.
Trips trips(const std::string& body, int clients, int perClient) {
    const quint16 port = runningServer().port();
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    std::atomic<int> running = clients;
    std::atomic<bool> finished = false, failed = false;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            times[size_t(c)] = client(port, body, perClient, &failed);
            if (--running == 0) finish(finished);
        });
    Trips out;
    out.longestTurnMs = serveUntil(finished);
    for (auto& t : threads)
        t.join();
    for (const auto& t : times)
        out.sortedUs.insert(out.sortedUs.end(), t.begin(), t.end());
    std::sort(out.sortedUs.begin(), out.sortedUs.end());
    out.failed = failed;
    return out;
}

void roundTrips(benchmark::State& state, const std::string& body) {
    ensureNotes(10000);
    const int clients = int(state.range(0));
    const int perClient = clients == 1 ? 200 : 50;
    std::vector<double> all;
    double seconds = 0;
    bool failed = false;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const Trips got = trips(body, clients, perClient);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        failed = failed || got.failed;
        all.insert(all.end(), got.sortedUs.begin(), got.sortedUs.end());
    }
    if (failed) state.SkipWithError("a request failed");
    std::sort(all.begin(), all.end());
    state.counters["requests_per_s"] = double(all.size()) / seconds;
    state.counters["median_ms"] = all.empty() ? 0 : all[all.size() / 2] / 1000.0;
    state.counters["p90_ms"] = all.empty() ? 0 : all[all.size() * 9 / 10] / 1000.0;
}

void BM_McpListNotes(benchmark::State& state) {
    roundTrips(
        state,
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_notes","arguments":{}}})");
}
void BM_McpSearchNotes(benchmark::State& state) {
    // One note in a hundred matches.
    roundTrips(state, searchCall(QStringLiteral("topic42")));
}
void BM_McpGetNote(benchmark::State& state) {
    roundTrips(state, toolCall("get_note", R"({"id":")" + kNoteId.toStdString() + R"("})"));
}

// 100 requests sent at once, each on a connection of its own, from one thread: all connected, then
// all sent, then every answer read; each round trip from its own send to the end of its answer.
struct Burst {
    std::vector<double> roundTripsMs;
    int ok = 0, unavailable = 0, other = 0, unanswered = 0;
};
Burst burst(quint16 port, const std::string& body, int count) {
    Burst out;
    std::vector<int> fds;
    for (int i = 0; i < count; ++i)
        fds.push_back(connectTo(port));
    const std::string request = postRequest(port, body);
    std::vector<std::chrono::steady_clock::time_point> sent(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
        sent[i] = std::chrono::steady_clock::now();
        if (fds[i] >= 0 && write(fds[i], request.data(), request.size()) != ssize_t(request.size())) {
            close(fds[i]);
            fds[i] = -1;
        }
    }
    std::vector<std::string> received(fds.size());
    std::vector<bool> done(fds.size());
    size_t left = fds.size();
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i] < 0) {
            done[i] = true;
            --left;
            ++out.unanswered;
        }
    char chunk[65536];
    while (left > 0) {
        std::vector<pollfd> waiting;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i)
            if (!done[i]) {
                waiting.push_back({fds[i], POLLIN, 0});
                which.push_back(i);
            }
        if (poll(waiting.data(), waiting.size(), 30000) <= 0) break;
        for (size_t k = 0; k < waiting.size(); ++k) {
            if (waiting[k].revents == 0) continue;
            const size_t i = which[k];
            const ssize_t n = read(fds[i], chunk, sizeof chunk);
            if (n > 0) received[i].append(chunk, size_t(n));
            const size_t need = answerLength(received[i]);
            const bool whole = need != 0 && received[i].size() >= need;
            if (!whole && n > 0) continue;
            done[i] = true;
            --left;
            if (!whole) {
                ++out.unanswered;
                continue;
            }
            out.roundTripsMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent[i])
                    .count());
            const std::string status = received[i].substr(9, 3);
            (status == "200" ? out.ok : status == "503" ? out.unavailable : out.other) += 1;
        }
    }
    out.unanswered += int(left);
    for (const int fd : fds)
        if (fd >= 0) close(fd);
    std::sort(out.roundTripsMs.begin(), out.roundTripsMs.end());
    return out;
}

void BM_McpBurst(benchmark::State& state) {
    ensureNotes(int(state.range(0)));
    const quint16 port = runningServer().port();
    const std::string body = searchCall(kRareWord);
    Burst all;
    for (auto _ : state) {
        Burst got;
        std::atomic<bool> finished = false;
        std::thread clients([&] {
            got = burst(port, body, 100);
            finish(finished);
        });
        serveUntil(finished);
        clients.join();
        all.ok += got.ok;
        all.unavailable += got.unavailable;
        all.other += got.other;
        all.unanswered += got.unanswered;
        all.roundTripsMs.insert(all.roundTripsMs.end(), got.roundTripsMs.begin(), got.roundTripsMs.end());
    }
    std::sort(all.roundTripsMs.begin(), all.roundTripsMs.end());
    const double iterations = double(state.iterations());
    state.counters["answered_200"] = all.ok / iterations;
    state.counters["answered_503"] = all.unavailable / iterations;
    state.counters["answered_other"] = all.other / iterations;
    state.counters["unanswered"] = all.unanswered / iterations;
    state.counters["median_ms"] =
        all.roundTripsMs.empty() ? 0 : all.roundTripsMs[all.roundTripsMs.size() / 2];
    state.counters["worst_ms"] = all.roundTripsMs.empty() ? 0 : all.roundTripsMs.back();
    const double shell = shellStatementMs(fullTextSqlOfSearch(kRareWord));
    state.counters["shell_ms"] = shell;
    state.counters["shell_x100_ms"] = shell * 100;
    if (all.unanswered + all.other > 0) state.SkipWithError("a request went unanswered");
}

// The longest loop turn while one client searches, word by word, beside the word's statement in
// the shell.
void BM_McpSearchTurns(benchmark::State& state) {
    const int notes = int(state.range(0));
    ensureNotes(notes);
    const std::pair<const char*, QString> words[] = {
        {"all", QStringLiteral("meeting")}, // in nearly every note
        {"two_thirds", kTwoThirdsWord},
        {"one_in_100", QStringLiteral("topic42")},
        {"rare", kRareWord},
    };
    double longest = 0;
    bool failed = false;
    for (auto _ : state) {
        for (const auto& [name, word] : words) {
            const Trips got = trips(searchCall(word), 1, 10);
            failed = failed || got.failed;
            longest = std::max(longest, got.longestTurnMs);
            state.counters[std::string(name) + "_turn_ms"] = got.longestTurnMs;
            state.counters[std::string(name) + "_ms"] = got.medianMs();
        }
    }
    for (const auto& [name, word] : words)
        state.counters[std::string(name) + "_shell_ms"] = shellStatementMs(fullTextSqlOfSearch(word));
    state.counters["longest_turn_ms"] = longest;
    if (failed) state.SkipWithError("a request failed");
}

// search_notes of the rare word, round trip over loopback, beside the shell's time for the same
// statement; also less the round trip of a ping, what the transport and the envelope cost alone.
void BM_McpSearchRareWord(benchmark::State& state) {
    ensureNotes(int(state.range(0)));
    Trips search, ping;
    for (auto _ : state) {
        trips(searchCall(kRareWord), 1, 20); // the worker's connection and its pages warm
        search = trips(searchCall(kRareWord), 1, 300);
        ping = trips(kPing, 1, 300);
    }
    if (search.failed || ping.failed) state.SkipWithError("a request failed");
    const double shell = shellStatementMs(fullTextSqlOfSearch(kRareWord));
    state.counters["median_ms"] = search.medianMs();
    state.counters["ping_ms"] = ping.medianMs();
    state.counters["shell_ms"] = shell;
    state.counters["times_shell"] = search.medianMs() / shell;
    state.counters["times_shell_less_ping"] = (search.medianMs() - ping.medianMs()) / shell;
}

// The same calls without the transport: what one call costs the event loop.
void BM_McpToolCallOnly(benchmark::State& state) {
    ensureNotes(10000);
    const QByteArray body =
        state.range(0) == 0
            ? R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_notes","arguments":{}}})"
            : QByteArray::fromStdString(searchCall(QStringLiteral("topic42")));
    McpServerService& server = runningServer();
    for (auto _ : state)
        benchmark::DoNotOptimize(awaitTask(server.dispatch(JsonRpcMessage::parse(body))));
    state.SetLabel(state.range(0) == 0 ? "list_notes" : "search_notes");
}

// In ascending sizes: the corpus only grows.
const bool registered = [] {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("BM_McpSearchTurns", BM_McpSearchTurns)
        ->Arg(3000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_McpToolCallOnly", BM_McpToolCallOnly)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_McpListNotes", BM_McpListNotes)
        ->Arg(1)
        ->Arg(8)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_McpSearchNotes", BM_McpSearchNotes)
        ->Arg(1)
        ->Arg(8)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_McpGetNote", BM_McpGetNote)
        ->Arg(1)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_McpBurst", BM_McpBurst)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_McpSearchTurns", BM_McpSearchTurns)
        ->Arg(20000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_McpSearchRareWord", BM_McpSearchRareWord)
        ->Arg(56000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_McpSearchTurns", BM_McpSearchTurns)
        ->Arg(100000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace
