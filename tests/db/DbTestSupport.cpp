#include "DbTestSupport.h"

#include "RunTask.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>

namespace dbtest {

Timestamp day(int n, int hour) {
    return Timestamp::fromFields(QDate(2024, 1, 1).addDays(n), QTime(hour, 0), 0, false);
}

Entry note(int n, const QString& content, Entry::Fields fields) {
    if (!fields.createdAt) fields.createdAt = day(n);
    if (!fields.updatedAt) fields.updatedAt = fields.createdAt;
    return Entry(content, fields);
}

SQLite::Database& connection(DatabaseService& db) {
    return *runTask(db.database());
}

qint64 scalar(DatabaseService& db, const char* sql) {
    SQLite::Statement q(connection(db), sql);
    if (!q.executeStep() || q.isColumnNull(0)) return -1;
    return q.getColumn(0).getInt64();
}

std::vector<qint64> column(DatabaseService& db, const char* sql) {
    SQLite::Statement q(connection(db), sql);
    std::vector<qint64> out;
    while (q.executeStep())
        out.push_back(q.getColumn(0).getInt64());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<qint64> indexRowids(DatabaseService& db) {
    return column(db, "SELECT rowid FROM entries_index");
}
std::vector<qint64> ftsRowids(DatabaseService& db) {
    return column(db, "SELECT id FROM entries_search_docsize");
}

QString notesDir() {
    runTask(MarkdownStorageService::instance().initialize());
    return MarkdownStorageService::instance().notesDir();
}

void writeFile(const QString& relPath, const QByteArray& bytes) {
    const QString path = notesDir() + QLatin1Char('/') + relPath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write fixture file");
    f.write(bytes);
}

bool fileExists(const QString& relPath) {
    return QFileInfo::exists(notesDir() + QLatin1Char('/') + relPath);
}

void bulkRows(DatabaseService& db, int n, const std::function<QString(int)>& content,
              const std::function<Timestamp(int)>& created) {
    SQLite::Database& conn = connection(db);
    conn.exec("BEGIN");
    SQLite::Statement q(conn, "INSERT INTO entries_index (id, filename, content_preview, content, created_at,"
                              " updated_at) VALUES (?1, ?1 || '.md', substr(?2, 1, 500), ?2, ?3, ?3)");
    for (int i = 0; i < n; ++i) {
        q.bind(1, QStringLiteral("bulk-%1").arg(i).toStdString());
        q.bind(2, content(i).toStdString());
        q.bind(3, (created ? created(i) : day(i % 700, i % 24)).toIso().toStdString());
        q.exec();
        q.reset();
    }
    conn.exec("COMMIT");
}

QStringList ids(const std::vector<Entry>& entries) {
    QStringList out;
    for (const Entry& e : entries)
        out << e.id();
    return out;
}

FixedClock::FixedClock(const QDateTime& now)
    : m_micros(now.toMSecsSinceEpoch() * 1000) {
    Clock::setInstance(this);
}

FixedClock::~FixedClock() {
    Clock::setInstance(nullptr);
}

} // namespace dbtest
