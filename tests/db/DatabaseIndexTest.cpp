// The index rows and their full-text entries: what a row holds, what comes back from it, and that
// the full-text table follows entries_index through every kind of write.
#include "DbTestSupport.h"
#include "RunTask.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "utils/AppLogger.h"

#include <QFile>
#include <QRegularExpression>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

// Reads one column of one row as text, so integer flags come back as "1" or "0". The column name
// is spliced into the SQL because SQLite cannot bind identifiers. Both a missing row and a NULL
// value give nullopt.
std::optional<QString> cell(DatabaseService& db, const QString& id, const char* columnName) {
    SQLite::Statement q(connection(db),
                        std::string("SELECT ") + columnName + " FROM entries_index WHERE id = ?");
    q.bind(1, id.toStdString());
    if (!q.executeStep() || q.isColumnNull(0)) return std::nullopt;
    return QString::fromStdString(q.getColumn(0).getString());
}

// Hands the statement to the service's own row converter, so what this returns is exactly what the
// service builds from that row; a missing row throws.
Entry rowOf(DatabaseService& db, const QString& id) {
    SQLite::Statement q(connection(db), "SELECT * FROM entries_index WHERE id = ?");
    q.bind(1, id.toStdString());
    if (!q.executeStep()) throw std::runtime_error("no row");
    return DatabaseService::_entryFromIndexMap(q);
}

// Every field of a note, one line each, so a difference names its field.
QStringList fieldLines(const Entry& e) {
    // Quoting present text keeps an empty string apart from an absent value.
    const auto text = [](const std::optional<QString>& s) {
        return s ? u'"' + *s + u'"' : QStringLiteral("absent");
    };
    const auto number = [](const auto& v) { return v ? QString::number(*v) : QStringLiteral("absent"); };
    // Quoting each item keeps ["a,b"] apart from ["a","b"] and shows empty items.
    const auto list = [](const QStringList& l) {
        QStringList quoted;
        for (const QString& s : l)
            quoted << u'"' + s + u'"';
        return u'[' + quoted.join(u',') + u']';
    };
    QStringList out = {
        "id " + e.id(),
        "content " + e.content(),
        "createdAt " + e.createdAt().toIso(),
        "updatedAt " + e.updatedAt().toIso(),
        "tags " + list(e.tags()),
        "categories " + list(e.categories()),
        "latitude " + number(e.latitude()),
        "longitude " + number(e.longitude()),
        "placeName " + text(e.placeName()),
        "audioPath " + text(e.audioPath()),
        "transcription " + text(e.transcription()),
        "audioDuration " + number(e.audioDuration()),
        QStringLiteral("isDeleted %1").arg(e.isDeleted()),
        QStringLiteral("isArchived %1").arg(e.isArchived()),
        QStringLiteral("isPinned %1").arg(e.isPinned()),
        "linkContent " + text(e.linkContent()),
        "formattedTranscript " + text(e.formattedTranscript()),
        "deviceId " + text(e.deviceId()),
        "filename " + text(e.filename()),
        "aiGeneratedAt " + (e.aiGeneratedAt() ? e.aiGeneratedAt()->toIso() : QStringLiteral("absent")),
        "contentSnapshot " + text(e.contentSnapshot()),
        "agentTrace " + list(e.agentTrace()),
    };
    // Images and links add one line each, in order, so a count or order difference shows in the
    // diff.
    for (const ImageData& image : e.images())
        out << "image " + image.filename() + u' ' + text(image.path()) + u' ' + text(image.text()) + u' ' +
                   list(image.labels()) + u' ' + text(image.description());
    for (const LinkData& link : e.links())
        out << "link " + link.url() + u' ' + text(link.title()) + u' ' + text(link.content());
    return out;
}

} // namespace

