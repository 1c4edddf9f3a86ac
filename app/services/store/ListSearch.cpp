#include "ListSearch.h"

#include "DatabaseService.h"
#include "FtsTerms.h"
#include "IndexReader.h"
#include "NoteBatchReader.h"
#include "platform/FutureResult.h"

#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>

namespace {

#define LIVE "is_deleted = 0 AND is_archived = 0"
// What the walk reads of a row: its place in the list and every column the full-text table
// indexes, in the order the probe table names them.
#define WALK_COLUMNS                                                                                         \
    "SELECT rowid, created_at, content, tags, categories, transcription, image_text, link_content,"          \
    " place_name FROM entries_index"

// The walk goes through one pin state at a time (pinned notes first), newest first, and within
// one creation time by row id, as the list index has them. Each step starts after the last row
// read: first the rest of its creation time, then the older times.
constexpr const char* kNextPinState =
    "SELECT MAX(is_pinned) FROM entries_index WHERE " LIVE " AND is_pinned < ?1";
constexpr const char* kWalkFirst =
    WALK_COLUMNS " WHERE " LIVE " AND is_pinned = ?1 ORDER BY created_at DESC, rowid LIMIT ?2";
constexpr const char* kWalkTies =
    WALK_COLUMNS " WHERE " LIVE " AND is_pinned = ?1 AND created_at = ?2 AND rowid > ?3"
                 " ORDER BY rowid LIMIT ?4";
constexpr const char* kWalkOlder = WALK_COLUMNS " WHERE " LIVE " AND is_pinned = ?1 AND created_at < ?2"
                                                " ORDER BY created_at DESC, rowid LIMIT ?3";
constexpr int kTextColumns = 7; // columns 2..8 of the walk
constexpr const char* kProbeTable =
    "CREATE VIRTUAL TABLE probe USING fts5(content, tags, categories, transcription, image_text,"
    " link_content, place_name, content='')";
constexpr const char* kProbeInsert =
    "INSERT INTO probe(rowid, content, tags, categories, transcription, image_text, link_content,"
    " place_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kProbeMatch = "SELECT rowid FROM probe WHERE probe MATCH ?";
// Whether the connection can run a full-text query at all (without FTS5 the search is LIKE's).
constexpr const char* kFtsWorks = "SELECT rowid FROM entries_search WHERE entries_search MATCH '\"\"'";
// The worker's route: every match as the full-text index gives it (by row id), then the list's
// order from the list index alone, which holds the pin state and the creation time of each live
// note, so no note row is read but those of the page given.
constexpr const char* kMatches = "SELECT rowid FROM entries_search WHERE entries_search MATCH ?";
constexpr const char* kLiveOrder = "SELECT rowid, is_pinned, created_at FROM entries_index INDEXED BY"
                                   " idx_entries_list WHERE " LIVE " ORDER BY is_pinned DESC, created_at DESC";
// For a handful of matches each is looked up instead, cheaper than walking every live note.
constexpr const char* kLiveKeys = "SELECT rowid, is_pinned, created_at FROM entries_index WHERE rowid = ? AND " LIVE;
constexpr const char* kLiveByRowId =
    "SELECT id, filename, content_preview, tags, categories, created_at, updated_at, is_deleted, is_archived,"
    " is_pinned, has_audio, has_images, first_image_path, image_text, audio_path, audio_duration, latitude,"
    " longitude, place_name, device_id, ai_generated_at, content_snapshot FROM entries_index"
    " WHERE rowid = ? AND " LIVE;

// A slice of the walk on the loop, and the rows one statement reads at most.
constexpr double kSliceMs = 4;
constexpr int kFirstChunk = 64;
constexpr int kLargestChunk = 1024;
// What the full-text route costs, measured over a million notes: for each match the index gives,
// for each entry of the list index walked past, and for a connection of its own; the walk
// measures its own cost as it goes.
constexpr double kIndexMsPerMatch = 0.0003;
constexpr double kIndexMsPerListEntry = 0.00015;
constexpr double kIndexMsFixed = 2;
// Rows the walk has not come to yet are likely not in memory: it reckons with at least this much
// for each (a row read from the disk costs several times more).
constexpr double kMsPerRowAhead = 0.05;
// Looking up one match costs about as much as walking this many entries of the list index.
constexpr double kLookupInListEntries = 30;

// The search's terms as the full-text rules read them, for texts of ASCII alone: a term is a
// phrase of tokens (runs of ASCII letters and digits, in lower case) that must follow each other
// in one column, its last token a prefix of the text's token; every term must match somewhere; a
// term without a token is left out. Letters beyond ASCII fold in ways of their own: a term or a
// text with them goes to the full-text rules themselves.
struct QueryTerms {
    std::vector<std::vector<std::string>> phrases;
    bool allAscii = true;
    bool matchesNothing = false;
};

QueryTerms queryTerms(const QString& ftsQuery) {
    QueryTerms out;
    // The query is made of "piece"* terms; a piece holds no double quote.
    for (qsizetype at = ftsQuery.indexOf(QLatin1Char('"')); at >= 0;) {
        const qsizetype end = ftsQuery.indexOf(QLatin1Char('"'), at + 1);
        if (end < 0) break;
        const QStringView piece = QStringView(ftsQuery).sliced(at + 1, end - at - 1);
        std::vector<std::string> tokens;
        std::string token;
        for (QChar c : piece) {
            if (c.unicode() >= 0x80) {
                out.allAscii = false;
                break;
            }
            const auto ch = static_cast<unsigned char>(c.unicode());
            if (std::isalnum(ch))
                token += char(std::tolower(ch));
            else if (!token.empty())
                tokens.push_back(std::exchange(token, {}));
        }
        if (!token.empty()) tokens.push_back(token);
        if (!tokens.empty()) out.phrases.push_back(std::move(tokens));
        at = ftsQuery.indexOf(QLatin1Char('"'), end + 1);
    }
    // When no term has a token (or there is none, the empty phrase), nothing matches.
    out.matchesNothing = out.allAscii && out.phrases.empty();
    return out;
}

bool isAscii(const unsigned char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] & 0x80) return false;
    return true;
}

