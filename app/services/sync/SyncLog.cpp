#include "SyncLog.h"

#include "utils/AppLogger.h"

namespace {
const QString kTag = QStringLiteral("Sync");
std::optional<QString> orNone(const QString& error) {
    if (error.isEmpty()) return std::nullopt;
    return error;
}
} // namespace

void SyncLog::info(const QString& message) {
    AppLogger::instance().info(kTag, message);
}
void SyncLog::warning(const QString& message, const QString& error) {
    AppLogger::instance().warning(kTag, message, orNone(error));
}
void SyncLog::error(const QString& message, const QString& error) {
    AppLogger::instance().error(kTag, message, orNone(error));
}
