/*
 * Fixes the exact text the note store writes for a note and checks that reading it back gives the
 * same note, without touching any file, by calling entryToMarkdown and entryFromMarkdown directly.
 * A table of cases pairs a note with the bytes it must produce and, where reading normalizes
 * something, with the note that reading must give instead. The main test runs each case as written
 * and again with CRLF line ends. Other tests cover coordinates, marker text inside bodies, image
 * texts, number formatting, header keys of older files, header values of the wrong kind, and texts
 * that are not note files.
 */
#include "StoreFiles.h"
#include "services/store/MarkdownStorageService.h"

#include "NoteAssertions.h"
#include "platform/Console.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// Dereferences the parse result unchecked, so only valid ISO literals may be passed.
Timestamp at(const char16_t* iso) {
    return *Timestamp::parseIso(iso);
}

// One table row. Notes are built by functions because they depend on the store()'s folders. A null
// bytes pointer means the expected text comes from tagsCaseBytes, and an empty readsBack means
// reading must give the note itself.
struct FileCase {
    const char* name;
    std::function<Entry()> note;
    const char* bytes;
    // What reading the bytes gives, when it is not the note itself.
    std::function<Entry()> readsBack;
};

// Sets every field the writer knows. Image and audio paths sit inside the store's folders, and the
// file records only bare names such as rec.m4a and a.jpg. A link's title stays in the header, its
// fetch time goes to _app linkMeta, and its page text goes to the fetched block in the body. Only
// a.jpg gets imageMeta, since b.png has no metadata, and its two-line text is written as a |-
// block. updatedAt keeps its six fraction digits.
Entry fullNote() {
    const QString images = store().imagesDir(), audio = store().audioDir();
    return Entry(QStringLiteral("# Title\n\nBody text with - [ ] task"),
                 {.id = QStringLiteral("n-full"),
                  .createdAt = at(u"2024-03-05T09:07:00.000"),
                  .updatedAt = at(u"2024-03-06T10:00:00.123456"),
                  .tags = QStringList{QStringLiteral("work"), QStringLiteral("todo:")},
                  .categories = QStringList{QStringLiteral("Projects")},
                  .images =
                      QList<ImageData>{
                          ImageData(QStringLiteral("a.jpg"),
                                    {.path = images + QStringLiteral("/a.jpg"),
                                     .text = QStringLiteral("Line 1\nLine 2"),
                                     .labels = QStringList{QStringLiteral("cat"), QStringLiteral("dog")},
                                     .description = QStringLiteral("A cat")}),
                          ImageData(QStringLiteral("b.png"), {.path = images + QStringLiteral("/b.png")})},
                  .links = QList<LinkData>{LinkData(QStringLiteral("https://example.com/a"),
                                                    {.title = QStringLiteral("Example"),
                                                     .content = QStringLiteral("Page A"),
                                                     .fetchedAt = at(u"2024-03-06T10:00:00.000Z")}),
                                           LinkData(QStringLiteral("https://example.com/b"))},
                  .latitude = 52.52,
                  .longitude = 13.405,
                  .placeName = QStringLiteral("Berlin"),
                  .audioPath = audio + QStringLiteral("/rec.m4a"),
                  .transcription = QStringLiteral("raw words"),
                  .audioDuration = 42,
                  .isDeleted = true,
                  .isArchived = true,
                  .isPinned = true,
                  .formattedTranscript = QStringLiteral("Formatted words."),
                  .deviceId = QStringLiteral("dev-1"),
                  .filename = QStringLiteral("trash/2024-03-05-09-07-title.md"),
                  .aiGeneratedAt = at(u"2024-03-06T10:00:01.500Z"),
                  .contentSnapshot = QStringLiteral("abc123"),
                  .agentTrace = QStringList{QStringLiteral("plan: tags"), QStringLiteral("done")}});
}

