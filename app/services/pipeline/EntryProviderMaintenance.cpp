/*
 * Upkeep of notes and their pending processing: at start-up it turns saved task rows back into
 * queued work, it clears media files no note names, remakes thumbnails once, and it re-queues
 * processing for one note, for notes synced in, or for every note not in the trash. Bulk passes
 * read the index in blocks and note files on worker threads through NoteBatchReader, then queue
 * work in slices inside a queue batch, handing the event loop back between slices. All queueing
 * goes through the queueing methods, which set the pending flags the screens read.
 * rebuildRelationships ends by reloading the list and raising relationshipsVersion.
 */
#include "AgentService.h"
#include "EntryProvider.h"
#include "MediaFiles.h"
#include "PipelineLog.h"
#include "TaskQueueService.h"
#include "models/EntryLink.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/FutureResult.h"
#include "platform/Platform.h"
#include "platform/Scheduler.h"
#include "services/content/LinkContentService.h"
#include "services/content/ThumbnailService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/store/NoteBatchReader.h"
#include "services/store/SqlPlaceholders.h"
#include "utils/Timestamp.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("EntryProvider");
// Holds the epoch milliseconds of the last cleanup that finished.
const QString kCleanupKey = QStringLiteral("last_orphan_cleanup_ms");
const QString kThumbnailsOrientedKey = QStringLiteral("thumbnails_follow_orientation");
// Seven days in seconds (7 × 24 × 3600 = 604800): saved task rows older than this are dropped, not
// re-queued.
constexpr qint64 kStaleAgeSecs = 604800;

QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// First eight characters of an id, for log lines.
QString shortId(const QString& id) {
    return id.left(8);
}
QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
// A link counts as a link to another note when EntryLink recognises its url.
bool isCrossNoteLink(const LinkData& l) {
    return EntryLink::isEntryLink(l.url());
}
int crossNoteLinkCount(const Entry& e) {
    return int(std::count_if(e.links().begin(), e.links().end(),
                             [](const LinkData& l) { return isCrossNoteLink(l); }));
}

// Bulk work on the event loop gives it back after this much of it, well within a frame; handing a
// slice's tasks to the queue costs time too, so a slice also ends after this many tasks.
constexpr qint64 kSliceMs = 4;
constexpr qsizetype kSliceTasks = 128;

// Every note not in the trash, as index copies, newest first: read a few hundred rows a turn, since
// all of them at once hold the loop for a fifth of a second at 10,000 notes.
QCoro::Task<std::vector<Entry>> notesNotInTrash() {
    SQLite::Database* db = co_await DatabaseService::instance().database();
    std::vector<qint64> order;
    {
        SQLite::Statement ids(
            *db, "SELECT rowid FROM entries_index WHERE is_deleted = 0 ORDER BY created_at DESC");
        while (ids.executeStep())
            order.push_back(ids.getColumn(0).getInt64());
    }
    std::vector<Entry> notes;
    notes.reserve(order.size());
    constexpr size_t kRows = 256;
    for (size_t at = 0; at < order.size(); at += kRows) {
        if (at > 0) co_await YieldToEventLoop{};
        const size_t n = std::min(kRows, order.size() - at);
        std::string sql =
            "SELECT rowid AS scan_rowid, * FROM entries_index WHERE is_deleted = 0 AND rowid IN (";
        // One placeholder per row in the block; SQLite binds from 1, hence k + 1.
        sql += sqlPlaceholders(size_t(n)) + ")";
        SQLite::Statement q(*db, sql);
        for (size_t k = 0; k < n; ++k)
            q.bind(int(k + 1), static_cast<int64_t>(order[at + k]));
        QHash<qint64, Entry> byRow;
        while (q.executeStep())
            byRow.insert(q.getColumn(0).getInt64(), DatabaseService::_entryFromIndexMap(q));
        // Rows trashed or gone since the ids were read are left out.
        for (size_t k = 0; k < n; ++k)
            if (auto it = byRow.find(order[at + k]); it != byRow.end()) notes.push_back(std::move(*it));
    }
    co_return notes;
}

