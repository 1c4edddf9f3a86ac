#include "PipelineLog.h"

#include "platform/Console.h"
#include "utils/Timestamp.h"

namespace {
void write(const QString& level, const QString& tag, const QString& message) {
    Console::print(
        QStringLiteral("[%1] [%2] [%3] %4")
            .arg(Timestamp::nowLocal().toIso(), level.leftJustified(7, QLatin1Char(' ')), tag, message));
}
} // namespace

void PipelineLog::info(const QString& tag, const QString& message) {
    write(QStringLiteral("INFO"), tag, message);
}

void PipelineLog::warning(const QString& tag, const QString& message) {
    write(QStringLiteral("WARNING"), tag, message);
}
