/*
 * Tests of the Drive sync service against a fake Google server: building and caching the folder
 * tree, choosing among duplicate folders, query encoding, paging, token renewal, error statuses,
 * moves, an offline start, preference keys, choosing a note's folder, and the download size limit.
 * Each test builds a SignedInDrive, calls the service (often its underscore-prefixed internals)
 * through runTask, and then inspects the fake server's files and recorded requests, the stored
 * preferences and captured console lines. The requests checked are those made since the fixture
 * started or since the last clearRequests, so several tests clear the record just before the call
 * they examine.
 */
#include "SyncTestSupport.h"

#include "models/Entry.h"
#include "platform/Console.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

namespace {
// Counts non-file folders of one name directly under a parent. The tests use a result of 1 to show
// a folder was made once, not duplicated by a second pass or a retry.
int countFolders(FakeGoogleServer& g, const QString& name, const QString& parent) {
    int n = 0;
    for (const auto& f : g.filesIn(parent))
        if (f.name == name && f.mimeType == DriveApi::kFolderMimeType) ++n;
    return n;
}
} // namespace

// The first call creates the whole tree. Entries and media go under the chosen root, and archive,
// trash and skills go under entries. The five ids are kept both in memory and in preferences. The
// first request is the entries lookup, and its "q" must match Drive's query syntax exactly.
TEST(DriveSyncService, FolderTreeIsMadeOnceThenTakenFromTheCache) {
    SignedInDrive d;
    runTask(d.sync()._ensureFolderStructure(d.api()));
    const auto& f = d.sync().folders();
    ASSERT_TRUE(f.entries && f.media && f.archive && f.trash && f.skills);
    EXPECT_EQ(countFolders(d.google, "entries", d.rootId), 1);
    EXPECT_EQ(countFolders(d.google, "media", d.rootId), 1);
    for (const char* sub : {"archive", "trash", "skills"})
        EXPECT_EQ(countFolders(d.google, sub, *f.entries), 1) << sub;
    auto& prefs = Platform::preferences();
    EXPECT_EQ(prefs.getString("drive_entries_folder_id"), f.entries);
    EXPECT_EQ(prefs.getString("drive_skills_folder_id"), f.skills);
    // The lookup query as Drive receives it.
    EXPECT_EQ(
        FakeGoogleServer::queryParam(d.google.requests()[0], "q"),
        QStringLiteral("name = 'entries' and mimeType = 'application/vnd.google-apps.folder' and trashed = "
                       "false and '%1' in parents")
            .arg(d.rootId));

    // Only the second call's requests are recorded from here. A single GET of the cached entries
    // id shows the cache is checked by one metadata read, and that no lookup or create is sent.
    d.google.clearRequests();
    ConsoleCapture console;
    runTask(d.sync()._ensureFolderStructure(d.api()));
    EXPECT_EQ(d.google.driveCalls(), QStringList{"GET /drive/v3/files/" + *f.entries});
    EXPECT_TRUE(console.contains("Using cached subfolder IDs (entries: " + *f.entries + ")"));
}

// A trashed folder fails the cached-id check. The tree is then rebuilt under a new entries id,
// that id replaces the stored preference, and archive is made again inside the new folder.
TEST(DriveSyncService, TrashedCachedEntriesFolderIsFoundAgain) {
    SignedInDrive d;
    runTask(d.sync()._ensureFolderStructure(d.api()));
    const QString oldEntries = *d.sync().folders().entries;
    d.google.file(oldEntries)->trashed = true;
    ConsoleCapture console;
    runTask(d.sync()._ensureFolderStructure(d.api()));
    EXPECT_TRUE(console.contains("Cached subfolder ID invalid, re-creating..."));
    const QString fresh = *d.sync().folders().entries;
    EXPECT_NE(fresh, oldEntries);
    EXPECT_EQ(Platform::preferences().getString("drive_entries_folder_id"), fresh);
    EXPECT_EQ(countFolders(d.google, "archive", fresh), 1);
}

