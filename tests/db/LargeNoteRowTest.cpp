// A large note file found by the start-up check or a rebuild is indexed by the worker's connection
// once the check's or the rebuild's transaction is in. Writes of the note asked for while that row is
// written, held on its worker, land after it in the order asked for.
#include "DbTestSupport.h"
#include "RunTask.h"
#include "platform/Platform.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QSemaphore>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

constexpr auto kLimit = std::chrono::seconds(120);

// A note file past the size whose row is written on the event loop, its last word its own.
QByteArray largeNoteFile(const QString& id, const QString& lastWord) {
    QByteArray body;
    const QByteArray line = "a long line of an imported note that goes on and on\n";
    while (body.size() < MarkdownStorageService::kWorkerWriteUnits * 2)
        body += line;
    return "---\nid: " + id.toUtf8() +
           "\ncreatedAt: 2024-02-01T10:00:00.000\nupdatedAt: 2024-02-01T10:00:00.000\n\npinned: false\n"
           "archived: false\n\n---\n\n" +
           body + lastWord.toUtf8() + "\n";
}

QStringList found(DatabaseService& db, const QString& word) {
    return ids(runTask(db.searchEntries(word), VirtualTime::Advance, kLimit));
}

// Holds the first large row written on its worker until released; later ones pass.
class HeldRow {
public:
    explicit HeldRow(DatabaseService& db)
        : m_db(db) {
        m_db.beforeLargeRowForTesting = [this] {
            if (m_calls.fetch_add(1) > 0) return;
            m_entered.release();
            m_leave.acquire();
        };
    }
    ~HeldRow() {
        release();
        m_db.beforeLargeRowForTesting = nullptr;
    }
    bool waitUntilHeld() {
        return pumpUntil([this] { return m_entered.available() > 0; }, kLimit);
    }
    void release() {
        if (!std::exchange(m_released, true)) m_leave.release();
    }

private:
    DatabaseService& m_db;
    std::atomic<int> m_calls = 0;
    QSemaphore m_entered;
    QSemaphore m_leave;
    bool m_released = false;
};

// A save of the note in `relPath` with `content`, or with no content its delete.
struct Write {
    QString relPath;
    std::optional<QString> content;
};

struct Race {
    const char* name;
    // Started in this order while the row of the note "large-a" is held on its worker.
    std::vector<Write> meanwhile;
    // What the index holds in the end: the words each note is found by, and whether "large-a" is
    // still there.
    QStringList foundByA;
    QStringList foundByB;
    bool keepsA = true;
};

void PrintTo(const Race& race, std::ostream* os) {
    *os << race.name;
}

QCoro::Task<void> write(DatabaseService& db, Write w) {
    MarkdownStorageService::ReadResult read = MarkdownStorageService::instance().readEntryFile(w.relPath);
    if (!read.entry) throw std::runtime_error("no note in " + w.relPath.toStdString());
    if (!w.content) {
        co_await db.deleteEntry(read.entry->id());
        co_return;
    }
    Entry::Changes changes;
    changes.content = *w.content;
    co_await db.updateEntry(read.entry->copyWith(changes));
}

// The index work that finds the two large files: the start-up check, or a rebuild.
enum class Work { Check, Rebuild };

void runRace(const Race& race, Work work) {
    auto& db = DatabaseService::instance();
    // An index with a note of its own: the check indexes what it finds as orphans.
    runTask(db.insertEntry(note(1, QStringLiteral("Already indexed"))));
    writeFile(QStringLiteral("large-a.md"),
              largeNoteFile(QStringLiteral("large-a"), QStringLiteral("otterword")));
    writeFile(QStringLiteral("large-b.md"),
              largeNoteFile(QStringLiteral("large-b"), QStringLiteral("heronword")));
    Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));

    std::optional<HeldRow> held(std::in_place, db);
    std::optional<QCoro::Task<bool>> checking;
    std::optional<QCoro::Task<void>> rebuilding;
    if (work == Work::Check)
        checking.emplace(db.verifyAndSyncIndex());
    else
        rebuilding.emplace(db.rebuildIndex());
    ASSERT_TRUE(held->waitUntilHeld()) << "no large row was written on a worker";
    std::vector<QCoro::Task<void>> writes;
    for (const Write& w : race.meanwhile)
        writes.push_back(write(db, w));
    held->release();
    if (checking) EXPECT_TRUE(runTask(std::move(*checking), VirtualTime::Advance, kLimit));
    if (rebuilding) runTask(std::move(*rebuilding), VirtualTime::Advance, kLimit);
    for (QCoro::Task<void>& write : writes)
        runTask(std::move(write), VirtualTime::Advance, kLimit);
    held.reset();

    for (const QString& word : {QStringLiteral("otterword"), QStringLiteral("savedword"),
                                QStringLiteral("secondword"), QStringLiteral("heronword")}) {
        QStringList expected;
        if (race.foundByA.contains(word)) expected << QStringLiteral("large-a");
        if (race.foundByB.contains(word)) expected << QStringLiteral("large-b");
        EXPECT_EQ(found(db, word), expected) << word.toStdString();
    }
    EXPECT_EQ(fileExists(QStringLiteral("large-a.md")), race.keepsA);
    EXPECT_EQ(runTask(db.getEntryById(QStringLiteral("large-a"))).has_value(), race.keepsA);
    EXPECT_EQ(indexRowids(db), ftsRowids(db));
}

class LargeOrphanRace : public ::testing::TestWithParam<Race> {};
class LargeRowOfARebuildRace : public ::testing::TestWithParam<Race> {};

} // namespace

TEST_P(LargeOrphanRace, EndsWithTheRowOfTheLastWrite) {
    runRace(GetParam(), Work::Check);
}

// A rebuild writes a large note's row the same way, once its own rows are in.
TEST_P(LargeRowOfARebuildRace, EndsWithTheRowOfTheLastWrite) {
    runRace(GetParam(), Work::Rebuild);
}

const QString kA = QStringLiteral("large-a.md");
const QString kB = QStringLiteral("large-b.md");
const QString kOtter = QStringLiteral("otterword");
const QString kHeron = QStringLiteral("heronword");
const QString kSaved = QStringLiteral("savedword");

const auto kRaces = ::testing::Values(
    Race{"Nothing", {}, {kOtter}, {kHeron}},
    Race{"ASave", {{kA, QStringLiteral("# A\nsavedword")}}, {kSaved}, {kHeron}},
    Race{"TwoSaves",
         {{kA, QStringLiteral("# A\nsavedword")}, {kA, QStringLiteral("# A\nsecondword")}},
         {QStringLiteral("secondword")},
         {kHeron}},
    Race{"ADelete", {{kA, std::nullopt}}, {}, {kHeron}, false},
    // The other large note, not yet indexed by the check: its save comes first.
    Race{"ASaveOfTheNoteNext", {{kB, QStringLiteral("# B\nsavedword")}}, {kOtter}, {kSaved}});

std::string raceName(const ::testing::TestParamInfo<Race>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(WhileTheRowIsWritten, LargeOrphanRace, kRaces, raceName);
INSTANTIATE_TEST_SUITE_P(WhileTheRowIsWritten, LargeRowOfARebuildRace, kRaces, raceName);
