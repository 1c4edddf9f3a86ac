#include "DriveSyncService.h"

#include "DesktopOAuthService.h"
#include "GoogleEndpoints.h"
#include "SyncLog.h"
#include "models/Entry.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "services/store/MarkdownStorageService.h"
#include "utils/AppLogger.h"

#include <QStringDecoder>

namespace {
DriveSyncService* g_instance = nullptr;

QString orNull(const std::optional<QString>& s) {
    return s ? *s : QStringLiteral("null");
}
using SyncLog::errorText;
} // namespace

DriveSyncService* DriveSyncService::_internal() {
    return new DriveSyncService();
}

DriveSyncService& DriveSyncService::instance() {
    if (!g_instance) g_instance = _internal();
    return *g_instance;
}

// The old instance is left alive: a run of a previous case may still hold it.
void DriveSyncService::resetInstanceForTesting() {
    g_instance = _internal();
}

DriveSyncService::DriveSyncService()
    : _oauth(std::make_shared<DesktopOAuthService>(
          OAuthCredentials::fromSettings(),
          QStringList{QStringLiteral("email"), QString::fromLatin1(GoogleEndpoints::kDriveScope)},
          DesktopOAuthService::defaultCallbackPort())) {}

QString DriveSyncService::_getOrCreateDeviceId() {
    auto& prefs = Platform::preferences();
    if (auto id = prefs.getString(kDeviceId); id && !id->isEmpty()) return *id;
    const QString id = QString::number(Clock::instance().epochMs());
    prefs.setString(kDeviceId, id);
    return id;
}

void DriveSyncService::_initializeDriveApiDesktop() {
    _driveApi =
        std::make_shared<DriveApi>(std::make_shared<AuthenticatedClient>(_oauth, HttpClient::instance()));
}

QCoro::Task<void> DriveSyncService::initialize() {
    co_await AppLogger::instance().initialize();
    try {
        _deviceId = _getOrCreateDeviceId();
        co_await MarkdownStorageService::instance().initialize();
        auto& prefs = Platform::preferences();
        _rootFolderId = prefs.getString(kRootFolderId);
        _rootFolderName = prefs.getString(kRootFolderName);
        co_await _oauth->initialize();
        // Tokens held are enough: an expired access token is renewed on first use, also after
        // an offline start.
        if (_oauth->isSignedIn()) _initializeDriveApiDesktop();
        SyncLog::info(QStringLiteral("Initialized, signed in: %1, root folder: %2")
                          .arg(_oauth->isSignedIn() ? QStringLiteral("true") : QStringLiteral("false"),
                               orNull(_rootFolderId)));
    } catch (const std::exception& e) {
        SyncLog::error(QStringLiteral("Initialization failed"), errorText(e));
    }
}

QCoro::Task<bool> DriveSyncService::signIn() {
    try {
        const bool ok = co_await _oauth->signIn();
        if (!ok) co_return false;
        _initializeDriveApiDesktop();
        Console::print(QStringLiteral("DriveSyncService: Signed in as ") + userEmail().value_or(QString()));
        co_return true;
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("DriveSyncService: Sign in failed: ") + errorText(e));
        co_return false;
    }
}

void DriveSyncService::_forgetFolderIds() {
    _folders = {};
    auto& prefs = Platform::preferences();
    for (const QString& k :
         {kEntriesFolderId, kMediaFolderId, kArchiveFolderId, kTrashFolderId, kSkillsFolderId})
        prefs.remove(k);
}

QCoro::Task<void> DriveSyncService::signOut() {
    // Dropped before the tokens are forgotten (which waits on the credential store): a run under way
    // sees at its next step that it must stop. It keeps its own reference to the client until it ends.
    _driveApi.reset();
    co_await _oauth->signOut();
    _rootFolderId.reset();
    _rootFolderName.reset();
    auto& prefs = Platform::preferences();
    prefs.remove(kRootFolderId);
    prefs.remove(kRootFolderName);
    _forgetFolderIds();
    SyncLog::info(QStringLiteral("Signed out, folder cache cleared"));
}

void DriveSyncService::setRootFolder(const QString& folderId, const QString& folderName) {
    _rootFolderId = folderId;
    _rootFolderName = folderName;
    auto& prefs = Platform::preferences();
    prefs.setString(kRootFolderId, folderId);
    prefs.setString(kRootFolderName, folderName);
    _forgetFolderIds();
    prefs.remove(kLastSyncTime);
    prefs.remove(kPullSince);
    SyncLog::info(
        QStringLiteral("Root folder set: %1 (%2) — last sync reset for full pull").arg(folderName, folderId));
}