// Two folders are both named entries under the root, and only the second holds files (two). The
// one with more children is chosen, and the console reports the duplicate count and the winner's
// child count.
TEST(DriveSyncService, OfTwoEntriesFoldersTheFullerWins) {
    SignedInDrive d;
    d.google.addFolder("entries", d.rootId);
    const QString fuller = d.google.addFolder("entries", d.rootId);
    d.google.addFile({.name = "a.md", .parents = {fuller}});
    d.google.addFile({.name = "b.md", .parents = {fuller}});
    ConsoleCapture console;
    runTask(d.sync()._ensureFolderStructure(d.api()));
    EXPECT_EQ(d.sync().folders().entries, fuller);
    EXPECT_TRUE(console.contains("Found 2 \"entries\" folders — picking the one with most files"));
    EXPECT_TRUE(console.contains("Folder " + fuller + " has 2 children"));
}

// Drive reads "+" in a query as a blank, so every parameter is percent-encoded in full.
TEST(DriveSyncService, NamesWithQuotesAndPlusSignsAreFound) {
    SignedInDrive d;
    const QString folder = d.google.addFolder("entries", d.rootId);
    // Each name has a character that a query can break on: "+" which Drive reads as a blank, a
    // single quote inside the quoted name, and a backslash. The lookup must still return the exact
    // file id.
    for (const QString& name : {QStringLiteral("c++ notes.md"), QStringLiteral("it's \\ here.md")}) {
        SCOPED_TRACE(name.toStdString());
        const QString id = d.google.addFile({.name = name, .parents = {folder}});
        d.google.clearRequests();
        const auto found = runTask(d.sync()._findFileInFolder(d.api(), name, folder));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, id);
        const QByteArray target = d.google.requests().last().target;
        // Only the query string after '?' is checked for a literal '+', so a '+' anywhere there
        // means a parameter went out without full encoding.
        EXPECT_FALSE(target.mid(target.indexOf('?')).contains('+')) << target.toStdString();
    }
}

// With seven files and the fake server's three-per-page limit, the listing takes three requests (3
// + 3 + 1) that follow nextPageToken. The asked fields are wrapped as "nextPageToken, files(...)",
// so a field not asked for, such as description, stays unset. The pageSize of 1000 is sent even
// though the server returns fewer per page.
TEST(DriveSyncService, ListingFollowsEveryPageWithTheFieldsAsked) {
    SignedInDrive d;
    const QString folder = d.google.addFolder("entries", d.rootId);
    for (int i = 0; i < 7; ++i)
        d.google.addFile({.name = QStringLiteral("n%1.md").arg(i), .parents = {folder}});
    d.google.clearRequests();
    const auto files = runTask(
        d.sync()._listAllFiles(d.api(), QStringLiteral("'%1' in parents and trashed = false").arg(folder),
                               "id, name, modifiedTime"));
    ASSERT_EQ(files.size(), 7);
    EXPECT_EQ(*files[6].name, QStringLiteral("n6.md"));
    EXPECT_TRUE(files[0].modifiedTime.has_value());
    EXPECT_FALSE(files[0].description.has_value());
    EXPECT_EQ(d.google.requests().size(), 3); // pages of three
    EXPECT_EQ(FakeGoogleServer::queryParam(d.google.requests()[0], "fields"),
              QStringLiteral("nextPageToken, files(id, name, modifiedTime)"));
    EXPECT_EQ(FakeGoogleServer::queryParam(d.google.requests()[0], "pageSize"), QStringLiteral("1000"));
}

// Drive refuses the revoked token with a 401. One refresh follows, then the same GET is sent
// again, giving two GETs in all. The retried request keeps the root-folder listing query, name
// ordering and pageSize 200.
TEST(DriveSyncService, RefusedTokenIsRenewedOnceAndTheRequestSentAgain) {
    SignedInDrive d;
    d.google.addFolder("Projects");
    d.google.revokeAccessTokens();
    const auto folders = runTask(d.sync().listFolders(std::nullopt));
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(d.google.refreshes, 1);
    EXPECT_EQ(d.google.countDrive("GET"), 2);
    const auto& last = d.google.requests().last();
    EXPECT_EQ(
        FakeGoogleServer::queryParam(last, "q"),
        QStringLiteral(
            "'root' in parents and mimeType = 'application/vnd.google-apps.folder' and trashed = false"));
    EXPECT_EQ(FakeGoogleServer::queryParam(last, "orderBy"), QStringLiteral("name"));
    EXPECT_EQ(FakeGoogleServer::queryParam(last, "pageSize"), QStringLiteral("200"));

    // When the renewal fails too, the request fails once, without a loop.
    d.google.revokeAccessTokens();
    // With the token endpoint answering 400, the renewal fails. listFolders then sends one GET,
    // logs the 401 and returns an empty list instead of retrying in a loop. listFoldersOrThrow
    // raises the same failure.
    d.google.tokenStatus = 400;
    d.google.clearRequests();
    ConsoleCapture console;
    EXPECT_TRUE(runTask(d.sync().listFolders(std::nullopt)).isEmpty());
    EXPECT_EQ(d.google.countDrive("GET"), 1);
    EXPECT_TRUE(console.contains("listFolders failed | error=Drive request failed (401)"));

    // The folder picker's listing passes the same failure on instead of an empty folder.
    d.google.revokeAccessTokens();
    EXPECT_THROW(runTask(d.sync().listFoldersOrThrow(std::nullopt)), std::exception);
}

