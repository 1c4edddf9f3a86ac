/*
 * Checks how video links are handled, first through the pure helpers and then through whole
 * fetches against a local fake HTTP server. The helpers are id extraction, caption track choice,
 * transcript parsing and content layout with its cuts, each checked against a table of cases. The
 * VideoSite fixture points the "youtube" service base at the fake server in SetUp and clears it in
 * TearDown, so a fetch reaches only the handlers a test registers with server.onGet. A fetch reads
 * the watch page, takes the player JSON embedded in it, then fetches the chosen caption track's
 * baseUrl from the same server. When the page or its data fails, it asks /oembed instead.
 */
#include "services/content/YouTubeService.h"
#include "FakeHttpServer.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "platform/ServiceBases.h"
#include "services/content/LinkContentService.h"

#include <gtest/gtest.h>

using json = nlohmann::json;

namespace {

// Eleven characters long; the table below expects a ten-character value after v= to yield no id,
// and extra characters after the eleventh to be ignored.
const QString kId = QStringLiteral("dQw4w9WgXcQ");

class VideoSite : public ::testing::Test {
protected:
    // The override makes the service send its requests to the fake server, and it must be in place
    // before the test body starts a fetch.
    void SetUp() override { ServiceBases::setOverride(QStringLiteral("youtube"), server.url().toString()); }
    // Clearing the overrides keeps this fixture's base from leaking into tests that run after it.
    void TearDown() override { ServiceBases::clearOverrides(); }

    // The link sits on the fake server's host, yet WatchPageCaptionsAndHeaders shows
    // LinkContentService still routes it to YouTubeService.
    QString watchLink() const { return server.url(QStringLiteral("/watch?v=") + kId).toString(); }

    // The player object is followed by a second script assignment with its own braces, so the page
    // parser has to stop at the end of the player object and not at a later closing brace.
    void serveWatchPage(const json& player) {
        const QByteArray page =
            "<html><head><title>video</title></head><body><script>var ytInitialPlayerResponse = " +
            QByteArray::fromStdString(player.dump()) + " ;var other = {\"a\": 1};</script></body></html>";
        // Registering a path again replaces its handler, as OEmbedWithoutAuthorAndOEmbedFailures
        // relies on, so each call serves only the latest page.
        server.onGet(QStringLiteral("/watch"), {200, {{"Content-Type", "text/html; charset=utf-8"}}, page});
    }
    // The baseUrl already carries a query, so the service appends "&fmt=json3" with an ampersand.
    // A track without kind counts as manual, and "asr" marks the automatic one.
    json captionTrack(const char* lang, const char* kind = nullptr) const {
        QString path = QStringLiteral("/api/timedtext?v=%1&lang=%2").arg(kId, QString::fromLatin1(lang));
        if (kind) path += QStringLiteral("&kind=") + QString::fromLatin1(kind);
        json t = {{"baseUrl", server.url(path).toString().toStdString()}, {"languageCode", lang}};
        if (kind) t["kind"] = kind;
        return t;
    }

    FakeHttpServer server;
};

// The first event carries only a start time and no segs, so the parser must skip events that have
// no segments.
json captionEvents(std::initializer_list<const char*> segments) {
    json segs = json::array();
    for (const char* s : segments)
        segs.push_back({{"utf8", s}});
    return {{"events", json::array({{{"tStartMs", 0}}, {{"segs", segs}}})}};
}

} // namespace

// Each case checks both calls, and isYouTubeUrl must be true exactly when an id comes out.
// Accepted: v among other parameters, short links, shorts and embed paths, plain http, a bare host
// inside text, upper-case host and parameter name, and trailing characters after the eleventh.
// Rejected: a ten-character id, a host whose dot is another character (so the dot is matched
// literally), and another domain.
TEST(YouTubeIds, RecognisesEveryLinkForm) {
    struct Case {
        const char* url;
        std::optional<QString> id;
    } cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", kId},
        {"https://youtube.com/watch?feature=share&t=42&v=dQw4w9WgXcQ&list=x", kId},
        {"https://youtu.be/dQw4w9WgXcQ?t=3", kId},
        {"https://www.youtube.com/shorts/dQw4w9WgXcQ", kId},
        {"http://youtube.com/embed/dQw4w9WgXcQ", kId},
        {"see m.youtube.com/watch?v=dQw4w9WgXcQ", kId},
        {"HTTPS://WWW.YOUTUBE.COM/WATCH?V=dQw4w9WgXcQ", kId},
        {"https://youtu.be/dQw4w9WgXcQandmore", kId},
        {"https://www.youtube.com/watch?v=dQw4w9WgXc", std::nullopt},
        {"https://youtubeXcom/watch?v=dQw4w9WgXcQ", std::nullopt},
        {"https://example.com/watch?v=dQw4w9WgXcQ", std::nullopt},
    };
    for (const auto& c : cases) {
        // Streaming c.url into the assertion names the failing link in the test output.
        EXPECT_EQ(YouTubeService::instance().extractVideoId(QString::fromLatin1(c.url)), c.id) << c.url;
        EXPECT_EQ(YouTubeService::instance().isYouTubeUrl(QString::fromLatin1(c.url)), c.id.has_value())
            << c.url;
    }
}

