// Pages served from a loopback server and the exact Markdown kept as their content.

#include "ContentTestUtil.h"
#include "FakeHttpServer.h"
#include "RunTask.h"
#include "services/content/HtmlDocument.h"
#include "services/content/HtmlNesting.h"
#include "services/content/LinkContentService.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Serves body under path on the loopback server with status 200 and the given content type. It
// then fetches that URL through the link service's singleton and waits for the result.
std::optional<LinkContent> fetchPage(FakeHttpServer& server, const QString& path, const QByteArray& body,
                                     const QByteArray& type = "text/html; charset=utf-8") {
    server.onGet(path, {200, {{"Content-Type", type}}, body});
    return runTask(LinkContentService::instance().fetchLinkContent(server.url(path).toString()));
}

} // namespace

// Each parameter names a fixture pair. name.html is served, and name.md holds the Markdown
// expected as the page content.
class HtmlMarkdownFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(HtmlMarkdownFixture, ConvertsToExactMarkdown) {
    const QString name = QString::fromLatin1(GetParam());
    FakeHttpServer server;
    auto result = fetchPage(server, QLatin1Char('/') + name, readFixture(name + QStringLiteral(".html")));
    ASSERT_TRUE(result.has_value());
    QString expected = QString::fromUtf8(readFixture(name + QStringLiteral(".md")));
    // Only one final newline is dropped, so a .md file may end in a newline while the content it
    // is compared with does not.
    if (expected.endsWith(QLatin1Char('\n'))) expected.chop(1);
    EXPECT_EQ(result->content.value_or(QString()), expected);
}

INSTANTIATE_TEST_SUITE_P(Pages, HtmlMarkdownFixture,
                         ::testing::Values("inline", "lists", "quote_code", "table", "removal", "main_choice",
                                           "child_selector", "fallback"));

TEST(HtmlMarkdown, PageWithOnlyStrippedContentHasNone) {
    FakeHttpServer server;
    // Everything in the body sits inside aside, which the conversion strips, so no content
    // remains. The summary then falls back to the meta description, quoted under the source
    // header.
    auto result = fetchPage(server, QStringLiteral("/aside"),
                            "<html><head><meta name=\"description\" content=\"About it\"></head>"
                            "<body><aside><p>All of it</p></aside></body></html>");
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->content.has_value());
    EXPECT_EQ(result->toSummary(), QStringLiteral("---\n**Source:** %1\n---\n\n> About it").arg(result->url));
}

// The cut counts characters of Markdown. Exactly 10,000 are kept whole; at 10,001 the first 10,000
// are kept and the truncation marker follows after a blank line.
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
    // None of the spans is ever closed, so the text sits at the very bottom of the open chain.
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
    // Class lists split on runs of spaces, and a backslash escapes the colon in md:hidden. A '>'
    // needs a direct parent, so body > p finds nothing while div > p and body p find the one p. A
    // comma list counts each matched element once: here the p and the pre, with no nav.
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

TEST(HtmlMarkdown, TextNodes) {
    // Non-breaking and ideographic spaces, tabs and newlines fold into a single space. Entities
    // are decoded, including a numeric one beyond the 16-bit range.
    struct Case {
        QString body;
        QString markdown;
    } cases[] = {
        {QStringLiteral("<p>caf\u00E9 \U0001F600 \u4E2D\u6587</p>"),
         QStringLiteral("caf\u00E9 \U0001F600 \u4E2D\u6587")},
        {QStringLiteral("<p>a&nbsp;&nbsp;b\u3000\u3000c\t\n d</p>"), QStringLiteral("a b c d")},
        {QStringLiteral("<p>1 &lt; 2 &amp;&amp; &#x1F600;</p>"), QStringLiteral("1 < 2 && \U0001F600")},
        // Blank text between inline elements writes nothing, not even one space.
        {QStringLiteral("<p><b>x</b> \u00A0 <i>y</i></p>"), QStringLiteral("**x***y*")},
        // A byte-order mark is white space wherever it stands in a text node.
        {QStringLiteral("<p>a<b>&#xFEFF;b</b><i>c&#xFEFF;</i></p>"), QStringLiteral("a** b***c *")},
    };
    for (const auto& c : cases) {
        // Each case is wrapped in a bare page with no article or main element, so the whole body
        // is converted.
        HtmlDocument doc =
            HtmlDocument::parse(QStringLiteral("<html><body>") + c.body + QStringLiteral("</body></html>"));
        EXPECT_EQ(LinkContentService::extractMainContent(doc), c.markdown) << c.body.toStdString();
    }
}

