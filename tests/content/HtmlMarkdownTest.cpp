// Pages served from a loopback server and the exact Markdown kept as their content.

#include "ContentTestUtil.h"
#include "FakeHttpServer.h"
#include "RunTask.h"
#include "services/content/HtmlDocument.h"
#include "services/content/LinkContentService.h"

#include <gtest/gtest.h>

namespace {

std::optional<LinkContent> fetchPage(FakeHttpServer& server, const QString& path, const QByteArray& body,
                                     const QByteArray& type = "text/html; charset=utf-8") {
    server.onGet(path, {200, {{"Content-Type", type}}, body});
    return runTask(LinkContentService::instance().fetchLinkContent(server.url(path).toString()));
}

} // namespace

class HtmlMarkdownFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(HtmlMarkdownFixture, ConvertsToExactMarkdown) {
    const QString name = QString::fromLatin1(GetParam());
    FakeHttpServer server;
    auto result = fetchPage(server, QLatin1Char('/') + name, readFixture(name + QStringLiteral(".html")));
    ASSERT_TRUE(result.has_value());
    QString expected = QString::fromUtf8(readFixture(name + QStringLiteral(".md")));
    if (expected.endsWith(QLatin1Char('\n'))) expected.chop(1);
    EXPECT_EQ(result->content.value_or(QString()), expected);
}

INSTANTIATE_TEST_SUITE_P(Pages, HtmlMarkdownFixture,
                         ::testing::Values("inline", "lists", "quote_code", "table", "removal", "main_choice",
                                           "child_selector", "fallback"));

TEST(HtmlMarkdown, PageWithOnlyStrippedContentHasNone) {
    FakeHttpServer server;
    auto result = fetchPage(server, QStringLiteral("/aside"),
                            "<html><head><meta name=\"description\" content=\"About it\"></head>"
                            "<body><aside><p>All of it</p></aside></body></html>");
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->content.has_value());
    EXPECT_EQ(result->toSummary(), QStringLiteral("---\n**Source:** %1\n---\n\n> About it").arg(result->url));
}

TEST(HtmlMarkdown, CutsAtTenThousandUnits) {
    FakeHttpServer server;
    const QByteArray exact = "<html><body><p>" + QByteArray(10000, 'x') + "</p></body></html>";
    auto whole = fetchPage(server, QStringLiteral("/exact"), exact);
    ASSERT_TRUE(whole && whole->content);
    EXPECT_EQ(*whole->content, QString(10000, QLatin1Char('x')));

    const QByteArray over = "<html><body><p>" + QByteArray(10001, 'x') + "</p></body></html>";
    auto cut = fetchPage(server, QStringLiteral("/over"), over);
    ASSERT_TRUE(cut && cut->content);
    EXPECT_EQ(*cut->content,
              QString(10000, QLatin1Char('x')) + QStringLiteral("\n\n*[Content truncated...]*"));
}

TEST(HtmlMarkdown, DeeplyNestedPageConverts) {
    // Far deeper than any call stack could follow element by element.
    const int depth = 300000;
    QByteArray html = "<html><body>";
    for (int i = 0; i < depth; ++i)
        html += "<span>";
    html += "deep";
    const QString text = QString::fromUtf8(html);
    HtmlDocument doc = HtmlDocument::parse(text);
    EXPECT_EQ(LinkContentService::extractMainContent(doc), QStringLiteral("deep"));
}

TEST(HtmlMarkdown, SelectorMatcher) {
    HtmlDocument doc = HtmlDocument::parse(
        QStringLiteral("<html><body><div id=\"content\" class=\"a  md:hidden\" data-x=\"1\"><p "
                       "class=\"share-btn\">s</p></div>"
                       "<pre class=\"mermaid other\">m</pre><span class=\"mermaid\">n</span></body></html>"));
    struct Case {
        const char* selector;
        int count;
    } cases[] = {{"#content", 1},    {".md\\:hidden", 1},   {".a.md\\:hidden", 1},
                 {"[data-x]", 1},    {"[data-x=\"2\"]", 0}, {"[class*=\"share\"]", 1},
                 {"pre.mermaid", 1}, {".mermaid", 2},       {"body > p", 0},
                 {"div > p", 1},     {"body p", 1},         {"p, pre, nav", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(doc.select(QString::fromLatin1(c.selector)).size(), c.count) << c.selector;
}
