/*
 * Tests drive the shared HttpClient instance against an in-process FakeHttpServer, await each
 * request with runTask, and check both the result fields and the requests the server recorded. The
 * cases cover reading status, headers and body, treating error statuses as answers, form encoding,
 * deadlines on a FakeScheduler's virtual clock, the body cap, refused connections and bodies cut
 * short. One test checks which ServiceBases overrides are accepted.
 */
#include "platform/HttpClient.h"
#include "FakeHttpServer.h"
#include "RunTask.h"
#include "platform/ServiceBases.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(HttpClient, GetSendsHeadersAndReadsStatusAndBody) {
    FakeHttpServer server;
    server.onGet(QStringLiteral("/page"), {201, {{"Content-Type", "text/html"}}, "<p>hi</p>"});
    auto r =
        runTask(HttpClient::instance().get(server.url(QStringLiteral("/page")), {{"User-Agent", "Test/1"}}));
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, QByteArray("<p>hi</p>"));
    // The server sent "Content-Type", so this lookup in lower case expects header names to match
    // without regard to case.
    EXPECT_EQ(r.header("content-type"), QByteArray("text/html"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("user-agent"), QByteArray("Test/1"));
}

TEST(HttpClient, ErrorStatusIsAResponseNotAnError) {
    FakeHttpServer server;
    server.onGet(QStringLiteral("/busy"), {429, {}, "slow down"});
    auto r = runTask(HttpClient::instance().get(server.url(QStringLiteral("/busy"))));
    EXPECT_TRUE(r.hasResponse());
    EXPECT_FALSE(r.isSuccess());
    EXPECT_EQ(r.status, 429);
}

TEST(HttpClient, PostFormEncodesEveryReservedCharacter) {
    FakeHttpServer server;
    server.on("POST", QStringLiteral("/token"), [](const HttpServerRequest& req) {
        return FakeHttpServer::Reply{200, {}, req.body};
    });
    auto r = runTask(HttpClient::instance().postForm(server.url(QStringLiteral("/token")),
                                                     {{QStringLiteral("code"), QStringLiteral("a+b c/=&")},
                                                      {QStringLiteral("grant_type"), QStringLiteral("x")}}));
    // The echo handler returns the request body, so this is the encoded form as sent: '+' becomes
    // %2B, space becomes %20 rather than '+', '/' becomes %2F, '=' becomes %3D and '&' becomes
    // %26.
    EXPECT_EQ(r.body, QByteArray("code=a%2Bb%20c%2F%3D%26&grant_type=x"));
    EXPECT_EQ(server.requests()[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
}

TEST(HttpClient, TimeoutOnVirtualTime) {
    // With the fake scheduler, the 15 s deadline passes on virtual time, so the elapsed time reads
    // exactly 15000 ms.
    FakeScheduler fake;
    FakeHttpServer server;
    // The reply's fourth field is set to true, and the test expects no answer to arrive before the
    // 15 s limit.
    server.onGet(QStringLiteral("/never"), FakeHttpServer::Reply{200, {}, {}, true});
    auto r = runTask(HttpClient::instance().get(server.url(QStringLiteral("/never")), {}, 15s));
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.hasResponse());
    EXPECT_EQ(fake.elapsedMs(), 15000);
}

TEST(HttpClient, BodyCapTruncates) {
    FakeHttpServer server;
    server.onGet(QStringLiteral("/big"), {200, {}, QByteArray(100000, 'x')});
    HttpRequest req;
    req.url = server.url(QStringLiteral("/big"));
    // The cap of 1000 bytes is set against a 100000-byte body, and the response must report
    // truncation and keep exactly 1000 bytes.
    req.maxBodyBytes = 1000;
    auto r = runTask(HttpClient::instance().send(req));
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.body.size(), 1000);
}

TEST(HttpClient, ConnectionRefusedIsAnError) {
    quint16 port;
    {
        FakeHttpServer gone;
        port = gone.port();
    }
    auto r = runTask(HttpClient::instance().get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    EXPECT_FALSE(r.hasResponse());
    EXPECT_FALSE(r.error.isEmpty());
}

TEST(ServiceBases, OverridesMustBeHttpsOrLoopbackHttp) {
    const QString def = QStringLiteral("https://www.example.com");
    struct Case {
        const char* configured;
        const char* expected;
    } cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost:9", "http://localhost:9"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"https://drive.test", "https://drive.test"},
        {"http://10.0.0.1:80", "https://www.example.com"},
        {"http://evil.test", "https://www.example.com"},
        {"ftp://127.0.0.1", "https://www.example.com"},
    };
    for (const auto& c : cases) {
        ServiceBases::setOverride(QStringLiteral("video"), QString::fromUtf8(c.configured));
        EXPECT_EQ(ServiceBases::get(QStringLiteral("video"), def).toString(), QString::fromUtf8(c.expected))
            << c.configured;
    }
    // Once overrides are cleared, get returns the default base again.
    ServiceBases::clearOverrides();
    EXPECT_EQ(ServiceBases::get(QStringLiteral("video"), def).toString(), def);
}

// A body that breaks off before its announced length is no complete answer.
TEST(HttpClient, BodyCutOffMidwayIsMarkedIncomplete) {
    FakeHttpServer server;
    FakeHttpServer::Reply cut{200, {}, QByteArray(5000, 'x')};
    // Only 1000 of the 5000 announced bytes are sent.
    cut.cutAfter = 1000;
    server.onGet(QStringLiteral("/cut"), cut);
    auto r = runTask(HttpClient::instance().get(server.url(QStringLiteral("/cut"))));
    // The status, error text and body size are printed so that a failure shows what the client
    // returned.
    EXPECT_FALSE(r.isSuccess()) << r.status << " " << r.error.toStdString() << " " << r.body.size();
}
