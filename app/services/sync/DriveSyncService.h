#pragma once
// The Drive sync engine: sign-in, the Drive client, the folder tree inside the folder the user
// chose, the lookups the sync phases share, the folder picker's operations and the stored settings.

#include "DriveApi.h"
#include "DriveFolder.h"
#include "FileStamp.h"
#include "SyncResult.h"

#include <QCoroTask>
#include <QDateTime>
#include <QStringList>

#include "models/Entry.h"

#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class DesktopOAuthService;
struct DeletedEntryRecord;

class DriveSyncService {
public:
    static DriveSyncService& instance();
    // Replaces the instance with a fresh one (tests that run several cases in one process).
    static void resetInstanceForTesting();

    // Preference keys.
    static inline const QString kDeviceId = QStringLiteral("device_id");
    static inline const QString kRootFolderId = QStringLiteral("drive_root_folder_id");
    static inline const QString kRootFolderName = QStringLiteral("drive_root_folder_name");
    static inline const QString kEntriesFolderId = QStringLiteral("drive_entries_folder_id");
    static inline const QString kMediaFolderId = QStringLiteral("drive_media_folder_id");
    static inline const QString kArchiveFolderId = QStringLiteral("drive_archive_folder_id");
    static inline const QString kTrashFolderId = QStringLiteral("drive_trash_folder_id");
    static inline const QString kSkillsFolderId = QStringLiteral("drive_skills_folder_id");
    static inline const QString kLastSyncTime = QStringLiteral("drive_last_sync_time");
    // Where the next pull lists Drive's changes from: the moment the last complete run listed
    // them, less a margin. Drive changes made while that run went on are after it; the last-sync
    // time, taken after the push, is what the person is shown.
    static inline const QString kPullSince = QStringLiteral("drive_pull_since");
    static inline const QString kMarker = QStringLiteral("lorelight_id:");
    // Largest Drive files read: a note file (in memory) and a media file (streamed to disk).
    static constexpr qint64 kMaxNoteBytes = 16LL * 1024 * 1024;
    static constexpr qint64 kMaxMediaBytes = 2LL * 1024 * 1024 * 1024;
    // Uploads of one note in a run while it keeps changing under them; after that the next run
    // takes it.
    static constexpr int kMaxUploadRounds = 3;

    QCoro::Task<void> initialize();
    QCoro::Task<bool> signIn();
    QCoro::Task<void> signOut();
    void setRootFolder(const QString& folderId, const QString& folderName);
    void disconnectFolder();
    void clearSyncData();
    void cancelSync() { _cancelRequested = true; }
    std::optional<QDateTime> getLastSyncTime() const;
    // The time the next pull lists from (the last-sync time where an older run stored no other).
    std::optional<QDateTime> pullSince() const;

    bool isSignedIn() const;
    std::optional<QString> userEmail() const;
    std::optional<QString> userPhotoUrl() const;
    const std::optional<QString>& rootFolderId() const { return _rootFolderId; }
    const std::optional<QString>& rootFolderName() const { return _rootFolderName; }
    const QString& deviceId() const { return _deviceId; }
    bool hasDriveClient() const { return _driveApi != nullptr; }
    DesktopOAuthService& oauth() { return *_oauth; }

    QCoro::Task<QList<DriveFolder>> listFolders(std::optional<QString> parentId);
    // The same listing with its Drive failure thrown (and logged), for a caller that must tell a
    // failed listing from an empty folder.
    QCoro::Task<QList<DriveFolder>> listFoldersOrThrow(std::optional<QString> parentId);
    QCoro::Task<std::optional<DriveFolder>> createFolder(QString name, std::optional<QString> parentId);

    // The folder tree as the phases see it.
    struct Folders {
        std::optional<QString> entries, media, archive, trash, skills;
    };
    const Folders& folders() const { return _folders; }

    // Shared lookups of the phases. Each takes the client it works with, so a sign-out during a
    // run cannot take it away from under the run.
    // `lookOnly`: find the folders but make and store nothing (a dry run).
    QCoro::Task<void> _ensureFolderStructure(std::shared_ptr<DriveApi> api, bool lookOnly = false);
    QCoro::Task<std::optional<QString>> _findOrCreateFolder(std::shared_ptr<DriveApi> api, QString name,
                                                            std::optional<QString> parentId,
                                                            bool lookOnly = false);
    QCoro::Task<std::optional<QString>> _findFolder(std::shared_ptr<DriveApi> api, QString name,
                                                    std::optional<QString> parentId);
    QCoro::Task<bool> _folderExists(std::shared_ptr<DriveApi> api, QString folderId);
    QCoro::Task<QList<DriveFile>> _listAllFiles(std::shared_ptr<DriveApi> api, QString query, QString fields);
    QCoro::Task<std::optional<DriveFile>> _findFileInFolder(std::shared_ptr<DriveApi> api, QString name,
                                                            QString folderId);
    QCoro::Task<std::optional<QString>> _downloadFileContent(std::shared_ptr<DriveApi> api, QString fileId);
    QStringList _allEntryFolderIds() const;
    QString _driveFolderIdForEntry(const Entry& entry) const;
    bool _hasConnectivity() const;