// Listing a large folder holds whoever lists it for a while; a worker does it. The compact
// listing: a list of a million names, each in an allocation of its own, is a hundred megabytes.
QCoro::Task<NoteFileList> noteFilesListedOnWorker(MarkdownStorageService& store) {
    struct Listing {
        NoteFileList files;
        std::optional<std::string> failure;
    };
    Listing listing = co_await takeResult(QtConcurrent::run([&store] {
        Listing l;
        try {
            l.files = store.listNoteFileList();
        } catch (const std::exception& e) {
            l.failure = e.what();
        }
        return l;
    }));
    if (listing.failure) throw std::runtime_error(*listing.failure);
    co_return std::move(listing.files);
}

// Any AI timestamp, tag or category makes a note count as processed, so a note with a hand-written
// tag alone is passed over when only unprocessed notes are queued.
bool alreadyProcessed(const Entry& e) {
    return e.aiGeneratedAt() || !e.tags().isEmpty() || !e.categories().isEmpty();
}
} // namespace

namespace {
// The notes of a block of re-queued rows, read as getEntryById reads them: the index names each
// note's file and the files are read on worker threads. A note whose row is missing is none; a row
// without a file name and a file that does not read as a note go through getEntryById itself, which
// purges or reports them.
QCoro::Task<QHash<QString, std::optional<Entry>>> notesOfRows(const QStringList& ids) {
    auto& db = DatabaseService::instance();
    SQLite::Database* index = co_await db.database();
    QHash<QString, std::optional<QString>> fileOf;
    {
        std::string sql = "SELECT id, filename FROM entries_index WHERE id IN (";
        sql += sqlPlaceholders(size_t(ids.size())) + ")";
        SQLite::Statement q(*index, sql);
        for (qsizetype k = 0; k < ids.size(); ++k)
            q.bind(int(k + 1), ids[k].toStdString());
        while (q.executeStep())
            fileOf.insert(QString::fromStdString(q.getColumn(0).getString()),
                          q.getColumn(1).isNull()
                              ? std::nullopt
                              : std::optional<QString>(QString::fromStdString(q.getColumn(1).getString())));
    }
    QHash<QString, std::optional<Entry>> notes;
    QStringList files, fileIds, again;
    for (const QString& id : ids) {
        const auto it = fileOf.constFind(id);
        if (it == fileOf.cend()) {
            notes.insert(id, std::nullopt);
        } else if (!*it) {
            again << id;
        } else {
            files << **it;
            fileIds << id;
        }
    }
    auto& store = MarkdownStorageService::instance();
    co_await store.initialize();
    NoteBatchReader reader(store, files);
    qsizetype at = 0;
    while (!reader.atEnd()) {
        const QList<NoteRead> chunk = co_await reader.next();
        for (const NoteRead& read : chunk) {
            // Each read is paired with its id by position, in the order `files` was built.
            const QString& id = fileIds[at++];
            if (read.result.status != MarkdownStorageService::ReadResult::Status::Ok) {
                again << id;
                continue;
            }
            for (const QString& line : read.console)
                Console::print(line);
            const Entry& e = *read.result.entry;
            // The path the file was found at replaces a differing filename field.
            notes.insert(id, e.filename() == read.relPath ? e : e.copyWith({.filename = read.relPath}));
        }
    }
    // Rows without a file name and files that did not read as notes take the slower single reads,
    // one after another.
    for (const QString& id : again)
        notes.insert(id, co_await db.getEntryById(id));
    co_return notes;
}
} // namespace

