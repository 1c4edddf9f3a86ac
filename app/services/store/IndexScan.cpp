#include "IndexScan.h"

#include "DatabaseService.h"
#include "platform/Console.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QThread>
#include <QtConcurrent>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace {

// The pass walks the table in row-id order (NOT INDEXED): through the index on is_deleted it would
// look every row up on its own.
constexpr const char* kRange = "SELECT min(rowid), max(rowid) FROM entries_index";
constexpr const char* kPass = "SELECT rowid, created_at, content_preview, tags, categories, first_image_path,"
                              " image_text FROM entries_index NOT INDEXED"
                              " WHERE rowid BETWEEN ? AND ? AND is_deleted = 0";
constexpr const char* kRow = "SELECT * FROM entries_index WHERE rowid = ? AND is_deleted = 0";
// Below this many rows one range does it: opening a connection costs more than it spares.
constexpr qint64 kRowsPerRange = 10000;
constexpr int kMostRanges = 8;

// A worker's outcome; QtConcurrent would hand on a std::exception without its text.
template <typename T> struct Work {
    T value{};
    std::optional<std::string> error;
};

template <typename T, typename F> Work<T> guarded(F&& f) {
    Work<T> w;
    try {
        w.value = f();
    } catch (const std::exception& e) {
        w.error = e.what();
    }
    return w;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct RangePass {
    qsizetype rows = 0;
    double wallMs = 0;
    double cpuMs = 0;
};

SQLite::Database openReader(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
    db.setBusyTimeout(2000);
    // A pass touches every page of the table once: mapped pages spare a copy of each.
    db.exec("PRAGMA mmap_size = 1073741824");
    return db;
}

std::string_view bytes(const SQLite::Column& c) {
    if (c.isNull()) return {};
    return {static_cast<const char*>(c.getBlob()), size_t(c.getBytes())};
}

RangePass visitRange(const std::string& path, qint64 from, qint64 to, IndexScanVisitor& visitor) {
    static const std::string placeholder = ImageData::kReindexingPlaceholder.toStdString();
    QElapsedTimer wall;
    wall.start();
    const double cpu = threadCpuMs();
    SQLite::Database db = openReader(path);
    SQLite::Statement pass(db, kPass);
    pass.bind(1, static_cast<int64_t>(from));
    pass.bind(2, static_cast<int64_t>(to));
    RangePass done;
    IndexScanRow row;
    while (pass.executeStep()) {
        row.rowid = pass.getColumn(0).getInt64();
        row.createdAt = bytes(pass.getColumn(1));
        row.content = bytes(pass.getColumn(2));
        row.tags = bytes(pass.getColumn(3));
        row.categories = bytes(pass.getColumn(4));
        // The index copy carries the image text only with a stored first picture (as its row reader).
        const SQLite::Column firstImage = pass.getColumn(5);
        const bool picture = !firstImage.isNull() && bytes(firstImage) != placeholder;
        row.imageText = picture ? bytes(pass.getColumn(6)) : std::string_view();
        visitor.visit(row);
        ++done.rows;
    }
    done.wallMs = wall.nsecsElapsed() / 1e6;
    done.cpuMs = threadCpuMs() - cpu;
    return done;
}

QList<Entry> readRows(SQLite::Database& db, const std::vector<qint64>& rowids) {
    QList<Entry> out;
    if (rowids.empty()) return out;
    SQLite::Statement one(db, kRow);
    for (const qint64 rowid : rowids) {
        one.reset();
        one.bind(1, static_cast<int64_t>(rowid));
        if (one.executeStep()) out.append(DatabaseService::_entryFromIndexMap(one));
    }
    return out;
}

} // namespace

QCoro::Task<IndexScan::Outcome>
IndexScan::notInTrash(std::function<std::shared_ptr<IndexScanVisitor>()> make,
                      std::function<std::vector<qint64>(const Visitors&)> pick) {
    const std::string path = DatabaseService::databasePath().toStdString();

    // The range and the few rows picked are a handful of B-tree steps: read on the loop's own
    // connection, they spare two trips to the workers.
    SQLite::Database* loopDb = co_await DatabaseService::instance().database();
    qint64 low = 1, high = 0;
    {
        SQLite::Statement q(*loopDb, kRange);
        if (q.executeStep() && !q.getColumn(0).isNull()) {
            low = q.getColumn(0).getInt64();
            high = q.getColumn(1).getInt64();
        }
    }
    const qint64 span = high - low + 1;
    const qint64 wanted = std::min<qint64>({span / kRowsPerRange, QThread::idealThreadCount(), kMostRanges});
    const int ranges = int(std::max<qint64>(1, wanted));
    Visitors visitors;
    std::vector<QFuture<Work<RangePass>>> passes;
    for (int i = 0; i < ranges; ++i) {
        const qint64 from = low + span * i / ranges;
        const qint64 to = low + span * (i + 1) / ranges - 1;
        std::shared_ptr<IndexScanVisitor> visitor = make();
        visitors.push_back(visitor);
        passes.push_back(QtConcurrent::run([path, from, to, visitor]() {
            return guarded<RangePass>([&] { return visitRange(path, from, to, *visitor); });
        }));
    }
    Outcome outcome;
    std::optional<std::string> failure;
    RangePass slowest;
    for (QFuture<Work<RangePass>>& pass : passes) {
        Work<RangePass> done = co_await pass; // every pass is awaited before the visitors go
        if (done.error && !failure) failure = done.error;
        outcome.rows += done.value.rows;
        if (done.value.wallMs > slowest.wallMs) slowest = done.value;
    }
    Console::print(
        QStringLiteral("[PERF] IndexScan: %1 rows in %2 ranges, the slowest %3 ms (%4 ms of processor time)")
            .arg(outcome.rows)
            .arg(ranges)
            .arg(slowest.wallMs, 0, 'f', 1)
            .arg(slowest.cpuMs, 0, 'f', 1));
    if (failure) throw std::runtime_error(*failure);

    // The connection may have gone with a failed rebuild meanwhile: ask for it again.
    loopDb = co_await DatabaseService::instance().database();
    outcome.picked = readRows(*loopDb, pick(visitors));
    co_return outcome;
}
