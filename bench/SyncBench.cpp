// Against the fake Google server on loopback: a first push of 1,000 notes, and a whole sync run
// over 1,000 unchanged notes (list calls and the deletion file only, no request per note).
#include "FakeGoogleServer.h"
#include "MemorySecureStore.h"
#include "RunTask.h"
#include "platform/Clock.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/sync/DesktopOAuthService.h"
#include "services/sync/DriveSyncService.h"

#include <benchmark/benchmark.h>

namespace {
constexpr int kNotes = 1000;

struct SyncBenchWorld {
    FakeGoogleServer google;
    SyncBenchWorld() {
        google.setMaxPageSize(1000);
        DesktopOAuthService::setDefaultCallbackPort(0);
        auto* store = MemorySecureStore::install();
        OAuthTokens t;
        t.accessToken = google.issueAccessToken();
        t.refreshToken = google.issueRefreshToken();
        t.expiresAt = QDateTime::fromMSecsSinceEpoch(Clock::instance().epochMs() + 3600 * 1000);
        store->values.insert(DesktopOAuthService::kTokensKey, QString::fromStdString(t.toJson()));
        DriveSyncService::resetInstanceForTesting();
        runTask(DriveSyncService::instance().initialize());
        auto& files = MarkdownStorageService::instance();
        runTask(files.initialize());
        if (files.listNoteFiles().size() < kNotes)
            for (int i = 0; i < kNotes; ++i)
                runTask(DatabaseService::instance().insertEntry(
                    Entry(QStringLiteral("Note %1\n\nSome text of note %1.").arg(i))));
    }
    void freshRoot() {
        auto& sync = DriveSyncService::instance();
        sync.setRootFolder(google.addFolder(QStringLiteral("Root")), QStringLiteral("Root"));
        runTask(sync._ensureFolderStructure(sync.driveApi()));
    }
    int push() {
        auto& sync = DriveSyncService::instance();
        return runTask(sync._pushLocalChanges(sync.driveApi(), false, [](const QString&) {})).pushed;
    }
};

SyncBenchWorld& world() {
    static SyncBenchWorld* w = new SyncBenchWorld();
    return *w;
}
} // namespace

static void BM_SyncFirstPush1000(benchmark::State& state) {
    auto& w = world();
    qsizetype requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.freshRoot();
        w.google.clearRequests();
        state.ResumeTiming();
        const int pushed = w.push();
        state.PauseTiming();
        requests = w.google.requests().size();
        if (pushed != kNotes) state.SkipWithError("not every note was pushed");
        state.ResumeTiming();
    }
    state.counters["requests"] = double(requests);
}
BENCHMARK(BM_SyncFirstPush1000)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_SyncUnchangedRun1000(benchmark::State& state) {
    auto& w = world();
    w.freshRoot();
    auto& sync = DriveSyncService::instance();
    runTask(sync.sync(false, {})); // the first sync uploads everything
    qsizetype requests = 0;
    for (auto _ : state) {
        w.google.clearRequests();
        const SyncResult r = runTask(sync.sync(false, {}));
        requests = w.google.requests().size();
        if (!r.success || r.pushed != 0 || r.pulled != 0)
            state.SkipWithError("an unchanged sync moved notes");
    }
    state.counters["requests"] = double(requests);
}
BENCHMARK(BM_SyncUnchangedRun1000)->Unit(benchmark::kMillisecond);
