// The list and search queries over entries_index and the note writes that keep file and row
// together (file first).
#include "DatabaseService.h"

#include "IndexReader.h"
#include "MarkdownStorageService.h"
#include "TagIndex.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "utils/AppLogger.h"
#include "utils/Timestamp.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>

#define LIST_COLUMNS                                                                                         \
    "id, filename, content_preview, tags, categories, created_at, updated_at, is_deleted, is_archived, "     \
    "is_pinned, has_audio, has_images, first_image_path, image_text, audio_path, audio_duration, latitude, " \
    "longitude, place_name, device_id, ai_generated_at, content_snapshot"
#define LIVE "is_deleted = 0 AND is_archived = 0"
#define LIST_ORDER " ORDER BY is_pinned DESC, created_at DESC"

namespace {

const QString kTag = QStringLiteral("Database");

// The page is chosen on the list index alone (no row is read for the rows skipped), then only its
// rows are fetched.
constexpr const char* kAllPaged =
    "SELECT " LIST_COLUMNS " FROM entries_index WHERE rowid IN (SELECT rowid FROM"
    " entries_index WHERE " LIVE LIST_ORDER " LIMIT ? OFFSET ?)" LIST_ORDER;
constexpr const char* kAll = "SELECT " LIST_COLUMNS " FROM entries_index WHERE " LIVE LIST_ORDER;
constexpr const char* kCount = "SELECT COUNT(*) AS cnt FROM entries_index WHERE " LIVE;
constexpr const char* kUnfiltered =
    "SELECT * FROM entries_index WHERE is_deleted = 0 ORDER BY created_at DESC";
// The full-text matches drive the join (CROSS JOIN keeps that order); left to itself the planner
// walks every live row in list order and probes the matches. The rows come in row id order and are
// put in list order in memory (see _readEntriesInListOrder). Of the list columns it leaves out
// has_audio, which no note field is read from, and the two flags the live filter makes false (an
// absent flag reads as false).
constexpr const char* kSearchFts =
    "SELECT e.id, e.filename, e.content_preview, e.tags, e.categories, e.created_at, e.updated_at,"
    " e.is_pinned, e.has_images, e.first_image_path, e.image_text,"
    " e.audio_path, e.audio_duration, e.latitude, e.longitude, e.place_name, e.device_id, e.ai_generated_at,"
    " e.content_snapshot FROM entries_search CROSS JOIN entries_index e ON e.rowid = entries_search.rowid"
    " WHERE entries_search MATCH ? AND e.is_deleted = 0 AND e.is_archived = 0";
constexpr const char* kSearchLike =
    "SELECT " LIST_COLUMNS " FROM entries_index WHERE " LIVE
    " AND (content LIKE ?1 OR tags LIKE ?1 OR categories LIKE ?1 OR transcription LIKE ?1"
    " OR image_text LIKE ?1 OR link_content LIKE ?1 OR place_name LIKE ?1)" LIST_ORDER;
constexpr const char* kHighestRowId = "SELECT max(rowid) FROM entries_index";
// The most notes a whole-result search makes room for before it reads them; row ids set far apart
// (notes saved many times) grow the list past it as the matches come.
constexpr qint64 kMostReservedMatches = qint64(1) << 20;
// Only the row ids: the matches of a prefix of a common word are most of the notes.
constexpr const char* kSearchFtsRowIds = "SELECT rowid FROM entries_search WHERE entries_search MATCH ?";
constexpr const char* kSearchLikeRowIds =
    "SELECT rowid FROM entries_index WHERE " LIVE
    " AND (content LIKE ?1 OR tags LIKE ?1 OR categories LIKE ?1 OR transcription LIKE ?1"
    " OR image_text LIKE ?1 OR link_content LIKE ?1 OR place_name LIKE ?1)" LIST_ORDER;
// Walked on the list index alone; equal keys come in row id order there, as they do in a search.
constexpr const char* kLiveOrder =
    "SELECT rowid FROM entries_index INDEXED BY idx_entries_list WHERE " LIVE LIST_ORDER;
constexpr const char* kDataVersion = "PRAGMA data_version";
constexpr const char* kLiveByRowId = "SELECT " LIST_COLUMNS " FROM entries_index WHERE rowid = ? AND " LIVE;
constexpr const char* kByTag = "SELECT * FROM entries_index WHERE tags LIKE ? AND is_deleted = 0" LIST_ORDER;
// The same rows, read only among those the tag index finds holding the text. The unary plus keeps
// the planner from walking a list index for the flags instead (a million rows read for ten).
constexpr const char* kByTagIndexed =
    "SELECT * FROM entries_index WHERE rowid IN (SELECT rowid FROM entries_tags WHERE entries_tags MATCH ?2)"
    " AND tags LIKE ?1 AND +is_deleted = 0" LIST_ORDER;
// Narrows to the rows whose joined tags or categories contain the topic; the whole words are
// compared in memory. SQLite folds only ASCII letters, so a topic with other letters reads every
// live row with a tag or category.
constexpr const char* kByTopic = "SELECT " LIST_COLUMNS " FROM entries_index WHERE (LOWER(tags) LIKE ?1"
                                 " OR LOWER(categories) LIKE ?1) AND " LIVE LIST_ORDER;
constexpr const char* kByTopicIndexed =
    "SELECT " LIST_COLUMNS " FROM entries_index WHERE rowid IN (SELECT rowid FROM entries_tags WHERE"
    " entries_tags MATCH ?2) AND (LOWER(tags) LIKE ?1 OR LOWER(categories) LIKE ?1)"
    " AND +is_deleted = 0 AND +is_archived = 0" LIST_ORDER;
// Skills are the notes with the tag "skill" itself (tags are stored joined by commas); "skills" or
// "skillful" are ordinary tags. instr compares case-sensitively, as the tag lists do.
#define ARCHIVED                                                                                             \
    "is_archived = 1 AND is_deleted = 0 AND instr(',' || COALESCE(tags, '') || ',', ',skill,') = 0"
constexpr const char* kArchived =
    "SELECT " LIST_COLUMNS " FROM entries_index WHERE " ARCHIVED " ORDER BY created_at DESC";
constexpr const char* kWithTopics = "SELECT " LIST_COLUMNS " FROM entries_index WHERE (tags <> ''"
                                    " OR categories <> '') AND " LIVE LIST_ORDER;
constexpr const char* kDeleted =
    "SELECT " LIST_COLUMNS " FROM entries_index WHERE is_deleted = 1 ORDER BY created_at DESC";
// The first rows are picked on (is_deleted, is_archived, created_at) without reading a row, then
// only they are fetched.
constexpr const char* kArchivedFirst =
    "SELECT " LIST_COLUMNS
    " FROM entries_index WHERE rowid IN (SELECT rowid FROM entries_index WHERE " ARCHIVED
    " ORDER BY created_at DESC LIMIT ?) ORDER BY created_at DESC";
constexpr const char* kDeletedFirst =
    "SELECT " LIST_COLUMNS " FROM entries_index WHERE rowid IN (SELECT rowid FROM entries_index"
    " WHERE is_deleted = 1 ORDER BY created_at DESC LIMIT ?) ORDER BY created_at DESC";
constexpr const char* kWithLocation =
    "SELECT * FROM entries_index WHERE place_name IS NOT NULL AND " LIVE " ORDER BY created_at DESC";
constexpr const char* kForInsights =
    "SELECT id, categories, tags, created_at FROM entries_index WHERE created_at >= ? AND " LIVE;
// created_at holds local times without a zone; a time with "Z" (a note from elsewhere) is turned
// into the local date first, so both sides of the comparison are local calendar dates.
#define LOCAL_DATE                                                                                           \
    "(CASE WHEN created_at GLOB '*[Zz]' OR created_at GLOB '*[+-][0-9][0-9]:[0-9][0-9]'"                     \
    " THEN date(created_at, 'localtime') ELSE date(created_at) END)"
#define MEMORY_DAY "strftime('%m-%d', " LOCAL_DATE ") = ?1 AND " LOCAL_DATE " <= ?2 AND " LIVE
constexpr const char* kMemories =
    "SELECT " LIST_COLUMNS " FROM entries_index WHERE " MEMORY_DAY " ORDER BY created_at DESC LIMIT 5";
// The same test on the creation times around this day of one year (a time of another zone may
// fall on the neighbouring day's text), which the creation index finds without reading the rest.
constexpr const char* kMemoriesOfYear = "SELECT " LIST_COLUMNS " FROM entries_index WHERE " MEMORY_DAY
                                        " AND created_at >= ?3 AND created_at < ?4 ORDER BY created_at DESC"
                                        " LIMIT ?5";
constexpr const char* kEarliestLive = "SELECT MIN(created_at) FROM entries_index WHERE " LIVE;
constexpr const char* kFilenameById = "SELECT filename FROM entries_index WHERE id = ?";

std::optional<int> countLive(const std::string& path) {
    try {
        const std::unique_ptr<SQLite::Database> db = IndexReader::open(path);
        SQLite::Statement q(*db, kCount);
        if (!q.executeStep() || q.getColumn(0).isNull()) return 0;
        return q.getColumn(0).getInt();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString shortId(const QString& id) {
    return id.left(8);
}

QString orNull(const std::optional<QString>& s) {
    return s ? *s : QStringLiteral("null");
}

} // namespace

QCoro::Task<std::vector<Entry>> DatabaseService::getAllEntries(std::optional<int> limit,
                                                               std::optional<int> offset) {
    QElapsedTimer timer;
    timer.start();
    auto* db = co_await database();
    Console::print(QStringLiteral("[PERF] getAllEntries: db open in %1ms").arg(timer.elapsed()));
    std::vector<Entry> rows;
    if (limit) {
        auto& q = _statement(*db, kAllPaged);
        StatementReset reset(q);
        q.bind(1, *limit);
        q.bind(2, offset.value_or(0));
        rows = _readEntries(q);
    } else {
        auto& q = _statement(*db, kAll);
        StatementReset reset(q);
        rows = _readEntries(q);
    }
    // Rows are mapped as they are stepped, so the query and the mapping end together.
    Console::print(QStringLiteral("[PERF] getAllEntries: query returned %1 rows in %2ms")
                       .arg(rows.size())
                       .arg(timer.elapsed()));
    Console::print(
        QStringLiteral("[PERF] getAllEntries: mapped to Entry objects in %1ms").arg(timer.elapsed()));
    _logger.log(LogLevel::info, kTag,
                QStringLiteral("getAllEntries(limit=%1, offset=%2) returned %3 records in %4ms")
                    .arg(limit ? QString::number(*limit) : QStringLiteral("null"),
                         offset ? QString::number(*offset) : QStringLiteral("null"))
                    .arg(rows.size())
                    .arg(timer.elapsed()));
    co_return rows;
}

QCoro::Task<int> DatabaseService::getAllEntriesCount() {
    auto* db = co_await database();
    // Counting walks the whole list index, a few hundred milliseconds for a million notes: a
    // reader of its own counts off the loop. Rows this connection has not committed yet only it
    // can see, so inside a transaction it counts itself.
    if (!sqlite3_get_autocommit(db->getHandle())) co_return _liveCount(*db);
    QFuture<std::optional<int>> counting =
        QtConcurrent::run(&IndexReader::pool(), countLive, databasePath().toStdString());
    const std::optional<int> counted = co_await counting;
    co_return counted ? *counted : _liveCount(*db);
}

int DatabaseService::_liveCount(SQLite::Database& db) {
    auto& q = _statement(db, kCount);
    StatementReset reset(q);
    if (!q.executeStep() || q.getColumn(0).isNull()) return 0;
    return q.getColumn(0).getInt();
}

QCoro::Task<std::vector<Entry>> DatabaseService::getAllEntriesUnfiltered() {
    auto* db = co_await database();
    co_return _indexQuery(*db, kUnfiltered);
}

QString DatabaseService::_escapeFtsQuery(const QString& query) {
    static const QRegularExpression specials(QStringLiteral("[\"'*^\\-()]"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QString cleaned = query;
    cleaned.replace(specials, QStringLiteral(" "));
    cleaned = cleaned.trimmed();
    QStringList terms;
    if (!cleaned.isEmpty()) {
        for (const QString& piece : cleaned.split(spaces, Qt::SkipEmptyParts))
            if (piece.size() >= 2) terms.append(QLatin1Char('"') + piece + QStringLiteral("\"*"));
    }
    if (terms.isEmpty()) return QStringLiteral("\"\"");
    return terms.join(QLatin1Char(' '));
}

QCoro::Task<std::vector<Entry>> DatabaseService::searchEntries(QString query) {
    auto* db = co_await database();
    try {
        // No more matches than the highest row id, which the index gives without counting its
        // rows (a million of them, several times the search of a rare word): room for all is
        // reserved, and only what is filled is touched.
        qint64 highest = 0;
        {
            auto& q = _statement(*db, kHighestRowId);
            StatementReset reset(q);
            if (q.executeStep()) highest = q.getColumn(0).getInt64();
        }
        auto& q = _statement(*db, kSearchFts);
        StatementReset reset(q);
        q.bind(1, _escapeFtsQuery(query).toStdString());
        co_return _readEntriesInListOrder(q, size_t(std::clamp<qint64>(highest, 0, kMostReservedMatches)));
    } catch (const std::exception& e) {
        _logger.log(LogLevel::warning, kTag, QStringLiteral("FTS5 search failed, falling back to LIKE"),
                    QString::fromUtf8(e.what()));
    }
    co_return _indexQuery(*db, kSearchLike, {QLatin1Char('%') + query + QLatin1Char('%')});
}

QCoro::Task<std::vector<qint64>> DatabaseService::searchEntryRowIds(QString query) {
    auto* db = co_await database();
    std::vector<qint64> found;
    try {
        auto& q = _statement(*db, kSearchFtsRowIds);
        StatementReset reset(q);
        q.bind(1, _escapeFtsQuery(query).toStdString());
        while (q.executeStep())
            found.push_back(q.getColumn(0).getInt64());
    } catch (const std::exception& e) {
        _logger.log(LogLevel::warning, kTag, QStringLiteral("FTS5 search failed, falling back to LIKE"),
                    QString::fromUtf8(e.what()));
        auto& q = _statement(*db, kSearchLikeRowIds);
        StatementReset reset(q);
        q.bind(1, (QLatin1Char('%') + query + QLatin1Char('%')).toStdString());
        std::vector<qint64> rows;
        while (q.executeStep())
            rows.push_back(q.getColumn(0).getInt64());
        co_return rows;
    }
    // The full-text table knows nothing of the list's order or of trash and archive: the live
    // notes in list order are walked and the matches kept, looked up in a bit per row id (row ids
    // grow with every save, so a sorted list serves where they have grown far apart).
    std::sort(found.begin(), found.end());
    const qint64 highest = found.empty() ? -1 : found.back();
    const bool dense = found.empty() || (found.front() >= 0 && highest < (qint64(found.size()) + 1) * 64);
    std::vector<bool> bits(dense ? size_t(highest + 1) : 0);
    if (dense)
        for (const qint64 rowId : found)
            bits[size_t(rowId)] = true;
    const auto matches = [&](qint64 rowId) {
        if (!dense) return std::binary_search(found.begin(), found.end(), rowId);
        return rowId >= 0 && rowId <= highest && bits[size_t(rowId)];
    };
    std::vector<qint64> ordered;
    ordered.reserve(found.size());
    for (const qint64 rowId : _liveListOrder(*db))
        if (matches(rowId)) ordered.push_back(rowId);
    co_return ordered;
}

const std::vector<qint64>& DatabaseService::_liveListOrder(SQLite::Database& db) {
    const qint64 changes = sqlite3_total_changes64(db.getHandle());
    qint64 dataVersion = 0;
    {
        auto& q = _statement(db, kDataVersion);
        StatementReset reset(q);
        if (q.executeStep()) dataVersion = q.getColumn(0).getInt64();
    }
    if (changes == _listOrder.changes && dataVersion == _listOrder.dataVersion) return _listOrder.rowIds;
    _listOrder.rowIds.clear();
    auto& q = _statement(db, kLiveOrder);
    StatementReset reset(q);
    while (q.executeStep())
        _listOrder.rowIds.push_back(q.getColumn(0).getInt64());
    _listOrder.changes = changes;
    _listOrder.dataVersion = dataVersion;
    return _listOrder.rowIds;
}

QCoro::Task<std::vector<Entry>> DatabaseService::getEntriesByRowIds(std::vector<qint64> rowIds) {
    auto* db = co_await database();
    auto& q = _statement(*db, kLiveByRowId);
    std::vector<Entry> rows;
    rows.reserve(rowIds.size());
    for (const qint64 rowId : rowIds) {
        StatementReset reset(q);
        q.bind(1, static_cast<int64_t>(rowId));
        std::vector<Entry> one = _readEntries(q);
        if (!one.empty()) rows.push_back(std::move(one.front()));
    }
    co_return rows;
}

QCoro::Task<std::vector<Entry>> DatabaseService::getEntriesByTag(QString tag) {
    auto* db = co_await database();
    const QString pattern = QLatin1Char('%') + tag + QLatin1Char('%');
    // A "%" or "_" in the tag is a wildcard of LIKE, which a trigram phrase would take literally.
    const bool wildcard = tag.contains(QLatin1Char('%')) || tag.contains(QLatin1Char('_'));
    if (const auto match = TagIndex::containing(tag, false); match && !wildcard && TagIndex::ready(*db))
        co_return _indexQuery(*db, kByTagIndexed, {pattern, *match});
    co_return _indexQuery(*db, kByTag, {pattern});
}

QCoro::Task<std::vector<Entry>> DatabaseService::getEntriesByTopic(QString topic) {
    auto* db = co_await database();
    const QString wanted = topic.trimmed().toLower();
    bool ascii = true;
    for (QChar c : wanted)
        ascii = ascii && c.unicode() < 0x80;
    const QString pattern = QLatin1Char('%') + wanted + QLatin1Char('%');
    // Only a tag or category equal to the topic is kept below, and it holds the topic literally,
    // so the index may narrow even a topic with LIKE's wildcards in it.
    const auto match = ascii ? TagIndex::containing(wanted, true) : std::nullopt;
    std::vector<Entry> rows = match && TagIndex::ready(*db)
                                  ? _indexQuery(*db, kByTopicIndexed, {pattern, *match})
                              : ascii ? _indexQuery(*db, kByTopic, {pattern})
                                      : _indexQuery(*db, kWithTopics);
    const auto names = [&wanted](const QStringList& words) {
        return std::any_of(words.begin(), words.end(),
                           [&wanted](const QString& w) { return w.trimmed().toLower() == wanted; });
    };
    std::erase_if(rows, [&names](const Entry& e) { return !names(e.tags()) && !names(e.categories()); });
    co_return rows;
}

QCoro::Task<std::vector<Entry>> DatabaseService::getArchivedEntries() {
    auto* db = co_await database();
    co_return _indexQuery(*db, kArchived);
}

QCoro::Task<std::vector<Entry>> DatabaseService::getDeletedEntries() {
    auto* db = co_await database();
    co_return _indexQuery(*db, kDeleted);
}

QCoro::Task<std::vector<Entry>> DatabaseService::getArchivedEntriesFirst(int limit) {
    auto* db = co_await database();
    co_return _indexQuery(*db, kArchivedFirst, {QString::number(limit)});
}

QCoro::Task<std::vector<Entry>> DatabaseService::getDeletedEntriesFirst(int limit) {
    auto* db = co_await database();
    co_return _indexQuery(*db, kDeletedFirst, {QString::number(limit)});
}

QCoro::Task<std::vector<Entry>> DatabaseService::getEntriesWithLocation() {
    auto* db = co_await database();
    co_return _indexQuery(*db, kWithLocation);
}

QCoro::Task<std::vector<Entry>> DatabaseService::getEntriesForInsights() {
    auto* db = co_await database();
    const QString since = Timestamp::nowLocal().addSecs(-90LL * 86400).toIso();
    auto& q = _statement(*db, kForInsights);
    StatementReset reset(q);
    q.bind(1, since.toStdString());
    std::vector<Entry> rows;
    while (q.executeStep())
        rows.push_back(_entryFromInsightMap(q));
    co_return rows;
}

QCoro::Task<std::vector<Entry>> DatabaseService::getMemoriesForToday() {
    auto* db = co_await database();
    const QDate today = Timestamp::nowLocal().date();
    const QString monthDay = today.toString(QStringLiteral("MM-dd"));
    const QString latest = today.addDays(-42).toString(QStringLiteral("yyyy-MM-dd"));
    // A day of an earlier year is at most 42 days back only in an earlier year: the years are
    // looked at one by one, newest first, down to the year of the oldest note.
    std::optional<QString> earliest;
    {
        auto& q = _statement(*db, kEarliestLive);
        StatementReset reset(q);
        if (q.executeStep() && !q.getColumn(0).isNull())
            earliest = QString::fromStdString(q.getColumn(0).getString());
    }
    std::vector<Entry> found;
    if (!earliest) co_return found;
    bool ok = false;
    const int earliestYear = earliest->left(4).toInt(&ok);
    // A creation time of another form: the whole test over every row.
    if (!ok || earliest->size() < 5 || earliest->at(4) != QLatin1Char('-'))
        co_return _indexQuery(*db, kMemories, {monthDay, latest});
    auto& q = _statement(*db, kMemoriesOfYear);
    for (int year = today.year(); year >= earliestYear - 1 && found.size() < 5; --year) {
        const QDate first(year, today.month(), 1);
        StatementReset reset(q);
        q.bind(1, monthDay.toStdString());
        q.bind(2, latest.toStdString());
        q.bind(3, first.addDays(today.day() - 2).toString(QStringLiteral("yyyy-MM-dd")).toStdString());
        q.bind(4, first.addDays(today.day() + 1).toString(QStringLiteral("yyyy-MM-dd")).toStdString());
        q.bind(5, int(5 - found.size()));
        for (Entry& e : _readEntries(q))
            found.push_back(std::move(e));
    }
    co_return found;
}

QCoro::Task<std::optional<QString>> DatabaseService::getFilenameById(QString id) {
    auto* db = co_await database();
    auto& q = _statement(*db, kFilenameById);
    StatementReset reset(q);
    q.bind(1, id.toStdString());
    if (!q.executeStep() || q.getColumn(0).isNull()) co_return std::nullopt;
    co_return QString::fromStdString(q.getColumn(0).getString());
}

QCoro::Task<std::optional<Entry>> DatabaseService::getEntryById(QString id) {
    auto* db = co_await database();
    co_await _storage.initialize();
    std::optional<QString> filename;
    {
        auto& q = _statement(*db, kFilenameById);
        StatementReset reset(q);
        q.bind(1, id.toStdString());
        if (!q.executeStep()) co_return std::nullopt;
        if (!q.getColumn(0).isNull()) filename = QString::fromStdString(q.getColumn(0).getString());
    }
    if (filename && co_await _storage.entryExists(*filename)) {
        auto read = co_await _storage.readEntryChecked(*filename);
        if (read.status == MarkdownStorageService::ReadResult::Status::Ok) {
            if (read.entry->filename() == filename) co_return std::move(read.entry);
            co_return read.entry->copyWith({.filename = *filename});
        }
        if (read.status == MarkdownStorageService::ReadResult::Status::Unreadable) {
            // The file is there, so the note is not gone: its row stays for a later, luckier read.
            _logger.log(
                LogLevel::error, kTag,
                QStringLiteral("Could not read %1 for entry %2; keeping its index entry").arg(*filename, id),
                read.error);
            co_return std::nullopt;
        }
    }
    _logger.log(LogLevel::warning, kTag,
                QStringLiteral("Index entry for %1 missing file (%2). Purging index entry.")
                    .arg(id, orNull(filename)));
    co_await _writeTurns.take();
    TakeTurns::Held turn(_writeTurns);
    // Only the row that was read: a write that moved the note meanwhile keeps its new row.
    SQLite::Statement del(*db, "DELETE FROM entries_index WHERE id = ? AND filename IS ?");
    del.bind(1, id.toStdString());
    if (filename)
        del.bind(2, filename->toStdString());
    else
        del.bind(2);
    // The folder changed behind the app's back: the next start looks through it again.
    if (del.exec() > 0) Platform::preferences().remove(QString::fromLatin1(kVerifiedCountKey));
    co_return std::nullopt;
}

bool DatabaseService::_isLargeNoteWrite(const Entry& entry, const std::optional<QString>& existingFilename) {
    if (existingFilename && MarkdownStorageService::isSafeNoteRelPath(*existingFilename))
        return _storage.isLargeWrite(entry, existingFilename);
    return _storage.isLargeWrite(entry, std::nullopt);
}

// GCC 12 mishandles temporaries of class type in these coroutines (a file name destroyed twice):
// every value handed on is a named local.
QCoro::Task<int> DatabaseService::insertEntry(Entry entry) {
    auto* db = co_await database();
    co_await _storage.initialize();
    // File and row in one turn: a later write of the same note can never land between them.
    co_await _writeTurns.take();
    TakeTurns::Held turn(_writeTurns);
    const std::optional<QString> newName; // the note always gets a new free name
    const bool large = _isLargeNoteWrite(entry, newName);
    const bool known = _hasNoteRow(*db, entry.id());
    QString rel;
    {
        // Ended here, the write lets go of its copy of the note.
        QCoro::Task<QString> writing = _storage.writeEntry(entry, newName);
        rel = co_await std::move(writing);
    }
    _touched(entry.id());
    Entry::Changes named;
    named.filename = rel;
    // The row writer gets the only copy: a large note's text is let go as its row is made.
    Entry row = entry.copyWith(named);
    { const Entry letGo = std::move(entry); }
    QCoro::Task<qint64> indexing = _writeNoteRow(*db, std::move(row), large);
    co_await std::move(indexing);
    if (!known) _noteRowsChanged(1);
    co_return 1;
}

QCoro::Task<int> DatabaseService::updateEntry(Entry entry) {
    auto* db = co_await database();
    co_await _storage.initialize();
    co_await _writeTurns.take();
    TakeTurns::Held turn(_writeTurns);
    const std::optional<QString> current = entry.filename();
    _logger.log(LogLevel::info, kTag,
                QStringLiteral("Updating entry %1 (file: %2)").arg(shortId(entry.id()), orNull(current)));
    // Told before the write: a large file replaced means a large row replaced, whose full-text
    // entries are taken out again.
    const bool large = _isLargeNoteWrite(entry, current);
    const bool known = _hasNoteRow(*db, entry.id());
    QString rel;
    {
        QCoro::Task<QString> writing = _storage.writeEntry(entry, current);
        rel = co_await std::move(writing);
    }
    _touched(entry.id());
    Entry::Changes named;
    named.filename = rel;
    Entry row = entry.copyWith(named);
    { const Entry letGo = std::move(entry); }
    QCoro::Task<qint64> indexing = _writeNoteRow(*db, std::move(row), large);
    const qint64 rowId = co_await std::move(indexing);
    if (!known) _noteRowsChanged(1);
    _logger.log(LogLevel::info, kTag, QStringLiteral("updateEntry index result: %1").arg(rowId));
    co_return 1;
}

QCoro::Task<void> DatabaseService::deleteEntry(QString id) {
    auto* db = co_await database();
    co_await _storage.initialize();
    co_await _writeTurns.take();
    TakeTurns::Held turn(_writeTurns);
    _logger.log(LogLevel::info, kTag, QStringLiteral("Deleting entry %1").arg(id));
    _touched(id);
    std::optional<QString> filename;
    {
        auto& q = _statement(*db, kFilenameById);
        StatementReset reset(q);
        q.bind(1, id.toStdString());
        if (q.executeStep() && !q.getColumn(0).isNull())
            filename = QString::fromStdString(q.getColumn(0).getString());
    }
    // A name that could point outside the notes folder (an old row) is never handed to the store.
    if (filename && MarkdownStorageService::isSafeNoteRelPath(*filename))
        co_await _storage.deleteEntry(*filename, id);
    {
        SQLite::Statement del(*db, "DELETE FROM entries_index WHERE id = ?");
        del.bind(1, id.toStdString());
        if (del.exec() > 0 && filename) _noteRowsChanged(-1);
    }
    SQLite::Statement log(*db, "INSERT OR REPLACE INTO deleted_entries_log (id, deleted_at) VALUES (?, ?)");
    log.bind(1, id.toStdString());
    log.bind(2, Timestamp::nowLocal().toIso().toStdString());
    log.exec();
}

QCoro::Task<void> DatabaseService::clearAllEntries() {
    auto* db = co_await database();
    co_await _writeTurns.take();
    TakeTurns::Held turn(_writeTurns);
    db->exec("DELETE FROM entries_index");
    db->exec("DELETE FROM deleted_entries_log");
    // Whatever files stay are looked for again at the next start.
    Platform::preferences().remove(QString::fromLatin1(kVerifiedCountKey));
    _logger.log(LogLevel::info, kTag, QStringLiteral("All entries cleared from index"));
}
