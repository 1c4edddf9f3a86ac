#include "AgentService.h"
#include "EntryProvider.h"
#include "MediaFiles.h"
#include "platform/Async.h"
#include "platform/Console.h"
#include "services/content/LinkContentService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "utils/Timestamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const QString kTag = QStringLiteral("EntryProvider");

QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QString shortId(const QString& id) {
    return id.left(8);
}

// Only addresses the text scan can find are candidates for removal: a cross-note link
// (an EntryLink) is never in the text and must survive the save.
bool isWebLink(const QString& url) {
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}
} // namespace

Entry EntryProvider::_applyChecklistTag(const Entry& note) {
    const bool has = note.hasCheckboxes();
    const bool tagged = note.tags().contains(QStringLiteral("checklist"));
    if (has && !tagged)
        return note.copyWith({.tags = note.tags() + QStringList{QStringLiteral("checklist")}});
    if (!has && tagged) {
        QStringList tags = note.tags();
        tags.removeAll(QStringLiteral("checklist"));
        return note.copyWith({.tags = tags});
    }
    return note;
}

QCoro::Task<void> EntryProvider::addEntry(Entry note) {
    try {
        auto& db = DatabaseService::instance();
        const Entry checked = _applyChecklistTag(note);
        // The plan goes into the note's first write, so adding a note writes it once.
        const QStringList steps = AgentService::instance().planPipeline(checked);
        const QString planned = AgentService::stepLine(
            checked.id(), QStringLiteral("AgentService: Pipeline planned — ") + steps.join(QStringLiteral(" → ")));
        const Entry prepared =
            checked.copyWith({.agentTrace = AgentService::extendedTrace(checked.agentTrace(), QStringList{planned})});
        co_await db.insertEntry(prepared);
        if (auto stored = co_await db.getEntryById(prepared.id())) _upsertEntryInMemory(*stored, false);

        const QString id = prepared.id();
        _contentHashes.insert(id, _computeContentHash(prepared.content()));
        _markForSyncAfterProcessing(id);

        bool started = false;
        if (prepared.hasAudio() && !prepared.hasTranscription()) {
            _runTranscriptionAsync(id, *prepared.audioPath());
            started = true;
        } else if (!prepared.imagePaths().isEmpty()) {
            // Image work below decides the tags of a photo note.
        } else if (LinkContentService::containsUrls(prepared.content())) {
            _fetchLinkContentAsync(id, prepared.content());
            started = true;
        } else if (!prepared.content().isEmpty()) {
            QString text = prepared.content();
            if (prepared.hasTranscription()) text += QLatin1Char('\n') + *prepared.transcription();
            _generateTagsAsync(id, text, SkillTriggerType::onCreate);
            started = true;
        }

        if (!prepared.imagePaths().isEmpty()) {
            _runOCRAsync(id, prepared.imagePaths());
            _runImageLabelingAsync(id, prepared.imagePaths());
            _generateThumbnailsAsync(prepared.imagePaths());
        } else if (!started) {
            detach(_checkAndTriggerSync(id), kTag);
        }
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to add entry: ") + describe(e));
        throw;
    }
}

