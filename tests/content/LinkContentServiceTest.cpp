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

// Pages are read in the character set a browser would read them in.
TEST(LinkContentFetch, CharacterSets) {
    const QByteArray padding = "<!-- " + QByteArray(1024, '-') + " -->";
    struct Case {
        const char* name;
        QByteArray contentType;
        QByteArray head;
        QByteArray body;
        std::optional<QString> content; // nothing: the page is not read at all
    } cases[] = {
        {"header UTF-8, quoted", "text/html; charset=\"UTF-8\"", "", "<p>caf\xC3\xA9</p>",
         QStringLiteral("caf\u00E9")},
        {"nothing declared, valid UTF-8", "text/html", "", "<p>caf\xC3\xA9</p>", QStringLiteral("caf\u00E9")},
        {"nothing declared, not UTF-8", "text/html", "", "<p>caf\xE9 \x93quoted\x94</p>",
         QStringLiteral("caf\u00E9 \u201Cquoted\u201D")},
        {"header windows-1252", "text/html; charset=windows-1252", "", "<p>caf\xE9</p>",
         QStringLiteral("caf\u00E9")},
        {"header Latin-1 is windows-1252", "text/html; charset=ISO-8859-1", "", "<p>\x80 5</p>",
         QStringLiteral("\u20AC 5")},
        {"header ASCII, plain", "text/html; charset=us-ascii", "", "<p>plain</p>", QStringLiteral("plain")},
        {"header ASCII is windows-1252", "text/html; charset=us-ascii", "", "<p>caf\xE9</p>",
         QStringLiteral("caf\u00E9")},
        {"header UTF-8, invalid bytes", "text/html; charset=utf-8", "", "<p>caf\xE9</p>", std::nullopt},
        {"header unknown, falls through", "text/html; charset=no-such-set", "", "<p>caf\xC3\xA9</p>",
         QStringLiteral("caf\u00E9")},
        {"XHTML", "application/xhtml+xml; charset=utf-8", "", "<p>x</p>", QStringLiteral("x")},
        {"plain text", "text/plain", "", "just text", QStringLiteral("just text")},
        {"meta charset", "text/html", "<meta charset=\"utf-8\">", "<p>Caf\xC3\xA9</p>",
         QStringLiteral("Caf\u00E9")},
        {"meta pragma", "text/html",
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">", "<p>\xC3\xA9</p>",
         QStringLiteral("\u00C3\u00A9")},
        {"meta content without the pragma is ignored", "text/html",
         "<meta content=\"text/html; charset=windows-1252\">", "<p>\xC3\xA9</p>", QStringLiteral("\u00E9")},
        {"meta inside a comment is ignored", "text/html", "<!-- <meta charset=\"windows-1252\"> -->",
         "<p>\xC3\xA9</p>", QStringLiteral("\u00E9")},
        {"meta after the first 1024 bytes is not seen", "text/html",
         padding + "<meta charset=\"windows-1252\">", "<p>\xC3\xA9</p>", QStringLiteral("\u00E9")},
        {"meta saying UTF-16 means UTF-8", "text/html", "<meta charset=\"utf-16\">", "<p>caf\xC3\xA9</p>",
         QStringLiteral("caf\u00E9")},
        {"meta naming another set", "text/html", "<meta charset=\"shift_jis\">", "<p>\x93\xFA\x96\x7B</p>",
         QStringLiteral("\u65E5\u672C")},
        {"meta UTF-8, invalid bytes", "text/html", "<meta charset=\"utf-8\">", "<p>caf\xE9</p>",
         std::nullopt},
        {"header wins over meta", "text/html; charset=utf-8", "<meta charset=\"windows-1252\">",
         "<p>caf\xC3\xA9</p>", QStringLiteral("caf\u00E9")},
    };
    FakeHttpServer server;
    int n = 0;
    for (const auto& c : cases) {
        const QString path = QStringLiteral("/cs%1").arg(n++);
        server.onGet(
            path, html("<html><head>" + c.head + "</head><body>" + c.body + "</body></html>", c.contentType));
        ConsoleCapture console;
        auto r = fetch(server.url(path).toString());
        if (!c.content) {
            EXPECT_FALSE(r.has_value()) << c.name;
            EXPECT_TRUE(console.contains(QStringLiteral("LinkContentService: Error fetching "))) << c.name;
        } else {
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_EQ(r->content, c.content) << c.name;
        }
    }
}

// A byte-order mark comes before everything the page or its header says.
TEST(LinkContentFetch, AByteOrderMarkDecidesTheCharacterSet) {
    QString page =
        QStringLiteral("<html><head><title>Caf\u00E9</title></head><body><p>na\u00EFve</p></body></html>");
    QByteArray utf16le("\xFF\xFE", 2);
    for (QChar ch : page)
        utf16le += char(ch.unicode() & 0xFF), utf16le += char(ch.unicode() >> 8);
    FakeHttpServer server;
    server.onGet(QStringLiteral("/le"), html(utf16le, "text/html; charset=windows-1252"));
    server.onGet(QStringLiteral("/utf8"),
                 html("\xEF\xBB\xBF" + page.toUtf8(), "text/html; charset=windows-1252"));
    for (const char* path : {"/le", "/utf8"}) {
        auto r = fetch(server.url(QString::fromLatin1(path)).toString());
        ASSERT_TRUE(r.has_value()) << path;
        EXPECT_EQ(r->title, QStringLiteral("Caf\u00E9")) << path;
        EXPECT_EQ(r->content, QStringLiteral("na\u00EFve")) << path;
    }
}

TEST(LinkContentFetch, OnlyPagesBecomeLinkContent) {
    FakeHttpServer server;
    const QByteArray pdf = "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";
    const QByteArray png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    server.onGet(QStringLiteral("/paper.pdf"), {200, {{"Content-Type", "application/pdf"}}, pdf});
    server.onGet(QStringLiteral("/photo.png"), {200, {{"Content-Type", "image/png"}}, png});
    // Without a Content-Type the bytes tell what the answer is.
    server.onGet(QStringLiteral("/untyped-pdf"), {200, {}, pdf});
    server.onGet(QStringLiteral("/untyped-png"), {200, {}, png});
    for (const char* path : {"/paper.pdf", "/photo.png", "/untyped-pdf", "/untyped-png"}) {
        ConsoleCapture console;
        EXPECT_FALSE(fetch(server.url(QString::fromLatin1(path)).toString()).has_value()) << path;
        EXPECT_TRUE(console.contains(QStringLiteral("Unsupported content type"))) << path;
    }
    server.onGet(QStringLiteral("/untyped"), {200, {}, "\n <P>no type</p>"});
    server.onGet(QStringLiteral("/untyped-text"), {200, {}, "caf\xC3\xA9, plain"});
    const auto page = fetch(server.url(QStringLiteral("/untyped")).toString());
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->content, QStringLiteral("no type"));
    const auto text = fetch(server.url(QStringLiteral("/untyped-text")).toString());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->content, QStringLiteral("caf\u00E9, plain"));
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

TEST(LinkContentFetch, NoteWhoseLinksTakeLongerThanNinetySecondsKeepsThePagesFetchedBefore) {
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
    // The page fetched before the limit is kept.
    ASSERT_EQ(results->size(), 1);
    EXPECT_EQ(results->first().url, server.url(QStringLiteral("/fast")).toString());
    EXPECT_EQ(results->first().content, QStringLiteral("fast"));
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
