#include "QtPrinters.h"
#include "RunTask.h"
#include "services/ai/KnowledgeGraphService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {
Entry stored(const QString& id) {
    // Dereferences the lookup result directly, so it assumes the id is in the store.
    return *runTask(DatabaseService::instance().getEntryById(id));
}

QByteArray fileBytes(const Entry& e) {
    QFile f(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') + *e.filename());
    // Gives empty bytes when the file can't be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every candidate carries the tag "garden", the same tag as the fixture note.
Entry related(const char* id, const char* content) {
    return Entry(QString::fromUtf8(content),
                 {.id = QString::fromLatin1(id), .tags = QStringList{QStringLiteral("garden")}});
}

QStringList urls(const Entry& e) {
    QStringList out;
    for (const LinkData& l : e.links())
        out << l.url();
    return out;
}

class Relationships : public ::testing::Test {
protected:
    // The note is read back after insertion so the tests start from what the store returned rather
    // than the in-memory copy.
    Relationships() {
        const Entry n(
            QStringLiteral("Garden plan"),
            {.tags = QStringList{QStringLiteral("garden")},
             .links = QList<LinkData>{
                 LinkData(QStringLiteral("https://example.org/seeds"), {.title = QStringLiteral("Seeds")}),
                 LinkData(QStringLiteral("lorelight://entry/old"), {.title = QStringLiteral("Old one")})}});
        runTask(DatabaseService::instance().insertEntry(n));
        note = stored(n.id());
    }
    FakeScheduler time;
    std::optional<Entry> note;
};
} // namespace

TEST_F(Relationships, ANewSetOfRelatedNotesIsStoredAfterTheOtherLinks) {
    const QList<Entry> candidates{related("r1", "Garden plan\nmore"), related("r2", "")};
    const Entry result = runTask(KnowledgeGraphService::instance().updateRelationships(*note, candidates));

    const Entry back = stored(note->id());
    for (const Entry* e : {&result, &back}) {
        EXPECT_EQ(urls(*e), (QStringList{QStringLiteral("https://example.org/seeds"),
                                         QStringLiteral("lorelight://entry/r1"),
                                         QStringLiteral("lorelight://entry/r2")}));
        ASSERT_EQ(e->links().size(), 3);
        EXPECT_EQ(e->links()[0].title(), QStringLiteral("Seeds"));
        // The r1 title is the first line of its content; r2 has no content and gets the fallback
        // title "Related note".
        EXPECT_EQ(e->links()[1].title(), QStringLiteral("Garden plan"));
        EXPECT_EQ(e->links()[2].title(), QStringLiteral("Related note"));
        // fetchedAt is the fake clock's current time, and no fetched page content is attached.
        EXPECT_EQ(e->links()[1].fetchedAt(), Timestamp::nowLocal());
        EXPECT_FALSE(e->links()[1].content().has_value());
    }
}

TEST_F(Relationships, TheSameSetInAnotherOrderIsNotWrittenAgain) {
    const QList<Entry> candidates{related("r1", "One"), related("r2", "Two")};
    const Entry first = runTask(KnowledgeGraphService::instance().updateRelationships(*note, candidates));
    const QByteArray before = fileBytes(first);

    // Moving the clock means any rewrite would stamp new fetch times, so equal file bytes show
    // that nothing was written.
    time.advance(std::chrono::hours(1));
    const QList<Entry> reordered{related("r2", "Renamed"), related("r1", "Also renamed")};
    const Entry again = runTask(KnowledgeGraphService::instance().updateRelationships(first, reordered));
    EXPECT_EQ(fileBytes(stored(note->id())), before);
    // The titles also stay those of the first run, not the renamed candidates'.
    EXPECT_EQ(again.links()[1].title(), QStringLiteral("One"));
}

TEST_F(Relationships, FindingNothingKeepsTheLinksThatWereThere) {
    // One candidate shares nothing; the other shares the tag but is deleted. Neither is linked,
    // and the old entry link survives.
    const Entry result = runTask(KnowledgeGraphService::instance().updateRelationships(
        *note, {Entry(QStringLiteral("Nothing in common")),
                Entry(QStringLiteral("Garden"),
                      {.tags = QStringList{QStringLiteral("garden")}, .isDeleted = true})}));
    EXPECT_EQ(urls(result), (QStringList{QStringLiteral("https://example.org/seeds"),
                                         QStringLiteral("lorelight://entry/old")}));
    EXPECT_EQ(urls(stored(note->id())), urls(result));
}
