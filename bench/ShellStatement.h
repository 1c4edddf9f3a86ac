#pragma once
// The statement a search runs, timed in the sqlite3 shell on the same file: the floor that the
// store's own search is measured against.

#include "BenchAwait.h"
#include "services/store/DatabaseService.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

// The full-text statement a store call runs, with its bound values written in, caught as SQLite
// starts it: the shell runs exactly what the store ran, not a copy that could drift.
template <typename Call> QByteArray fullTextSqlOf(Call&& call) {
    sqlite3* handle = awaitTask(DatabaseService::instance().database())->getHandle();
    QByteArray sql;
    const auto onStatement = [](unsigned, void* out, void* statement, void*) -> int {
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (expanded && std::strstr(expanded, " MATCH ")) *static_cast<QByteArray*>(out) = expanded;
        sqlite3_free(expanded);
        return 0;
    };
    sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, onStatement, &sql);
    call();
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    if (sql.isEmpty()) throw std::runtime_error("the store call ran no full-text statement");
    return sql;
}

// That of the whole-result search.
inline QByteArray fullTextSqlOfSearch(const QString& query) {
    return fullTextSqlOf([&query] { awaitTask(DatabaseService::instance().searchEntries(query)); });
}

// A shell script that runs `sql` once, then `runs` times more, with the connection's page cache
// and the rows printed to /dev/null.
inline QByteArray shellScript(const QByteArray& sql, int runs) {
    const int cacheSize =
        awaitTask(DatabaseService::instance().database())->execAndGet("PRAGMA cache_size").getInt();
    QByteArray script =
        "PRAGMA cache_size = " + QByteArray::number(cacheSize) + ";\n.output /dev/null\n" + sql + ";\n";
    for (int i = 0; i < runs; ++i)
        script += sql + ";\n";
    return script;
}

// One whole sqlite3 shell process on the store's database, from start to exit; a failing
// statement fails the case rather than giving a quick figure.
inline QByteArray runShell(const QByteArray& script) {
    QProcess shell;
    shell.start(QStringLiteral("/usr/bin/sqlite3"),
                {QStringLiteral("-bail"), DatabaseService::databasePath()});
    if (!shell.waitForStarted()) throw std::runtime_error("cannot start /usr/bin/sqlite3");
    shell.write(script);
    shell.closeWriteChannel();
    if (!shell.waitForFinished(600000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        throw std::runtime_error("sqlite3 failed: " + shell.readAllStandardError().toStdString());
    return shell.readAllStandardOutput();
}

// The statement's time in one sqlite3 shell, in milliseconds: a shell that runs it many times less
// one that runs it once, divided (the shell's own timer counts whole milliseconds only, far coarser
// than one statement). As many runs as take about half a second.
inline double shellStatementMs(const QByteArray& sql) {
    const auto fastest = [](const QByteArray& script, int attempts) {
        double best = 1e300;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            runShell(script);
            best = std::min(
                best,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    const QByteArray once = shellScript(sql, 0);
    const auto repeatedMs = [&](int runs, int attempts) {
        return (fastest(shellScript(sql, runs), attempts) - fastest(once, attempts)) / runs;
    };
    const double rough = std::max(repeatedMs(20, 1), 0.001);
    return repeatedMs(std::clamp(int(500 / rough), 20, 20000), 5);
}
