// The deletion phase: tombstones shared through "deleted_entries.json" in the sync root.

#include "DriveSyncService.h"

#include "SyncLog.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/store/DatabaseService.h"

namespace {
constexpr qint64 kKeepSeconds = 2592000; // 30 days

// Local times (no offset) and UTC times ("Z") both read; a text that is neither gives nothing.
std::optional<QDateTime> parseTime(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t;
}

QString utcText(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}
} // namespace

// The note files of the four note folders by the note each is marked for, listed once for every
// deletion of the run; nothing when they could not be listed.
QCoro::Task<std::optional<QHash<QString, QList<DriveFile>>>>
DriveSyncService::_findEntryFilesByMarker(std::shared_ptr<DriveApi> api) {
    QHash<QString, QList<DriveFile>> out;
    if (!api || !_folders.entries) co_return out;
    try {
        for (const QString& folder : _allEntryFolderIds()) {
            const auto files = co_await _listAllFiles(
                api, QStringLiteral("%1 in parents and trashed = false").arg(quoteQueryString(folder)),
                QStringLiteral("id, name, modifiedTime, description"));
            for (const DriveFile& f : files)
                if (f.description && f.description->startsWith(kMarker))
                    out[f.description->mid(kMarker.size())].append(f);
        }
    } catch (const std::exception& e) {
        SyncLog::warning(QStringLiteral("Failed to find the Drive files of deleted entries"),
                         QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
    co_return out;
}

QCoro::Task<DriveSyncService::Tombstones> DriveSyncService::_syncDeletions(std::shared_ptr<DriveApi> api,
                                                                           Progress progress) {
    Tombstones tombstones;
    if (!api || !_rootFolderId) co_return tombstones;
    const QString root = *_rootFolderId;
    progress(QStringLiteral("Syncing deletions..."));
    const std::vector<DeletedEntryRecord> localLog =
        co_await DatabaseService::instance().getPermanentlyDeletedLog();
    const DeletionFile current = co_await _readDeletionFile(api, root);
    co_await _applyRemoteTombstones(current.entries);

    // Merge, keeping the order of first appearance.
    QStringList order;
    QHash<QString, QDateTime> merged;
    auto put = [&](const QString& id, const QDateTime& t, bool onlyIfLater) {
        if (!merged.contains(id))
            order << id;
        else if (onlyIfLater && merged.value(id) >= t)
            return;
        merged.insert(id, t);
    };
    for (const auto& [id, ts] : current.entries)
        if (auto t = parseTime(ts)) put(id, *t, false);
    for (const auto& row : localLog)
        if (auto t = parseTime(row.deletedAt)) put(row.id, *t, true);

    const qint64 cutoff = Clock::instance().epochMs() - kKeepSeconds * 1000;
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const QString& id : order) {
        const QDateTime t = merged.value(id);
        if (t.toMSecsSinceEpoch() <= cutoff) continue;
        tombstones.insert(id, t);
        nlohmann::ordered_json e;
        e["id"] = id.toStdString();
        e["timestamp"] = utcText(t).toStdString();
        entries.push_back(e);
    }
    nlohmann::ordered_json doc;
    doc["deleted"] = entries;
    co_await _writeDeletionFile(api, current, QByteArray::fromStdString(doc.dump()), root);
    co_await _trashDeletedNotes(api, localLog, current.unreadable);
    co_return tombstones;
}

std::optional<QList<QPair<QString, QString>>> DriveSyncService::_readDeletionLog(const QString& text) {
    QList<QPair<QString, QString>> entries;
    const auto j = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        Console::print(QStringLiteral("Error parsing deleted_entries.json: not a JSON object"));
        return std::nullopt;
    }
    if (!j.contains("deleted")) return entries;
    const auto& list = j["deleted"];
    if (!list.is_array()) {
        Console::print(QStringLiteral("Error parsing deleted_entries.json: \"deleted\" is not a list"));
        return std::nullopt;
    }
    for (const auto& item : list) {
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string())
            throw std::runtime_error("deleted_entries.json: an entry without a text id");
        QString ts;
        if (item.contains("timestamp")) {
            if (!item["timestamp"].is_string())
                throw std::runtime_error("deleted_entries.json: a timestamp that is not text");
            ts = QString::fromStdString(item["timestamp"].get<std::string>());
        }
        entries.append({QString::fromStdString(item["id"].get<std::string>()), ts});
    }
    return entries;
}

// The remote entries of the deletion file, in file order. A file that is missing counts as empty;
// one that cannot be read is marked so. Two installations that each made the file at once leave two:
// both are read and their entries merged, and the later ones go once the first holds them all.
QCoro::Task<DriveSyncService::DeletionFile> DriveSyncService::_readDeletionFile(std::shared_ptr<DriveApi> api,
                                                                                QString root) {
    DeletionFile out;
    QList<DriveFile> files;
    try {
        DriveApi::ListQuery lookup;
        lookup.q = QStringLiteral("name = %1 and %2 in parents and trashed = false")
                       .arg(quoteQueryString(kDeletionFile), quoteQueryString(root));
        lookup.fields = QStringLiteral("files(id, name, modifiedTime)");
        const auto page = co_await api->list(lookup);
        files = page.files;
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("DriveSyncService: Error finding file %1: %2")
                           .arg(kDeletionFile, SyncLog::errorText(e)));
        // Whether the file is there is unknown: nothing is written over or beside it.
        out.unreadable = true;
        co_return out;
    }
    if (files.isEmpty()) co_return out;
    out.file = files.first();
    out.extra = files.mid(1);
    if (!out.extra.isEmpty())
        SyncLog::warning(
            QStringLiteral("Drive holds %1 deletion logs — merging them into one").arg(files.size()));
    for (const DriveFile& f : files) {
        const auto text = co_await _downloadFileContent(api, f.id);
        auto entries = text ? _readDeletionLog(*text) : std::nullopt;
        if (!entries) {
            out.unreadable = true;
            co_return out;
        }
        if (f.id == out.file->id) out.text = text->toUtf8();
        out.entries += *entries;
    }
    co_return out;
}