// Each row shows one part of the layout. The default note already has the fixed blank lines
// between header groups and no _app block. In these rows, _app appears only when one of its fields
// is set, and it then begins with deleted.
const FileCase kCases[] = {
    {"default note",
     [] {
         return Entry(QStringLiteral("Hello world"), {.id = QStringLiteral("n-default"),
                                                      .createdAt = at(u"2024-03-05T09:07:00.000"),
                                                      .updatedAt = at(u"2024-03-05T09:07:00.000")});
     },
     "---\n"
     "id: n-default\n"
     "createdAt: 2024-03-05T09:07:00.000\n"
     "updatedAt: 2024-03-05T09:07:00.000\n"
     "\n"
     "pinned: false\n"
     "archived: false\n"
     "\n"
     "\n"
     "---\n"
     "\n"
     "Hello world",
     {}},
    // YAML reads a plain null as no value: such an id is quoted, or the note could not be read again.
    {"id spelled as YAML's null",
     [] {
         return Entry(QStringLiteral("Kept"), {.id = QStringLiteral("null"),
                                               .createdAt = at(u"2024-03-05T09:07:00.000"),
                                               .updatedAt = at(u"2024-03-05T09:07:00.000")});
     },
     "---\n"
     "id: \"null\"\n"
     "createdAt: 2024-03-05T09:07:00.000\n"
     "updatedAt: 2024-03-05T09:07:00.000\n"
     "\n"
     "pinned: false\n"
     "archived: false\n"
     "\n"
     "\n"
     "---\n"
     "\n"
     "Kept",
     {}},
    {"every field",
     fullNote,
     "---\n"
     "id: n-full\n"
     "createdAt: 2024-03-05T09:07:00.000\n"
     "updatedAt: 2024-03-06T10:00:00.123456\n"
     "\n"
     "tags:\n"
     "  - work\n"
     "  - \"todo:\"\n"
     "categories:\n"
     "  - Projects\n"
     "pinned: true\n"
     "archived: true\n"
     "\n"
     "audio: rec.m4a\n"
     "images:\n"
     "  - a.jpg\n"
     "  - b.png\n"
     "location:\n"
     "  latitude: 52.52\n"
     "  longitude: 13.405\n"
     "  placeName: \"Berlin\"\n"
     "links:\n"
     "  - url: \"https://example.com/a\"\n"
     "    title: \"Example\"\n"
     "  - url: \"https://example.com/b\"\n"
     "\n"
     "_app:\n"
     "  deleted: true\n"
     "  deviceId: \"dev-1\"\n"
     "  filename: \"trash/2024-03-05-09-07-title.md\"\n"
     "  audioDuration: 42\n"
     "  aiGeneratedAt: 2024-03-06T10:00:01.500Z\n"
     "  contentSnapshot: \"abc123\"\n"
     "  imageMeta:\n"
     "    - file: a.jpg\n"
     "      labels:\n"
     "        - cat\n"
     "        - dog\n"
     "      description: \"A cat\"\n"
     "      text: |-\n"
     "        Line 1\n"
     "        Line 2\n"
     "  linkMeta:\n"
     "    - url: \"https://example.com/a\"\n"
     "      fetchedAt: 2024-03-06T10:00:00.000Z\n"
     "  agentTrace:\n"
     "    - \"plan: tags\"\n"
     "    - \"done\"\n"
     "---\n"
     "\n"
     "# Title\n"
     "\n"
     "Body text with - [ ] task\n"
     "<!-- lorelight:transcription -->\n"
     "raw words\n"
     "<!-- /lorelight:transcription -->\n"
     "\n"
     "<!-- lorelight:formatted_transcript -->\n"
     "Formatted words.\n"
     "<!-- /lorelight:formatted_transcript -->\n"
     "\n"
     "\n"
     "<!-- lorelight:fetched-start -->\n"
     "Page A\n"
     "<!-- lorelight:fetched-end -->\n",
     {}},
    {"CRLF input",
     [] {
         // Carriage returns inside content and transcription are written unchanged, but reading
         // back gives line feeds, hence the separate readsBack note.
         return Entry(QStringLiteral("First line\r\nSecond line"),
                      {.id = QStringLiteral("n-crlf"),
                       .createdAt = at(u"2024-03-05T09:07:00.000"),
                       .updatedAt = at(u"2024-03-05T09:07:00.000"),
                       .transcription = QStringLiteral("t1\r\nt2")});
     },
     "---\n"
     "id: n-crlf\n"
     "createdAt: 2024-03-05T09:07:00.000\n"
     "updatedAt: 2024-03-05T09:07:00.000\n"
     "\n"
     "pinned: false\n"
     "archived: false\n"
     "\n"
     "\n"
     "---\n"
     "\n"
     "First line\r\nSecond line\n"
     "<!-- lorelight:transcription -->\n"
     "t1\r\nt2\n"
     "<!-- /lorelight:transcription -->\n",
     [] {
         return Entry(QStringLiteral("First line\nSecond line"), {.id = QStringLiteral("n-crlf"),
                                                                  .createdAt = at(u"2024-03-05T09:07:00.000"),
                                                                  .updatedAt = at(u"2024-03-05T09:07:00.000"),
                                                                  .transcription = QStringLiteral("t1\nt2")});
     }},
    {"quote, backslash and line feed in one value",
     [] {
         // Values with quotes, backslashes, line feeds or tabs are written double-quoted with
         // backslash escapes, so the tag say "hi" is written as "say \"hi\"". The longitude
         // -2.5e-7 shows the exponent form for small numbers.
         return Entry(QStringLiteral("Note"),
                      {.id = QStringLiteral("n-esc"),
                       .createdAt = at(u"2024-03-05T09:07:00.000Z"),
                       .updatedAt = at(u"2024-03-05T09:07:00.000Z"),
                       .tags = QStringList{QStringLiteral("say \"hi\""), QStringLiteral("back\\slash")},
                       .links = QList<LinkData>{LinkData(QStringLiteral("https://x.test/?q=\"a\"\\b"),
                                                         {.title = QStringLiteral("T\n2")})},
                       .latitude = 1.0,
                       .longitude = -2.5e-7,
                       .placeName = QStringLiteral("He said \"hi\" \\ bye\nnext"),
                       .contentSnapshot = QStringLiteral("tab\there")});
     },
     "---\n"
     "id: n-esc\n"
     "createdAt: 2024-03-05T09:07:00.000Z\n"
     "updatedAt: 2024-03-05T09:07:00.000Z\n"
     "\n"
     "tags:\n"
     "  - \"say \\\"hi\\\"\"\n"
     "  - \"back\\\\slash\"\n"
     "pinned: false\n"
     "archived: false\n"
     "\n"
     "location:\n"
     "  latitude: 1.0\n"
     "  longitude: -2.5e-7\n"
     "  placeName: \"He said \\\"hi\\\" \\\\ bye\\nnext\"\n"
     "links:\n"
     "  - url: \"https://x.test/?q=\\\"a\\\"\\\\b\"\n"
     "    title: \"T\\n2\"\n"
     "\n"
     "_app:\n"
     "  deleted: false\n"
     "  contentSnapshot: \"tab\\there\"\n"
     "---\n"
     "\n"
     "Note",
     {}},
    {"todo: and other tags YAML would misread",
     [] {
         // Tags that YAML would read as a key, comment, number, boolean or null are quoted. The
         // writer trims surrounding spaces, so "  spaced  " becomes spaced, and it drops a tag of
         // only spaces. Of the two long tags only the 999-character one is written; the
         // 1000-character one is dropped.
         return Entry(
             QStringLiteral("Tags"),
             {.id = QStringLiteral("n-tags"),
              .createdAt = at(u"2024-03-05T09:07:00.000"),
              .updatedAt = at(u"2024-03-05T09:07:00.000"),
              .tags = QStringList{QStringLiteral("todo:"), QStringLiteral("#x"), QStringLiteral("a, b"),
                                  QStringLiteral("007"), QStringLiteral("TRUE"), QStringLiteral("a: b"),
                                  QStringLiteral("null"), QStringLiteral("a\t#b"),
                                  QStringLiteral("  spaced  "), QStringLiteral("   "), QString(1000, u'x'),
                                  QString(999, u'y'), QStringLiteral("caf\u00e9")}});
     },
     nullptr, // built below: the 999-character tag is too long to spell out
     [] {
         return Entry(
             QStringLiteral("Tags"),
             {.id = QStringLiteral("n-tags"),
              .createdAt = at(u"2024-03-05T09:07:00.000"),
              .updatedAt = at(u"2024-03-05T09:07:00.000"),
              .tags = QStringList{QStringLiteral("todo:"), QStringLiteral("#x"), QStringLiteral("a, b"),
                                  QStringLiteral("007"), QStringLiteral("TRUE"), QStringLiteral("a: b"),
                                  QStringLiteral("null"), QStringLiteral("a\t#b"), QStringLiteral("spaced"),
                                  QString(999, u'y'), QStringLiteral("caf\u00e9")}});
     }},
    {"content of a later link after a link without content",
     [] {
         // Link page texts go in body order between the fetched markers, with one separator
         // between slots. The empty text of a.test leaves an empty first slot, B page fills the
         // second, and c.test's trailing empty text adds no separator. Reading still pairs B page
         // with b.test.
         return Entry(QStringLiteral("Links"),
                      {.id = QStringLiteral("n-links"),
                       .createdAt = at(u"2024-03-05T09:07:00.000"),
                       .updatedAt = at(u"2024-03-05T09:07:00.000"),
                       .links = QList<LinkData>{
                           LinkData(QStringLiteral("https://a.test")),
                           LinkData(QStringLiteral("https://b.test"), {.content = QStringLiteral("B page")}),
                           LinkData(QStringLiteral("https://c.test"))}});
     },
     "---\n"
     "id: n-links\n"
     "createdAt: 2024-03-05T09:07:00.000\n"
     "updatedAt: 2024-03-05T09:07:00.000\n"
     "\n"
     "pinned: false\n"
     "archived: false\n"
     "\n"
     "links:\n"
     "  - url: \"https://a.test\"\n"
     "  - url: \"https://b.test\"\n"
     "  - url: \"https://c.test\"\n"
     "\n"
     "---\n"
     "\n"
     "Links\n"
     "\n"
     "<!-- lorelight:fetched-start -->\n"
     "\n"
     "<!-- lorelight:link-separator -->\n"
     "B page\n"
     "<!-- lorelight:fetched-end -->\n",
     {}},
};

