// The list and search queries: which notes each one gives and in which order.
#include "DbTestSupport.h"
#include "RunTask.h"
#include "services/store/DatabaseService.h"

#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

using namespace dbtest;

namespace {

Entry indexed(DatabaseService& db, Entry e) {
    if (!e.filename()) e = e.copyWith({.filename = e.id() + QStringLiteral(".md")});
    runTask(db._updateIndex(e));
    return e;
}

} // namespace

TEST(DatabaseQueries, PagesOfLiveNotesPinnedFirstThenNewest) {
    auto& db = DatabaseService::instance();
    std::vector<Entry> live;
    for (int i = 0; i < 130; ++i) {
        const bool pinned = i % 10 == 0, archived = i % 7 == 0, trashed = i % 11 == 0;
        QStringList tags;
        if (i % 13 == 0) tags << "skill";
        const Entry e = indexed(
            db, note(i, QStringLiteral("n%1").arg(i),
                     {.tags = tags, .isDeleted = trashed, .isArchived = archived, .isPinned = pinned}));
        if (!archived && !trashed) live.push_back(e);
    }
    std::stable_sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) {
        if (a.isPinned() != b.isPinned()) return a.isPinned();
        return a.createdAt() > b.createdAt();
    });
    const QStringList expected = ids(live);

    EXPECT_EQ(ids(runTask(db.getAllEntries())), expected);
    EXPECT_EQ(ids(runTask(db.getAllEntries(50, 50))), expected.mid(50, 50));
    EXPECT_EQ(ids(runTask(db.getAllEntries(50))), expected.mid(0, 50));
    EXPECT_EQ(runTask(db.getAllEntriesCount()), expected.size());
    EXPECT_TRUE(runTask(db.getAllEntries(50, 1000)).empty());
}

TEST(DatabaseQueries, FullTextQueryIsMadeOfQuotedPrefixTerms) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"meet notes", "\"meet\"* \"notes\"*"},
        {"  (meet)  ", "\"meet\"*"},
        {"a", "\"\""},
        {"\"'-- ^*", "\"\""},
        {"x yz", "\"yz\"*"},
        {"o'clock", "\"clock\"*"},
        {"AND OR NEAR", "\"AND\"* \"OR\"* \"NEAR\"*"},
        {"tab\tand\nline", "\"tab\"* \"and\"* \"line\"*"},
        {"", "\"\""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(DatabaseService::_escapeFtsQuery(input), expected) << input.toStdString();
}

