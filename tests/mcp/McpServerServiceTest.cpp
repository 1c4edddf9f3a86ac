/*
 * Drives the MCP server service over raw HTTP on a loopback port and compares each reply with the
 * exact bytes expected. The tests cover JSON-RPC parsing and error mapping, id echoing, body size
 * and nesting limits, Host and Origin checks, event streams, logging, concurrency and the
 * start/stop life cycle. The fixture starts a server on a free port before each test and stores
 * that port in servedPort, which the request builders read for their Host header, so they give the
 * right header only after SetUp. Tests in McpServerLife build their own server, often with a
 * FakeScheduler so that timeouts come due through clock.advance, and pass that server's port to
 * host explicitly. Expected replies are built with answer(), which fixes the header order the
 * server must write.
 */
#include "services/mcp/McpServerService.h"
#include "FakeScheduler.h"
#include "RawHttp.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "services/store/DatabaseService.h"

#include <QDir>
#include <QTcpServer>
#include <QThread>

#include <mutex>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Every JSON reply and the event-stream head are expected to carry these three headers in exactly
// this order, refusals included.
const QByteArray kCors = "Access-Control-Allow-Origin: *\r\n"
                         "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
                         "Access-Control-Allow-Headers: Content-Type\r\n";

// Builds the full expected reply: status line, CORS headers, JSON content type, a Content-Length
// taken from body, and Connection: close. An empty body, as on 403 and 405, gives Content-Length:
// 0.
QByteArray answer(const QByteArray& statusLine, const QByteArray& body) {
    return "HTTP/1.1 " + statusLine + "\r\n" + kCors + "Content-Type: application/json; charset=utf-8\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The port of the server the fixture started: every request names it in its Host header.
quint16 servedPort = 0;

// The default argument is evaluated at each call, so host() uses whatever port is current then.
// Tests without the fixture pass their own port because servedPort may still hold an earlier
// fixture's port.
QByteArray host(quint16 port = servedPort) {
    return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
}

// extra is inserted between Content-Type and Connection, which is how the Origin cases add their
// header. Content-Length follows body, so post("") sends Content-Length: 0.
QByteArray post(const QByteArray& body, const QByteArray& path = "/", const QByteArray& extra = {}) {
    return "POST " + path + " HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n" + extra +
           "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Expected reply when the body cannot become a JSON-RPC call: status 500, id null, code -32700.
// message is spliced into the JSON string unescaped, so callers pass text that is already escaped,
// as the \"params\" cases do.
QByteArray parseError(const QByteArray& message) {
    return answer("500 Internal Server Error",
                  R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )" + message +
                      "\"}}");
}

class McpServerTest : public ::testing::Test {
protected:
    // ASSERT here aborts the test if binding fails. servedPort is read back after start because
    // port 0 lets the system choose a free port.
    void SetUp() override {
        ASSERT_TRUE(runTask(server.start()));
        servedPort = server.port();
    }
    // Tests that leave streams or sockets open rely on this stop to close them.
    void TearDown() override { runTask(server.stop()); }
    QByteArray exchange(const QByteArray& request) { return RawHttp::exchange(server.port(), request); }
    // Port 0 means any free port; server.port() reports the one chosen.
    McpServerService server{0};
};

// Log lines without their leading time.
QStringList logged(const ConsoleCapture& console) {
    // Drops everything up to and including the first "] ", which ends the time stamp. A line
    // without one loses only its first character, since indexOf then returns -1 and mid starts at
    // 1.
    QStringList out;
    for (const QString& line : console.lines())
        out.append(line.mid(line.indexOf(QLatin1String("] ")) + 2));
    return out;
}

// One table row: name labels failures through SCOPED_TRACE, request is sent as raw bytes and
// response is the exact expected reply.
struct WireCase {
    const char* name;
    QByteArray request;
    QByteArray response;
};
} // namespace

