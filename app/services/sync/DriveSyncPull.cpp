// The pull phase: note files changed on Drive come into the local store, foreign Markdown files are
// taken over, renames on Drive are followed and missing media are fetched.

#include "DriveSyncService.h"

#include "SyncLog.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
QString id8(const QString& id) {
    return id.left(8);
}
QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
QString lastSegment(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

struct Candidate {
    std::optional<Entry> entry;
    DriveFile file;
};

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
        const QByteArray bytes = co_await api->download(fileId);
        QDir().mkpath(QFileInfo(localPath).absolutePath());
        QFile out(localPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw std::runtime_error(out.errorString().toStdString());
        Console::print(QStringLiteral("DriveSyncService: Downloaded media file to ") + localPath);
        co_return true;
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("DriveSyncService: Failed to download media by ID %1: %2")
                           .arg(fileId, errorText(e)));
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
    auto& store = MarkdownStorageService::instance();
    auto& db = DatabaseService::instance();
    QList<QString> order;
    QHash<QString, Candidate> candidates;
    QHash<QString, QString> media;

    try {
        co_await store.initialize();
        QString timeFilter;
        if (lastSync && lastSync->toMSecsSinceEpoch() > 0)
            timeFilter =
                QStringLiteral(" and modifiedTime > '%1'").arg(lastSync->toUTC().toString(Qt::ISODateWithMs));
        progress(QStringLiteral("Listing changed remote entries..."));
        QList<DriveFile> noteFiles;
        for (const QString& folder : _allEntryFolderIds()) {
            const auto files = co_await _listAllFiles(
                api,
                QStringLiteral("%1 in parents and trashed = false and name contains '.md'")
                        .arg(quoteQueryString(folder)) +
                    timeFilter,
                QStringLiteral("id, name, modifiedTime"));
            noteFiles += files;
        }
        const auto rootFiles =
            co_await _listAllFiles(api,
                                   QStringLiteral("%1 in parents and trashed = false and name contains '.md'")
                                       .arg(quoteQueryString(*_rootFolderId)),
                                   QStringLiteral("id, name, modifiedTime, description"));
        QStringList rootNames;
        for (const DriveFile& f : rootFiles)
            rootNames << f.name.value_or(QString());
        SyncLog::info(QStringLiteral("Scan results — entries/: %1 files, root: %2 files (root files: %3)")
                          .arg(noteFiles.size())
                          .arg(rootFiles.size())
                          .arg(rootNames.join(QStringLiteral(", "))));

        QList<DriveFile> files;
        QSet<QString> taken;
        QSet<QString> rootIds;
        for (const DriveFile& f : rootFiles)
            rootIds.insert(f.id);
        for (const DriveFile& f : noteFiles)
            if (!f.id.isEmpty() && !taken.contains(f.id)) {
                taken.insert(f.id);
                files << f;
            }
        for (const DriveFile& f : rootFiles)
            if (!f.id.isEmpty() && !taken.contains(f.id) &&
                !f.description.value_or(QString()).startsWith(kMarker)) {
                taken.insert(f.id);
                files << f;
            }
        if (files.isEmpty()) {
            SyncLog::info(QStringLiteral("Pull complete - 0 entries pulled (nothing changed)"));
            co_return result;
        }

        if (_folders.media) {
            const auto mediaFiles = co_await _listAllFiles(
                api,
                QStringLiteral("%1 in parents and trashed = false").arg(quoteQueryString(*_folders.media)),
                QStringLiteral("id, name"));
            for (const DriveFile& f : mediaFiles)
                if (f.name) media.insert(*f.name, f.id);
        }

        for (int j = 1; j <= files.size(); ++j) {
            if (_cancelRequested) break;
            const DriveFile file = files[j - 1];
            const QString name = file.name.value_or(QString());
            // A Drive name becomes a local file name: it must be one plain segment.
            if (!name.endsWith(QStringLiteral(".md")) || !MarkdownStorageService::isSafeSegment(name) ||
                name == QStringLiteral(".md"))
                continue;
            // A local note file stamped with this very Drive version is in step: no download.
            if (file.modifiedTime && !rootIds.contains(file.id)) {
                bool inStep = false;
                for (const QString& sub : {QString(), QStringLiteral("archive"), QStringLiteral("trash"),
                                           QStringLiteral("skills")}) {
                    const QFileInfo local(store.notesDir() + QLatin1Char('/') + relIn(sub, name));
                    if (local.exists() &&
                        local.lastModified().toMSecsSinceEpoch() == file.modifiedTime->toMSecsSinceEpoch())
                        inStep = true;
                }
                if (inStep) continue;
            }
            progress(QStringLiteral("Checking remote header %1 of %2...").arg(j).arg(files.size()));
            const auto text = co_await _downloadFileContent(api, file.id);
            if (!text) continue;
            auto parsed = store.entryFromMarkdown(*text, name);
            Entry note = parsed ? *parsed : Entry(QString());
            DriveFile current = file;
            if (!parsed && dryRun) {
                SyncLog::info(QStringLiteral("[DRY RUN] Would adopt external file ") + name);
                continue;
            }
            if (!parsed) {
                const QDateTime when =
                    file.modifiedTime ? file.modifiedTime->toLocalTime() : Clock::instance().nowLocal();
                const Timestamp t = Timestamp::fromQDateTime(when);
                note =
                    Entry(_structureExternalContent(text->trimmed(), name), {.createdAt = t, .updatedAt = t});
                const auto uploaded = co_await _uploadEntryMarkdown(api, note, file.id, false);
                if (uploaded && uploaded->modifiedTime) current.modifiedTime = uploaded->modifiedTime;
                SyncLog::info(
                    QStringLiteral("Adopted external file %1 → entry %2").arg(name, id8(note.id())));
                // The local file keeps the name the file had on Drive before.
            }
            const QString base = note.filename() ? lastSegment(*note.filename()) : QString();
            if (base != name) {
                if (parsed)
                    SyncLog::info(QStringLiteral("Remote rename detected: %1 → %2")
                                      .arg(note.filename().value_or(QString()), name));
                note = note.copyWith({.filename = relIn(MarkdownStorageService::folderForEntry(note), name)});
            }
            if (!MarkdownStorageService::isValidNoteId(note.id())) continue;
            if (!candidates.contains(note.id())) {
                order << note.id();
                candidates.insert(note.id(), {note, current});
            } else if (candidates.value(note.id()).entry->updatedAt().toEpochMicros() <
                       note.updatedAt().toEpochMicros()) {
                candidates.insert(note.id(), {note, current});
            }
        }
    } catch (const std::exception& e) {
        SyncLog::error(QStringLiteral("Pull failed"), errorText(e));
        PullResult failed;
        failed.hadFailures = true;
        co_return failed;
    }

    try {
        for (const QString& id : order) {
            if (_cancelRequested) break;
            const Candidate c = candidates.value(id);
            Entry note = *c.entry;
            const QString label = note.filename().value_or(id8(id));
            if (tombstones.contains(id)) {
                if (note.updatedAt().toEpochMs() < tombstones.value(id).toMSecsSinceEpoch()) {
                    SyncLog::info(QStringLiteral("Skipping pull of deleted entry %1 (tombstone is newer)")
                                      .arg(id8(id)));
                    continue;
                }
                SyncLog::info(
                    QStringLiteral(
                        "Pulling previously deleted entry %1 (remote content is newer than tombstone)")
                        .arg(id8(id)));
            }
            try {
                const auto local = co_await db.getEntryById(id);
                if (local) {
                    qint64 localMs = local->updatedAt().toEpochMs();
                    if (local->filename()) {
                        const QFileInfo info(store.notesDir() + QLatin1Char('/') + *local->filename());
                        if (info.exists()) localMs = info.lastModified().toMSecsSinceEpoch();
                    }
                    const qint64 driveMs = c.file.modifiedTime ? c.file.modifiedTime->toMSecsSinceEpoch() : 0;
                    if (note.updatedAt().toEpochMs() <= localMs + 5000 && driveMs <= localMs + 5000) continue;
                }
                if (TaskQueueService::instance().hasProcessingTaskPending(id)) {
                    SyncLog::info(
                        QStringLiteral("Deferring pull of %1 — processing tasks pending").arg(label));
                    result.deferred = true;
                    continue;
                }
                progress(QStringLiteral("Syncing %1...").arg(label));
                if (dryRun) {
                    SyncLog::info(QStringLiteral("[DRY RUN] Would pull entry ") + label);
                    if (!local) result.newEntryIds << id;
                    ++result.pulled;
                    continue;
                }
                co_await _downloadMediaForEntryFast(api, note, media, progress);

                const QString target = freePathFor(store, note, lastSegment(*note.filename()));
                store.suppressNotifications();
                QString written;
                try {
                    written = co_await store.writeEntry(note, target);
                } catch (...) {
                    store.resumeNotifications();
                    throw;
                }
                store.resumeNotifications();
                // The old file goes only once the new one is safely written.
                if (local && local->filename() && !local->filename()->isEmpty() &&
                    *local->filename() != written) {
                    SyncLog::warning(
                        QStringLiteral("Filename changed remotely from %1 to %2. Deleting old local file.")
                            .arg(*local->filename(), written));
                    co_await store.deleteEntry(*local->filename());
                }
                note = note.copyWith({.filename = written});
                if (c.file.modifiedTime) {
                    QFile f(store.notesDir() + QLatin1Char('/') + written);
                    if (!f.open(QIODevice::Append) ||
                        !f.setFileTime(c.file.modifiedTime->toLocalTime(), QFileDevice::FileModificationTime))
                        SyncLog::warning(QStringLiteral("Could not set mtime on ") + written,
                                         f.errorString());
                }
                co_await db._updateIndex(note);
                if (!local) {
                    result.newEntryIds << id;
                    SyncLog::info(QStringLiteral("Pulled new entry ") + written);
                } else {
                    SyncLog::info(QStringLiteral("Updated entry %1 from remote").arg(written));
                }
                for (const LinkData& link : note.links())
                    if (!link.fetchedAt() && !link.url().isEmpty()) {
                        result.linkEntryIds << id;
                        break;
                    }
                ++result.pulled;
            } catch (const std::exception& e) {
                SyncLog::warning(QStringLiteral("Failed to pull entry %1: %2 — will retry on next sync")
                                     .arg(label, errorText(e)));
                result.hadFailures = true;
            }
        }

        if (!media.isEmpty() && !dryRun) {
            int recovered = 0;
            const std::vector<Entry> notes = co_await db.getAllEntriesUnfiltered();
            for (Entry e : notes) {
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
    } catch (const std::exception& e) {
        SyncLog::error(QStringLiteral("Pull failed"), errorText(e));
        result.hadFailures = true;
        co_return result;
    }
    SyncLog::info(QStringLiteral("Pull complete - %1 entries pulled").arg(result.pulled) +
                  (result.hadFailures ? QStringLiteral(" (partial failure — lastSyncTime will not advance)")
                                      : QString()));
    co_return result;
}
