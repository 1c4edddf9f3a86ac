// The tag and topic lists read through the trigram tag index give exactly the notes of their
// substring tests; a file made before the index gets it filled while notes keep changing.
#include "services/store/TagIndex.h"
#include "DbTestSupport.h"
#include "RunTask.h"
#include "services/store/DatabaseService.h"
#include "services/store/IndexSchema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

// Gives a note without a filename its id plus ".md", writes its row through _updateIndex and
// returns the note as written, so tests compare ids against what was stored.
Entry indexed(DatabaseService& db, Entry e) {
    if (!e.filename()) e = e.copyWith({.filename = e.id() + QStringLiteral(".md")});
    runTask(db._updateIndex(e));
    return e;
}

// Binds arg to the first parameter and collects the first column of every row, then sorts the ids
// so two queries with different row orders compare equal.
std::vector<qint64> rowids(SQLite::Database& db, const std::string& sql, const std::string& arg) {
    SQLite::Statement q(db, sql);
    q.bind(1, arg);
    std::vector<qint64> out;
    while (q.executeStep())
        out.push_back(q.getColumn(0).getInt64());
    std::sort(out.begin(), out.end());
    return out;
}

// The rows the index finds for a text against the rows holding it, by the substring test alone.
void expectIndexAgreesWithLike(SQLite::Database& db, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        // The second argument asks for a MATCH expression of the text; a missing one fails the
        // text outright, since the comparison below would mean nothing.
        const auto match = TagIndex::containing(QString::fromStdString(text), true);
        ASSERT_TRUE(match) << text;
        // LOWER folds only ASCII letters, so the trigram table has to follow the same folding to
        // give exactly these rows.
        EXPECT_EQ(
            rowids(db, "SELECT rowid FROM entries_tags WHERE entries_tags MATCH ?", match->toStdString()),
            rowids(db,
                   "SELECT rowid FROM entries_index WHERE LOWER(tags) LIKE '%' || ?1 || '%'"
                   " OR LOWER(categories) LIKE '%' || ?1 || '%'",
                   text))
            << text;
    }
}

} // namespace

TEST(TagIndex, TagAndTopicListsKeepTheirSubstringMeaning) {
    auto& db = DatabaseService::instance();
    const Entry work = indexed(db, note(1, "w", {.tags = QStringList{"work"}}));
    const Entry homework = indexed(db, note(2, "h", {.tags = QStringList{"Homework"}, .isArchived = true}));
    indexed(db, note(3, "t", {.tags = QStringList{"work"}, .isDeleted = true}));
    const Entry pinned = indexed(db, note(0, "p", {.tags = QStringList{"networking"}, .isPinned = true}));
    const Entry umlaut = indexed(db, note(4, "u", {.tags = QStringList{"Über"}}));
    const Entry plans = indexed(db, note(5, "c", {.categories = QStringList{"Travel Plans"}}));
    const Entry wok = indexed(db, note(6, "k", {.tags = QStringList{"wok"}}));
    const Entry quoted = indexed(db, note(7, "q", {.tags = QStringList{"say \"hi\""}}));
    // The index must be ready here, so the lists below are read through it and not by reading
    // every row.
    ASSERT_TRUE(TagIndex::ready(connection(db)));

    // The expected lists put the pinned note first, then higher-numbered notes before lower ones;
    // "networking" and "Homework" show that a tag matches anywhere inside a tag.
    const std::vector<std::pair<QString, QStringList>> byTag = {
        {"work", {pinned.id(), homework.id(), work.id()}}, // archived in, trash out, pinned first
        {"WORK", {pinned.id(), homework.id(), work.id()}}, // ASCII letters in any case
        {"über", {}},                                      // other letters only as written
        {"Über", {umlaut.id()}},
        {"wo", {pinned.id(), wok.id(), homework.id(), work.id()}}, // shorter than a trigram
        {"w_k", {wok.id()}},                                       // LIKE's wildcards stay wildcards
        {"\"hi\"", {quoted.id()}},
        {"Travel", {}}, // tags only, not categories
    };
    for (const auto& [tag, expected] : byTag)
        EXPECT_EQ(ids(runTask(db.getEntriesByTag(tag))), expected) << tag.toStdString();

    // A topic matches a whole tag or category name, trimmed and in any ASCII case, among live
    // notes only: "travel" finds nothing, yet "work" finds the note tagged "work" and not
    // "networking".
    const std::vector<std::pair<QString, QStringList>> byTopic = {
        {"travel plans", {plans.id()}},
        {" TRAVEL PLANS ", {plans.id()}},
        {"travel", {}},
        {"homework", {}}, // archived is not live
        {"wok", {wok.id()}},
        {"work", {work.id()}},
    };
    for (const auto& [topic, expected] : byTopic)
        EXPECT_EQ(ids(runTask(db.getEntriesByTopic(topic))), expected) << topic.toStdString();
}

