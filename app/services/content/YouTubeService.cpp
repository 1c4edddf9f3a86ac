#include "YouTubeService.h"

#include "utils/TextWhitespace.h"
#include "WebBody.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/ServiceBases.h"

#include <QRegularExpression>

#include <stdexcept>

using json = nlohmann::json;

namespace {

// The host as written in links: without a leading "www." (the pattern allows one) and with the
// port when the base names one.
QString linkHost(const QUrl& base) {
    QString host = base.host();
    if (host.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) host = host.mid(4);
    if (base.port() > 0) host += QLatin1Char(':') + QString::number(base.port());
    return QRegularExpression::escape(host);
}

QUrl endpoint(const QString& path, const QString& encodedQuery) {
    QUrl base = YouTubeService::mainBase();
    QString root = base.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return QUrl(root + path + QLatin1Char('?') + encodedQuery, QUrl::TolerantMode);
}

std::optional<QString> optionalText(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::runtime_error(std::string("field ") + key + " is not a text");
    return QString::fromStdString(it->get<std::string>());
}

const json* child(const json* node, const char* key) {
    if (!node || !node->is_object()) return nullptr;
    auto it = node->find(key);
    return it == node->end() ? nullptr : &*it;
}

} // namespace

YouTubeService& YouTubeService::instance() {
    static YouTubeService service;
    return service;
}

QUrl YouTubeService::mainBase() {
    return ServiceBases::get(QStringLiteral("youtube"), QStringLiteral("https://www.youtube.com"));
}

QUrl YouTubeService::shortBase() {
    return ServiceBases::get(QStringLiteral("youtube_short"), QStringLiteral("https://youtu.be"));
}

std::optional<QString> YouTubeService::extractVideoId(const QString& url) const {
    const QString main = linkHost(mainBase()), shortHost = linkHost(shortBase());
    const QString id = QStringLiteral("([A-Za-z0-9_-]{11})");
    // The bases are settings, so the pattern is rebuilt when they change.
    static QString cachedKey;
    static QRegularExpression re;
    const QString key = main + QLatin1Char(' ') + shortHost;
    if (key != cachedKey) {
        re = QRegularExpression(
            QStringLiteral("(?:https?://)?(?:www\\.)?(?:%1/watch\\?(?:[^\\n\\r\\x{2028}\\x{2029}]*&)?v=%3"
                           "|%2/%3|%1/shorts/%3|%1/embed/%3)")
                .arg(main, shortHost, id),
            QRegularExpression::CaseInsensitiveOption);
        cachedKey = key;
    }
    const auto m = re.match(url);
    if (!m.hasMatch()) return std::nullopt;
    for (int group = 1; group <= 4; ++group)
        if (m.capturedStart(group) >= 0) return m.captured(group);
    return std::nullopt;
}

QCoro::Task<std::optional<LinkContent>> YouTubeService::fetchVideoContent(QString url) {
    const auto id = extractVideoId(url);
    if (!id) co_return std::nullopt;
    Console::print(QStringLiteral("YouTubeService: Fetching content for video %1").arg(*id));

    bool fallBack = false;
    try {
        const auto page = co_await _fetchPageData(*id);
        if (!page) {
            Console::print(
                QStringLiteral("YouTubeService: Failed to fetch page data, falling back to oEmbed"));
            fallBack = true;
        } else {
            std::optional<QString> transcript;
            if (page->captionsUrl) transcript = co_await _fetchTranscript(*page->captionsUrl);
            const QString content = _buildContent(page->channelName, page->description, transcript);
            Console::print(
                QStringLiteral("YouTubeService: Successfully fetched content for %1 (transcript: %2)")
                    .arg(*id, transcript ? QStringLiteral("%1 chars").arg(transcript->size())
                                         : QStringLiteral("none")));
            co_return LinkContent{url, page->title, page->description, content};
        }
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("YouTubeService: Error fetching video content: %1")
                           .arg(QString::fromUtf8(e.what())));
        fallBack = true;
    }
    if (fallBack) co_return co_await _fetchOEmbed(url);
    co_return std::nullopt;
}