struct Span {
    int at;
    int size;
};

// The tokens of an ASCII text.
void tokensOf(const unsigned char* text, int n, std::vector<Span>& out) {
    out.clear();
    for (int i = 0; i < n;) {
        while (i < n && !std::isalnum(text[i]))
            ++i;
        const int start = i;
        while (i < n && std::isalnum(text[i]))
            ++i;
        if (i > start) out.push_back({start, i - start});
    }
}

bool tokenIs(const unsigned char* text, Span t, const std::string& word, bool prefix) {
    if (prefix ? t.size < int(word.size()) : t.size != int(word.size())) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (std::tolower(text[t.at + int(k)]) != static_cast<unsigned char>(word[k])) return false;
    return true;
}

bool phraseIn(const unsigned char* text, const std::vector<Span>& tokens,
              const std::vector<std::string>& phrase) {
    const size_t k = phrase.size();
    for (size_t i = 0; i + k <= tokens.size(); ++i) {
        size_t j = 0;
        while (j < k && tokenIs(text, tokens[i + j], phrase[j], j + 1 == k))
            ++j;
        if (j == k) return true;
    }
    return false;
}

int progressCheck(void* cancelled) {
    return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

// A note's place in the list: pinned first, then the newest (times compared by their bytes, as
// SQLite's BINARY collation does), equal keys by row id, as the list index has them.
struct ListKey {
    qint64 rowId;
    qint64 pinned;
    std::string createdAt;
};

bool listBefore(const ListKey& a, const ListKey& b) {
    if (a.pinned != b.pinned) return a.pinned > b.pinned;
    if (const int c = a.createdAt.compare(b.createdAt)) return c > 0;
    return a.rowId < b.rowId;
}

// The key of a row whose first three columns are rowid, is_pinned and created_at.
ListKey listKey(SQLite::Statement& q) {
    const SQLite::Column pinned = q.getColumn(1);
    const SQLite::Column created = q.getColumn(2);
    const char* t = static_cast<const char*>(created.getBlob());
    return {q.getColumn(0).getInt64(), pinned.isNull() ? std::numeric_limits<qint64>::min() : pinned.getInt64(),
            std::string(t ? t : "", t ? size_t(created.getBytes()) : 0)};
}

// The matches of one search as the full-text index gave them, read once for all its pages.
struct IndexMatches {
    std::vector<qint64> byRowId;
    // When there are few: the live ones, in list order.
    std::optional<std::vector<ListKey>> inListOrder;
};

std::vector<qint64> rowIdsOf(const std::vector<ListKey>& keys) {
    std::vector<qint64> out;
    out.reserve(keys.size());
    for (const ListKey& k : keys)
        out.push_back(k.rowId);
    return out;
}

// A page found by the worker: its matches in list order and their notes.
struct IndexPage {
    std::shared_ptr<const IndexMatches> matches;
    std::vector<ListKey> keys;
    std::vector<Entry> entries;
    bool atEnd = false;
};
using IndexAnswer = std::optional<IndexPage>;

// Where a page begins: just after where the last note given stood in the list when it was given
// (it may have left the list since), and how many were given before.
struct PageStart {
    std::optional<ListKey> after;
    qint64 given = 0;
};

// Every match of `fts`; for few of them, each looked up and put in list order, which costs less
// than a walk of the list index up to the page (`shown` matches into the list) would.
std::shared_ptr<const IndexMatches> readMatches(SQLite::Database& db, const std::string& fts, double shown,
                                                double liveNotes) {
    auto found = std::make_shared<IndexMatches>();
    std::vector<qint64>& hits = found->byRowId;
    {
        // Each prefix of few terms written out as the OR of them, which is read faster; a rare one's
        // matches are known once its terms are.
        const FtsTerms::Written written = FtsTerms(db).write(fts);
        if (written.matches) {
            hits.assign(written.matches->begin(), written.matches->end());
        } else {
            SQLite::Statement q(db, kMatches);
            q.bind(1, written.query);
            while (q.executeStep())
                hits.push_back(q.getColumn(0).getInt64());
        }
    }
    if (!std::is_sorted(hits.begin(), hits.end())) std::sort(hits.begin(), hits.end());
    // The walk passes about as many entries of the list index as the page is a share of the matches.
    const double walked = hits.empty() ? 0 : std::min(liveNotes, shown * liveNotes / double(hits.size()));
    if (double(hits.size()) * kLookupInListEntries < walked) {
        std::vector<ListKey> live;
        SQLite::Statement q(db, kLiveKeys);
        for (const qint64 rowId : hits) {
            q.bind(1, static_cast<int64_t>(rowId));
            if (q.executeStep()) live.push_back(listKey(q));
            q.reset();
        }
        std::sort(live.begin(), live.end(), listBefore);
        found->inListOrder = std::move(live);
    }
    return found;
}

// Up to `count` matches after `start`, in list order; `atEnd` when no more follow.
std::vector<ListKey> pageOf(SQLite::Database& db, const IndexMatches& matches, const PageStart& start, int count,
                            bool& atEnd) {
    // One match beyond the page tells whether more follow.
    std::vector<ListKey> page;
    const auto take = [&](const ListKey& key) {
        if (!start.after || listBefore(*start.after, key)) page.push_back(key);
        return page.size() <= size_t(count);
    };
    if (matches.inListOrder) {
        for (const ListKey& key : *matches.inListOrder)
            if (!take(key)) break;
    } else {
        const std::vector<qint64>& hits = matches.byRowId;
        SQLite::Statement q(db, kLiveOrder);
        while (q.executeStep()) {
            if (!std::binary_search(hits.begin(), hits.end(), q.getColumn(0).getInt64())) continue;
            if (!take(listKey(q))) break;
        }
    }
    atEnd = page.size() <= size_t(count);
    if (!atEnd) page.pop_back();
    return page;
}

} // namespace

