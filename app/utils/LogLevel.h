#pragma once
// LogLevel: the three levels of the application log, with their text forms.

#include <QString>

enum class LogLevel { info, warning, error };

// "LogLevel.info", "LogLevel.warning", "LogLevel.error".
QString toString(LogLevel level);
// The level as it stands in a log line: upper case, padded to 7 characters ("INFO   ").
QString paddedLevelName(LogLevel level);
