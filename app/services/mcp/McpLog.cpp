#include "McpLog.h"

#include "platform/Console.h"

void mcpLog(const QString& message) {
    Console::print(QStringLiteral("[McpServer] ") + message);
}
