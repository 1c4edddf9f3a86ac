#include "services/content/LinkContentService.h"
#include "FakeHttpServer.h"
#include "RunTask.h"
#include "platform/Console.h"

#include <QNetworkProxy>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

FakeHttpServer::Reply html(const QByteArray& body, const QByteArray& type = "text/html; charset=utf-8") {
    return {200, {{"Content-Type", type}}, body};
}

std::optional<LinkContent> fetch(const QString& url) {
    return runTask(LinkContentService::instance().fetchLinkContent(url));
}

} // namespace

TEST(LinkContentUrls, ExtractsEachAddressOnceInOrder) {
    const QString text = QStringLiteral(
        "See https://a.example/x. and (HTTP://B.example/y), again https://a.example/x. "
        "<https://c.example/z> [https://d.example/q] \"https://e.example/w\" "
        "https://f.example/nbsp\u00A0after https://g.example/sep\u2028after http://h.example/tab\tend");
    EXPECT_EQ(LinkContentService::extractUrls(text),
              (QStringList{QStringLiteral("https://a.example/x."), QStringLiteral("HTTP://B.example/y),"),
                           QStringLiteral("https://c.example/z"), QStringLiteral("https://d.example/q"),
                           QStringLiteral("https://e.example/w"), QStringLiteral("https://f.example/nbsp"),
                           QStringLiteral("https://g.example/sep"), QStringLiteral("http://h.example/tab")}));
    EXPECT_TRUE(LinkContentService::containsUrls(QStringLiteral("x http://y")));
    EXPECT_FALSE(LinkContentService::containsUrls(QStringLiteral("ftp://y and www.example.com")));
}

TEST(LinkContentFetch, TextWithoutAddressesMakesNoRequest) {
    FakeHttpServer server;
    EXPECT_TRUE(runTask(LinkContentService::instance().fetchAllLinkContent(QStringLiteral("no links here")))
                    .isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(LinkContentFetch, SendsExactHeadersAndKeepsTheFullStop) {
    FakeHttpServer server;
    server.onGet(QStringLiteral("/page."),
                 html("<html><head><title> Plain </title></head><body><p>Hi</p></body></html>"));
    const QString url = server.url(QStringLiteral("/page.")).toString();
    ConsoleCapture console;
    auto all = runTask(
        LinkContentService::instance().fetchAllLinkContent(QStringLiteral("Read %1 and %1 too").arg(url)));
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0], (LinkContent{url, QStringLiteral("Plain"), std::nullopt, QStringLiteral("Hi")}));
    ASSERT_EQ(server.requests().size(), 1);
    const auto& req = server.requests()[0];
    EXPECT_EQ(req.header("User-Agent"), QByteArray("Mozilla/5.0 (compatible; Lorelight/1.0)"));
    EXPECT_EQ(req.header("Accept"),
              QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
    EXPECT_TRUE(console.contains(QStringLiteral("LinkContentService: Found 1 URLs to fetch")));
    EXPECT_TRUE(console.contains(
        QStringLiteral("LinkContentService: Found content using selector: body (fallback)")));
}

TEST(LinkContentFetch, TitleAndDescriptionSources) {
    struct Case {
        const char* head;
        std::optional<QString> title;
        std::optional<QString> description;
    } cases[] = {
        {"<meta property=\"og:title\" content=\" OG \"><meta name=\"twitter:title\" "
         "content=\"TW\"><title>T</title>",
         QStringLiteral(" OG "), std::nullopt},
        {"<meta property=\"og:title\" content=\"\"><meta name=\"twitter:title\" "
         "content=\"TW\"><title>T</title>",
         QStringLiteral("TW"), std::nullopt},
        {"<title>\n  Only title \n</title>", QStringLiteral("Only title"), std::nullopt},
        {"<title></title>", QStringLiteral(""), std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"<meta name=\"description\" content=\"Plain\"><meta name=\"twitter:description\" content=\"Card\">",
         std::nullopt, QStringLiteral("Card")},
        {"<meta property=\"og:description\" content=\"\"><meta name=\"description\" content=\" Plain \">",
         std::nullopt, QStringLiteral(" Plain ")},
    };
    FakeHttpServer server;
    int n = 0;
    for (const auto& c : cases) {
        const QString path = QStringLiteral("/t%1").arg(n++);
        server.onGet(path, html(QByteArray("<html><head>") + c.head + "</head><body><p>x</p></body></html>"));
        auto r = fetch(server.url(path).toString());
        ASSERT_TRUE(r) << c.head;
        EXPECT_EQ(r->title, c.title) << c.head;
        EXPECT_EQ(r->description, c.description) << c.head;
    }
}

TEST(LinkContentFetch, CharacterSets) {
    struct Case {
        QByteArray contentType;
        QByteArray body;
        std::optional<QString> content; // nothing: the page is not read at all
    } cases[] = {
        {"text/html; charset=\"UTF-8\"", "<p>caf\xC3\xA9</p>", QStringLiteral("caf\u00E9")},
        {"text/html", "<p>caf\xC3\xA9</p>", QStringLiteral("caf\u00C3\u00A9")},
        {"text/html; charset=windows-1252", "<p>caf\xE9</p>", QStringLiteral("caf\u00E9")},
        {"text/html; charset=ISO-8859-1", "<p>caf\xE9</p>", QStringLiteral("caf\u00E9")},
        {"text/html; charset=us-ascii", "<p>plain</p>", QStringLiteral("plain")},
        {"text/html; charset=us-ascii", "<p>caf\xE9</p>", std::nullopt},
        {"text/html; charset=utf-8", "<p>caf\xE9</p>", std::nullopt},
        {"application/xhtml+xml; charset=utf-8", "<p>x</p>", QStringLiteral("x")},
        {"text/plain", "just text", QStringLiteral("just text")},
    };
    FakeHttpServer server;
    int n = 0;
    for (const auto& c : cases) {
        const QString path = QStringLiteral("/cs%1").arg(n++);
        server.onGet(path, html("<html><body>" + c.body + "</body></html>", c.contentType));
        ConsoleCapture console;
        auto r = fetch(server.url(path).toString());
        if (!c.content) {
            EXPECT_FALSE(r.has_value()) << c.contentType.constData() << " " << c.body.constData();
            EXPECT_TRUE(console.contains(QStringLiteral("LinkContentService: Error fetching ")));
        } else {
            ASSERT_TRUE(r.has_value()) << c.contentType.constData();
            EXPECT_EQ(r->content, c.content) << c.contentType.constData();
        }
    }
}

TEST(LinkContentFetch, OnlyPagesBecomeLinkContent) {
    FakeHttpServer server;
    const QByteArray pdf = "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";
    server.onGet(QStringLiteral("/paper.pdf"), {200, {{"Content-Type", "application/pdf"}}, pdf});
    server.onGet(QStringLiteral("/photo.png"),
                 {200, {{"Content-Type", "image/png"}}, QByteArray("\x89PNG\r\n", 6)});
    server.onGet(QStringLiteral("/untyped"), {200, {}, "<p>no type</p>"});
    for (const char* path : {"/paper.pdf", "/photo.png", "/untyped"}) {
        ConsoleCapture console;
        EXPECT_FALSE(fetch(server.url(QString::fromLatin1(path)).toString()).has_value()) << path;
        EXPECT_TRUE(console.contains(QStringLiteral("Unsupported content type"))) << path;
    }
}

TEST(LinkContentFetch, StopsReadingAtFiveMebibytes) {
    FakeHttpServer server;
    QByteArray page = "<html><head><title>Early</title></head><body><p>";
    page += QByteArray(6 * 1024 * 1024, 'a');
    page += "</p><meta property=\"og:title\" content=\"Late\"></body></html>";
    server.onGet(QStringLiteral("/huge"), html(page));
    auto r = fetch(server.url(QStringLiteral("/huge")).toString());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->title, QStringLiteral("Early"));
    EXPECT_TRUE(r->content->endsWith(QStringLiteral("*[Content truncated...]*")));
}

