/*
 * Tests run LoopbackHttpServer and talk to it over raw TCP through RawHttp helpers and plain
 * sockets, comparing answers byte for byte. Each server gets a handler that receives the parsed
 * HttpServerRequest and an HttpResponder. The handler can answer at once, keep the responder to
 * answer later, or turn it into an EventStream. pumpUntil and pumpEvents run the event loop while
 * the test waits. Where deadlines matter, a FakeScheduler moves time forward. The cases cover
 * framing and keep-alive, limits on bodies, connections, streams, queueing and held bytes, refusal
 * statuses, deadlines, and a direct check of the chunked-body decoder fed whole and a byte at a
 * time.
 */
#include "platform/LoopbackHttpServer.h"
#include "FakeScheduler.h"
#include "RawHttp.h"
#include "RunTask.h"

#include <QTcpServer>

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// The answer is method, decoded path and body joined by single spaces. For example, "POST /a" with
// body "abc" gives "POST /a abc", which is 11 bytes.
void echo(const HttpServerRequest& req, HttpResponder r) {
    r.respond(200, {{"Content-Type", "text/plain"}}, req.method + ' ' + req.path.toUtf8() + ' ' + req.body);
}
} // namespace

TEST(LoopbackHttpServer, BindFailureReportsItsText) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    LoopbackHttpServer server(echo);
    // The port is already held by another listener, so listen must return an error text mentioning
    // the address and leave the server not listening.
    const auto error = server.listen(taken.serverPort());
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    EXPECT_TRUE(error->contains(QStringLiteral("address"), Qt::CaseInsensitive)) << error->toStdString();
    EXPECT_FALSE(server.isListening());
}

TEST(LoopbackHttpServer, AnswersWithLengthAndKeepsConnectionAlive) {
    LoopbackHttpServer server(echo);
    ASSERT_FALSE(server.listen(0).has_value());
    // Two requests are sent in one write. The answers must come in order with Content-Length and
    // no Connection: close. The second path's %20 is decoded and its query is dropped, giving "GET
    // /b c ", which is 9 bytes.
    const QByteArray two = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                           "GET /b%20c?q=1 HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray out = RawHttp::exchange(server.port(), two);
    EXPECT_EQ(
        out, QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nPOST /a abc"
                        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nGET /b c "));
}

TEST(LoopbackHttpServer, BodyOverTheLimitIsRefusedFromTheHeader) {
    bool handled = false;
    LoopbackHttpServer server([&](const HttpServerRequest&, HttpResponder r) {
        handled = true;
        r.respond(200, {}, "");
    });
    server.setMaxBodyBytes(1024);
    ASSERT_FALSE(server.listen(0).has_value());
    const QByteArray out =
        RawHttp::exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n");
    EXPECT_EQ(RawHttp::parse(out).status, 413);
    EXPECT_FALSE(handled);
}

TEST(LoopbackHttpServer, EventStreamIsReceivedAndThenClosedByServer) {
    std::shared_ptr<EventStream> stream;
    LoopbackHttpServer server([&](const HttpServerRequest&, HttpResponder r) {
        stream = r.startStream(200, {{"Content-Type", "text/event-stream"}});
        stream->write("event: hello\ndata: 1\n\n");
    });
    ASSERT_FALSE(server.listen(0).has_value());
    auto socket = RawHttp::connect(server.port());
    socket->write("GET /sse HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray first;
    pumpUntil([&] {
        first += socket->readAll();
        return first.endsWith("data: 1\n\n");
    });
    // A stream answer has Connection: close and no Content-Length, so its end is marked by the
    // server closing the connection.
    EXPECT_EQ(first,
              QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
                         "event: hello\ndata: 1\n\n"));
    ASSERT_TRUE(stream && stream->isOpen());
    EXPECT_TRUE(stream->write("data: 2\n\n"));
    // Closing the stream must still deliver the "data: 2" written before it, then close the
    // socket.
    stream->close();
    QByteArray rest;
    pumpUntil([&] {
        rest += socket->readAll();
        return socket->state() == QAbstractSocket::UnconnectedState;
    });
    rest += socket->readAll();
    EXPECT_EQ(rest, QByteArray("data: 2\n\n"));
    EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
    // Once closed, write reports failure by returning false.
    EXPECT_FALSE(stream->write("data: 3\n\n"));
}

// One connection holds an open stream and another a responder that has not answered yet. Stopping
// the server and then destroying it must make later writes and answers fail quietly, with no
// crash.
TEST(LoopbackHttpServer, StopWithOpenStreamAndLateAnswersDoNotCrash) {
    std::shared_ptr<EventStream> stream;
    std::optional<HttpResponder> pending;
    auto server = std::make_unique<LoopbackHttpServer>([&](const HttpServerRequest& req, HttpResponder r) {
        if (req.path == QStringLiteral("/sse"))
            stream = r.startStream(200, {{"Content-Type", "text/event-stream"}});
        else
            pending = r;
    });
    ASSERT_FALSE(server->listen(0).has_value());
    auto a = RawHttp::connect(server->port());
    a->write("GET /sse HTTP/1.1\r\n\r\n");
    auto b = RawHttp::connect(server->port());
    b->write("GET /slow HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(pumpUntil([&] { return stream && pending; }));
    server->stop();
    EXPECT_FALSE(server->isListening());
    pumpEvents(20ms);
    EXPECT_FALSE(stream->write("data: after stop\n\n"));
    pending->respond(200, {}, "late");
    server.reset();
    pumpEvents(20ms);
    EXPECT_FALSE(stream->write("data: after destruction\n\n"));
    pending->respond(200, {}, "later");
    EXPECT_FALSE(pending->isConnected());
}

TEST(LoopbackHttpServer, ConnectionFilterRefusesBeforeReading) {
    bool handled = false;
    LoopbackHttpServer server([&](const HttpServerRequest&, HttpResponder r) {
        handled = true;
        r.respond(200, {}, "");
    });
    // A filter that returns false drops the connection with no answer at all, before the request
    // is read or handled.
    server.setConnectionFilter([](QTcpSocket*) { return false; });
    ASSERT_FALSE(server.listen(0).has_value());
    const QByteArray out = RawHttp::exchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(handled);
}

TEST(LoopbackHttpServer, MalformedRequestLineGets400) {
    LoopbackHttpServer server(echo);
    ASSERT_FALSE(server.listen(0).has_value());
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), "HELLO\r\n\r\n")).status, 400);
}

