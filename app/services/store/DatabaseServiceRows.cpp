// The mapping between a note and its entries_index row: the row writer and the two row readers.
#include "DatabaseService.h"

#include "MarkdownStorageService.h"
#include "platform/FutureResult.h"
#include "utils/AppLogger.h"

#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

constexpr qsizetype kPreviewLength = 500;

constexpr const char* kUpsertRow =
    "INSERT OR REPLACE INTO entries_index (id, filename, content_preview, tags, categories, created_at,"
    " updated_at, is_deleted, is_archived, is_pinned, has_audio, has_images, transcription,"
    " formatted_transcript, place_name, first_image_path, audio_path, audio_duration, latitude, longitude,"
    " image_text, link_content, device_id, ai_generated_at, content_snapshot, content)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void bindText(SQLite::Statement& q, int index, const QString& value) {
    q.bind(index, value.toStdString());
}

void bindText(SQLite::Statement& q, int index, const std::optional<QString>& value) {
    if (value)
        q.bind(index, value->toStdString());
    else
        q.bind(index);
}

// Hands the UTF-8 of a large text to `sink` a slice at a time; the text is left empty. When nobody
// else holds the text, the pages of its UTF-16 that are converted go back to the system as the
// conversion goes, so that a note's content is never whole in memory in both forms (three bytes a
// character where the bound is three in all).
template <typename Sink> void encodeLettingGo(QString& text, Sink sink) {
    constexpr qsizetype kSlice = 1 << 20;
    const qsizetype n = text.size();
    const QChar* units = text.constData();
#if defined(Q_OS_LINUX)
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const bool giveBack = text.isDetached();
    // Only pages wholly inside the text: the allocation's header lies before it.
    uintptr_t givenBackTo = (reinterpret_cast<uintptr_t>(units) + page - 1) & ~(page - 1);
#endif
    for (qsizetype at = 0; at < n;) {
        qsizetype len = std::min(kSlice, n - at);
        // A surrogate pair stays in one slice.
        if (at + len < n && units[at + len - 1].isHighSurrogate()) --len;
        sink(QStringView(units + at, len).toUtf8());
        at += len;
#if defined(Q_OS_LINUX)
        const uintptr_t done = reinterpret_cast<uintptr_t>(units + at) & ~(page - 1);
        if (giveBack && done > givenBackTo) {
            // Never read again: the text is dropped below.
            madvise(reinterpret_cast<void*>(givenBackTo), done - givenBackTo, MADV_DONTNEED);
            givenBackTo = done;
        }
#endif
    }
    text = QString();
}

// The room of a string is only address space until it is written.
std::string utf8LettingGo(QString& text) {
    std::string out;
    out.reserve(size_t(text.size()) * 3);
    encodeLettingGo(text,
                    [&out](const QByteArray& piece) { out.append(piece.constData(), size_t(piece.size())); });
    return out;
}

// The same, parked in a file while the memory is wanted for something else.
class ParkedUtf8 {
public:
    ParkedUtf8(QString& text, const QString& folder)
        : m_file(folder + QStringLiteral("/row-text-XXXXXX")) {
        if (!m_file.open())
            throw std::runtime_error("cannot park a row's text: " + m_file.errorString().toStdString());
        encodeLettingGo(text, [this](const QByteArray& piece) {
            if (m_file.write(piece) != piece.size())
                throw std::runtime_error("cannot park a row's text: " + m_file.errorString().toStdString());
        });
    }
    std::string take() {
        std::string out(size_t(m_file.size()), '\0');
        if (!m_file.seek(0) || m_file.read(out.data(), qint64(out.size())) != qint64(out.size()))
            throw std::runtime_error("cannot read a row's parked text: " +
                                     m_file.errorString().toStdString());
        m_file.close();
        return out;
    }

private:
    QTemporaryFile m_file;
};

QString preview(const QString& content) {
    if (content.size() <= kPreviewLength) return content;
    // Never keep half of a surrogate pair: it would not survive the trip through UTF-8.
    qsizetype cut = kPreviewLength;
    if (content.at(cut - 1).isHighSurrogate()) --cut;
    return content.left(cut);
}

