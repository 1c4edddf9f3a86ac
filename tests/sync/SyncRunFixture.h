/*
 * Provides a fixture for whole sync runs against the fake Drive. It adds the markdown store and
 * database singletons to SignedInDrive, initializes the store, and offers helpers to write and
 * edit local notes, run a sync awaited or detached, and plant or change note files on the fake
 * server. A Drive note is known by its description, "lorelight_id:" followed by the entry id;
 * driveFileOf, putRemote and isNoteUpload all rely on this marker. Tests compare the two sides by
 * parsed content and by modification times in milliseconds.
 */
#pragma once
// A signed-in sync with a local note store, for tests of whole runs against the fake Drive.

#include "SyncTestSupport.h"

#include "platform/Async.h"

#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

struct SyncRunFixture : SignedInDrive {
    // References to process-wide singletons, so state written through them is shared with every
    // other fixture in the process.
    MarkdownStorageService& store = MarkdownStorageService::instance();
    DatabaseService& db = DatabaseService::instance();
    explicit SyncRunFixture(bool accessExpired = false)
        : SignedInDrive(accessExpired) {
        runTask(store.initialize());
    }
    // Returns the entry read back after the insert, so fields the database fills in appear; the
    // read is dereferenced unchecked, so the insert must succeed.
    Entry write(const Entry& e) {
        runTask(db.insertEntry(e));
        return *runTask(db.getEntryById(e.id()));
    }
    // The edit stamps updatedAt with the current local time, making the local copy newer than what
    // was there.
    Entry edit(const Entry& e, const QString& content) {
        runTask(db.updateEntry(e.copyWith({.content = content, .updatedAt = Timestamp::nowLocal()})));
        return *runTask(db.getEntryById(e.id()));
    }
    // An awaited run; `dryRun` is passed through and the second argument is left empty.
    SyncResult run(bool dryRun = false) { return runTask(sync().sync(dryRun, {})); }
    // A run started without waiting for it: the result is set when it ends.
    std::shared_ptr<std::optional<SyncResult>> startRun() {
        // Both the caller and the coroutine hold the result, so it stays valid even if the caller
        // drops its handle before the run ends.
        auto out = std::make_shared<std::optional<SyncResult>>();
        detach(
            [](DriveSyncService* s, std::shared_ptr<std::optional<SyncResult>> into) -> QCoro::Task<void> {
                *into = co_await s->sync(false, {});
            }(&sync(), out),
            QStringLiteral("test run"));
        return out;
    }
    // POST creates a file and PATCH replaces one; both count as note uploads only with the marker
    // in the body.
    static bool isNoteUpload(const HttpServerRequest& r) {
        return (r.method == "POST" || r.method == "PATCH") && r.path.startsWith("/upload/") &&
               r.body.contains("lorelight_id:");
    }
    // Folders are dropped by MIME type, leaving only the files in `folder`.
    QList<FakeGoogleServer::File> notesIn(const QString& folder) {
        QList<FakeGoogleServer::File> out;
        for (const auto& f : google.filesIn(folder))
            if (f.mimeType != DriveApi::kFolderMimeType) out << f;
        return out;
    }
    QString entries() { return *sync().folders().entries; }
    // The Drive file of a note, by its marker.
    FakeGoogleServer::File* driveFileOf(const Entry& e) {
        // Trashed files are skipped; the match is returned through google.file so callers can
        // change it in place, or nullptr when no file carries the marker.
        for (const auto& f : google.files())
            if (!f.trashed && f.description == "lorelight_id:" + e.id()) return google.file(f.id);
        return nullptr;
    }
    // A note file as another installation would have put it on Drive.
    QString putRemote(const Entry& e, const QString& folder, const QString& name = QString()) {
        // Without a name the file gets the name the store would generate for the entry; the result
        // is whatever addFile returns.
        return google.addFile({.name = name.isEmpty() ? MarkdownStorageService::generateFilename(e) : name,
                               .parents = {folder},
                               .description = "lorelight_id:" + e.id(),
                               .content = store.entryToMarkdown(e).toUtf8()});
    }
    // Drive's copy of the note replaced by another installation's edit, modified at `modifiedMs`.
    void editOnDrive(const Entry& e, const QString& content, qint64 modifiedMs) {
        // Dereferenced without a check: the note must already be on Drive.
        auto* f = driveFileOf(e);
        // The embedded updatedAt comes from `modifiedMs` in microseconds, e.g. 5000 ms gives
        // 5,000,000 µs, so content and file time agree. The device id marks it as another device's
        // edit.
        f->content = store
                         .entryToMarkdown(
                             e.copyWith({.content = content,
                                         .updatedAt = Timestamp::fromEpochMicros(modifiedMs * 1000, false),
                                         .deviceId = QString("other-device")}))
                         .toUtf8();
        f->modifiedMs = modifiedMs;
    }
    qint64 localMs(const Entry& e) {
        // The note file's modification time on disk, found through the filename the database holds
        // for the entry.
        return QFileInfo(store.notesDir() + "/" + *runTask(db.getEntryById(e.id()))->filename())
            .lastModified()
            .toMSecsSinceEpoch();
    }
    QString localContent(const Entry& e) { return runTask(db.getEntryById(e.id()))->content(); }
    QString driveContent(const Entry& e) {
        const auto* f = driveFileOf(e);
        const auto parsed = store.entryFromMarkdown(QString::fromUtf8(f->content), f->name);
        // A file that fails to parse yields a placeholder, so a comparison fails instead of
        // dereferencing an empty result.
        return parsed ? parsed->content() : QStringLiteral("<unreadable>");
    }
};

// Parent directories are created first; if the file cannot be opened, nothing is written and no
// error is raised.
inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}
