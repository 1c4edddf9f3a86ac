#pragma once
// Small helpers for the index database tests: notes with fixed times, raw files in the notes
// folder, and direct looks at the tables through the service's own connection.

#include "models/Entry.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace SQLite {
class Database;
}
class DatabaseService;

namespace dbtest {

// A local time on 1 January 2024 plus `day` days, at 09:00.
Timestamp day(int day, int hour = 9);
// A note created on day(`n`), with the given content and other fields.
Entry note(int n, const QString& content, Entry::Fields fields = {});

SQLite::Database& connection(DatabaseService& db);
qint64 scalar(DatabaseService& db, const char* sql);
std::vector<qint64> column(DatabaseService& db, const char* sql);
// Row ids of entries_index and of the full-text table's document sizes, both sorted.
std::vector<qint64> indexRowids(DatabaseService& db);
std::vector<qint64> ftsRowids(DatabaseService& db);

QString notesDir();
void writeFile(const QString& relPath, const QByteArray& bytes);
bool fileExists(const QString& relPath);

QStringList ids(const std::vector<Entry>& entries);

// `n` live notes written straight into the index in one transaction (its triggers fill the
// full-text tables), for fixtures of thousands of notes: ids "bulk-<i>", created on
// day(i % 700, i % 24) unless `created` says otherwise.
void bulkRows(DatabaseService& db, int n, const std::function<QString(int)>& content,
              const std::function<Timestamp(int)>& created = {});

// Installs a fixed "now" while alive.
class FixedClock : public Clock {
public:
    explicit FixedClock(const QDateTime& now);
    ~FixedClock() override;
    qint64 epochMicros() const override { return m_micros; }

private:
    qint64 m_micros;
};

} // namespace dbtest