    // A single-quoted string of the Drive query language.
    static QString quoteQueryString(const QString& text);
    // A listing never takes more than this many pages or files: Drive answers that page forever or
    // list more than a sync folder holds end it with an error.
    static constexpr int kMaxListPages = 200;
    static constexpr int kMaxListedFiles = 50000;

    // The local file name a Drive note file is kept under: its Drive name when this file system can
    // hold it, else the name with the characters it cannot hold replaced and, when too long, cut to
    // fit with a short hash of the whole name. The Drive file keeps its own name.
    static QString localNameFor(const QString& driveName);
    // A Drive name and a local note file name that stand for the same file.
    static bool namesAgree(const std::optional<QString>& driveName, const QString& localName);
    static constexpr int kMaxLocalNameBytes = 200;
    // The reason a note's local text is kept in its version history before a pull replaces it.
    static inline const QString kBeforePullReason = QStringLiteral("Before Drive sync");

    std::shared_ptr<DriveApi> driveApi() const { return _driveApi; }

    // ---- push ----
    using Progress = std::function<void(const QString&)>;
    struct PushResult {
        int pushed = 0;
        int mediaUploaded = 0;
    };
    QCoro::Task<PushResult> _pushLocalChanges(std::shared_ptr<DriveApi> api, bool dryRun, Progress progress);
    // Gives the uploaded file's id and modifiedTime (nothing in a dry run).
    // `driveName`: the name the Drive file keeps (one a local file cannot hold), else the local one.
    QCoro::Task<std::optional<DriveFile>>
    _uploadEntryMarkdown(std::shared_ptr<DriveApi> api, Entry entry, std::optional<QString> existingFileId,
                         bool dryRun = false, std::optional<QString> driveName = std::nullopt);
    // Gives a note file Drive's modifiedTime of the version it matches, so later runs can tell
    // the two are in step without downloading.
    static void _stampLocalFile(const QString& relPath, const QDateTime& driveModified);
    // The media names the phase knows to be on Drive; uploads add to them as they go.
    using MediaNames = std::shared_ptr<QSet<QString>>;
    QCoro::Task<int> _uploadMediaForEntryFast(std::shared_ptr<DriveApi> api, Entry entry,
                                              MediaNames mediaNames);
    QCoro::Task<bool> _uploadMediaFileFast(std::shared_ptr<DriveApi> api, QString localPath,
                                           MediaNames mediaNames);
    // The local file of a note's image or audio: one path segment inside images/ or audio/, or
    // nothing when the note's name for it is not a plain file name.
    static std::optional<QString> mediaPath(const QString& folder, const QString& nameFromNote);

    // ---- pull ----
    struct PullResult {
        int pulled = 0;
        QStringList linkEntryIds;
        QStringList newEntryIds;
        bool hadFailures = false;
        // Notes left for later because their processing was pending: the last-sync time must not
        // pass them.
        bool deferred = false;
    };
    using Tombstones = QHash<QString, QDateTime>;
    QCoro::Task<PullResult> _pullRemoteChanges(std::shared_ptr<DriveApi> api,
                                               std::optional<QDateTime> lastSync, Tombstones tombstones,
                                               Progress progress, bool dryRun = false);
    // One Drive note file as the pull parsed it (or took it over).
    struct RemoteEntryCandidate {
        Entry entry;
        DriveFile file;
    };
    static QString _structureExternalContent(const QString& text, const QString& fileName);
    static QString _titleFromFilename(const QString& fileName);
    QCoro::Task<void> _downloadMediaForEntryFast(std::shared_ptr<DriveApi> api, Entry entry,
                                                 QHash<QString, QString> media, Progress progress);
    QCoro::Task<bool> _downloadMediaFileById(std::shared_ptr<DriveApi> api, QString fileId,
                                             QString localPath);

