#pragma once
// Links to the video site: recognising them, and turning one into a LinkContent with the video's
// title, description, channel and caption transcript, or the site's oEmbed answer when the watch
// page cannot be used. The site's hosts are the service bases "youtube" (watch page and oEmbed) and
// "youtube_short" (short links), so tests point them at a local server.

#include "models/LinkContent.h"
#include "platform/Scheduler.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

class YouTubeService {
public:
    static constexpr Scheduler::Duration kPageTimeout = std::chrono::seconds(20);
    static constexpr Scheduler::Duration kCaptionTimeout = std::chrono::seconds(15);
    static constexpr Scheduler::Duration kOEmbedTimeout = std::chrono::seconds(10);
    static constexpr qsizetype kMaxDescription = 1000;
    static constexpr qsizetype kMaxTranscript = 8000;

    static YouTubeService& instance();

    static QUrl mainBase();
    static QUrl shortBase();

    std::optional<QString> extractVideoId(const QString& url) const;
    bool isYouTubeUrl(const QString& url) const { return extractVideoId(url).has_value(); }
    // Never fails: nothing when neither the watch page nor oEmbed gave anything.
    QCoro::Task<std::optional<LinkContent>> fetchVideoContent(QString url);

    struct PageData {
        std::optional<QString> title;
        std::optional<QString> description;
        std::optional<QString> channelName;
        std::optional<QString> captionsUrl;
    };
    // Reads the player data embedded in a watch page; nothing when it is missing or malformed.
    // Throws when a field has the wrong kind.
    static std::optional<PageData> parseWatchPage(const QString& html);
    // The chosen caption track's address with the JSON format asked for, or nothing.
    static std::optional<QString> chooseCaptionsUrl(const nlohmann::json& player);
    // The transcript of a caption document, or nothing when it holds no text.
    static std::optional<QString> parseTranscript(const QString& json);
    static QString _buildContent(const std::optional<QString>& channel,
                                 const std::optional<QString>& description,
                                 const std::optional<QString>& transcript);

private:
    YouTubeService() = default;
    QCoro::Task<std::optional<PageData>> _fetchPageData(QString id);
    QCoro::Task<std::optional<QString>> _fetchTranscript(QString captionsUrl);
    QCoro::Task<std::optional<LinkContent>> _fetchOEmbed(QString url);
};