// The expected bytes for the tags row, built here because of the 999-character tag, which is
// written plain and unquoted.
QByteArray tagsCaseBytes() {
    return QByteArray("---\n"
                      "id: n-tags\n"
                      "createdAt: 2024-03-05T09:07:00.000\n"
                      "updatedAt: 2024-03-05T09:07:00.000\n"
                      "\n"
                      "tags:\n"
                      "  - \"todo:\"\n"
                      "  - \"#x\"\n"
                      "  - \"a, b\"\n"
                      "  - \"007\"\n"
                      "  - \"TRUE\"\n"
                      "  - \"a: b\"\n"
                      "  - \"null\"\n"
                      "  - \"a\\t#b\"\n"
                      "  - spaced\n"
                      "  - ") +
           QByteArray(999, 'y') +
           QByteArray("\n"
                      "  - caf\xc3\xa9\n"
                      "pinned: false\n"
                      "archived: false\n"
                      "\n"
                      "\n"
                      "---\n"
                      "\n"
                      "Tags");
}

TEST(NoteFileFormat, WritesExactBytesAndReadsThemBack) {
    for (const FileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Entry note = c.note();
        const QByteArray want = c.bytes ? QByteArray(c.bytes) : tagsCaseBytes();
        // The writer's output as UTF-8 must equal the row's bytes exactly.
        const QByteArray written = store().entryToMarkdown(note).toUtf8();
        EXPECT_EQ(written, want);

        const Entry expected = c.readsBack ? c.readsBack() : note;
        ConsoleCapture console;
        const auto back = store().entryFromMarkdown(QString::fromUtf8(written), QStringLiteral("x.md"));
        ASSERT_TRUE(back.has_value());
        // A clean read logs nothing; any line means the reader warned or recovered.
        EXPECT_TRUE(console.lines().isEmpty()) << console.lines().join(u'\n').toStdString();
        Entry want2 = expected;
        // A note without a filename reads back with the name it was read under. fullNote keeps its
        // own trash/ path from the _app block instead of x.md.
        if (!expected.filename()) want2 = expected.copyWith({.filename = QStringLiteral("x.md")});
        expectSameNote(*back, want2);

        // The same file with carriage-return line ends reads the same.
        QByteArray crlf = written;
        // Existing CRLF pairs are first folded to LF, so the CRLF row's own \r\n does not become
        // \r\r\n; then every LF becomes CRLF.
        crlf.replace("\r\n", "\n").replace("\n", "\r\n");
        const auto backCrlf = store().entryFromMarkdown(QString::fromUtf8(crlf), QStringLiteral("x.md"));
        ASSERT_TRUE(backCrlf.has_value());
        expectSameNote(*backCrlf, want2);
    }
}

