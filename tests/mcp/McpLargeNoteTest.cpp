#include "RawHttp.h"
#include "RunTask.h"
#include "models/Entry.h"
#include "platform/Console.h"
#include "services/mcp/McpNoteTools.h"
#include "services/mcp/McpServerService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QCoreApplication>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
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
        const int fd = RawHttp::connectedDescriptor(port);
        if (fd >= 0) {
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
            ::close(fd);
        }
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

// Posts `body` `count` times, one after another on one kept-alive connection, and gives the time of
// each round trip, while this thread turns the server's event loop.
std::vector<std::chrono::microseconds> roundTripsOnOneConnection(quint16 port, const QByteArray& body,
                                                                 int count) {
    std::vector<std::chrono::microseconds> out;
    std::atomic<bool> done = false;
    std::thread client([&] {
        const int fd = RawHttp::connectedDescriptor(port);
        if (fd >= 0) {
            const QByteArray request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                       "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                                       body;
            QByteArray buffer;
            char chunk[65536];
            for (int i = 0; i < count; ++i) {
                const auto start = std::chrono::steady_clock::now();
                if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
                    break;
                qsizetype need = -1;
                while (need < 0 || buffer.size() < need) {
                    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
                    if (need < 0 && headEnd >= 0) {
                        const qsizetype at = buffer.indexOf("Content-Length: ") + 16;
                        need = headEnd + 4 + buffer.mid(at, buffer.indexOf('\r', at) - at).toLongLong();
                        continue;
                    }
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    buffer.append(chunk, n);
                }
                if (need < 0 || buffer.size() < need) break;
                buffer.remove(0, need);
                out.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start));
            }
            ::close(fd);
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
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

// A note of about `bytes` bytes in UTF-8, of lines with quotes and characters of two, three and
// four bytes, whose last word is `lastWord`.
QString longNote(const QString& heading, qsizetype bytes, const QString& lastWord) {
    QString content = QStringLiteral("# ") + heading + u'\n';
    const QString line =
        QStringLiteral("A line of the long note, with \"quotes\" and caf\u00e9 \u00b7 \U0001D11E.\n");
    const qsizetype lineBytes = line.toUtf8().size();
    for (qsizetype at = 0; at + lineBytes < bytes; at += lineBytes)
        content += line;
    return content + lastWord;
}

bool same(const QByteArray& got, const QByteArray& expected) {
    return got.size() == expected.size() && std::equal(got.begin(), got.end(), expected.begin());
}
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

TEST_F(McpLargeNoteTest, ANoteOfSixteenMebibytesIsCreatedAndUpdatedWithoutHoldingTheLoop) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "times under the sanitizers say nothing of the app's";
#endif
    // About as large as a request may carry: the body's cap is 16 MiB, and the note's quotes and
    // line feeds are escaped there.
    const qsizetype kBytes = 15 * 1024 * 1024;
    // Opened as the app opens it at its start, before the timing.
    runTask(db.database());
    // As for reading: the best of three tries is the figure (a thread's processor time also takes in
    // what the kernel did meanwhile for others), each try answered in full.
    const auto quickest = [&](const std::function<void()>& before, const QByteArray& body,
                              const std::function<void(const std::string&)>& check) {
        std::chrono::milliseconds longest = std::chrono::hours(1);
        for (int attempt = 0; attempt < 3 && longest >= 50ms; ++attempt) {
            if (before) before();
            const Exchange got = postWhileTimingTheLoop(server.port(), body);
            check(answerText(got.response));
            longest = std::min(longest, got.longestTurn);
        }
        return longest;
    };
    const QString created = longNote(QStringLiteral("Big"), kBytes, QStringLiteral("firstlastword"));
    QString id;
    EXPECT_LT(
        quickest({}, toolCall("create_note", {{"content", created.toStdString()}, {"tags", {"big", "mcp"}}}),
                 [&](const std::string& text) {
                     const std::string prefix = "Created note with ID: ";
                     ASSERT_TRUE(text.starts_with(prefix)) << text.substr(0, 80);
                     const std::string made = text.substr(prefix.size(), 36);
                     EXPECT_EQ(text,
                               prefix + made + "\n\nContent: " + created.left(100).toStdString() + "...");
                     if (id.isEmpty()) id = QString::fromStdString(made);
                 }),
        50ms);
    ASSERT_FALSE(id.isEmpty());

    // Replaced by a note as large (the old one's full-text entries go first), then by a small one.
    const QString updated = longNote(QStringLiteral("Bigger"), kBytes, QStringLiteral("secondlastword"));
    const std::string answer = "Updated note: " + id.toStdString();
    const auto answered = [&](const std::string& text) { EXPECT_EQ(text, answer); };
    EXPECT_LT(
        quickest({}, toolCall("update_note", {{"id", id.toStdString()}, {"content", updated.toStdString()}}),
                 answered),
        50ms);
    const auto large = [&] {
        runTask(db.updateEntry(runTask(db.getEntryById(id))->copyWith({.content = updated})));
    };
    EXPECT_LT(quickest(large, toolCall("update_note", {{"id", id.toStdString()}, {"content", "small again"}}),
                       answered),
              50ms);
}

TEST_F(McpLargeNoteTest, ALargeNoteWrittenOffTheLoopIsStoredAsOnTheLoop) {
    // Past the size written on the event loop, and below it; each created, then replaced.
    const qsizetype large = MarkdownStorageService::kWorkerWriteBytes * 3;
    const qsizetype small = 2000;
    auto& storage = MarkdownStorageService::instance();
    for (const qsizetype bytes : {large, small}) {
        SCOPED_TRACE(bytes);
        // Words of this note alone.
        const QString size = bytes == large ? QStringLiteral("large") : QStringLiteral("small");
        const QString firstWord = QStringLiteral("first") + size + QStringLiteral("word");
        const QString secondWord = QStringLiteral("second") + size + QStringLiteral("word");
        const QString first = longNote(QStringLiteral("First"), bytes, firstWord);
        const QString second = longNote(QStringLiteral("Second"), bytes, secondWord);
        const std::string answer = answerText(
            postWhileTimingTheLoop(
                server.port(), toolCall("create_note", {{"content", first.toStdString()}, {"tags", {"t1"}}}))
                .response);
        const QString id = QString::fromStdString(answer.substr(answer.find(": ") + 2, 36));
        const auto stored = [&](const QString& content) {
            // A read after the awaited write sees the note, in its file and in the index.
            const std::optional<Entry> note = runTask(db.getEntryById(id));
            ASSERT_TRUE(note.has_value());
            EXPECT_TRUE(note->content() == content);
            EXPECT_EQ(note->tags(), QStringList{QStringLiteral("t1")});
            QFile file(filePath(id));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(same(file.readAll(), storage.entryToMarkdown(*note).toUtf8()));
        };
        const auto found = [&](const QString& word) {
            QStringList ids;
            for (const Entry& e : runTask(db.searchEntries(word)))
                ids << e.id();
            return ids;
        };
        stored(first);
        // The full-text table holds the whole content, up to its last word.
        EXPECT_EQ(found(firstWord), QStringList{id});

        EXPECT_EQ(answerText(postWhileTimingTheLoop(
                                 server.port(), toolCall("update_note", {{"id", id.toStdString()},
                                                                         {"content", second.toStdString()}}))
                                 .response),
                  "Updated note: " + id.toStdString());
        stored(second);
        EXPECT_EQ(found(secondWord), QStringList{id});
        EXPECT_EQ(found(firstWord), QStringList());
        EXPECT_EQ(runTask(db.getAllEntriesCount()), bytes == large ? 1 : 2);
    }
}

TEST_F(McpLargeNoteTest, WritesAskedForDuringALargeWriteLandAfterIt) {
    auto& storage = MarkdownStorageService::instance();
    const QString big = longNote(QStringLiteral("Big"), MarkdownStorageService::kWorkerWriteBytes * 8,
                                 QStringLiteral("bigonlyword"));
    const Timestamp day = Timestamp::fromFields(QDate(2024, 5, 1), QTime(9, 30), 0, false);
    const Entry note(QStringLiteral("# Start\nsmall"), {.createdAt = day, .updatedAt = day});
    runTask(db.insertEntry(note));
    const Entry stored = *runTask(db.getEntryById(note.id()));

    // Started in this order; the large write goes to workers at once, the others wait their turn.
    QCoro::Task<int> large = db.updateEntry(stored.copyWith({.content = big}));
    QCoro::Task<void> task = db.enqueueTask(note.id(), QStringLiteral("t-1"), QStringLiteral("tagging"));
    QCoro::Task<int> small =
        db.updateEntry(stored.copyWith({.content = QStringLiteral("# Last\nsmallonlyword")}));
    EXPECT_EQ(runTask(std::move(large)), 1);
    runTask(std::move(task));
    EXPECT_EQ(runTask(std::move(small)), 1);

    const std::optional<Entry> last = runTask(db.getEntryById(note.id()));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->content(), QStringLiteral("# Last\nsmallonlyword"));
    QFile file(filePath(note.id()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(same(file.readAll(), storage.entryToMarkdown(*last).toUtf8()));
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("smallonlyword"))).size(), 1u);
    EXPECT_EQ(runTask(db.searchEntries(QStringLiteral("bigonlyword"))).size(), 0u);
    EXPECT_EQ(runTask(db.getPendingTasks()).size(), 1u);
}