// The deadlines are 10 s for a head, 30 s for a body, and 60 s of idleness after an answer. Each
// case moves the clock to 1 ms short of its limit, where the socket must still be open, and then 1
// ms more, where it must close. Only the head and body cases get the 408; the idle case sees just
// its earlier answer.
TEST(LoopbackHttpServer, DeadlinesForTheHeadTheBodyAndAnIdleConnection) {
    FakeScheduler clock;
    LoopbackHttpServer server(echo);
    ASSERT_FALSE(server.listen(0).has_value());
    const QByteArray timedOut = "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                "Content-Length: 26\r\nConnection: close\r\n\r\nThe request took too long\n";
    const struct {
        const char* name;
        QByteArray sent;
        std::chrono::milliseconds limit;
        QByteArray answer;
    } cases[] = {
        {"head sent a byte at a time", "POST / HT", 10s, timedOut},
        {"body short of its length", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 30s, timedOut},
        {"idle after an answer", "GET /a HTTP/1.1\r\n\r\n", 60s,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\nGET /a "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = RawHttp::connect(server.port());
        socket->write(c.sent);
        // Reading for 100 ms first lets the server take the bytes and set its deadline before the
        // clock is moved.
        QByteArray got = RawHttp::readFor(*socket, 100ms);
        clock.advance(c.limit - 1ms);
        got += RawHttp::readFor(*socket, 50ms);
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
        clock.advance(1ms);
        got += RawHttp::readFor(*socket, 500ms);
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
    }
}

namespace {
// The segments with data that the client's side of the connection has received so far.
quint32 dataSegmentsIn(const QTcpSocket& socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    // TCP_INFO is read through getsockopt, which is Linux-specific. If the call fails this returns
    // 0.
    if (getsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
    return info.tcpi_data_segs_in;
}
} // namespace

// An answer that fits in a segment leaves in one write: in two, with the delay off, its head and
// body would come as two segments, and a client could wake for each.
TEST(LoopbackHttpServer, AnAnswerThatFitsInASegmentComesInOne) {
    qsizetype bodyBytes = 0;
    LoopbackHttpServer server(
        [&](const HttpServerRequest&, HttpResponder r) { r.respond(200, {}, QByteArray(bodyBytes, 'x')); });
    ASSERT_FALSE(server.listen(0).has_value());
    auto socket = RawHttp::connect(server.port());
    // Body sizes run from empty up to 30000 bytes, and each answer must arrive in a single
    // loopback segment. The same kept-alive connection is reused for every size.
    for (const qsizetype bytes : {qsizetype(0), qsizetype(100), qsizetype(4096), qsizetype(30000)}) {
        SCOPED_TRACE(bytes);
        bodyBytes = bytes;
        const QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bytes) + "\r\n\r\n";
        const quint32 before = dataSegmentsIn(*socket);
        socket->write("GET / HTTP/1.1\r\n\r\n");
        QByteArray got;
        for (int wait = 0; wait < 500 && got.size() < head.size() + bytes; ++wait)
            got += RawHttp::readFor(*socket, 10ms);
        ASSERT_EQ(got, head + QByteArray(bytes, 'x'));
        // The count of data segments received must grow by exactly one for each answer, meaning
        // head and body came together.
        EXPECT_EQ(dataSegmentsIn(*socket) - before, 1u);
    }
}

// Each request moves its connection's deadline to the head's, the body's and the idle time's; the
// moves share one timer, so a client that keeps its connection for many requests leaves no timer
// behind for each, and the idle time still counts from the last answer.
TEST(LoopbackHttpServer, AKeptAliveConnectionHoldsOneDeadlineTimerForAllItsRequests) {
    FakeScheduler clock;
    LoopbackHttpServer server(echo);
    ASSERT_FALSE(server.listen(0).has_value());
    auto socket = RawHttp::connect(server.port());
    const QByteArray answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nPOST /n x";
    // Forty requests are made, with the clock moved 1 s after each, and exactly one timer must be
    // pending every time rather than one per request.
    for (int i = 0; i < 40; ++i) {
        socket->write("POST /n HTTP/1.1\r\nContent-Length: 1\r\n\r\nx");
        QByteArray got;
        for (int wait = 0; wait < 500 && got.size() < answer.size(); ++wait)
            got += RawHttp::readFor(*socket, 10ms);
        ASSERT_EQ(got, answer) << "request " << i;
        clock.advance(1s);
        EXPECT_EQ(clock.pendingCount(), 1) << "request " << i;
    }
    // The last answer was 1 s ago, so 59 s - 1 ms more puts the clock 1 ms short of the 60 s idle
    // limit. The connection must stay open then and close after the final 1 ms.
    clock.advance(59s - 1ms);
    EXPECT_EQ(RawHttp::readFor(*socket, 50ms), QByteArray());
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    clock.advance(1ms);
    RawHttp::readFor(*socket, 500ms);
    EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
}

TEST(LoopbackHttpServer, IdleConnectionsMakeWayAndOnlyRequestsBeingAnsweredFillTheServer) {
    std::vector<HttpResponder> holding;
    LoopbackHttpServer server([&](const HttpServerRequest& req, HttpResponder r) {
        if (req.path == QStringLiteral("/hold"))
            holding.push_back(r);
        else
            echo(req, r);
    });
    LoopbackHttpServer::Limits limits;
    // The quiet time is lowered to 100 ms, and the test fills the server to 32 connections, the
    // point at which a newcomer makes one of them leave.
    limits.quietTime = 100ms;
    server.setLimits(limits);
    ASSERT_FALSE(server.listen(0).has_value());
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    idle.push_back(RawHttp::connect(server.port()));
    idle.back()->write("GET /a HT"); // a head begun and left
    // The 9 bytes of "GET /a HT" are counted as held even though no body has begun.
    ASSERT_TRUE(pumpUntil([&] { return server.heldBodyBytes() == 9; }));
    for (int i = 1; i < 32; ++i)
        idle.push_back(RawHttp::connect(server.port()));
    ASSERT_TRUE(pumpUntil([&] { return server.connectionCount() == 32; }));
    // Each newcomer pushes out the connection heard from longest ago: the half-sent head, which
    // is answered, then the first silent one.
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), "GET / HTTP/1.1\r\n\r\n")).status, 200);
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), "GET / HTTP/1.1\r\n\r\n")).status, 200);
    // The half-sent head is told 503 before it is closed, while the silent connection is closed
    // with no bytes. The third connection stays open.
    EXPECT_EQ(RawHttp::parse(RawHttp::readFor(*idle[0], 200ms)).status, 503);
    EXPECT_EQ(idle[0]->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(RawHttp::readFor(*idle[1], 200ms), QByteArray());
    EXPECT_EQ(idle[1]->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(idle[2]->state(), QAbstractSocket::ConnectedState);
    idle.clear();
    ASSERT_TRUE(pumpUntil([&] { return server.connectionCount() == 0; }));

    // Connections whose requests are being answered are never pushed out: a newcomer waits, however
    // long, and is read once one of them has its answer.
    std::vector<std::unique_ptr<QTcpSocket>> busy;
    // Thirty-two requests are held unanswered, filling every slot with connections that cannot be
    // pushed out.
    for (int i = 0; i < 32; ++i) {
        busy.push_back(RawHttp::connect(server.port()));
        busy.back()->write("GET /hold HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(pumpUntil([&] { return holding.size() == 32; }));
    auto waiting = RawHttp::connect(server.port());
    waiting->write("GET /w HTTP/1.1\r\n\r\n");
    EXPECT_EQ(RawHttp::readFor(*waiting, 500ms), QByteArray());
    // The newcomer is not answered within 500 ms but is counted as queued.
    EXPECT_EQ(server.queuedCount(), 1);
    holding.front().respond(200, {}, "done");
    // The answer that frees the slot says so.
    EXPECT_EQ(RawHttp::readFor(*busy.front(), 200ms),
              QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone"));
    EXPECT_EQ(RawHttp::readFor(*waiting, 500ms),
              QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\nGET /w "));
}

TEST(LoopbackHttpServer, ABurstOfConnectionsIsReadWholeAndEveryRequestAnswered) {
    QStringList handled;
    LoopbackHttpServer server([&](const HttpServerRequest& req, HttpResponder r) {
        handled.append(req.path);
        echo(req, r);
    });
    std::vector<std::pair<int, QByteArray>> refusals;
    // The listener records the status and reason of each refusal the server makes.
    server.setRefusalListener(
        [&](int status, const QByteArray& reason) { refusals.emplace_back(status, reason); });
    ASSERT_FALSE(server.listen(0).has_value());
    // Every connection is taken at once, before any of them has been read: more of them than the
    // server reads at a time.
    std::vector<QByteArray> requests;
    // Three hundred connections are opened at once, and each must get its own 200 echo with no
    // refusal recorded.
    for (int i = 0; i < 300; ++i)
        requests.push_back("GET /" + QByteArray::number(i) + " HTTP/1.1\r\n\r\n");
    const std::vector<QByteArray> answers = RawHttp::burst(server.port(), requests);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const RawHttp::Parsed got = RawHttp::parse(answers[size_t(i)]);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, "GET /" + QByteArray::number(i) + ' ');
    }
    EXPECT_EQ(handled.size(), 300);
    EXPECT_TRUE(refusals.empty());
}

TEST(LoopbackHttpServer, PastItsQueueANewcomerIsRefusedWithRetryAfterAndTheQueueIsReadInOrder) {
    std::vector<std::pair<QString, HttpResponder>> holding;
    LoopbackHttpServer server(
        [&](const HttpServerRequest& req, HttpResponder r) { holding.emplace_back(req.path, r); });
    // With room for two connections and a queue of two, requests /0 and /1 are handled, /2 and /3
    // wait, and a fifth is refused.
    LoopbackHttpServer::Limits limits;
    limits.maxConnections = 2;
    limits.maxStreams = 1;
    limits.maxQueued = 2;
    server.setLimits(limits);
    std::vector<std::pair<int, QByteArray>> refusals;
    server.setRefusalListener(
        [&](int status, const QByteArray& reason) { refusals.emplace_back(status, reason); });
    ASSERT_FALSE(server.listen(0).has_value());
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(RawHttp::connect(server.port()));
        clients.back()->write("GET /" + QByteArray::number(i) + " HTTP/1.1\r\n\r\n");
        // The test waits until each request is handled or queued before connecting the next, which
        // fixes their order.
        ASSERT_TRUE(pumpUntil([&] { return holding.size() + server.queuedCount() == size_t(i + 1); }));
    }
    EXPECT_EQ(RawHttp::exchange(server.port(), "GET /4 HTTP/1.1\r\n\r\n"),
              QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                         "Retry-After: 1\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
                         "Too many connections\n"));
    EXPECT_EQ(refusals, (std::vector<std::pair<int, QByteArray>>{{503, "Too many connections"}}));
    // Each answer frees its slot for the connection that came first of those waiting.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Held requests grow as min(i + 2, 4). At i = 0, /0 and /1 are held; answering /0 lets /2
        // in for i = 1, and answering /1 lets /3 in for i = 2. After that nothing is left to come.
        ASSERT_TRUE(pumpUntil([&] { return holding.size() == size_t(std::min(i + 2, 4)); }));
        EXPECT_EQ(holding[size_t(i)].first, QStringLiteral("/%1").arg(i));
        holding[size_t(i)].second.respond(200, {}, "ok");
    }
    EXPECT_EQ(server.queuedCount(), 0);
    EXPECT_EQ(refusals.size(), 1u);
}