    // ---- deletions ----
    QCoro::Task<Tombstones> _syncDeletions(std::shared_ptr<DriveApi> api, Progress progress);
    // The non-trashed files of the note folders by the note id of their marker, or nothing when
    // they could not be listed.
    QCoro::Task<std::optional<QHash<QString, QList<DriveFile>>>>
    _findEntryFilesByMarker(std::shared_ptr<DriveApi> api);
    static inline const QString kDeletionFile = QStringLiteral("deleted_entries.json");
    // The entries (id, timestamp text) of the deletion file's text; nothing, with a console line,
    // when it is not the file's shape. Throws on an entry without a text id or with a timestamp
    // that is not text.
    static std::optional<QList<QPair<QString, QString>>> _readDeletionLog(const QString& text);

    // ---- the run ----
    QCoro::Task<SyncResult> sync(bool dryRun, Progress progress);
    // The next pull lists from this much before this run's listing, so Drive changes made while a
    // run lists are seen by the next one.
    static constexpr qint64 kLastSyncMarginMs = 60 * 1000;

    // Where the push takes the local notes from (the index unless replaced): every note not in the
    // trash, newest first, then those in the trash.
    using LocalNotes = std::function<QCoro::Task<QList<Entry>>()>;
    void setLocalNotesSource(LocalNotes source) { _localNotes = std::move(source); }

    // Work a run left undone: every case is logged where it happens; the run reports the count and
    // the first reason.
    struct RunReport {
        int undone = 0;
        std::optional<QString> first;
    };
    const RunReport& lastReport() const { return _report; }
    void _leftUndone(const QString& why, int count = 1);

    // Whether the Drive file holds the same bytes as the note file at `relPath` (or the bytes this
    // side would upload for it); nothing when Drive gave no checksum.
    std::optional<bool> _contentInStep(const DriveFile& file, const QString& relPath);

private:
    // What the pull tells the push in one run.
    struct RunState {
        bool active = false;
        qint64 lastSyncMs = 0;                 // the last-sync time the pull listed from (0: a full pull)
        QSet<QString> pending;                 // notes whose newer Drive copy the pull could not apply yet
        std::optional<QList<DriveFile>> media; // the media folder, listed once a run
        // Notes whose marked Drive copy the pull could not read: its name as logged, and its
        // modifiedTime as listed then.
        QHash<QString, QPair<QString, qint64>> unreadable;
    };
    qint64 _lastSyncMsForPush() const;
    static qint64 _localMs(const Entry& local);
    bool _localWinsDiffering(const DriveFile& file, const Entry& note, const QString& path);
    void _rememberUploaded(const QString& relPath, const QByteArray& bytes);
    // The note file as it is now matches the Drive file of that checksum (it was just pulled from it).
    void _rememberInStep(const QString& relPath, const QString& driveMd5);
    QString _uploadMd5(const QString& relPath);
    struct NoteDownload {
        std::optional<QString> text;
        bool transient = false; // a failure the next run may not meet (network, busy Drive)
        QString error;
    };
    QCoro::Task<NoteDownload> _downloadNote(std::shared_ptr<DriveApi> api, QString fileId);

    // ---- pull, step by step ----
    struct PullListing {
        QList<DriveFile> files;
        QSet<QString> rootIds; // loose files of the root folder, listed without the time filter
    };
    struct PullCollection {
        QList<QString> order; // note ids in the order first seen
        QHash<QString, RemoteEntryCandidate> candidates;
        QHash<QString, QString> media; // media file name -> Drive file id
        bool hadFailures = false;      // a file that could not be fetched stays due
    };
    struct PullOutcome {
        bool pulled = false;
        bool isNew = false;
        bool hasUnfetchedLink = false;
        bool failed = false;
        bool deferred = false;
    };
    QCoro::Task<PullListing> _listPullFiles(std::shared_ptr<DriveApi> api, std::optional<QDateTime> lastSync,
                                            Progress progress);
    QCoro::Task<PullCollection> _collectCandidates(std::shared_ptr<DriveApi> api, PullListing listing,
                                                   Progress progress, bool dryRun);
    QCoro::Task<std::optional<RemoteEntryCandidate>>
    _readRemoteFile(std::shared_ptr<DriveApi> api, DriveFile file, bool dryRun, bool* failed);
    bool _localCopyInStep(const QString& name, const DriveFile& file);
    static bool _remoteIsNewer(const Entry& local, const Entry& remote, const DriveFile& file);
    QCoro::Task<PullOutcome> _applyCandidate(std::shared_ptr<DriveApi> api, RemoteEntryCandidate candidate,
                                             QHash<QString, QString> media, Progress progress, bool dryRun);
    QCoro::Task<std::optional<QString>> _writePulledNote(RemoteEntryCandidate candidate,
                                                         std::optional<Entry> local,
                                                         std::optional<FileStamp> localStamp);
    QCoro::Task<void> _restoreMissingMedia(std::shared_ptr<DriveApi> api, QHash<QString, QString> media);
    static bool _tombstoneHolds(const Entry& note, const DriveFile& file, const Tombstones& tombstones);

