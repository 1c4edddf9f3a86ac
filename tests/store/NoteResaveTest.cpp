// Reading a note file and writing the note again, unchanged, gives the file's own bytes: an
// unchanged note must never show as changed or go to Drive again.
#include "StoreFiles.h"
#include "services/store/MarkdownStorageService.h"

#include "platform/Console.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {
// Values with the text the writer gives them in the header.
struct Written {
    const char* value;
    // text is exactly what follows "  - " in the written file.
    const char* text;
};
const Written kTags[] = {{"work", "work"},     {"travel", "travel"},   {"#home", "\"#home\""},
                         {"a, b", "\"a, b\""}, {"todo:", "\"todo:\""}, {"café", "café"},
                         {"C++", "C++"},       {"2024", "\"2024\""},   {"meeting-notes", "meeting-notes"}};
// Reals are spelled as the writer must print them: "0.0" and "13.0" keep one fraction digit, and
// "1e-7" keeps its exponent form.
const QStringList kReals = {"51.5074", "-33.8688", "0.0", "13.0", "1e-7"};
// Place names are always double-quoted, with \" for an inner quote and \n for a line feed.
const QStringList kPlaces = {"\"London\"", "\"Café \\\"Zentral\\\"\"", "\"Line\\nbreak\""};

// The image texts of a corpus: "|" blocks as a writer that keeps the reader's line feed writes
// them, "|-" blocks, and quoted lines for what a block cannot hold.
const QStringList kImageTexts[] = {
    {"      text: |", "        EXIT", "        Platform 4"},
    {"      text: |", "        Receipt", "        ", "        Total: 12.50 EUR", "        # not a comment"},
    {"      text: |", "        one line"},
    {"      text: |-", "        Menu", "        - soup", "        - bread"},
    {"      text: \"  indented first line\\nsecond\""},
    {"      text: \"ends in two line feeds\\n\\n\""},
};

// Generates note files in the writer's layout from a seeded QRandomGenerator, so one seed gives
// the same corpus on every run. Each note(i) call draws random numbers, so a note's contents also
// depend on how many notes were generated before it.
class Corpus {
public:
    explicit Corpus(quint32 seed)
        : m_rng(seed) {}

