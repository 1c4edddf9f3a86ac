/*
 * Checks the Markdown note store against real files in the test notes folder. The tests cover how
 * the store lays out folders, names new notes from creation time and first line, picks a folder
 * from a note's state, numbers clashing names, moves files when state changes, lists and reads
 * notes, and keeps every path inside the notes folder. Writes and reads return tasks that runTask
 * drives to completion, giving back the value or letting an exception out, so errors are checked
 * with EXPECT_THROW around runTask. Several tests capture console output and check exact log
 * lines, and others compare raw file bytes to show a file was left untouched.
 */
#include "services/store/MarkdownStorageService.h"
#include "StoreFiles.h"

#include "FakeScheduler.h"
#include "FileSizeLimit.h"
#include "NoteAssertions.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "platform/Console.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {
// Builds a note whose creation and update times are the same parsed instant, so the name prefix
// comes from a known time. The literal must parse, because the optional is dereferenced unchecked.
Entry noteAt(const char16_t* created, const QString& content, Entry::Fields extra = {}) {
    extra.createdAt = *Timestamp::parseIso(created);
    extra.updatedAt = extra.createdAt;
    return Entry(content, extra);
}

TEST(MarkdownStorageService, InitializeLaysOutTheFolders) {
    ConsoleCapture console;
    runTask(store().initialize());
    // The store's folders sit in the parent of the notes folder, so docs is that parent.
    const QString docs = QDir(store().notesDir()).absoluteFilePath(QStringLiteral(".."));
    for (const char* f :
         {"notes", "notes/archive", "notes/trash", "notes/skills", "images", "audio", ".thumbnails"})
        EXPECT_TRUE(QDir(docs + u'/' + QLatin1String(f)).exists()) << f;
    EXPECT_TRUE(store().imagesDir().endsWith(QLatin1String("/Documents/images")));
}

// Names are a 17-character time prefix such as "2024-03-05-09-07-" followed by a slug of the first
// line. Seconds and milliseconds are dropped, letters are lowercased, runs of spaces and
// punctuation collapse to one hyphen, and URLs are removed. Letters outside ASCII are dropped, so
// the Cyrillic line leaves nothing and falls back to "note". Empty content falls back to
// voice-note, photo-note or note, depending on what the note holds.
TEST(MarkdownStorageService, FileNamesFromCreationTimeAndFirstLine) {
    const QList<ImageData> oneImage{ImageData(QStringLiteral("p.jpg"))};
    const struct {
        Entry note;
        const char* name;
    } cases[] = {
        {noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Meeting notes: Q3 plan!\nmore")),
         "2024-03-05-09-07-meeting-notes-q3-plan.md"},
        {noteAt(u"2024-03-05T09:07:59.999Z", QStringLiteral("https://example.com/page")),
         "2024-03-05-09-07-note.md"},
        {noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Read https://x.test/a?b=c now")),
         "2024-03-05-09-07-read-now.md"},
        {noteAt(u"2024-03-05T09:07:00.000", QString(), {.audioPath = QStringLiteral("/a/r.m4a")}),
         "2024-03-05-09-07-voice-note.md"},
        {noteAt(u"2024-03-05T09:07:00.000", QString(), {.images = oneImage}),
         "2024-03-05-09-07-photo-note.md"},
        {noteAt(u"2024-03-05T09:07:00.000", QString()), "2024-03-05-09-07-note.md"},
        {noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Привет мир")), "2024-03-05-09-07-note.md"},
        {noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("  Café   au\u00a0lait -- _ok_ \n")),
         "2024-03-05-09-07-caf-au-lait-_ok_.md"},
        // Cut at 50 characters, the cut ends in a hyphen, which goes.
        {noteAt(u"2024-03-05T09:07:00.000",
                QStringLiteral("abcdefghi abcdefghi   abcdefghi abcdefghi abcdefghi more")),
         "2024-03-05-09-07-abcdefghi-abcdefghi-abcdefghi-abcdefghi-abcdefghi.md"},
        {noteAt(u"2024-11-30T23:05:00.000", QStringLiteral("Summarise"),
                {.tags = QStringList{QStringLiteral("skill")}, .isDeleted = true}),
         "2024-11-30-23-05-SKILL-summarise.md"},
    };
    for (const auto& c : cases) {
        // A skill tag adds SKILL- after the time prefix, and being deleted does not change the
        // name.
        EXPECT_EQ(MarkdownStorageService::generateFilename(c.note), QString::fromUtf8(c.name));
        // This is the longest possible name: 17 for the time prefix, 6 for "SKILL-", 50 for the
        // slug and 3 for ".md", 76 in all. In the 50-character case, five nine-letter words with
        // their hyphens fill exactly 50 because the triple space collapsed to one hyphen, and that
        // last hyphen is removed.
        EXPECT_LE(MarkdownStorageService::generateFilename(c.note).size(), 17 + 6 + 50 + 3);
    }
}

