// The pull phase: note files changed on Drive come into the local store, foreign Markdown files are
// taken over, renames on Drive are followed and missing media are fetched.

#include "DriveSyncService.h"

#include "FileStamp.h"
#include "SyncLog.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Console.h"

#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/store/VersioningService.h"
#include <QCoreApplication>

#include <QElapsedTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
// One turn of the event loop for a long loop to let other work in; a posted call, not a timer, so
// it turns under a test's virtual clock as well.
QCoro::Task<void> nextLoopTurn() {
    Completion<void> turned;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [turned]() mutable { turned.complete(); }, Qt::QueuedConnection);
    co_await turned;
}
using SyncLog::errorText;
using SyncLog::id8;
using SyncLog::lastSegment;

// A name made of path steps that leave the folder ("../x.md"): refused, not turned into a file name.
bool climbsOut(const QString& name) {
    for (const QString& part :
         QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/')))
        if (part == QStringLiteral("..") || part == QStringLiteral(".")) return true;
    return false;
}

// Built outside the coroutines that use them: gcc 12 frees a coroutine's captured locals twice.
std::function<bool()> unchangedSince(const QString& path, const FileStamp& stamp) {
    return [path, stamp]() { return FileStamp::of(path) == stamp; };
}

std::function<void(const QString&)> stampWith(const QDateTime& driveModified) {
    return [driveModified](const QString& rel) { DriveSyncService::_stampLocalFile(rel, driveModified); };
}

QString relIn(const QString& folder, const QString& name) {
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// The path a pulled note is written at: its Drive name in the folder its flags select, or a free
// variant of it when another note's file already has that path.
QString freePathFor(MarkdownStorageService& store, const Entry& note, const QString& name) {
    const QString folder = MarkdownStorageService::folderForEntry(note);
    QString rel = relIn(folder, name);
    auto takenByOther = [&](const QString& r) {
        const QString abs = store.notesDir() + QLatin1Char('/') + r;
        if (!QFileInfo::exists(abs)) return false;
        const auto read = store.readEntryFile(r);
        return !(read.entry && read.entry->id() == note.id());
    };
    if (!takenByOther(rel)) return rel;
    const QString stem = name.endsWith(QStringLiteral(".md")) ? name.chopped(3) : name;
    for (int n = 2;; ++n) {
        rel = relIn(folder, QStringLiteral("%1-%2.md").arg(stem).arg(n));
        if (!takenByOther(rel)) return rel;
    }
}
} // namespace

QString DriveSyncService::_titleFromFilename(const QString& fileName) {
    QString s = fileName;
    if (s.endsWith(QStringLiteral(".md"))) s.chop(3);
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}-"));
    static const QRegularExpression digits(QStringLiteral("^\\d{8}-"));
    s.remove(date);
    s.remove(digits);
    s.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words;
    for (QString w : s.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        w[0] = w[0].toUpper();
        words << w;
    }
    return words.join(QLatin1Char(' '));
}

QString DriveSyncService::_structureExternalContent(const QString& text, const QString& fileName) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    int first = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty()) {
            first = i;
            break;
        }
    if (first >= 0 && lines[first].trimmed().startsWith(QStringLiteral("# "))) {
        const QString title = lines[first].trimmed().mid(2).trimmed();
        const QString rest = lines.mid(first + 1).join(QLatin1Char('\n')).trimmed();
        return rest.isEmpty() ? title : title + QStringLiteral("\n\n") + rest;
    }
    const QString title = _titleFromFilename(fileName);
    return text.isEmpty() ? title : title + QStringLiteral("\n\n") + text;
}

