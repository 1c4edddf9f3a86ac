#pragma once
// Links from one note to another: "lorelight://entry/<id>". Related-note links carry them in a
// note's link list and the app is opened with them, so every reader and writer goes through here.

#include <QString>

#include <optional>

namespace EntryLink {
inline const QString kPrefix = QStringLiteral("lorelight://entry/");

inline QString urlFor(const QString& id) {
    return kPrefix + id;
}
inline bool isEntryLink(const QString& url) {
    return url.startsWith(kPrefix);
}
// The id after the prefix (possibly empty); nothing when `url` is no link to a note.
inline std::optional<QString> idFrom(const QString& url) {
    if (!isEntryLink(url)) return std::nullopt;
    return url.mid(kPrefix.size());
}
} // namespace EntryLink
