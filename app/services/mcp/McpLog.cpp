#include "McpLog.h"

#include "utils/AppLogger.h"

void mcpLog(const QString& message) {
    AppLogger::instance().info(QStringLiteral("McpServer"), message);
}
