#pragma once
// Finds the web addresses in a note's text and turns each linked page into a LinkContent: its
// title, its description and its main content as Markdown. Video links go to YouTubeService.

#include "models/LinkContent.h"
#include "platform/Scheduler.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class HtmlDocument;
class YouTubeService;

class LinkContentService {
public:
    static constexpr Scheduler::Duration kPageTimeout = std::chrono::seconds(15);
    static constexpr Scheduler::Duration kNoteTimeout = std::chrono::seconds(90);
    static constexpr qsizetype kMaxContentLength = 10000;
    static constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; Lorelight/1.0)";
    static constexpr const char* kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

    static LinkContentService& instance();

    // Every address in the text, each once, in order of first appearance.
    static QStringList extractUrls(const QString& text);
    static bool containsUrls(const QString& text);

    // One result per address that could be fetched, in address order; empty on any failure and when
    // the whole run passes its time limit.
    QCoro::Task<QList<LinkContent>> fetchAllLinkContent(QString text);
    // Never fails: nothing when the page could not be fetched or read.
    QCoro::Task<std::optional<LinkContent>> fetchLinkContent(QString url);

    struct PageParts {
        std::optional<QString> title;
        std::optional<QString> description;
        std::optional<QString> content;
    };
    // Title, description and main content of a decoded page, with the console lines of each step:
    // printed, or collected in `log` (a page is read on a worker thread, and the console is the
    // UI thread's).
    static PageParts extractPage(const QString& html, QStringList* log = nullptr);

    static std::optional<QString> extractTitle(const HtmlDocument& doc);
    static std::optional<QString> extractDescription(const HtmlDocument& doc);
    // Strips the page furniture from `doc`, picks the main element and converts it.
    static std::optional<QString> extractMainContent(HtmlDocument& doc, QStringList* log = nullptr);
    // Markdown of one element and everything below it.
    static QString _htmlToMarkdown(const HtmlDocument& doc, int element);
    // The Markdown of the main element as kept: breaks collapsed, trimmed, cut at the limit;
    // nothing when empty.
    static std::optional<QString> _mainElementContent(const HtmlDocument& doc, int element,
                                                      QStringList* log = nullptr);

    // Told when a fetched page starts to be read, on the thread that reads it (tests).
    static void setPageReadObserver(std::function<void()> observer);

    YouTubeService& youTube() { return *m_youTube; }

private:
    LinkContentService();
    QCoro::Task<std::optional<LinkContent>> fetchPage(QString url);
    static void _say(QStringList* log, const QString& line);

    YouTubeService* m_youTube;
};
