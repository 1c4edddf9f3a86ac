// A very large note file costs memory and time in proportion to its size: reading it at the
// start-up check and saving it unchanged take at most three times its size in memory above what
// the process held before, and never hold the event loop for long.
#include "StoreFiles.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "sync/SyncRunFixture.h"

#include "RunTask.h"
#include "ThreadClock.h"
#include "platform/Console.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace {
// Resident memory of the process, in bytes: now, and at its highest since the last reset.
qint64 statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field) + 1)) * 1024;
    return -1;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Cost {
    double wallMs = 0;
    double longestTurnMs = 0; // processor time of the longest turn of the event loop
    qint64 peakAboveStart = 0;
};

// A coroutine starts at once: it is made only once the peak is reset and the clocks run.
Cost measure(const std::function<QCoro::Task<void>()>& work) {
    QThreadPool::globalInstance()->waitForDone();
    resetPeak();
    const qint64 start = statusKb("VmRSS:");
    QElapsedTimer wall;
    wall.start();
    bool done = false;
    // Started from inside a turn of the loop, so that the turn that starts it is timed too.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            [](QCoro::Task<void> t, bool* d) -> QCoro::Task<void> {
                co_await t;
                *d = true;
            }(work(), &done);
        },
        Qt::QueuedConnection);
    Cost c;
    while (!done && wall.elapsed() < 600000) {
        const double turn = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        c.longestTurnMs = std::max(c.longestTurnMs, threadCpuMs() - turn);
    }
    EXPECT_TRUE(done);
    c.wallMs = double(wall.elapsed());
    c.peakAboveStart = statusKb("VmHWM:") - start;
    return c;
}

// A note file of about `bytes` bytes of ordinary text lines.
void writeBigNote(const QString& path, qint64 bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("---\nid: big-note\ncreatedAt: 2024-03-05T09:07:00.000\nupdatedAt: 2024-03-05T09:07:00.000\n\n"
            "tags:\n  - archive\npinned: false\narchived: false\n\n\n_app:\n  deleted: false\n"
            "  filename: \"big.md\"\n---\n\nA very long note\n");
    const QByteArray line = "the quick brown fox jumps over the lazy dog near the river bank at dawn\n";
    QByteArray block;
    for (int i = 0; i < 1 << 14; ++i)
        block += line;
    while (f.size() < bytes)
        f.write(block);
}

qint64 bigNoteBytes(qint64 defaultMb = 24) {
    const QByteArray mb = qgetenv("LORELIGHT_BIG_NOTE_MB");
    return (mb.isEmpty() ? defaultMb : mb.toLongLong()) * 1024 * 1024;
}

// The same note with a last word of its own, which only an index of the whole text finds.
void writeBigNoteEndingInAKingfisher(const QString& path, qint64 bytes) {
    writeBigNote(path, bytes);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("and a kingfisher at the very end\n");
}

bool foundByItsLastWord(DatabaseService& db) {
    std::vector<Entry> found = runTask(db.searchEntries(QStringLiteral("kingfisher")));
    return found.size() == 1 && found.front().id() == QStringLiteral("big-note");
}

void report(const char* what, const Cost& c, qint64 size) {
    std::printf("%s: %.0f ms, longest loop turn %.1f ms, peak %.0f MB above start (%.2fx the file)\n", what,
                c.wallMs, c.longestTurnMs, c.peakAboveStart / 1048576.0, double(c.peakAboveStart) / size);
}
} // namespace

// The note file itself: reading it, writing it back and the two in a row, as a save of it does.
TEST(BigNoteFile, ReadingAndWritingItStayWithinThreeTimesItsSizeAndOffTheLoop) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memory and times under the sanitizers say nothing of the app's";
#endif
    if (qEnvironmentVariableIsEmpty("LORELIGHT_BIG_NOTE_CONSOLE")) Console::setSink([](const QString&) {});
    const qint64 size = bigNoteBytes();
    const QString rel = QStringLiteral("big.md");
    writeBigNote(store().notesDir() + u'/' + rel, size);

    std::optional<Entry> held;
    const Cost read = measure([&]() -> QCoro::Task<void> {
        MarkdownStorageService::ReadResult r = co_await store().readEntryChecked(rel);
        held = std::move(r.entry);
    });
    report("read", read, size);
    ASSERT_TRUE(held);
    const Cost write = measure([&]() -> QCoro::Task<void> { co_await store().writeEntry(*held, rel); });
    report("write of the note held", write, size);
    held.reset();
    const Cost both = measure([&]() -> QCoro::Task<void> {
        MarkdownStorageService::ReadResult r = co_await store().readEntryChecked(rel);
        co_await store().writeEntry(*r.entry, rel);
        // Kept: handing back a quarter of a gigabyte to the system is the work of whoever lets go
        // of the note last, not of the store.
        held = std::move(r.entry);
    });
    report("read and write", both, size);

    EXPECT_LE(read.peakAboveStart, 3 * size);
    // Beyond the note held, the writer encodes the file a slice at a time.
    EXPECT_LE(write.peakAboveStart, size / 2);
    EXPECT_LE(both.peakAboveStart, 3 * size);
    for (const Cost* c : {&read, &write, &both})
        EXPECT_LE(c->longestTurnMs, 50.0);
}

