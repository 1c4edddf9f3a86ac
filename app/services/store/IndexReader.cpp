#include "IndexReader.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

namespace IndexReader {

QThreadPool& pool() {
    static QThreadPool* readers = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(2);
        return p;
    }();
    return *readers;
}

std::unique_ptr<SQLite::Database> open(const std::string& path) {
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX);
    // A reader of the write-ahead log is refused now and then for a moment, while a writer resets
    // the log or another connection takes its first look at it; it waits on its worker rather
    // than fail the search.
    sqlite3_busy_timeout(db->getHandle(), 2000);
    db->exec("PRAGMA query_only = 1");
    return db;
}

} // namespace IndexReader