TEST(DriveSyncService, DriveErrorsReachTheCallerWithTheirStatus) {
    // The failure is queued kMaxRetries + 1 times with a Retry-After of "0", so even a status that
    // is retried runs out of attempts. The error that reaches the caller must still carry the
    // original status.
    for (int status : {403, 429, 500}) {
        SCOPED_TRACE(status);
        SignedInDrive d;
        // Persistent, so it outlasts the retries of answers Drive asks to have sent again.
        d.google.failNext([](const HttpServerRequest& r) { return r.path == "/drive/v3/files"; }, status,
                          DriveApi::kMaxRetries + 1, "0");
        try {
            runTask(d.sync()._listAllFiles(d.api(), "trashed = false", "id"));
            ADD_FAILURE() << "no error";
        } catch (const DriveApiError& e) {
            EXPECT_EQ(e.status(), status);
        }
    }
}

// Drive does not take "parents" in an update body; a move names the folders in the parameters.
TEST(DriveSyncService, UpdateMovesThroughAddAndRemoveParents) {
    // One update renames the file, sets its description, replaces its content and moves it from
    // "from" to "to". Afterwards the file's only parent is "to", and the last request body holds
    // no "parents" key.
    SignedInDrive d;
    const QString from = d.google.addFolder("entries", d.rootId);
    const QString to = d.google.addFolder("archive", from);
    const QString id = d.google.addFile({.name = "a.md", .parents = {from}, .content = "old"});
    nlohmann::ordered_json meta = {{"name", "b.md"}, {"description", "lorelight_id:x"}};
    runTask(d.api()->update(id, meta, QByteArray("new"), to, from));
    const auto* f = d.google.file(id);
    EXPECT_EQ(f->parents, QStringList{to});
    EXPECT_EQ(f->name, QStringLiteral("b.md"));
    EXPECT_EQ(f->content, QByteArray("new"));
    EXPECT_FALSE(d.google.requests().last().body.contains("parents"));

    // Metadata that names parents directly is rejected with a DriveApiError instead of being sent
    // as an update body.
    nlohmann::ordered_json withParents;
    withParents["parents"] = nlohmann::ordered_json::array({to.toStdString()});
    EXPECT_THROW(runTask(d.api()->update(id, withParents, std::nullopt)), DriveApiError);
}

// Setting the stored tokens' expiry to the epoch forces a renewal at start. Because the token
// endpoint answers 503, that renewal fails, yet initialize must keep the session signed in with a
// Drive client. Once the endpoint answers 200 again, the next listing works without signing in
// again.
TEST(DriveSyncService, OfflineStartWithAnExpiredTokenKeepsTheDriveClient) {
    SignedInDrive d(/*accessExpired=*/true, /*chooseRoot=*/false);
    // The renewal at start-up worked here; now start again while the token endpoint is down.
    auto& store = *d.store;
    OAuthTokens t = *OAuthTokens::fromJson(store.values.value(DesktopOAuthService::kTokensKey));
    t.expiresAt = QDateTime::fromMSecsSinceEpoch(0);
    store.values.insert(DesktopOAuthService::kTokensKey, QString::fromStdString(t.toJson()));
    d.google.tokenStatus = 503;
    DriveSyncService::resetInstanceForTesting();
    runTask(d.sync().initialize());
    EXPECT_TRUE(d.sync().isSignedIn());
    EXPECT_TRUE(d.sync().hasDriveClient());

    d.google.tokenStatus = 200;
    const QString rootId = d.google.addFolder("Notes");
    EXPECT_EQ(runTask(d.sync().listFolders(std::nullopt)).size(), 1);
    EXPECT_EQ(runTask(d.sync().listFolders(std::nullopt)).first().id, rootId);
}