struct ListSearch::State {
    DatabaseService& db;
    QString query;
    std::string fts;
    QueryTerms terms;
    int liveNotes = 0;
    Route route = Route::automatic;

    // walk: the walk, racing the worker's route once that looks cheaper; index: the worker's
    // route alone, page by page; list: a whole list of matches in list order (LIKE's search).
    enum class Mode { unknown, walk, index, list, nothing };
    Mode mode = Mode::unknown;
    bool busy = false;

    // The walk: the pin state it is in, and the last row it read there.
    bool walkDone = false;
    std::optional<qint64> pinState;
    qint64 pinBelow = std::numeric_limits<qint64>::max();
    bool walkStarted = false;
    std::string lastCreated;
    qint64 lastRowId = 0;
    int chunk = kFirstChunk;
    qint64 read = 0;
    qint64 matched = 0;
    double walkMs = 0;
    std::unique_ptr<SQLite::Database> probe;
    // The last note given, and how many were given.
    std::optional<ListKey> lastGiven;
    qint64 given = 0;
    // Matches the walk found beyond the page it was asked for, given first next time.
    std::vector<ListKey> held;

    // The matches in list order and the next one to give (list mode).
    std::vector<qint64> rows;
    size_t nextRow = 0;

    // The worker's route: the page it is finding, what it read of the index for earlier pages, and
    // whether it has given the last match.
    QFuture<IndexAnswer> index;
    std::shared_ptr<std::atomic<bool>> cancelIndex;
    std::shared_ptr<const IndexMatches> matches;
    bool indexFailed = false;
    bool indexEnd = false;