// Non-object bodies, invalid, overlong or surrogate UTF-8, overflowing numbers and wrongly typed
// "params" or "method" give a 500 parse error. An unknown or absent method gives 200 with -32601,
// reported as "null" when absent. A failing tool gives -32603. Any Origin header, even an empty
// one, gets 403 on POST, OPTIONS and the stream path. Any POST path is served, and other GETs and
// PUT get 405.
TEST_F(McpServerTest, AnswersEachRequestByteForByte) {
    // The client in the "initialize" case asks for a different protocolVersion yet receives this
    // same fixed result, so the version is not echoed.
    const QByteArray initialize =
        R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{},"resources":{}},)"
        R"("serverInfo":{"name":"lorelight","version":"1.0.0"}})";
    const WireCase cases[] = {
        {"array body", post("[1, 2]"), parseError("the request is not a JSON object")},
        {"string body", post(R"("x")"), parseError("the request is not a JSON object")},
        {"empty body", post(""),
         parseError(
             "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
             "expected '[', '{', or a literal")},
        {"invalid UTF-8",
         post("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"x\":\"\xC3\x28\"}}"),
         parseError("the body is not valid UTF-8")},
        {"overlong UTF-8", post("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xC0\xAF\"}"),
         parseError("the body is not valid UTF-8")},
        {"encoded surrogate",
         post("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xED\xA0\x80\"}"),
         parseError("the body is not valid UTF-8")},
        {"number out of range", post(R"({"jsonrpc":"2.0","id":1,"method":77777e7777})"),
         parseError("number overflow parsing '77777e7777'")},
        {"params array", post(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})"),
         parseError(R"(\"params\" is not an object)")},
        {"method number", post(R"({"jsonrpc":"2.0","id":1,"method":5})"),
         parseError(R"(\"method\" is not a string)")},
        {"unknown method", post(R"({"jsonrpc":"2.0","id":7,"method":"notes/delete"})"),
         answer(
             "200 OK",
             R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: notes/delete"}})")},
        {"missing method", post(R"({"jsonrpc":"2.0","id":"m"})"),
         answer("200 OK",
                R"({"jsonrpc":"2.0","id":"m","error":{"code":-32601,"message":"Method not found: null"}})")},
        {"null method", post(R"({"jsonrpc":"2.0","id":2,"method":null})"),
         parseError(R"(\"method\" is not a string)")},
        {"initialize",
         post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"),
         answer("200 OK", R"({"jsonrpc":"2.0","id":0,"result":)" + initialize + "}")},
        {"null params", post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":null})"),
         answer("200 OK", R"({"jsonrpc":"2.0","id":0,"result":)" + initialize + "}")},
        {"notification", post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
         answer("200 OK", R"({"jsonrpc":"2.0","id":null,"result":{}})")},
        {"other path", post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "/mcp/anything?x=1"),
         answer("200 OK", R"({"jsonrpc":"2.0","id":1,"result":{}})")},
        {"unknown tool", post(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})"),
         answer(
             "200 OK",
             R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"Internal error: Exception: Unknown tool: nope"}})")},
        {"origin on POST",
         post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "/", "Origin: http://evil.example\r\n"),
         answer("403 Forbidden", "")},
        {"empty origin", post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "/", "Origin:\r\n"),
         answer("403 Forbidden", "")},
        {"origin on OPTIONS", "OPTIONS / HTTP/1.1\r\n" + host() + "Origin: null\r\nConnection: close\r\n\r\n",
         answer("403 Forbidden", "")},
        {"origin on stream", "GET /sse HTTP/1.1\r\n" + host() + "Origin: x\r\nConnection: close\r\n\r\n",
         answer("403 Forbidden", "")},
        {"OPTIONS", "OPTIONS /whatever HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n",
         answer("200 OK", "")},
        {"GET root", "GET / HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n",
         answer("405 Method Not Allowed", "")},
        {"GET other", "GET /sse/more HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n",
         answer("405 Method Not Allowed", "")},
        {"PUT", "PUT / HTTP/1.1\r\n" + host() + "Connection: close\r\nContent-Length: 2\r\n\r\n{}",
         answer("405 Method Not Allowed", "")},
    };
    // Every request carries Connection: close, so each row runs on a fresh connection.
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(c.request), c.response);
    }
}