// Column positions in one result set, looked up once per query rather than once per row.
enum Col {
    cId,
    cFilename,
    cContentPreview,
    cTags,
    cCategories,
    cCreatedAt,
    cUpdatedAt,
    cIsDeleted,
    cIsArchived,
    cIsPinned,
    cHasImages,
    cTranscription,
    cFormattedTranscript,
    cPlaceName,
    cFirstImagePath,
    cAudioPath,
    cAudioDuration,
    cLatitude,
    cLongitude,
    cImageText,
    cLinkContent,
    cDeviceId,
    cAiGeneratedAt,
    cContentSnapshot,
    cCount
};
constexpr std::array<const char*, cCount> kColNames = {"id",
                                                       "filename",
                                                       "content_preview",
                                                       "tags",
                                                       "categories",
                                                       "created_at",
                                                       "updated_at",
                                                       "is_deleted",
                                                       "is_archived",
                                                       "is_pinned",
                                                       "has_images",
                                                       "transcription",
                                                       "formatted_transcript",
                                                       "place_name",
                                                       "first_image_path",
                                                       "audio_path",
                                                       "audio_duration",
                                                       "latitude",
                                                       "longitude",
                                                       "image_text",
                                                       "link_content",
                                                       "device_id",
                                                       "ai_generated_at",
                                                       "content_snapshot"};

} // namespace

struct DatabaseService::RowColumns {
    std::array<int, cCount> at;

    explicit RowColumns(const SQLite::Statement& q) {
        at.fill(-1);
        const int n = q.getColumnCount();
        for (int i = 0; i < n; ++i) {
            const std::string_view name = q.getColumnName(i);
            for (int c = 0; c < cCount; ++c)
                if (name == kColNames[c]) at[c] = i;
        }
    }
    // The stored bytes of a text column, valid until the statement moves on; nullopt for NULL.
    // Two SQLite calls a value: a search maps thousands of rows of twenty-odd columns.
    std::optional<QByteArrayView> bytes(const SQLite::Statement& q, Col c) const {
        if (at[c] < 0) return std::nullopt;
        const SQLite::Column col = q.getColumn(at[c]);
        // Text before its length: asking for the text may convert the value and change its size.
        const char* text = col.getText(nullptr);
        if (!text) return std::nullopt;
        return QByteArrayView(text, col.getBytes());
    }
    std::optional<QString> text(const SQLite::Statement& q, Col c) const {
        const auto b = bytes(q, c);
        if (!b) return std::nullopt;
        return QString::fromUtf8(*b);
    }
    // A text column whose values recur from row to row (see shareRepeated).
    std::optional<QString> repeatedText(const SQLite::Statement& q, Col c) {
        const auto b = bytes(q, c);
        if (!b) return std::nullopt;
        return _shared(*b);
    }
    // "a,b" into its pieces, empty ones kept. Splitting the UTF-8 bytes is the same as splitting
    // the text: a comma byte is never part of a longer character.
    QStringList list(const SQLite::Statement& q, Col c) {
        const auto column = bytes(q, c);
        if (!column || column->isEmpty()) return {};
        QStringList out;
        out.reserve(column->count(',') + 1);
        qsizetype start = 0;
        for (;;) {
            const qsizetype comma = column->indexOf(',', start);
            const QByteArrayView piece = column->sliced(start, (comma < 0 ? column->size() : comma) - start);
            out << _shared(piece);
            if (comma < 0) return out;
            start = comma + 1;
        }
    }
    std::optional<qint64> integer(const SQLite::Statement& q, Col c) const {
        if (at[c] < 0) return std::nullopt;
        const SQLite::Column col = q.getColumn(at[c]);
        if (col.isNull()) return std::nullopt;
        return col.getInt64();
    }
    std::optional<double> real(const SQLite::Statement& q, Col c) const {
        if (at[c] < 0) return std::nullopt;
        const SQLite::Column col = q.getColumn(at[c]);
        if (col.isNull()) return std::nullopt;
        return col.getDouble();
    }
    bool flag(const SQLite::Statement& q, Col c) const { return integer(q, c) == 1; }

