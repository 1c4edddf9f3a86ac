/*
 * Gives each LogLevel two texts: an enum-style name, and the fixed seven-character label of log
 * lines, which keeps the level column one width. A value outside the three cases gives an empty
 * string.
 */
#include "LogLevel.h"

QString toString(LogLevel level) {
    switch (level) {
    case LogLevel::info:
        return QStringLiteral("LogLevel.info");
    case LogLevel::warning:
        return QStringLiteral("LogLevel.warning");
    case LogLevel::error:
        return QStringLiteral("LogLevel.error");
    }
    return {};
}

QString paddedLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::info:
        return QStringLiteral("INFO   ");
    case LogLevel::warning:
        return QStringLiteral("WARNING");
    case LogLevel::error:
        return QStringLiteral("ERROR  ");
    }
    return {};
}