QCoro::Task<void> EntryProvider::updateEntry(Entry note, bool regenerateTags) {
    try {
        auto& db = DatabaseService::instance();
        const std::optional<Entry> stored = co_await db.getEntryById(note.id());
        Entry merged = note;
        if (stored) {
            Entry::Changes carry;
            if (!note.transcription() && stored->transcription())
                carry.transcription = stored->transcription();
            if (!note.formattedTranscript() && stored->formattedTranscript())
                carry.formattedTranscript = stored->formattedTranscript();
            if (note.agentTrace().isEmpty() && !stored->agentTrace().isEmpty())
                carry.agentTrace = stored->agentTrace();
            if (!note.aiGeneratedAt() && stored->aiGeneratedAt())
                carry.aiGeneratedAt = stored->aiGeneratedAt();
            merged = note.copyWith(carry);
        }
        Entry updated = _applyChecklistTag(merged.copyWith({.updatedAt = Timestamp::nowLocal()}));
        const QString hash = _computeContentHash(updated.content());
        const bool changed = !stored || !stored->contentSnapshot() || *stored->contentSnapshot() != hash;

        QStringList newImagePaths;
        {
            QSet<QString> oldNames;
            if (stored)
                for (const auto& img : stored->images())
                    oldNames.insert(img.filename());
            for (const auto& img : updated.images())
                if (!oldNames.contains(img.filename()))
                    newImagePaths << (img.path() ? *img.path() : img.filename());
        }

        QSet<QString> oldUrls;
        if (stored)
            for (const auto& l : stored->links())
                if (isWebLink(l.url())) oldUrls.insert(l.url());
        const QStringList currentList = LinkContentService::extractUrls(updated.content());
        const QSet<QString> current(currentList.begin(), currentList.end());
        const QSet<QString> added = current - oldUrls;
        const QSet<QString> removed = oldUrls - current;
        if (!removed.isEmpty()) {
            QList<LinkData> kept;
            for (const auto& l : updated.links())
                if (!removed.contains(l.url())) kept.append(l);
            updated = updated.copyWith({.links = kept});
        }

        co_await db.updateEntry(updated);
        _upsertEntryInMemory(updated, stored ? std::optional<bool>(isLive(*stored)) : std::nullopt);

        const QString id = updated.id();
        _contentHashes.insert(id, hash);
        _markForSyncAfterProcessing(id);

        bool started = false;
        if (regenerateTags) {
            if (!added.isEmpty()) {
                _fetchLinkContentAsync(id, updated.content());
                started = true;
            } else if (changed) {
                QStringList parts{updated.content()};
                if (updated.transcription() && !updated.transcription()->isEmpty())
                    parts << *updated.transcription();
                if (updated.linkContent() && !updated.linkContent()->isEmpty())
                    parts << *updated.linkContent();
                parts.removeAll(QString());
                _generateTagsAsync(id, parts.join(QLatin1Char('\n')), SkillTriggerType::onUpdate);
                started = true;
            }
        }

        if (!newImagePaths.isEmpty()) {
            Console::print(QStringLiteral("EntryProvider.updateEntry: Processing %1 new image(s)")
                               .arg(newImagePaths.size()));
            _runOCRAsync(id, newImagePaths);
            _runImageLabelingAsync(id, newImagePaths);
            _generateThumbnailsAsync(newImagePaths);
        } else if (!started) {
            detach(_checkAndTriggerSync(id), kTag);
        }
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to update entry: ") + describe(e));
        throw;
    }
}

QCoro::Task<bool> EntryProvider::_noteFileIsMissing(QString id) {
    // getEntryById drops the index row when the file is gone; a row that is still there points at a
    // file that exists but could not be read, which is damage to report, not a note to purge.
    const std::optional<QString> filename = co_await DatabaseService::instance().getFilenameById(id);
    if (!filename) co_return true;
    co_return !co_await MarkdownStorageService::instance().entryExists(*filename);
}

QCoro::Task<void> EntryProvider::_purgeMissingNote(QString id, QString operation) {
    if (!co_await _noteFileIsMissing(id))
        throw std::runtime_error(("the note file of " + id + " could not be read").toStdString());
    Console::print(QStringLiteral("EntryProvider: %1(%2) - full load failed even after heal. Force "
                                  "purging from DB and memory...")
                       .arg(operation, id));
    const bool listed =
        std::any_of(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.id() == id; });
    _removeFromVisibleList(id);
    if (listed) --_totalCount;
    notify();
    co_await DatabaseService::instance().deleteEntry(id);
}

QCoro::Task<std::optional<Entry>> EntryProvider::trashEntry(QString id) {
    Console::print(QStringLiteral("EntryProvider: trashEntry(%1)").arg(id));
    try {
        auto& db = DatabaseService::instance();
        const std::optional<Entry> stored = co_await db.getEntryById(id);
        if (!stored) {
            co_await _purgeMissingNote(id, QStringLiteral("trashEntry"));
            co_return std::nullopt;
        }
        const Entry trashed = stored->copyWith({.updatedAt = Timestamp::nowLocal(), .isDeleted = true});
        Console::print(QStringLiteral("EntryProvider: Trashing entry %1. Current entries: %2")
                           .arg(shortId(id))
                           .arg(_entries.size()));
        _removeFromVisibleList(id);
        if (isLive(*stored)) --_totalCount;
        notify();
        co_await db.updateEntry(trashed);
        Console::print(
            QStringLiteral("EntryProvider: DB update complete for trash %1. Remaining in memory: %2")
                .arg(id)
                .arg(_entries.size()));
        co_return stored;
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("EntryProvider: trashEntry(%1) ERROR: %2").arg(id, describe(e)));
        _setError(QStringLiteral("Failed to trash entry: ") + describe(e));
        throw;
    }
}

QCoro::Task<void> EntryProvider::archiveEntry(QString id) {
    Console::print(QStringLiteral("EntryProvider: archiveEntry(%1)").arg(id));
    try {
        auto& db = DatabaseService::instance();
        const std::optional<Entry> stored = co_await db.getEntryById(id);
        if (!stored) {
            co_await _purgeMissingNote(id, QStringLiteral("archiveEntry"));
            co_return;
        }
        const Entry archived = stored->copyWith({.updatedAt = Timestamp::nowLocal(), .isArchived = true});
        Console::print(QStringLiteral("EntryProvider: Archiving entry %1. Current entries: %2")
                           .arg(shortId(id))
                           .arg(_entries.size()));
        _removeFromVisibleList(id);
        if (isLive(*stored)) --_totalCount;
        notify();
        co_await db.updateEntry(archived);
        Console::print(
            QStringLiteral("EntryProvider: DB update complete for archive %1. Remaining in memory: %2")
                .arg(id)
                .arg(_entries.size()));
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("EntryProvider: archiveEntry(%1) ERROR: %2").arg(id, describe(e)));
        _setError(QStringLiteral("Failed to archive entry: ") + describe(e));
        throw;
    }
}