void DriveSyncService::disconnectFolder() {
    _rootFolderId.reset();
    _rootFolderName.reset();
    auto& prefs = Platform::preferences();
    prefs.remove(kRootFolderId);
    prefs.remove(kRootFolderName);
    _forgetFolderIds();
    SyncLog::info(QStringLiteral("Folder disconnected"));
}

void DriveSyncService::clearSyncData() {
    Platform::preferences().remove(kLastSyncTime);
    Platform::preferences().remove(kPullSince);
    Console::print(QStringLiteral("DriveSyncService: Cleared sync data"));
}

std::optional<QDateTime> DriveSyncService::getLastSyncTime() const {
    const auto ms = Platform::preferences().getInt(kLastSyncTime);
    if (!ms || *ms == 0) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms);
}

std::optional<QDateTime> DriveSyncService::pullSince() const {
    const auto ms = Platform::preferences().getInt(kPullSince);
    if (!ms || *ms == 0) return getLastSyncTime();
    return QDateTime::fromMSecsSinceEpoch(*ms);
}

bool DriveSyncService::isSignedIn() const {
    return _oauth->isSignedIn();
}

std::optional<QString> DriveSyncService::userEmail() const {
    if (!_oauth->userInfo()) return std::nullopt;
    return _oauth->userInfo()->email;
}

std::optional<QString> DriveSyncService::userPhotoUrl() const {
    if (!_oauth->userInfo()) return std::nullopt;
    return _oauth->userInfo()->photoUrl;
}

bool DriveSyncService::_hasConnectivity() const {
    auto* c = PluginRegistry::instance().find<ConnectivityPlugin>();
    return !c || c->isOnline();
}