    // ---- push, step by step ----
    struct RemoteIndex {
        QHash<QString, QList<DriveFile>> byMarker; // note id -> the Drive files that carry its marker
        QHash<QString, DriveFile> byName;
        // "<folder id>/<name>" -> the first file of that name listed in that folder without a marker
        QHash<QString, DriveFile> unmarkedIn;
    };
    QCoro::Task<RemoteIndex> _listRemoteIndex(std::shared_ptr<DriveApi> api);
    static std::optional<DriveFile> _driveFileFor(const RemoteIndex& index, const Entry& note,
                                                  const QString& name);
    QCoro::Task<std::optional<DriveFile>> _ownOfMarkedFiles(std::shared_ptr<DriveApi> api,
                                                            QList<DriveFile> marked, Entry note, QString path,
                                                            QString name);
    static bool _isInStep(const DriveFile& driveFile, const Entry& note, const QString& path,
                          const QString& name);
    QCoro::Task<PushResult> _pushEntry(std::shared_ptr<DriveApi> api, Entry note, QString path,
                                       std::optional<DriveFile> driveFile, MediaNames mediaNames,
                                       Progress progress, bool dryRun);
    QCoro::Task<DriveFile> _createEntryFile(std::shared_ptr<DriveApi> api, nlohmann::ordered_json meta,
                                            QByteArray content, QString target, QString name);
    QCoro::Task<DriveFile> _updateEntryFile(std::shared_ptr<DriveApi> api, QString fileId,
                                            nlohmann::ordered_json meta, QByteArray content, QString target,
                                            QString name);
    QCoro::Task<void> _trashUnmarkedNamesake(std::shared_ptr<DriveApi> api, QString name, QString target,
                                             std::optional<QString> except, QString when);
    QCoro::Task<QList<DriveFile>> _listMediaFolder(std::shared_ptr<DriveApi> api);

    // ---- deletions, step by step ----
    struct DeletionFile {
        std::optional<DriveFile> file;
        QList<DriveFile> extra;                 // more files of that name, merged into the first
        QList<QPair<QString, QString>> entries; // id, timestamp text, in file order
        bool unreadable = false;
        QByteArray text; // as downloaded
    };
    QCoro::Task<DeletionFile> _readDeletionFile(std::shared_ptr<DriveApi> api, QString root);
    QCoro::Task<void> _applyRemoteTombstones(QList<QPair<QString, QString>> remote);
    QCoro::Task<void> _writeDeletionFile(std::shared_ptr<DriveApi> api, DeletionFile current,
                                         QByteArray content, QString root);
    QCoro::Task<void> _trashDeletedNotes(std::shared_ptr<DriveApi> api,
                                         std::vector<DeletedEntryRecord> localLog, bool keepRows);

    DriveSyncService();
    static DriveSyncService* _internal();
    QString _getOrCreateDeviceId();
    void _initializeDriveApiDesktop();
    void _forgetFolderIds();
    // Why the run that holds `api` must stop now: signed out (or in anew) since it started, or the
    // provider refused to renew the sign-in.
    std::optional<QString> _stopReason(const std::shared_ptr<DriveApi>& api) const;
    // A cancel point of the phases: cancelled, or the run must stop.
    bool _stopRequested(const std::shared_ptr<DriveApi>& api) const {
        return _cancelRequested || _stopReason(api).has_value();
    }

    std::shared_ptr<DesktopOAuthService> _oauth;
    std::shared_ptr<DriveApi> _driveApi;
    std::optional<QString> _rootFolderId;
    Folders _folders;
    QString _deviceId;
    std::optional<QString> _rootFolderName;
    bool _cancelRequested = false;
    LocalNotes _localNotes;
    RunReport _report;
    RunState _run;
    RemoteIndex* _pushIndex = nullptr; // the push's listing, while it runs
    // Note file (relative path) -> "<mtime ms>:<size>" of the file and the MD5 of the Drive copy it is
    // in step with: the bytes this side uploads for it, or the copy it was pulled from (whose layout
    // may differ from this side's). An unchanged note is then not read and encoded again at every
    // run, nor a pulled one sent straight back.
    QHash<QString, QPair<QString, QString>> _uploadMd5s;
};
