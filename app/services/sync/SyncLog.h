#pragma once
// Application-log lines of the Drive sync, all under the tag "Sync".

#include <QString>

#include <exception>

namespace SyncLog {
// The first eight characters of a note id, as the sync's lines name notes.
inline QString id8(const QString& id) {
    return id.left(8);
}
inline QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
// The part of a path after its last "/".
inline QString lastSegment(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}
// A name as log lines show it: Drive names can run to thousands of characters.
inline QString shortName(const QString& name) {
    return name.size() > 120 ? name.left(120) + QChar(0x2026) : name;
}

void info(const QString& message);
void warning(const QString& message, const QString& error = QString());
void error(const QString& message, const QString& error = QString());
} // namespace SyncLog