TEST_F(McpLargeNoteTest, AnAnswerSmallerThanASegmentLeavesWithoutWaitingForTheClient) {
    // A page of some 16 KB: the answer's head and body leave in two writes, and the body is
    // smaller than one segment on loopback.
    const QString id = add(QStringLiteral("# Middling\n") + QString(16 * 1024, u'm'));
    const std::vector<std::chrono::microseconds> trips =
        roundTripsOnOneConnection(server.port(), toolCall("get_note", {{"id", id.toStdString()}}), 12);
    ASSERT_EQ(trips.size(), 12u);
    // Once the connection is past its first exchanges the client delays its acknowledgements
    // (40 ms at the least); a body held back for one waits that long on every round trip. The
    // fastest of the later ones tells, however loaded the machine.
    EXPECT_LT(*std::min_element(trips.begin() + 4, trips.end()), 30ms);
}

TEST_F(McpLargeNoteTest, AClientThatAsksForLargeNotesAndReadsNothingHasOneAnswerHeld) {
    const QString content = longNote(QStringLiteral("Big"), 4 * 1024 * 1024, QStringLiteral("end"));
    const QString id = add(content);
    const QByteArray body = toolCall("get_note", {{"id", id.toStdString()}});
    const QByteArray request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) +
                               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    ConsoleCapture console;
    const auto calls = [&] {
        return console.lines().filter(QStringLiteral("RPC method: tools/call")).size();
    };
    // Eight requests sent at once into a small receive buffer, and no answer read.
    const int fd = RawHttp::connectedDescriptor(server.port(), 64 * 1024);
    ASSERT_GE(fd, 0);
    const QByteArray eight = request.repeated(8);
    ASSERT_EQ(::send(fd, eight.constData(), size_t(eight.size()), MSG_NOSIGNAL), eight.size());
    ASSERT_TRUE(pumpUntil([&] { return calls() == 1; }));
    // The first page waits to leave: the next request is not read, however long the client waits.
    EXPECT_FALSE(pumpUntil([&] { return calls() > 1; }, 2s));

    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    QByteArray received;
    std::vector<QByteArray> answers;
    ASSERT_TRUE(pumpUntil(
        [&] {
            char chunk[65536];
            for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
                received.append(chunk, n);
            for (qsizetype headEnd; (headEnd = received.indexOf("\r\n\r\n")) >= 0;) {
                const qsizetype at = received.indexOf("Content-Length: ") + 16;
                const qsizetype need =
                    headEnd + 4 + received.mid(at, received.indexOf('\r', at) - at).toLongLong();
                if (received.size() < need) break;
                answers.push_back(received.left(need));
                received.remove(0, need);
            }
            return answers.size() == 8;
        },
        60s));
    ::close(fd);
    const std::string expected = "# Big\n**ID:** " + id.toStdString() +
                                 "\n**Created:** 2024-05-01\n**Updated:** 2024-05-01\n\n" +
                                 content.toStdString() + "\n";
    for (const QByteArray& answer : answers)
        EXPECT_TRUE(answerText(answer) == expected); // not EXPECT_EQ: its diff of megabytes
    EXPECT_EQ(calls(), 8);
}