// Traced choices: with a manual and an automatic English track the automatic one wins. "EN"
// matches English regardless of case. "en-US" does not count as English, so the fr track is taken.
// No tracks, or a track without baseUrl, gives no address.
TEST(YouTubeCaptions, TrackChoice) {
    auto track = [](const char* lang, const char* kind, const char* base) {
        json t = {{"languageCode", lang}, {"baseUrl", base}};
        if (kind) t["kind"] = kind;
        return t;
    };
    // Wraps the tracks at captions.playerCaptionsTracklistRenderer.captionTracks, the path
    // chooseCaptionsUrl reads.
    auto player = [](json tracks) {
        return json{{"captions", {{"playerCaptionsTracklistRenderer", {{"captionTracks", tracks}}}}}};
    };
    struct Case {
        json tracks;
        std::optional<QString> url;
    } cases[] = {
        {json::array({track("en", nullptr, "https://c/manual"), track("en", "asr", "https://c/auto")}),
         QStringLiteral("https://c/auto&fmt=json3")},
        {json::array({track("fr", nullptr, "https://c/fr"), track("EN", nullptr, "https://c/en")}),
         QStringLiteral("https://c/en&fmt=json3")},
        {json::array({track("fr", nullptr, "https://c/fr"), track("en-US", "asr", "https://c/us")}),
         QStringLiteral("https://c/fr&fmt=json3")},
        {json::array(), std::nullopt},
        {json::array({json{{"languageCode", "en"}}}), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YouTubeService::chooseCaptionsUrl(player(c.tracks)), c.url) << c.tracks.dump();
    // A player with no captions key at all yields nullopt rather than throwing.
    EXPECT_EQ(YouTubeService::chooseCaptionsUrl(json::object()), std::nullopt);
    // Addresses come from the page: a local file is never read.
    EXPECT_THROW(
        YouTubeService::chooseCaptionsUrl(player(json::array({track("en", "asr", "file:///etc/passwd?")}))),
        std::runtime_error);
}

// Traced rules: segments are joined with single spaces, and segments that hold only a newline are
// dropped. Trailing spaces are trimmed, so "Hello","\n","world  ","again" becomes "Hello world
// again". A newline inside a segment stays but the indentation after it goes. A segment without
// utf8 is skipped, and nothing left, or no events key, gives nullopt.
TEST(YouTubeCaptions, TranscriptFromCaptionJson) {
    struct Case {
        json doc;
        std::optional<QString> transcript;
    } cases[] = {
        {captionEvents({"Hello", "\n", "world  ", "again"}), QStringLiteral("Hello world again")},
        {captionEvents({"line one\n   next", "x"}), QStringLiteral("line one\nnext x")},
        {captionEvents({"\n", "\n"}), std::nullopt},
        {json{{"events",
               json::array({{{"segs", json::array({json{{"tOffsetMs", 1}}, json{{"utf8", "kept"}}})}}})}},
         QStringLiteral("kept")},
        {json::object(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YouTubeService::parseTranscript(QString::fromStdString(c.doc.dump())), c.transcript)
            << c.doc.dump();
}

TEST(YouTubeContent, LayoutAndCuts) {
    // Sections come in the order channel line, description, transcript, joined by one blank line.
    EXPECT_EQ(YouTubeService::_buildContent(QStringLiteral("Chan"), QStringLiteral("Desc"),
                                            QStringLiteral("Words")),
              QStringLiteral("**Channel:** Chan\n\n## Description\nDesc\n\n## Transcript\nWords"));
    // An empty description is left out like an absent one, so nothing given yields an empty
    // string.
    EXPECT_EQ(YouTubeService::_buildContent(std::nullopt, QStringLiteral(""), std::nullopt), QString());
    // 1001 characters is one over the description limit: the first 1000 are kept and "..." is
    // appended, while exactly 1000 stays whole.
    const QString longDescription(1001, QLatin1Char('d'));
    EXPECT_EQ(YouTubeService::_buildContent(std::nullopt, longDescription, std::nullopt),
              QStringLiteral("## Description\n") + QString(1000, QLatin1Char('d')) + QStringLiteral("..."));
    EXPECT_EQ(YouTubeService::_buildContent(std::nullopt, QString(1000, QLatin1Char('d')), std::nullopt),
              QStringLiteral("## Description\n") + QString(1000, QLatin1Char('d')));
    // The transcript limit is 8000: 8001 characters keep the first 8000 plus a truncation note,
    // and exactly 8000 gets no note.
    EXPECT_EQ(YouTubeService::_buildContent(std::nullopt, std::nullopt, QString(8001, QLatin1Char('t'))),
              QStringLiteral("## Transcript\n") + QString(8000, QLatin1Char('t')) +
                  QStringLiteral("\n\n*[Transcript truncated...]*"));
    EXPECT_EQ(YouTubeService::_buildContent(std::nullopt, std::nullopt, QString(8000, QLatin1Char('t'))),
              QStringLiteral("## Transcript\n") + QString(8000, QLatin1Char('t')));
}

// Runs the whole path through LinkContentService. Both tracks are English, so the automatic one is
// fetched with fmt=json3. The returned description keeps all 1001 characters while content cuts
// it. "Hi there" is the 8 characters the log reports.
TEST_F(VideoSite, WatchPageCaptionsAndHeaders) {
    const QString description(1001, QLatin1Char('d'));
    serveWatchPage(
        {{"videoDetails",
          {{"title", "A video"}, {"shortDescription", description.toStdString()}, {"author", "Chan"}}},
         {"captions",
          {{"playerCaptionsTracklistRenderer",
            {{"captionTracks", json::array({captionTrack("en"), captionTrack("en", "asr")})}}}}}});
    server.onGet(QStringLiteral("/api/timedtext"),
                 {200,
                  {{"Content-Type", "application/json"}},
                  QByteArray::fromStdString(captionEvents({"Hi", "there"}).dump())});

    // The capture is created before the fetch so the routing and success log lines are recorded.
    ConsoleCapture console;
    auto r = runTask(LinkContentService::instance().fetchLinkContent(watchLink()));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->url, watchLink());
    EXPECT_EQ(r->title, QStringLiteral("A video"));
    EXPECT_EQ(r->description, description);
    EXPECT_EQ(r->content, QStringLiteral("**Channel:** Chan\n\n## Description\n") +
                              QString(1000, QLatin1Char('d')) +
                              QStringLiteral("...\n\n## Transcript\nHi there"));
    EXPECT_TRUE(
        console.contains(QStringLiteral("LinkContentService: Routing YouTube URL to YouTubeService")));
    EXPECT_TRUE(console.contains(
        QStringLiteral("YouTubeService: Successfully fetched content for %1 (transcript: 8 chars)")
            .arg(kId)));

    // Exactly one request per path shows no retries. The watch page is asked for with a
    // browser-like User-Agent and Accept-Language, and the caption request with a shorter
    // User-Agent.
    const auto watch = server.requestsTo(QStringLiteral("/watch"));
    ASSERT_EQ(watch.size(), 1);
    EXPECT_EQ(watch[0].query.queryItemValue(QStringLiteral("v")), kId);
    EXPECT_EQ(watch[0].header("User-Agent"),
              QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/120.0.0.0 Safari/537.36"));
    EXPECT_EQ(watch[0].header("Accept-Language"), QByteArray("en-US,en;q=0.9"));
    const auto captions = server.requestsTo(QStringLiteral("/api/timedtext"));
    ASSERT_EQ(captions.size(), 1);
    EXPECT_EQ(captions[0].query.queryItemValue(QStringLiteral("kind")), QStringLiteral("asr"));
    EXPECT_EQ(captions[0].query.queryItemValue(QStringLiteral("fmt")), QStringLiteral("json3"));
    EXPECT_EQ(captions[0].header("User-Agent"), QByteArray("Mozilla/5.0"));
}

// With no shortDescription and no author, the description comes from
// microformat.playerMicroformatRenderer.description.simpleText. A 500 from the caption address
// only drops the transcript section; the result is still returned.
TEST_F(VideoSite, DescriptionFromMicroformatAndNoTranscriptWhenCaptionsFail) {
    json track = captionTrack("en");
    serveWatchPage(
        {{"videoDetails", {{"title", "T"}}},
         {"microformat", {{"playerMicroformatRenderer", {{"description", {{"simpleText", "From micro"}}}}}}},
         {"captions", {{"playerCaptionsTracklistRenderer", {{"captionTracks", json::array({track})}}}}}});
    server.onGet(QStringLiteral("/api/timedtext"), {500, {}, "down"});
    auto r = runTask(YouTubeService::instance().fetchVideoContent(watchLink()));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->title, QStringLiteral("T"));
    EXPECT_EQ(r->description, QStringLiteral("From micro"));
    EXPECT_EQ(r->content, QStringLiteral("## Description\nFrom micro"));
}

// A 429 on the watch page leads to oEmbed. Its author_name becomes the description as "By Chan"
// and content stays absent.
TEST_F(VideoSite, RateLimitedWatchPageFallsBackToOEmbed) {
    server.onGet(QStringLiteral("/watch"), {429, {}, "slow down"});
    server.onGet(
        QStringLiteral("/oembed"),
        {200, {{"Content-Type", "application/json"}}, R"({"title":"Embedded","author_name":"Chan"})"});
    ConsoleCapture console;
    auto r = runTask(YouTubeService::instance().fetchVideoContent(watchLink()));
    EXPECT_EQ(
        r, (LinkContent{watchLink(), QStringLiteral("Embedded"), QStringLiteral("By Chan"), std::nullopt}));
    EXPECT_TRUE(console.contains(QStringLiteral("YouTubeService: Page fetch failed with status 429")));
    EXPECT_TRUE(console.contains(
        QStringLiteral("YouTubeService: Failed to fetch page data, falling back to oEmbed")));
    const auto oembed = server.requestsTo(QStringLiteral("/oembed"));
    ASSERT_EQ(oembed.size(), 1);
    // The watch link is percent-encoded as the url parameter and format=json follows it.
    EXPECT_EQ(oembed[0].target,
              QByteArray("/oembed?url=") + QUrl::toPercentEncoding(watchLink()) + "&format=json");
}

// A page without player data also falls back to oEmbed, and a missing author_name leaves the
// description absent. A 404 or an unparsable body from oEmbed gives nullopt, the latter with a
// logged failure.
TEST_F(VideoSite, OEmbedWithoutAuthorAndOEmbedFailures) {
    server.onGet(QStringLiteral("/watch"),
                 {200, {{"Content-Type", "text/html"}}, "<html>no player data</html>"});
    server.onGet(QStringLiteral("/oembed"),
                 {200, {{"Content-Type", "application/json"}}, R"({"title":"Only title"})"});
    EXPECT_EQ(runTask(YouTubeService::instance().fetchVideoContent(watchLink())),
              (LinkContent{watchLink(), QStringLiteral("Only title"), std::nullopt, std::nullopt}));

    server.onGet(QStringLiteral("/oembed"), {404, {}, "no"});
    EXPECT_EQ(runTask(YouTubeService::instance().fetchVideoContent(watchLink())), std::nullopt);

    server.onGet(QStringLiteral("/oembed"), {200, {{"Content-Type", "application/json"}}, "{not json"});
    ConsoleCapture console;
    EXPECT_EQ(runTask(YouTubeService::instance().fetchVideoContent(watchLink())), std::nullopt);
    EXPECT_TRUE(console.contains(QStringLiteral("YouTubeService: oEmbed fallback failed: ")));
}

// A title of the wrong JSON type raises an error while reading the page, which is logged and still
// ends in the oEmbed fallback.
TEST_F(VideoSite, WrongKindOfFieldFallsBackToOEmbed) {
    serveWatchPage({{"videoDetails", {{"title", 42}}}});
    server.onGet(QStringLiteral("/oembed"),
                 {200, {{"Content-Type", "application/json"}}, R"({"title":"Embedded"})"});
    ConsoleCapture console;
    auto r = runTask(YouTubeService::instance().fetchVideoContent(watchLink()));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->title, QStringLiteral("Embedded"));
    EXPECT_TRUE(console.contains(QStringLiteral("YouTubeService: Error fetching video content: ")));
}