    State(DatabaseService& d, QString q, int live, Route r)
        : db(d)
        , query(std::move(q))
        , fts(DatabaseService::_escapeFtsQuery(query).toStdString())
        , terms(queryTerms(QString::fromStdString(fts)))
        , liveNotes(live)
        , route(r) {}
    ~State() { dropIndexRoute(); }

    static IndexAnswer indexPage(const std::string& path, const std::string& fts,
                                 std::shared_ptr<const IndexMatches> known, PageStart start, int count,
                                 double liveNotes, const std::atomic<bool>& cancelled);

    // Asks the worker for the `count` matches after `start`.
    void startIndexRoute(PageStart start, int count) {
        dropIndexRoute();
        cancelIndex = std::make_shared<std::atomic<bool>>(false);
        const std::string path = DatabaseService::databasePath().toStdString();
        const double live = liveNotes > 0 ? double(liveNotes) : 1e6;
        index = QtConcurrent::run(&IndexReader::pool(), [path, fts = fts, known = matches, start, count, live,
                                                         cancelled = cancelIndex]() {
            return indexPage(path, fts, known, start, count, live, *cancelled);
        });
    }
    // Calls off the worker's page, which nobody will take.
    void dropIndexRoute() {
        if (cancelIndex) cancelIndex->store(true);
        cancelIndex.reset();
        index = {};
    }
    // From now on the worker's route gives the pages: this one is `page`.
    void adopt(IndexPage page, const PageStart& start, std::vector<Entry>& out) {
        matches = std::move(page.matches);
        indexEnd = page.atEnd;
        if (!page.keys.empty()) lastGiven = page.keys.back();
        given = start.given + qint64(page.keys.size());
        out = std::move(page.entries);
        held.clear();
        mode = Mode::index;
    }

    SQLite::Database& probeDb() {
        if (!probe) {
            probe =
                std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX);
            probe->exec(kProbeTable);
        }
        return *probe;
    }

    // Reads up to `limit` rows of the walk and adds the matches among them to `out`, in list order.
    // Stops early once `clock` passes `deadlineNs`: rows not in memory yet are slow to read.
    void walkStep(SQLite::Database& conn, int limit, std::vector<ListKey>& out, const QElapsedTimer& clock,
                  qint64 deadlineNs);
    struct RowTexts {
        const unsigned char* text[kTextColumns];
        int size[kTextColumns];
    };
    enum class Verdict { no, yes, probe };
    Verdict judge(const RowTexts& row, std::vector<Span>& tokens) const;
    std::vector<Entry> entriesFor(SQLite::Database& conn, const std::vector<qint64>& rowIds);
    // Adds the notes of `found` to `out` up to `count`, and holds the rest back.
    void give(SQLite::Database& conn, std::vector<ListKey> found, int count, std::vector<Entry>& out) {
        const size_t room = size_t(count) - std::min(out.size(), size_t(count));
        if (found.size() > room) {
            held.assign(found.begin() + qsizetype(room), found.end());
            found.resize(room);
        }
        if (found.empty()) return;
        lastGiven = found.back();
        given += qint64(found.size());
        for (Entry& e : entriesFor(conn, rowIdsOf(found)))
            out.push_back(std::move(e));
    }
};

ListSearch::State::Verdict ListSearch::State::judge(const RowTexts& row, std::vector<Span>& tokens) const {
    if (!terms.allAscii) return Verdict::probe;
    for (int c = 0; c < kTextColumns; ++c)
        if (row.text[c] && !isAscii(row.text[c], row.size[c])) return Verdict::probe;
    std::vector<bool> found(terms.phrases.size(), false);
    size_t left = found.size();
    for (int c = 0; c < kTextColumns && left > 0; ++c) {
        if (!row.text[c]) continue;
        tokensOf(row.text[c], row.size[c], tokens);
        for (size_t p = 0; p < terms.phrases.size(); ++p)
            if (!found[p] && phraseIn(row.text[c], tokens, terms.phrases[p])) {
                found[p] = true;
                --left;
            }
    }
    return left == 0 ? Verdict::yes : Verdict::no;
}

