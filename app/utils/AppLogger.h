#pragma once
// AppLogger: the application log (a process-wide instance).
//
// log() prints one line to the debug console at once and, once initialize() has run, appends it to
// <documents>/logs/app_log.txt:
//     [2024-03-05T09:07:00.123] [WARNING] [Database] message | error=text
// File work never holds up the caller: lines are queued and appended on the next turn of the event
// loop (flush() does it at once). When the file grows past 5 MiB its older half is cut away at a
// line boundary. It is also the sink for failures of detached work (see platform/Async.h).

#include "utils/LogLevel.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class AppLogger {
public:
    static AppLogger& instance();

    static constexpr qint64 kMaxLogBytes = 5 * 1024 * 1024;

    void log(LogLevel level, const QString& tag, const QString& message,
             const std::optional<QString>& error = std::nullopt);
    void info(const QString& tag, const QString& message) { log(LogLevel::info, tag, message); }
    void warning(const QString& tag, const QString& message,
                 const std::optional<QString>& error = std::nullopt) {
        log(LogLevel::warning, tag, message, error);
    }
    void error(const QString& tag, const QString& message,
               const std::optional<QString>& error = std::nullopt) {
        log(LogLevel::error, tag, message, error);
    }

    // Creates the logs folder and starts writing to the file; lines logged before reach only the console.
    QCoro::Task<void> initialize();
    bool isInitialized() const { return m_initialized; }

    // The whole log file, or "No logs found." before initialisation or when there is no file.
    QCoro::Task<QString> getLogs();
    // The log file path once initialised.
    std::optional<QString> logFile() const;
    // Leaves the single line "[<now>] [INFO   ] [Logger] Log cleared".
    QCoro::Task<void> clearLogs();

    // Appends the queued lines now.
    void flush();
    // Cuts the older half of the file away once it is past kMaxLogBytes.
    void rollIfNeeded();

    // Routes failures of detached work into this log (done once when the library loads).
    static void installAsDetachFailureSink();

    // The text of one log line, with its line feed.
    static QString formatLine(const QString& isoTime, LogLevel level, const QString& tag,
                              const QString& message, const std::optional<QString>& error);

private:
    AppLogger() = default;
    void writeToFile(const QString& lines);

    std::optional<QString> m_logFile;
    bool m_initialized = false;
    QStringList m_pending;
    bool m_flushPosted = false;
};
