// The full-text search on a connection of a worker's own, for searches that may match most notes.
#include "DatabaseService.h"
#include "FtsTerms.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace {

#define LIVE "is_deleted = 0 AND is_archived = 0"

// The most row ids the list of matches makes room for before the search (32 MB).
constexpr qint64 kMostReservedMatches = qint64(1) << 22;

constexpr const char* kMatches =
    "SELECT matched_rowids(rowid) FROM entries_search WHERE entries_search MATCH ?";
// Walked on the list index alone; equal keys come in row id order there, as they do in a search.
constexpr const char* kLiveOrder = "SELECT rowid FROM entries_index INDEXED BY idx_entries_list WHERE " LIVE
                                   " ORDER BY is_pinned DESC, created_at DESC";
// The notes that are not live, each range on the index (is_deleted, is_archived, created_at).
constexpr const char* kNotLive =
    "SELECT rowid FROM entries_index WHERE is_deleted IS NULL OR is_deleted < 0 OR is_deleted > 0"
    " OR (is_deleted = 0 AND is_archived IS NULL) OR (is_deleted = 0 AND is_archived < 0)"
    " OR (is_deleted = 0 AND is_archived > 0)";
constexpr const char* kLiveRow =
    "SELECT id, filename, content_preview, tags, categories, created_at, updated_at, is_deleted, is_archived,"
    " is_pinned, has_audio, has_images, first_image_path, image_text, audio_path, audio_duration, latitude,"
    " longitude, place_name, device_id, ai_generated_at, content_snapshot FROM entries_index"
    " WHERE rowid = ? AND " LIVE;

class Reset {
public:
    explicit Reset(SQLite::Statement& q)
        : m_q(q) {}
    ~Reset() {
        m_q.reset();
        m_q.clearBindings();
    }
    Reset(const Reset&) = delete;
    Reset& operator=(const Reset&) = delete;

private:
    SQLite::Statement& m_q;
};

// The matches' row ids, put into `into` by an aggregate as SQLite walks them: for a common word,
// most of the search went on a step of the statement for each row (its lock, its row and the
// return to the caller), which the aggregate's call does without.
struct RowIds {
    explicit RowIds(SQLite::Database& db)
        : db(db.getHandle()) {
        const int rc =
            sqlite3_create_function_v2(this->db, kName, 1, SQLITE_UTF8, this, nullptr, &step, &done, nullptr);
        if (rc != SQLITE_OK) throw SQLite::Exception(this->db, rc);
    }
    ~RowIds() {
        sqlite3_create_function_v2(db, kName, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    RowIds(const RowIds&) = delete;
    RowIds& operator=(const RowIds&) = delete;
    static void step(sqlite3_context* context, int, sqlite3_value** values) {
        auto* self = static_cast<RowIds*>(sqlite3_user_data(context));
        try {
            self->into.push_back(sqlite3_value_int64(values[0]));
        } catch (const std::bad_alloc&) {
            sqlite3_result_error_nomem(context);
        }
    }
    static void done(sqlite3_context*) {}
    static constexpr const char* kName = "matched_rowids";
    sqlite3* db;
    std::vector<qint64> into;
};

} // namespace

struct DatabaseService::SearchReader::Statements {
    explicit Statements(SQLite::Database& db)
        : rowIds(db)
        , matches(db, kMatches)
        , live(db, kLiveOrder)
        , row(db, kLiveRow)
        , notLive(db, kNotLive)
        , begin(db, "BEGIN")
        , commit(db, "COMMIT")
        , highest(db, "SELECT max(rowid) FROM entries_index")
        , terms(db) {}
    RowIds rowIds;
    SQLite::Statement matches, live, row, notLive, begin, commit, highest;
    FtsTerms terms;
};

DatabaseService::SearchReader::SearchReader(const std::string& path, bool fts5)
    : _path(path)
    , _db(std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY)) {
    if (!fts5) sqlite3_drop_modules(_db->getHandle(), nullptr);
    // A reader beside the event loop's connection, which keeps the wide cache: a search reads each
    // page it needs once, and a wide cache on each of several such connections is memory held for
    // nothing.
    _db->exec("PRAGMA cache_size = -8000");
}

// Statements hold the connection, so they go first.
DatabaseService::SearchReader::~SearchReader() {
    _q.reset();
}

DatabaseService::SearchReader::Page DatabaseService::SearchReader::search(const QString& query,
                                                                          size_t atMost) {
    return *_search(query, atMost, false);
}

std::optional<DatabaseService::SearchReader::Page>
DatabaseService::SearchReader::searchRare(const QString& query, size_t atMost) {
    return _search(query, atMost, true);
}