TEST(LinkContentFetch, NonOkStatusGivesNothing) {
    FakeHttpServer server;
    server.onGet(QStringLiteral("/gone"), {404, {{"Content-Type", "text/html"}}, "<p>missing</p>"});
    ConsoleCapture console;
    const QString url = server.url(QStringLiteral("/gone")).toString();
    EXPECT_FALSE(fetch(url).has_value());
    EXPECT_TRUE(
        console.contains(QStringLiteral("LinkContentService: Failed to fetch %1 - status 404").arg(url)));
}

TEST(LinkContentFetch, PageThatNeverAnswersGivesUpAfterFifteenSeconds) {
    FakeScheduler fake;
    FakeHttpServer server;
    server.onGet(QStringLiteral("/slow"), FakeHttpServer::Reply{200, {}, {}, true});
    ConsoleCapture console;
    const QString url = server.url(QStringLiteral("/slow")).toString();
    EXPECT_FALSE(fetch(url).has_value());
    EXPECT_EQ(fake.elapsedMs(), 15000);
    EXPECT_TRUE(console.contains(QStringLiteral("LinkContentService: Error fetching %1: ").arg(url)));
}

TEST(LinkContentFetch, NoteWhoseLinksTakeLongerThanNinetySecondsGivesNothing) {
    FakeScheduler fake;
    FakeHttpServer server;
    server.onGet(QStringLiteral("/fast"), html("<p>fast</p>"));
    server.fallback([](const HttpServerRequest&) { return FakeHttpServer::Reply{200, {}, {}, true}; });
    QString text = server.url(QStringLiteral("/fast")).toString();
    for (int i = 0; i < 10; ++i)
        text += QLatin1Char(' ') + server.url(QStringLiteral("/slow%1").arg(i)).toString();

    ConsoleCapture console;
    std::optional<QList<LinkContent>> results;
    auto task = [](QString t, std::optional<QList<LinkContent>>* out) -> QCoro::Task<void> {
        *out = co_await LinkContentService::instance().fetchAllLinkContent(t);
    }(text, &results);
    // Time moves only once each slow request has reached the server: six 15-second fetches after
    // the fast page fill the 90 seconds.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(pumpUntil([&] { return server.requests().size() >= 2 + i; }));
        fake.advance(15s);
    }
    ASSERT_TRUE(pumpUntil([&] { return results.has_value(); }));
    EXPECT_TRUE(results->isEmpty()); // the page fetched before the limit is dropped too
    EXPECT_EQ(fake.elapsedMs(), 90000);
    EXPECT_TRUE(
        console.contains(QStringLiteral("LinkContentService: fetchAllLinkContent timed out after 90s")));
    EXPECT_TRUE(console.contains(QStringLiteral("LinkContentService: Content preview:\nfast")));

    // The fetch under way runs out on its own; no further address is started.
    fake.advance(120s);
    pumpEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(server.requests().size(), 7);
}