TEST(DatabaseQueries, SearchMatchesWordPrefixesThatMustAllBePresent) {
    auto& db = DatabaseService::instance();
    const Entry meeting = indexed(db, note(1, "Meeting notes from Monday"));
    const Entry meetup = indexed(db, note(2, "Meetup downtown"));
    const Entry notesOnly = indexed(db, note(3, "Notes on gardening", {.tags = QStringList{"home"}}));
    const Entry pinned = indexed(db, note(4, "meeting agenda", {.isPinned = true}));
    indexed(db, note(5, "Meeting archived", {.isArchived = true}));
    indexed(db, note(6, "Meeting trashed", {.isDeleted = true}));

    const std::vector<std::pair<QString, QStringList>> cases = {
        {"meet", {pinned.id(), meetup.id(), meeting.id()}},
        {"meet notes", {meeting.id()}},
        {"(meet)", {pinned.id(), meetup.id(), meeting.id()}},
        {"HOME", {notesOnly.id()}},
        {"a", {}},
        {"\"\"--''", {}},
        {"eting", {}}, // full-text terms match word starts only
        {"meeting\" OR \"x", {}},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(ids(runTask(db.searchEntries(query))), expected) << query.toStdString();
}

// Search results are put in order outside SQL; they must come out exactly as the lists order
// them, times compared as stored text (a UTC time sorts after the same wall time without "Z").
TEST(DatabaseQueries, SearchResultsComeInTheListOrder) {
    auto& db = DatabaseService::instance();
    const auto at = [](const char* iso) { return *Timestamp::parseIso(QString::fromLatin1(iso)); };
    const std::vector<std::pair<const char*, bool>> notes = {
        {"2024-03-01T10:00:00.000", false},     {"2024-03-01T10:00:00.000Z", false},
        {"2024-03-01T10:00:00.000001", false},  {"2023-12-31T23:59:59.999", true},
        {"2025-01-01T00:00:00.000", false},     {"2024-03-01T09:59:59.999Z", true},
        {"2024-03-01T10:00:00.000123Z", false}, {"1999-01-01T00:00:00.000", false},
    };
    for (size_t i = 0; i < notes.size(); ++i) {
        // Row ids follow a different order than the expected one.
        const auto& [created, pinned] = notes[(i * 3) % notes.size()];
        indexed(db, note(int(i), QStringLiteral("lantern %1").arg(i),
                         {.createdAt = at(created), .updatedAt = at(created), .isPinned = pinned}));
    }
    indexed(db, note(90, "lantern archived", {.isArchived = true}));
    const QStringList listed = ids(runTask(db.getAllEntries()));
    ASSERT_EQ(listed.size(), qsizetype(notes.size()));
    EXPECT_EQ(ids(runTask(db.searchEntries(QStringLiteral("lantern")))), listed);
}

namespace {

// The row-id search the home list pages through gives the notes of the whole search, in its
// order, also after writes that change the order or the matches (here and from another
// connection), and a page drops a note that left the live list after the search.
void expectRowIdSearchGivesTheWholeSearch(DatabaseService& db) {
    std::vector<Entry> notes;
    for (int i = 0; i < 40; ++i) {
        // Creation days out of row order, repeats included, so ties and order both matter.
        const QString words = i % 3 == 0 ? QStringLiteral("lantern harbour") : QStringLiteral("lantern");
        notes.push_back(
            indexed(db, note((i * 7) % 23, QStringLiteral("%1 %2").arg(words).arg(i),
                             {.isDeleted = i % 9 == 4, .isArchived = i % 11 == 5, .isPinned = i % 8 == 0})));
    }
    auto viaRowIds = [&](const QString& query, qsizetype pageSize) {
        const std::vector<qint64> rows = runTask(db.searchEntryRowIds(query));
        QStringList out;
        for (size_t from = 0; from < rows.size(); from += size_t(pageSize)) {
            std::vector<qint64> page(rows.begin() + qsizetype(from),
                                     rows.begin() + qMin(qsizetype(from) + pageSize, qsizetype(rows.size())));
            out << ids(runTask(db.getEntriesByRowIds(page)));
        }
        return out;
    };
    auto expectSameAsWholeSearch = [&](const char* when) {
        for (const QString& q :
             {QStringLiteral("lantern"), QStringLiteral("harb"), QStringLiteral("lantern harbour"),
              QStringLiteral("nothing"), QStringLiteral("a")}) {
            const QStringList whole = ids(runTask(db.searchEntries(q)));
            EXPECT_EQ(viaRowIds(q, 7), whole) << when << ": " << q.toStdString();
        }
    };
    expectSameAsWholeSearch("at first");

    indexed(db, notes[1].copyWith({.isPinned = true}));
    indexed(db, notes[3].copyWith({.isDeleted = true}));
    indexed(db, note(30, "lantern newest"));
    expectSameAsWholeSearch("after writes");

    {
        SQLite::Database other(DatabaseService::databasePath().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement pin(other, "UPDATE entries_index SET is_pinned = 1 WHERE id = ?");
        pin.bind(1, notes[2].id().toStdString());
        ASSERT_EQ(pin.exec(), 1);
    }
    expectSameAsWholeSearch("after another connection's write");

    {
        // Row ids far apart, as years of saves leave them.
        SQLite::Database other(DatabaseService::databasePath().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement move(other, "UPDATE entries_index SET rowid = 50000000 WHERE id = ?");
        move.bind(1, notes[6].id().toStdString());
        ASSERT_EQ(move.exec(), 1);
    }
    expectSameAsWholeSearch("with row ids far apart");

    const std::vector<qint64> rows = runTask(db.searchEntryRowIds(QStringLiteral("harbour")));
    const QStringList before = ids(runTask(db.getEntriesByRowIds(rows)));
    ASSERT_GE(before.size(), 2);
    const auto trashed =
        std::find_if(notes.begin(), notes.end(), [&](const Entry& e) { return e.id() == before[1]; });
    ASSERT_NE(trashed, notes.end());
    indexed(db, trashed->copyWith({.isDeleted = true}));
    QStringList after = before;
    after.removeAt(1);
    EXPECT_EQ(ids(runTask(db.getEntriesByRowIds(rows))), after);
}

} // namespace

TEST(DatabaseQueries, RowIdSearchGivesTheNotesOfTheWholeSearch) {
    expectRowIdSearchGivesTheWholeSearch(DatabaseService::instance());
}

TEST(DatabaseQueries, RowIdSearchWithoutFts5GivesTheNotesOfTheLikeSearch) {
    auto& db = DatabaseService::instance();
    db.setOptions({.fts5 = false});
    expectRowIdSearchGivesTheWholeSearch(db);
}

TEST(DatabaseQueries, TagTopicArchiveTrashAndLocationLists) {
    auto& db = DatabaseService::instance();
    const Entry work = indexed(db, note(1, "w", {.tags = QStringList{"work"}}));
    const Entry homework = indexed(db, note(2, "h", {.tags = QStringList{"homework"}, .isArchived = true}));
    indexed(db, note(3, "t", {.tags = QStringList{"work"}, .isDeleted = true}));
    const Entry topic = indexed(db, note(4, "c", {.categories = QStringList{"Travel Plans"}}));
    const Entry archived = indexed(db, note(5, "a", {.isArchived = true}));
    // Only the tag "skill" itself marks a skill; "my-skills" is an ordinary tag.
    const Entry mySkills = indexed(db, note(6, "s", {.tags = QStringList{"my-skills"}, .isArchived = true}));
    indexed(db, note(10, "k", {.tags = QStringList{"writing", "skill"}, .isArchived = true}));
    const Entry trashed = indexed(db, note(7, "d", {.isDeleted = true}));
    const Entry placed = indexed(db, note(8, "p", {.placeName = "Oslo"}));
    const Entry placedArchived = indexed(db, note(9, "p2", {.placeName = "Bergen", .isArchived = true}));

    EXPECT_EQ(ids(runTask(db.getEntriesByTag("work"))), (QStringList{homework.id(), work.id()}));
    // A topic names a whole tag or category, in any case; a part of one gathers nothing.
    EXPECT_EQ(ids(runTask(db.getEntriesByTopic("TRAVEL PLANS"))), QStringList{topic.id()});
    EXPECT_EQ(ids(runTask(db.getEntriesByTopic("TRAVEL"))), QStringList{});
    EXPECT_EQ(ids(runTask(db.getEntriesByTopic("homework"))), QStringList{}); // archived is not live
    EXPECT_EQ(ids(runTask(db.getArchivedEntries())),
              (QStringList{placedArchived.id(), mySkills.id(), archived.id(), homework.id()}));
    const QStringList inTrash = ids(runTask(db.getDeletedEntries()));
    EXPECT_EQ(inTrash.size(), 2);
    EXPECT_EQ(inTrash.first(), trashed.id());
    EXPECT_EQ(ids(runTask(db.getEntriesWithLocation())), QStringList{placed.id()});
    EXPECT_EQ(runTask(db.getFilenameById(placed.id())), placed.filename());
    EXPECT_EQ(runTask(db.getFilenameById("no-such-id")), std::nullopt);
}

TEST(DatabaseQueries, InsightsTakeTheLastNinetyDaysOfLiveNotes) {
    FixedClock clock(QDateTime(QDate(2024, 6, 30), QTime(12, 0), Qt::LocalTime));
    auto& db = DatabaseService::instance();
    const Timestamp now = Timestamp::nowLocal();
    const Entry recent = indexed(db, note(0, "r",
                                          {.createdAt = now.addSecs(-10LL * 86400),
                                           .tags = QStringList{"a", ""},
                                           .categories = QStringList{"c1", "c2"}}));
    indexed(db, note(0, "o", {.createdAt = now.addSecs(-91LL * 86400)}));
    indexed(db, note(0, "t", {.createdAt = now.addSecs(-1LL * 86400), .isDeleted = true}));

    const auto rows = runTask(db.getEntriesForInsights());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id(), recent.id());
    EXPECT_EQ(rows[0].tags(), QStringList{"a"}); // empty pieces dropped
    EXPECT_EQ(rows[0].categories(), (QStringList{"c1", "c2"}));
    EXPECT_TRUE(rows[0].content().isEmpty());
    EXPECT_EQ(rows[0].updatedAt(), rows[0].createdAt());
}

// Far east of UTC, a morning's local date is a day ahead of UTC's: the memories of "today" are
// those made on the local calendar day of earlier years, whichever way their times were written.
TEST(DatabaseQueries, MemoriesFollowTheLocalCalendarDay) {
    qputenv("TZ", "Pacific/Auckland");
    tzset();
    FixedClock clock(QDateTime(QDate(2026, 12, 16), QTime(8, 0), Qt::LocalTime)); // 15 Dec 19:00 UTC
    auto& db = DatabaseService::instance();
    auto at = [](int y, int m, int d, int h, bool utc) {
        return Timestamp::fromFields(QDate(y, m, d), QTime(h, 0), 0, utc);
    };
    const Entry localMorning = indexed(db, note(0, "a", {.createdAt = at(2025, 12, 16, 7, false)}));
    const Entry utcEvening =
        indexed(db, note(0, "b", {.createdAt = at(2024, 12, 15, 20, true)})); // 16 Dec local
    indexed(db, note(0, "c", {.createdAt = at(2025, 12, 15, 23, false)}));
    indexed(db, note(0, "d", {.createdAt = at(2026, 12, 16, 6, false)})); // today: not a memory
    indexed(db, note(0, "e", {.createdAt = at(2023, 12, 16, 6, false), .isArchived = true}));
    for (int y = 2010; y < 2016; ++y)
        indexed(db, note(0, "old", {.createdAt = at(y, 12, 16, 9, false)}));

    const auto memories = runTask(db.getMemoriesForToday());
    ASSERT_EQ(memories.size(), 5u);
    EXPECT_EQ(memories[0].id(), localMorning.id());
    EXPECT_EQ(memories[1].id(), utcEvening.id());
    EXPECT_EQ(memories[2].content(), "old");
}

TEST(DatabaseQueries, AQueryThatFailsOnAKeptStatementThrowsAndTheNextOneWorks) {
    auto& db = DatabaseService::instance();
    indexed(db, note(1, QStringLiteral("one")));
    ASSERT_EQ(runTask(db.getAllEntriesCount()), 1);
    // The kept statement now fails when it runs: its table is gone. The failure reaches the caller
    // as an error, and resetting the statement afterwards must not end the program.
    SQLite::Database& conn = connection(db);
    conn.exec("ALTER TABLE entries_index RENAME TO entries_index_away");
    EXPECT_THROW(runTask(db.getAllEntriesCount()), std::exception);
    conn.exec("ALTER TABLE entries_index_away RENAME TO entries_index");
    EXPECT_EQ(runTask(db.getAllEntriesCount()), 1);
}

namespace {

// The virtual-machine steps SQLite takes on the service's connection while `run` runs: a measure
// of the rows a query reads that does not depend on the machine's speed.
template <typename Run> long stepsOf(DatabaseService& db, Run run) {
    constexpr int kEvery = 10;
    long ticks = 0;
    sqlite3* handle = connection(db).getHandle();
    sqlite3_progress_handler(
        handle, kEvery,
        [](void* count) {
            ++*static_cast<long*>(count);
            return 0;
        },
        &ticks);
    run();
    sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    return ticks * kEvery;
}

} // namespace

// Among thousands of notes, the tag and topic lists read the rows the tag index finds, and the
// memories the days around today in each year, not every row.
TEST(DatabaseQueries, TagTopicAndMemoryListsReadOnlyTheirOwnRows) {
    FixedClock clock(QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::LocalTime));
    auto& db = DatabaseService::instance();
    constexpr int kRows = 4000;
    // One note a day for eleven years: every day of earlier years has one.
    bulkRows(
        db, kRows, [](int i) { return QStringLiteral("plain %1").arg(i); },
        [](int i) { return Timestamp::fromFields(QDate(2016, 1, 1).addDays(i), QTime(9, 0), 0, false); });
    const Entry work = indexed(db, note(1, "w", {.tags = QStringList{"work"}}));
    const Entry travel = indexed(db, note(2, "t", {.categories = QStringList{"Travel"}}));

    struct Case {
        const char* list;
        std::function<QStringList()> run;
        QStringList expected;
    };
    const QStringList memories = {"bulk-3637", "bulk-3272", "bulk-2906", "bulk-2541", "bulk-2176"};
    const std::vector<Case> cases = {
        {"tag", [&] { return ids(runTask(db.getEntriesByTag("work"))); }, {work.id()}},
        {"topic", [&] { return ids(runTask(db.getEntriesByTopic("travel"))); }, {travel.id()}},
        {"memories", [&] { return ids(runTask(db.getMemoriesForToday())); }, memories},
    };
    for (const Case& c : cases) {
        QStringList got;
        const long steps = stepsOf(db, [&] { got = c.run(); });
        EXPECT_EQ(got, c.expected) << c.list;
        EXPECT_LT(steps, kRows) << c.list;
    }
}