TEST(LoopbackHttpServer, EventStreamsHaveABoundOfTheirOwnBelowTheConnections) {
    std::vector<std::shared_ptr<EventStream>> streams;
    LoopbackHttpServer server([&](const HttpServerRequest& req, HttpResponder r) {
        if (req.path == QStringLiteral("/sse")) {
            // Only streams that startStream actually returns are kept.
            if (auto stream = r.startStream(200, {{"Content-Type", "text/event-stream"}}))
                streams.push_back(stream);
        } else {
            echo(req, r);
        }
    });
    std::vector<std::pair<int, QByteArray>> refusals;
    server.setRefusalListener(
        [&](int status, const QByteArray& reason) { refusals.emplace_back(status, reason); });
    ASSERT_FALSE(server.listen(0).has_value());
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < 16; ++i) {
        open.push_back(RawHttp::connect(server.port()));
        open.back()->write("GET /sse HTTP/1.1\r\n\r\n");
    }
    // Sixteen open streams reach the stream bound.
    ASSERT_TRUE(pumpUntil([&] { return streams.size() == 16; }));
    const QByteArray refused = RawHttp::exchange(server.port(), "GET /sse HTTP/1.1\r\n\r\n");
    // The stream refusal is a 503 with the 23-byte "Too many event streams\n" and, unlike the
    // connection refusal, no Retry-After.
    EXPECT_EQ(refused,
              QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                         "Content-Length: 23\r\nConnection: close\r\n\r\nToo many event streams\n"));
    EXPECT_EQ(refusals, (std::vector<std::pair<int, QByteArray>>{{503, "Too many event streams"}}));
    // The other slots stay for requests, even with every stream held.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            RawHttp::parse(RawHttp::exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"))
                .status,
            200);
    // Closing one stream closes its socket, and the freed stream slot lets a seventeenth stream
    // start.
    streams.front()->close();
    ASSERT_TRUE(pumpUntil([&] { return open.front()->state() == QAbstractSocket::UnconnectedState; }));
    auto again = RawHttp::connect(server.port());
    again->write("GET /sse HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(pumpUntil([&] { return streams.size() == 17; }));
}