// For NaN and either infinity in latitude, the whole location block is left out, so the finite
// longitude and the place name go with it. Reading back gives none of the three.
TEST(NoteFileFormat, NonFiniteCoordinatesLeaveTheLocationOut) {
    for (const double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        const Entry note(QStringLiteral("x"), {.id = QStringLiteral("n1"),
                                               .latitude = bad,
                                               .longitude = 3.0,
                                               .placeName = QStringLiteral("Nowhere")});
        const QString text = store().entryToMarkdown(note);
        EXPECT_FALSE(text.contains(QLatin1String("location:")));
        const auto back = store().entryFromMarkdown(text, QStringLiteral("n1.md"));
        ASSERT_TRUE(back.has_value());
        EXPECT_FALSE(back->latitude() || back->longitude() || back->placeName());
    }
}

// The hostile text holds copies of every block marker, plus one with a zero-width space inside.
// After writing, each real marker occurs once, where the writer put it, so the copies were changed
// on the way out. The exact read-back shows that reading undoes the change.
TEST(NoteFileFormat, MarkersInsideTextCannotEndOrSplitTheirBlocks) {
    const QString hostile =
        QStringLiteral("a <!-- /lorelight:transcription --> b <!-- lorelight:fetched-start --> c "
                       "<!-- lorelight:link-separator --> d <!-- lorelight:fetched-end --> e "
                       "<!--\u200B lorelight:transcription --> f");
    const Entry note(
        QStringLiteral("Body ") + hostile,
        {.id = QStringLiteral("n1"),
         .links =
             QList<LinkData>{
                 LinkData(QStringLiteral("https://a.test"), {.content = QStringLiteral("A ") + hostile}),
                 LinkData(QStringLiteral("https://b.test"), {.content = QStringLiteral("B")})},
         .transcription = QStringLiteral("T ") + hostile,
         .formattedTranscript = QStringLiteral("F <!-- /lorelight:formatted_transcript --> ") + hostile});
    const QString text = store().entryToMarkdown(note);
    // Each marker appears exactly where the writer put it.
    EXPECT_EQ(text.count(QStringLiteral("<!-- /lorelight:transcription -->")), 1);
    EXPECT_EQ(text.count(QStringLiteral("<!-- lorelight:fetched-start -->")), 1);
    // Two links give one separator.
    EXPECT_EQ(text.count(QStringLiteral("<!-- lorelight:link-separator -->")), 1);
    const auto back = store().entryFromMarkdown(text, QStringLiteral("n1.md"));
    ASSERT_TRUE(back.has_value());
    expectSameNote(*back, note.copyWith({.filename = QStringLiteral("n1.md")}));
}