// Starts 3 s after it is called, then goes through every saved task row. Rows older than seven
// days are dropped, and rows of a known type whose note still exists are re-queued as new tasks.
// Every row handled is deleted, so each old row either turns into a new task row or disappears.
QCoro::Task<void> EntryProvider::_rehydratePendingTasks() {
    co_await Scheduler::instance().sleep(3s);
    auto& db = DatabaseService::instance();
    const auto rows = co_await db.getPendingTasks();
    if (rows.empty()) co_return;
    Console::print(QStringLiteral("EntryProvider: Rehydrating %1 pending task(s) from DB").arg(rows.size()));
    // A row created 8 days ago is older than the cutoff and stale; a row with an empty or
    // unparsable creation time is never stale.
    const Timestamp cutoff = Timestamp::nowLocal().addSecs(-kStaleAgeSecs);

    // A block of rows at a time: their notes are read together off the loop, then the rows are
    // handled a slice at a time, each slice's rows deleted in one statement in the same turn that
    // hands their new tasks (new ids, new rows) to the queue.
    constexpr size_t kBlockRows = 512;
    // 1,300 rows make blocks of 512, 512 and 276, with the loop turned before the second and
    // third.
    for (size_t from = 0; from < rows.size(); from += kBlockRows) {
        if (from > 0) co_await YieldToEventLoop{};
        const size_t to = std::min(rows.size(), from + kBlockRows);
        std::vector<std::optional<TaskType>> types(to - from);
        std::vector<bool> stale(to - from, false);
        QStringList noteIds;
        QSet<QString> asked;
        for (size_t i = from; i < to; ++i) {
            const TaskRow& row = rows[i];
            if (!row.createdAt.isEmpty()) {
                if (auto at = Timestamp::parseIso(row.createdAt); at && *at < cutoff) {
                    stale[i - from] = true;
                    continue;
                }
            }
            // An unknown task name gives no type: that row is deleted below without queueing
            // anything, and its note is not read.
            types[i - from] = taskTypeFromName(row.taskType);
            if (types[i - from] && !asked.contains(row.entryId)) {
                asked.insert(row.entryId);
                noteIds << row.entryId;
            }
        }
        // Not a conditional expression: GCC evaluates a co_await inside one even on the other branch.
        QHash<QString, std::optional<Entry>> notes;
        if (!noteIds.isEmpty()) notes = co_await notesOfRows(noteIds);

        // One batch for the block: _nextSlice closes and reopens it at each slice end, and its end
        // after the last delete hands the final slice's tasks to the queue.
        QueueBatchScope batch(*this);
        QStringList handled;
        QElapsedTimer slice;
        slice.start();
        for (size_t i = from; i < to; ++i) {
            // A slice ends after 4 ms or 128 collected tasks; its rows are deleted before
            // _nextSlice hands its tasks over.
            if (slice.elapsed() >= kSliceMs || _batch.tasks.size() >= kSliceTasks) {
                co_await db.deleteTasks(std::exchange(handled, {}));
                co_await _nextSlice();
                slice.restart();
            }
            const TaskRow& row = rows[i];
            // Every row is deleted, including stale ones, unknown types and rows whose note is
            // gone or needs no work.
            handled << row.id;
            if (stale[i - from]) {
                PipelineLog::info(
                    kTag, QStringLiteral("Dropped stale task %1 (created %2)").arg(row.id, row.createdAt));
                continue;
            }
            const std::optional<TaskType> type = types[i - from];
            if (!type) continue;
            const QString& entryId = row.entryId;
            const auto found = notes.constFind(entryId);
            // A note gone from the index drops its task.
            if (found == notes.cend() || !*found) continue;
            const Entry& note = **found;
            switch (*type) {
            case TaskType::transcription:
                if (note.hasAudio()) _runTranscriptionAsync(entryId, *note.audioPath());
                break;
            case TaskType::tagGeneration: {
                QString text = note.content();
                // An image-only note falls back to its recognised image text; with neither, no tag
                // task is made.
                if (text.isEmpty()) text = note.imageText().value_or(QString());
                if (!text.isEmpty()) _generateTagsAsync(entryId, text, SkillTriggerType::onCreate);
                break;
            }
            case TaskType::ocr:
                if (!note.imagePaths().isEmpty()) _runOCRAsync(entryId, note.imagePaths());
                break;
            case TaskType::imageLabeling:
                if (!note.imagePaths().isEmpty()) _runImageLabelingAsync(entryId, note.imagePaths());
                break;
            case TaskType::linkContent:
                if (!note.content().isEmpty()) _fetchLinkContentAsync(entryId, note.content());
                break;
            // These types are not re-created here; their rows are only deleted.
            case TaskType::imageDescription:
            case TaskType::imageTitle:
            case TaskType::sync:
                break;
            }
        }
        // The rows of the block's last slice.
        co_await db.deleteTasks(std::move(handled));
    }
    Console::print(QStringLiteral("EntryProvider: Task rehydration complete"));
}