// Ids must come back exactly as written, not re-serialized. 1.0, 1.50, 1e2, -0 and a 20-digit
// integer beyond 64-bit range would all change if converted to a number and printed again, and the
// escapes inside the strings must stay as sent.
TEST_F(McpServerTest, EchoesIdsOfEveryJsonTypeAsWritten) {
    const char* ids[] = {"1",
                         "-3",
                         "0",
                         "1.0",
                         "1.50",
                         "1e2",
                         "-0",
                         "12345678901234567890",
                         R"("abc")",
                         R"("\u00e9\"")",
                         "\"\xC3\xA9\"",
                         "true",
                         "false",
                         "null",
                         R"({"a":[1,{"b":null}]})",
                         R"([1,"x"])",
                         R"("")"};
    for (const char* id : ids) {
        // Two spaces before the id and one after it, absent from the expected reply, show that
        // only the value's own text is copied.
        const QByteArray body = R"({"jsonrpc":"2.0","id":  )" + QByteArray(id) + R"( ,"method":"ping"})";
        EXPECT_EQ(exchange(post(body)),
                  answer("200 OK", R"({"jsonrpc":"2.0","id":)" + QByteArray(id) + R"(,"result":{}})"))
            << id;
    }
    // A byte-order mark before the body changes nothing.
    EXPECT_EQ(exchange(post("\xEF\xBB\xBF"
                            R"({"jsonrpc":"2.0","id":"b1","method":"ping"})")),
              answer("200 OK", R"({"jsonrpc":"2.0","id":"b1","result":{}})"));
    // This body has no "jsonrpc" member and a space after the mark, yet the reply carries
    // "jsonrpc":"2.0". The member is therefore not required, and the server writes it itself.
    EXPECT_EQ(exchange(post("\xEF\xBB\xBF"
                            R"( {"id":[1,2],"method":"ping"})")),
              answer("200 OK", R"({"jsonrpc":"2.0","id":[1,2],"result":{}})"));
    // The last of duplicate ids counts, as it does for every other member.
    EXPECT_EQ(exchange(post(R"({"id":1,"method":"ping","id":"two"})")),
              answer("200 OK", R"({"jsonrpc":"2.0","id":"two","result":{}})"));
}

// limit is 16 MiB, that is 16,777,216 bytes. The body is padded to exactly that size, so the cap
// is inclusive, and the 60 s timeout leaves room to move that much data.
TEST_F(McpServerTest, BodiesUpToSixteenMebibytesAreReadAndLargerOnesRefusedUnread) {
    const qint64 limit = 16 * 1024 * 1024;
    QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // Spaces are JSON whitespace, so the padded body still parses as the same ping.
    body += QByteArray(limit - body.size(), ' ');
    EXPECT_EQ(RawHttp::exchange(server.port(), post(body), 60s),
              answer("200 OK", R"({"jsonrpc":"2.0","id":1,"result":{}})"));

    // Only the head is sent: the refusal must come without waiting for the body.
    const QByteArray head =
        "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(limit + 1) + "\r\n\r\n";
    // This head has no Host header yet gets 413, not 403, so the size check comes before the Host
    // check.
    EXPECT_EQ(RawHttp::parse(exchange(head)).status, 413);

    // The same limit for a body sent in chunks, of whatever sizes.
    const auto inChunks = [](const QByteArray& data) {
        QByteArray out =
            "POST / HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // Chunk sizes grow as 1, 10, 73, 514, 3601 and so on (size * 7 + 3), mixing tiny and large
        // chunks. mid shortens the final piece to whatever is left.
        for (qsizetype at = 0, size = 1; at < data.size(); at += size, size = size * 7 + 3) {
            const QByteArray piece = data.mid(at, size);
            // Chunk sizes are written in hexadecimal, as chunked encoding requires.
            out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    EXPECT_EQ(RawHttp::exchange(server.port(), inChunks(body), 60s),
              answer("200 OK", R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    // One byte over the limit gets 413 even though no Content-Length announced the size, so the
    // cap is counted on decoded chunk data.
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), inChunks(body + ' '), 60s)).status, 413);
    // A small chunked body needs only a few chunks and checks the ordinary path.
    EXPECT_EQ(exchange(inChunks(R"({"jsonrpc":"2.0","id":"c","method":"ping"})")),
              answer("200 OK", R"({"jsonrpc":"2.0","id":"c","result":{}})"));
}

