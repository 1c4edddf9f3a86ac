#include "platform/LoopbackHttpServer.h"
#include "FakeScheduler.h"
#include "RawHttp.h"
#include "RunTask.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
void echo(const HttpServerRequest& req, HttpResponder r) {
    r.respond(200, {{"Content-Type", "text/plain"}}, req.method + ' ' + req.path.toUtf8() + ' ' + req.body);
}
} // namespace

TEST(LoopbackHttpServer, BindFailureReportsItsText) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    LoopbackHttpServer server(echo);
    const auto error = server.listen(taken.serverPort());
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    EXPECT_TRUE(error->contains(QStringLiteral("address"), Qt::CaseInsensitive)) << error->toStdString();
    EXPECT_FALSE(server.isListening());
}

TEST(LoopbackHttpServer, AnswersWithLengthAndKeepsConnectionAlive) {
    LoopbackHttpServer server(echo);
    ASSERT_FALSE(server.listen(0).has_value());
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
    EXPECT_EQ(first,
              QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
                         "event: hello\ndata: 1\n\n"));
    ASSERT_TRUE(stream && stream->isOpen());
    EXPECT_TRUE(stream->write("data: 2\n\n"));
    stream->close();
    QByteArray rest;
    pumpUntil([&] {
        rest += socket->readAll();
        return socket->state() == QAbstractSocket::UnconnectedState;
    });
    rest += socket->readAll();
    EXPECT_EQ(rest, QByteArray("data: 2\n\n"));
    EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
    EXPECT_FALSE(stream->write("data: 3\n\n"));
}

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

TEST(LoopbackHttpServer, BoundsConnectionsAndTheBodyBytesHeldAtOnce) {
    LoopbackHttpServer server(echo);
    ASSERT_FALSE(server.listen(0).has_value());
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 32; ++i)
        held.push_back(RawHttp::connect(server.port()));
    ASSERT_TRUE(pumpUntil([&] { return server.connectionCount() == 32; }));
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), "GET / HTTP/1.1\r\n\r\n")).status, 503);
    held.pop_back();
    ASSERT_TRUE(pumpUntil([&] { return server.connectionCount() == 31; }));
    EXPECT_EQ(RawHttp::parse(RawHttp::exchange(server.port(), "GET / HTTP/1.1\r\n\r\n")).status, 200);

    // Four bodies of 16 MiB announced and not yet sent hold the 64 MiB; a fifth is refused until
    // one of them is answered.
    const QByteArray big = "POST / HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n";
    for (int i = 0; i < 4; ++i)
        held[size_t(i)]->write(big);
    ASSERT_TRUE(pumpUntil([&] { return server.heldBodyBytes() == 4 * 16777216LL; }));
    const QByteArray busy = RawHttp::exchange(server.port(), big);
    EXPECT_EQ(RawHttp::parse(busy).status, 503) << busy.constData();
    held[0]->write(QByteArray(16777216, 'x'));
    ASSERT_TRUE(pumpUntil([&] {
        RawHttp::readFor(*held[0], 1ms);
        return server.heldBodyBytes() == 3 * 16777216LL;
    }));
    EXPECT_EQ(
        RawHttp::parse(RawHttp::exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"))
            .status,
        200);
}

TEST(LoopbackHttpServer, AnEarlyRefusalIsReadWhileTheClientStillSends) {
    LoopbackHttpServer server(echo);
    server.setMaxBodyBytes(1024);
    ASSERT_FALSE(server.listen(0).has_value());
    const auto got = RawHttp::exchangeWhileSending(
        server.port(), "POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 16 << 20);
    EXPECT_EQ(got.received,
              QByteArray("HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                         "Content-Length: 23\r\nConnection: close\r\n\r\nRequest body too large\n"));
    EXPECT_FALSE(got.reset);
}