// Tombstones of other installations delete the local notes they are newer than.
QCoro::Task<void> DriveSyncService::_applyRemoteTombstones(QList<QPair<QString, QString>> remote) {
    auto& db = DatabaseService::instance();
    for (const auto& [id, ts] : remote) {
        const auto local = co_await db.getEntryById(id);
        if (!local) continue;
        const auto when = parseTime(ts);
        if (!when || local->updatedAt().toEpochMs() >= when->toMSecsSinceEpoch()) {
            Console::print(
                QStringLiteral("DriveSyncService: Skipping remote deletion for %1 (local entry is newer than "
                               "tombstone)")
                    .arg(id));
            continue;
        }
        Console::print(
            QStringLiteral(
                "DriveSyncService: Deleting local entry %1 based on remote log (tombstone is newer)")
                .arg(id));
        co_await db.deleteEntry(id);
    }
}

// A deletion file that could not be read may hold other installations' tombstones: it stays as it
// is, and the local rows wait for a run that can publish them.
QCoro::Task<void> DriveSyncService::_writeDeletionFile(std::shared_ptr<DriveApi> api, DeletionFile current,
                                                       QByteArray content, QString root) {
    if (current.unreadable) {
        SyncLog::warning(QStringLiteral("Deletion log on Drive could not be read — left unchanged"));
        co_return;
    }
    if (current.file) {
        // Written only when it changes: an unchanged run writes nothing to Drive.
        if (current.text != content)
            co_await api->update(current.file->id, nlohmann::ordered_json::object(), content);
        for (const DriveFile& extra : current.extra) {
            nlohmann::ordered_json trash;
            trash["trashed"] = true;
            co_await api->update(extra.id, trash, std::nullopt);
            SyncLog::info(
                QStringLiteral("Trashed a second deletion log (id: %1) merged into the first").arg(extra.id));
        }
        co_return;
    }
    nlohmann::ordered_json meta;
    meta["name"] = kDeletionFile.toStdString();
    meta["parents"] = nlohmann::ordered_json::array({root.toStdString()});
    co_await api->create(meta, content, QStringLiteral("id"));
}

// `keepRows`: the tombstones could not be published, so the local rows stay for the next run.
QCoro::Task<void> DriveSyncService::_trashDeletedNotes(std::shared_ptr<DriveApi> api,
                                                       std::vector<DeletedEntryRecord> localLog,
                                                       bool keepRows) {
    if (localLog.empty()) co_return;
    const auto byMarker = co_await _findEntryFilesByMarker(api);
    for (const auto& row : localLog) {
        if (!byMarker) {
            _leftUndone(
                QStringLiteral("Could not look up the Drive file of deleted entry %1").arg(row.id.left(8)));
            continue; // looked up again next run
        }
        const QList<DriveFile> files = byMarker->value(row.id);
        const auto deletedAt = parseTime(row.deletedAt);
        bool allGone = true;
        for (const DriveFile& f : files) {
            // Changed on Drive after it was deleted here: that edit is kept, and the note comes back.
            if (deletedAt && f.modifiedTime && *f.modifiedTime > *deletedAt) {
                SyncLog::info(
                    QStringLiteral("Not trashing %1: changed on Drive after entry %2 was deleted here "
                                   "— it comes back")
                        .arg(SyncLog::shortName(f.name.value_or(f.id)), row.id.left(8)));
                continue;
            }
            try {
                nlohmann::ordered_json trash;
                trash["trashed"] = true;
                co_await api->update(f.id, trash, std::nullopt);
                Console::print(QStringLiteral("DriveSyncService: Trashed remote file ") +
                               f.name.value_or(f.id));
            } catch (const std::exception& e) {
                allGone = false;
                Console::print(QStringLiteral("DriveSyncService: Failed to trash remote file: ") +
                               QString::fromUtf8(e.what()));
                SyncLog::warning(QStringLiteral("Could not trash Drive file %1 of deleted entry %2")
                                     .arg(SyncLog::shortName(f.name.value_or(f.id)), row.id.left(8)),
                                 QString::fromUtf8(e.what()));
                _leftUndone(QStringLiteral("Could not trash %1: %2")
                                .arg(SyncLog::shortName(f.name.value_or(f.id)), QString::fromUtf8(e.what())));
            }
        }
        // The row goes once its tombstone is published and no Drive copy is left to bring it back.
        if (allGone && !keepRows) co_await DatabaseService::instance().clearDeletedLog(row.id);
    }
}