// A successful ping logs only its method. A failing tool call logs its method and then the
// exception text, and a non-object body logs a request-handling error. No other lines appear.
TEST_F(McpServerTest, LogsEachMethodAndEachFailure) {
    ConsoleCapture console;
    exchange(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
    exchange(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})"));
    exchange(post("[1, 2]"));
    EXPECT_EQ(logged(console),
              QStringList({
                  "[INFO   ] [McpServer] RPC method: ping",
                  "[INFO   ] [McpServer] RPC method: tools/call",
                  "[INFO   ] [McpServer] RPC error for tools/call: Exception: Unknown tool: x",
                  "[INFO   ] [McpServer] Error handling request: the request is not a JSON object",
              }));
}

// The stream opens with 200, event-stream headers and one "connected" event, then stays silent. It
// is still open at 29,999 ms of fake time and is closed by the server at exactly 30,000 ms.
TEST(McpServerLife, EventStreamAnnouncesTheConnectionAndClosesAfterThirtySeconds) {
    FakeScheduler clock;
    McpServerService server(0);
    ASSERT_TRUE(runTask(server.start()));
    auto socket = RawHttp::connect(server.port());
    // No Connection: close is sent here, so the server keeps the stream open.
    socket->write("GET /sse HTTP/1.1\r\n" + host(server.port()) + "\r\n");
    EXPECT_EQ(
        RawHttp::readFor(*socket, 200ms),
        "HTTP/1.1 200 OK\r\n" + kCors +
            "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n\r\n"
            "data: {\"type\":\"connected\"}\n\n");
    // Fake time stops one millisecond short of the limit. Nothing is sent in the 50 ms of real
    // time that follow, and the socket stays connected.
    clock.advance(29999ms);
    EXPECT_EQ(RawHttp::readFor(*socket, 50ms), QByteArray());
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    clock.advance(1ms);
    RawHttp::readFor(*socket, 500ms);
    EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
    runTask(server.stop());
}

// A second start succeeds without binding again, stop closes open streams, the server can start
// again, and stopping an already stopped server is harmless.
TEST(McpServerLife, StopClosesAnOpenStreamAndTheServerStartsAgain) {
    FakeScheduler clock;
    ConsoleCapture console;
    McpServerService server(0);
    ASSERT_TRUE(runTask(server.start()));
    const quint16 port = server.port();
    // The repeated start keeps the same port and logs no second "started" line, as the count below
    // confirms.
    EXPECT_TRUE(runTask(server.start())) << "a second start answers true without binding again";
    EXPECT_EQ(server.port(), port);
    auto socket = RawHttp::connect(port);
    socket->write("GET /sse HTTP/1.1\r\n" + host(port) + "\r\n");
    EXPECT_FALSE(RawHttp::readFor(*socket, 200ms).isEmpty());

    runTask(server.stop());
    RawHttp::readFor(*socket, 500ms);
    EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
    EXPECT_FALSE(server.isRunning());
    // The timer of the closed stream fires after stop. The checks that follow show that it leaves
    // the stopped server alone. An empty reply within 50 ms shows nothing listens on the old port.
    clock.advance(31s); // the stream's close comes due after the server is gone
    EXPECT_EQ(RawHttp::exchange(port, "GET / HTTP/1.1\r\n\r\n", 50ms), QByteArray());

    // The server asks for port 0 again, so the new port may differ and is read again from
    // server.port().
    ASSERT_TRUE(runTask(server.start()));
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), "OPTIONS / HTTP/1.1\r\n" + host(server.port()) +
                                                                  "Connection: close\r\n\r\n"))
                  .status,
              200);
    runTask(server.stop());
    runTask(server.stop());
    // Three successful starts but only two "started" lines: the first start and the restart. The
    // repeated start logs nothing.
    EXPECT_EQ(logged(console).filter("[INFO   ] [McpServer] MCP server started on port").size(), 2);
    // Three stops and three "stopped" lines, so even the stop of an already stopped server logs.
    EXPECT_EQ(logged(console).filter("[INFO   ] [McpServer] MCP server stopped").size(), 3);
}