// Compares whole days since the last finished cleanup: 6.5 days gives 6 and waits, 7 days gives 7
// and runs. With no stored time `last` is 0, so the first check always schedules it. The cleanup
// starts detached on a later turn, and only it stores the new time, so a failed cleanup is tried
// again at the next check.
QCoro::Task<void> EntryProvider::_runWeeklyCleanupIfNeeded() {
    try {
        const qint64 last = Platform::preferences().getInt(kCleanupKey).value_or(0);
        const qint64 days = (Clock::instance().epochMs() - last) / (24LL * 3600 * 1000);
        if (days > 6) {
            Console::print(
                QStringLiteral("OrphanCleanup: %1d since last run — scheduling cleanup").arg(days));
            Scheduler::instance().callLater(0ms, this, [this] { detach(cleanupOrphanedMedia(), kTag); });
        }
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("OrphanCleanup: Weekly trigger check failed: ") + describe(e));
    }
    co_return;
}

// The key is set only after the remake returns, so a remake that throws runs again at the next
// start.
QCoro::Task<void> EntryProvider::_remakeUnorientedThumbnailsOnce() {
    try {
        if (Platform::preferences().getInt(kThumbnailsOrientedKey).value_or(0) == 1) co_return;
        auto& store = MarkdownStorageService::instance();
        co_await store.initialize();
        const int remade = co_await ThumbnailService::instance().remakeUnorientedThumbnails(store.imagesDir());
        Platform::preferences().setInt(kThumbnailsOrientedKey, 1);
        // The cards show the new thumbnails when they are next painted.
        if (remade > 0) notify();
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("ThumbnailService: Error remaking thumbnails: ") + describe(e));
    }
}