QCoro::Task<bool> DriveSyncService::_downloadMediaFileById(std::shared_ptr<DriveApi> api, QString fileId,
                                                           QString localPath) {
    if (!api) co_return false;
    try {
        QDir().mkpath(QFileInfo(localPath).absolutePath());
        // Streamed to the file and saved only once whole: a download that breaks off leaves no
        // partial file, which the pull would take for a present one and never fetch again.
        co_await api->downloadTo(fileId, localPath, kMaxMediaBytes);
        Console::print(QStringLiteral("DriveSyncService: Downloaded media file to ") + localPath);
        co_return true;
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("DriveSyncService: Failed to download media by ID %1: %2")
                           .arg(fileId, errorText(e)));
        SyncLog::warning(
            QStringLiteral("Could not download media file %1 — looked for again at the next sync")
                .arg(SyncLog::shortName(lastSegment(localPath))),
            errorText(e));
        _leftUndone(QStringLiteral("Could not download %1: %2").arg(lastSegment(localPath), errorText(e)));
        co_return false;
    }
}

QCoro::Task<void> DriveSyncService::_downloadMediaForEntryFast(std::shared_ptr<DriveApi> api, Entry entry,
                                                               QHash<QString, QString> media,
                                                               Progress progress) {
    auto& store = MarkdownStorageService::instance();
    for (const QString& image : entry.imagePaths()) {
        const auto path = mediaPath(store.imagesDir(), image);
        if (!path || QFileInfo::exists(*path)) continue;
        const QString name = lastSegment(*path);
        if (!media.contains(name)) continue;
        progress(QStringLiteral("Downloading image %1...").arg(name));
        co_await _downloadMediaFileById(api, media.value(name), *path);
    }
    if (entry.audioPath() && !entry.audioPath()->isEmpty()) {
        const auto path = mediaPath(store.audioDir(), *entry.audioPath());
        if (path && !QFileInfo::exists(*path) && media.contains(lastSegment(*path))) {
            const QString name = lastSegment(*path);
            progress(QStringLiteral("Downloading audio %1...").arg(name));
            co_await _downloadMediaFileById(api, media.value(name), *path);
        }
    }
}

QCoro::Task<DriveSyncService::PullResult>
DriveSyncService::_pullRemoteChanges(std::shared_ptr<DriveApi> api, std::optional<QDateTime> lastSync,
                                     Tombstones tombstones, Progress progress, bool dryRun) {
    PullResult result;
    if (!api || !_folders.entries || !_rootFolderId) co_return result;
    PullCollection collected;
    try {
        co_await MarkdownStorageService::instance().initialize();
        PullListing listing = co_await _listPullFiles(api, lastSync, progress);
        // The media folder is listed at every run, changed notes or not, so missing media are looked
        // for every time; the push takes the same listing.
        const QList<DriveFile> mediaFiles = co_await _listMediaFolder(api);
        _run.media = mediaFiles;
        for (const DriveFile& f : mediaFiles)
            if (f.name) collected.media.insert(*f.name, f.id);
        if (listing.files.isEmpty()) {
            SyncLog::info(QStringLiteral("Pull complete - 0 entries pulled (nothing changed)"));
        } else {
            QHash<QString, QString> media = collected.media;
            collected = co_await _collectCandidates(api, std::move(listing), progress, dryRun);
            collected.media = media;
        }
    } catch (const std::exception& e) {
        SyncLog::error(QStringLiteral("Pull failed"), errorText(e));
        _leftUndone(QStringLiteral("Pull failed: ") + errorText(e));
        PullResult failed;
        failed.hadFailures = true;
        co_return failed;
    }
    result.hadFailures = collected.hadFailures;

    try {
        for (const QString& id : collected.order) {
            if (_stopRequested(api)) break;
            const RemoteEntryCandidate c = collected.candidates.value(id);
            if (_tombstoneHolds(c.entry, c.file, tombstones)) continue;
            const PullOutcome outcome = co_await _applyCandidate(api, c, collected.media, progress, dryRun);
            result.hadFailures |= outcome.failed;
            result.deferred |= outcome.deferred;
            if (outcome.failed || outcome.deferred) _run.pending.insert(id);
            if (!outcome.pulled) continue;
            if (outcome.isNew) result.newEntryIds << id;
            if (outcome.hasUnfetchedLink) result.linkEntryIds << id;
            ++result.pulled;
        }
        if (!collected.media.isEmpty() && !dryRun) co_await _restoreMissingMedia(api, collected.media);
    } catch (const std::exception& e) {
        SyncLog::error(QStringLiteral("Pull failed"), errorText(e));
        _leftUndone(QStringLiteral("Pull failed: ") + errorText(e));
        result.hadFailures = true;
        co_return result;
    }
    if (!collected.order.isEmpty() || result.hadFailures)
        SyncLog::info(QStringLiteral("Pull complete - %1 entries pulled").arg(result.pulled) +
                      (result.hadFailures
                           ? QStringLiteral(" (partial failure — lastSyncTime will not advance)")
                           : QString()));
    co_return result;
}

