#pragma once
// A savepoint that rolls back unless released. Savepoints nest, so the rebuild's transaction can
// run on its own or inside the upgrade's.

#include <SQLiteCpp/Database.h>

#include <string>

class SqlSavepoint {
public:
    SqlSavepoint(SQLite::Database& db, std::string name)
        : m_db(db)
        , m_name(std::move(name)) {
        m_db.exec("SAVEPOINT " + m_name);
    }
    ~SqlSavepoint() {
        if (m_released) return;
        m_db.tryExec("ROLLBACK TO " + m_name);
        m_db.tryExec("RELEASE " + m_name);
    }
    SqlSavepoint(const SqlSavepoint&) = delete;
    SqlSavepoint& operator=(const SqlSavepoint&) = delete;

    void release() {
        m_db.exec("RELEASE " + m_name);
        m_released = true;
    }

private:
    SQLite::Database& m_db;
    std::string m_name; // one of our own identifiers, never outside text
    bool m_released = false;
};