TEST(HtmlMarkdown, PagesConvertTheSameBeforeAndAfterAVeryLongOne) {
    // The huge page is converted between two conversions of this small page. Any state carried
    // from one page to the next would show up as a different second result.
    const QString small = QStringLiteral("<html><body><article><h1>T</h1><p>One <a href=\"/x\">two</a></p>"
                                         "<ul><li>a</li><li>b</li></ul></article></body></html>");
    const QString expected = QStringLiteral("# T\n\nOne [two](/x)\n\n- a\n- b");
    auto convert = [](const QString& html) {
        HtmlDocument doc = HtmlDocument::parse(html);
        return LinkContentService::extractMainContent(doc);
    };
    EXPECT_EQ(convert(small), expected);

    // Markdown of several million characters, more than is kept for the next page.
    QString huge = QStringLiteral("<html><body><p>");
    for (int i = 0; i < 500000; ++i)
        huge += QStringLiteral("word word ");
    huge += QStringLiteral("</p></body></html>");
    // 500,000 repetitions of "word word " make five million characters. The kept text is 2,000
    // words each followed by a space, exactly 10,000 characters, and the marker comes after it.
    QString kept;
    for (int i = 0; i < 2000; ++i)
        kept += QStringLiteral("word ");
    EXPECT_EQ(convert(huge), kept + QStringLiteral("\n\n*[Content truncated...]*"));

    EXPECT_EQ(convert(small), expected);

    // Documents alive side by side keep their own memory, whichever goes first.
    auto first = std::make_unique<HtmlDocument>(HtmlDocument::parse(small));
    HtmlDocument second = HtmlDocument::parse(small);
    EXPECT_EQ(LinkContentService::extractMainContent(*first), expected);
    first.reset();
    HtmlDocument third = HtmlDocument::parse(small);
    EXPECT_EQ(LinkContentService::extractMainContent(second), expected);
    EXPECT_EQ(LinkContentService::extractMainContent(third), expected);
}

TEST(HtmlMarkdown, FirstMatchingGroupAndRemoval) {
    const QString page =
        QStringLiteral("<html><body><div id=\"a\" class=\"x\"><p id=\"b\" class=\"y\">1</p></div>"
                       "<my-box id=\"c\" class=\"y\"><span id=\"d\" class=\"x\">2</span></my-box>"
                       "</body></html>");
    // group is the index of the earliest group with any match, or -1 when none matches. Within
    // that group the element found is the first in page order: "[id="d"], p" finds the p because
    // it comes before the span.
    struct Case {
        QStringList groups;
        int group;
        const char* id; // of the element found, or null
    } cases[] = {
        // The earliest group in the list wins even when a later one matches earlier in the page.
        {{QStringLiteral("my-box"), QStringLiteral(".x")}, 0, "c"},
        {{QStringLiteral(".nothing"), QStringLiteral(".y"), QStringLiteral("div")}, 1, "b"},
        {{QStringLiteral("div > span"), QStringLiteral("my-box > span")}, 1, "d"},
        {{QStringLiteral("[id=\"d\"], p")}, 0, "b"},
        {{QStringLiteral("section"), QStringLiteral("body > p")}, -1, nullptr},
    };
    HtmlDocument doc = HtmlDocument::parse(page);
    for (const auto& c : cases) {
        // Each call runs on the same unmodified document; removal happens only after the loop.
        const auto [group, element] = doc.firstMatchingGroup(c.groups);
        EXPECT_EQ(group, c.group) << c.groups.join(QLatin1Char('|')).toStdString();
        if (c.id)
            EXPECT_EQ(doc.attribute(element, "id"), QString::fromLatin1(c.id));
        else
            EXPECT_EQ(element, -1);
    }

    // A match inside a removed element goes with it and is not counted again.
    EXPECT_EQ(doc.removeMatching(QStringLiteral(".x")), 2);
    // Removing .x takes div#a with p#b inside it, plus span#d, so two removals are counted. Of the
    // four elements only my-box#c, class y, is left.
    EXPECT_EQ(doc.select(QStringLiteral(".x, .y")).size(), 1);
    EXPECT_EQ(doc.attribute(doc.selectFirst(QStringLiteral(".y")), "id"), QStringLiteral("c"));
}