    // One file in the writer's layout: the header lines, the body and its blocks.
    QString note(int i) {
        // The header lines follow the writer's fixed key order, and each empty string in h becomes
        // a blank line between sections. createdAt comes from i: for i = 13 it is month 2, day 14,
        // 13:13, giving "2023-02-14T13:13:00.000". updatedAt is local with microseconds 30% of the
        // time, otherwise UTC with milliseconds.
        QStringList h{QStringLiteral("---"), QStringLiteral("id: corpus-%1").arg(i),
                      QStringLiteral("createdAt: 2023-%1-%2T%3:%4:00.000")
                          .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                          .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                          .arg(i % 24, 2, 10, QLatin1Char('0'))
                          .arg(i % 60, 2, 10, QLatin1Char('0')),
                      chance(30) ? QStringLiteral("updatedAt: 2024-02-03T04:05:06.789123")
                                 : QStringLiteral("updatedAt: 2024-02-03T04:05:06.000Z"),
                      QString()};
        // Each list is present with 70% chance and holds one to three tags from kTags.
        list(h, QStringLiteral("tags"));
        list(h, QStringLiteral("categories"));
        // These three flags are drawn once because each is used twice: deleted and archived choose
        // the folder, and audio gates both the audio line and audioDuration.
        const bool deleted = chance(10), archived = chance(15), audio = chance(20);
        // pinned and archived are always written, even when false.
        h << QStringLiteral("pinned: ") + flag(chance(10)) << QStringLiteral("archived: ") + flag(archived)
          << QString();
        if (audio) h << QStringLiteral("audio: rec-%1.m4a").arg(i);
        // Images appear in 40% of notes, one to three of them, since n(3) gives 0 to 2.
        const int images = chance(40) ? 1 + n(3) : 0;
        if (images) h << QStringLiteral("images:");
        for (int k = 0; k < images; ++k)
            h << QStringLiteral("  - img-%1-%2.jpg").arg(i).arg(k);
        if (chance(20)) {
            h << QStringLiteral("location:") << QStringLiteral("  latitude: ") + pick(kReals)
              << QStringLiteral("  longitude: ") + pick(kReals);
            if (chance(60)) h << QStringLiteral("  placeName: ") + pick(kPlaces);
        }
        const int links = chance(35) ? 1 + n(3) : 0;
        // The links with fetched content come first, as the reader pairs blocks with links in order.
        const int withContent = links ? n(links + 1) : 0;
        if (links) h << QStringLiteral("links:");
        for (int k = 0; k < links; ++k) {
            // The URL is quoted with escaped inner quotes, and the same text is repeated under
            // linkMeta.
            h << QStringLiteral("  - url: \"https://example.com/%1/%2?q=a&b=\\\"c\\\"\"").arg(i).arg(k);
            if (chance(70)) h << QStringLiteral("    title: \"Page %1 — part %2\"").arg(i).arg(k);
        }
        h << QString();
        // The _app section always has a deleted line. The other entries that follow are optional.
        h << QStringLiteral("_app:") << QStringLiteral("  deleted: ") + flag(deleted);
        if (chance(50)) h << QStringLiteral("  deviceId: \"device-%1\"").arg(n(4));
        // A note that is both deleted and archived goes to trash/.
        const QString folder = deleted    ? QStringLiteral("trash/")
                               : archived ? QStringLiteral("archive/")
                                          : QString();
        h << QStringLiteral("  filename: \"%1corpus-note-%2.md\"").arg(folder).arg(i);
        if (audio) h << QStringLiteral("  audioDuration: %1").arg(n(600));
        if (chance(40)) h << QStringLiteral("  aiGeneratedAt: 2024-02-03T04:05:07.250Z");
        // contentSnapshot is a 32-bit random value as eight zero-padded hex digits.
        if (chance(40))
            h << QStringLiteral("  contentSnapshot: \"%1\"").arg(m_rng.generate(), 8, 16, QLatin1Char('0'));
        QStringList meta;
        // Only about 70% of images get an imageMeta entry; the rest add no lines.
        for (int k = 0; k < images; ++k) {
            if (!chance(70)) continue;
            meta << QStringLiteral("    - file: img-%1-%2.jpg").arg(i).arg(k);
            // At least one of labels, description and text, or the image has nothing to record.
            const int parts = 1 + n(7);
            if (parts & 1)
                meta << QStringLiteral("      labels:") << QStringLiteral("        - sign")
                     << QStringLiteral("        - \"#text\"");
            if (parts & 2) meta << QStringLiteral("      description: \"A sign \\\"here\\\"\"");
            // Appends every line of one randomly chosen image-text shape.
            if (parts & 4) meta << kImageTexts[n(int(std::size(kImageTexts)))];
        }
        // imageMeta is written only if at least one image got metadata.
        if (!meta.isEmpty()) h << QStringLiteral("  imageMeta:") << meta;
        // When present, linkMeta lists every link, with fetchedAt second k. Since links is at most
        // 3, the "0%1" pattern gives seconds 00 to 02.
        if (links && chance(60)) {
            h << QStringLiteral("  linkMeta:");
            for (int k = 0; k < links; ++k)
                h << QStringLiteral("    - url: \"https://example.com/%1/%2?q=a&b=\\\"c\\\"\"").arg(i).arg(k)
                  << QStringLiteral("      fetchedAt: 2024-02-03T04:05:0%1.000Z").arg(k);
        }
        if (chance(30))
            h << QStringLiteral("  agentTrace:") << QStringLiteral("    - \"plan: tags, links\"")
              << QStringLiteral("    - \"done in 1.2s\"");
        // With the trailing empty string, the join plus '\n' ends the header in "---\n\n", so the
        // body follows a blank line.
        h << QStringLiteral("---") << QString();

        QString text = h.join(u'\n') + u'\n';
        // The body ends without a line feed unless a marker block is appended after it.
        text += QStringLiteral("# Note %1\n\nSome text with a task\n- [ ] follow up\n\n> quoted").arg(i);
        if (chance(20))
            text += QStringLiteral("\n<!-- lorelight:transcription -->\nraw words %1\n"
                                   "<!-- /lorelight:transcription -->\n")
                        .arg(i);
        if (chance(15))
            text += QStringLiteral("\n<!-- lorelight:formatted_transcript -->\nClean words.\n"
                                   "<!-- /lorelight:formatted_transcript -->\n");
        // The fetched block holds withContent pages joined by the separator marker, and the reader
        // pairs them with the first withContent links.
        if (withContent) {
            QStringList blocks;
            for (int k = 0; k < withContent; ++k)
                blocks << QStringLiteral("# Page %1\n\nFetched text of page %1/%2").arg(i).arg(k);
            text += QStringLiteral("\n\n<!-- lorelight:fetched-start -->\n") +
                    blocks.join(QStringLiteral("\n<!-- lorelight:link-separator -->\n")) +
                    QStringLiteral("\n<!-- lorelight:fetched-end -->\n");
        }
        return text;
    }

private:
    // n gives 0..bound-1, so chance(p) is true for p of the 100 values.
    int n(int bound) { return int(m_rng.bounded(bound)); }
    bool chance(int percent) { return n(100) < percent; }
    QString pick(const QStringList& values) { return values[n(int(values.size()))]; }
    // The overload for Written tables returns the written text form, not the value.
    template <size_t N> QString pick(const Written (&table)[N]) {
        return QString::fromUtf8(table[n(int(N))].text);
    }
    static QString flag(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
    // Adds the key line, then one to three tag items indented by two spaces.
    void list(QStringList& h, const QString& key) {
        if (!chance(70)) return;
        h << key + u':';
        for (int k = 0, count = 1 + n(3); k < count; ++k)
            h << QStringLiteral("  - ") + pick(kTags);
    }

    QRandomGenerator m_rng;
};
} // namespace

