// The home list's search: page by page it gives what the whole search gives, in list order, by
// either of its two ways; a page of a common word costs about a page of rows; a long walk gives
// the loop its turns and stops once nobody wants it.
#include "services/store/ListSearch.h"
#include "DbTestSupport.h"
#include "RunTask.h"
#include "services/store/DatabaseService.h"

#include <QCoreApplication>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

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
    for (const QString& q : queries) {
        const QStringList whole = ids(runTask(db.searchEntries(q)));
        for (const ListSearch::Route route :
             {ListSearch::Route::walkOnly, ListSearch::Route::indexOnly, ListSearch::Route::automatic}) {
            for (const int pageSize : {1, 7, 50}) {
                ListSearch search(db, q, 0, route);
                EXPECT_EQ(pages(search, pageSize), whole)
                    << q.toStdString() << " route " << int(route) << " pages of " << pageSize;
                EXPECT_TRUE(search.atEnd());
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
             [](int i) { return QStringLiteral("Ärger und Ärger, Seite %1. ").arg(i).repeated(40); });

    int turns = 0;
    bool walking = true;
    std::function<void()> tick = [&] {
        ++turns;
        if (walking) QMetaObject::invokeMethod(QCoreApplication::instance(), tick, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), tick, Qt::QueuedConnection);
    ListSearch whole(db, QStringLiteral("nothing"), 0, ListSearch::Route::walkOnly);
    EXPECT_TRUE(runTask(whole.next(50)).empty());
    walking = false;
    EXPECT_EQ(whole.rowsRead(), kRows);
    EXPECT_GT(turns, 2);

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