// The note files changed since the last sync, then the root's loose files that carry no marker.
QCoro::Task<DriveSyncService::PullListing> DriveSyncService::_listPullFiles(std::shared_ptr<DriveApi> api,
                                                                            std::optional<QDateTime> lastSync,
                                                                            Progress progress) {
    QString timeFilter;
    if (lastSync && lastSync->toMSecsSinceEpoch() > 0)
        timeFilter =
            QStringLiteral(" and modifiedTime > '%1'").arg(lastSync->toUTC().toString(Qt::ISODateWithMs));
    progress(QStringLiteral("Listing changed remote entries..."));
    QList<DriveFile> noteFiles;
    for (const QString& folder : _allEntryFolderIds()) {
        const auto files =
            co_await _listAllFiles(api,
                                   QStringLiteral("%1 in parents and trashed = false and name contains '.md'")
                                           .arg(quoteQueryString(folder)) +
                                       timeFilter,
                                   QStringLiteral("id, name, modifiedTime, description, md5Checksum"));
        noteFiles += files;
    }
    const auto rootFiles =
        co_await _listAllFiles(api,
                               QStringLiteral("%1 in parents and trashed = false and name contains '.md'")
                                   .arg(quoteQueryString(*_rootFolderId)),
                               QStringLiteral("id, name, modifiedTime, description"));
    QStringList rootNames;
    for (const DriveFile& f : rootFiles) {
        if (rootNames.size() == 20) {
            rootNames << QStringLiteral("%1 more").arg(rootFiles.size() - 20);
            break;
        }
        rootNames << SyncLog::shortName(f.name.value_or(QString()));
    }
    SyncLog::info(QStringLiteral("Scan results — entries/: %1 files, root: %2 files (root files: %3)")
                      .arg(noteFiles.size())
                      .arg(rootFiles.size())
                      .arg(rootNames.join(QStringLiteral(", "))));

    PullListing listing;
    QSet<QString> taken;
    for (const DriveFile& f : rootFiles)
        listing.rootIds.insert(f.id);
    for (const DriveFile& f : noteFiles)
        if (!f.id.isEmpty() && !taken.contains(f.id)) {
            taken.insert(f.id);
            listing.files << f;
        }
    for (const DriveFile& f : rootFiles)
        if (!f.id.isEmpty() && !taken.contains(f.id) &&
            !f.description.value_or(QString()).startsWith(kMarker)) {
            taken.insert(f.id);
            listing.files << f;
        }
    co_return listing;
}

QCoro::Task<QList<DriveFile>> DriveSyncService::_listMediaFolder(std::shared_ptr<DriveApi> api) {
    QList<DriveFile> files;
    if (!_folders.media) co_return files;
    files = co_await _listAllFiles(
        api, QStringLiteral("%1 in parents and trashed = false").arg(quoteQueryString(*_folders.media)),
        QStringLiteral("id, name"));
    co_return files;
}

