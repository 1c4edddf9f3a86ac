#pragma once
// IndexLoadSlice: one slice of a bulk load of entries_index rows (see IndexSchema). While it is
// alive the insert trigger is held; when it ends, the rows written during it get their full-text
// entries in one statement. It never lives across a suspension, so no other write sees the
// trigger held.

#include "IndexSchema.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>

class IndexLoadSlice {
public:
    IndexLoadSlice(SQLite::Database& db, bool fts)
        : m_db(db)
        , m_fts(fts) {
        m_age.start();
        if (!m_fts) return;
        m_before = IndexSchema::maxRowid(m_db);
        IndexSchema::holdInsertTrigger(m_db);
    }
    // Indexes the slice's rows and releases the trigger; gives the milliseconds that took. A slice
    // dropped without it (a failure) is undone by the enclosing transaction's rollback.
    double end() {
        QElapsedTimer clock;
        clock.start();
        if (m_fts) IndexSchema::indexRowsAfter(m_db, m_before);
        m_fts = false;
        return double(clock.nsecsElapsed()) / 1e6;
    }
    IndexLoadSlice(const IndexLoadSlice&) = delete;
    IndexLoadSlice& operator=(const IndexLoadSlice&) = delete;

    double ageMs() const { return double(m_age.nsecsElapsed()) / 1e6; }
    qsizetype rows() const { return m_ids.size(); }
    // False when the id was written in this slice already: the caller starts a new slice.
    bool take(const QString& id) {
        if (m_ids.contains(id)) return false;
        m_ids.insert(id);
        return true;
    }

private:
    SQLite::Database& m_db;
    bool m_fts;
    qint64 m_before = 0;
    QElapsedTimer m_age;
    QSet<QString> m_ids;
};
