// The push phase: uploads local notes that are newer than, or named differently from, their Drive
// files, and the media Drive lacks.

#include "DriveSyncService.h"

#include "FileStamp.h"
#include "SyncLog.h"
#include "platform/Async.h"
#include "platform/Console.h"

#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include <QCoreApplication>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {
// One turn of the event loop for a long loop to let other work in; a posted call, not a timer, so
// it turns under a test's virtual clock as well.
QCoro::Task<void> nextLoopTurn() {
    // The queued lambda runs only when the event loop reaches it, and completing `turned` then
    // resumes this coroutine, so the caller waits out one full pass of the loop.
    Completion<void> turned;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [turned]() mutable { turned.complete(); }, Qt::QueuedConnection);
    co_await turned;
}
using SyncLog::errorText;
using SyncLog::id8;
using SyncLog::lastSegment;
// A Drive file without a modification time counts as 0, older than any dated file. So in byName a
// dated file displaces an undated one of the same name, and between two undated files the first
// listed stays.
qint64 modifiedMs(const DriveFile& f) {
    return f.modifiedTime ? f.modifiedTime->toMSecsSinceEpoch() : 0;
}

// The text after kMarker is a note id. _uploadEntryMarkdown writes kMarker followed by the id, and
// _listRemoteIndex reads that id back out of the description.
bool hasMarker(const std::optional<QString>& description) {
    return description && description->startsWith(DriveSyncService::kMarker);
}

// Every note not in the trash, then those in the trash, newest first, as the index lists them.
QCoro::Task<QList<Entry>> notesFromIndex() {
    auto& db = DatabaseService::instance();
    // Trashed notes are gathered and pushed along with live ones; the two lists are simply
    // concatenated, live first.
    const std::vector<Entry> live = co_await db.getAllEntriesUnfiltered();
    const std::vector<Entry> trashed = co_await db.getDeletedEntries();
    QList<Entry> all;
    all.reserve(qsizetype(live.size() + trashed.size()));
    for (const Entry& e : live)
        all.append(e);
    for (const Entry& e : trashed)
        all.append(e);
    co_return all;
}
} // namespace