QCoro::Task<DriveSyncService::PullCollection>
DriveSyncService::_collectCandidates(std::shared_ptr<DriveApi> api, PullListing listing, Progress progress,
                                     bool dryRun) {
    PullCollection out;
    const QList<DriveFile>& files = listing.files;
    for (int j = 1; j <= files.size(); ++j) {
        if (_stopRequested(api)) break;
        const DriveFile file = files[j - 1];
        const QString name = file.name.value_or(QString());
        if (!name.endsWith(QStringLiteral(".md")) || name == QStringLiteral(".md")) continue;
        if (climbsOut(name)) {
            SyncLog::warning(QStringLiteral("Skipping %1: its name spells a path out of its folder")
                                 .arg(SyncLog::shortName(name)));
            _leftUndone(QStringLiteral("Skipped %1: its name spells a path out of its folder")
                            .arg(SyncLog::shortName(name)));
            continue;
        }
        if (!listing.rootIds.contains(file.id) && _localCopyInStep(localNameFor(name), file)) continue;
        progress(QStringLiteral("Checking remote header %1 of %2...").arg(j).arg(files.size()));
        bool failed = false;
        const auto candidate = co_await _readRemoteFile(api, file, dryRun, &failed);
        out.hadFailures |= failed;
        if (!candidate) continue;
        const QString id = candidate->entry.id();
        if (!out.candidates.contains(id)) {
            out.order << id;
            out.candidates.insert(id, *candidate);
        } else if (out.candidates.value(id).entry.updatedAt().toEpochMicros() <
                   candidate->entry.updatedAt().toEpochMicros()) {
            out.candidates.insert(id, *candidate);
        }
    }
    co_return out;
}

// A local note file stamped with this very Drive version, or holding the same bytes, is in step: no
// download. (Same time, other bytes: the local copy wins, and the push repairs Drive's.)
bool DriveSyncService::_localCopyInStep(const QString& name, const DriveFile& file) {
    const QString notes = MarkdownStorageService::instance().notesDir();
    for (const QString& sub :
         {QString(), QStringLiteral("archive"), QStringLiteral("trash"), QStringLiteral("skills")}) {
        const QString rel = relIn(sub, name);
        const QFileInfo local(notes + QLatin1Char('/') + rel);
        if (!local.exists()) continue;
        if (file.modifiedTime &&
            local.lastModified().toMSecsSinceEpoch() == file.modifiedTime->toMSecsSinceEpoch())
            return true;
        if (_contentInStep(file, rel).value_or(false)) return true;
    }
    return false;
}