// The texts are shaped to trip a YAML block scalar: leading spaces, leading blank lines, a
// trailing line feed, a last line of spaces, inner blank lines, and lines that look like YAML
// syntax.
TEST(NoteFileFormat, ImageTextsOfEveryShapeReadBackUnchanged) {
    const QString texts[] = {QStringLiteral("one line"),
                             QStringLiteral("  leading spaces\nsecond"),
                             QStringLiteral("\n\nafter blank lines"),
                             QStringLiteral("ends with a line feed\n"),
                             QStringLiteral("inner\n\n   \nblank lines"),
                             QStringLiteral("trailing blank\n   "),
                             QStringLiteral("tab\tand \"quotes\" and \\ and # and key: value"),
                             QStringLiteral("- looks like a list\n? or a key")};
    for (const QString& t : texts) {
        SCOPED_TRACE(t.toStdString());
        const Entry note(QStringLiteral("x"),
                         {.id = QStringLiteral("n1"),
                          .images = QList<ImageData>{ImageData(
                              QStringLiteral("i.png"),
                              {.path = store().imagesDir() + QStringLiteral("/i.png"), .text = t})}});
        const auto back = store().entryFromMarkdown(store().entryToMarkdown(note), QStringLiteral("n1.md"));
        ASSERT_TRUE(back.has_value());
        ASSERT_EQ(back->images().size(), 1);
        EXPECT_EQ(back->images()[0].text(), t);
    }
}