QCoro::Task<std::optional<YouTubeService::PageData>> YouTubeService::_fetchPageData(QString id) {
    HttpRequest request;
    request.url = endpoint(QStringLiteral("/watch"), QStringLiteral("v=") + id);
    request.headers = {{"User-Agent",
                        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "Chrome/120.0.0.0 Safari/537.36"},
                       {"Accept-Language", "en-US,en;q=0.9"}};
    request.timeout = kPageTimeout;
    request.maxBodyBytes = WebBody::kMaxBodyBytes;
    const HttpResponse response = co_await HttpClient::instance().send(std::move(request));
    if (!response.hasResponse()) throw std::runtime_error(response.error.toStdString());
    if (response.status != 200) {
        Console::print(
            QStringLiteral("YouTubeService: Page fetch failed with status %1").arg(response.status));
        co_return std::nullopt;
    }
    co_return parseWatchPage(WebBody::readText(response, WebBody::Expect::Page));
}

std::optional<YouTubeService::PageData> YouTubeService::parseWatchPage(const QString& html) {
    static const QRegularExpression playerPattern(
        QStringLiteral("ytInitialPlayerResponse[%1]*=[%1]*(\\{[^\\n\\r\\x{2028}\\x{2029}]+?\\})[%1]*;")
            .arg(TextWhitespace::regexClass()));
    const auto m = playerPattern.match(html);
    if (!m.hasMatch()) {
        Console::print(QStringLiteral("YouTubeService: ytInitialPlayerResponse not found in page"));
        return std::nullopt;
    }
    json player;
    try {
        player = json::parse(m.captured(1).toStdString());
        if (!player.is_object()) throw std::runtime_error("not a JSON object");
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("YouTubeService: Failed to parse ytInitialPlayerResponse: %1")
                           .arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }

    PageData data;
    const json* details = child(&player, "videoDetails");
    if (details && !details->is_null()) {
        if (!details->is_object()) throw std::runtime_error("videoDetails is not an object");
        data.title = optionalText(*details, "title");
        data.description = optionalText(*details, "shortDescription");
        data.channelName = optionalText(*details, "author");
    }
    if (!data.description) {
        const json* simple =
            child(child(child(child(&player, "microformat"), "playerMicroformatRenderer"), "description"),
                  "simpleText");
        if (simple && simple->is_string())
            data.description = QString::fromStdString(simple->get<std::string>());
    }
    try {
        data.captionsUrl = chooseCaptionsUrl(player);
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("YouTubeService: Error extracting captions URL: %1")
                           .arg(QString::fromUtf8(e.what())));
        data.captionsUrl.reset();
    }
    return data;
}

std::optional<QString> YouTubeService::chooseCaptionsUrl(const json& player) {
    const json* tracks =
        child(child(child(&player, "captions"), "playerCaptionsTracklistRenderer"), "captionTracks");
    if (!tracks || tracks->is_null()) return std::nullopt;
    if (!tracks->is_array()) throw std::runtime_error("captionTracks is not a list");
    if (tracks->empty()) return std::nullopt;

    auto language = [](const json& track) {
        return optionalText(track, "languageCode").value_or(QString()).toLower();
    };
    const json* chosen = nullptr;
    for (const json& track : *tracks) {
        if (!track.is_object()) throw std::runtime_error("caption track is not an object");
        if (language(track) == QLatin1String("en") &&
            optionalText(track, "kind").value_or(QString()).contains(QLatin1String("asr"))) {
            chosen = &track;
            break;
        }
    }
    if (!chosen)
        for (const json& track : *tracks)
            if (language(track) == QLatin1String("en")) {
                chosen = &track;
                break;
            }
    if (!chosen) chosen = &tracks->front();

    const auto base = optionalText(*chosen, "baseUrl");
    if (!base) return std::nullopt;
    // The address comes from the page: only web addresses are followed, never local files.
    const QString scheme = QUrl(*base).scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        throw std::runtime_error("caption address is not a web address");
    return *base + QStringLiteral("&fmt=json3");
}

QCoro::Task<std::optional<QString>> YouTubeService::_fetchTranscript(QString captionsUrl) {
    try {
        HttpRequest request;
        request.url = QUrl(captionsUrl, QUrl::TolerantMode);
        request.headers = {{"User-Agent", "Mozilla/5.0"}};
        request.timeout = kCaptionTimeout;
        request.maxBodyBytes = WebBody::kMaxBodyBytes;
        const HttpResponse response = co_await HttpClient::instance().send(std::move(request));
        if (!response.hasResponse()) throw std::runtime_error(response.error.toStdString());
        if (response.status != 200) co_return std::nullopt;
        co_return parseTranscript(WebBody::readText(response, WebBody::Expect::Json));
    } catch (const std::exception& e) {
        Console::print(
            QStringLiteral("YouTubeService: Error fetching transcript: %1").arg(QString::fromUtf8(e.what())));
    }
    co_return std::nullopt;
}