TEST(LoopbackHttpServer, HeldBytesAreTheBytesReceivedAndSmallRequestsKeepAShare) {
    LoopbackHttpServer server(echo);
    ASSERT_FALSE(server.listen(0).has_value());
    const qint64 mib16 = 16 * 1024 * 1024;
    // Four heads each announce 16 MiB, but no body bytes are sent yet, so the held count stays 0
    // and both a small request and a 1 MiB request are still answered.
    const QByteArray big = "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(mib16) + "\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(RawHttp::connect(server.port()));
        held.back()->write(big);
    }
    pumpEvents(50ms);
    // Four heads announcing 64 MiB hold only what they sent.
    EXPECT_EQ(server.heldBodyBytes(), 0);
    const QByteArray small = "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok";
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), small)).status, 200);
    const QByteArray mib(1024 * 1024, 'm');
    const QByteArray oneMib =
        "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(mib.size()) + "\r\n\r\n";
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), oneMib + mib, 2s)).status, 200);

    // Once they have sent all but a byte of their bodies, a large request is refused and a small
    // one is still answered.
    for (auto& socket : held)
        socket->write(QByteArray(mib16 - 1, 'x'));
    ASSERT_TRUE(pumpUntil([&] { return server.heldBodyBytes() == 4 * (mib16 - 1); }, 20s));
    // With that much held, a 1 MiB request is refused with 503, while a 2-byte request is still
    // answered.
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), oneMib + mib, 2s)).status, 503);
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), small)).status, 200);
    // The last byte completes the first held body, so it is answered and its bytes are released,
    // dropping the count to 3 × (16 MiB - 1). Reading from that socket takes in the 16 MiB echo as
    // it comes back. After that, a 1 MiB request fits again.
    held[0]->write("x");
    ASSERT_TRUE(pumpUntil([&] {
        RawHttp::readFor(*held[0], 1ms);
        return server.heldBodyBytes() == 3 * (mib16 - 1);
    }));
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), oneMib + mib, 2s)).status, 200);
}

