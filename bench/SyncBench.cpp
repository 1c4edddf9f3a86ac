// Against the fake Google server on loopback: a first push of 1,000 notes (its requests, time and the
// peak memory it takes); a whole sync run over
// 1,000 unchanged notes (list calls, the cached folder check and the deletion file's download, no
// request per note and no write); the list calls of that run sent alone, the floor it is measured
// against; a run after 1,000 local deletions; a first push of 10,000 notes; and a first pull of
// 10,000 notes another device wrote in a byte layout of its own (none may go back up).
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
#include <QSet>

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
        return awaitTask(sync._pushLocalChanges(sync.driveApi(), false, [](const QString&) {})).pushed;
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

namespace {
// Requests, time and peak memory of one measured step, taken the same way for each case below.
struct Measured {
    qsizetype requests = 0;
    double peakAboveMb = 0;
};

template <typename Step> Measured measure(benchmark::State& state, SyncBenchWorld& w, Step step) {
    Measured m;
    w.google.clearRequests();
    const double before = residentMb();
    resetPeakResident();
    state.ResumeTiming();
    step();
    state.PauseTiming();
    m.peakAboveMb = peakResidentMb() - before;
    m.requests = w.google.requests().size();
    return m;
}

void report(benchmark::State& state, const Measured& m) {
    state.counters["requests"] = double(m.requests);
    state.counters["peak_mb_above_start"] = m.peakAboveMb;
    state.counters["peak_rss_mb"] = peakResidentMb();
}

// Brings the local store to `count` notes in all.
void ensureLocalNotes(int count, const QString& prefix) {
    auto& files = MarkdownStorageService::instance();
    for (int i = int(files.listNoteFiles().size()); i < count; ++i)
        runTask(DatabaseService::instance().insertEntry(
            Entry(QStringLiteral("%1 %2\n\nSome text of note %2.").arg(prefix).arg(i))));
}
} // namespace

// 1,000 notes deleted here since the last run: the phase lists the note folders once and trashes
// each Drive file once.
static void BM_SyncAfter1000Deletions(benchmark::State& state) {
    auto& w = world();
    auto& sync = DriveSyncService::instance();
    Measured m;
    for (auto _ : state) {
        state.PauseTiming();
        QList<QString> doomed;
        for (int i = 0; i < kNotes; ++i) {
            const Entry e(QStringLiteral("Soon deleted %1").arg(i));
            runTask(DatabaseService::instance().insertEntry(e));
            doomed << e.id();
        }
        w.freshRoot();
        runTask(sync.sync(false, {}));
        for (const QString& id : doomed)
            runTask(DatabaseService::instance().deleteEntry(id));
        SyncResult r;
        m = measure(state, w, [&] { r = awaitTask(sync.sync(false, {})); });
        if (!r.success || r.pushed != 0) state.SkipWithError("the run after the deletions failed or pushed");
        state.ResumeTiming();
    }
    report(state, m);
}
BENCHMARK(BM_SyncAfter1000Deletions)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_SyncFirstPush10000(benchmark::State& state) {
    auto& w = world();
    ensureLocalNotes(10 * kNotes, QStringLiteral("Pushed note"));
    Measured m;
    for (auto _ : state) {
        state.PauseTiming();
        w.freshRoot();
        int pushed = 0;
        m = measure(state, w, [&] { pushed = w.push(); });
        if (pushed != 10 * kNotes) state.SkipWithError("not every note was pushed");
        state.ResumeTiming();
    }
    report(state, m);
}
BENCHMARK(BM_SyncFirstPush10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A whole first run against a folder of 10,000 notes another device wrote, each with one more blank
// line than this side writes. The push looks at the pulled notes only (the local ones of the cases
// above would go up to the new folder and hide what is measured).
static void BM_SyncFirstPull10000OtherLayout(benchmark::State& state) {
    auto& w = world();
    auto& sync = DriveSyncService::instance();
    QSet<QString> here;
    for (const Entry& e : runTask(DatabaseService::instance().getAllEntriesUnfiltered()))
        here.insert(e.id());
    sync.setLocalNotesSource([here]() -> QCoro::Task<QList<Entry>> {
        QList<Entry> pulled;
        const std::vector<Entry> all = co_await DatabaseService::instance().getAllEntriesUnfiltered();
        for (const Entry& e : all)
            if (!here.contains(e.id())) pulled << e;
        co_return pulled;
    });
    Measured m;
    for (auto _ : state) {
        state.PauseTiming();
        w.freshRoot();
        const QString entries = *sync.folders().entries;
        auto& files = MarkdownStorageService::instance();
        for (int i = 0; i < 10 * kNotes; ++i) {
            const Entry e(QStringLiteral("From the other device %1\n\nIts text.").arg(i),
                          {.deviceId = QStringLiteral("other-device")});
            w.google.addFile({.name = MarkdownStorageService::generateFilename(e),
                              .parents = {entries},
                              .description = DriveSyncService::kMarker + e.id(),
                              .content = files.entryToMarkdown(e).toUtf8() + "\n"});
        }
        SyncResult r;
        m = measure(state, w, [&] { r = awaitTask(sync.sync(false, {})); });
        if (!r.success || r.pulled != 10 * kNotes || r.pushed != 0)
            state.SkipWithError("the pull did not take every note, or sent some back");
        state.counters["pulled"] = r.pulled;
        state.counters["pushed"] = r.pushed;
        state.ResumeTiming();
    }
    sync.setLocalNotesSource({});
    report(state, m);
}
BENCHMARK(BM_SyncFirstPull10000OtherLayout)->Unit(benchmark::kMillisecond)->Iterations(1);
