#include "IndexReader.h"

#include <SQLiteCpp/Database.h>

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
    db->exec("PRAGMA query_only = 1");
    return db;
}

} // namespace IndexReader
