// Note operations that write file and row together, and reading a whole note back by id.
#include "DbTestSupport.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/store/VersioningService.h"

#include <QDir>
#include <QFile>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

using namespace dbtest;

TEST(DatabaseNotes, InsertWritesTheFileThenTheRowAndTheWholeNoteReadsBack) {
    auto& db = DatabaseService::instance();
    const QString body = QString(700, QLatin1Char('z')) + QStringLiteral("\ntail");
    const Entry e = note(1, QStringLiteral("Trip plan\n") + body,
                         {.links = QList<LinkData>{LinkData("https://example.org", {.title = "Example"})},
                          .filename = "stale/name.md"});
    EXPECT_EQ(runTask(db.insertEntry(e)), 1);

    const auto rel = runTask(db.getFilenameById(e.id()));
    ASSERT_TRUE(rel.has_value());
    EXPECT_EQ(*rel, QStringLiteral("2024-01-02-09-00-trip-plan.md")); // a new name, not the one it carried
    EXPECT_TRUE(fileExists(*rel));

    const auto whole = runTask(db.getEntryById(e.id()));
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->content(), e.content());
    ASSERT_EQ(whole->links().size(), 1);
    EXPECT_EQ(whole->filename(), rel);
    EXPECT_EQ(runTask(db.getAllEntries())[0].content().size(), 500);
    EXPECT_EQ(runTask(db.getEntryById("unknown")), std::nullopt);
}

TEST(DatabaseNotes, UpdateKeepsTheFileNameAndMovesBetweenFolders) {
    auto& db = DatabaseService::instance();
    const Entry e = note(1, QStringLiteral("Groceries"));
    runTask(db.insertEntry(e));
    const Entry stored = *runTask(db.getEntryById(e.id()));
    const QString rel = *stored.filename();

    runTask(db.updateEntry(stored.copyWith({.content = QStringLiteral("Different first line")})));
    EXPECT_EQ(runTask(db.getFilenameById(e.id())), rel);

    runTask(db.updateEntry(stored.copyWith({.isArchived = true})));
    EXPECT_EQ(runTask(db.getFilenameById(e.id())), QStringLiteral("archive/") + rel);
    EXPECT_FALSE(fileExists(rel));
    EXPECT_TRUE(fileExists(QStringLiteral("archive/") + rel));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), 1);
    EXPECT_EQ(runTask(db.getArchivedEntries()).size(), 1u);
}

TEST(DatabaseNotes, MissingFileIsPurgedOnceWhileAPresentButUnreadableFileKeepsItsRow) {
    auto& db = DatabaseService::instance();
    const Entry gone = note(1, QStringLiteral("Soon gone"));
    const Entry damaged = note(2, QStringLiteral("Soon damaged"));
    const Entry badBytes = note(3, QStringLiteral("Soon undecodable"));
    for (const Entry& e : {gone, damaged, badBytes})
        runTask(db.insertEntry(e));
    const QString goneRel = *runTask(db.getFilenameById(gone.id()));
    const QString damagedRel = *runTask(db.getFilenameById(damaged.id()));
    const QString badRel = *runTask(db.getFilenameById(badBytes.id()));

    ASSERT_TRUE(QFile::remove(notesDir() + QLatin1Char('/') + goneRel));
    writeFile(damagedRel, "no header at all\n");
    writeFile(badRel, "---\nid: " + badBytes.id().toUtf8() +
                          "\ncreatedAt: 2024-01-04T09:00:00.000\n"
                          "updatedAt: 2024-01-04T09:00:00.000\n---\n\n\xc3\x28 broken\n");

    ConsoleCapture console;
    EXPECT_EQ(runTask(db.getEntryById(gone.id())), std::nullopt);
    EXPECT_TRUE(console.contains(QStringLiteral("Index entry for %1 missing file (%2). Purging index entry.")
                                     .arg(gone.id(), goneRel)));
    EXPECT_EQ(runTask(db.getFilenameById(gone.id())), std::nullopt);
    console.clear();
    EXPECT_EQ(runTask(db.getEntryById(gone.id())), std::nullopt);
    EXPECT_FALSE(console.contains(QStringLiteral("Purging")));

    for (const auto& [e, rel] : {std::pair{damaged, damagedRel}, std::pair{badBytes, badRel}}) {
        console.clear();
        EXPECT_EQ(runTask(db.getEntryById(e.id())), std::nullopt);
        EXPECT_EQ(runTask(db.getFilenameById(e.id())), rel) << rel.toStdString();
        EXPECT_TRUE(fileExists(rel));
        EXPECT_TRUE(console.contains(QStringLiteral("[ERROR  ] [Database]"))) << rel.toStdString();
        EXPECT_FALSE(console.contains(QStringLiteral("Purging")));
    }
}