    // For a reader of many rows. Tags, categories and device ids come from a few values that
    // recur across a result: each value is converted once and the notes share that one string, as
    // Qt's strings share their data, instead of an allocation apiece that the caller frees again.
    bool shareRepeated = false;

private:
    QString _shared(QByteArrayView bytes) {
        if (!shareRepeated) return QString::fromUtf8(bytes);
        const auto found = _texts.constFind(QByteArray::fromRawData(bytes.data(), bytes.size()));
        if (found != _texts.cend()) return *found;
        QString text = QString::fromUtf8(bytes);
        // A result whose values do not recur would only grow the table.
        constexpr qsizetype kMostShared = 4096;
        if (_texts.size() < kMostShared) _texts.insert(bytes.toByteArray(), text);
        return text;
    }

    QHash<QByteArray, QString> _texts;
};

namespace {

Timestamp requiredTime(const std::optional<QByteArrayView>& bytes, const char* column) {
    if (bytes)
        if (auto t = Timestamp::parseIsoUtf8(*bytes)) return *t;
    throw std::runtime_error(std::string("unparsable ") + column + " in index row: " +
                             (bytes ? bytes->toByteArray().toStdString() : std::string("NULL")));
}

} // namespace

void DatabaseService::_logIndexRow(const Entry& entry) {
    _logger.log(LogLevel::info, QStringLiteral("Database"),
                QStringLiteral("Updating index for %1 - isDeleted: %2, isArchived: %3")
                    .arg(entry.id().left(8),
                         entry.isDeleted() ? QStringLiteral("true") : QStringLiteral("false"),
                         entry.isArchived() ? QStringLiteral("true") : QStringLiteral("false")));
}

qint64 DatabaseService::_writeIndexRow(SQLite::Database& db, const Entry& entry, bool logRow) {
    if (logRow) _logIndexRow(entry);
    auto& q = _statement(db, kUpsertRow);
    StatementReset reset(q);
    _bindIndexRow(q, entry);
    q.exec();
    return db.getLastInsertRowid();
}

void DatabaseService::_bindIndexRow(SQLite::Statement& q, const Entry& entry, bool content) {
    std::optional<QString> firstImagePath;
    if (!entry.images().isEmpty()) {
        const ImageData& first = entry.images().first();
        firstImagePath = first.path() ? *first.path() : first.filename();
    }
    QStringList linkTexts;
    for (const LinkData& link : entry.links())
        if (link.content() && !link.content()->isEmpty()) linkTexts << *link.content();
    const std::optional<QString> linkContent =
        linkTexts.isEmpty() ? entry.linkContent() : std::optional<QString>(linkTexts.join(QLatin1Char(' ')));

    bindText(q, 1, entry.id());
    bindText(q, 2, entry.filename());
    bindText(q, 3, preview(entry.content()));
    bindText(q, 4, entry.tags().join(QLatin1Char(',')));
    bindText(q, 5, entry.categories().join(QLatin1Char(',')));
    bindText(q, 6, entry.createdAt().toIso());
    bindText(q, 7, entry.updatedAt().toIso());
    q.bind(8, entry.isDeleted() ? 1 : 0);
    q.bind(9, entry.isArchived() ? 1 : 0);
    q.bind(10, entry.isPinned() ? 1 : 0);
    q.bind(11, entry.hasAudio() ? 1 : 0);
    q.bind(12, entry.images().isEmpty() ? 0 : 1);
    bindText(q, 13, entry.transcription());
    bindText(q, 14, entry.formattedTranscript());
    bindText(q, 15, entry.placeName());
    bindText(q, 16, firstImagePath);
    bindText(q, 17, entry.audioPath());
    if (entry.audioDuration())
        q.bind(18, *entry.audioDuration());
    else
        q.bind(18);
    if (entry.latitude())
        q.bind(19, *entry.latitude());
    else
        q.bind(19);
    if (entry.longitude())
        q.bind(20, *entry.longitude());
    else
        q.bind(20);
    bindText(q, 21, entry.imageText());
    bindText(q, 22, linkContent);
    bindText(q, 23, entry.deviceId());
    bindText(q, 24,
             entry.aiGeneratedAt() ? std::optional<QString>(entry.aiGeneratedAt()->toIso()) : std::nullopt);
    bindText(q, 25, entry.contentSnapshot());
    // The whole content for the full-text table; the preview above serves the lists.
    if (content) bindText(q, 26, entry.content());
}

