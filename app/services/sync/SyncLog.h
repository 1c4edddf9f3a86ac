#pragma once
// Application-log lines of the Drive sync, all under the tag "Sync".

#include <QString>

namespace SyncLog {
void info(const QString& message);
void warning(const QString& message, const QString& error = QString());
void error(const QString& message, const QString& error = QString());
} // namespace SyncLog