// What the index adds: the start-up check that finds the file without a row, and an unchanged save
// through the index. Larger by default than the note above: the reader's own fixed cost (a block
// and a worker's first allocations, some 20 MB) would be most of the margin at 24 MB.
TEST(BigNoteFile, TheStartUpCheckAndAnUnchangedSaveStayWithinThreeTimesItsSizeAndOffTheLoop) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memory and times under the sanitizers say nothing of the app's";
#endif
    const qint64 size = bigNoteBytes(48);
    writeBigNoteEndingInAKingfisher(store().notesDir() + QStringLiteral("/big.md"), size);
    if (qEnvironmentVariableIsEmpty("LORELIGHT_BIG_NOTE_CONSOLE")) Console::setSink([](const QString&) {});
    auto& db = DatabaseService::instance();
    // An index with a note of its own: the check indexes the file as an orphan.
    runTask(db.insertEntry(Entry(QStringLiteral("A small note"))));
    const auto foundAtItsEnd = [&] { return foundByItsLastWord(db); };

    bool changed = false;
    const Cost check = measure([&]() -> QCoro::Task<void> { changed = co_await db.verifyAndSyncIndex(); });
    report("start-up check", check, size);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(foundAtItsEnd());
    const Cost save = measure([&]() -> QCoro::Task<void> {
        std::optional<Entry> note = co_await db.getEntryById(QStringLiteral("big-note"));
        if (!note) throw std::runtime_error("big note not found");
        co_await db.updateEntry(std::move(*note));
    });
    report("unchanged save", save, size);
    EXPECT_TRUE(foundAtItsEnd());
    EXPECT_EQ(runTask(db.getAllEntriesCount()), 2);

    for (const Cost* c : {&check, &save}) {
        EXPECT_LE(c->peakAboveStart, 3 * size);
        EXPECT_LE(c->longestTurnMs, 50.0);
    }
}

namespace {
// The other ways a big note file reaches the index: a first start, whose index holds nothing yet
// (or only the built-in skills), and the rebuild a person asks for.
struct IndexPath {
    const char* name;
    // Made before the clocks run: what the path starts from, with a note of about `size` bytes.
    // Gives the work that is measured.
    std::function<std::function<QCoro::Task<void>()>(qint64 size)> setUp;
};

void PrintTo(const IndexPath& path, std::ostream* os) {
    *os << path.name;
}

class BigNoteIndexPath : public ::testing::TestWithParam<IndexPath> {};

std::function<QCoro::Task<void>()> firstStart(qint64 size) {
    writeBigNoteEndingInAKingfisher(store().notesDir() + QStringLiteral("/big.md"), size);
    auto& db = DatabaseService::instance();
    // Opened, so that the baseline holds the connection.
    EXPECT_EQ(runTask(db.getAllEntriesCount()), 0);
    return [&db]() -> QCoro::Task<void> { co_await db.verifyAndSyncIndex(); };
}

std::function<QCoro::Task<void>()> rebuild(qint64 size) {
    auto& db = DatabaseService::instance();
    runTask(db.insertEntry(Entry(QStringLiteral("A small note"))));
    writeBigNoteEndingInAKingfisher(store().notesDir() + QStringLiteral("/big.md"), size);
    return [&db]() -> QCoro::Task<void> { co_await db.rebuildIndex(); };
}

} // namespace