// Backslashes become slashes before the last segment is taken, so "pics\\a.png" yields "a.png" and
// the result is folder + "/a.png". An unsafe segment, ".", or ".." gives nullopt, and callers skip
// that media file.
std::optional<QString> DriveSyncService::mediaPath(const QString& folder, const QString& nameFromNote) {
    // The argument is copied into a QString first because replace changes the string it is called
    // on.
    const QString name = lastSegment(QString(nameFromNote).replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (!MarkdownStorageService::isSafeSegment(name) || name == QStringLiteral(".") ||
        name == QStringLiteral(".."))
        return std::nullopt;
    return folder + QLatin1Char('/') + name;
}

QCoro::Task<DriveSyncService::PushResult>
DriveSyncService::_pushLocalChanges(std::shared_ptr<DriveApi> api, bool dryRun, Progress progress) {
    PushResult result;
    // With no API or no entries folder, the phase does nothing and reports zero pushed.
    if (!api || !_folders.entries) co_return result;
    int left = 0; // notes not looked at yet, when the phase breaks off
    RemoteIndex index;
    try {
        progress(QStringLiteral("Fetching remote file list..."));
        index = co_await _listRemoteIndex(api);
        // Points the shared member at this local index for the whole phase, so
        // _trashUnmarkedNamesake can answer from it without a Drive lookup. It is reset to null
        // after the try block, on both the normal and the exception path, before `index` goes out
        // of scope.
        _pushIndex = &index;
        // One set is shared by every _pushEntry in the phase. _uploadMediaFileFast adds each name
        // it uploads, so a picture used by two notes goes up once.
        auto mediaNames = std::make_shared<QSet<QString>>();
        QList<DriveFile> media;
        // Reuses the media listing the run already holds, instead of listing the media folder
        // again.
        if (_run.active && _run.media)
            media = *_run.media;
        else
            media = co_await _listMediaFolder(api);
        for (const DriveFile& f : media)
            if (f.name) mediaNames->insert(*f.name);

        QList<Entry> notes;
        // An injected note source takes precedence; otherwise the notes come from the database
        // index.
        if (_localNotes)
            notes = co_await _localNotes();
        else
            notes = co_await notesFromIndex();
        const int total = int(notes.size());
        left = total;
        QElapsedTimer slice;
        slice.start();
        // n counts from 1 so it can go straight into the progress text.
        for (int n = 1; n <= total; ++n) {
            // A stop request is checked before each note, so the note in flight always finishes.
            if (_stopRequested(api)) break;
            // Counts the current note as undone in case it throws: total 10 and n 4 give left 7.
            left = total - n + 1;
            // Comparing content reads every note file: the loop lets the event loop turn meanwhile.
            if (slice.elapsed() > 8) {
                co_await nextLoopTurn();
                slice.restart();
            }
            const Entry note = notes[n - 1];
            progress(QStringLiteral("Checking local entry %1 of %2...").arg(n).arg(total));
            // A note without a file name is matched under the name generated for it. _pushEntry
            // still refuses to upload such a note.
            const QString path = note.filename().value_or(QString()).isEmpty()
                                     ? MarkdownStorageService::generateFilename(note)
                                     : *note.filename();
            const QString name = lastSegment(path);
            // All Drive files carrying this note's marker; the list is empty when there are none.
            const auto marked = index.byMarker.value(note.id());
            std::optional<DriveFile> driveFile;
            // With several marked files, only the one judged the note's own is eligible. If none
            // qualifies, the note is skipped; _ownOfMarkedFiles has already recorded it as undone.
            if (marked.size() > 1) {
                driveFile = co_await _ownOfMarkedFiles(api, marked, note, path, name);
                if (!driveFile) continue;
            } else {
                driveFile = _driveFileFor(index, note, name);
            }
            // In step by time and name, and by content where Drive gives a checksum: copies that
            // differ within the time margins would otherwise stay apart for good.
            if (driveFile && namesAgree(driveFile->name, name) &&
                _isInStep(*driveFile, note, path, driveFile->name.value_or(QString()))) {
                // No answer (no checksum to compare) or equal content leaves the note alone.
                // Differing content is pushed only when _localWinsDiffering says the local copy
                // wins.
                const std::optional<bool> same = _contentInStep(*driveFile, path);
                if (!same || *same || !_localWinsDiffering(*driveFile, note, path)) continue;
            }
            const PushResult one =
                co_await _pushEntry(api, note, path, driveFile, mediaNames, progress, dryRun);
            // A note that went up is dropped from the unreadable set, so it is not reported at the
            // end of the phase.
            if (one.pushed) _run.unreadable.remove(note.id());
            result.pushed += one.pushed;
            result.mediaUploaded += one.mediaUploaded;
        }
        left = 0;
    } catch (const std::exception& e) {
        SyncLog::error(QStringLiteral("Push failed"), errorText(e));
        // A failure in the listing or in any note ends the whole phase. The undone count is at
        // least 1, so a failure before any note was counted still shows.
        _leftUndone(QStringLiteral("Push failed: ") + errorText(e), qMax(left, 1));
    }
    _pushIndex = nullptr;
    // Whatever is left in the unreadable set is reported by its key, and the set is cleared so the
    // next run starts empty.
    for (const auto& [shown, listedMs] : std::as_const(_run.unreadable))
        _leftUndone(QStringLiteral("The Drive copy of %1 cannot be read").arg(shown));
    _run.unreadable.clear();
    co_return result;
}

// Every note file in the four note folders, by marker (all of them) and by name (of two files with
// one name the later modified stays).
QCoro::Task<DriveSyncService::RemoteIndex> DriveSyncService::_listRemoteIndex(std::shared_ptr<DriveApi> api) {
    RemoteIndex index;
    for (const QString& folder : _allEntryFolderIds()) {
        // Only non-trashed children are listed. md5Checksum is requested so that content can be
        // compared later.
        const auto files = co_await _listAllFiles(
            api, QStringLiteral("%1 in parents and trashed = false").arg(quoteQueryString(folder)),
            QStringLiteral("id, name, modifiedTime, description, md5Checksum"));
        for (const DriveFile& f : files) {
            // Every marked file is kept under its note id, including ones without a name. Several
            // files may share a key.
            if (hasMarker(f.description)) index.byMarker[f.description->mid(kMarker.size())].append(f);
            if (!f.name || f.name->isEmpty()) continue;
            // Keyed by "folder/name". Only unmarked files are entered, and the first one listed
            // under a key stays. _trashUnmarkedNamesake uses these entries.
            if (!hasMarker(f.description) && !index.unmarkedIn.contains(folder + QLatin1Char('/') + *f.name))
                index.unmarkedIn.insert(folder + QLatin1Char('/') + *f.name, f);
            auto it = index.byName.find(*f.name);
            // Marked and unmarked files alike go into byName. On equal modification times the file
            // listed first stays.
            if (it == index.byName.end() || modifiedMs(f) > modifiedMs(*it)) index.byName.insert(*f.name, f);
        }
    }
    co_return index;
}

std::optional<DriveFile> DriveSyncService::_driveFileFor(const RemoteIndex& index, const Entry& note,
                                                         const QString& name) {
    // A marker wins over any name match. The caller reaches here with at most one marked file, so
    // first() is that file.
    if (index.byMarker.contains(note.id())) return index.byMarker.value(note.id()).first();
    if (!index.byName.contains(name)) {
        // A Drive name this file system cannot hold is kept here under its local form.
        for (auto it = index.byName.begin(); it != index.byName.end(); ++it)
            if (it.key() != name && localNameFor(it.key()) == name && !hasMarker(it->description)) return *it;
        return std::nullopt;
    }
    // A file of that name belongs to this note only when no other note has marked it.
    const DriveFile candidate = index.byName.value(name);
    // The file is taken when it carries no marker, or when its description is exactly kMarker
    // followed by this note's id.
    if (!hasMarker(candidate.description) || *candidate.description == kMarker + note.id()) return candidate;
    return std::nullopt;
}

// Several Drive files carry this note's marker (a copy made on Drive, another program): only the
// note's own is written, never one whose content is another note. Its own is the one whose name
// agrees, else the one this installation last pushed (the local file carries its modifiedTime),
// else one whose header names this note. None of them: the note waits.
QCoro::Task<std::optional<DriveFile>> DriveSyncService::_ownOfMarkedFiles(std::shared_ptr<DriveApi> api,
                                                                          QList<DriveFile> marked, Entry note,
                                                                          QString path, QString name) {
    QStringList names;
    for (const DriveFile& f : marked)
        names << f.name.value_or(f.id);
    SyncLog::warning(QStringLiteral("Drive holds %1 files marked for entry %2 (%3) — only the note's own is "
                                    "written")
                         .arg(marked.size())
                         .arg(id8(note.id()), names.join(QStringLiteral(", "))));
    // The checks run in order of cost: names first, then the local modification time, and only
    // then downloads.
    for (const DriveFile& f : marked)
        if (f.name == name) co_return f;
    const QFileInfo local(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') + path);
    for (const DriveFile& f : marked)
        if (local.exists() && f.modifiedTime && local.lastModified().toMSecsSinceEpoch() == modifiedMs(f))
            co_return f;
    for (const DriveFile& f : marked) {
        // Each candidate is downloaded and parsed in list order. A failed download is skipped, and
        // the first file whose parsed id equals the note's id is taken.
        const auto text = co_await _downloadFileContent(api, f.id);
        if (!text) continue;
        const auto held =
            MarkdownStorageService::instance().entryFromMarkdown(*text, f.name.value_or(QString()));
        if (held && held->id() == note.id()) co_return f;
    }
    SyncLog::warning(
        QStringLiteral("Not pushing entry %1: none of its marked Drive files holds it").arg(id8(note.id())));
    _leftUndone(QStringLiteral("None of the Drive files marked for entry %1 holds it").arg(id8(note.id())));
    co_return std::nullopt;
}

// In step: not more than a second newer than its Drive file, and of the same name. A Drive file
// without a modification time is left alone.
bool DriveSyncService::_isInStep(const DriveFile& driveFile, const Entry& note, const QString& path,
                                 const QString& name) {
    // Returning true here means a Drive file with no time is never pushed on grounds of time or
    // name.
    if (!driveFile.modifiedTime) return true;
    const QFileInfo info(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') + path);
    const qint64 localMs =
        info.exists() ? info.lastModified().toMSecsSinceEpoch() : note.updatedAt().toEpochMs();
    // There is a one-second margin: with Drive at 10 000 ms, a local time of 11 000 is in step and
    // 11 001 is not. The name passed in must also equal the Drive name exactly.
    return localMs <= modifiedMs(driveFile) + 1000 && driveFile.name.value_or(QString()) == name;
}

QCoro::Task<DriveSyncService::PushResult> DriveSyncService::_pushEntry(std::shared_ptr<DriveApi> api,
                                                                       Entry note, QString path,
                                                                       std::optional<DriveFile> driveFile,
                                                                       MediaNames mediaNames,
                                                                       Progress progress, bool dryRun) {
    PushResult result;
    const QString name = lastSegment(path);
    // What goes up is the note file itself, never a reduced copy from the index.
    if (!note.filename() || note.filename()->isEmpty()) {
        SyncLog::warning(QStringLiteral("Skipping entry %1: it has no note file").arg(id8(note.id())));
        _leftUndone(QStringLiteral("Entry %1 has no note file").arg(id8(note.id())));
        co_return result;
    }
    const QString rel = *note.filename();
    const QString abs = MarkdownStorageService::instance().notesDir() + QLatin1Char('/') + rel;
    std::optional<QString> existing;
    std::optional<QString> driveName;
    // A known Drive file is updated in place; without one, a new file is created.
    if (driveFile) existing = driveFile->id;
    // When the names agree but differ in form, Drive's form is kept, so the upload does not rename
    // the file.
    if (driveFile && driveFile->name && *driveFile->name != name && namesAgree(driveFile->name, name))
        driveName = driveFile->name;
    // The file may be edited while it goes up: only the bytes that went up are stamped and
    // remembered as Drive's, and a file that changed meanwhile goes up again.
    for (int round = 1;; ++round) {
        // The stamp is taken before the read. An equal stamp after the upload shows the file did
        // not change while it went up. A file with no stamp here never matches, so it runs through
        // every round.
        const std::optional<FileStamp> before = FileStamp::of(abs);
        const auto read = co_await MarkdownStorageService::instance().readEntryChecked(rel);
        if (read.status != MarkdownStorageService::ReadResult::Status::Ok || !read.entry) {
            SyncLog::warning(QStringLiteral("Skipping entry %1: its note file cannot be read").arg(name),
                             read.error);
            _leftUndone(QStringLiteral("The note file %1 cannot be read").arg(name));
            co_return result;
        }
        // Each round uploads the freshly read note, not the one taken from the index.
        note = *read.entry;
        if (round == 1) progress(QStringLiteral("Uploading entry %1...").arg(name));
        try {
            // Media goes up once, in the first round only, and never in a dry run.
            if (!dryRun && round == 1)
                result.mediaUploaded = co_await _uploadMediaForEntryFast(api, note, mediaNames);
            // This installation's deviceId replaces the note's own when it is set. The file name
            // becomes the path the note was matched under.
            const Entry copy = note.copyWith(
                {.deviceId = _deviceId.isEmpty() ? note.deviceId().value_or(QString()) : _deviceId,
                 .filename = path});
            const auto uploaded = co_await _uploadEntryMarkdown(api, copy, existing, dryRun, driveName);
            // A dry run always returns nullopt and ends here unstamped. It is still counted as
            // pushed, as is a real upload without a returned time.
            if (!uploaded || !uploaded->modifiedTime) break;
            if (before && FileStamp::of(abs) == before) {
                // Setting the local time to Drive's makes _isInStep see the pair as in step and
                // lets _ownOfMarkedFiles recognise the file later.
                _stampLocalFile(rel, *uploaded->modifiedTime);
                _rememberUploaded(rel, MarkdownStorageService::instance().entryToMarkdown(copy).toUtf8());
                break;
            }
            // The next round updates the file this one made or wrote.
            existing = uploaded->id.isEmpty() ? existing : std::optional<QString>(uploaded->id);
            // Giving up after the last round still falls through to pushed = 1. The change is left
            // for the next sync.
            if (round == kMaxUploadRounds) {
                SyncLog::warning(
                    QStringLiteral("Entry %1 kept changing while it was uploaded — the next sync pushes it")
                        .arg(name));
                _leftUndone(QStringLiteral("Entry %1 kept changing while it was uploaded").arg(name));
                break;
            }
            SyncLog::info(
                QStringLiteral("Entry %1 changed while it was uploaded — uploading it again").arg(name));
        } catch (const std::exception& e) {
            SyncLog::error(QStringLiteral("Failed to push entry %1").arg(name), errorText(e));
            _leftUndone(QStringLiteral("Failed to push %1: %2").arg(name, errorText(e)));
            // A failed upload counts nothing as pushed, though media uploaded in the first round
            // stays counted in the result.
            co_return result;
        }
    }
    result.pushed = 1;
    SyncLog::info(dryRun ? QStringLiteral("[DRY RUN] Would push entry %1 (ID: %2)").arg(name, id8(note.id()))
                         : QStringLiteral("Pushed entry %1 (ID: %2)").arg(name, id8(note.id())));
    co_return result;
}

void DriveSyncService::_stampLocalFile(const QString& relPath, const QDateTime& driveModified) {
    QFile f(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') + relPath);
    // Opening for append gives a handle without truncating the file; setFileTime needs an open
    // file. A failure is only logged and does not stop the push.
    if (!f.open(QIODevice::Append) ||
        !f.setFileTime(driveModified.toLocalTime(), QFileDevice::FileModificationTime))
        SyncLog::warning(QStringLiteral("Could not set mtime on ") + relPath, f.errorString());
}

QCoro::Task<std::optional<DriveFile>>
DriveSyncService::_uploadEntryMarkdown(std::shared_ptr<DriveApi> api, Entry entry,
                                       std::optional<QString> existingFileId, bool dryRun,
                                       std::optional<QString> driveName) {
    if (!api || !_folders.entries) co_return std::nullopt;
    QString target = _driveFolderIdForEntry(entry);
    // Entries with no folder of their own go to the main entries folder.
    if (target.isEmpty()) target = *_folders.entries;
    const QByteArray content = MarkdownStorageService::instance().entryToMarkdown(entry).toUtf8();
    // Drive's form of the name comes first when given; otherwise the file's last segment is used,
    // or a generated name for a note without a file.
    const QString name = driveName ? *driveName
                         : entry.filename().value_or(QString()).isEmpty()
                             ? MarkdownStorageService::generateFilename(entry)
                             : lastSegment(*entry.filename());
    nlohmann::ordered_json meta;
    meta["name"] = name.toStdString();
    // This description is the marker _listRemoteIndex reads back to tie the Drive file to the
    // note.
    meta["description"] = (kMarker + entry.id()).toStdString();

    // A dry run only logs what it would do and sends nothing to Drive.
    if (dryRun) {
        if (!existingFileId)
            SyncLog::info(
                QStringLiteral("[DRY RUN]: Would create new for %1 (%2)").arg(id8(entry.id()), name));
        else
            SyncLog::info(QStringLiteral("[DRY RUN]: Would update %1 for %2 (%3)")
                              .arg(*existingFileId, id8(entry.id()), name));
        co_return std::nullopt;
    }
    if (!existingFileId) {
        DriveFile made = co_await _createEntryFile(api, meta, content, target, name);
        co_return made;
    }
    DriveFile updated = co_await _updateEntryFile(api, *existingFileId, meta, content, target, name);
    co_return updated;
}

// A stale unmarked file of the same name in the target folder would shadow this note's file.
QCoro::Task<void> DriveSyncService::_trashUnmarkedNamesake(std::shared_ptr<DriveApi> api, QString name,
                                                           QString target, std::optional<QString> except,
                                                           QString when) {
    if (_pushIndex) {
        // The push listed the folder already: no lookup before every create.
        const QString key = target + QLatin1Char('/') + name;
        // `except` spares the file being renamed, so an update never trashes its own target.
        const auto it = _pushIndex->unmarkedIn.find(key);
        if (it == _pushIndex->unmarkedIn.end() || (except && it->id == *except)) co_return;
        const QString id = it->id;
        nlohmann::ordered_json trash;
        trash["trashed"] = true;
        co_await api->update(id, trash, std::nullopt);
        // Removing the entry stops a later create or rename in this phase from trashing the same
        // file again.
        _pushIndex->unmarkedIn.remove(key);
        SyncLog::info(
            QStringLiteral("Trashed stale unnamed Drive file %1 (id: %2) before %3").arg(name, id, when));
        co_return;
    }
    const auto found = co_await _findFileInFolder(api, name, target);
    if (!found || (except && found->id == *except)) co_return;
    // Without the index, the description is fetched separately, and a marked namesake is left in
    // place.
    const DriveFile meta = co_await api->get(found->id, QStringLiteral("description"));
    if (meta.description.value_or(QString()).startsWith(kMarker)) co_return;
    nlohmann::ordered_json trash;
    trash["trashed"] = true;
    co_await api->update(found->id, trash, std::nullopt);
    SyncLog::info(
        QStringLiteral("Trashed stale unnamed Drive file %1 (id: %2) before %3").arg(name, found->id, when));
}

QCoro::Task<DriveFile> DriveSyncService::_createEntryFile(std::shared_ptr<DriveApi> api,
                                                          nlohmann::ordered_json meta, QByteArray content,
                                                          QString target, QString name) {
    // Failing to check for a namesake is only logged; the create still goes ahead.
    try {
        co_await _trashUnmarkedNamesake(api, name, target, std::nullopt, QStringLiteral("create"));
    } catch (const std::exception& e) {
        SyncLog::warning(
            QStringLiteral("Could not check for conflicting Drive file %1 before create").arg(name),
            errorText(e));
    }
    // Parents are set on create only; updates move files through add and remove parents instead.
    meta["parents"] = nlohmann::ordered_json::array({target.toStdString()});
    DriveFile made = co_await api->create(meta, content, QStringLiteral("id, modifiedTime"));
    co_return made;
}

// Updates in place, or moves the file into the target folder in the same update.
QCoro::Task<DriveFile> DriveSyncService::_updateEntryFile(std::shared_ptr<DriveApi> api, QString fileId,
                                                          nlohmann::ordered_json meta, QByteArray content,
                                                          QString target, QString name) {
    bool moved = false;
    DriveFile answer;
    try {
        const DriveFile current = co_await api->get(fileId, QStringLiteral("id,name,parents"));
        const QStringList parents = current.parents.value_or(QStringList());
        // Only a rename can collide with an unmarked file already in the target folder under the
        // new name.
        if (current.name.value_or(QString()) != name) {
            try {
                co_await _trashUnmarkedNamesake(api, name, target, fileId, QStringLiteral("rename"));
            } catch (const std::exception& e) {
                SyncLog::warning(
                    QStringLiteral("Could not check for conflicting Drive file %1 before rename").arg(name),
                    errorText(e));
            }
        }
        if (!parents.contains(target)) {
            std::optional<QString> remove;
            // The file is taken out of every current parent at once and put into the target, in
            // the same request that uploads the content.
            if (!parents.isEmpty()) remove = parents.join(QLatin1Char(','));
            std::optional<QString> add = target;
            answer = co_await api->update(fileId, meta, content, add, remove);
            SyncLog::info(QStringLiteral("Moved Drive file %1 to folder %2").arg(name, target));
            moved = true;
        }
    } catch (const DriveApiError& e) {
        // An error after the move succeeded is rethrown. One before it falls back to a plain
        // update in place. Only DriveApiError is caught here; other exceptions propagate.
        if (moved) throw;
        SyncLog::warning(
            QStringLiteral("Could not check Drive file parent for %1, updating in place").arg(fileId),
            errorText(e));
    }
    if (moved) co_return answer;
    DriveFile updated = co_await api->update(fileId, meta, content);
    co_return updated;
}

QCoro::Task<int> DriveSyncService::_uploadMediaForEntryFast(std::shared_ptr<DriveApi> api, Entry entry,
                                                            MediaNames mediaNames) {
    auto& store = MarkdownStorageService::instance();
    int count = 0;
    // Each image the note names is tried. Names that mediaPath rejects are skipped, and the count
    // includes only files actually uploaded.
    for (const QString& image : entry.imagePaths()) {
        const auto path = mediaPath(store.imagesDir(), image);
        if (!path) continue;
        const bool up = co_await _uploadMediaFileFast(api, *path, mediaNames);
        if (up) ++count;
    }
    if (entry.audioPath() && !entry.audioPath()->isEmpty()) {
        const auto path = mediaPath(store.audioDir(), *entry.audioPath());
        if (path) {
            const bool up = co_await _uploadMediaFileFast(api, *path, mediaNames);
            if (up) ++count;
        }
    }
    co_return count;
}

QCoro::Task<bool> DriveSyncService::_uploadMediaFileFast(std::shared_ptr<DriveApi> api, QString localPath,
                                                         MediaNames mediaNames) {
    // Nothing is uploaded without an API, without a media folder, or when the local file is
    // missing.
    if (!api || !_folders.media || !QFileInfo::exists(localPath)) co_return false;
    const QString name = lastSegment(localPath);
    // Media are matched by name alone: a name already on Drive, or uploaded earlier in this phase,
    // is not sent again.
    if (mediaNames->contains(name)) co_return false;
    try {
        nlohmann::ordered_json meta;
        meta["name"] = name.toStdString();
        meta["parents"] = nlohmann::ordered_json::array({_folders.media->toStdString()});
        // Files above the threshold go up by resumable upload straight from the path; smaller ones
        // are read into memory whole.
        if (QFileInfo(localPath).size() > DriveApi::kResumableThreshold) {
            co_await api->createResumable(meta, localPath, QStringLiteral("id"));
        } else {
            QFile file(localPath);
            if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
            const QByteArray bytes = file.readAll();
            co_await api->create(meta, bytes, QStringLiteral("id"));
        }
        // The name is recorded only after a successful upload, so a failed file is tried again for
        // the next note that uses it.
        mediaNames->insert(name);
        SyncLog::info(QStringLiteral("Uploaded media file ") + name);
        co_return true;
    } catch (const std::exception& e) {
        SyncLog::error(QStringLiteral("Failed to upload media ") + name, errorText(e));
        // A failure is recorded as undone and returns false, so the caller goes on to the note's
        // other media.
        _leftUndone(QStringLiteral("Failed to upload %1: %2").arg(name, errorText(e)));
        co_return false;
    }
}