// Builds a file without the tag index: n0, n3, n6 and n9 are tagged "work,skill", the others
// "homework", and the even ones carry the category "Travel Plans".
TEST(TagIndex, FillingAnOlderFileKeepsUpWithWritesOnEitherSideOfTheMark) {
    QTemporaryDir dir;
    SQLite::Database db(dir.filePath("old.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    IndexSchema::create(db);
    TagIndex::drop(db);
    SQLite::Statement add(db, "INSERT INTO entries_index (id, tags, categories, created_at, updated_at)"
                              " VALUES (?, ?, ?, 'c', 'u')");
    for (int i = 0; i < 12; ++i) {
        add.reset();
        add.bind(1, "n" + std::to_string(i));
        add.bind(2, i % 3 == 0 ? "work,skill" : "homework");
        add.bind(3, i % 2 == 0 ? "Travel Plans" : "");
        add.exec();
    }
    TagIndex::addForFilling(db);
    EXPECT_FALSE(TagIndex::ready(db));
    // One step of five rows leaves rows unfilled, so the writes below land both among rows already
    // filled and rows not yet reached.
    ASSERT_TRUE(TagIndex::fillStep(db, 5));

    // Below the mark, above it, new rows, gone rows.
    db.exec("UPDATE entries_index SET tags = 'garden' WHERE id = 'n1'");
    db.exec("UPDATE entries_index SET tags = 'gardening' WHERE id = 'n9'");
    db.exec("DELETE FROM entries_index WHERE id IN ('n0', 'n10')");
    db.exec(
        "INSERT INTO entries_index (id, tags, created_at, updated_at) VALUES ('n12', 'garden', 'c', 'u')");
    // fillStep returns false once nothing is left to fill; the empty loop just runs it to the end.
    while (TagIndex::fillStep(db, 4)) {
    }
    EXPECT_TRUE(TagIndex::ready(db));
    // A write after the fill must reach the index as well: "Skillset" contains "skill", so n2
    // joins the rows found by "skill".
    db.exec("UPDATE entries_index SET categories = 'Skillset' WHERE id = 'n2'");
    expectIndexAgreesWithLike(db, {"work", "homework", "garden", "gardening", "skill", "travel plans"});
}

// A note saved between every two steps of the fill, as while a rebuild fills the index: the fill
// still ends, with every row in.
TEST(TagIndex, FillEndsWhileANoteIsSavedBetweenEveryTwoSteps) {
    QTemporaryDir dir;
    SQLite::Database db(dir.filePath("old.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    IndexSchema::create(db);
    TagIndex::drop(db);
    SQLite::Statement add(db, "INSERT INTO entries_index (id, tags, created_at, updated_at) VALUES (?, ?, 'c', 'u')");
    // n is the next row's number; odd rows are tagged "work", even ones "garden".
    int n = 0;
    const auto save = [&] {
        add.reset();
        add.bind(1, "n" + std::to_string(n));
        add.bind(2, n % 2 ? "work" : "garden");
        add.exec();
        ++n;
    };
    for (int i = 0; i < 10; ++i)
        save();
    TagIndex::addForFilling(db);
    int steps = 0;
    // Each step fills four rows while one new row arrives, so the fill should catch up; the cap of
    // 50 turns a fill that never ends into a failed check rather than a hang.
    while (TagIndex::fillStep(db, 4) && steps < 50) {
        ++steps;
        save();
    }
    EXPECT_LT(steps, 50);
    EXPECT_TRUE(TagIndex::ready(db));
    expectIndexAgreesWithLike(db, {"work", "garden"});
}

TEST(TagIndex, AnOpenedOlderFileIsFilledWhileTheLoopTurns) {
    {
        SQLite::Database old(DatabaseService::databasePath().toStdString(),
                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        IndexSchema::create(old);
        TagIndex::drop(old);
        old.exec("INSERT INTO entries_index (id, filename, tags, created_at, updated_at)"
                 " VALUES ('a', 'a.md', 'work', '2024-01-02T09:00:00.000', '2024-01-02T09:00:00.000'),"
                 " ('b', 'b.md', 'homework', '2024-01-01T09:00:00.000', '2024-01-01T09:00:00.000')");
        // The file carries the current schema version while its tag index stays dropped.
        IndexSchema::setUserVersion(old, IndexSchema::kVersion);
    }
    auto& db = DatabaseService::instance();
    SQLite::Database& conn = connection(db);
    // Until the index holds every row the lists read the rows themselves.
    EXPECT_EQ(ids(runTask(db.getEntriesByTag("work"))), (QStringList{"a", "b"}));
    QElapsedTimer waited;
    waited.start();
    // The fill runs as the event loop turns, so events are pumped for up to five seconds until it
    // is done.
    while (!TagIndex::ready(conn) && waited.elapsed() < 5000)
        QCoreApplication::processEvents();
    ASSERT_TRUE(TagIndex::ready(conn));
    expectIndexAgreesWithLike(conn, {"work", "homework"});
    // Once read through the filled index, the list gives the same notes in the same order.
    EXPECT_EQ(ids(runTask(db.getEntriesByTag("work"))), (QStringList{"a", "b"}));
}