// A port held by another listener makes start return false, log one failure line and leave the
// service stopped. Once the port is free, the same object starts on the same port, so a failed
// start leaves it able to try again.
TEST(McpServerLife, TakenPortFailsTheStartAndALaterStartSucceeds) {
    ConsoleCapture console;
    auto taken = std::make_unique<QTcpServer>();
    ASSERT_TRUE(taken->listen(QHostAddress::LocalHost, 0));
    const quint16 port = taken->serverPort();
    McpServerService server(port);
    EXPECT_FALSE(runTask(server.start()));
    EXPECT_FALSE(server.isRunning());
    ASSERT_EQ(logged(console).size(), 1);
    EXPECT_TRUE(logged(console)[0].startsWith("[INFO   ] [McpServer] Failed to start MCP server: "))
        << logged(console)[0].toStdString();

    // Destroying the QTcpServer closes its listening socket and frees the port.
    taken.reset();
    EXPECT_TRUE(runTask(server.start()));
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(logged(console).last(),
              QStringLiteral("[INFO   ] [McpServer] MCP server started on port %1").arg(port));
    runTask(server.stop());
}

// Client and server share this process's descriptor table. Filling it leaves exactly one
// descriptor, which the client's connect takes, so the server's accept then has none and reports
// an error.
TEST(McpServerLife, ListeningSocketErrorsAreLogged) {
#ifdef __SANITIZE_ADDRESS__
    // The skip is needed because with no descriptors left the sanitizer runtime cannot report.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to report";
#endif
    McpServerService server(0);
    ASSERT_TRUE(runTask(server.start()));
    ConsoleCapture console;
    // Fill every descriptor but one: the client's socket takes it and accepting then fails.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // The soft limit is only ever lowered, to at most 4096, so the dup loop stays short.
    tight.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    // dup(0) duplicates descriptor 0 until the table is full and it returns -1.
    for (int fd; (fd = dup(0)) >= 0;)
        fillers.push_back(fd);
    // An empty list would mean no descriptor was free to begin with, and the scenario could not
    // arise.
    ASSERT_FALSE(fillers.empty());
    close(fillers.back());
    fillers.pop_back();
    auto client = RawHttp::connect(server.port());
    // Waits up to 2 s for the server to log the accept failure.
    pumpUntil([&] { return !logged(console).filter("Server error: ").isEmpty(); }, 2s);
    for (int fd : fillers)
        close(fd);
    // The descriptors and the limit are restored before the next ASSERT, so an early return cannot
    // leave the process limited.
    setrlimit(RLIMIT_NOFILE, &saved);
    // Exactly one such line is expected. The capture began after start, so index 0 is the error
    // line.
    ASSERT_EQ(logged(console).filter("Server error: ").size(), 1) << logged(console).join('\n').toStdString();
    EXPECT_TRUE(logged(console)[0].startsWith("[INFO   ] [McpServer] Server error: "));
    runTask(server.stop());
}

// The request object counts as level one and the limit is 64. The depth is checked anywhere in the
// body: in the id, under a key the server ignores, and inside tool arguments. Brackets inside a
// string do not count.
TEST_F(McpServerTest, RefusesNestingDeeperThanSixtyFourLevelsWherePutBeforeAnythingIsBuilt) {
    // nested(d) gives d opening brackets followed by d closing ones, so nested(2) is "[[]]".
    const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    const QByteArray tooDeep = parseError("the request nests deeper than 64 levels");
    const QByteArray deep = nested(50000);
    const WireCase cases[] = {
        {"as the id", post(R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"ping"})"), tooDeep},
        {"before another key", post(R"({"x":)" + deep + R"(,"jsonrpc":"2.0","id":1,"method":"ping"})"),
         tooDeep},
        {"in tool arguments",
         post(
             R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_notes","arguments":{"a":)" +
             deep + "}}}"),
         tooDeep},
        {"in a string, which is no nesting",
         post(R"({"jsonrpc":"2.0","id":")" + QByteArray(50000, '[') + R"(","method":"ping"})"),
         answer("200 OK", R"({"jsonrpc":"2.0","id":")" + QByteArray(50000, '[') + R"(","result":{}})")},
        // The request object is the first level: an id nested 63 deep is the deepest allowed.
        {"64 levels", post(R"({"jsonrpc":"2.0","id":)" + nested(63) + R"(,"method":"ping"})"),
         answer("200 OK", R"({"jsonrpc":"2.0","id":)" + nested(63) + R"(,"result":{}})")},
        {"65 levels", post(R"({"jsonrpc":"2.0","id":)" + nested(64) + R"(,"method":"ping"})"), tooDeep},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(c.request), c.response);
    }
    // Up to the body cap.
    QByteArray huge = R"({"jsonrpc":"2.0","id":1,"method":"ping","x":)";
    // Fills the body to the cap: what the cap leaves after the prefix and the closing brace,
    // halved because each level takes two bytes. With a 16 MiB cap and the 44-byte prefix, depth
    // is 8,388,585 and the body is 16,777,215 bytes.
    const int depth = int((McpServerService::kMaxBodyBytes - huge.size() - 1) / 2);
    huge += nested(depth) + '}';
    EXPECT_EQ(RawHttp::exchange(server.port(), post(huge), 60s), tooDeep);
}