TEST(DatabaseNotes, DeleteRemovesFileAndRowAndAlwaysLogsTheDeletion) {
    FixedClock clock(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10), Qt::LocalTime));
    auto& db = DatabaseService::instance();
    const Entry e = note(1, QStringLiteral("Delete me"));
    runTask(db.insertEntry(e));
    const QString rel = *runTask(db.getFilenameById(e.id()));

    runTask(db.deleteEntry(e.id()));
    runTask(db.deleteEntry(QStringLiteral("never-indexed")));
    EXPECT_FALSE(fileExists(rel));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), 0);

    auto log = runTask(db.getPermanentlyDeletedLog());
    std::sort(log.begin(), log.end(), [](auto& a, auto& b) { return a.id < b.id; });
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].id, e.id() < QStringLiteral("never-indexed") ? e.id() : QStringLiteral("never-indexed"));
    EXPECT_EQ(log[0].deletedAt, QStringLiteral("2024-05-06T07:08:09.010"));

    runTask(db.clearDeletedLog(e.id()));
    log = runTask(db.getPermanentlyDeletedLog());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, QStringLiteral("never-indexed"));

    runTask(db.insertEntry(note(2, QStringLiteral("kept file"))));
    runTask(db.clearAllEntries());
    EXPECT_EQ(runTask(db.getAllEntriesCount()), 0);
    EXPECT_TRUE(runTask(db.getPermanentlyDeletedLog()).empty());
    EXPECT_EQ(QDir(notesDir()).entryList({"*.md"}, QDir::Files).size(), 1);
}

// The purge removes only the row it read: a write that gives the note a new file while the purge
// is under way (here at the moment its warning is logged) keeps its new row.
TEST(DatabaseNotes, PurgeOfAMissingFileSparesARowWrittenMeanwhile) {
    auto& db = DatabaseService::instance();
    const Entry e = note(1, QStringLiteral("Moved meanwhile"));
    runTask(db.insertEntry(e));
    const QString rel = *runTask(db.getFilenameById(e.id()));
    ASSERT_TRUE(QFile::remove(notesDir() + QLatin1Char('/') + rel));
    writeFile(QStringLiteral("archive/moved.md"), "kept");

    bool rewrote = false;
    const auto previous = Console::setSink([&](const QString& line) {
        if (rewrote || !line.contains(QLatin1String("Purging index entry."))) return;
        rewrote = true;
        SQLite::Statement q(connection(db),
                            "UPDATE entries_index SET filename = 'archive/moved.md' WHERE id = ?");
        q.bind(1, e.id().toStdString());
        q.exec();
    });
    EXPECT_EQ(runTask(db.getEntryById(e.id())), std::nullopt);
    Console::setSink(previous);
    EXPECT_TRUE(rewrote);
    EXPECT_EQ(runTask(db.getFilenameById(e.id())), QStringLiteral("archive/moved.md"));
}

// A note whose header could not be read comes back with id, creation time and body only. Saving it
// keeps the file's old text in the version history, the first time only, and keeps the note in
// the folder it was read from.
TEST(DatabaseNotes, SavingARecoveredNoteKeepsItsOldTextAndItsFolder) {
    auto& db = DatabaseService::instance();
    struct Case {
        QString rel;
        bool skill;
    };
    const Case cases[] = {{QStringLiteral("2024-01-05-10-00-plain.md"), false},
                          {QStringLiteral("skills/2024-01-05-10-00-SKILL-tidy.md"), true},
                          {QStringLiteral("trash/2024-01-05-10-00-binned.md"), false},
                          {QStringLiteral("archive/2024-01-05-10-00-kept.md"), false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel.toStdString());
        const QString id = QStringLiteral("recovered-%1").arg(++n);
        // YAML refuses the alias, so the header goes to recovery and its tags and update time with it.
        const QByteArray old =
            "---\r\nid: " + id.toUtf8() +
            "\r\ncreatedAt: 2024-01-05T10:00:00.000\r\nupdatedAt: 2024-03-01T12:00:00.000\r\n"
            "base: &b work\r\ntags:\r\n  - *b\r\n  - skill\r\n  - skill-replace\r\n"
            "pinned: false\r\narchived: false\r\n---\r\n\r\n# Tidy\r\n\r\nMake it tidy.";
        writeFile(c.rel, old);
        runTask(db.verifyAndSyncIndex());
        Platform::preferences().remove(QString::fromLatin1(DatabaseService::kVerifiedCountKey));
        const auto read = runTask(db.getEntryById(id));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->tags().contains(QStringLiteral("skill")), c.skill);

        runTask(db.updateEntry(*read));
        EXPECT_EQ(runTask(db.getFilenameById(id)), c.rel);
        EXPECT_TRUE(fileExists(c.rel));
        auto versions = runTask(VersioningService::instance().getVersions(id));
        ASSERT_EQ(versions.size(), 1);
        EXPECT_EQ(versions[0].content().toUtf8(), old);
        EXPECT_EQ(versions[0].reason(), QStringLiteral("Before rewriting a recovered file"));

        // Written whole now, the file reads without recovery, and the next save keeps no version.
        const auto again = runTask(db.getEntryById(id));
        ASSERT_TRUE(again.has_value());
        runTask(db.updateEntry(again->copyWith({.content = QStringLiteral("# Tidy\n\nChanged")})));
        EXPECT_EQ(runTask(VersioningService::instance().getVersions(id)).size(), 1);
        EXPECT_EQ(runTask(db.getFilenameById(id)), c.rel);
    }
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), 4);
}