QString DriveSyncService::quoteQueryString(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// ---- folder tree -----------------------------------------------------------------------------

QCoro::Task<void> DriveSyncService::_ensureFolderStructure(std::shared_ptr<DriveApi> api, bool lookOnly) {
    if (!api || !_rootFolderId) co_return;
    const QString root = *_rootFolderId;
    auto& prefs = Platform::preferences();
    const QStringList keys{kEntriesFolderId, kMediaFolderId, kArchiveFolderId, kTrashFolderId,
                           kSkillsFolderId};
    QList<std::optional<QString>> cached;
    for (const QString& k : keys)
        cached << prefs.getString(k);
    if (std::all_of(cached.begin(), cached.end(), [](const auto& v) { return v && !v->isEmpty(); })) {
        const bool exists = co_await _folderExists(api, *cached[0]);
        if (exists) {
            _folders = {cached[0], cached[1], cached[2], cached[3], cached[4]};
            SyncLog::info(QStringLiteral("Using cached subfolder IDs (entries: %1)").arg(*cached[0]));
            co_return;
        }
        SyncLog::warning(QStringLiteral("Cached subfolder ID invalid, re-creating..."));
        for (const QString& k : keys)
            prefs.remove(k);
    }
    // A subfolder is never looked for or made without its parent: a lookup without one would match
    // (or make) a folder of that name anywhere in the account. Errors fail the run.
    Folders f;
    f.entries = co_await _findOrCreateFolder(api, QStringLiteral("entries"), root, lookOnly);
    f.media = co_await _findOrCreateFolder(api, QStringLiteral("media"), root, lookOnly);
    if (f.entries) {
        f.archive = co_await _findOrCreateFolder(api, QStringLiteral("archive"), f.entries, lookOnly);
        f.trash = co_await _findOrCreateFolder(api, QStringLiteral("trash"), f.entries, lookOnly);
        f.skills = co_await _findOrCreateFolder(api, QStringLiteral("skills"), f.entries, lookOnly);
    }
    _folders = f;
    const QList<std::optional<QString>> found{f.entries, f.media, f.archive, f.trash, f.skills};
    for (int i = 0; i < keys.size() && !lookOnly; ++i)
        if (found[i]) prefs.setString(keys[i], *found[i]);
    SyncLog::info(
        QStringLiteral("Folder structure ready — root: %1, entries: %2, archive: %3, trash: %4, skills: %5")
            .arg(root, orNull(f.entries), orNull(f.archive), orNull(f.trash), orNull(f.skills)));
}

// Gone only when Drive says so (not found, or in the trash); any other error is thrown.
QCoro::Task<bool> DriveSyncService::_folderExists(std::shared_ptr<DriveApi> api, QString folderId) {
    try {
        const DriveFile f = co_await api->get(folderId, QStringLiteral("id,trashed"));
        co_return !f.trashed.value_or(false);
    } catch (const DriveApiError& e) {
        if (e.status() != 404) throw;
    }
    co_return false;
}

// Errors are logged and thrown: a tree that cannot be made fails the run.
QCoro::Task<std::optional<QString>> DriveSyncService::_findOrCreateFolder(std::shared_ptr<DriveApi> api,
                                                                          QString name,
                                                                          std::optional<QString> parentId,
                                                                          bool lookOnly) {
    if (!api || !parentId) co_return std::nullopt;
    try {
        const auto found = co_await _findFolder(api, name, parentId);
        if (found || lookOnly) {
            std::optional<QString> id = found;
            co_return id;
        }
        nlohmann::ordered_json meta;
        meta["name"] = name.toStdString();
        meta["mimeType"] = DriveApi::kFolderMimeType.toStdString();
        meta["parents"] = nlohmann::ordered_json::array({parentId->toStdString()});
        const DriveFile made = co_await api->create(meta, std::nullopt, QStringLiteral("id"));
        SyncLog::info(QStringLiteral("Created folder %1 (%2)").arg(name, made.id));
        co_return made.id;
    } catch (const std::exception& e) {
        SyncLog::error(QStringLiteral("Failed to find/create folder ") + name, errorText(e));
        throw;
    }
}

QCoro::Task<std::optional<QString>> DriveSyncService::_findFolder(std::shared_ptr<DriveApi> api, QString name,
                                                                  std::optional<QString> parentId) {
    QString q = QStringLiteral("name = %1 and mimeType = '%2' and trashed = false")
                    .arg(quoteQueryString(name), DriveApi::kFolderMimeType);
    if (parentId) q += QStringLiteral(" and %1 in parents").arg(quoteQueryString(*parentId));
    DriveApi::ListQuery lookup;
    lookup.q = q;
    lookup.fields = QStringLiteral("files(id, name)");
    const auto page = co_await api->list(lookup);
    const QList<DriveFile> folders = page.files;
    if (folders.isEmpty()) co_return std::nullopt;
    QString first = folders[0].id;
    if (folders.size() == 1) co_return first;
    SyncLog::warning(QStringLiteral("Found %1 \"%2\" folders — picking the one with most files")
                         .arg(folders.size())
                         .arg(name));
    std::optional<QString> best;
    int bestCount = -1;
    for (const DriveFile& f : folders) {
        if (f.id.isEmpty()) continue;
        DriveApi::ListQuery count_;
        count_.q = QStringLiteral("%1 in parents and trashed = false").arg(quoteQueryString(f.id));
        count_.fields = QStringLiteral("files(id)");
        count_.pageSize = 1000;
        const auto children = co_await api->list(count_);
        const int count = int(children.files.size());
        SyncLog::info(QStringLiteral("Folder %1 has %2 children").arg(f.id).arg(count));
        if (count > bestCount) {
            bestCount = count;
            best = f.id;
        }
    }
    if (!best) best = first;
    co_return best;
}

QCoro::Task<QList<DriveFile>> DriveSyncService::_listAllFiles(std::shared_ptr<DriveApi> api, QString query,
                                                              QString fields) {
    QList<DriveFile> all;
    if (!api) co_return all;
    std::optional<QString> token;
    QSet<QString> seenTokens;
    int pages = 0;
    do {
        DriveApi::ListQuery pageQuery;
        pageQuery.q = query;
        pageQuery.fields = QStringLiteral("nextPageToken, files(%1)").arg(fields);
        pageQuery.pageSize = 1000;
        pageQuery.pageToken = token;
        const auto page = co_await api->list(pageQuery);
        all += page.files;
        token = page.nextPageToken;
        ++pages;
        if (token && !token->isEmpty()) {
            QString why;
            if (seenTokens.contains(*token))
                why = QStringLiteral("Drive's listing came back to a page it had already given");
            else if (pages >= kMaxListPages)
                why = QStringLiteral("Drive's listing did not end after %1 pages").arg(pages);
            else if (all.size() > kMaxListedFiles)
                why = QStringLiteral("Drive listed more than %1 files in one folder").arg(kMaxListedFiles);
            if (!why.isEmpty()) {
                SyncLog::error(why + QStringLiteral(" — listing stopped"));
                throw DriveApiError(0, why);
            }
            seenTokens.insert(*token);
        }
    } while (token && !token->isEmpty());
    if (all.size() > kMaxListedFiles) {
        const QString why =
            QStringLiteral("Drive listed more than %1 files in one folder").arg(kMaxListedFiles);
        SyncLog::error(why + QStringLiteral(" — listing stopped"));
        throw DriveApiError(0, why);
    }
    co_return all;
}

QCoro::Task<std::optional<DriveFile>> DriveSyncService::_findFileInFolder(std::shared_ptr<DriveApi> api,
                                                                          QString name, QString folderId) {
    if (!api) co_return std::nullopt;
    try {
        DriveApi::ListQuery lookup;
        lookup.q = QStringLiteral("name = %1 and %2 in parents and trashed = false")
                       .arg(quoteQueryString(name), quoteQueryString(folderId));
        lookup.fields = QStringLiteral("files(id, name, modifiedTime)");
        const auto page = co_await api->list(lookup);
        if (page.files.isEmpty()) co_return std::nullopt;
        DriveFile hit = page.files[0];
        co_return hit;
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("DriveSyncService: Error finding file %1: %2").arg(name, errorText(e)));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> DriveSyncService::_downloadFileContent(std::shared_ptr<DriveApi> api,
                                                                           QString fileId) {
    if (!api) co_return std::nullopt;
    try {
        const QByteArray bytes = co_await api->download(fileId, kMaxNoteBytes);
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(bytes);
        if (decoder.hasError()) throw std::runtime_error("the file is not valid UTF-8");
        co_return text;
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("DriveSyncService: Failed to download file: ") + errorText(e));
        co_return std::nullopt;
    }
}

QStringList DriveSyncService::_allEntryFolderIds() const {
    QStringList ids;
    for (const auto& id : {_folders.entries, _folders.archive, _folders.trash, _folders.skills})
        if (id) ids << *id;
    return ids;
}

QString DriveSyncService::_driveFolderIdForEntry(const Entry& entry) const {
    std::optional<QString> folder;
    if (entry.tags().contains(QStringLiteral("skill")))
        folder = _folders.skills;
    else if (entry.isDeleted())
        folder = _folders.trash;
    else if (entry.isArchived())
        folder = _folders.archive;
    if (!folder) folder = _folders.entries;
    return folder.value_or(QString());
}

// ---- folder picker ---------------------------------------------------------------------------

QCoro::Task<QList<DriveFolder>> DriveSyncService::listFoldersOrThrow(std::optional<QString> parentId) {
    QList<DriveFolder> out;
    auto api = _driveApi;
    if (!api) co_return out;
    try {
        DriveApi::ListQuery lookup;
        lookup.q =
            QStringLiteral("%1 in parents and mimeType = '%2' and trashed = false")
                .arg(quoteQueryString(parentId.value_or(QStringLiteral("root"))), DriveApi::kFolderMimeType);
        lookup.fields = QStringLiteral("nextPageToken, files(id, name)");
        lookup.pageSize = 200;
        lookup.orderBy = QStringLiteral("name");
        // Every page: a folder with more subfolders than one page holds shows them all.
        QSet<QString> seenTokens;
        for (int pages = 1;; ++pages) {
            const auto page = co_await api->list(lookup);
            for (const DriveFile& f : page.files)
                if (!f.id.isEmpty() && f.name && !f.name->isEmpty()) out.append({f.id, *f.name});
            if (!page.nextPageToken || page.nextPageToken->isEmpty()) break;
            if (seenTokens.contains(*page.nextPageToken) || pages >= kMaxListPages ||
                out.size() > kMaxListedFiles)
                throw DriveApiError(0, QStringLiteral("Drive's folder listing did not end"));
            seenTokens.insert(*page.nextPageToken);
            lookup.pageToken = page.nextPageToken;
        }
    } catch (const std::exception& e) {
        SyncLog::error(QStringLiteral("listFolders failed"), errorText(e));
        throw;
    }
    co_return out;
}

QCoro::Task<QList<DriveFolder>> DriveSyncService::listFolders(std::optional<QString> parentId) {
    try {
        co_return co_await listFoldersOrThrow(parentId);
    } catch (const std::exception&) {
        co_return QList<DriveFolder>();
    }
}

QCoro::Task<std::optional<DriveFolder>> DriveSyncService::createFolder(QString name,
                                                                       std::optional<QString> parentId) {
    auto api = _driveApi;
    if (!api) co_return std::nullopt;
    try {
        nlohmann::ordered_json meta;
        meta["name"] = name.toStdString();
        meta["mimeType"] = DriveApi::kFolderMimeType.toStdString();
        if (parentId) meta["parents"] = nlohmann::ordered_json::array({parentId->toStdString()});
        const DriveFile made = co_await api->create(meta, std::nullopt, QStringLiteral("id, name"));
        if (made.id.isEmpty()) co_return std::nullopt;
        SyncLog::info(QStringLiteral("Created folder %1 (%2)").arg(name, made.id));
        co_return DriveFolder{made.id, made.name.value_or(name)};
    } catch (const std::exception& e) {
        SyncLog::error(QStringLiteral("Failed to create folder ") + name, errorText(e));
        co_return std::nullopt;
    }
}