TEST(NoteResave, EveryFileOfAGeneratedCorpusIsWrittenBackByteForByte) {
    // A fixed seed makes the corpus the same on every run, so a failing note index reproduces.
    Corpus corpus(20240203);
    int clipBlocks = 0;
    for (int i = 0; i < 2000; ++i) {
        const QString file = corpus.note(i);
        // Counts notes whose image text uses the "|" block form (not "|-"), by finding "text: |"
        // followed by a line feed.
        clipBlocks += file.contains(QLatin1String("text: |\n")) ? 1 : 0;
        // Captures console output during the read, so a logged parse error fails the note even
        // when a note is still returned.
        ConsoleCapture console;
        const auto note = store().entryFromMarkdown(file, QStringLiteral("corpus-note-%1.md").arg(i));
        ASSERT_TRUE(note.has_value()) << file.toStdString();
        ASSERT_FALSE(console.contains(QStringLiteral("Error parsing"))) << file.toStdString();
        // The comparison is on UTF-8 bytes, so any difference in escaping, quoting or non-ASCII
        // encoding counts.
        const QByteArray again = store().entryToMarkdown(*note).toUtf8();
        ASSERT_EQ(again, file.toUtf8()) << "note " << i;
    }
    // The corpus holds the shape that once came back as a quoted line.
    EXPECT_GT(clipBlocks, 100);
}

// Whatever shape an image text has, the second write of a note gives the bytes of the first.
TEST(NoteResave, ImageTextsOfEveryShapeAreWrittenTheSameWayTwice) {
    // The texts vary in trailing line feeds (none, one, two), leading spaces, leading blank lines,
    // lines holding only spaces, a carriage return, and a text that is only a line feed.
    const QString texts[] = {QStringLiteral("one line"),
                             QStringLiteral("ends with a line feed\n"),
                             QStringLiteral("two line feeds\n\n"),
                             QStringLiteral("  leading spaces\nsecond\n"),
                             QStringLiteral("\n\nafter blank lines\n"),
                             QStringLiteral("inner\n\n   \nblank lines\n"),
                             QStringLiteral("trailing blank\n   \n"),
                             QStringLiteral("carriage\rreturn\n"),
                             QStringLiteral("\n")};
    for (const QString& t : texts) {
        SCOPED_TRACE(t.toStdString());
        const Entry note(QStringLiteral("x"),
                         {.id = QStringLiteral("n1"),
                          .images = QList<ImageData>{ImageData(
                              QStringLiteral("i.png"),
                              {.path = store().imagesDir() + QStringLiteral("/i.png"), .text = t})},
                          .filename = QStringLiteral("n1.md")});
        // The first write is the reference. The read-back text must equal t exactly, and writing
        // again must reproduce first; the particular form the writer picks for each shape is not
        // fixed.
        const QString first = store().entryToMarkdown(note);
        const auto back = store().entryFromMarkdown(first, QStringLiteral("n1.md"));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->images()[0].text(), t);
        EXPECT_EQ(store().entryToMarkdown(*back), first);
    }
}