// Collects the media names that the note files name, then deletes from the images, audio and
// thumbnail folders each file no note names that is older than the start. A note file that fails
// to read, or a file that cannot be deleted, stops the run before the time is stored.
QCoro::Task<void> EntryProvider::cleanupOrphanedMedia() {
    try {
        auto& store = MarkdownStorageService::instance();
        co_await store.initialize();
        // Files written after this point may belong to a note that is not saved yet.
        const QDateTime startedAt = Clock::instance().nowLocal();

        // Every note file must read: a note that fails to parse may still name media, and deleting
        // them would lose its images for good. The files are read on worker threads; only the
        // media names are kept.
        QSet<QString> keptImages, keptAudio, keptThumbs;
        NoteBatchReader reader(store, co_await noteFilesListedOnWorker(store));
        while (!reader.atEnd()) {
            const QList<NoteRead> chunk = co_await reader.next();
            for (const NoteRead& read : chunk) {
                for (const QString& line : read.console)
                    Console::print(line);
                using Status = MarkdownStorageService::ReadResult::Status;
                // A file that vanished since the listing names nothing and is passed over.
                if (read.result.status == Status::Missing) continue;
                // A stray Markdown file names no media; only a note that cannot be read might.
                if (read.result.notANote) {
                    Console::print(QStringLiteral("OrphanCleanup: Passed over %1: %2")
                                       .arg(read.relPath, read.result.error));
                    continue;
                }
                // This throw comes before any deletion, since deleting only starts after every
                // file has been read.
                if (read.result.status != Status::Ok)
                    throw std::runtime_error(
                        ("note file " + read.relPath + " could not be read: " + read.result.error)
                            .toStdString());
                const Entry& n = *read.result.entry;
                for (const auto& img : n.images()) {
                    keptImages.insert(img.filename());
                    // A thumbnail is kept by the name derived from its image, and audio by its
                    // last path segment: "audio/a.m4a" keeps "a.m4a".
                    keptThumbs.insert(ImageData::thumbnailNameFor(img.filename()));
                }
                if (n.hasAudio()) keptAudio.insert(n.audioPath()->section(QLatin1Char('/'), -1));
            }
        }

        int count = 0;
        const std::pair<QString, const QSet<QString>*> folders[] = {{store.imagesDir(), &keptImages},
                                                                    {store.audioDir(), &keptAudio},
                                                                    {store.thumbnailsDir(), &keptThumbs}};
        for (const auto& [folder, kept] : folders) {
            const QDir dir(folder);
            if (!dir.exists()) continue;
            // Files are matched by bare file name against the set for that folder; hidden files
            // are included.
            for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
                if (kept->contains(f.fileName())) continue;
                if (f.lastModified() >= startedAt) continue;
                // A failed delete ends the run: the files removed before it stay removed and the
                // time is not stored.
                if (!QFile::remove(f.absoluteFilePath()))
                    throw std::runtime_error(("cannot delete " + f.absoluteFilePath()).toStdString());
                ++count;
                Console::print(QStringLiteral("OrphanCleanup: Deleted orphan ") + f.fileName());
            }
        }
        Console::print(QStringLiteral("OrphanCleanup: Removed %1 orphaned media files").arg(count));
        Platform::preferences().setInt(kCleanupKey, Clock::instance().epochMs());
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("OrphanCleanup: Error during cleanup: ") + describe(e));
    }
}

// For each id, reads the index copy and then its file; notes without a file name, whose file gives
// no note, or already processed are skipped. An untranscribed recording goes to transcription;
// otherwise a note without images goes to a link fetch when its text has web addresses, or to tags
// with any transcript appended. Images always get recognition, labels and thumbnails. Each note
// reaching the end is marked as queued from sync and gets its content hash stored, even when
// nothing was queued for it.
QCoro::Task<void> EntryProvider::queueAiForNewEntries(QStringList ids) {
    auto& db = DatabaseService::instance();
    for (const QString& id : ids) {
        const std::optional<Entry> indexed = co_await db.getEntryById(id);
        if (!indexed || !indexed->filename()) continue;
        const std::optional<Entry> note =
            co_await MarkdownStorageService::instance().readEntry(*indexed->filename());
        if (!note || alreadyProcessed(*note)) continue;

        if (note->hasAudio() && !note->hasTranscription()) {
            _runTranscriptionAsync(id, *note->audioPath());
        } else if (note->images().isEmpty()) {
            if (LinkContentService::containsUrls(note->content())) {
                _fetchLinkContentAsync(id, note->content());
            } else if (!note->content().isEmpty()) {
                QString text = note->content();
                if (note->hasTranscription()) text += QLatin1Char('\n') + *note->transcription();
                _generateTagsAsync(id, text, SkillTriggerType::onCreate);
            }
        }
        if (!note->images().isEmpty()) {
            _runOCRAsync(id, note->imagePaths());
            _runImageLabelingAsync(id, note->imagePaths());
            _generateThumbnailsAsync(note->imagePaths());
        }
        _aiQueuedFromSync.insert(id);
        _contentHashes.insert(id, _computeContentHash(note->content()));
    }
}