// Each operation clears its own set of keys. clearSyncData drops both sync times. setRootFolder
// stores the new root and drops the cached entries id and both sync times. signOut drops the root
// and all five folder ids but keeps the last sync time and the device id.
TEST(DriveSyncService, SettingsEachOperationChanges) {
    SignedInDrive d;
    runTask(d.sync()._ensureFolderStructure(d.api()));
    auto& prefs = Platform::preferences();
    prefs.setInt("drive_last_sync_time", 1234);
    const QString device = d.sync().deviceId();
    EXPECT_FALSE(device.isEmpty());
    EXPECT_EQ(prefs.getString("device_id"), device);

    prefs.setInt("drive_pull_since", 1000);
    d.sync().clearSyncData();
    EXPECT_FALSE(prefs.containsKey("drive_last_sync_time"));
    EXPECT_FALSE(prefs.containsKey("drive_pull_since"));

    prefs.setInt("drive_last_sync_time", 1234);
    prefs.setInt("drive_pull_since", 1000);
    d.sync().setRootFolder("other", "Other");
    EXPECT_EQ(prefs.getString("drive_root_folder_id"), QStringLiteral("other"));
    EXPECT_FALSE(prefs.containsKey("drive_entries_folder_id"));
    EXPECT_FALSE(prefs.containsKey("drive_last_sync_time"));
    EXPECT_FALSE(prefs.containsKey("drive_pull_since"));

    runTask(d.sync()._ensureFolderStructure(d.api()));
    prefs.setInt("drive_last_sync_time", 99);
    runTask(d.sync().signOut());
    for (const char* k : {"drive_root_folder_id", "drive_root_folder_name", "drive_entries_folder_id",
                          "drive_media_folder_id", "drive_archive_folder_id", "drive_trash_folder_id",
                          "drive_skills_folder_id"})
        EXPECT_FALSE(prefs.containsKey(k)) << k;
    EXPECT_EQ(prefs.getInt("drive_last_sync_time"), 99);
    EXPECT_EQ(prefs.getString("device_id"), device);
    EXPECT_FALSE(d.sync().hasDriveClient());
    EXPECT_FALSE(d.sync().isSignedIn());
}

// The cases fix the precedence: a plain note goes to entries, an archived one to archive, a
// deleted and archived one to trash, and an archived one tagged "skill" to skills.
TEST(DriveSyncService, NoteFolderFollowsSkillThenTrashThenArchive) {
    SignedInDrive d;
    runTask(d.sync()._ensureFolderStructure(d.api()));
    const auto& f = d.sync().folders();
    struct Case {
        Entry entry;
        QString folder;
    };
    const std::vector<Case> cases = {
        {Entry("a"), *f.entries},
        {Entry("a", {.isArchived = true}), *f.archive},
        {Entry("a", {.isDeleted = true, .isArchived = true}), *f.trash},
        {Entry("a", {.tags = QStringList{"skill"}, .isArchived = true}), *f.skills},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d.sync()._driveFolderIdForEntry(c.entry), c.folder);
}

// A note file is read whole into memory, so it has a size limit: a larger one is not read at all.
TEST(DriveSyncService, NoteDownloadsStopAtTheirSizeLimit) {
    SignedInDrive d;
    const QString folder = d.google.addFolder("entries", d.rootId);
    // The sizes are exactly the limit and one byte over. Only the first is returned, and it is
    // returned in full, so the bound is inclusive. Each pass adds a new file named big.md with its
    // own id.
    for (const qint64 size : {DriveSyncService::kMaxNoteBytes, DriveSyncService::kMaxNoteBytes + 1}) {
        SCOPED_TRACE(size);
        const QString id =
            d.google.addFile({.name = "big.md", .parents = {folder}, .content = QByteArray(size, 'a')});
        const auto text = runTask(d.sync()._downloadFileContent(d.api(), id));
        EXPECT_EQ(text.has_value(), size == DriveSyncService::kMaxNoteBytes);
        if (text) EXPECT_EQ(text->size(), size);
    }
}