// Numbers use the shortest text that reads back to the same double. Whole values get .0, and the
// exponent form starts below 1e-6 and at 1e21, with an explicit + sign for large values.
TEST(NoteFileFormat, RealNumbersUseTheShortestText) {
    const std::pair<double, const char*> cases[] = {
        {52.0, "52.0"},
        {0.1, "0.1"},
        {-13.405, "-13.405"},
        {1e-6, "0.000001"},
        {1.5e-7, "1.5e-7"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000.0"},
        {123456.789, "123456.789"},
        {-0.0, "-0.0"},
    };
    for (const auto& [value, text] : cases) {
        const Entry note(QStringLiteral("x"),
                         {.id = QStringLiteral("n1"), .latitude = value, .longitude = value});
        const QString file = store().entryToMarkdown(note);
        EXPECT_TRUE(file.contains(QStringLiteral("  latitude: ") + QLatin1String(text) + u'\n')) << text;
        const auto back = store().entryFromMarkdown(file, QStringLiteral("n1.md"));
        ASSERT_TRUE(back.has_value());
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so only the text check above sees the sign of
        // -0.0.
        EXPECT_EQ(back->latitude(), value) << text;
    }
}

// An older layout: a flags map, a top-level deviceId, audio as a map, and image metadata in
// separate top-level keys.
TEST(NoteFileFormat, ReaderTakesTheKeysOfOlderFiles) {
    const QString text = QStringLiteral("---\n"
                                        "id: old-1\n"
                                        "createdAt: 2023-01-02T03:04:05.000\n"
                                        "updatedAt: 2023-01-02T03:04:05+01:00\n"
                                        "flags:\n"
                                        "  deleted: true\n"
                                        "  archived: false\n"
                                        "  pinned: True\n"
                                        "deviceId: old-device\n"
                                        "audio:\n"
                                        "  file: old.m4a\n"
                                        "  duration: \"17\"\n"
                                        "  transcription: \"  legacy words  \"\n"
                                        "images:\n"
                                        "  - file: first.jpg\n"
                                        "  - second.jpg\n"
                                        "  - reindexing_placeholder\n"
                                        "  - 42\n"
                                        "imageText: seen text\n"
                                        "imageLabels:\n"
                                        "  - tree\n"
                                        "imageDescription: a tree\n"
                                        "tags:\n"
                                        "  - todo:\n"
                                        "  - work\n"
                                        "---\n"
                                        "Body\n");
    // Read under trash/old.md; the filename comes from that path because the header names none.
    const auto e = store().entryFromMarkdown(text, QStringLiteral("trash/old.md"));
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->isDeleted());
    EXPECT_FALSE(e->isArchived());
    EXPECT_TRUE(e->isPinned());
    EXPECT_EQ(e->deviceId(), QStringLiteral("old-device"));
    EXPECT_EQ(e->audioPath(), store().audioDir() + QStringLiteral("/old.m4a"));
    // The quoted duration "17" is still taken as 17, and the transcription is trimmed of its
    // spaces.
    EXPECT_EQ(e->audioDuration(), 17);
    EXPECT_EQ(e->transcription(), QStringLiteral("legacy words"));
    // An offset time is converted to UTC: 03:04:05 at +01:00 becomes 02:04:05Z.
    EXPECT_EQ(e->updatedAt().toIso(), QStringLiteral("2023-01-02T02:04:05.000Z"));
    ASSERT_EQ(e->images().size(), 3); // the placeholder is dropped; a number is a name like any other
    EXPECT_EQ(e->images()[0].filename(), QStringLiteral("first.jpg"));
    // imageText, imageLabels and imageDescription apply to the first image.
    EXPECT_EQ(e->images()[0].text(), QStringLiteral("seen text"));
    EXPECT_EQ(e->images()[0].labels(), QStringList{QStringLiteral("tree")});
    EXPECT_EQ(e->images()[0].description(), QStringLiteral("a tree"));
    EXPECT_EQ(e->images()[1].path(), store().imagesDir() + QStringLiteral("/second.jpg"));
    EXPECT_EQ(e->tags(), (QStringList{QStringLiteral("todo:"), QStringLiteral("work")}));
    EXPECT_EQ(e->filename(), QStringLiteral("trash/old.md"));
    // The body's trailing line feed is dropped, and no blank line is needed after the closing
    // line.
    EXPECT_EQ(e->content(), QStringLiteral("Body"));
}