// The folder follows a precedence: a skill tag wins over deletion, and deletion wins over
// archiving. An active note gets the empty string, meaning the top of the notes folder.
TEST(MarkdownStorageService, FoldersFollowTheNoteState) {
    const QStringList skill{QStringLiteral("skill")};
    EXPECT_EQ(MarkdownStorageService::folderForEntry(Entry(QString())), QString());
    EXPECT_EQ(MarkdownStorageService::folderForEntry(Entry(QString(), {.isArchived = true})),
              QStringLiteral("archive"));
    EXPECT_EQ(
        MarkdownStorageService::folderForEntry(Entry(QString(), {.isDeleted = true, .isArchived = true})),
        QStringLiteral("trash"));
    EXPECT_EQ(MarkdownStorageService::folderForEntry(Entry(QString(), {.tags = skill, .isDeleted = true})),
              QStringLiteral("skills"));
}

// A clashing name gets -2, then -3, before .md. The minute prefix is the same for all three notes
// because seconds are not part of the name.
TEST(MarkdownStorageService, NewNotesGetFreeNamesAndKeepThemForLife) {
    const Entry a = noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Same title"));
    const Entry b = noteAt(u"2024-03-05T09:07:30.000", QStringLiteral("Same title"));
    const Entry c = noteAt(u"2024-03-05T09:07:45.000", QStringLiteral("Same title"));
    const QString relA = runTask(store().writeEntry(a));
    EXPECT_EQ(relA, QStringLiteral("2024-03-05-09-07-same-title.md"));
    EXPECT_EQ(runTask(store().writeEntry(b)), QStringLiteral("2024-03-05-09-07-same-title-2.md"));
    EXPECT_EQ(runTask(store().writeEntry(c)), QStringLiteral("2024-03-05-09-07-same-title-3.md"));

    // The file records its own name; a changed first line keeps the name.
    const auto readA = runTask(store().readEntry(relA));
    ASSERT_TRUE(readA.has_value());
    EXPECT_EQ(readA->filename(), relA);
    const Entry edited = readA->copyWith({.content = QStringLiteral("Another title")});
    // Passing the current path keeps it, even though the first line, and so the generated name,
    // changed.
    EXPECT_EQ(runTask(store().writeEntry(edited, relA)), relA);
    EXPECT_EQ(runTask(store().readEntry(relA))->content(), QStringLiteral("Another title"));
    // Without an existing name a note always gets a new free one.
    EXPECT_EQ(runTask(store().writeEntry(edited)), QStringLiteral("2024-03-05-09-07-another-title.md"));
}

// Both write tasks are created before either is run to completion. The two names must still
// differ, and each file must hold the note that asked for it.
TEST(MarkdownStorageService, TwoFirstWritesInFlightGetDifferentNames) {
    const Entry a = noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Twin"));
    const Entry b = noteAt(u"2024-03-05T09:07:10.000", QStringLiteral("Twin"));
    auto first = store().writeEntry(a);
    auto second = store().writeEntry(b);
    const QString relA = runTask(std::move(first));
    const QString relB = runTask(std::move(second));
    EXPECT_NE(relA, relB);
    EXPECT_EQ(runTask(store().readEntry(relA))->id(), a.id());
    EXPECT_EQ(runTask(store().readEntry(relB))->id(), b.id());
}

