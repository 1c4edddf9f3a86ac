// The assistant server's search_notes on a home of N notes, a common word and a rare one: the round
// trip over one kept-alive loopback connection (median and worst of 20), the longest turn of the event loop
// meanwhile (its thread's processor time, and the wall time between turns), and the same statements timed in
// the sqlite3 shell on the same file: the prefix query, and the one the search runs, with the prefix
// written out as the index's terms.
//
//   lorelight_mcp_home_bench 100000     (the home of the window bench, under LORELIGHT_BENCH_HOMES)
#include "BenchAwait.h"
#include "BenchFigures.h"
#include "BenchHome.h"
#include "Plugins.h"
#include "platform/PluginRegistry.h"
#include "services/mcp/McpServerService.h"
#include "services/store/DatabaseService.h"
#include "services/store/FtsTerms.h"
#include "services/store/MarkdownStorageService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <SQLiteCpp/Database.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

struct Session {
    std::vector<double> roundTripsMs;
    double longestTurnCpuMs = 0;
    double longestGapMs = 0;
    std::string head; // the first line of the last answer
};

// `count` requests one after another on one kept-alive connection, from a thread of its own, while
// this thread turns the server's loop.
Session session(quint16 port, const std::string& body, int count) {
    Session out;
    std::atomic<bool> done = false;
    std::thread client([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                        body;
            std::string buffer;
            char chunk[65536];
            for (int i = 0; i < count; ++i) {
                QElapsedTimer wall;
                wall.start();
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
                    break;
                size_t need = std::string::npos;
                while (need == std::string::npos || buffer.size() < need) {
                    const size_t headEnd = buffer.find("\r\n\r\n");
                    if (need == std::string::npos && headEnd != std::string::npos) {
                        const size_t at = buffer.find("Content-Length: ");
                        need = headEnd + 4 + std::stoul(buffer.substr(at + 16));
                        continue;
                    }
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    buffer.append(chunk, size_t(n));
                }
                out.roundTripsMs.push_back(double(wall.nsecsElapsed()) / 1e6);
                const size_t text = buffer.find("\"text\":\"");
                out.head = text == std::string::npos
                               ? buffer.substr(0, 60)
                               : buffer.substr(text + 8, buffer.find("\\n", text) - text - 8);
                buffer.erase(0, std::min(need, buffer.size()));
            }
        }
        ::close(fd);
        done = true;
    });
    QElapsedTimer wall;
    wall.start();
    double last = 0;
    while (!done) {
        const double cpu = cpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        out.longestTurnCpuMs = std::max(out.longestTurnCpuMs, cpuMs() - cpu);
        const double now = double(wall.nsecsElapsed()) / 1e6;
        out.longestGapMs = std::max(out.longestGapMs, now - last);
        last = now;
    }
    client.join();
    return out;
}

// The statement's time in the sqlite3 shell, in ms: a shell that runs it `runs` times less one that
// runs it once, divided, the best of three.
double shellMs(const QString& file, const QByteArray& sql, int runs) {
    const QByteArray prelude = "PRAGMA cache_size = -32000;\n.output /dev/null\n" + sql + ";\n";
    const auto fastest = [&](const QByteArray& script) {
        double best = 1e300;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QElapsedTimer t;
            t.start();
            QProcess shell;
            shell.start(QStringLiteral("/usr/bin/sqlite3"), {QStringLiteral("-bail"), file});
            shell.waitForStarted();
            shell.write(script);
            shell.closeWriteChannel();
            shell.waitForFinished(-1);
            best = std::min(best, double(t.nsecsElapsed()) / 1e6);
        }
        return best;
    };
    QByteArray repeated = prelude;
    for (int i = 0; i < runs; ++i)
        repeated += sql + ";\n";
    return (fastest(repeated) - fastest(prelude)) / runs;
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    QCoreApplication app(argc, argv);
    if (!openBenchHome(n)) return 1;
    McpServerService server(0);
    if (!awaitTask(server.start())) return 1;

    // Words of the window bench's corpus: "marlo" is in nearly every note, "kalo" in one in five,
    // "onmarvel" (its rarest) in one in three hundred, "zyzzyva" in none.
    for (const char* word : {"marlo", "kalo", "onmarvel", "zyzzyva"}) {
        const std::string body =
            std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_notes",)") +
            R"("arguments":{"query":")" + word + R"("}}})";
        session(server.port(), body, 3);
        const Session timed = session(server.port(), body, 20);
        const QByteArray select = "SELECT rowid FROM entries_search WHERE entries_search MATCH '";
        const QByteArray match = select + '"' + word + "\"*'";
        SQLite::Database* db = awaitTask(DatabaseService::instance().database());
        const std::string fts = FtsTerms(*db).expand(std::string("\"") + word + "\"*");
        const QByteArray written = select + QByteArray::fromStdString(fts) + "'";
        const QByteArray walk =
            "SELECT rowid FROM entries_index INDEXED BY idx_entries_list WHERE is_deleted = 0 AND"
            " is_archived = 0 ORDER BY is_pinned DESC, created_at DESC";
        const int runs = n >= 1000000 ? 3 : n >= 100000 ? 10 : 100;
        const double matchMs = shellMs(DatabaseService::databasePath(), match, runs);
        const double writtenMs = shellMs(DatabaseService::databasePath(), written, runs);
        const double walkMs = shellMs(DatabaseService::databasePath(), walk, runs);
        const std::vector<double>& trips = timed.roundTripsMs;
        std::printf("%d notes, search_notes \"%s\" (%s)\n", n, word, timed.head.c_str());
        std::printf("  round trip: median %.3f ms, worst %.3f ms\n", median(trips),
                    *std::max_element(trips.begin(), trips.end()));
        std::printf("  longest loop turn: %.2f ms processor time, %.2f ms wall between turns\n",
                    timed.longestTurnCpuMs, timed.longestGapMs);
        std::printf("  sqlite3 shell: full-text match %.3f ms (its terms written out %.3f ms), list-order "
                    "walk %.3f ms\n",
                    matchMs, writtenMs, walkMs);
    }
    awaitTask(server.stop());
    PluginRegistry::instance().clear();
    return 0;
}
