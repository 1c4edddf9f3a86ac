#include "LinkContentService.h"

#include "HtmlDocument.h"
#include "WebBody.h"
#include "YouTubeService.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/NetworkAddress.h"
#include "utils/TextWhitespace.h"

#include <QCoroFuture>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

const QRegularExpression& urlPattern() {
    static const QRegularExpression re(
        QStringLiteral("https?://[^%1<>\\[\\]\"]+").arg(TextWhitespace::regexClass()),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QString kRemovedSelectors = QStringLiteral(
    "script, style, nav, header, footer, aside, iframe, noscript, .sidebar, .comments, .advertisement, .ad, "
    ".social-share, .toc, .toc-container, .table-of-contents, [class*=\"share\"], [class*=\"social\"], "
    "astro-island, .mermaid, pre.mermaid, [data-astro-cid], .md\\:hidden");

const QStringList kMainSelectors = {QStringLiteral(".prose"),
                                    QStringLiteral(".markdown-body"),
                                    QStringLiteral("[itemprop=\"articleBody\"]"),
                                    QStringLiteral(".post-content"),
                                    QStringLiteral(".article-content"),
                                    QStringLiteral(".entry-content"),
                                    QStringLiteral(".blog-post"),
                                    QStringLiteral(".blog-content"),
                                    QStringLiteral(".post-body"),
                                    QStringLiteral(".article-body"),
                                    QStringLiteral("article > .content"),
                                    QStringLiteral("main > .content"),
                                    QStringLiteral("article"),
                                    QStringLiteral("main"),
                                    QStringLiteral("[role=\"main\"]"),
                                    QStringLiteral(".content"),
                                    QStringLiteral("#content")};

// The content attribute of the first element of each selector, in the order given: the first one
// that is not empty. All the selectors are looked for in one walk of the page.
std::optional<QString> firstContent(const HtmlDocument& doc, const QStringList& selectors) {
    for (int el : doc.firstMatches(selectors)) {
        if (el < 0) continue;
        auto value = doc.attribute(el, "content");
        if (value && !value->isEmpty()) return value;
    }
    return std::nullopt;
}

// A link the person wrote to a local address was meant; a public page may not lead the app to one.
QCoro::Task<bool> redirectAllowed(QString linkHost, QUrl target) {
    if (co_await NetworkAddress::hostIsLocal(linkHost)) co_return true;
    const bool local = co_await NetworkAddress::hostIsLocal(target.host());
    co_return !local;
}

std::function<void()> pageReadObserver();

struct PageRead {
    LinkContentService::PageParts parts;
    QStringList log;
    std::exception_ptr error;
};

// Not a coroutine: GCC 12 frees a coroutine's local twice when it is moved into a lambda's capture.
QFuture<PageRead> readInWorker(HttpResponse response) {
    return QtConcurrent::run([response = std::move(response)]() {
        PageRead out;
        try {
            if (const auto observer = pageReadObserver()) observer();
            const QString html = WebBody::readText(response, WebBody::Expect::Page);
            out.parts = LinkContentService::extractPage(html, &out.log);
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
}

std::mutex& pageReadObserverMutex() {
    static std::mutex m;
    return m;
}
std::function<void()>& pageReadObserverSlot() {
    static std::function<void()> observer;
    return observer;
}
std::function<void()> pageReadObserver() {
    std::lock_guard lock(pageReadObserverMutex());
    return pageReadObserverSlot();
}

} // namespace

LinkContentService::LinkContentService()
    : m_youTube(&YouTubeService::instance()) {}

LinkContentService& LinkContentService::instance() {
    static LinkContentService service;
    return service;
}

QStringList LinkContentService::extractUrls(const QString& text) {
    QStringList out;
    QSet<QString> seen;
    auto it = urlPattern().globalMatch(text);
    while (it.hasNext()) {
        const QString url = it.next().captured(0);
        if (!seen.contains(url)) {
            seen.insert(url);
            out << url;
        }
    }
    return out;
}

bool LinkContentService::containsUrls(const QString& text) {
    return urlPattern().match(text).hasMatch();
}

QCoro::Task<QList<LinkContent>> LinkContentService::fetchAllLinkContent(QString text) {
    const QStringList urls = extractUrls(text);
    if (urls.isEmpty()) co_return {};
    Console::print(QStringLiteral("LinkContentService: Found %1 URLs to fetch").arg(urls.size()));

    // After the limit the fetch under way finishes on its own, but no further address is started;
    // the pages fetched by then are kept.
    struct Run {
        bool expired = false;
        QList<LinkContent> results;
    };
    auto state = std::make_shared<Run>();
    auto run = [](LinkContentService* self, QStringList list, std::shared_ptr<Run> st) -> QCoro::Task<void> {
        for (const QString& url : list) {
            if (st->expired) break;
            auto content = co_await self->fetchLinkContent(url);
            if (content && !st->expired) st->results << std::move(*content);
        }
    };
    try {
        QCoro::Task<void> all = run(this, urls, state);
        const bool finished = co_await Scheduler::instance().withTimeout(std::move(all), kNoteTimeout);
        if (!finished) {
            state->expired = true;
            Console::print(QStringLiteral("LinkContentService: fetchAllLinkContent timed out after 90s"));
        }
        QList<LinkContent> kept = state->results;
        co_return kept;
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("LinkContentService: fetchAllLinkContent error: %1")
                           .arg(QString::fromUtf8(e.what())));
    } catch (...) {
        Console::print(QStringLiteral("LinkContentService: fetchAllLinkContent error: unknown error"));
    }
    co_return {};
}

QCoro::Task<std::optional<LinkContent>> LinkContentService::fetchLinkContent(QString url) {
    if (m_youTube->isYouTubeUrl(url)) {
        Console::print(QStringLiteral("LinkContentService: Routing YouTube URL to YouTubeService"));
        co_return co_await m_youTube->fetchVideoContent(url);
    }
    try {
        co_return co_await fetchPage(url);
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("LinkContentService: Error fetching %1: %2")
                           .arg(url, QString::fromUtf8(e.what())));
    } catch (...) {
        Console::print(QStringLiteral("LinkContentService: Error fetching %1: unknown error").arg(url));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<LinkContent>> LinkContentService::fetchPage(QString url) {
    Console::print(QStringLiteral("LinkContentService: Fetching content from %1").arg(url));
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        throw std::runtime_error("Invalid URL: " + url.toStdString());

    HttpRequest request;
    request.url = parsed;
    request.headers = {{"User-Agent", kUserAgent}, {"Accept", kAccept}};
    request.timeout = kPageTimeout;
    request.maxBodyBytes = WebBody::kMaxBodyBytes;
    request.allowRedirect = [host = parsed.host()](QUrl target) {
        return redirectAllowed(host, std::move(target));
    };
    HttpResponse response = co_await HttpClient::instance().send(std::move(request));
    if (!response.hasResponse()) throw std::runtime_error(response.error.toStdString());
    if (response.status != 200) {
        Console::print(QStringLiteral("LinkContentService: Failed to fetch %1 - status %2")
                           .arg(url)
                           .arg(response.status));
        co_return std::nullopt;
    }

    // Decoding, parsing and converting a page of up to 5 MiB takes long enough to freeze the window.
    QFuture<PageRead> reading = readInWorker(std::move(response));
    PageRead read = co_await reading;
    for (const QString& line : read.log)
        Console::print(line);
    if (read.error) std::rethrow_exception(read.error);
    co_return LinkContent{url, std::move(read.parts.title), std::move(read.parts.description),
                          std::move(read.parts.content)};
}

void LinkContentService::_say(QStringList* log, const QString& line) {
    if (log)
        log->append(line);
    else
        Console::print(line);
}

void LinkContentService::setPageReadObserver(std::function<void()> observer) {
    std::lock_guard lock(pageReadObserverMutex());
    pageReadObserverSlot() = std::move(observer);
}

LinkContentService::PageParts LinkContentService::extractPage(const QString& html, QStringList* log) {
    HtmlDocument doc = HtmlDocument::parse(html);
    PageParts parts;
    parts.title = extractTitle(doc);
    parts.description = extractDescription(doc);
    parts.content = extractMainContent(doc, log);

    _say(log, QStringLiteral("LinkContentService: Extracted title: %1")
                  .arg(parts.title.value_or(QStringLiteral("null"))));
    if (parts.description)
        _say(log, QStringLiteral("LinkContentService: Extracted description: %1...")
                      .arg(parts.description->left(100)));
    if (!parts.content) {
        _say(log, QStringLiteral("LinkContentService: No main content extracted"));
    } else {
        const QString preview = parts.content->size() > 200 ? parts.content->left(200) : *parts.content;
        _say(log, QStringLiteral("LinkContentService: Content preview:\n%1").arg(preview));
    }
    return parts;
}

std::optional<QString> LinkContentService::extractTitle(const HtmlDocument& doc) {
    static const QStringList tags = {QStringLiteral("meta[property=\"og:title\"]"),
                                     QStringLiteral("meta[name=\"twitter:title\"]")};
    if (auto t = firstContent(doc, tags)) return t;
    // The title element may be present but empty: that still counts as the title.
    const int title = doc.selectFirst(QStringLiteral("title"));
    if (title >= 0) return TextWhitespace::trim(doc.textContent(title));
    return std::nullopt;
}

std::optional<QString> LinkContentService::extractDescription(const HtmlDocument& doc) {
    static const QStringList tags = {QStringLiteral("meta[property=\"og:description\"]"),
                                     QStringLiteral("meta[name=\"twitter:description\"]"),
                                     QStringLiteral("meta[name=\"description\"]")};
    return firstContent(doc, tags);
}

std::optional<QString> LinkContentService::extractMainContent(HtmlDocument& doc, QStringList* log) {
    doc.removeMatching(kRemovedSelectors);

    auto [group, main] = doc.firstMatchingGroup(kMainSelectors);
    QString used;
    if (main >= 0) {
        used = kMainSelectors[group];
    } else {
        main = doc.selectFirst(QStringLiteral("body"));
        used = QStringLiteral("body (fallback)");
    }
    _say(log, QStringLiteral("LinkContentService: Found content using selector: %1").arg(used));
    if (main < 0) return std::nullopt;

    return _mainElementContent(doc, main, log);
}