TEST(MarkdownStorageService, ArchivingMovesTheFileAndRestoringMovesItBack) {
    const Entry note = noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Move me"));
    const QString rel = runTask(store().writeEntry(note));
    ConsoleCapture console;
    const QString archived = runTask(store().writeEntry(note.copyWith({.isArchived = true}), rel));
    EXPECT_EQ(archived, QStringLiteral("archive/") + rel);
    // A move is logged with the old and new paths joined by an arrow.
    EXPECT_TRUE(console.contains(QStringLiteral("MarkdownStorageService: Moved ") + rel +
                                 QStringLiteral(" → ") + archived));
    EXPECT_FALSE(QFile::exists(notesPath(rel)));
    EXPECT_TRUE(runTask(store().readEntry(archived))->isArchived());

    // A name taken in the target folder gets a number there.
    QFile::copy(notesPath(archived), notesPath(rel));
    const QString restored = runTask(store().writeEntry(note.copyWith({.isArchived = false}), archived));
    EXPECT_EQ(restored, QStringLiteral("2024-03-05-09-07-move-me-2.md"));
    EXPECT_FALSE(QFile::exists(notesPath(archived)));

    const QStringList skill{QStringLiteral("skill")};
    const Entry skillNote = noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Skill"), {.tags = skill});
    const QString skillRel = runTask(store().writeEntry(skillNote));
    // Skill notes live in skills/ and carry the SKILL- marker from their first write.
    EXPECT_EQ(skillRel, QStringLiteral("skills/2024-03-05-09-07-SKILL-skill.md"));
    // Deleting a skill note keeps its path, because the skill tag outranks deletion in the folder
    // choice.
    EXPECT_EQ(runTask(store().writeEntry(skillNote.copyWith({.isDeleted = true}), skillRel)), skillRel);
}

TEST(MarkdownStorageService, WriteNotificationRespectsSuppression) {
    QStringList heard;
    // The callback receives the note id after each write that is not suppressed.
    store().onEntryWritten = [&](const QString& id) { heard << id; };
    const Entry note = noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("x"), {.id = QStringLiteral("n1")});
    store().suppressNotifications();
    runTask(store().writeEntry(note));
    EXPECT_TRUE(heard.isEmpty());
    store().resumeNotifications();
    runTask(store().writeEntry(note));
    EXPECT_EQ(heard, QStringList{QStringLiteral("n1")});
    // The lambda holds a reference to heard, a local of this test. Clearing the callback keeps
    // writes in later tests from calling into a destroyed list.
    store().onEntryWritten = nullptr;
}