// Downloads and parses one Drive file; one without a note header is taken over.
QCoro::Task<std::optional<DriveSyncService::RemoteEntryCandidate>>
DriveSyncService::_readRemoteFile(std::shared_ptr<DriveApi> api, DriveFile file, bool dryRun, bool* failed) {
    auto& store = MarkdownStorageService::instance();
    const QString name = file.name.value_or(QString());
    const QString shown = SyncLog::shortName(name);
    const bool marked = file.description && file.description->startsWith(kMarker);
    const QString markedId = marked ? file.description->mid(kMarker.size()) : QString();
    const NoteDownload download = co_await _downloadNote(api, file.id);
    if (!download.text) {
        if (download.transient) {
            // Kept due: the last-sync time stays, so the next run lists and fetches it again.
            SyncLog::warning(QStringLiteral("Could not download %1 — will retry on next sync").arg(shown),
                             download.error);
            *failed = true;
            if (marked) _run.pending.insert(markedId);
        } else {
            SyncLog::warning(QStringLiteral("Skipping %1: Drive would not give its content").arg(shown),
                             download.error);
        }
        _leftUndone(QStringLiteral("Could not download %1: %2").arg(shown, download.error));
        co_return std::nullopt;
    }
    const std::optional<QString> text = download.text;
    const auto parsed = store.entryFromMarkdown(*text, name);
    Entry note = parsed ? *parsed : Entry(QString());
    DriveFile current = file;
    // The marker says the file is a note's own: one whose header cannot be read is left alone, never
    // taken over as foreign (that would make a junk note of it and take the file from its note).
    if (!parsed && marked) {
        SyncLog::warning(
            QStringLiteral("Skipping %1: it carries the marker of entry %2 but its header cannot be read")
                .arg(shown, id8(markedId)));
        // The push repairs it from the local note when it can; what is left is reported then.
        _run.unreadable.insert(markedId,
                               {shown, file.modifiedTime ? file.modifiedTime->toMSecsSinceEpoch() : 0});
        co_return std::nullopt;
    }
    if (!parsed && dryRun) {
        SyncLog::info(QStringLiteral("[DRY RUN] Would adopt external file ") + shown);
        co_return std::nullopt;
    }
    if (parsed && !MarkdownStorageService::isValidNoteId(note.id())) {
        SyncLog::warning(QStringLiteral("Skipping %1: its note id cannot name a note here").arg(shown));
        _leftUndone(QStringLiteral("Skipped %1: its note id cannot name a note here").arg(shown));
        co_return std::nullopt;
    }
    if (!parsed) {
        const QDateTime when =
            file.modifiedTime ? file.modifiedTime->toLocalTime() : Clock::instance().nowLocal();
        const Timestamp t = Timestamp::fromQDateTime(when);
        note = Entry(_structureExternalContent(text->trimmed(), name), {.createdAt = t, .updatedAt = t});
        const auto uploaded = co_await _uploadEntryMarkdown(api, note, file.id, false);
        if (uploaded && uploaded->modifiedTime) current.modifiedTime = uploaded->modifiedTime;
        SyncLog::info(QStringLiteral("Adopted external file %1 → entry %2").arg(shown, id8(note.id())));
        // The local file keeps the name the file had on Drive before.
    }
    const QString localName = localNameFor(name);
    const QString base = note.filename() ? lastSegment(*note.filename()) : QString();
    if (base != localName) {
        if (parsed)
            SyncLog::info(QStringLiteral("Remote rename detected: %1 → %2")
                              .arg(SyncLog::shortName(note.filename().value_or(QString())), shown));
        const QString rel = relIn(MarkdownStorageService::folderForEntry(note), localName);
        // Said once: when the note first gets its local name.
        if (localName != name && !QFileInfo::exists(store.notesDir() + QLatin1Char('/') + rel))
            SyncLog::info(QStringLiteral("Drive file %1 cannot be a local file name — kept here as %2")
                              .arg(shown, localName));
        note = note.copyWith({.filename = rel});
    }
    if (!MarkdownStorageService::isValidNoteId(note.id())) co_return std::nullopt;
    co_return RemoteEntryCandidate{note, current};
}

// A Drive copy changed after the deletion (its note's time or the file's own) comes back.
bool DriveSyncService::_tombstoneHolds(const Entry& note, const DriveFile& file,
                                       const Tombstones& tombstones) {
    const QString id = note.id();
    if (!tombstones.contains(id)) return false;
    const qint64 deletedMs = tombstones.value(id).toMSecsSinceEpoch();
    const bool fileChangedAfter = file.modifiedTime && file.modifiedTime->toMSecsSinceEpoch() > deletedMs;
    if (note.updatedAt().toEpochMs() < deletedMs && !fileChangedAfter) {
        SyncLog::info(QStringLiteral("Skipping pull of deleted entry %1 (tombstone is newer)").arg(id8(id)));
        return true;
    }
    SyncLog::info(
        QStringLiteral("Pulling previously deleted entry %1 (remote content is newer than tombstone)")
            .arg(id8(id)));
    return false;
}