// Traced row values: a 600-character content gives a 500-character preview. Tags are comma-joined.
// Image texts are space-joined as "first second". Link contents are space-joined with the empty b
// link skipped. The first image's path is stored, and the flag columns read "1"/"0".
TEST(DatabaseIndex, RowValuesAndTheIndexCopyReadBackFromThem) {
    auto& db = DatabaseService::instance();
    // 600 is over the 500-character preview, and 500 exactly sits at the limit.
    const QString long600(600, QLatin1Char('x'));
    const QString exact500(500, QLatin1Char('y'));
    const Entry full = note(1, long600,
                            {.tags = QStringList{"a", "b"},
                             .categories = QStringList{"Work"},
                             .images = QList<ImageData>{ImageData("one.jpg", {.path = "/p/images/one.jpg",
                                                                              .text = "first",
                                                                              .labels = QStringList{"l"}}),
                                                        ImageData("two.jpg", {.text = "second"})},
                             .links = QList<LinkData>{LinkData("https://a.example", {.content = "page A"}),
                                                      LinkData("https://b.example"),
                                                      LinkData("https://c.example", {.content = "page C"})},
                             .latitude = 51.5,
                             .longitude = -0.1,
                             .placeName = "London",
                             .audioPath = "/p/audio/a.m4a",
                             .transcription = "spoken",
                             .audioDuration = 42,
                             .isPinned = true,
                             .deviceId = "dev",
                             .filename = "2024-01-02-09-00-x.md",
                             .aiGeneratedAt = day(2),
                             .contentSnapshot = "snap"});
    // Only the index row is written, with no markdown file behind it.
    runTask(db._updateIndex(full));
    const Entry exactNote = note(2, exact500, {.tags = QStringList{"has,comma"}, .filename = "b.md"});
    const Entry plainNote = note(3, "no images", {.linkContent = "old block", .filename = "c.md"});
    runTask(db._updateIndex(exactNote));
    runTask(db._updateIndex(plainNote));

    EXPECT_EQ(cell(db, full.id(), "content_preview"), QString(500, QLatin1Char('x')));
    EXPECT_EQ(cell(db, full.id(), "tags"), "a,b");
    EXPECT_EQ(cell(db, full.id(), "image_text"), "first second");
    EXPECT_EQ(cell(db, full.id(), "link_content"), "page A page C");
    EXPECT_EQ(cell(db, full.id(), "first_image_path"), "/p/images/one.jpg");
    EXPECT_EQ(cell(db, full.id(), "has_audio"), "1");
    EXPECT_EQ(cell(db, full.id(), "created_at"), "2024-01-02T09:00:00.000");

    // Reading back gives the preview as content, a single image named after the first one but
    // carrying the joined text, no links, and linkContent taken from the joined link_content
    // column.
    const Entry back = rowOf(db, full.id());
    EXPECT_EQ(back.content().size(), 500);
    EXPECT_EQ(back.tags(), (QStringList{"a", "b"}));
    EXPECT_EQ(back.categories(), QStringList{"Work"});
    ASSERT_EQ(back.images().size(), 1);
    EXPECT_EQ(back.images()[0].filename(), "one.jpg");
    EXPECT_EQ(back.images()[0].text(), "first second");
    EXPECT_TRUE(back.links().isEmpty());
    EXPECT_EQ(back.latitude(), 51.5);
    EXPECT_EQ(back.placeName(), "London");
    EXPECT_EQ(back.audioDuration(), 42);
    EXPECT_TRUE(back.isPinned());
    EXPECT_EQ(back.createdAt(), day(1));
    EXPECT_EQ(back.aiGeneratedAt(), day(2));
    EXPECT_EQ(back.linkContent(), "page A page C");
    EXPECT_EQ(back.filename(), "2024-01-02-09-00-x.md");

    const Entry exact = rowOf(db, exactNote.id());
    EXPECT_EQ(exact.content(), exact500);
    // Tags are stored comma-joined without escaping, so a tag containing a comma reads back as two
    // tags.
    EXPECT_EQ(exact.tags(), (QStringList{"has", "comma"}));

    const Entry plain = rowOf(db, plainNote.id());
    EXPECT_EQ(plain.content(), "no images");
    EXPECT_EQ(cell(db, plain.id(), "first_image_path"), std::nullopt);
    EXPECT_EQ(cell(db, plain.id(), "has_images"), "0");
    EXPECT_TRUE(plain.images().isEmpty());
    // With no links, link_content holds the note's own linkContent value.
    EXPECT_EQ(cell(db, plain.id(), "link_content"), "old block");
}

// An image with no path stores its filename as first_image_path and reads back under that name.
TEST(DatabaseIndex, ImageWithoutPathAndPlaceholderRows) {
    auto& db = DatabaseService::instance();
    const Entry pathless =
        note(1, "pic", {.images = QList<ImageData>{ImageData("local.png")}, .filename = "a.md"});
    runTask(db._updateIndex(pathless));
    EXPECT_EQ(cell(db, pathless.id(), "first_image_path"), "local.png");
    EXPECT_EQ(rowOf(db, pathless.id()).images()[0].filename(), "local.png");

    // A row that says it has images but names none reads back with the placeholder image.
    connection(db).exec("UPDATE entries_index SET first_image_path = NULL");
    // has_images is still set but first_image_path is NULL, so the converter supplies the
    // placeholder image with no path.
    const Entry placeholder = rowOf(db, pathless.id());
    ASSERT_EQ(placeholder.images().size(), 1);
    EXPECT_EQ(placeholder.images()[0].filename(), ImageData::kReindexingPlaceholder);
    EXPECT_FALSE(placeholder.images()[0].path().has_value());
}