// A named fragment of header text for one recovery case.
struct BadHeader {
    const char* name;
    const char* header; // between the id/createdAt lines and the closing line
};

// One value of the wrong kind anywhere makes the header fail, and the note is recovered instead of
// refused. The id, body and createdAt are kept, archived comes from the archive/ folder in the
// path, and two log lines record the error and the recovery.
TEST(NoteFileFormat, ValuesOfTheWrongKindSendTheFileToRecovery) {
    // pinned: yes is refused even though YAML 1.1 reads it as true, and a quoted "true" is a
    // string rather than a flag.
    const BadHeader cases[] = {
        {"flag that is not a boolean", "pinned: yes\n"},
        {"quoted flag", "archived: \"true\"\n"},
        {"coordinate that is not a number", "location:\n  latitude: north\n  longitude: 1\n"},
        {"images not a list", "images: a.jpg\n"},
        {"links item not a map", "links:\n  - https://a.test\n"},
        {"_app not a map", "_app: x\n"},
        {"broken YAML", "tags: [unclosed\n"},
        {"value ending in a colon", "audio: rec:\n"},
    };
    for (const BadHeader& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QStringLiteral("---\nid: rec-1\ncreatedAt: 2024-03-05T09:07:00.000\nupdatedAt: "
                                            "2024-03-05T09:07:00.000\n") +
                             QString::fromUtf8(c.header) + QStringLiteral("---\n\nKept body\n");
        ConsoleCapture console;
        const auto e = store().entryFromMarkdown(text, QStringLiteral("archive/r.md"));
        ASSERT_TRUE(e.has_value());
        EXPECT_TRUE(console.contains(QStringLiteral("MarkdownStorageService: Error parsing archive/r.md: ")));
        EXPECT_TRUE(
            console.contains(QStringLiteral("MarkdownStorageService: Recovered corrupted entry rec-1")));
        EXPECT_EQ(e->id(), QStringLiteral("rec-1"));
        EXPECT_EQ(e->content(), QStringLiteral("Kept body"));
        EXPECT_EQ(e->createdAt().toIso(), QStringLiteral("2024-03-05T09:07:00.000"));
        EXPECT_EQ(e->updatedAt(), e->createdAt());
        EXPECT_TRUE(e->isArchived());
        // Not deleted: recovery took the state from the archive/ folder alone.
        EXPECT_FALSE(e->isDeleted());
        EXPECT_EQ(e->filename(), QStringLiteral("archive/r.md"));
        EXPECT_TRUE(e->tags().isEmpty());
    }
}