QCoro::Task<DriveSyncService::PullOutcome> DriveSyncService::_applyCandidate(std::shared_ptr<DriveApi> api,
                                                                             RemoteEntryCandidate candidate,
                                                                             QHash<QString, QString> media,
                                                                             Progress progress, bool dryRun) {
    PullOutcome outcome;
    const Entry& note = candidate.entry;
    const QString id = note.id();
    const QString label = note.filename().value_or(id8(id));
    try {
        const auto local = co_await DatabaseService::instance().getEntryById(id);
        if (local && !_remoteIsNewer(*local, note, candidate.file)) co_return outcome;
        if (TaskQueueService::instance().hasProcessingTaskPending(id)) {
            SyncLog::info(QStringLiteral("Deferring pull of %1 — processing tasks pending").arg(label));
            outcome.deferred = true;
            co_return outcome;
        }
        progress(QStringLiteral("Syncing %1...").arg(label));
        outcome.isNew = !local;
        if (dryRun) {
            SyncLog::info(QStringLiteral("[DRY RUN] Would pull entry ") + label);
            outcome.pulled = true;
            co_return outcome;
        }
        // What the local file is now: the write below checks, in its own turn, that nobody wrote it
        // while the pull fetched media.
        std::optional<FileStamp> localStamp;
        if (local && local->filename() && !local->filename()->isEmpty())
            localStamp = FileStamp::of(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') +
                                       *local->filename());
        // Both sides changed: the local text goes into the note's history before Drive's replaces it.
        const qint64 lastSyncMs = _run.active ? _run.lastSyncMs : 0;
        if (local && local->content() != note.content() &&
            (lastSyncMs == 0 || _localMs(*local) > lastSyncMs)) {
            const bool kept = co_await VersioningService::instance().saveVersion(*local, kBeforePullReason);
            if (!kept) {
                SyncLog::warning(
                    QStringLiteral("Not pulling %1: its local text could not be kept in version history — "
                                   "will retry on next sync")
                        .arg(SyncLog::shortName(label)));
                _leftUndone(
                    QStringLiteral("Could not keep the local text of %1").arg(SyncLog::shortName(label)));
                outcome.failed = true;
                co_return outcome;
            }
            SyncLog::info(
                QStringLiteral("Kept the local text of %1 in version history before pulling Drive's")
                    .arg(SyncLog::shortName(label)));
        }
        co_await _downloadMediaForEntryFast(api, note, media, progress);
        const std::optional<QString> maybeWritten = co_await _writePulledNote(candidate, local, localStamp);
        if (!maybeWritten) {
            // Edited here while the pull had the note in hand: the newer local text wins and goes up
            // in this run's push; Drive's text stays in Drive's revisions of the file.
            SyncLog::info(
                QStringLiteral("Not pulling %1: edited here during this sync — the local text is kept")
                    .arg(SyncLog::shortName(label)));
            co_return outcome;
        }
        const QString written = *maybeWritten;
        if (!local)
            SyncLog::info(QStringLiteral("Pulled new entry ") + written);
        else
            SyncLog::info(QStringLiteral("Updated entry %1 from remote").arg(written));
        for (const LinkData& link : note.links())
            if (!link.fetchedAt() && !link.url().isEmpty()) outcome.hasUnfetchedLink = true;
        outcome.pulled = true;
    } catch (const std::exception& e) {
        SyncLog::warning(QStringLiteral("Failed to pull entry %1: %2 — will retry on next sync")
                             .arg(SyncLog::shortName(label), errorText(e)));
        _leftUndone(QStringLiteral("Failed to pull %1: %2").arg(SyncLog::shortName(label), errorText(e)));
        outcome = PullOutcome{};
        outcome.failed = true;
    }
    co_return outcome;
}

// Remote wins only when the Drive copy is more than five seconds newer than the local file.
bool DriveSyncService::_remoteIsNewer(const Entry& local, const Entry& remote, const DriveFile& file) {
    qint64 localMs = local.updatedAt().toEpochMs();
    if (local.filename()) {
        const QFileInfo info(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') +
                             *local.filename());
        if (info.exists()) localMs = info.lastModified().toMSecsSinceEpoch();
    }
    const qint64 driveMs = file.modifiedTime ? file.modifiedTime->toMSecsSinceEpoch() : 0;
    return remote.updatedAt().toEpochMs() > localMs + 5000 || driveMs > localMs + 5000;
}