TEST(LoopbackHttpServer, ChunkedBodiesAreReadUpToTheLimit) {
    LoopbackHttpServer server(echo);
    server.setMaxBodyBytes(1024);
    ASSERT_FALSE(server.listen(0).has_value());
    // The limit is 1024 bytes. Chunks totalling exactly 0x400 = 1024 bytes are accepted. One more
    // 1-byte chunk gives 413, and so does a single size line of 0x401 = 1025 before any data.
    const QByteArray chunked = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const auto status = [&](const QByteArray& request) {
        return RawHttp::parse(RawHttp::exchange(server.port(), request)).status;
    };
    // Kept alive: the request after the chunks is read as one of its own.
    EXPECT_EQ(
        RawHttp::exchange(server.port(), chunked + "3\r\nabc\r\n0\r\n\r\nGET /n HTTP/1.1\r\n\r\n"),
        QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nPOST /c abc"
                   "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\nGET /n "));
    EXPECT_EQ(status(chunked + "400\r\n" + QByteArray(1024, 'a') + "\r\n0\r\n\r\n"), 200);
    EXPECT_EQ(status(chunked + "400\r\n" + QByteArray(1024, 'a') + "\r\n1\r\n"), 413);
    EXPECT_EQ(status(chunked + "401\r\n"), 413);
    // A Transfer-Encoding other than plain chunked is answered with 411.
    EXPECT_EQ(status("POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"), 411);
}

