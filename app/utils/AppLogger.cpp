/*
 * Keeps the single process log. log() formats a line and prints it to the console at once. Once
 * initialize() has set the file path, it also queues the line in m_pending. A flush() posted to
 * the application's event loop joins the queue and hands it to writeToFile(), which appends the
 * lines and then lets rollIfNeeded() trim the file. When there is no application object, log()
 * calls flush() directly instead of posting it. m_flushPosted lets one posted flush carry every
 * line logged before it runs.
 */
#include "AppLogger.h"

#include "platform/AppPaths.h"
#include "platform/Async.h"
#include "platform/Console.h"
#include "utils/AtomicFile.h"
#include "utils/Timestamp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// The log is the sink for failed detached work from the moment the library is loaded; the
// platform layer only knows the sink's signature, so nothing there depends on the log.
const bool g_sinkInstalled = [] {
    // Runs during static initialisation of this translation unit. Only the sink is registered
    // here; instance() is first reached when a failure is actually reported.
    AppLogger::installAsDetachFailureSink();
    return true;
}();
} // namespace

AppLogger& AppLogger::instance() {
    static AppLogger logger;
    return logger;
}

void AppLogger::installAsDetachFailureSink() {
    setDetachFailureSink([](const QString& tag, const QString& error) {
        AppLogger::instance().log(LogLevel::error, tag, QStringLiteral("Background work failed"), error);
    });
}

QString AppLogger::formatLine(const QString& isoTime, LogLevel level, const QString& tag,
                              const QString& message, const std::optional<QString>& error) {
    QString line = u'[' + isoTime + QStringLiteral("] [") + paddedLevelName(level) + QStringLiteral("] [") +
                   tag + QStringLiteral("] ") + message;
    if (error) line += QStringLiteral(" | error=") + *error;
    line += u'\n';
    return line;
}

void AppLogger::log(LogLevel level, const QString& tag, const QString& message,
                    const std::optional<QString>& error) {
    QString line = formatLine(Timestamp::nowLocal().toIso(), level, tag, message, error);
    // The console gets the line without its trailing line feed, which formatLine() adds for the
    // file.
    Console::print(line.left(line.size() - 1));
    if (!m_initialized || !m_logFile) return;
    m_pending << std::move(line);
    if (m_flushPosted) return;
    if (auto* app = QCoreApplication::instance()) {
        m_flushPosted = true;
        // Queued, so the file write happens on a later turn of the event loop rather than inside
        // the caller.
        QMetaObject::invokeMethod(
            app, [this] { flush(); }, Qt::QueuedConnection);
    } else {
        flush();
    }
}

void AppLogger::flush() {
    // Reset before the empty check. A posted flush that finds the queue already emptied by
    // getLogs() or clearLogs() then just clears the flag and returns.
    m_flushPosted = false;
    if (m_pending.isEmpty()) return;
    // Each queued line already ends in a line feed, so joining with an empty separator gives one
    // append for all of them.
    const QString lines = m_pending.join(QString());
    m_pending.clear();
    writeToFile(lines);
}

QCoro::Task<void> AppLogger::initialize() {
    if (m_initialized) co_return;
    const QString logs = AppPaths::documentsDir() + QStringLiteral("/logs");
    // On failure m_initialized stays false, so a later initialize() call tries again.
    if (!QDir().mkpath(logs)) {
        Console::print(QStringLiteral("AppLogger failed to initialize: cannot create ") + logs);
        co_return;
    }
    m_logFile = logs + QStringLiteral("/app_log.txt");
    m_initialized = true;
    log(LogLevel::info, QStringLiteral("Logger"), QStringLiteral("Lorelight Logger initialized"));
}

void AppLogger::writeToFile(const QString& lines) {
    if (!m_initialized || !m_logFile) return;
    QFile file(*m_logFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        Console::print(QStringLiteral("AppLogger write error: ") + file.errorString());
        return;
    }
    const QByteArray bytes = lines.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        Console::print(QStringLiteral("AppLogger write error: ") + file.errorString());
        return;
    }
    // Closed before the roll check, so the size QFileInfo reads includes the bytes just appended.
    file.close();
    rollIfNeeded();
}

void AppLogger::rollIfNeeded() {
    if (!m_logFile) return;
    const QFileInfo info(*m_logFile);
    if (!info.exists() || info.size() <= kMaxLogBytes) return;
    QFile file(*m_logFile);
    if (!file.open(QIODevice::ReadOnly)) {
        Console::print(QStringLiteral("AppLogger roll error: ") + file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // Example: a 6,000,000-byte file gives half 3,000,000. If the first line feed at or after that
    // offset is at 3,000,040, keepFrom is 3,000,041 and that many older bytes are dropped. With no
    // line feed past the middle, the cut falls at half itself.
    const qsizetype half = bytes.size() / 2;
    const qsizetype lf = bytes.indexOf('\n', half);
    const qsizetype keepFrom = lf >= 0 ? lf + 1 : half;
    try {
        // Rewritten through AtomicFile, so a failed roll leaves the full old file in place.
        AtomicFile::write(*m_logFile, bytes.mid(keepFrom));
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("AppLogger roll error: ") + QString::fromUtf8(e.what()));
        return;
    }
    Console::print(QStringLiteral("AppLogger: rolled log file — discarded oldest %1 bytes").arg(keepFrom));
}

QCoro::Task<QString> AppLogger::getLogs() {
    flush();
    if (!m_initialized || !m_logFile) co_return QStringLiteral("No logs found.");
    QFile file(*m_logFile);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) co_return QStringLiteral("No logs found.");
    co_return QString::fromUtf8(file.readAll());
}

std::optional<QString> AppLogger::logFile() const {
    return m_initialized ? m_logFile : std::nullopt;
}

QCoro::Task<void> AppLogger::clearLogs() {
    // Flushing before the rewrite writes the queued lines out and then replaces them, so none of
    // them land after the "Log cleared" line.
    flush();
    if (!m_logFile || !QFileInfo::exists(*m_logFile)) co_return;
    const QString line = formatLine(Timestamp::nowLocal().toIso(), LogLevel::info, QStringLiteral("Logger"),
                                    QStringLiteral("Log cleared"), std::nullopt);
    try {
        AtomicFile::write(*m_logFile, line.toUtf8());
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("AppLogger write error: ") + QString::fromUtf8(e.what()));
    }
}
