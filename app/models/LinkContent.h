#pragma once
// The fetched content of one link in a note: what the link executor stores as the link's summary.

#include <QString>

#include <optional>

struct LinkContent {
    QString url;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> content;

    QString toString() const;
    // The Markdown block stored as the content of the note's link.
    QString toSummary() const;

    bool operator==(const LinkContent&) const = default;
};