// Each early refusal is a complete reply with CORS headers and a JSON error body. It reaches the
// client while the client is still writing 16 MiB, and the client sees no connection reset.
TEST_F(McpServerTest, EarlyRefusalsCarryTheHeadersAndTheErrorBodyAndArriveWhileTheBodyIsStillSent) {
    const auto refusal = [](const QByteArray& status, const QByteArray& reason) {
        return answer(status,
                      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )" +
                          reason + "\"}}");
    };
    // Announces one byte more than the cap, so the server can refuse from the head alone.
    const QByteArray tooLarge =
        "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(McpServerService::kMaxBodyBytes + 1) +
        "\r\n\r\n";
    // A transfer coding other than chunked, with no Content-Length, leaves the body length unknown
    // and gets 411.
    const QByteArray gzipped = "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n";
    // A first chunk one byte past the limit, then the client sends on.
    const QByteArray chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                               QByteArray::number(McpServerService::kMaxBodyBytes + 1, 16) + "\r\n";
    const struct {
        const char* name;
        QByteArray head;
        QByteArray answer;
    } cases[] = {
        {"413", tooLarge, refusal("413 Payload Too Large", "Request body too large")},
        {"411", gzipped, refusal("411 Length Required", "A Content-Length is required")},
        {"413 chunked", chunked, refusal("413 Payload Too Large", "Request body too large")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client goes on sending its body, as clients do, and must still read the answer.
        const auto got = RawHttp::exchangeWhileSending(server.port(), c.head, 16 * 1024 * 1024);
        EXPECT_EQ(got.received, c.answer);
        EXPECT_FALSE(got.reset);
    }
}