// Writes the pulled note and its index row; gives the path it was written at, or nothing when the
// local file is no longer as `localStamp` found it.
QCoro::Task<std::optional<QString>> DriveSyncService::_writePulledNote(RemoteEntryCandidate candidate,
                                                                       std::optional<Entry> local,
                                                                       std::optional<FileStamp> localStamp) {
    auto& store = MarkdownStorageService::instance();
    Entry note = candidate.entry;
    const QString target = freePathFor(store, note, lastSegment(*note.filename()));
    std::function<bool()> unchanged;
    if (localStamp)
        unchanged = unchangedSince(store.notesDir() + QLatin1Char('/') + *local->filename(), *localStamp);
    // The file keeps Drive's modifiedTime, set before any later write of the note can land.
    std::function<void(const QString&)> stampIt;
    if (candidate.file.modifiedTime) stampIt = stampWith(*candidate.file.modifiedTime);
    store.suppressNotifications();
    std::optional<QString> maybeWritten;
    try {
        maybeWritten = co_await store.writeEntryIf(note, target, unchanged, stampIt);
    } catch (...) {
        store.resumeNotifications();
        throw;
    }
    store.resumeNotifications();
    if (!maybeWritten) co_return std::nullopt;
    const QString written = *maybeWritten;
    // The old file goes only once the new one is safely written.
    if (local && local->filename() && !local->filename()->isEmpty() && *local->filename() != written) {
        SyncLog::warning(QStringLiteral("Filename changed remotely from %1 to %2. Deleting old local file.")
                             .arg(*local->filename(), written));
        co_await store.deleteEntry(*local->filename());
    }
    note = note.copyWith({.filename = written});
    if (candidate.file.md5Checksum) _rememberInStep(written, *candidate.file.md5Checksum);
    co_await DatabaseService::instance()._updateIndex(note);
    co_return written;
}

QCoro::Task<void> DriveSyncService::_restoreMissingMedia(std::shared_ptr<DriveApi> api,
                                                         QHash<QString, QString> media) {
    auto& store = MarkdownStorageService::instance();
    // Cheap first: when every media file on Drive is here already, nothing can be missing.
    QSet<QString> present;
    for (const QString& dir : {store.imagesDir(), store.audioDir()})
        for (const QString& n : QDir(dir).entryList(QDir::Files))
            present.insert(n);
    bool anyAbsent = false;
    for (auto it = media.begin(); it != media.end() && !anyAbsent; ++it)
        anyAbsent = !present.contains(it.key());
    if (!anyAbsent) co_return;
    int recovered = 0;
    const std::vector<Entry> notes = co_await DatabaseService::instance().getAllEntriesUnfiltered();
    QElapsedTimer slice;
    slice.start();
    for (Entry e : notes) {
        // The index copy names a note's first image and its audio: a note with neither has none.
        if (e.imagePaths().isEmpty() && (!e.audioPath() || e.audioPath()->isEmpty())) continue;
        if (slice.elapsed() > 8) {
            co_await nextLoopTurn();
            slice.restart();
        }
        if (e.filename()) {
            const auto read = store.readEntryFile(*e.filename());
            if (read.entry) e = *read.entry;
        }
        QStringList wanted;
        for (const QString& image : e.imagePaths())
            if (auto p = mediaPath(store.imagesDir(), image)) wanted << *p;
        if (e.audioPath() && !e.audioPath()->isEmpty())
            if (auto p = mediaPath(store.audioDir(), *e.audioPath())) wanted << *p;
        for (const QString& path : wanted) {
            if (QFileInfo::exists(path) || !media.contains(lastSegment(path))) continue;
            co_await _downloadMediaFileById(api, media.value(lastSegment(path)), path);
            ++recovered;
        }
    }
    if (recovered >= 1)
        SyncLog::info(QStringLiteral("Recovered %1 missing media files from Drive").arg(recovered));
}
