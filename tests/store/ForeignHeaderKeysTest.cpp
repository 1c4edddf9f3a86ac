// Header keys the app does not know (a person's own, a static-site generator's, another note
// app's) survive every save of the note, with their values as written, and a save of a note whose
// file holds them changes no byte the second time.
#include "StoreFiles.h"
#include "services/store/MarkdownStorageService.h"
#include "services/store/NoteHeader.h"
#include "services/store/VersioningService.h"

#include "RunTask.h"
#include "platform/Console.h"
#include "utils/AppLogger.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {
// The header as the reader cuts it out of the file.
QString headerOf(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    // Skips the opening "---\n" (four characters) and stops before the next "\n---". For "---\na:
    // 1\n---\n\nbody" the closing "\n---" is at index 8, so mid(4, 4) gives "a: 1".
    return text.mid(4, text.indexOf(QLatin1String("\n---"), 4) - 4);
}

// Reads through the store's file reader and records, without stopping the test, that the read
// succeeded and was not a recovery; each failure message names the file. A failed read yields a
// default Entry so the remaining checks still run and report.
Entry readNote(const QString& rel) {
    const MarkdownStorageService::ReadResult r = store().readEntryFile(rel);
    EXPECT_EQ(r.status, MarkdownStorageService::ReadResult::Status::Ok) << rel.toStdString();
    EXPECT_FALSE(r.recovered) << rel.toStdString();
    return r.entry.value_or(Entry());
}

// Runs the write to completion and returns the relative path the note now has. Callers must keep
// it, since a change such as archiving moves the file to another folder.
QString save(const Entry& note, const QString& rel) {
    return runTask(store().writeEntry(note, rel));
}

// One fixture: its file name under the foreign-keys fixture folder and the top-level keys in its
// header that the app does not own; every listed key is checked after the saves.
struct Case {
    const char* file;
    std::vector<const char*> foreign; // the keys that are not the app's
};

// One fixture per header shape: plain scalars, quoted values, multi-line values, lists, nested
// maps and commented lines.
const Case kCases[] = {
    {"scalars.md", {"title", "author", "draft", "weight", "date", "rating", "slug"}},
    {"quoted.md", {"title", "subtitle", "emoji", "empty", "zip"}},
    {"multiline.md", {"summary", "description", "plain"}},
    {"lists.md", {"aliases", "related", "authors"}},
    {"nested.md", {"params", "cover"}},
    {"comments.md", {"author", "rating", "mood"}},
};

// Gives gtest a short name for each parameter in failure output instead of a dump of the struct's
// bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.file;
}
class ForeignHeaderKeys : public testing::TestWithParam<Case> {};
} // namespace

// Puts one fixture through four saves that differ in how the note is built: a content edit, a pin
// toggle, an archive move, and a note rebuilt from plain fields without the foreign header. Each
// save's returned path replaces rel, because the archive step moves the file.
TEST_P(ForeignHeaderKeys, SurviveAnEditAPinAnArchiveAndAFreshNoteAndResaveByteForByte) {
    const Case& c = GetParam();
    const QString source = QStringLiteral(LORELIGHT_FIXTURES "/foreign-keys/") + QLatin1String(c.file);
    QString rel = QLatin1String(c.file);
    // ASSERT rather than EXPECT, because every later read needs the copy in the notes folder.
    ASSERT_TRUE(QFile::copy(source, notesPath(rel)));
    // The header text and its parsed keys are taken from the source fixture, so no save can have
    // touched the baseline.
    const QString originalHeader = headerOf(readBytes(source));
    const HeaderValue original = NoteHeader::parseYaml(originalHeader);
    ConsoleCapture console;

    const Entry read = readNote(rel);
    rel = save(read.copyWith({.content = read.content() + QStringLiteral("\n\nEdited.")}), rel);
    const Entry edited = readNote(rel);
    // Flipping the current pin state changes a header line whatever the fixture's starting value.
    rel = save(edited.copyWith({.isPinned = !edited.isPinned()}), rel);
    const Entry pinned = readNote(rel);
    rel = save(pinned.copyWith({.isArchived = true}), rel);
    EXPECT_EQ(rel, QStringLiteral("archive/") + QLatin1String(c.file));
    // A note built anew, as from an index row, takes the keys the file it replaces holds.
    const Entry archived = readNote(rel);
    const Entry rebuilt(archived.content(), {.id = archived.id(),
                                             .createdAt = archived.createdAt(),
                                             .updatedAt = archived.updatedAt(),
                                             .tags = archived.tags(),
                                             .categories = archived.categories(),
                                             .images = archived.images(),
                                             .links = archived.links(),
                                             .isArchived = true,
                                             .isPinned = archived.isPinned(),
                                             .filename = rel});
    // The rebuilt note carries no foreign header of its own, so any foreign keys found after the
    // next save can only come from the archived file it replaces.
    ASSERT_FALSE(rebuilt.foreignHeader().has_value());
    rel = save(rebuilt, rel);

    // A save of a note just read from its own file must reproduce the same bytes; comparing whole
    // files also catches changed spacing, quoting or key order.
    const QByteArray before = readBytes(notesPath(rel));
    save(readNote(rel), rel);
    const QByteArray after = readBytes(notesPath(rel));
    EXPECT_EQ(after, before) << "a second save changed the file";

    const Entry last = readNote(rel);
    EXPECT_TRUE(last.content().endsWith(QLatin1String("Edited.")));
    // Each earlier change outlived the later saves, the rebuild included: the pin differs from the
    // first read, and the tags and the image and link counts are as read at the start.
    EXPECT_NE(last.isPinned(), read.isPinned());
    EXPECT_TRUE(last.isArchived());
    EXPECT_EQ(last.tags(), read.tags());
    EXPECT_EQ(last.images().size(), read.images().size());
    EXPECT_EQ(last.links().size(), read.links().size());

    const QString header = headerOf(after);
    const HeaderValue now = NoteHeader::parseYaml(header);
    for (const char* key : c.foreign) {
        // Parsed values are compared, so a key whose value spans several lines or nested items is
        // checked in full and not just by its first line.
        EXPECT_TRUE(now[key] == original[key]) << key << " changed:\n" << header.toStdString();
        // The key's own line comes back as it was written.
        const QString keyLine =
            originalHeader.split(u'\n').filter(QRegularExpression(u'^' + QLatin1String(key) + u':')).value(0);
        EXPECT_TRUE(header.split(u'\n').contains(keyLine)) << keyLine.toStdString();
    }
    // The app's own keys keep their fixed layout and come first; nothing else is added.
    EXPECT_TRUE(header.startsWith(QStringLiteral("id: ") + read.id() + u'\n')) << header.toStdString();
    // Counts top-level keys: the fixture's foreign keys, one each for tags, images and links when
    // present, and the six fixed keys. A fixture with 7 foreign keys and tags but no images or
    // links must end with 7 + 1 + 6 = 14; any added or dropped key changes the count.
    EXPECT_EQ(now.keys.size(), c.foreign.size() + (now["tags"].isDefined() ? 1 : 0) +
                                   (now["images"].isDefined() ? 1 : 0) + (now["links"].isDefined() ? 1 : 0) +
                                   6 /* id, times, pinned, archived, _app */);
    // No version record named after the note's id may exist. Saves that keep every foreign key do
    // not put the old file into the version history, unlike the flow-style case below.
    EXPECT_FALSE(QDir(VersioningService::versionsDir()).exists(read.id() + QStringLiteral(".json")));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ForeignHeaderKeys, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Test names come from the file name before its first dot, so the
                             // case for scalars.md is named scalars.
                             return QString::fromLatin1(info.param.file).section(u'.', 0, 0).toStdString();
                         });