// The observer records each parse with its size and thread. A small body is parsed on the test's
// own thread, while bodies longer than kWorkerParseBytes are parsed on another thread. The large
// non-object body still gets the usual error from there.
TEST_F(McpServerTest, LargeBodiesAreParsedOffTheUiThread) {
    QList<QPair<qsizetype, QThread*>> parses;
    // Guards parses because the observer runs on worker threads while the test thread reads the
    // list.
    std::mutex mutex;
    server.setParseObserver([&](qsizetype bytes) {
        std::lock_guard lock(mutex);
        parses.append({bytes, QThread::currentThread()});
    });
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray large = ping + QByteArray(McpServerService::kWorkerParseBytes, ' ');
    const QByteArray ok = answer("200 OK", R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(exchange(post(ping)), ok);
    EXPECT_EQ(RawHttp::exchange(server.port(), post(large), 10s), ok);
    EXPECT_EQ(RawHttp::exchange(server.port(), post("[" + large + "]"), 10s),
              parseError("the request is not a JSON object"));
    std::lock_guard lock(mutex);
    // Three requests and exactly three parses, so no body is parsed twice.
    ASSERT_EQ(parses.size(), 3);
    EXPECT_EQ(parses[0].second, QThread::currentThread());
    EXPECT_NE(parses[1].second, QThread::currentThread());
    EXPECT_NE(parses[2].second, QThread::currentThread());
}

// The body is parsed off the test thread, and the server object is destroyed before the answer is
// ready. The client's connection then closes within 500 ms.
TEST(McpServerLife, AnAnswerDueAfterTheServerIsDestroyedIsDropped) {
    FakeScheduler clock;
    auto server = std::make_unique<McpServerService>(0);
    ASSERT_TRUE(runTask(server->start()));
    server->setParseObserver([](qsizetype) {});
    auto socket = RawHttp::connect(server->port());
    // Parsed in a worker: the server is destroyed while the answer is awaited.
    const QByteArray body =
        R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + QByteArray(McpServerService::kWorkerParseBytes, ' ');
    socket->write(post(body));
    socket->flush();
    pumpEvents(50ms);
    server.reset();
    RawHttp::readFor(*socket, 500ms);
    EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
}

// A request is served only when Host names the loopback address or localhost, in any letter case,
// with the exact port. A missing port, another port, an extra digit, the IPv6 loopback, another
// address, an empty Host or no Host gets 403 with an empty body. Two Host headers, even identical
// ones differing only in case, get 400.
TEST_F(McpServerTest, AnswersOnlyRequestsThatNameItsOwnAddressAndPort) {
    // A site whose name was pointed at 127.0.0.1 sends its own name and no Origin on a simple
    // request: it must not read a note.
    const QByteArray port = QByteArray::number(server.port());
    const QByteArray body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_notes"}})";
    const auto request = [&](const QByteArray& hostLines) {
        // text/plain is a content type a browser may send in a simple request without a preflight.
        return "POST / HTTP/1.1\r\n" + hostLines + "Content-Type: text/plain\r\nConnection: close\r\n" +
               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    const struct {
        QByteArray hostLines;
        int status;
    } cases[] = {
        {"Host: 127.0.0.1:" + port + "\r\n", 200},
        {"Host: localhost:" + port + "\r\n", 200},
        {"Host: LocalHost:" + port + "\r\n", 200},
        {"Host: evil.example:" + port + "\r\n", 403},
        {"Host: 127.0.0.1.evil.example:" + port + "\r\n", 403},
        {"Host: evil.example\r\n", 403},
        {"Host: 127.0.0.1\r\n", 403},
        {"Host: localhost\r\n", 403},
        {"Host: 127.0.0.1:" + QByteArray::number(server.port() + 1) + "\r\n", 403},
        {"Host: 127.0.0.1:" + port + "0\r\n", 403},
        {"Host: [::1]:" + port + "\r\n", 403},
        {"Host: 127.0.0.2:" + port + "\r\n", 403},
        {"Host:\r\n", 403},
        {"", 403},
        // Which of two names counts depends on the reader: none does.
        {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example:" + port + "\r\n", 400},
        {"Host: evil.example\r\nHost: 127.0.0.1:" + port + "\r\n", 400},
        {"Host: 127.0.0.1:" + port + "\r\nhost: 127.0.0.1:" + port + "\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostLines.constData());
        const RawHttp::Parsed got = RawHttp::parse(exchange(request(c.hostLines)));
        EXPECT_EQ(got.status, c.status);
        // A 403 carries no body, while a 400 carries the JSON parse error naming the duplicate
        // Host.
        if (c.status == 403) {
            EXPECT_EQ(got.body, QByteArray());
        } else if (c.status == 400) {
            EXPECT_EQ(
                got.body,
                R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: More than one Host header"}})");
        } else {
            EXPECT_TRUE(got.body.startsWith(R"({"jsonrpc":"2.0","id":1,"result":)")) << got.body.constData();
        }
    }
}

// Four heads announcing 16 MiB bodies that never arrive, 32 stream requests and 32 silent
// connections are held open together. After each batch, a fresh ping is still answered.
TEST_F(McpServerTest, AFewIdleConnectionsOfAnotherProcessNeverLockTheAssistantOut) {
    const QByteArray ping = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    const QByteArray pong = answer("200 OK", R"({"jsonrpc":"2.0","id":1,"result":{}})");
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // Heads that announce the largest bodies and send nothing more.
    for (int i = 0; i < 4; ++i) {
        held.push_back(RawHttp::connect(server.port()));
        held.back()->write("POST / HTTP/1.1\r\n" + host() + "Content-Length: 16777216\r\n\r\n");
    }
    EXPECT_EQ(exchange(ping), pong);
    // Event streams, as many as are asked for.
    for (int i = 0; i < 32; ++i) {
        held.push_back(RawHttp::connect(server.port()));
        held.back()->write("GET /sse HTTP/1.1\r\n" + host() + "\r\n");
    }
    pumpEvents(200ms);
    EXPECT_EQ(exchange(ping), pong);
    // Connections that say nothing at all, until every slot is taken.
    for (int i = 0; i < 32; ++i)
        held.push_back(RawHttp::connect(server.port()));
    pumpEvents(200ms);
    // Three pings in a row succeed while all the idle connections stay held, so a new client is
    // still served.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(exchange(ping), pong) << i;
}

// Each transport refusal returns its status and logs exactly one line holding only the reason. The
// secret sent in each request never reaches the log because the expected list holds nothing else.
TEST(McpServerLife, EachRefusalOfTheTransportIsLoggedOnceWithoutTheRequest) {
    FakeScheduler clock;
    McpServerService server(0);
    ASSERT_TRUE(runTask(server.start()));
    const quint16 port = server.port();
    const QByteArray secret = "secret-note-text";
    const struct {
        const char* name;
        QByteArray sent;
        int status;
        const char* reason;
    } cases[] = {
        {"413", "POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n" + secret, 413,
         "Request body too large"},
        {"411", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n" + secret, 411,
         "A Content-Length is required"},
        {"400 request line", "POST /" + secret + "\r\n\r\n", 400, "Malformed request line"},
        {"400 header", "POST / HTTP/1.1\r\n" + secret + "\r\n\r\n", 400, "Malformed header"},
        {"400 length", "POST / HTTP/1.1\r\nContent-Length: x" + secret + "\r\n\r\n", 400,
         "Bad Content-Length"},
        {"400 chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + secret + "\r\n", 400,
         "Malformed chunked body"},
        {"431", "GET / HTTP/1.1\r\nX: " + secret + QByteArray(70 * 1024, 'h'), 431,
         "Request header too large"},
        {"408", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + secret, 408, "The request took too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case checks each case's log on its own.
        ConsoleCapture console;
        auto socket = RawHttp::connect(port);
        socket->write(c.sent);
        QByteArray got = RawHttp::readFor(*socket, 100ms);
        // Only the stalled body needs the fake clock. The other refusals arrive within the first
        // 100 ms.
        if (c.status == 408) {
            clock.advance(30s);
            got += RawHttp::readFor(*socket, 500ms);
        }
        EXPECT_EQ(RawHttp::parse(got).status, c.status);
        EXPECT_EQ(logged(console),
                  QStringList({QStringLiteral("[INFO   ] [McpServer] Error handling request: ") +
                               QLatin1String(c.reason)}));
    }
    // Streams past their bound are refused the same way.
    std::vector<std::unique_ptr<QTcpSocket>> streams;
    // With 16 streams held open, the next stream request is refused with 503 and one log line.
    for (int i = 0; i < 16; ++i) {
        streams.push_back(RawHttp::connect(port));
        streams.back()->write("GET /sse HTTP/1.1\r\n" + host(port) + "\r\n");
    }
    pumpEvents(200ms);
    ConsoleCapture console;
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(port, "GET /sse HTTP/1.1\r\n" + host(port) + "\r\n")).status,
              503);
    EXPECT_EQ(logged(console), QStringList({QStringLiteral(
                                   "[INFO   ] [McpServer] Error handling request: Too many event streams")}));
    runTask(server.stop());
}

// A hundred create_note calls are sent at once, each on its own connection. Every reply must carry
// its own id and its own note content, and no request-handling error may be logged.
TEST_F(McpServerTest, AHundredToolCallsAtOnceAreEachCarriedOutAndAnswered) {
    // An assistant running its tools side by side: each call on a connection of its own, all sent
    // before the server has read any.
    ConsoleCapture console;
    std::vector<QByteArray> requests;
    for (int i = 0; i < 100; ++i)
        requests.push_back(post(
            R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i) +
            R"(,"method":"tools/call","params":{"name":"create_note","arguments":{"content":"Burst note )" +
            QByteArray::number(i) + R"("}}})"));
    // answers[i] is the reply to requests[i], which is what lets each reply be checked against its
    // own id.
    const std::vector<QByteArray> answers = RawHttp::burst(server.port(), requests);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const RawHttp::Parsed got = RawHttp::parse(answers[size_t(i)]);
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(
            got.body.startsWith(R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i) +
                                R"(,"result":{"content":[{"type":"text","text":"Created note with ID: )"))
            << got.body.constData();
        // The reply ends with the note's content followed by "...".
        EXPECT_TRUE(got.body.endsWith(R"(\n\nContent: Burst note )" + QByteArray::number(i) + R"(..."}]}})"))
            << got.body.constData();
    }
    // The count of 100 entries checks that each call was stored once.
    EXPECT_EQ(runTask(DatabaseService::instance().getAllEntriesCount()), 100);
    EXPECT_TRUE(logged(console).filter("Error handling request").isEmpty());
}
