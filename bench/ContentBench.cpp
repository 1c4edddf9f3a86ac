#include "platform/Console.h"
#include "services/content/HtmlDocument.h"
#include "services/content/LinkContentService.h"
#include "services/content/ThumbnailService.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <gumbo.h>

namespace {

// About 1 MB of an ordinary article page: site furniture around a long article of paragraphs with
// inline markup, lists, quotes, code and tables.
QString articlePage() {
    QString html =
        QStringLiteral("<!DOCTYPE html><html><head><title>Article</title>"
                       "<meta property=\"og:title\" content=\"A long read\"></head><body>"
                       "<header><nav><a href=\"/\">Home</a><a href=\"/about\">About</a></nav></header>"
                       "<article><h1>A long read</h1>");
    int section = 0;
    while (html.size() < 1'000'000) {
        ++section;
        html += QStringLiteral("<h2>Section %1</h2>").arg(section);
        for (int p = 0; p < 4; ++p)
            html += QStringLiteral(
                        "<p>Lorem ipsum <strong>dolor</strong> sit amet, <em>consectetur</em> adipiscing "
                        "elit, sed do <a href=\"https://example.com/%1/%2\">eiusmod tempor</a> incididunt "
                        "ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
                        "exercitation <code>ullamco</code> laboris.</p>")
                        .arg(section)
                        .arg(p);
        html +=
            QStringLiteral("<ul><li>First point</li><li>Second point<ol><li>Nested</li></ol></li></ul>"
                           "<blockquote><p>A quoted line.</p></blockquote>"
                           "<pre><code>for (int i = 0; i &lt; n; ++i) sum += i;</code></pre>"
                           "<table><tr><th>Key</th><th>Value</th></tr><tr><td>a</td><td>1</td></tr></table>"
                           "<div class=\"share-buttons\"><a href=\"#\">Share</a></div>"
                           "<img src=\"/img/%1.png\" alt=\"Figure %1\">")
                .arg(section);
    }
    html += QStringLiteral("</article><aside>Related</aside><footer>Footer</footer></body></html>");
    return html;
}

} // namespace

static void BM_HtmlToMarkdownArticle(benchmark::State& state) {
    const QString html = articlePage();
    auto previous = Console::setSink([](const QString&) {});
    for (auto _ : state) {
        HtmlDocument doc = HtmlDocument::parse(html);
        auto content = LinkContentService::extractMainContent(doc);
        benchmark::DoNotOptimize(content);
    }
    Console::setSink(previous);
    state.counters["page_bytes"] = double(html.toUtf8().size());
}
BENCHMARK(BM_HtmlToMarkdownArticle)->Unit(benchmark::kMillisecond);

// The same page without the parser's share: stripping, the choice of the main element and the
// Markdown conversion of an already parsed document.
static void BM_HtmlToMarkdownParsedArticle(benchmark::State& state) {
    const QString html = articlePage();
    auto previous = Console::setSink([](const QString&) {});
    for (auto _ : state) {
        state.PauseTiming();
        HtmlDocument doc = HtmlDocument::parse(html);
        state.ResumeTiming();
        auto content = LinkContentService::extractMainContent(doc);
        benchmark::DoNotOptimize(content);
        state.PauseTiming();
        doc = HtmlDocument::parse(QString()); // the old tree is freed outside the measurement
        state.ResumeTiming();
    }
    Console::setSink(previous);
}
BENCHMARK(BM_HtmlToMarkdownParsedArticle)->Unit(benchmark::kMillisecond);

// The parser's share alone: gumbo's parse and the flat tree built over it.
static void BM_HtmlParseArticle(benchmark::State& state) {
    const QString html = articlePage();
    for (auto _ : state) {
        HtmlDocument doc = HtmlDocument::parse(html);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_HtmlParseArticle)->Unit(benchmark::kMillisecond);

static void BM_Thumbnail24MegapixelJpeg(benchmark::State& state) {
    QByteArray jpeg;
    {
        // A photo-like gradient with detail, so the JPEG is of a realistic size.
        QImage photo(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = qRgb(x * 255 / 6000, y * 255 / 4000, (x ^ y) & 0xFF);
        }
        QBuffer b(&jpeg);
        b.open(QIODevice::WriteOnly);
        photo.save(&b, "JPEG", 90);
    }
    for (auto _ : state) {
        auto thumb = ThumbnailService::_resizeImage({jpeg, 400});
        benchmark::DoNotOptimize(thumb);
    }
    state.counters["jpeg_bytes"] = double(jpeg.size());
}
BENCHMARK(BM_Thumbnail24MegapixelJpeg)->Unit(benchmark::kMillisecond);

// The parser alone on the same page, in the same run: gumbo's own parse of the page's bytes and
// the release of its tree, with nothing of ours around it. The whole extraction above is measured
// against this.
static void BM_GumboAloneArticle(benchmark::State& state) {
    const QByteArray utf8 = articlePage().toUtf8();
    for (auto _ : state) {
        GumboOutput* output =
            gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
        benchmark::DoNotOptimize(output);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
}
BENCHMARK(BM_GumboAloneArticle)->Unit(benchmark::kMillisecond);

namespace {
QString repeated(const char* piece, int times) {
    return QString::fromLatin1(piece).repeated(times);
}
} // namespace

// Hostile pages under the 5 MiB cap, read whole as a fetched page is: 100,000 nested elements; 5 MiB
// of nested elements; and 5 MiB of empty elements side by side at the deepest kept depth.
static void BM_HostilePage(benchmark::State& state) {
    QString html;
    switch (state.range(0)) {
    case 0:
        html = repeated("<div>", 100000) + QStringLiteral("deep") + repeated("</div>", 100000);
        break;
    case 1:
        html = repeated("<div>", 5 * 1024 * 1024 / 5);
        break;
    default:
        html = repeated("<div>", HtmlDocument::kMaxDepth) + repeated("<b></b>", 5 * 1024 * 1024 / 7);
        break;
    }
    auto previous = Console::setSink([](const QString&) {});
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkContentService::extractPage(html));
    Console::setSink(previous);
    state.SetLabel(state.range(0) == 0   ? "100k nested"
                   : state.range(0) == 1 ? "5 MiB nested"
                                         : "5 MiB at depth");
    state.counters["page_bytes"] = double(html.toUtf8().size());
}
BENCHMARK(BM_HostilePage)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