// The lists and the search read many rows at once and share the values that recur among them
// (tags, categories, device ids): each note still comes out as its own row reads back, without the
// three columns the lists leave out.
TEST(DatabaseIndex, ListsAndSearchGiveEachNoteAsItsRowReadsBack) {
    auto& db = DatabaseService::instance();
    // Notes 1 and 2 share tags, categories and device id. Note 3 has an empty tag in the middle
    // and is pinned. Note 4 reuses "Work" as a tag, and note 5 has none of these.
    const std::vector<Entry> notes = {
        note(
            1, QString(600, u'x') + QStringLiteral(" lamp"),
            {.tags = QStringList{"a", "b"},
             .categories = QStringList{"Work"},
             .images = QList<ImageData>{ImageData("one.jpg", {.path = "/p/images/one.jpg", .text = "first"})},
             .links = QList<LinkData>{LinkData("https://a.example", {.content = "page A"})},
             .latitude = 51.5,
             .longitude = -0.1,
             .placeName = "London",
             .audioPath = "/p/audio/a.m4a",
             .transcription = "spoken",
             .audioDuration = 42,
             .formattedTranscript = "Spoken.",
             .deviceId = "dev",
             .filename = "one.md",
             .aiGeneratedAt = day(2),
             .contentSnapshot = "snap"}),
        note(2, "lamp two",
             {.tags = QStringList{"a", "b"},
              .categories = QStringList{"Work"},
              .images = QList<ImageData>{ImageData("local.png")},
              .deviceId = "dev",
              .filename = "two.md"}),
        note(3, "lamp three",
             {.tags = QStringList{"b", "", "a"},
              .categories = QStringList{"a", "b"},
              .isPinned = true,
              .deviceId = "other",
              .filename = "three.md"}),
        note(4, "lamp four", {.tags = QStringList{"Work"}, .filename = "four.md"}),
        note(5, "lamp five", {.filename = "five.md"}),
    };
    // The five notes go in first. The 70 that follow get first arguments -10 - (i*37)%70; 37 and
    // 70 share no factor, so each value from -10 to -79 comes up exactly once, out of order.
    for (const Entry& n : notes)
        runTask(db._updateIndex(n));
    // Older notes in an order of their own, enough for a search to read more than a few dozen.
    for (int i = 0; i < 70; ++i)
        runTask(db._updateIndex(note(-10 - (i * 37) % 70, QStringLiteral("lamp %1").arg(i),
                                     {.tags = QStringList{QStringLiteral("t%1").arg(i % 3)},
                                      .filename = QStringLiteral("old-%1.md").arg(i)})));
    // The list readers leave transcription, linkContent and formattedTranscript out, so the
    // expected lines mark those three absent whatever the row holds.
    const auto asListed = [&](const QString& id) {
        QStringList lines = fieldLines(rowOf(db, id));
        for (const char* leftOut : {"transcription", "linkContent", "formattedTranscript"})
            lines.replaceInStrings(QRegularExpression(QStringLiteral("^%1 .*").arg(QLatin1String(leftOut))),
                                   QLatin1String(leftOut) + QStringLiteral(" absent"));
        return lines;
    };
    // One search for the word in every note, the whole list, and a three-note page.
    const std::vector<std::pair<const char*, std::vector<Entry>>> readers = {
        {"search", runTask(db.searchEntries(QStringLiteral("lamp")))},
        {"list", runTask(db.getAllEntries())},
        {"page", runTask(db.getAllEntries(3, 1))},
    };
    for (const auto& [reader, found] : readers) {
        // Search and list return all 75 notes; the page returns 3.
        EXPECT_EQ(found.size(), std::string_view(reader) == "page" ? 3u : notes.size() + 70) << reader;
        for (const Entry& e : found)
            EXPECT_EQ(fieldLines(e), asListed(e.id())) << reader;
    }
    const std::vector<Entry>& searched = readers[0].second;
    // Search and list agree on order as well as membership.
    EXPECT_EQ(ids(searched), ids(readers[1].second));
    // What the shared values are made of, spelled out once.
    ASSERT_EQ(searched.size(), notes.size() + 70);
    // Traced order: pinned note 3 comes first, then the rest newest first: note 5, note 4, note 2,
    // note 1. Note 1 comes back without its transcription.
    EXPECT_EQ(searched[0].tags(), (QStringList{"b", "", "a"}));
    EXPECT_EQ(searched[0].categories(), (QStringList{"a", "b"}));
    EXPECT_EQ(searched[0].deviceId(), "other");
    EXPECT_TRUE(searched[1].tags().isEmpty());
    EXPECT_EQ(searched[1].deviceId(), std::nullopt);
    EXPECT_EQ(searched[2].tags(), QStringList{"Work"});
    EXPECT_EQ(searched[3].tags(), (QStringList{"a", "b"}));
    EXPECT_EQ(searched[3].categories(), QStringList{"Work"});
    EXPECT_EQ(searched[3].deviceId(), "dev");
    EXPECT_EQ(searched[4].transcription(), std::nullopt);
}