// Only .md files directly in the top level or the archive, trash and skills folders are listed. A
// file in a subfolder of archive, a .txt file and a copy under .versions are passed over, even
// though each holds note text.
TEST(MarkdownStorageService, ReadsOnlyNoteFilesOfTheFourFolders) {
    runTask(store().writeEntry(noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Top"))));
    runTask(
        store().writeEntry(noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Gone"), {.isDeleted = true})));
    const QByteArray text = readBytes(notesPath(QStringLiteral("2024-03-05-09-07-top.md")));
    QDir().mkpath(notesPath(QStringLiteral("archive/sub")));
    QFile f1(notesPath(QStringLiteral("archive/sub/deep.md")));
    ASSERT_TRUE(f1.open(QIODevice::WriteOnly));
    // deep.md is a valid note with only its body changed, so its location alone keeps it out.
    f1.write(QByteArray(text).replace("Top", "Deep"));
    f1.close();
    QFile f2(notesPath(QStringLiteral("note.txt")));
    ASSERT_TRUE(f2.open(QIODevice::WriteOnly));
    f2.write(text);
    f2.close();
    QDir().mkpath(notesPath(QStringLiteral(".versions")));
    QFile::copy(notesPath(QStringLiteral("2024-03-05-09-07-top.md")),
                notesPath(QStringLiteral(".versions/x.md")));

    EXPECT_EQ(store().listNoteFiles(), (QStringList{QStringLiteral("2024-03-05-09-07-top.md"),
                                                    QStringLiteral("trash/2024-03-05-09-07-gone.md")}));
    // readAllEntries returns the notes in listing order, top folder before trash.
    const QList<Entry> all = runTask(store().readAllEntries());
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].content(), QStringLiteral("Top"));
    EXPECT_EQ(all[1].content(), QStringLiteral("Gone"));

    ConsoleCapture console;
    EXPECT_FALSE(runTask(store().readEntry(QStringLiteral("missing.md"))).has_value());
    EXPECT_TRUE(console.contains(QStringLiteral("MarkdownStorageService: File not found: missing.md")));
    EXPECT_FALSE(runTask(store().entryExists(QStringLiteral("missing.md"))));
    EXPECT_TRUE(runTask(store().entryExists(QStringLiteral("trash/2024-03-05-09-07-gone.md"))));
    // Deletion is logged with the path relative to the notes folder.
    runTask(store().deleteEntry(QStringLiteral("trash/2024-03-05-09-07-gone.md")));
    EXPECT_TRUE(
        console.contains(QStringLiteral("MarkdownStorageService: Deleted trash/2024-03-05-09-07-gone.md")));
    EXPECT_FALSE(runTask(store().entryExists(QStringLiteral("trash/2024-03-05-09-07-gone.md"))));
    runTask(store().deleteEntry(QStringLiteral("trash/2024-03-05-09-07-gone.md"))); // missing: not an error
}

// Listing goes folder by folder, top level before trash, and orders names within a folder by
// character code. So "order-Zed" (Z is 0x5A) comes before "order-a" (0x61), and "order-a-1.md"
// comes before "order-a.md" because '-' (0x2D) sorts before '.' (0x2E). "order-été" comes after
// "order-b".
TEST(MarkdownStorageService, ListsEachFolderInTheOrderOfItsNames) {
    const QStringList made{QStringLiteral("trash/order-b.md"), QStringLiteral("order-\u00e9t\u00e9.md"),
                           QStringLiteral("order-b.md"),       QStringLiteral("order-a.md"),
                           QStringLiteral("trash/order-a.md"), QStringLiteral("order-Zed.md"),
                           QStringLiteral("order-a-1.md")};
    for (const QString& rel : made) {
        QFile f(notesPath(rel));
        // The files are left empty; only their names matter for listing.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << rel.toStdString();
    }
    QStringList listed = store().listNoteFiles();
    // Only the names this test made are compared.
    listed.removeIf([](const QString& rel) { return !rel.contains(QLatin1String("order-")); });
    EXPECT_EQ(listed, (QStringList{QStringLiteral("order-Zed.md"), QStringLiteral("order-a-1.md"),
                                   QStringLiteral("order-a.md"), QStringLiteral("order-b.md"),
                                   QStringLiteral("order-\u00e9t\u00e9.md"),
                                   QStringLiteral("trash/order-a.md"), QStringLiteral("trash/order-b.md")}));
    // The file-list form must give the same paths in the same order.
    EXPECT_EQ(store().listNoteFileList().toStringList(), store().listNoteFiles());
    for (const QString& rel : made)
        QFile::remove(notesPath(rel));
}

// Missing and unreadable are distinct statuses, and readEntryChecked adds the reason text.
TEST(MarkdownStorageService, ReadOutcomesTellMissingFromUnreadable) {
    using Status = MarkdownStorageService::ReadResult::Status;
    const QString rel = runTask(store().writeEntry(noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("ok"))));
    EXPECT_EQ(store().readEntryFile(rel).status, Status::Ok);
    EXPECT_EQ(store().readEntryFile(QStringLiteral("nope.md")).status, Status::Missing);

    QFile bad(notesPath(QStringLiteral("bad.md")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // A valid header is followed by the byte 0xff, which never occurs in UTF-8, so the file cannot
    // be decoded.
    bad.write(
        "---\nid: x\ncreatedAt: 2024-03-05T09:07:00.000\nupdatedAt: 2024-03-05T09:07:00.000\n---\n\xff\n");
    bad.close();
    const auto r = runTask(store().readEntryChecked(QStringLiteral("bad.md")));
    EXPECT_EQ(r.status, Status::Unreadable);
    EXPECT_EQ(r.error, QStringLiteral("invalid UTF-8"));
    // readEntry lets a decoding error reach its caller.
    EXPECT_THROW(runTask(store().readEntry(QStringLiteral("bad.md"))), std::runtime_error);

    QFile notNote(notesPath(QStringLiteral("plain.md")));
    ASSERT_TRUE(notNote.open(QIODevice::WriteOnly));
    notNote.write("no header");
    notNote.close();
    // A file without a header is also Unreadable. Unlike the decoding error above, readEntry turns
    // this case into an empty result rather than an exception.
    EXPECT_EQ(store().readEntryFile(QStringLiteral("plain.md")).status, Status::Unreadable);
    EXPECT_FALSE(runTask(store().readEntry(QStringLiteral("plain.md"))).has_value());
}

TEST(MarkdownStorageService, NeverTouchesPathsOutsideTheNotesFolder) {
    // A real file one level above the notes folder, which the "../outside.md" forms would reach.
    const QString outside = QDir(store().notesDir()).absoluteFilePath(QStringLiteral("../outside.md"));
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    // The unsafe paths are parent traversal, an absolute path, traversal hidden after archive/, an
    // unknown folder, a non-.md name, a bare ".md" and backslash separators. Delete refuses each
    // with invalid_argument, exists reports it absent, and a read gives Unreadable. A write
    // replaces it with a fresh name that passes isSafeNoteRelPath.
    const QString bad[] = {QStringLiteral("../outside.md"),
                           QStringLiteral("/etc/passwd.md"),
                           QStringLiteral("archive/../../outside.md"),
                           QStringLiteral("other/x.md"),
                           QStringLiteral("x.txt"),
                           QStringLiteral(".md"),
                           QStringLiteral("a\\..\\b.md")};
    for (const QString& rel : bad) {
        SCOPED_TRACE(rel.toStdString());
        EXPECT_THROW(runTask(store().deleteEntry(rel)), std::invalid_argument);
        EXPECT_FALSE(runTask(store().entryExists(rel)));
        EXPECT_EQ(store().readEntryFile(rel).status, MarkdownStorageService::ReadResult::Status::Unreadable);
        // An unsafe existing name is ignored: the note gets a fresh name inside the folder.
        const QString written = runTask(store().writeEntry(Entry(QStringLiteral("x")), rel));
        EXPECT_TRUE(MarkdownStorageService::isSafeNoteRelPath(written));
    }
    // The outside file keeps its bytes after every path was tried.
    EXPECT_EQ(readBytes(outside), QByteArray("keep me"));
    // Unlike a bad path, an id with path parts is refused with invalid_argument instead of being
    // replaced.
    EXPECT_THROW(runTask(store().writeEntry(Entry(QStringLiteral("x"), {.id = QStringLiteral("../v")}))),
                 std::invalid_argument);
}

// A write that breaks off must leave the previous file byte for byte, with no partial or temporary
// file beside it.
TEST(MarkdownStorageService, AFailedWriteLeavesTheOldFileWhole) {
    const Entry note =
        noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Original"), {.id = QStringLiteral("n1")});
    const QString rel = runTask(store().writeEntry(note));
    const QByteArray before = readBytes(notesPath(rel));

    {
        const FileSizeLimit limit(1024); // the new text breaks off mid-write
        EXPECT_THROW(runTask(store().writeEntry(note.copyWith({.content = QString(8000, u'x')}), rel)),
                     std::runtime_error);
    }

    EXPECT_EQ(readBytes(notesPath(rel)), before);
    // The listing includes hidden files, so a leftover temporary with a leading dot would also
    // show; only the note's own name may remain.
    QDirIterator leftovers(store().notesDir(), QDir::Files | QDir::Hidden);
    QStringList names;
    while (leftovers.hasNext())
        names << QFileInfo(leftovers.next()).fileName();
    EXPECT_EQ(names, QStringList{rel});
}

// The fixture folder holds damaged and hostile files; each becomes a note, a recovered note, or is
// skipped with a log line, and none stops the others from being read.
TEST(MarkdownStorageService, DamagedAndHostileFilesFromTheFixtureFolder) {
    FakeScheduler clock; // recovered notes without a creation time take "now"
    const QString from = QStringLiteral(LORELIGHT_FIXTURES "/notes");
    // Copies the fixture tree, hidden files and subfolders included, keeping each relative path so
    // files under archive/ and trash/ take their state from their folder.
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString rel = QDir(from).relativeFilePath(src);
        QDir().mkpath(QFileInfo(notesPath(rel)).absolutePath());
        ASSERT_TRUE(QFile::copy(src, notesPath(rel))) << rel.toStdString();
    }

    ConsoleCapture console;
    const QList<Entry> all = runTask(store().readAllEntries());
    // The notes are keyed by file name; equal sizes below show that no two notes share a filename.
    std::map<QString, Entry> byFile;
    for (const Entry& e : all)
        byFile.emplace(*e.filename(), e);
    EXPECT_EQ(byFile.size(), size_t(all.size()));

    ASSERT_TRUE(byFile.count(QStringLiteral("good.md")));
    EXPECT_EQ(byFile.at(QStringLiteral("good.md")).tags(), QStringList{QStringLiteral("work")});

    ASSERT_TRUE(byFile.count(QStringLiteral("bom.md")));
    EXPECT_EQ(byFile.at(QStringLiteral("bom.md")).id(), QStringLiteral("bom-1"));

    ASSERT_TRUE(byFile.count(QStringLiteral("bad-created.md")));
    const Entry recovered = byFile.at(QStringLiteral("bad-created.md"));
    EXPECT_EQ(recovered.id(), QStringLiteral("bad-created-1"));
    EXPECT_EQ(recovered.content(), QStringLiteral("Body of a note with a bad time"));
    // Both times equal the fake clock's now, so the recovered note's times come from the clock.
    EXPECT_EQ(recovered.createdAt(), Timestamp::nowLocal());
    EXPECT_EQ(recovered.updatedAt(), Timestamp::nowLocal());

    ASSERT_TRUE(byFile.count(QStringLiteral("hostile-names.md")));
    const Entry hostile = byFile.at(QStringLiteral("hostile-names.md"));
    // For hostile-names.md the reader keeps no audio path and only one image, ok.png, resolved
    // inside the images folder.
    EXPECT_FALSE(hostile.audioPath().has_value());
    ASSERT_EQ(hostile.images().size(), 1);
    EXPECT_EQ(hostile.images()[0].path(), store().imagesDir() + QStringLiteral("/ok.png"));

    ASSERT_TRUE(byFile.count(QStringLiteral("archive/recover-archived.md")));
    const Entry archived = byFile.at(QStringLiteral("archive/recover-archived.md"));
    EXPECT_TRUE(archived.isArchived());
    EXPECT_FALSE(archived.isDeleted());
    EXPECT_EQ(archived.createdAt().toIso(), QStringLiteral("2024-01-02T03:04:05.000"));
    ASSERT_TRUE(byFile.count(QStringLiteral("trash/recover-trashed.md")));
    EXPECT_TRUE(byFile.at(QStringLiteral("trash/recover-trashed.md")).isDeleted());
    // Written again, the recovered notes stay in their folders.
    EXPECT_EQ(MarkdownStorageService::folderForEntry(archived), QStringLiteral("archive"));

    // Exactly six files become notes. Every other fixture file is skipped, four of them with the
    // log lines checked below.
    EXPECT_EQ(all.size(), 6);
    const std::pair<const char*, const char*> skipped[] = {
        {"no-header.md", "not a note file (no front matter)"},
        {"unclosed-header.md", "not a note file (unclosed front matter)"},
        {"bad-id.md", "not a note file (invalid id)"},
        {"invalid-utf8.md", "invalid UTF-8"},
    };
    for (const auto& [file, why] : skipped) {
        // Only the end of each log line is fixed; the test does not fix the text before the first
        // bracket, so lines are matched with endsWith.
        const QString tail =
            QStringLiteral("] [WARNING] [MarkdownStorageService] Skipped unreadable note file ") +
            QLatin1String(file) + QStringLiteral(" | error=") + QLatin1String(why);
        EXPECT_TRUE(std::any_of(console.lines().begin(), console.lines().end(),
                                [&](const QString& l) { return l.endsWith(tail); }))
            << tail.toStdString() << "\n"
            << console.lines().join(u'\n').toStdString();
    }
    // The skipped files are still there, untouched.
    EXPECT_EQ(readBytes(notesPath(QStringLiteral("invalid-utf8.md"))),
              readBytes(from + QStringLiteral("/invalid-utf8.md")));
}
} // namespace

namespace {
// Overwrites the file under the notes folder with raw bytes. An ASSERT inside a void helper only
// returns from the helper, and the file closes when f leaves scope.
void writeRaw(const QString& rel, const QByteArray& bytes) {
    QFile f(notesPath(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// A complete header with the id cut, so the body appended after it is all that decides
// readability.
const QByteArray kHead =
    "---\nid: cut\ncreatedAt: 2024-03-05T09:07:00.000\nupdatedAt: 2024-03-05T09:07:00.000\n---\n\n";
} // namespace

// A character cut off at the very end is undecodable like any other bad byte; a whole one reads.
TEST(MarkdownStorageService, ACharacterCutOffAtTheEndMakesTheFileUnreadable) {
    using Status = MarkdownStorageService::ReadResult::Status;
    // Each case is a UTF-8 sequence at the very end of the file: a complete two-byte character,
    // then a two-byte sequence missing its second byte, a three-byte one missing its third and a
    // four-byte one missing its fourth.
    const std::pair<QByteArray, bool> cases[] = {
        {"caf\xc3\xa9", true}, {"caf\xc3", false}, {"euro \xe2\x82", false}, {"clef \xf0\x9d\x84", false}};
    for (const auto& [body, readable] : cases) {
        // WriteOnly truncates, so each case replaces the previous body.
        writeRaw(QStringLiteral("cut.md"), kHead + body);
        const auto r = store().readEntryFile(QStringLiteral("cut.md"));
        SCOPED_TRACE(body.toStdString());
        EXPECT_EQ(r.status, readable ? Status::Ok : Status::Unreadable);
        // A readable file has an empty error; an unreadable one gives the same reason text as a
        // bad byte in the middle of a file.
        EXPECT_EQ(r.error, readable ? QString() : QStringLiteral("invalid UTF-8"));
    }
}

// A stale name never lets one note's save or deletion reach another note's file.
TEST(MarkdownStorageService, AnotherNotesFileIsNeitherOverwrittenNorDeleted) {
    // Explicit ids let the test tell which note a file belongs to.
    const Entry owner = noteAt(u"2024-03-05T09:07:00.000", QStringLiteral("Owner"), {.id = "owner"});
    const QString rel = runTask(store().writeEntry(owner));
    const QByteArray before = readBytes(notesPath(rel));
    const Entry intruder = noteAt(u"2024-03-05T09:08:00.000", QStringLiteral("Intruder"), {.id = "intruder"});

    // Writing intruder to owner's path gives a new path, and the owner's bytes stay.
    const QString written = runTask(store().writeEntry(intruder, rel));
    EXPECT_NE(written, rel);
    EXPECT_EQ(readBytes(notesPath(rel)), before);
    EXPECT_EQ(store().readEntryFile(written).entry->id(), QStringLiteral("intruder"));

    // Moving into the archive deletes the old file only while it is this note's.
    const QString archived = runTask(store().writeEntry(intruder.copyWith({.isArchived = true}), rel));
    // The archive save still lands in archive/, but the file at the stale path stays because its
    // id is owner's.
    EXPECT_TRUE(archived.startsWith(QStringLiteral("archive/")));
    EXPECT_EQ(readBytes(notesPath(rel)), before);

    // deleteEntry with an expected id removes the file only when that id matches the file's, so
    // intruder leaves it and owner deletes it.
    runTask(store().deleteEntry(rel, QStringLiteral("intruder")));
    EXPECT_EQ(readBytes(notesPath(rel)), before);
    runTask(store().deleteEntry(rel, QStringLiteral("owner")));
    EXPECT_FALSE(QFile::exists(notesPath(rel)));
}