// limit rewrites raw HTML so that no element opens deeper than max. Start and end tags past the
// bound are dropped but the text between them stays, while a raw-text element past the bound goes
// with its content. Tags that do not nest are left alone: void elements, paragraphs closed by the
// next one, self-closed SVG, comments and tags inside raw text. A </div> also closes the span
// opened within it, so the depth falls back.
TEST(HtmlNesting, ElementsPastTheBoundAreNotNestedFurther) {
    const auto times = [](const QByteArray& s, int n) {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // The same bound the parser applies is used here, so these cases track the limit wherever it
    // is set.
    const int max = HtmlDocument::kMaxDepth;
    const struct {
        const char* name;
        QByteArray html;
        QByteArray limited; // empty: left as it is
    } cases[] = {
        {"within the bound", times("<div>", max) + "x" + times("</div>", max), {}},
        {"past it", times("<div>", max + 88) + "x" + times("</div>", max + 88),
         times("<div>", max) + "x" + times("</div>", max)},
        {"a self-closing slash is no end in HTML", times("<div/>", max + 1) + "x",
         times("<div/>", max) + "x"},
        {"raw text past the bound goes with its element",
         times("<i>", max) + "<script>a<b>c</script>d" + times("</i>", max),
         times("<i>", max) + "d" + times("</i>", max)},
        {"tags inside raw text are text", "<script>" + times("<div>", 2 * max) + "</script>", {}},
        {"a paragraph ends the one before", times("<p>x", 2 * max), {}},
        {"void elements do not nest", times("<br><img src=a>", 2 * max), {}},
        {"self-closed in SVG", "<svg>" + times("<path d='>'/>", 2 * max) + "</svg>", {}},
        {"comments are skipped", "<!--" + times("<div>", 2 * max) + "-->", {}},
        {"end tags of kept elements close what they closed",
         times("<div><span>", max / 2) + times("</div>", max / 2) + times("<div>", max / 2),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray got = HtmlNesting::limit(c.html, max);
        EXPECT_EQ(got, c.limited.isEmpty() ? c.html : c.limited);
    }
}

// The parse itself applies the bound. The 20,000 nested divs end up no deeper than kMaxDepth, yet
// the text at the bottom survives.
TEST(HtmlNesting, AHostilePageParsesNoDeeperThanTheBound) {
    const int depth = 20000;
    const QString html = QStringLiteral("<html><body>") + QString(QStringLiteral("<div>")).repeated(depth) +
                         QStringLiteral("deep") + QString(QStringLiteral("</div>")).repeated(depth);
    HtmlDocument doc = HtmlDocument::parse(html);
    // Down the chain of nested elements from the body to the text at its bottom.
    int deepest = 0;
    // Walks lastChild from the body down to the leaf, counting one step for each level.
    for (int i = doc.selectFirst(QStringLiteral("body")); doc.node(i).lastChild >= 0;
         i = doc.node(i).lastChild)
        ++deepest;
    EXPECT_LE(deepest, HtmlDocument::kMaxDepth);
    // The text survives even though the divs opened past the bound were dropped.
    EXPECT_EQ(LinkContentService::extractMainContent(doc), QStringLiteral("deep"));
}