// Looks only in the visible list: a note not loaded there, or one without text, queues nothing.
void EntryProvider::requeueLinkFetch(const QString& id) {
    for (const auto& e : _entries) {
        if (e.id() != id) continue;
        if (!e.content().isEmpty()) _fetchLinkContentAsync(id, e.content());
        return;
    }
}

// Clears the processing output, writes the cleared note, then queues the work again. Tags
// ["skill-x", "work", "checklist"], for example, keep ["skill-x", "checklist"]; categories go and
// only links to other notes stay.
QCoro::Task<bool> EntryProvider::reprocessEntry(QString id) {
    auto& db = DatabaseService::instance();
    const std::optional<Entry> note = co_await db.getEntryById(id);
    if (!note) {
        Console::print(QStringLiteral("EntryProvider: Cannot reprocess - entry not found"));
        co_return false;
    }
    Console::print(QStringLiteral("EntryProvider: Re-processing entry ") + id);

    // Tags that say what kind of note this is are not processing output: a skill or a checklist
    // would stop being one.
    QStringList keptTags;
    for (const QString& t : note->tags())
        if (t == QLatin1String("skill") || t.startsWith(QLatin1String("skill-")) ||
            t == QLatin1String("checklist"))
            keptTags << t;
    // Recognised text, labels and descriptions cannot be made again on this desktop build, so the
    // images keep them.
    QList<LinkData> keptLinks;
    for (const auto& l : note->links())
        if (isCrossNoteLink(l)) keptLinks.append(l);
    const Entry cleared = note->copyWith({.tags = keptTags, .categories = QStringList{}, .links = keptLinks});

    auto& store = MarkdownStorageService::instance();
    // Store notifications are held during the write and resumed on both paths; a failed write is
    // thrown to the caller.
    store.suppressNotifications();
    try {
        co_await db.updateEntry(cleared);
    } catch (...) {
        store.resumeNotifications();
        throw;
    }
    store.resumeNotifications();

    // Whether the note was live is taken from the copy read before clearing.
    _upsertEntryInMemory(cleared, isLive(*note));
    // The hash and the sync mark are set before any task is queued.
    _contentHashes.insert(id, _computeContentHash(cleared.content()));
    _markForSyncAfterProcessing(id);

    const QString& content = cleared.content();
    const QStringList urls = content.isEmpty() ? QStringList{} : LinkContentService::extractUrls(content);
    Console::print(
        QStringLiteral("[REPROCESS] entryId=%1 hasAudio=%2 hasUrls=%3 detectedUrls=[%4] contentLen=%5 "
                       "contentPreview=\"%6\"")
            .arg(shortId(id), boolText(cleared.hasAudio()), boolText(!urls.isEmpty()),
                 urls.join(QStringLiteral(", ")))
            .arg(content.size())
            .arg(content.left(120)));
    if (cleared.hasAudio()) {
        Console::print(QStringLiteral("[REPROCESS] → queuing transcription"));
        _runTranscriptionAsync(id, *cleared.audioPath());
    }
    // Web addresses go to the link fetch; only text with neither web addresses nor audio goes
    // straight to tags. Images get recognition and labels but no new thumbnails.
    if (!urls.isEmpty()) {
        Console::print(QStringLiteral("[REPROCESS] → queuing URL fetch"));
        _fetchLinkContentAsync(id, content);
    } else if (!cleared.hasAudio() && !content.isEmpty()) {
        Console::print(QStringLiteral("[REPROCESS] → queuing tag generation (no URL, no audio)"));
        _generateTagsAsync(id, content);
    }
    if (!cleared.imagePaths().isEmpty()) {
        _runOCRAsync(id, cleared.imagePaths());
        _runImageLabelingAsync(id, cleared.imagePaths());
    }
    notify();
    co_return true;
}