void ListSearch::State::walkStep(SQLite::Database& conn, int limit, std::vector<ListKey>& out,
                                 const QElapsedTimer& clock, qint64 deadlineNs) {
    if (!pinState) {
        auto& q = db._statement(conn, kNextPinState);
        DatabaseService::StatementReset reset(q);
        q.bind(1, static_cast<int64_t>(pinBelow));
        if (!q.executeStep() || q.getColumn(0).isNull()) {
            walkDone = true;
            return;
        }
        pinState = q.getColumn(0).getInt64();
        walkStarted = false;
    }
    // The probe is made only for rows the ASCII rules cannot judge.
    SQLite::Database* probeConn = nullptr;
    sqlite3_stmt* insert = nullptr;
    // Rows that may match, in walk order, and whether they are known to (else the probe says).
    std::vector<std::pair<ListKey, bool>> candidates;
    bool inTransaction = false;
    std::vector<Span> tokens;
    bool stopped = false;
    auto readRows = [&](SQLite::Statement& q) {
        int n = 0;
        RowTexts texts;
        while (!stopped && q.executeStep()) {
            // Checked before the row is judged, which may `continue`.
            stopped = clock.nsecsElapsed() > deadlineNs;
            ++n;
            ++read;
            lastRowId = q.getColumn(0).getInt64();
            {
                const SQLite::Column created = q.getColumn(1);
                const char* t = created.getText(nullptr);
                lastCreated.assign(t ? t : "", t ? size_t(created.getBytes()) : 0);
            }
            for (int c = 0; c < kTextColumns; ++c) {
                const SQLite::Column col = q.getColumn(2 + c);
                // Text before its length: asking for the text may convert the value.
                texts.text[c] = reinterpret_cast<const unsigned char*>(col.getText(nullptr));
                texts.size[c] = texts.text[c] ? col.getBytes() : 0;
            }
            const Verdict verdict = judge(texts, tokens);
            if (verdict == Verdict::no) continue;
            if (verdict == Verdict::yes) {
                candidates.push_back({ListKey{lastRowId, *pinState, lastCreated}, true});
                continue;
            }
            if (!inTransaction) {
                probeConn = &probeDb();
                probeConn->exec("BEGIN");
                inTransaction = true;
                if (sqlite3_prepare_v2(probeConn->getHandle(), kProbeInsert, -1, &insert, nullptr) !=
                    SQLITE_OK)
                    throw SQLite::Exception(probeConn->getHandle(), sqlite3_errcode(probeConn->getHandle()));
            }
            sqlite3_bind_int64(insert, 1, lastRowId);
            for (int c = 0; c < kTextColumns; ++c) {
                if (texts.text[c])
                    sqlite3_bind_text(insert, 2 + c, reinterpret_cast<const char*>(texts.text[c]),
                                      texts.size[c], SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(insert, 2 + c);
            }
            const int rc = sqlite3_step(insert);
            sqlite3_reset(insert);
            if (rc != SQLITE_DONE) throw SQLite::Exception(probeConn->getHandle(), rc);
            candidates.push_back({ListKey{lastRowId, *pinState, lastCreated}, false});
        }
        return n;
    };
    try {
        int left = limit;
        if (walkStarted) {
            auto& ties = db._statement(conn, kWalkTies);
            DatabaseService::StatementReset reset(ties);
            ties.bind(1, static_cast<int64_t>(*pinState));
            ties.bind(2, lastCreated);
            ties.bind(3, static_cast<int64_t>(lastRowId));
            ties.bind(4, left);
            left -= readRows(ties);
        }
        if (left > 0 && !stopped) {
            auto& older = db._statement(conn, walkStarted ? kWalkOlder : kWalkFirst);
            DatabaseService::StatementReset reset(older);
            older.bind(1, static_cast<int64_t>(*pinState));
            if (walkStarted) {
                older.bind(2, lastCreated);
                older.bind(3, left);
            } else {
                older.bind(2, left);
            }
            walkStarted = true;
            // Fewer rows than asked for: this pin state is done.
            if (readRows(older) < left && !stopped) {
                pinBelow = *pinState;
                pinState.reset();
            }
        }
        std::unordered_set<qint64> hits;
        if (inTransaction) {
            SQLite::Statement match(*probeConn, kProbeMatch);
            match.bind(1, fts);
            while (match.executeStep())
                hits.insert(match.getColumn(0).getInt64());
        }
        for (auto& [key, known] : candidates)
            if (known || hits.count(key.rowId)) out.push_back(std::move(key));
    } catch (...) {
        if (insert) sqlite3_finalize(insert);
        if (inTransaction) probeConn->exec("ROLLBACK");
        throw;
    }
    if (insert) sqlite3_finalize(insert);
    // The probe only ever holds the rows of one step.
    if (inTransaction) probeConn->exec("ROLLBACK");
}

std::vector<Entry> ListSearch::State::entriesFor(SQLite::Database& conn, const std::vector<qint64>& rowIds) {
    auto& q = db._statement(conn, kLiveByRowId);
    std::vector<Entry> out;
    out.reserve(rowIds.size());
    for (const qint64 rowId : rowIds) {
        DatabaseService::StatementReset reset(q);
        q.bind(1, static_cast<int64_t>(rowId));
        std::vector<Entry> one = DatabaseService::_readEntries(q);
        if (!one.empty()) out.push_back(std::move(one.front()));
    }
    return out;
}

IndexAnswer ListSearch::State::indexPage(const std::string& path, const std::string& fts,
                                        std::shared_ptr<const IndexMatches> known, PageStart start, int count,
                                        double liveNotes, const std::atomic<bool>& cancelled) {
    try {
        const std::unique_ptr<SQLite::Database> db = IndexReader::open(path);
        sqlite3_progress_handler(db->getHandle(), 1000, &progressCheck,
                                 const_cast<std::atomic<bool>*>(&cancelled));
        // The matches and the list's order as of one state of the index.
        db->exec("BEGIN");
        IndexPage page;
        page.matches = known ? std::move(known) : readMatches(*db, fts, double(start.given + count), liveNotes);
        page.keys = pageOf(*db, *page.matches, start, count, page.atEnd);
        if (cancelled.load()) return std::nullopt;
        SQLite::Statement row(*db, kLiveByRowId);
        for (const ListKey& key : page.keys) {
            row.bind(1, static_cast<int64_t>(key.rowId));
            std::vector<Entry> one = DatabaseService::_readEntries(row);
            row.reset();
            if (!one.empty()) page.entries.push_back(std::move(one.front()));
        }
        db->exec("COMMIT");
        if (cancelled.load()) return std::nullopt;
        return page;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ListSearch::ListSearch(DatabaseService& db, QString query, int liveNotes, Route route)
    : _s(std::make_shared<State>(db, std::move(query), liveNotes, route)) {}

ListSearch::~ListSearch() = default;

bool ListSearch::atEnd() const {
    switch (_s->mode) {
    case State::Mode::unknown:
        return false;
    case State::Mode::nothing:
        return true;
    case State::Mode::list:
        return _s->nextRow >= _s->rows.size();
    case State::Mode::index:
        return _s->indexEnd;
    case State::Mode::walk:
        return _s->walkDone && _s->held.empty();
    }
    return true;
}

qint64 ListSearch::rowsRead() const {
    return _s->read;
}

QCoro::Task<std::vector<Entry>> ListSearch::next(int count, std::function<bool()> wanted) {
    std::shared_ptr<State> s = _s;
    std::vector<Entry> out;
    if (s->busy || count <= 0) co_return out;
    s->busy = true;
    struct Idle {
        State& s;
        // A page the worker was finding for this call is of no use once the call has ended.
        ~Idle() {
            if (s.mode == State::Mode::walk) s.dropIndexRoute();
            s.busy = false;
        }
    } idle{*s};
    SQLite::Database* conn = co_await s->db.database();

    if (s->mode == State::Mode::unknown) {
        bool fts = true;
        try {
            auto& q = s->db._statement(*conn, kFtsWorks);
            DatabaseService::StatementReset reset(q);
            q.executeStep();
        } catch (const std::exception&) {
            fts = false;
        }
        if (!fts) {
            // LIKE's search, whole (it logs why).
            s->rows = co_await s->db.searchEntryRowIds(s->query);
            s->mode = State::Mode::list;
        } else if (s->terms.matchesNothing) {
            s->mode = State::Mode::nothing;
        } else {
            s->mode = s->route == Route::indexOnly ? State::Mode::index : State::Mode::walk;
        }
    }

    if (s->mode == State::Mode::index) {
        if (s->indexEnd) co_return out;
        const PageStart start{s->lastGiven, s->given};
        s->startIndexRoute(start, count);
        IndexAnswer page = co_await takeResult(s->index);
        s->dropIndexRoute();
        if (!page) throw std::runtime_error("full-text search failed");
        s->adopt(std::move(*page), start, out);
        co_return out;
    }

    if (s->mode == State::Mode::list) {
        const size_t to = std::min(s->rows.size(), s->nextRow + size_t(count));
        std::vector<qint64> page(s->rows.begin() + qsizetype(s->nextRow), s->rows.begin() + qsizetype(to));
        s->nextRow = to;
        for (Entry& e : s->entriesFor(*conn, page))
            out.push_back(std::move(e));
        co_return out;
    }
    if (s->mode != State::Mode::walk) co_return out;

    // The walk, on the loop a slice at a time; once its match rate says the worker's route would
    // find the page sooner, that route runs beside it from the same place, and whichever has the
    // page first gives it (the two find the same notes in the same order).
    const PageStart start{s->lastGiven, s->given};
    auto tookIndexPage = [&] {
        if (!s->index.isValid() || !s->index.isFinished()) return false;
        IndexAnswer page = s->index.takeResult();
        s->dropIndexRoute();
        if (!page) {
            s->indexFailed = true;
            return false;
        }
        s->adopt(std::move(*page), start, out);
        return true;
    };
    if (!s->held.empty()) s->give(*conn, std::exchange(s->held, {}), count, out);
    while (qsizetype(out.size()) < count && !s->walkDone) {
        QElapsedTimer slice;
        slice.start();
        while (qsizetype(out.size()) < count && !s->walkDone &&
               slice.nsecsElapsed() < qint64(kSliceMs * 1e6)) {
            const qint64 stepStart = slice.nsecsElapsed();
            const qint64 readBefore = s->read;
            std::vector<ListKey> found;
            s->walkStep(*conn, s->chunk, found, slice, qint64(kSliceMs * 1e6));
            const size_t hits = found.size();
            s->matched += qint64(hits);
            s->give(*conn, std::move(found), count, out);
            // What a row costs: the rows ahead are as far from memory as the last ones read.
            const double stepMs = double(slice.nsecsElapsed() - stepStart) / 1e6;
            const double msPerRow =
                std::max((s->walkMs + double(slice.nsecsElapsed()) / 1e6) / double(std::max<qint64>(s->read, 1)),
                         stepMs / double(std::max<qint64>(s->read - readBefore, 1)));
            // Rows that rarely match are read in longer steps.
            if (hits * 4 < size_t(s->chunk)) s->chunk = std::min(s->chunk * 2, kLargestChunk);
            if (qsizetype(out.size()) >= count || s->walkDone) break;
            if (tookIndexPage()) break;

            if (s->route == Route::automatic && !s->index.isValid() && !s->indexFailed) {
                // The walk's match rate so far says what is left of its way and what the worker's
                // route would cost.
                const double rate = (double(s->matched) + 0.5) / (double(s->read) + 1);
                const double left = double(count - qsizetype(out.size()));
                const double walkLeftMs = left / rate * std::max(msPerRow, kMsPerRowAhead);
                const double live = s->liveNotes > 0 ? double(s->liveNotes) : 1e6;
                const double indexMs = kIndexMsFixed + rate * live * kIndexMsPerMatch +
                                       std::min(live, double(count) / rate) * kIndexMsPerListEntry;
                if (indexMs < walkLeftMs) s->startIndexRoute(start, count);
            }
        }
        s->walkMs += double(slice.nsecsElapsed()) / 1e6;
        if (qsizetype(out.size()) >= count || s->walkDone || s->mode != State::Mode::walk) break;
        co_await YieldToEventLoop{};
        if (tookIndexPage()) break;
        if (wanted && !wanted()) break;
    }
    co_return out;
}
