#include "SyncLog.h"

#include "platform/Console.h"
#include "utils/Timestamp.h"

namespace {
void write(const QString& level, const QString& message, const QString& error) {
    QString line = QStringLiteral("[%1] [%2] [Sync] %3")
                       .arg(Timestamp::nowLocal().toIso(), level.leftJustified(7, QLatin1Char(' ')), message);
    if (!error.isEmpty()) line += QStringLiteral(" | error=") + error;
    Console::print(line);
}
} // namespace

void SyncLog::info(const QString& message) {
    write(QStringLiteral("INFO"), message, {});
}
void SyncLog::warning(const QString& message, const QString& error) {
    write(QStringLiteral("WARNING"), message, error);
}
void SyncLog::error(const QString& message, const QString& error) {
    write(QStringLiteral("ERROR"), message, error);
}