QCoro::Task<void> EntryProvider::unarchiveEntry(QString id) {
    try {
        auto& db = DatabaseService::instance();
        const std::optional<Entry> stored = co_await db.getEntryById(id);
        if (!stored) co_return;
        const Entry back = stored->copyWith({.updatedAt = Timestamp::nowLocal(), .isArchived = false});
        co_await db.updateEntry(back);
        _upsertEntryInMemory(back, isLive(*stored));
    } catch (const std::exception&) {
        _setError(QStringLiteral("Failed to unarchive entry: ") + id);
        throw;
    }
}

QCoro::Task<void> EntryProvider::restoreEntry(Entry note) {
    try {
        auto& db = DatabaseService::instance();
        const std::optional<Entry> stored = co_await db.getEntryById(note.id());
        if (!stored) co_return;
        const Entry back = stored->copyWith({.updatedAt = Timestamp::nowLocal(), .isDeleted = false});
        co_await db.updateEntry(back);
        _upsertEntryInMemory(back, isLive(*stored));
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to restore entry: ") + describe(e));
        throw;
    }
}

QCoro::Task<void> EntryProvider::undoTrash(Entry before) {
    try {
        auto& db = DatabaseService::instance();
        const std::optional<Entry> stored = co_await db.getEntryById(before.id());
        if (!stored) co_return;
        const Entry back = stored->copyWith({.updatedAt = before.updatedAt(), .isDeleted = false});
        co_await db.updateEntry(back);
        _putBackInMemory(back, isLive(*stored));
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to restore entry: ") + describe(e));
        throw;
    }
}

QCoro::Task<void> EntryProvider::permanentlyDeleteEntry(QString id) {
    Console::print(QStringLiteral("EntryProvider: permanentlyDeleteEntry(%1)").arg(id));
    try {
        auto& db = DatabaseService::instance();
        const std::optional<Entry> full = co_await db.getEntryById(id);
        if (full) {
            auto& store = MarkdownStorageService::instance();
            co_await store.initialize();
            for (const QString& path : full->imagePaths()) {
                MediaFiles::deleteInside(store.imagesDir(), path);
                MediaFiles::deleteInside(store.thumbnailsDir(),
                                         MediaFiles::thumbnailPathFor(store.thumbnailsDir(), path));
            }
            if (full->hasAudio()) MediaFiles::deleteInside(store.audioDir(), *full->audioPath());
        }
        const bool listed =
            std::any_of(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.id() == id; });
        _removeFromVisibleList(id);
        // A note in the trash left the total when it was trashed.
        if (full ? isLive(*full) : listed) --_totalCount;
        notify();
        co_await db.deleteEntry(id);
        Console::print(QStringLiteral("EntryProvider: DB delete complete for %1").arg(id));
        if (onLocalChange) onLocalChange(id);
    } catch (const std::exception& e) {
        Console::print(
            QStringLiteral("EntryProvider: permanentlyDeleteEntry(%1) ERROR: %2").arg(id, describe(e)));
        _setError(QStringLiteral("Failed to delete entry: ") + describe(e));
        throw;
    }
}

QCoro::Task<void> EntryProvider::clearAllLocalNotes() {
    _isLoading = true;
    notify();
    try {
        auto& store = MarkdownStorageService::instance();
        co_await store.initialize();
        for (const QString& sub : {QString(), QStringLiteral("archive"), QStringLiteral("trash")}) {
            const QDir dir(sub.isEmpty() ? store.notesDir() : store.notesDir() + QLatin1Char('/') + sub);
            if (!dir.exists()) continue;
            for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
                if (f.fileName().endsWith(QLatin1String(".md")) && !QFile::remove(f.absoluteFilePath()))
                    throw std::runtime_error(("cannot delete " + f.absoluteFilePath()).toStdString());
        }
        co_await DatabaseService::instance().clearAllEntries();
        _replaceList({});
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to clear local notes: ") + describe(e));
    }
    _isLoading = false;
    notify();
}

QCoro::Task<std::optional<QString>> EntryProvider::rebuildIndex() {
    _isLoading = true;
    notify();
    std::optional<QString> failure;
    try {
        co_await DatabaseService::instance().rebuildIndex();
        co_await _loadVisible(_loadCount);
    } catch (const std::exception& e) {
        failure = QStringLiteral("Failed to rebuild index: ") + describe(e);
        _setError(*failure);
    }
    _isLoading = false;
    notify();
    co_return failure;
}
