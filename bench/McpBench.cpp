// Round trips of the assistant server's tools over loopback against an index of 10,000 notes:
// requests per second with one client and with eight at once, and the median time of one call. The
// clients are plain blocking sockets on threads of their own; the server runs on this thread's
// event loop as it does in the app. The search of one rare word is set beside the same full-text
// statement timed inside the sqlite3 shell, in the same run.

#include "models/Entry.h"
#include "services/mcp/McpServerService.h"
#include "services/store/DatabaseService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QProcess>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchAwait.h"

namespace {
constexpr int kNotes = 10000;
// In one note only.
const QString kRareWord = QStringLiteral("quillwort");
QString gNoteId; // a note of ordinary size, for get_note

void seedOnce() {
    static bool seeded = false;
    if (seeded) return;
    seeded = true;
    auto& db = DatabaseService::instance();
    for (int i = 0; i < kNotes; ++i) {
        const QString content =
            QStringLiteral("# Note %1\nA line about topic%2 and the harbour, written on a "
                           "grey morning with some more words to search through.%3")
                .arg(i)
                .arg(i % 100)
                .arg(i == kNotes / 2 ? QStringLiteral(" A ") + kRareWord + QStringLiteral(" by the pond.")
                                     : QString());
        const Entry entry(content, {.tags = QStringList{QStringLiteral("tag%1").arg(i % 7)}});
        if (i == kNotes / 3) gNoteId = entry.id();
        awaitTask(db.insertEntry(entry));
    }
}

std::string toolCall(const char* tool, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + std::string(tool) +
           R"(","arguments":)" + arguments + "}}";
}

McpServerService& runningServer() {
    static McpServerService* server = [] {
        auto* s = new McpServerService(0);
        if (!awaitTask(s->start())) std::abort();
        return s;
    }();
    return *server;
}

// One keep-alive connection posting the same body; returns each round trip in microseconds.
std::vector<double> client(quint16 port, const std::string& body, int requests, std::atomic<bool>* failed) {
    std::vector<double> times;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *failed = true;
        return times;
    }
    const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string buffer;
    char chunk[65536];
    for (int i = 0; i < requests && !*failed; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (write(fd, request.data(), request.size()) != ssize_t(request.size())) *failed = true;
        size_t need = std::string::npos;
        while (!*failed) {
            const size_t headEnd = buffer.find("\r\n\r\n");
            if (headEnd != std::string::npos && need == std::string::npos) {
                const size_t at = buffer.find("Content-Length: ");
                need = headEnd + 4 + std::stoul(buffer.substr(at + 16));
                if (buffer.compare(9, 3, "200") != 0) *failed = true;
            }
            if (need != std::string::npos && buffer.size() >= need) {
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

void roundTrips(benchmark::State& state, const std::string& body) {
    seedOnce();
    const quint16 port = runningServer().port();
    const int clients = int(state.range(0));
    const int perClient = clients == 1 ? 200 : 50;
    std::vector<double> all;
    double seconds = 0;
    std::atomic<bool> failed = false;
    for (auto _ : state) {
        std::vector<std::vector<double>> times(static_cast<size_t>(clients));
        std::atomic<int> finished = 0;
        std::vector<std::thread> threads;
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                times[size_t(c)] = client(port, body, perClient, &failed);
                ++finished;
            });
        while (finished < clients)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        for (auto& t : threads)
            t.join();
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        for (const auto& t : times)
            all.insert(all.end(), t.begin(), t.end());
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
    roundTrips(
        state,
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_notes","arguments":{"query":"topic42"}}})");
}
void BM_McpGetNote(benchmark::State& state) {
    seedOnce();
    roundTrips(state, toolCall("get_note", R"({"id":")" + gNoteId.toStdString() + R"("})"));
}

// The full-text statement a search runs, with its bound values written in, caught as SQLite starts
// it: the shell runs exactly what the store ran.
QByteArray fullTextSqlOfSearch(const QString& query) {
    sqlite3* handle = awaitTask(DatabaseService::instance().database())->getHandle();
    QByteArray sql;
    const auto onStatement = [](unsigned, void* out, void* statement, void*) -> int {
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (expanded && std::strstr(expanded, " MATCH ")) *static_cast<QByteArray*>(out) = expanded;
        sqlite3_free(expanded);
        return 0;
    };
    sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, onStatement, &sql);
    awaitTask(DatabaseService::instance().searchEntries(query));
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    if (sql.isEmpty()) throw std::runtime_error("the search ran no full-text statement");
    return sql;
}

// The statement's time in one sqlite3 shell with the connection's page cache, rows printed to
// /dev/null, in milliseconds: a shell that runs it `runs` times less one that runs it once, divided
// (the shell's own timer counts whole milliseconds only, far coarser than one statement).
double shellStatementMs(const QByteArray& sql, int runs) {
    const int cacheSize =
        awaitTask(DatabaseService::instance().database())->execAndGet("PRAGMA cache_size").getInt();
    const QByteArray prelude =
        "PRAGMA cache_size = " + QByteArray::number(cacheSize) + ";\n.output /dev/null\n" + sql + ";\n";
    const auto fastest = [](const QByteArray& script) {
        double best = 1e300;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            QProcess shell;
            shell.start(QStringLiteral("/usr/bin/sqlite3"),
                        {QStringLiteral("-bail"), DatabaseService::databasePath()});
            if (!shell.waitForStarted()) throw std::runtime_error("cannot start /usr/bin/sqlite3");
            shell.write(script);
            shell.closeWriteChannel();
            if (!shell.waitForFinished(600000) || shell.exitCode() != 0)
                throw std::runtime_error("sqlite3 failed: " + shell.readAllStandardError().toStdString());
            best = std::min(
                best,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    QByteArray repeated = prelude;
    for (int i = 0; i < runs; ++i)
        repeated += sql + ";\n";
    return (fastest(repeated) - fastest(prelude)) / runs;
}

// search_notes of the rare word, round trip over loopback, beside the shell's time for the same
// statement.
void BM_McpSearchRareWord(benchmark::State& state) {
    seedOnce();
    roundTrips(state, toolCall("search_notes", R"({"query":")" + kRareWord.toStdString() + R"("})"));
    const double shell = shellStatementMs(fullTextSqlOfSearch(kRareWord), 5000);
    state.counters["shell_ms"] = shell;
    state.counters["times_shell"] = state.counters["median_ms"] / shell;
}

// The same calls without the transport: what one call costs the event loop.
void BM_McpToolCallOnly(benchmark::State& state) {
    seedOnce();
    const QByteArray body =
        state.range(0) == 0
            ? R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_notes","arguments":{}}})"
            : R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_notes","arguments":{"query":"topic42"}}})";
    McpServerService& server = runningServer();
    for (auto _ : state)
        benchmark::DoNotOptimize(awaitTask(server.dispatch(JsonRpcMessage::parse(body))));
    state.SetLabel(state.range(0) == 0 ? "list_notes" : "search_notes");
}
} // namespace

BENCHMARK(BM_McpToolCallOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpListNotes)->Arg(1)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpSearchNotes)->Arg(1)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpGetNote)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpSearchRareWord)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