std::optional<DatabaseService::SearchReader::Page>
DatabaseService::SearchReader::_search(const QString& query, size_t atMost, bool rareOnly) {
    if (!_q) _q = std::make_unique<Statements>(*_db);
    // One read transaction for all three statements, so they see the same notes.
    _q->begin.exec();
    _q->begin.reset();
    struct End {
        SQLite::Statement& commit;
        ~End() {
            commit.tryExecuteStep();
            commit.tryReset();
        }
    } end{_q->commit};

    std::vector<qint64> hits;
    if (rareOnly) {
        const std::optional<std::vector<int64_t>> rare =
            _q->terms.rareMatches(_escapeFtsQuery(query).toStdString());
        if (!rare) return std::nullopt;
        hits.assign(rare->begin(), rare->end());
    } else {
        qint64 highest = 0;
        {
            Reset reset(_q->highest);
            if (_q->highest.executeStep()) highest = _q->highest.getColumn(0).getInt64();
        }
        Reset reset(_q->matches);
        FtsTerms::Written fts{_escapeFtsQuery(query).toStdString(), std::nullopt};
        // Row ids only grow, so the highest never makes a large index look small.
        if (highest >= kWriteOutFromRows) fts = _q->terms.write(fts.query);
        // No more matches than the highest row id: room for all at once, where growing the list as they come
        // would copy a common word's million row ids over and over. Only what is filled is touched;
        // row ids set far apart by hand grow the list past the bound as before.
        if (fts.matches) {
            hits.assign(fts.matches->begin(), fts.matches->end());
        } else {
            _q->rowIds.into.clear();
            _q->rowIds.into.reserve(size_t(std::clamp<qint64>(highest, 0, kMostReservedMatches)));
            _q->matches.bind(1, fts.query);
            _q->matches.executeStep();
            hits = std::move(_q->rowIds.into);
        }
    }
    const auto readRow = [&](qint64 rowId, auto&& take) {
        Reset reset(_q->row);
        _q->row.bind(1, static_cast<int64_t>(rowId));
        if (_q->row.executeStep()) take(_q->row);
    };

    Page page;
    if (hits.size() <= kReadEachMatches) {
        // Put in the list's order on its two keys, the times compared by their bytes as SQLite's
        // BINARY collation does; ties stay in row id order, the order the matches came in.
        struct Match {
            bool pinned;
            QByteArray createdAt;
            Entry entry;
        };
        std::vector<Match> live;
        for (const qint64 rowId : hits)
            readRow(rowId, [&](SQLite::Statement& row) {
                const SQLite::Column created = row.getColumn("created_at");
                QByteArray createdAt(static_cast<const char*>(created.getBlob()), created.getBytes());
                live.push_back({row.getColumn("is_pinned").getInt64() == 1, std::move(createdAt),
                                _entryFromIndexMap(row)});
            });
        std::stable_sort(live.begin(), live.end(), [](const Match& a, const Match& b) {
            if (a.pinned != b.pinned) return a.pinned;
            return a.createdAt > b.createdAt;
        });
        page.total = qsizetype(live.size());
        for (size_t i = 0; i < live.size() && i < atMost; ++i)
            page.first.push_back(std::move(live[i].entry));
        return page;
    }

    // Many matches: those that are not live are found among the few notes that are not (on the
    // index, a range for each way a note can fail to be live), and the first in list order by a
    // walk of the list index that stops once it has them. A common word is in most notes, so the
    // walk is short; it reads every live note only for matches spread thin.
    // The full-text table gives them in row id order already.
    if (!std::is_sorted(hits.begin(), hits.end())) std::sort(hits.begin(), hits.end());
    const auto matches = [&](qint64 rowId) { return std::binary_search(hits.begin(), hits.end(), rowId); };
    page.total = qsizetype(hits.size());
    {
        Reset reset(_q->notLive);
        while (_q->notLive.executeStep())
            if (matches(_q->notLive.getColumn(0).getInt64())) --page.total;
    }
    std::vector<qint64> first;
    {
        Reset reset(_q->live);
        while (first.size() < atMost && _q->live.executeStep()) {
            const qint64 rowId = _q->live.getColumn(0).getInt64();
            if (matches(rowId)) first.push_back(rowId);
        }
    }
    for (const qint64 rowId : first)
        readRow(rowId, [&](SQLite::Statement& row) { page.first.push_back(_entryFromIndexMap(row)); });
    return page;
}

QCoro::Task<std::optional<std::string>> DatabaseService::fileForReaders() {
    auto* db = co_await database();
    const std::string path = db->getFilename();
    if (path.empty() || _indexWorkTurns.busy() || !sqlite3_get_autocommit(db->getHandle()))
        co_return std::nullopt;
    co_return path;
}
