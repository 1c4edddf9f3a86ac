#pragma once
// A savepoint that rolls back unless released. Savepoints nest, so the rebuild's transaction can
// run on its own or inside the upgrade's.
//
// Outside any transaction it opens one with BEGIN instead: for an outermost savepoint, as for a
// nested one, SQLite keeps a copy of every page the transaction changes that was there before it
// began (to roll back to it), and a rebuild changes nearly the whole file.
//
// A large one (a rebuild, a check that indexes many files, an upgrade) keeps SQLite's temporary
// files in memory while it is open. Every statement of a transaction that can fail half-way
// copies the pages it changes into a statement journal first, and with pages of 16 KB nearly
// every row write outgrows the part of that journal kept in memory: a rebuild of 10,000 notes
// wrote gigabytes to temporary files. Only outermost: the setting cannot change inside a
// transaction, and it would also keep a nested savepoint's copy of the old pages in memory.

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <string>

class SqlSavepoint {
public:
    enum class Size { Small, Large };

    SqlSavepoint(SQLite::Database& db, std::string name, Size size = Size::Small)
        : m_db(db)
        , m_name(std::move(name))
        , m_outermost(sqlite3_get_autocommit(db.getHandle()) != 0)
        , m_tempInMemory(m_outermost && size == Size::Large) {
        if (m_tempInMemory) m_db.exec("PRAGMA temp_store = MEMORY");
        try {
            m_db.exec(m_outermost ? std::string("BEGIN") : "SAVEPOINT " + m_name);
        } catch (...) {
            restoreTempStore();
            throw;
        }
    }
    ~SqlSavepoint() {
        if (!m_released) {
            if (!m_outermost) {
                m_db.tryExec("ROLLBACK TO " + m_name);
                m_db.tryExec("RELEASE " + m_name);
            } else if (!sqlite3_get_autocommit(m_db.getHandle())) {
                // A failed statement may have ended the transaction already.
                m_db.tryExec("ROLLBACK");
            }
        }
        restoreTempStore();
    }
    SqlSavepoint(const SqlSavepoint&) = delete;
    SqlSavepoint& operator=(const SqlSavepoint&) = delete;

    void release() {
        m_db.exec(m_outermost ? std::string("COMMIT") : "RELEASE " + m_name);
        m_released = true;
        restoreTempStore();
    }

private:
    void restoreTempStore() {
        // Another transaction opened meanwhile keeps it as it is until the next large one ends.
        if (m_tempInMemory && sqlite3_get_autocommit(m_db.getHandle()))
            m_tempInMemory = m_db.tryExec("PRAGMA temp_store = DEFAULT") != SQLITE_OK;
    }

    SQLite::Database& m_db;
    std::string m_name; // one of our own identifiers, never outside text
    bool m_outermost;
    bool m_tempInMemory;
    bool m_released = false;
};