// Pins the whole file after one save of comments.md. The app's keys come first in their fixed
// layout with its blank lines, then the _app block, then the foreign keys. Each comment line stays
// above the key it preceded, comments after a value stay on that value's line, and the closing
// comment stays just before the closing line.
TEST(ForeignHeaderKeysLayout, CommentsGoWithTheKeyBelowThemAndForeignKeysFollowTheAppsOwn) {
    const QString rel = QStringLiteral("comments.md");
    ASSERT_TRUE(QFile::copy(QStringLiteral(LORELIGHT_FIXTURES "/foreign-keys/comments.md"), notesPath(rel)));
    ConsoleCapture console;
    const Entry read = readNote(rel);
    // Only the pin changes, yet the whole file is written in the app's layout, with the foreign
    // keys placed after _app.
    save(read.copyWith({.isPinned = true}), rel);
    EXPECT_EQ(QString::fromUtf8(readBytes(notesPath(rel))),
              QStringLiteral("---\n"
                             "id: fk-comments\n"
                             "createdAt: 2024-08-08T08:08:00.000\n"
                             "updatedAt: 2024-08-08T08:08:00.000\n"
                             "\n"
                             "tags:\n"
                             "  - ideas\n"
                             "pinned: true\n"
                             "archived: false\n"
                             "\n"
                             "\n"
                             "_app:\n"
                             "  deleted: false\n"
                             "  filename: \"comments.md\"\n"
                             "# who wrote it\n"
                             "author: Rui  # the editor\n"
                             "rating: 5 # out of 5\n"
                             "mood: calm\n"
                             "# end of header\n"
                             "---\n"
                             "\n"
                             "An idea worth keeping."));
}

TEST(ForeignHeaderKeysLayout, AFileWhoseKeysCannotBeCutOutGoesToTheVersionHistoryFirst) {
    // A flow-style header has no lines of its own for a key: the first save cannot keep "title".
    const QString rel = QStringLiteral("flow.md");
    const QByteArray text = "---\n{id: fk-flow, createdAt: 2024-01-01T00:00:00.000, updatedAt: "
                            "2024-01-01T00:00:00.000, title: Flow}\n---\n\nFlow body\n";
    {
        // The braces close the QFile, so its bytes are on disk before the store reads them.
        QFile f(notesPath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    ConsoleCapture console;
    const MarkdownStorageService::ReadResult r = store().readEntryFile(rel);
    ASSERT_TRUE(r.entry);
    // The read itself reports that foreign keys would be lost, before any save is made.
    EXPECT_TRUE(r.foreignKeysLost);
    save(r.entry->copyWith({.isPinned = true}), rel);
    // Before writing, the save stored the file's previous text as one version under the note's id,
    // byte for byte the text written above, and it logged a warning naming the file.
    const auto versions = runTask(VersioningService::instance().getVersions(QStringLiteral("fk-flow")));
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(versions.first().content(), QString::fromUtf8(text));
    EXPECT_TRUE(
        console.contains(QStringLiteral("[WARNING] [MarkdownStorageService] Replacing note file flow.md")));
}
