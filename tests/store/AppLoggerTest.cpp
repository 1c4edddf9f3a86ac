/*
 * Tests the AppLogger singleton end to end through its log file and a console capture. The helpers
 * read and overwrite that file directly, so a test can plant a file of known size and see what the
 * logger keeps. Covered are the line layout for each level, lines sent before initialize reaching
 * only the console, writes queued to the event loop instead of done by the caller, rolling an
 * oversized file at a line boundary, clearing to one line, and detached coroutine failures landing
 * in the log.
 */
#include "utils/AppLogger.h"

#include "FakeScheduler.h"
#include "RunTask.h"
#include "platform/Async.h"
#include "platform/Console.h"

#include <QFile>

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

namespace {
// Fixes the process time zone to UTC so the expected timestamp texts do not depend on the
// machine's zone.
void useUtc() {
    qputenv("TZ", "UTC");
    tzset();
}

// Empty when the file cannot be opened; dereferences logFile, so the logger must be initialized
// first.
QByteArray fileBytes() {
    QFile f(*AppLogger::instance().logFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QByteArray& bytes) {
    QFile f(*AppLogger::instance().logFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Lines of 100 bytes each ("<7 digits> " then x's and a line feed), `n` of them.
QByteArray numberedLines(int n) {
    QByteArray out;
    out.reserve(qsizetype(n) * 100);
    for (int i = 0; i < n; ++i) {
        // Seven digits and a space take 8 bytes, 91 x's bring it to 99, and the line feed makes
        // each line exactly 100, so line i spans bytes 100i to 100i+99.
        QByteArray l = QByteArray::number(i).rightJustified(7, '0') + ' ';
        l += QByteArray(99 - l.size(), 'x') + '\n';
        out += l;
    }
    return out;
}

TEST(AppLogger, LineFormatForEachLevel) {
    useUtc();
    // The fixed microsecond clock value and UTC give every line the same timestamp; initialize
    // writes its own line first.
    FakeScheduler clock(1781524800123456LL);
    ConsoleCapture console;
    runTask(AppLogger::instance().initialize());
    AppLogger::instance().log(LogLevel::info, QStringLiteral("Sync"), QStringLiteral("started"));
    AppLogger::instance().log(LogLevel::warning, QStringLiteral("Database"), QStringLiteral("x"));
    AppLogger::instance().log(LogLevel::error, QStringLiteral("Database"), QStringLiteral("x"),
                              QStringLiteral("e"));
    AppLogger::instance().flush();
    EXPECT_EQ(fileBytes(),
              QByteArray("[2026-06-15T12:00:00.123456] [INFO   ] [Logger] Lorelight Logger initialized\n"
                         "[2026-06-15T12:00:00.123456] [INFO   ] [Sync] started\n"
                         "[2026-06-15T12:00:00.123456] [WARNING] [Database] x\n"
                         "[2026-06-15T12:00:00.123456] [ERROR  ] [Database] x | error=e\n"));
    // The console gets the same line without its line feed.
    EXPECT_EQ(console.lines().last(),
              QStringLiteral("[2026-06-15T12:00:00.123456] [ERROR  ] [Database] x | error=e"));
    EXPECT_EQ(toString(LogLevel::warning), QStringLiteral("LogLevel.warning"));
}

TEST(AppLogger, LinesBeforeInitialisationReachOnlyTheConsole) {
    ConsoleCapture console;
    AppLogger::instance().log(LogLevel::info, QStringLiteral("Early"), QStringLiteral("before"));
    EXPECT_TRUE(console.contains(QStringLiteral("[Early] before")));
    EXPECT_FALSE(AppLogger::instance().logFile().has_value());
    EXPECT_EQ(runTask(AppLogger::instance().getLogs()), QStringLiteral("No logs found."));
    runTask(AppLogger::instance().initialize());
    EXPECT_FALSE(runTask(AppLogger::instance().getLogs()).contains(QLatin1String("before")));
}

TEST(AppLogger, FileWorkHappensOnTheEventLoop) {
    runTask(AppLogger::instance().initialize());
    AppLogger::instance().flush();
    const QByteArray start = fileBytes();
    AppLogger::instance().log(LogLevel::info, QStringLiteral("T"), QStringLiteral("queued"));
    EXPECT_EQ(fileBytes(), start); // the caller is not held up by the file
    EXPECT_TRUE(pumpUntil([] { return fileBytes().endsWith("[INFO   ] [T] queued\n"); }));
}

TEST(AppLogger, RollCutsTheOlderHalfAtALineBoundary) {
    runTask(AppLogger::instance().initialize());
    AppLogger::instance().flush();
    auto& log = AppLogger::instance();

    // 52,428 lines of 100 bytes plus 80 bytes make exactly 5,242,880; a file of exactly this size
    // is left whole, so only a larger one rolls.
    const QByteArray exact = numberedLines(52428) + QByteArray(80, 'y'); // 5,242,880 bytes
    ASSERT_EQ(exact.size(), 5242880);
    writeFile(exact);
    log.rollIfNeeded();
    EXPECT_EQ(fileBytes().size(), 5242880);

    const QByteArray big = numberedLines(60000); // 6,000,000 bytes
    writeFile(big);
    ConsoleCapture console;
    log.rollIfNeeded();
    const QByteArray kept = fileBytes();
    const qsizetype cut = big.indexOf('\n', 3000000) + 1;
    EXPECT_EQ(kept, big.mid(cut));
    EXPECT_TRUE(kept.startsWith("0030001 ")); // line 30000 holds byte 3,000,000: the next whole line
    EXPECT_TRUE(
        console.contains(QStringLiteral("AppLogger: rolled log file — discarded oldest %1 bytes").arg(cut)));

    // The roll also follows an ordinary append that takes the file past the limit.
    writeFile(exact);
    log.log(LogLevel::info, QStringLiteral("T"), QStringLiteral("one more line"));
    log.flush();
    const QByteArray after = fileBytes();
    EXPECT_LT(after.size(), 3000000);
    EXPECT_TRUE(after.endsWith("[INFO   ] [T] one more line\n"));
    EXPECT_TRUE(after.startsWith("0026215 ")); // the first line starting past the middle
}

TEST(AppLogger, ClearLogsLeavesOneLine) {
    useUtc();
    FakeScheduler clock;
    runTask(AppLogger::instance().initialize());
    AppLogger::instance().log(LogLevel::info, QStringLiteral("T"), QStringLiteral("something"));
    runTask(AppLogger::instance().clearLogs());
    EXPECT_EQ(runTask(AppLogger::instance().getLogs()),
              QStringLiteral("[2026-06-15T12:00:00.000] [INFO   ] [Logger] Log cleared\n"));
}

TEST(AppLogger, FailuresOfDetachedWorkGoToTheLog) {
    ConsoleCapture console;
    // The coroutine throws on its first run; detach reports the failure under the given tag, and
    // exactly one console line is expected.
    detach(
        []() -> QCoro::Task<void> {
            throw std::runtime_error("boom");
            co_return;
        }(),
        QStringLiteral("Sync"));
    EXPECT_TRUE(console.lines().size() == 1 && console.lines().first().endsWith(QStringLiteral(
                                                   "] [ERROR  ] [Sync] Background work failed | error=boom")))
        << console.lines().join(u'\n').toStdString();
}
} // namespace