std::optional<QString> YouTubeService::parseTranscript(const QString& text) {
    const json doc = json::parse(text.toStdString());
    if (!doc.is_object()) throw std::runtime_error("caption document is not a JSON object");
    const json* events = child(&doc, "events");
    if (!events || events->is_null()) return std::nullopt;
    if (!events->is_array()) throw std::runtime_error("events is not a list");

    QString out;
    for (const json& event : *events) {
        const json* segs = child(&event, "segs");
        if (!segs || segs->is_null()) continue;
        if (!segs->is_array()) throw std::runtime_error("segs is not a list");
        for (const json& seg : *segs) {
            const json* utf8 = child(&seg, "utf8");
            if (!utf8 || utf8->is_null()) continue;
            if (!utf8->is_string()) throw std::runtime_error("utf8 is not a text");
            const QString piece = QString::fromStdString(utf8->get<std::string>());
            if (TextWhitespace::isBlank(piece)) continue;
            out += piece + QLatin1Char(' ');
        }
    }
    out = TextWhitespace::trim(out);
    if (out.isEmpty()) return std::nullopt;
    static const QRegularExpression spaces(QStringLiteral(" {2,}"));
    static const QRegularExpression breakThenSpaces(QStringLiteral("\\n +"));
    out.replace(spaces, QStringLiteral(" "));
    out.replace(breakThenSpaces, QStringLiteral("\n"));
    out = TextWhitespace::trim(out);
    if (out.isEmpty()) return std::nullopt;
    return out;
}

QString YouTubeService::_buildContent(const std::optional<QString>& channel,
                                      const std::optional<QString>& description,
                                      const std::optional<QString>& transcript) {
    QString out;
    if (channel) out += QStringLiteral("**Channel:** ") + *channel + QStringLiteral("\n\n");
    if (description && !description->isEmpty()) {
        const QString cut = description->size() > kMaxDescription
                                ? description->left(kMaxDescription) + QStringLiteral("...")
                                : *description;
        out += QStringLiteral("## Description\n") + cut + QStringLiteral("\n\n");
    }
    if (transcript && !transcript->isEmpty()) {
        const QString cut =
            transcript->size() > kMaxTranscript
                ? transcript->left(kMaxTranscript) + QStringLiteral("\n\n*[Transcript truncated...]*")
                : *transcript;
        out += QStringLiteral("## Transcript\n") + cut + QLatin1Char('\n');
    }
    return TextWhitespace::trim(out);
}

QCoro::Task<std::optional<LinkContent>> YouTubeService::_fetchOEmbed(QString url) {
    try {
        const QString query = QStringLiteral("url=") +
                              QString::fromLatin1(QUrl::toPercentEncoding(url, "!~*'()")) +
                              QStringLiteral("&format=json");
        HttpRequest request;
        request.url = endpoint(QStringLiteral("/oembed"), query);
        request.timeout = kOEmbedTimeout;
        request.maxBodyBytes = WebBody::kMaxBodyBytes;
        const HttpResponse response = co_await HttpClient::instance().send(std::move(request));
        if (!response.hasResponse()) throw std::runtime_error(response.error.toStdString());
        if (response.status != 200) co_return std::nullopt;
        const json doc = json::parse(WebBody::readText(response, WebBody::Expect::Json).toStdString());
        if (!doc.is_object()) throw std::runtime_error("oEmbed answer is not a JSON object");
        const auto title = optionalText(doc, "title");
        const auto author = optionalText(doc, "author_name");
        std::optional<QString> description;
        if (author) description = QStringLiteral("By ") + *author;
        co_return LinkContent{url, title, description, std::nullopt};
    } catch (const std::exception& e) {
        Console::print(
            QStringLiteral("YouTubeService: oEmbed fallback failed: %1").arg(QString::fromUtf8(e.what())));
    }
    co_return std::nullopt;
}
