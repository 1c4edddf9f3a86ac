// Against the fake Google server on loopback: a first push of 1,000 notes (its requests, time and the
// peak memory it takes); a whole sync run over
// 1,000 unchanged notes (list calls, the cached folder check and the deletion file's download, no
// request per note and no write); and the list calls of that run sent alone, the floor it is
// measured against.
#include "BenchAwait.h"
#include "FakeGoogleServer.h"
#include "MemorySecureStore.h"
#include "RunTask.h"
#include "platform/Clock.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/sync/DesktopOAuthService.h"
#include "services/sync/DriveSyncService.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>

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
        store->values.insert(DesktopOAuthService::tokensKey(), QString::fromStdString(t.toJson()));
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
    // Root, folders and a first sync that uploads everything, once for the unchanged-run cases.
    void syncedOnce() {
        static bool done = false;
        if (done) return;
        freshRoot();
        runTask(DriveSyncService::instance().sync(false, {}));
        done = true;
    }
    int push() {
        auto& sync = DriveSyncService::instance();
        return runTask(sync._pushLocalChanges(sync.driveApi(), false, [](const QString&) {})).pushed;
    }
};

// The process's peak resident memory since the last reset, in MB (Linux; -1 elsewhere).
double peakResidentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

void resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

SyncBenchWorld& world() {
    static SyncBenchWorld* w = new SyncBenchWorld();
    return *w;
}
} // namespace

static void BM_SyncFirstPush1000(benchmark::State& state) {
    auto& w = world();
    qsizetype requests = 0;
    double peakAbove = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.freshRoot();
        w.google.clearRequests();
        const double before = residentMb();
        resetPeakResident();
        state.ResumeTiming();
        const int pushed = w.push();
        state.PauseTiming();
        // The fake server keeps every file in the same process: its copies count too.
        peakAbove = std::max(peakAbove, peakResidentMb() - before);
        requests = w.google.requests().size();
        if (pushed != kNotes) state.SkipWithError("not every note was pushed");
        state.ResumeTiming();
    }
    state.counters["requests"] = double(requests);
    state.counters["peak_mb_above_start"] = peakAbove;
    state.counters["peak_rss_mb"] = peakResidentMb();
}
BENCHMARK(BM_SyncFirstPush1000)->Unit(benchmark::kMillisecond)->Iterations(3);

bool isList(const HttpServerRequest& r) {
    return r.method == "GET" && r.path == QStringLiteral("/drive/v3/files");
}

static void BM_SyncUnchangedRun1000(benchmark::State& state) {
    auto& w = world();
    w.syncedOnce();
    auto& sync = DriveSyncService::instance();
    qsizetype requests = 0, lists = 0, writes = 0;
    for (auto _ : state) {
        w.google.clearRequests();
        const SyncResult r = awaitTask(sync.sync(false, {}));
        state.PauseTiming();
        requests = w.google.requests().size();
        lists = std::count_if(w.google.requests().begin(), w.google.requests().end(), isList);
        writes = w.google.countDrive("POST") + w.google.countDrive("PATCH");
        if (!r.success || r.pushed != 0 || r.pulled != 0)
            state.SkipWithError("an unchanged sync moved notes");
        state.ResumeTiming();
    }
    state.counters["requests"] = double(requests);
    state.counters["list_requests"] = double(lists);
    state.counters["writes"] = double(writes);
}
BENCHMARK(BM_SyncUnchangedRun1000)->Unit(benchmark::kMillisecond);

// The list requests an unchanged run makes, sent one after another as the run sends them and read
// into Drive files as the run reads them, alone.
static void BM_SyncListRequestsAlone1000(benchmark::State& state) {
    auto& w = world();
    w.syncedOnce();
    w.google.clearRequests();
    runTask(DriveSyncService::instance().sync(false, {}));
    QList<DriveApi::ListQuery> lists;
    for (const auto& r : w.google.requests()) {
        if (!isList(r)) continue;
        auto param = [&](const char* key) {
            return FakeGoogleServer::queryParam(r, QString::fromLatin1(key));
        };
        DriveApi::ListQuery q;
        q.q = param("q");
        q.fields = param("fields");
        if (!param("pageSize").isEmpty()) q.pageSize = param("pageSize").toInt();
        if (!param("pageToken").isEmpty()) q.pageToken = param("pageToken");
        if (!param("orderBy").isEmpty()) q.orderBy = param("orderBy");
        lists << q;
    }
    const auto api = DriveSyncService::instance().driveApi();
    qsizetype files = 0;
    for (auto _ : state) {
        files = 0;
        for (const DriveApi::ListQuery& q : lists)
            files += awaitTask(api->list(q)).files.size();
    }
    state.counters["requests"] = double(lists.size());
    state.counters["files_listed"] = double(files);
}
BENCHMARK(BM_SyncListRequestsAlone1000)->Unit(benchmark::kMillisecond);
