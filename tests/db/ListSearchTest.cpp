// The home list's search: page by page it gives what the whole search gives, in list order, by
// either of its two ways; a page of a common word costs about a page of rows; a long walk gives
// the loop its turns and stops once nobody wants it.
#include "services/store/ListSearch.h"
#include "DbTestSupport.h"
#include "RunTask.h"
#include "ThreadClock.h"
#include "services/store/DatabaseService.h"

#include <QCoreApplication>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace dbtest;

namespace {

void index(DatabaseService& db, Entry e) {
    if (!e.filename()) e = e.copyWith({.filename = e.id() + QStringLiteral(".md")});
    runTask(db._updateIndex(e));
}

QStringList pages(ListSearch& search, int pageSize) {
    QStringList out;
    for (int guard = 0; !search.atEnd() && guard < 1000; ++guard)
        out << ids(runTask(search.next(pageSize)));
    return out;
}

} // namespace

// Pin states, creation times shared by several notes, row ids out of list order, archived and
// trashed notes, and texts beyond ASCII, which the full-text rules fold in their own way.
TEST(ListSearch, EachWayGivesTheWholeSearchPageByPage) {
    auto& db = DatabaseService::instance();
    const QStringList texts = {
        "lantern harbour",
        "Lantern at the harbour",
        "café lantern",
        "Cafe au lait",
        "naïve lantern",
        "harbour_master notes",
        "the lanterns shine",
        "LANTERN",
        "o'clock lantern",
        "harbourside walk",
        "Ärger im Hafen",
        "arger",
        "foo.bar lantern",
        "plain note",
        "tag only",
        "Straße lantern",
        "Lantern2Go at.the harbour",
    };
    for (int i = 0; i < 90; ++i) {
        Entry::Fields fields{.isDeleted = i % 17 == 5, .isArchived = i % 13 == 7, .isPinned = i % 9 == 0};
        if (i % 11 == 3) fields.tags = QStringList{"harbour", "work"};
        if (i % 12 == 4) fields.placeName = QStringLiteral("Lantern Quay");
        // Days repeat, so ties in creation time are walked by row id.
        index(db, note((i * 7) % 23, texts[i % texts.size()] + QStringLiteral(" %1").arg(i), fields));
    }
    const QStringList queries = {
        "lantern",  "harb",        "lantern harbour", "cafe",         "café",        "naive",
        "arger",    "ärger",       "strasse",         "straße",       "quay",        "work",
        "foo.ba",   "harbour_",    "o'clock",         "nothing",      "a",           "\"\"",
        "!!",       "!! lant",     "at.the",          "lantern.harb", "lantern.the", "2go",
        "lantern2", "harbour_mas", "lantern.shine"};
    // Told of the notes' number or not, the index's way orders its matches on its own or walks
    // the list index, depending on how large a share of the notes they are.
    const int live = int(scalar(db, "SELECT COUNT(*) FROM entries_index WHERE is_deleted = 0 AND is_archived = 0"));
    for (const QString& q : queries) {
        const QStringList whole = ids(runTask(db.searchEntries(q)));
        for (const ListSearch::Route route :
             {ListSearch::Route::walkOnly, ListSearch::Route::indexOnly, ListSearch::Route::automatic}) {
            for (const int liveNotes : {0, live}) {
                for (const int pageSize : {1, 7, 50}) {
                    ListSearch search(db, q, liveNotes, route);
                    EXPECT_EQ(pages(search, pageSize), whole) << q.toStdString() << " route " << int(route)
                                                              << " of " << liveNotes << " pages of " << pageSize;
                    EXPECT_TRUE(search.atEnd());
                }
            }
        }
    }
}

TEST(ListSearch, APageOfACommonWordReadsAboutAPageOfRows) {
    auto& db = DatabaseService::instance();
    bulkRows(db, 3000, [](int i) { return QStringLiteral("lantern number %1").arg(i); });
    ListSearch search(db, QStringLiteral("lantern"));
    EXPECT_EQ(runTask(search.next(50)).size(), 50u);
    EXPECT_FALSE(search.atEnd());
    EXPECT_LT(search.rowsRead(), 200);
    EXPECT_EQ(runTask(search.next(50)).size(), 50u);
    EXPECT_LT(search.rowsRead(), 400);
}

