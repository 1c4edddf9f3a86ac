#pragma once
// LinkData: one web link of a note (also a link to a related note) — its URL, title, the fetched
// page as Markdown and when it was fetched. An immutable value with no copy operation: a changed
// link is a new LinkData.

#include "utils/Timestamp.h"

#include <QString>

#include <optional>

class LinkData {
public:
    struct Fields {
        std::optional<QString> title;
        std::optional<QString> content;
        std::optional<Timestamp> fetchedAt;
    };

    explicit LinkData(QString url, Fields fields = {});
    LinkData() = default; // an empty value for containers

    const QString& url() const { return m_url; }
    const std::optional<QString>& title() const { return m_title; }
    const std::optional<QString>& content() const { return m_content; }
    const std::optional<Timestamp>& fetchedAt() const { return m_fetchedAt; }

    // "LinkData(url: …, title: …, fetchedAt: …, content: <n> chars)", absent values as "null".
    QString toString() const;

private:
    QString m_url;
    std::optional<QString> m_title;
    std::optional<QString> m_content;
    std::optional<Timestamp> m_fetchedAt;
};