// A created_at that cannot be parsed makes the whole list call throw instead of skipping that row.
TEST(DatabaseIndex, UnparsableCreationTimeInARowReachesTheCaller) {
    auto& db = DatabaseService::instance();
    runTask(db._updateIndex(note(1, "x", {.filename = "a.md"})));
    connection(db).exec("UPDATE entries_index SET created_at = 'yesterday-ish'");
    EXPECT_THROW(runTask(db.getAllEntries()), std::exception);
}

// Creates, edits, folder moves, replacement by file name, rewrites, deletes, a rebuild and a clear:
// after every step each index row has exactly one full-text entry and no entry is left over.
TEST(DatabaseIndex, FullTextTableFollowsTheIndexThroughEveryWrite) {
    auto& db = DatabaseService::instance();
    auto& storage = MarkdownStorageService::instance();
    // Compares the full sets of rowids, so a missing, extra or stale full-text row fails the named
    // step.
    auto invariant = [&](const char* step) { EXPECT_EQ(indexRowids(db), ftsRowids(db)) << "after " << step; };
    auto found = [&](const char* word) { return ids(runTask(db.searchEntries(QString::fromLatin1(word)))); };

    std::vector<Entry> notes;
    // Each note gets its own word pelicanN, so a search shows whether that note's old text is
    // still indexed.
    for (int i = 0; i < 6; ++i) {
        notes.push_back(note(i, QStringLiteral("Note %1 pelican%1").arg(i)));
        runTask(db.insertEntry(notes.back()));
    }
    invariant("creates");
    ASSERT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), 6);

    // Re-reads the note each time because updates can change it; archiving moves its filename
    // under archive/.
    auto stored = [&](int i) { return *runTask(db.getEntryById(notes[i].id())); };

    // After an edit the old word must no longer match and the new one must match only this note.
    runTask(db.updateEntry(stored(0).copyWith({.content = QStringLiteral("Rewritten heron")})));
    invariant("edit");
    EXPECT_TRUE(found("pelican0").isEmpty());
    EXPECT_EQ(found("heron"), QStringList{notes[0].id()});

    runTask(db.updateEntry(stored(1).copyWith({.isArchived = true})));
    invariant("archive");
    EXPECT_TRUE(stored(1).filename()->startsWith("archive/"));
    runTask(db.updateEntry(stored(1).copyWith({.isDeleted = true})));
    invariant("trash");
    // Restoring clears both flags in one write, and the note is searchable again.
    runTask(db.updateEntry(stored(1).copyWith({.isDeleted = false, .isArchived = false})));
    invariant("restore");
    EXPECT_EQ(found("pelican1"), QStringList{notes[1].id()});

    runTask(db.updateEntry(stored(2).copyWith({.tags = QStringList{"skill"}})));
    invariant("move to skills");

    // A different note written under note 3's file name takes over that row.
    const Entry usurper = note(9, QStringLiteral("Usurper albatross"), {.filename = stored(3).filename()});
    // Same filename with a different id: the row count stays at six and note 3's words disappear
    // from search.
    runTask(db._updateIndex(usurper));
    invariant("replace by file name");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM entries_index"), 6);
    EXPECT_TRUE(found("pelican3").isEmpty());
    EXPECT_EQ(found("albatross"), QStringList{usurper.id()});

    runTask(db._updateIndex(stored(4)));
    // Writing the same row twice must not leave a second full-text entry.
    runTask(db._updateIndex(stored(4)));
    invariant("same row twice");

    // The whole content is searched, not only the 500-character preview the lists show.
    const QString filler = QString(600, u'x') + u' ';
    runTask(db.updateEntry(stored(4).copyWith({.content = filler + QStringLiteral("cormorant")})));
    invariant("long content");
    EXPECT_EQ(found("cormorant"), QStringList{notes[4].id()});
    // The lists still return at most 500 characters even though search saw the word past character
    // 600.
    EXPECT_EQ(runTask(db.getAllEntries())[0].content().size() <= 500, true);
    runTask(db.updateEntry(stored(4).copyWith({.content = filler + QStringLiteral("grebe")})));
    invariant("long content edited");
    EXPECT_TRUE(found("cormorant").isEmpty());
    EXPECT_EQ(found("grebe"), QStringList{notes[4].id()});

    // A raw UPDATE outside the service must still leave the two rowid sets matching.
    connection(db).exec(
        "UPDATE entries_index SET tags = 'updated' WHERE rowid = (SELECT MIN(rowid) FROM entries_index)");
    invariant("plain update");

    runTask(db.deleteEntry(notes[5].id()));
    invariant("delete");
    EXPECT_TRUE(found("pelican5").isEmpty());

    // After rebuilding, the edited words still match their notes.
    runTask(db.rebuildIndex());
    invariant("rebuild");
    EXPECT_EQ(found("heron"), QStringList{notes[0].id()});
    EXPECT_EQ(found("grebe"), QStringList{notes[4].id()});

    runTask(db.clearAllEntries());
    invariant("clear");
    // Clearing must empty the full-text table too, not only entries_index.
    EXPECT_TRUE(ftsRowids(db).empty());
    (void)storage;
}