TEST(LinkContent, SummaryLayout) {
    const LinkContent full{QStringLiteral("https://x.example/a"), QStringLiteral("Title"),
                           QStringLiteral("Line one\nLine two"), QStringLiteral("Body text")};
    EXPECT_EQ(full.toSummary(), QStringLiteral("---\n**Source:** https://x.example/a\n---\n\n# Title\n\n"
                                               "> Line one\nLine two\n\nBody text"));
    const LinkContent bare{QStringLiteral("https://x.example/b"), QStringLiteral(""), std::nullopt,
                           std::nullopt};
    EXPECT_EQ(bare.toSummary(), QStringLiteral("---\n**Source:** https://x.example/b\n---"));
    EXPECT_EQ(full.toString(), QStringLiteral("LinkContent(url: https://x.example/a, title: Title)"));
}

TEST(LinkContentFetch, PagesAreReadOffTheUiThread) {
    FakeHttpServer server;
    server.onGet(QStringLiteral("/p"), html("<html><body><p>Hi</p></body></html>"));
    std::atomic<QThread*> reader = nullptr;
    LinkContentService::setPageReadObserver([&] { reader = QThread::currentThread(); });
    ConsoleCapture console;
    const auto page = fetch(server.url(QStringLiteral("/p")).toString());
    LinkContentService::setPageReadObserver({});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content, QStringLiteral("Hi"));
    ASSERT_NE(reader.load(), nullptr);
    EXPECT_NE(reader.load(), QThread::currentThread());
    // The lines of the read still reach the console, in their order.
    EXPECT_EQ(
        console.lines().filter(QStringLiteral("LinkContentService: ")),
        (QStringList{QStringLiteral("LinkContentService: Fetching content from ") +
                         server.url(QStringLiteral("/p")).toString(),
                     QStringLiteral("LinkContentService: Found content using selector: body (fallback)"),
                     QStringLiteral("LinkContentService: Converted to markdown, length: 6"),
                     QStringLiteral("LinkContentService: Extracted title: null"),
                     QStringLiteral("LinkContentService: Content preview:\nHi")}));
}

// A public page (reached through a proxy on loopback, so nothing leaves the machine) that redirects
// to a loopback, private or link-local address is not followed there; the person's own link to a
// loopback address is still fetched, redirects included.
TEST(LinkContentFetch, RedirectsFromAPublicPageToLocalAddressesAreRefused) {
    FakeHttpServer local;
    local.onGet(QStringLiteral("/secret"), html("<html><body><p>secret</p></body></html>"));
    local.onGet(QStringLiteral("/moved"),
                {302, {{"Location", local.url(QStringLiteral("/secret")).toEncoded()}}, {}});
    FakeHttpServer proxy;
    QByteArray location;
    proxy.fallback([&](const HttpServerRequest&) -> FakeHttpServer::Reply {
        return {302, {{"Location", location}, {"Content-Length", "0"}}, {}};
    });
    const QNetworkProxy saved = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    const QByteArray targets[] = {local.url(QStringLiteral("/secret")).toEncoded(),
                                  "http://10.1.2.3/x",
                                  "http://192.168.0.1/x",
                                  "http://169.254.169.254/latest/meta-data/",
                                  "http://[::1]:1/x",
                                  "http://localhost:1/x",
                                  "http://0.0.0.0:1/x"};
    for (const QByteArray& target : targets) {
        SCOPED_TRACE(target.constData());
        location = target;
        proxy.clearRequests();
        ConsoleCapture console;
        EXPECT_EQ(fetch(QStringLiteral("http://203.0.113.7/page")), std::nullopt);
        EXPECT_TRUE(
            console.contains(QStringLiteral("Redirect to %1 refused").arg(QString::fromLatin1(target))))
            << console.lines().join('\n').toStdString();
        ASSERT_EQ(proxy.requests().size(), 1);
        EXPECT_EQ(proxy.requests()[0].target, QByteArray("http://203.0.113.7/page"));
    }
    EXPECT_TRUE(local.requestsTo(QStringLiteral("/secret")).isEmpty());
    QNetworkProxy::setApplicationProxy(saved);

    const auto own = fetch(local.url(QStringLiteral("/moved")).toString());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->content, QStringLiteral("secret"));
}