TEST_P(BigNoteIndexPath, StaysWithinThreeTimesItsSizeAndOffTheLoop) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memory and times under the sanitizers say nothing of the app's";
#endif
    if (qEnvironmentVariableIsEmpty("LORELIGHT_BIG_NOTE_CONSOLE")) Console::setSink([](const QString&) {});
    const qint64 size = bigNoteBytes(48);
    const std::function<QCoro::Task<void>()> work = GetParam().setUp(size);
    const Cost cost = measure(work);
    report(GetParam().name, cost, size);
    EXPECT_TRUE(foundByItsLastWord(DatabaseService::instance()));
    EXPECT_LE(cost.peakAboveStart, 3 * size);
    EXPECT_LE(cost.longestTurnMs, 50.0);
}

INSTANTIATE_TEST_SUITE_P(BigNoteFile, BigNoteIndexPath,
                         ::testing::Values(IndexPath{"FirstStart", &firstStart},
                                           IndexPath{"Rebuild", &rebuild}),
                         [](const ::testing::TestParamInfo<IndexPath>& info) {
                             return std::string(info.param.name);
                         });

// A Drive pull of a big note (Drive gives one of up to 16 MB): its row is written as a save writes a
// large note's row, by the worker's connection, not on the event loop. The figures are printed, not
// held to the bound: the download and the taking apart of the file, here from a fake Drive in this
// process and on its event loop, still cost a long turn and several times the note's size.
TEST(BigNoteFile, APulledNoteHasItsRowWrittenOffTheLoop) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memory and times under the sanitizers say nothing of the app's";
#endif
    if (qEnvironmentVariableIsEmpty("LORELIGHT_BIG_NOTE_CONSOLE")) Console::setSink([](const QString&) {});
    const qint64 size = std::min(bigNoteBytes(48), DriveSyncService::kMaxNoteBytes - (1 << 20));
    SyncRunFixture drive;
    drive.write(Entry(QStringLiteral("A small note")));
    ASSERT_TRUE(drive.run().success);
    // Put on Drive by another installation; the file made for it here goes again.
    const QString made = store().notesDir() + QStringLiteral("/../big-on-drive.md");
    writeBigNoteEndingInAKingfisher(made, size);
    drive.google.addFile({.name = QStringLiteral("big.md"),
                          .parents = {drive.entries()},
                          .description = QStringLiteral("lorelight_id:big-note"),
                          .content = readBytes(made)});
    QFile::remove(made);
    std::atomic<int> offTheLoop = 0;
    auto& db = DatabaseService::instance();
    db.beforeLargeRowForTesting = [&offTheLoop] {
        if (QThread::currentThread() != qApp->thread()) ++offTheLoop;
    };

    SyncResult result;
    const Cost pull = measure([&]() -> QCoro::Task<void> { result = co_await drive.sync().sync(false, {}); });
    report("pull", pull, size);
    db.beforeLargeRowForTesting = nullptr;
    ASSERT_TRUE(result.success) << result.error.value_or(QString()).toStdString();
    EXPECT_EQ(result.pulled, 1);
    EXPECT_EQ(offTheLoop, 1);
    EXPECT_TRUE(foundByItsLastWord(db));
}

// Blocks are decoded one at a time: a character across the end of a block, and a U+FEFF that begins
// one, read back as written.
TEST(BigNoteFile, CharactersAtTheEndsOfReadBlocksReadBackAsWritten) {
    constexpr qsizetype kBlock = 4 * 1024 * 1024;
    const QByteArray head = "---\nid: blocks\ncreatedAt: 2024-03-05T09:07:00.000\nupdatedAt: "
                            "2024-03-05T09:07:00.000\n---\n\n";
    for (const QByteArray& character : {QByteArray("\xc3\xa9"), QByteArray("\xe2\x82\xac"),
                                        QByteArray("\xf0\x9f\x8c\x8a"), QByteArray("\xef\xbb\xbf")}) {
        for (qsizetype before = 0; before < character.size(); ++before) {
            // The character starts `before` bytes ahead of the block's end.
            QByteArray bytes = head + QByteArray(kBlock - head.size() - before, 'a') + character + "end";
            const QString rel = QStringLiteral("blocks.md");
            QFile f(store().notesDir() + u'/' + rel);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
            f.close();
            const MarkdownStorageService::ReadResult r = store().readEntryFile(rel);
            ASSERT_TRUE(r.entry) << before;
            EXPECT_TRUE(r.entry->content().endsWith(QString::fromUtf8(character + "end")))
                << character.toHex().toStdString() << " " << before;
            EXPECT_EQ(r.entry->content().size(), QString::fromUtf8(bytes.mid(head.size())).size());
        }
    }
}