// The same notes searched through FTS5 and through the LIKE fallback give the same notes, in the
// same order, for words that both can see: whole words and word starts in every searched column.
TEST(DatabaseIndex, FtsAndLikeFindTheSameNotes) {
    auto& storage = MarkdownStorageService::instance();
    // The notes are written as files through storage so that rebuildIndex can read them back.
    runTask(storage.initialize());
    const std::vector<Entry> corpus = {
        note(1, "Meeting notes for the quarterly plan", {.tags = QStringList{"work"}}),
        note(2, "Gardening: tomatoes and basil", {.categories = QStringList{"Home"}}),
        note(3, "Walk", {.latitude = 1.0, .longitude = 2.0, .placeName = "Kew Gardens"}),
        note(4, "Voice memo", {.audioPath = "/a.m4a", .transcription = "remember the quarterly review"}),
        note(5, "Receipt", {.images = QList<ImageData>{ImageData("r.jpg", {.text = "Total quarterly fee"})}}),
        note(6, "Bookmark",
             {.links = QList<LinkData>{LinkData("https://x.example", {.content = "tomatoes guide"})}}),
        note(7, "Pinned meeting agenda", {.isPinned = true}),
        note(8, "Archived meeting", {.isArchived = true}),
        note(9, "Trashed tomatoes", {.isDeleted = true}),
        note(10, QString(700, u'y') + QStringLiteral(" far down the osprey")),
    };
    for (const Entry& e : corpus)
        runTask(storage.writeEntry(e, std::nullopt));

    // Queries cover whole words, word starts in either case ("Meet", "garden"), each searched
    // column (place, category, tag, image text, link content, transcription), a word past
    // character 700 and a word found nowhere.
    const QStringList queries = {"meeting", "Meet",   "quarterly",     "tomatoes", "garden",
                                 "kew",     "home",   "work",          "total",    "guide",
                                 "agenda",  "osprey", "nothingmatches"};
    auto searchAll = [&](DatabaseService& db) {
        std::vector<QStringList> out;
        for (const QString& q : queries)
            out.push_back(ids(runTask(db.searchEntries(q))));
        return out;
    };

    std::vector<QStringList> viaFts;
    {
        DatabaseService fts(storage, AppLogger::instance());
        runTask(fts.rebuildIndex());
        ASSERT_GT(scalar(fts, "SELECT COUNT(*) FROM entries_search_docsize"), 0);
        viaFts = searchAll(fts);
    }
    // Removing the file makes the LIKE instance build its index from nothing.
    ASSERT_TRUE(QFile::remove(DatabaseService::databasePath()));
    DatabaseService like(storage, AppLogger::instance());
    like.setOptions({.fts5 = false});
    runTask(like.rebuildIndex());
    const auto viaLike = searchAll(like);

    for (qsizetype i = 0; i < queries.size(); ++i)
        EXPECT_EQ(viaFts[i], viaLike[i]) << queries[i].toStdString();
    // "meeting" matches notes 1 and 7 only.
    EXPECT_EQ(viaFts[0].size(), 2); // the archived meeting is not a live note
    EXPECT_EQ(viaFts[queries.indexOf(QStringLiteral("osprey"))].size(), 1);
    EXPECT_TRUE(viaFts.back().isEmpty());
}