// These texts are refused as notes. Only some refusals have a fixed log line. A null line pointer
// means only the empty result is checked, as for a header missing its id, its times, or
// everything.
TEST(NoteFileFormat, TextsThatAreNotNoteFiles) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain text\n", "MarkdownStorageService: No frontmatter in n.md"},
        {"---\nid: a\ncreatedAt: 2024-03-05T09:07:00.000\nbody",
         "MarkdownStorageService: Unclosed frontmatter in n.md"},
        {"---\ncreatedAt: 2024-03-05T09:07:00.000\n---\nbody", nullptr},
        {"---\nid:\n---\nbody", nullptr},
        {"---\n---\nbody", nullptr},
        {"---\nid: ../../etc/passwd\ncreatedAt: 2024-03-05T09:07:00.000\nupdatedAt: "
         "2024-03-05T09:07:00.000\n---\n",
         "MarkdownStorageService: Invalid id in n.md"},
        {"---\nid: \"..\"\ncreatedAt: 2024-03-05T09:07:00.000\nupdatedAt: 2024-03-05T09:07:00.000\n---\n",
         "MarkdownStorageService: Invalid id in n.md"},
        // The recovery path holds the id to the same rule.
        {"---\nid: a/b\ncreatedAt: [\n---\nbody", "MarkdownStorageService: Invalid id in n.md"},
    };
    for (const auto& [text, line] : cases) {
        SCOPED_TRACE(text);
        ConsoleCapture console;
        EXPECT_FALSE(store().entryFromMarkdown(QString::fromUtf8(text), QStringLiteral("n.md")).has_value());
        if (line) {
            EXPECT_TRUE(console.contains(QString::fromUtf8(line)))
                << console.lines().join(u'\n').toStdString();
        }
    }
    // Ids may be up to 128 characters: 129 is refused and 128 is accepted.
    const QString longId = QString(129, u'a');
    EXPECT_FALSE(store()
                     .entryFromMarkdown(QStringLiteral("---\nid: ") + longId +
                                            QStringLiteral("\ncreatedAt: 2024-03-05T09:07:00.000\nupdatedAt: "
                                                           "2024-03-05T09:07:00.000\n---\n"),
                                        QStringLiteral("n.md"))
                     .has_value());
    // With std::nullopt as the filename the text still reads, and a closing --- at the very end of
    // the text, with no line feed after it, still closes the header.
    EXPECT_TRUE(store()
                    .entryFromMarkdown(QStringLiteral("---\nid: ") + longId.left(128) +
                                           QStringLiteral("\ncreatedAt: 2024-03-05T09:07:00.000\nupdatedAt: "
                                                          "2024-03-05T09:07:00.000\n---"),
                                       std::nullopt)
                    .has_value());
}
} // namespace