// Queues a transcription only for a note that exists, has audio, has no transcript yet and has
// none waiting; each refusal is logged.
QCoro::Task<void> EntryProvider::retryTranscription(QString id) {
    const std::optional<Entry> note = co_await DatabaseService::instance().getEntryById(id);
    if (!note) {
        Console::print(QStringLiteral("EntryProvider: Cannot retry transcription - entry not found"));
    } else if (!note->hasAudio()) {
        Console::print(QStringLiteral("EntryProvider: Cannot retry transcription - no audio path"));
    } else if (note->hasTranscription()) {
        Console::print(QStringLiteral("EntryProvider: Transcription already exists, skipping retry"));
    } else if (_pendingTranscription.contains(id)) {
        Console::print(QStringLiteral("EntryProvider: Transcription already pending for ") + id);
    } else {
        Console::print(QStringLiteral("EntryProvider: Retrying transcription for ") + id);
        _runTranscriptionAsync(id, *note->audioPath());
    }
}

// Files are read only for notes that name one, and the reads are used in the same order as those
// notes, so each read meets its note.
QCoro::Task<void> EntryProvider::_forEachNoteAfresh(std::vector<Entry> notes,
                                                    std::function<void(const Entry&)> each) {
    auto& store = MarkdownStorageService::instance();
    QStringList files;
    for (const Entry& n : notes)
        if (n.filename()) files << *n.filename();
    NoteBatchReader reader(store, files);
    QList<NoteRead> chunk;
    qsizetype nextRead = 0;
    // Open for one slice at a time, and never while waiting for a worker: work queued meanwhile by
    // others goes to the queue at once.
    std::optional<QueueBatchScope> batch;
    QElapsedTimer slice;
    slice.start();
    for (const Entry& indexed : notes) {
        const Entry* note = &indexed;
        if (indexed.filename()) {
            if (nextRead >= chunk.size()) {
                // The slice clock restarts after such a wait, so the wait does not count against
                // the slice.
                const bool waits = !reader.nextReady();
                if (waits) batch.reset();
                chunk = co_await reader.next();
                nextRead = 0;
                if (waits) slice.restart();
            }
            const NoteRead& read = chunk[nextRead++];
            for (const QString& line : read.console)
                Console::print(line);
            using Status = MarkdownStorageService::ReadResult::Status;
            // Only a file that exists but cannot be decoded fails the call; any other read that
            // gives no note leaves the index copy in use.
            if (read.result.status == Status::Unreadable && !read.result.decoded)
                throw std::runtime_error(
                    ("Cannot read " + read.relPath + ": " + read.result.error).toStdString());
            if (read.result.entry) note = &*read.result.entry;
        }
        if (!batch) batch.emplace(*this);
        each(*note);
        // A slice ends after 4 ms or 128 collected tasks: closing the batch hands them over, and
        // then the loop turns.
        if (slice.elapsed() >= kSliceMs || _batch.tasks.size() >= kSliceTasks) {
            batch.reset();
            co_await YieldToEventLoop{};
            slice.restart();
        }
    }
}

// Queues only notes not yet processed, one route each, by priority: untranscribed audio, then
// images, then web addresses, then plain text. A note with empty text and no media queues nothing.
// Returns how many notes got work, and with a count of zero the sync tasks are not moved.
QCoro::Task<int> EntryProvider::queuePendingEntriesForReprocess() {
    std::vector<Entry> notes = co_await notesNotInTrash();
    if (notes.empty()) co_return 0;
    int count = 0;
    std::function<void(const Entry&)> queue = [this, &count](const Entry& note) {
        if (alreadyProcessed(note)) return;
        const QString& id = note.id();
        if (note.hasAudio() && !note.hasTranscription()) {
            _runTranscriptionAsync(id, *note.audioPath());
        } else if (!note.imagePaths().isEmpty()) {
            _runOCRAsync(id, note.imagePaths());
            _runImageLabelingAsync(id, note.imagePaths());
        } else if (note.content().isEmpty()) {
            return;
        } else if (LinkContentService::containsUrls(note.content())) {
            _fetchLinkContentAsync(id, note.content());
        } else {
            _generateTagsAsync(id, note.content());
        }
        ++count;
    };
    co_await _forEachNoteAfresh(std::move(notes), queue);
    PipelineLog::info(kTag, QStringLiteral("Queued %1 pending entries for reprocessing").arg(count));
    if (count > 0) TaskQueueService::instance().bumpPendingSyncToBack();
    co_return count;
}