// Rows beyond ASCII go through the full-text rules one by one, the slowest rows for the walk.
TEST(ListSearch, ALongWalkGivesTheLoopItsTurnsAndStopsOnceUnwanted) {
    auto& db = DatabaseService::instance();
    constexpr int kRows = 3000;
    bulkRows(db, kRows,
             [](int i) { return QStringLiteral("Ärger und Ärger, Seite %1. ").arg(i).repeated(160); });

    // The time between two turns is this thread's processor time (threadCpuMs).
    int turns = 0;
    bool walking = true;
    double lastTurn = threadCpuMs();
    double longest = 0;
    std::function<void()> tick = [&] {
        ++turns;
        const double now = threadCpuMs();
        longest = std::max(longest, now - std::exchange(lastTurn, now));
        if (walking) QMetaObject::invokeMethod(QCoreApplication::instance(), tick, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), tick, Qt::QueuedConnection);
    ListSearch whole(db, QStringLiteral("nothing"), 0, ListSearch::Route::walkOnly);
    lastTurn = threadCpuMs();
    EXPECT_TRUE(runTask(whole.next(50)).empty());
    walking = false;
    EXPECT_EQ(whole.rowsRead(), kRows);
    EXPECT_GT(turns, 2);
#if !defined(__SANITIZE_ADDRESS__) // times under the sanitizers say nothing of the app's
    EXPECT_LT(longest, 16) << "ms between two turns of the loop";
#endif

    int asked = 0;
    ListSearch unwanted(db, QStringLiteral("nothing"), 0, ListSearch::Route::walkOnly);
    EXPECT_TRUE(runTask(unwanted.next(50, [&] { return ++asked < 2; })).empty());
    EXPECT_EQ(asked, 2);
    EXPECT_LT(unwanted.rowsRead(), kRows);
    EXPECT_FALSE(unwanted.atEnd());
}

// A rare word among many notes: the walk hands over to the full-text index, and the pages go on
// from where the walk had got to.
TEST(ListSearch, ARareWordIsFoundThroughTheIndexWithoutWalkingEveryRow) {
    auto& db = DatabaseService::instance();
    constexpr int kRows = 6000;
    bulkRows(db, kRows, [](int i) {
        return (i % 100 == 0 ? QStringLiteral("lighthouse ") : QString()) +
               QStringLiteral("Ärger und Ärger, Seite %1. ").arg(i).repeated(40);
    });
    const QStringList whole = ids(runTask(db.searchEntries(QStringLiteral("lighthouse"))));
    ASSERT_EQ(whole.size(), kRows / 100);
    ListSearch search(db, QStringLiteral("lighthouse"), kRows);
    EXPECT_EQ(pages(search, 25), whole);
    EXPECT_LT(search.rowsRead(), kRows);
}

// A page given through the index goes on from where the last note given stood in the list, also
// once that note has left it (trashed, or deleted for good), whether the matches were put in order
// on their own or along the list index.
TEST(ListSearch, APageGoesOnAfterTheLastNoteGivenWhenThatNoteLeavesTheList) {
    auto& db = DatabaseService::instance();
    struct Case {
        const char* word;
        int liveNotes;
        bool gone; // deleted for good, else moved to the trash
    };
    const Case cases[] = {
        {"lantern", 0, false}, {"harbour", 0, true}, {"quayside", 1000, false}, {"beacon", 1000, true}};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 12; ++i)
            index(db, note(c * 12 + i, QStringLiteral("%1 %2").arg(QLatin1String(cases[c].word)).arg(i),
                           {.isPinned = i % 5 == 0}));
    for (const Case& c : cases) {
        const QString word = QLatin1String(c.word);
        const QStringList whole = ids(runTask(db.searchEntries(word)));
        ASSERT_EQ(whole.size(), 12);
        ListSearch search(db, word, c.liveNotes, ListSearch::Route::indexOnly);
        const std::vector<Entry> first = runTask(search.next(4));
        ASSERT_EQ(ids(first), whole.mid(0, 4)) << c.word;
        if (c.gone)
            runTask(db.deleteEntry(first.back().id()));
        else
            index(db, first.back().copyWith({.isDeleted = true}));
        EXPECT_EQ(ids(runTask(search.next(4))), whole.mid(4, 4)) << c.word;
        EXPECT_EQ(pages(search, 4), whole.mid(8)) << c.word;
    }
}
