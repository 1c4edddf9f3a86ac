#include "RunTask.h"
#include "models/Entry.h"
#include "services/mcp/McpNoteTools.h"
#include "services/mcp/McpServerService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QCoreApplication>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {
struct Exchange {
    QByteArray response;
    std::chrono::milliseconds longestTurn{0};
};

// Posts `body` from a client on a thread of its own and reads the answer to its end, while this
// thread turns the server's event loop and times each turn.
Exchange postWhileTimingTheLoop(quint16 port, const QByteArray& body) {
    Exchange out;
    std::atomic<bool> done = false;
    std::thread client([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            const QByteArray request =
                "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                body;
            for (qsizetype sent = 0; sent < request.size();) {
                const ssize_t n =
                    ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += n;
            }
            char buffer[65536];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                out.response.append(buffer, n);
        }
        ::close(fd);
        done = true;
    });
    // Each turn is timed by the processor time this thread spent in it: on a busy machine the
    // thread also waits for a core, which is no work of the server's.
    const auto threadTime = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        const auto start = threadTime();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        out.longestTurn = std::max(
            out.longestTurn, std::chrono::duration_cast<std::chrono::milliseconds>(threadTime() - start));
    }
    client.join();
    return out;
}

QByteArray toolCall(const std::string& tool, const Json& arguments) {
    return QByteArray::fromStdString(Json{{"jsonrpc", "2.0"},
                                          {"id", 1},
                                          {"method", "tools/call"},
                                          {"params", {{"name", tool}, {"arguments", arguments}}}}
                                         .dump());
}

// The text of the answer's single content item (or of its single resource content).
std::string answerText(const QByteArray& response) {
    const qsizetype bodyAt = response.indexOf("\r\n\r\n");
    if (!response.startsWith("HTTP/1.1 200 ") || bodyAt < 0)
        return "status: " + response.left(40).toStdString();
    const Json reply = Json::parse(response.mid(bodyAt + 4).toStdString());
    if (reply.contains("error")) return "error: " + reply["error"]["message"].get<std::string>();
    const Json& result = reply["result"];
    return (result.contains("content") ? result["content"] : result["contents"])[0]["text"]
        .get<std::string>();
}

class McpLargeNoteTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runTask(server.start())); }
    void TearDown() override { runTask(server.stop()); }

    QString add(const QString& content) {
        const Timestamp day = Timestamp::fromFields(QDate(2024, 5, 1), QTime(9, 30), 0, false);
        const Entry entry(content, {.createdAt = day, .updatedAt = day});
        runTask(db.insertEntry(entry));
        return entry.id();
    }
    QString filePath(const QString& id) {
        return MarkdownStorageService::instance().notesDir() + u'/' + *runTask(db.getFilenameById(id));
    }

    DatabaseService& db = DatabaseService::instance();
    McpServerService server{0};
};
} // namespace

TEST_F(McpLargeNoteTest, ANoteOfSixteenMebibytesIsReadAndSentWithoutHoldingTheLoop) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "times under the sanitizers say nothing of the app's";
#endif
    QString content = QStringLiteral("# Big\n");
    const QString line =
        QStringLiteral("A line of the long note, with \"quotes\" and caf\u00e9 \u00b7 \U0001D11E.\n");
    const qsizetype lineBytes = line.toUtf8().size();
    for (qsizetype bytes = 0; bytes + lineBytes < 16 * 1024 * 1024 - 1024; bytes += lineBytes)
        content += line;
    content.chop(1); // the store keeps no line feed at the end of a note
    const QString id = add(content);
    const std::string expected = "# Big\n**ID:** " + id.toStdString() +
                                 "\n**Created:** 2024-05-01\n**Updated:** 2024-05-01\n\n" +
                                 content.toStdString() + "\n";
    ASSERT_GT(QFile(filePath(id)).size(), 16 * 1024 * 1024 - 4096);
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"get_note", toolCall("get_note", {{"id", id.toStdString()}})},
        {"resources/read",
         QByteArray::fromStdString(Json{{"jsonrpc", "2.0"},
                                        {"id", 1},
                                        {"method", "resources/read"},
                                        {"params", {{"uri", "notes://" + id.toStdString()}}}}
                                       .dump())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A thread's processor time also takes in what the kernel did while it ran (another
        // thread's network work, a contended lock), which on a loaded machine now and then adds
        // tens of milliseconds to one turn. The server's own work holds the loop the same way on
        // every try, so the best of three tries is the figure.
        std::chrono::milliseconds longest = std::chrono::hours(1);
        for (int attempt = 0; attempt < 3 && longest >= 50ms; ++attempt) {
            const Exchange got = postWhileTimingTheLoop(server.port(), c.body);
            // Compared without a diff: one of megabytes would take the test down.
            const std::string text = answerText(got.response);
            const auto differ = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
            ASSERT_TRUE(text == expected)
                << "differs at " << (differ.first - text.begin()) << " of " << text.size() << ": "
                << std::string(differ.first, text.end()).substr(0, 80);
            longest = std::min(longest, got.longestTurn);
        }
        EXPECT_LT(longest, 50ms);
    }
}

TEST_F(McpLargeNoteTest, ANoteReadOffTheLoopGivesTheSamePageAndTheSameFailures) {
    // Past the size read on the event loop, and below it.
    const QString large = QStringLiteral("# Large\n") + QString(McpNoteTools::kWorkerFileBytes, u'x');
    const QString small = QStringLiteral("# Small\nshort");
    for (const QString& content : {large, small}) {
        SCOPED_TRACE(content.left(8).toStdString());
        const QString id = add(content);
        const std::string page = "# " + content.mid(2, 5).toStdString() + "\n**ID:** " + id.toStdString() +
                                 "\n**Created:** 2024-05-01\n**Updated:** 2024-05-01\n\n" +
                                 content.toStdString() + "\n";
        EXPECT_EQ(
            answerText(postWhileTimingTheLoop(server.port(), toolCall("get_note", {{"id", id.toStdString()}}))
                           .response),
            page);

        // A file that can no longer be decoded: not found, and the row stays for a later read.
        const QString path = filePath(id);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(file.size() - 3);
            file.write("\xC3\x28\n");
        }
        EXPECT_EQ(
            answerText(postWhileTimingTheLoop(server.port(), toolCall("get_note", {{"id", id.toStdString()}}))
                           .response),
            "error: Internal error: Exception: Note not found: " + id.toStdString());
        EXPECT_TRUE(runTask(db.getFilenameById(id)).has_value());

        // A file that is gone: not found, and the row is forgotten.
        ASSERT_TRUE(QFile::remove(path));
        EXPECT_EQ(
            answerText(postWhileTimingTheLoop(server.port(), toolCall("get_note", {{"id", id.toStdString()}}))
                           .response),
            "error: Internal error: Exception: Note not found: " + id.toStdString());
        EXPECT_FALSE(runTask(db.getFilenameById(id)).has_value());
    }
}