QCoro::Task<qint64> DatabaseService::_updateIndex(Entry entry, SQLite::Database* db) {
    const bool given = db != nullptr;
    // Not a conditional expression: GCC evaluates a co_await inside one even on the other branch,
    // and the upgrade calls this while the opening is still in progress.
    if (!db) db = co_await database();
    co_await _writeTurns.take();
    TakeTurns::Held turn(_writeTurns);
    _touched(entry.id());
    // The upgrade gives its database and rebuilds every row; a Drive pull may bring a new note.
    if (given) co_return _writeIndexRow(*db, entry);
    const bool known = _hasNoteRow(*db, entry.id());
    const bool named = entry.filename().has_value();
    // A pulled note's row is a save's row: a large one is written as a save writes it.
    const bool large = _storage.isLargeWrite(entry, std::nullopt);
    QCoro::Task<qint64> writing = _writeNoteRow(*db, std::move(entry), large);
    const qint64 rowId = co_await std::move(writing);
    if (!known && named) _noteRowsChanged(1);
    co_return rowId;
}

// A connection of its own for the rows of large notes, opened by the first worker that needs it
// and then used by one worker at a time (the caller holds the write turn).
struct DatabaseService::RowWriter {
    std::unique_ptr<SQLite::Database> db;
};

namespace {
// QtConcurrent hands back only its own exception type: a failure travels as a value.
struct RowWritten {
    qint64 rowId = 0;
    std::exception_ptr error;
};

using RowBinder = void (*)(SQLite::Statement&, const Entry&, bool);

bool hasRow(SQLite::Database& db, const std::string& id) {
    SQLite::Statement q(db, "SELECT 1 FROM entries_index WHERE id = ?");
    q.bind(1, id);
    return q.executeStep();
}

// Not a coroutine: GCC 12 frees a coroutine's local twice when it is moved into a lambda's capture.
// The note is the worker's from here, and is let go there.
template <typename Writer>
QFuture<RowWritten> writeRowOnWorker(std::shared_ptr<Writer> writer, std::string path, bool fts5, Entry entry,
                                     RowBinder bind, std::function<void()> before) {
    return QtConcurrent::run([writer = std::move(writer), path = std::move(path), fts5,
                              entry = std::move(entry), bind, before = std::move(before)]() mutable {
        RowWritten out;
        try {
            if (before) before();
            if (!writer->db) {
                auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE);
                // Before the first statement, which reads the schema: the event loop's connection may
                // be in the middle of a commit of its own, and the connection that checkpoints after
                // a large one takes the file for itself for a moment as it closes.
                sqlite3_busy_timeout(db->getHandle(), 60000);
                if (!fts5) sqlite3_drop_modules(db->getHandle(), nullptr);
                // As on the event loop's connection: replaced rows take their full-text entries with
                // them, and a commit syncs once.
                db->exec("PRAGMA recursive_triggers = ON");
                db->exec("PRAGMA synchronous = NORMAL");
                writer->db = std::move(db);
            }
            SQLite::Database& db = *writer->db;
            SQLite::Statement q(db, kUpsertRow);
            bind(q, entry, false);
            const std::string id = entry.id().toStdString();
            QString content = entry.content();
            { const Entry letGo = std::move(entry); }
            SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
            // The row replaced goes first, in a statement of its own: the full-text table reads its
            // whole text back to take it out, and makes as much again of its own. Meanwhile the new
            // text waits in a file; the rows keep their order, as the new row still comes after
            // every other.
            std::string utf8;
            if (hasRow(db, id)) {
                ParkedUtf8 parked(content, QFileInfo(QString::fromStdString(path)).absolutePath());
                SQLite::Statement drop(db, "DELETE FROM entries_index WHERE id = ?");
                drop.bind(1, id);
                drop.exec();
                utf8 = parked.take();
            } else {
                utf8 = utf8LettingGo(content);
            }
            // Bound as it is, SQLite and the full-text table read it in place. Known to end in a nul
            // (no nul before its end), SQLite need not copy it to add one before it is tokenised.
            if (std::memchr(utf8.data(), 0, utf8.size()) == nullptr)
                q.bindNoCopy(26, utf8.c_str());
            else
                q.bindNoCopy(26, utf8);
            q.exec();
            out.rowId = db.getLastInsertRowid();
            transaction.commit();
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
}
} // namespace

QCoro::Task<qint64> DatabaseService::_writeNoteRow(SQLite::Database& db, Entry entry, bool large) {
    // Inside a transaction of this connection (a rebuild's) the row belongs in that transaction; a
    // database held only in memory has no second connection.
    if (!large || _indexWorkTurns.busy() || !sqlite3_get_autocommit(db.getHandle()) ||
        db.getFilename().empty())
        co_return _writeIndexRow(db, entry);
    QCoro::Task<qint64> writing = _writeRowOnWorker(db, std::move(entry));
    co_return co_await std::move(writing);
}

QCoro::Task<qint64> DatabaseService::_writeRowOnWorker(SQLite::Database& db, Entry entry) {
    _logIndexRow(entry);
    if (!_rowWriter) _rowWriter = std::make_shared<RowWriter>();
    QFuture<RowWritten> writing =
        writeRowOnWorker(_rowWriter, db.getFilename(), _options.fts5, std::move(entry),
                         &DatabaseService::_bindIndexRow, beforeLargeRowForTesting);
    RowWritten written = co_await takeResult(std::move(writing));
    if (written.error) std::rethrow_exception(written.error);
    co_return written.rowId;
}

Entry DatabaseService::_entryFromIndexRow(const SQLite::Statement& q, RowColumns& cols) {
    QList<ImageData> images;
    const auto firstImagePath = cols.text(q, cFirstImagePath);
    if (!firstImagePath || *firstImagePath == ImageData::kReindexingPlaceholder) {
        if (cols.flag(q, cHasImages)) images << ImageData(ImageData::kReindexingPlaceholder);
    } else {
        images << ImageData(firstImagePath->sliced(firstImagePath->lastIndexOf(QLatin1Char('/')) + 1),
                            {.path = *firstImagePath, .text = cols.text(q, cImageText)});
    }
    std::optional<Timestamp> aiGeneratedAt;
    if (const auto t = cols.bytes(q, cAiGeneratedAt)) aiGeneratedAt = Timestamp::parseIsoUtf8(*t);
    std::optional<int> audioDuration;
    if (const auto d = cols.integer(q, cAudioDuration)) audioDuration = int(*d);

    return Entry(cols.text(q, cContentPreview).value_or(QString()),
                 {.id = cols.text(q, cId).value_or(QString()),
                  .createdAt = requiredTime(cols.bytes(q, cCreatedAt), "created_at"),
                  .updatedAt = requiredTime(cols.bytes(q, cUpdatedAt), "updated_at"),
                  .tags = cols.list(q, cTags),
                  .categories = cols.list(q, cCategories),
                  .images = images,
                  .latitude = cols.real(q, cLatitude),
                  .longitude = cols.real(q, cLongitude),
                  .placeName = cols.text(q, cPlaceName),
                  .audioPath = cols.text(q, cAudioPath),
                  .transcription = cols.text(q, cTranscription),
                  .audioDuration = audioDuration,
                  .isDeleted = cols.flag(q, cIsDeleted),
                  .isArchived = cols.flag(q, cIsArchived),
                  .isPinned = cols.flag(q, cIsPinned),
                  .linkContent = cols.text(q, cLinkContent),
                  .formattedTranscript = cols.text(q, cFormattedTranscript),
                  .deviceId = cols.repeatedText(q, cDeviceId),
                  .filename = cols.text(q, cFilename),
                  .aiGeneratedAt = aiGeneratedAt,
                  .contentSnapshot = cols.text(q, cContentSnapshot)});
}

Entry DatabaseService::_entryFromIndexMap(const SQLite::Statement& row) {
    RowColumns cols(row);
    return _entryFromIndexRow(row, cols);
}

Entry DatabaseService::_entryFromInsightMap(const SQLite::Statement& row) {
    RowColumns cols(row);
    const Timestamp created = requiredTime(cols.bytes(row, cCreatedAt), "created_at");
    const auto named = [&](Col c) {
        QStringList words = cols.list(row, c);
        words.removeAll(QString());
        return words;
    };
    return Entry(QString(), {.id = cols.text(row, cId).value_or(QString()),
                             .createdAt = created,
                             .updatedAt = created,
                             .tags = named(cTags),
                             .categories = named(cCategories)});
}

std::vector<Entry> DatabaseService::_readEntries(SQLite::Statement& q) {
    std::vector<Entry> rows;
    std::optional<RowColumns> cols;
    while (q.executeStep()) {
        if (!cols) {
            cols.emplace(q);
            cols->shareRepeated = true;
        }
        rows.push_back(_entryFromIndexRow(q, *cols));
    }
    return rows;
}

// The order of the lists (is_pinned DESC, created_at DESC, the times compared by their bytes as
// SQLite's BINARY collation does) taken in memory on the two keys alone: SQLite's sorter would
// copy every whole result row, a good part of a search over thousands of matches. Rows with equal
// keys keep the order they came in.
//
// The notes are read straight into the vector that is returned, reserved for `atMost` of them
// (more still fit, at the cost of a reallocation), and then moved into their places there: the
// notes are a good part of what a large search allocates, and every fresh page costs a fault.
std::vector<Entry> DatabaseService::_readEntriesInListOrder(SQLite::Statement& q, size_t atMost) {
    struct Key {
        qint64 pinned;
        qsizetype createdAt; // into `times`
        qsizetype createdAtSize;
        size_t row;
    };
    std::vector<Entry> rows;
    rows.reserve(atMost);
    std::vector<Key> keys;
    keys.reserve(atMost);
    QByteArray times;
    std::optional<RowColumns> cols;
    while (q.executeStep()) {
        if (!cols) {
            cols.emplace(q);
            cols->shareRepeated = true;
        }
        const QByteArrayView created = cols->bytes(q, cCreatedAt).value_or(QByteArrayView());
        keys.push_back({cols->integer(q, cIsPinned).value_or(std::numeric_limits<qint64>::min()),
                        times.size(), created.size(), keys.size()});
        times.append(created);
        rows.push_back(_entryFromIndexRow(q, *cols));
    }
    const char* text = times.constData();
    std::sort(keys.begin(), keys.end(), [text](const Key& ka, const Key& kb) {
        if (ka.pinned != kb.pinned) return ka.pinned > kb.pinned;
        const int c = std::memcmp(text + ka.createdAt, text + kb.createdAt,
                                  size_t(std::min(ka.createdAtSize, kb.createdAtSize)));
        if (c != 0) return c > 0;
        if (ka.createdAtSize != kb.createdAtSize) return ka.createdAtSize > kb.createdAtSize;
        return ka.row < kb.row;
    });
    // Place k takes the note read as keys[k].row; each cycle of that permutation is walked once,
    // holding one note aside, and a place filled points at itself.
    for (size_t start = 0; start < keys.size(); ++start) {
        if (keys[start].row == start) continue;
        Entry held = std::move(rows[start]);
        size_t at = start;
        for (;;) {
            const size_t from = std::exchange(keys[at].row, at);
            if (from == start) {
                rows[at] = std::move(held);
                break;
            }
            rows[at] = std::move(rows[from]);
            at = from;
        }
    }
    return rows;
}

std::vector<Entry> DatabaseService::_indexQuery(SQLite::Database& db, const char* sql,
                                                const std::vector<QString>& params) {
    auto& q = _statement(db, sql);
    StatementReset reset(q);
    for (size_t i = 0; i < params.size(); ++i)
        q.bind(int(i + 1), params[i].toStdString());
    return _readEntries(q);
}