// Each case feeds ChunkedBody with a limit of 16 bytes, first all at once and then a byte at a
// time. Each ends in Done with the decoded body, or in a Refusal with the status given.
TEST(HttpRequestReader, DecodesChunkedBodiesAsTheyArrive) {
    using HttpRequestReader::ChunkedBody;
    using HttpRequestReader::Refusal;
    const struct {
        const char* name;
        QByteArray sent;
        std::optional<QByteArray> body; // nothing: refused
        int status = 0;
        QByteArray left = {};
    } cases[] = {
        {"one chunk", "3\r\nabc\r\n0\r\n\r\n", "abc"},
        {"empty body", "0\r\n\r\n", ""},
        {"several, hex in both cases", "5\r\n01234\r\nA\r\nabcdefghij\r\n0\r\n\r\n", "01234abcdefghij"},
        {"extensions and trailers", "3;name=\"v\"\r\nabc\r\n0;last\r\nX-Check: 1\r\nX-More: 2\r\n\r\n",
         "abc"},
        {"bare line feeds", "3\nabc\n0\n\n", "abc"},
        {"what follows is left", "1\r\nz\r\n0\r\n\r\nGET / HTTP/1.1\r\n", "z", 0, "GET / HTTP/1.1\r\n"},
        {"not hex", "zz\r\nabc\r\n0\r\n\r\n", std::nullopt, 400},
        {"negative", "-1\r\n", std::nullopt, 400},
        {"no size", "\r\nabc\r\n", std::nullopt, 400},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", std::nullopt, 400},
        {"size line without end", "1" + QByteArray(ChunkedBody::kMaxLineBytes, ' '), std::nullopt, 400},
        {"past the limit", "10\r\n" + QByteArray(16, 'a') + "\r\n1\r\n", std::nullopt, 413},
        {"huge size", "ffffffffffffff\r\n", std::nullopt, 413},
        {"too many digits", "1000000000000000\r\n", std::nullopt, 400},
        {"endless trailer", "0\r\n" + QByteArray(70 * 1024, 'x'), std::nullopt, 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All at once, and then a byte at a time as a slow client sends it.
        for (const bool byByte : {false, true}) {
            ChunkedBody chunks;
            QByteArray buffer;
            std::variant<ChunkedBody::Progress, Refusal> last = ChunkedBody::Progress::NeedMore;
            // When feeding by bytes the index advances one at a time; otherwise it jumps to the
            // end after a single pass.
            for (qsizetype i = 0; i < c.sent.size(); i = byByte ? i + 1 : c.sent.size()) {
                buffer += byByte ? c.sent.mid(i, 1) : c.sent;
                // The same buffer keeps growing between calls, and the cases expect feed to remove
                // the bytes it consumes. The "what follows is left" case checks that only the next
                // request stays behind, though only in the all-at-once pass.
                last = chunks.feed(buffer, 16);
                if (!std::holds_alternative<ChunkedBody::Progress>(last) ||
                    std::get<ChunkedBody::Progress>(last) == ChunkedBody::Progress::Done)
                    break;
            }
            if (c.body) {
                ASSERT_TRUE(std::holds_alternative<ChunkedBody::Progress>(last)) << byByte;
                EXPECT_EQ(std::get<ChunkedBody::Progress>(last), ChunkedBody::Progress::Done) << byByte;
                EXPECT_EQ(chunks.body, *c.body);
                if (!byByte) {
                    EXPECT_EQ(buffer, c.left);
                }
            } else {
                ASSERT_TRUE(std::holds_alternative<Refusal>(last)) << byByte;
                EXPECT_EQ(std::get<Refusal>(last).status, c.status) << byByte;
            }
        }
    }
}

TEST(LoopbackHttpServer, AnEarlyRefusalIsReadWhileTheClientStillSends) {
    LoopbackHttpServer server(echo);
    server.setMaxBodyBytes(1024);
    ASSERT_FALSE(server.listen(0).has_value());
    // The body is announced at 99999999 bytes against a 1024-byte limit, while the client goes on
    // sending 16 MiB. The full 413 answer must be read, and the connection must not be reset.
    const auto got = RawHttp::exchangeWhileSending(
        server.port(), "POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 16 << 20);
    EXPECT_EQ(got.received,
              QByteArray("HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                         "Content-Length: 23\r\nConnection: close\r\n\r\nRequest body too large\n"));
    EXPECT_FALSE(got.reset);
}

TEST(LoopbackHttpServer, AClientThatReadsNothingHasOneAnswerHeldAndSlowsOnlyItself) {
    const QByteArray large(2 * 1024 * 1024, 'a');
    QStringList handled;
    LoopbackHttpServer server([&](const HttpServerRequest& req, HttpResponder r) {
        handled.append(req.path);
        r.respond(200, {}, req.path == QStringLiteral("/small") ? QByteArray("ok") : large);
    });
    ASSERT_FALSE(server.listen(0).has_value());
    // Ten requests at once, none of the answers read, into a small receive buffer.
    const int fd = RawHttp::connectedDescriptor(server.port(), 64 * 1024);
    ASSERT_GE(fd, 0);
    QByteArray pipelined;
    for (int i = 0; i < 10; ++i)
        pipelined += "GET /" + QByteArray::number(i) + " HTTP/1.1\r\n\r\n";
    // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE.
    ASSERT_EQ(::send(fd, pipelined.constData(), size_t(pipelined.size()), MSG_NOSIGNAL), pipelined.size());
    ASSERT_TRUE(pumpUntil([&] { return !handled.isEmpty(); }));
    pumpEvents(300ms);
    // After 300 ms only /0 has reached the handler; the server reads no further request from this
    // client while its answer is still unsent.
    EXPECT_EQ(handled, QStringList{QStringLiteral("/0")});
    // Another client is answered meanwhile.
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), "GET /small HTTP/1.1\r\n\r\n")).body, "ok");

    // Read at last, the answers all come, in order, each whole.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const QByteArray head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(large.size()) + "\r\n\r\n";
    const qsizetype expected = 10 * (head.size() + large.size());
    QByteArray received;
    ASSERT_TRUE(pumpUntil(
        [&] {
            char chunk[65536];
            ssize_t n;
            // On the non-blocking descriptor, recv drains what has arrived and stops when it
            // returns 0 or less, including when no more data is ready yet.
            while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
                received.append(chunk, n);
            return received.size() >= expected;
        },
        30s));
    ::close(fd);
    EXPECT_EQ(received.size(), expected);
    EXPECT_TRUE(received == (head + large).repeated(10)); // not EXPECT_EQ: its diff of 20 MiB
    EXPECT_EQ(handled.size(), 11);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(handled.value(i == 0 ? 0 : i + 1), QStringLiteral("/%1").arg(i));
}