// Queues every note not in the trash regardless of earlier output: audio gets transcription,
// images get recognition and labels, and only notes with neither get a link fetch or tags. The
// count returned is the notes read, not the tasks: a note with audio and two images counts once
// but queues three tasks.
QCoro::Task<int> EntryProvider::queueAllEntriesForReprocess() {
    std::vector<Entry> notes = co_await notesNotInTrash();
    if (notes.empty()) co_return 0;
    const int read = int(notes.size());
    std::function<void(const Entry&)> queue = [this](const Entry& note) {
        const QString& id = note.id();
        if (note.hasAudio()) _runTranscriptionAsync(id, *note.audioPath());
        if (!note.imagePaths().isEmpty()) {
            _runOCRAsync(id, note.imagePaths());
            _runImageLabelingAsync(id, note.imagePaths());
        }
        if (!note.hasAudio() && note.imagePaths().isEmpty() && !note.content().isEmpty()) {
            if (LinkContentService::containsUrls(note.content()))
                _fetchLinkContentAsync(id, note.content());
            else
                _generateTagsAsync(id, note.content());
        }
    };
    co_await _forEachNoteAfresh(std::move(notes), queue);
    PipelineLog::info(kTag, QStringLiteral("Queued %1 entries for reprocessing").arg(read));
    TaskQueueService::instance().bumpPendingSyncToBack();
    co_return read;
}

// Runs the relationship agent over each live note of the visible list, read fresh, with the listed
// copies as candidates. A note counts as updated when its number of links to other notes changed,
// so links swapped one for one are not counted. Per-note failures are logged and skipped; the list
// is then reloaded and relationshipsVersion raised before listeners are told.
QCoro::Task<int> EntryProvider::rebuildRelationships() {
    QList<Entry> candidates;
    for (const auto& e : _entries)
        if (isLive(e)) candidates.append(e);
    Console::print(QStringLiteral("[REL] rebuildRelationships: %1 candidates").arg(candidates.size()));
    for (const auto& c : candidates)
        Console::print(QStringLiteral("[REL]   candidate %1 tags=[%2] cats=[%3] contentLen=%4")
                           .arg(shortId(c.id()), c.tags().join(QStringLiteral(", ")),
                                c.categories().join(QStringLiteral(", ")))
                           .arg(c.content().size()));
    int updated = 0;
    for (const auto& c : candidates) {
        try {
            const std::optional<Entry> note = co_await DatabaseService::instance().getEntryById(c.id());
            if (!note) {
                Console::print(QStringLiteral("[REL]   %1: getEntryById returned null").arg(shortId(c.id())));
                continue;
            }
            const int before = crossNoteLinkCount(*note);
            const Entry after = co_await AgentService::instance().runRelationshipAgent(*note, candidates);
            const int afterCount = crossNoteLinkCount(after);
            Console::print(QStringLiteral("[REL]   %1: before=%2 after=%3")
                               .arg(shortId(c.id()))
                               .arg(before)
                               .arg(afterCount));
            if (afterCount != before) ++updated;
        } catch (const std::exception& e) {
            PipelineLog::info(
                kTag, QStringLiteral("rebuildRelationships error for %1: %2").arg(c.id(), describe(e)));
            Console::print(QStringLiteral("[REL]   ERROR for %1: %2").arg(c.id(), describe(e)));
        }
    }
    Console::print(QStringLiteral("[REL] rebuildRelationships done: %1 notes updated").arg(updated));
    co_await loadEntries();
    ++_relationshipsVersion;
    notify();
    co_return updated;
}
