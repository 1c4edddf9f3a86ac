#include "screens/home/EntryCardText.h"
#include "screens/home/EntryCard.h"
#include "screens/home/EntryCardLayout.h"
#include "utils/DateFormats.h"

#include <gtest/gtest.h>

using EntryCardText::plainPreview;
using Kind = EntryCardText::Body::Kind;

namespace {

const QString kAudio = QStringLiteral("/home/u/Documents/Lorelight/audio/2026-06-15-10-00-memo.m4a");
const QString kPhoto = QStringLiteral("/home/u/Documents/Lorelight/images/2026-06-15-10-00-photo.jpg");

// What the card shows under its title, as one line: the preview text, or the checklist items as
// "[ ] text" and "[x] text".
QString shownPreview(const EntryCard& card) {
    const EntryCardText::Body& b = card.body();
    if (b.kind != Kind::checklist) return b.preview;
    QStringList items;
    for (const auto& item : b.items)
        items << (item.ticked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + item.text;
    return items.join(QStringLiteral(" | "));
}

} // namespace

TEST(PlainPreview, RemovesMarkdownMarksAndJoinsLines) {
    struct Case {
        QString in, out;
    } cases[] = {
        {"# Title", "Title"},
        {"###### Six", "Six"},
        {"####### Seven", "####### Seven"},
        {"#hashtag stays", "#hashtag stays"},
        {"Intro\n## Section", "Intro Section"},
        {"**bold** and *it*", "bold and it"},
        {"__under__ and _it_", "under and it"},
        {"see [the docs](https://example.com/a) now", "see the docs now"},
        {"run `make test` first", "run make test first"},
        {"above\n---\nbelow", "above below"},
        {"***", ""},
        {"> quoted\n>also", "quoted also"},
        {"- one\n* two\n+ three", "one two three"},
        {"1. first\n12. second", "first second"},
        {"a\n\n\nb\nc", "a b c"},
        {"  padded  ", "padded"},
        // Markdown's white space is Unicode's: a no-break space after the mark, an ideographic one
        // after a list number; digits of other scripts are no list number.
        {QStringLiteral("#\u00A0Title"), "Title"},
        {QStringLiteral("1.\u3000item"), "item"},
        {QStringLiteral("\u0661. item"), QStringLiteral("\u0661. item")},
        {QStringLiteral("\u2003 spaced \u00A0"), "spaced"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plainPreview(c.in), c.out) << c.in.toStdString();
}

TEST(EntryCardLook, TitlePreviewBadgeAndLabelOfEachKindOfNote) {
    struct Case {
        const char* name;
        Entry entry;
        QString title, preview;
        Kind body;
        bool mic;
        QString accessibleName;
    };
    const ImageData photo = ImageData::fromPath(kPhoto);
    const Case cases[] = {
        {"heading", Entry("# Shopping list\nMilk and **eggs**"), "Shopping list", "Milk and eggs", Kind::text,
         false, "Shopping list"},
        {"leading empty lines", Entry("\n  \nFirst words\nSecond line"), "First words",
         "First words Second line", Kind::text, false, "First words"},
        {"open checklist item first", Entry("- [ ] Buy milk\n- [x] Call mom\n- [ ] Water plants"), "Buy milk",
         "[ ] Buy milk | [x] Call mom", Kind::checklist, false, "Buy milk"},
        {"ticked item first, short items", Entry("Errands\n- [X] Post office\n- [ ] \n- [ ] Bank"), "Errands",
         "[x] Post office | [ ] ", Kind::checklist, false, "Errands"},
        {"bold and links", Entry("Read **this** and [the docs](https://example.com)"),
         "Read this and the docs", "", Kind::none, false, "Read this and the docs"},
        {"empty text", Entry(""), "Untitled", "", Kind::none, false, "Untitled"},
        {"empty voice", Entry("", {.audioPath = kAudio}), "Voice Note", "Voice Note", Kind::voice, true,
         "Voice Note"},
        {"voice by tag", Entry("", {.tags = QStringList{"voice"}}), "Voice Note", "Voice Note", Kind::voice,
         true, "Voice Note"},
        {"picture without text", Entry("", {.images = QList<ImageData>{photo}}), "", "", Kind::none, false,
         "Picture note"},
        {"picture with lines", Entry("Beach\nsunset", {.images = QList<ImageData>{photo}}), "Beach", "",
         Kind::none, false, "Beach"},
        {"placeholder picture",
         Entry("", {.images = QList<ImageData>{ImageData::fromPath("/x/reindexing_placeholder.jpg")}}),
         "Untitled", "", Kind::none, false, "Untitled"},
        {"single-line voice", Entry("**Call** the _plumber_", {.audioPath = kAudio}), "Call the plumber",
         "**Call** the _plumber_", Kind::voice, true, "Call the plumber, voice note"},
        {"voice of several lines", Entry("Memo\n# Points\n- one", {.audioPath = kAudio}), "Memo",
         "Points one", Kind::voice, true, "Memo, voice note"},
        {"voice checklist", Entry("- [ ] Ask\n- [x] Tell", {.audioPath = kAudio}), "Ask", "[x] Tell",
         Kind::voice, true, "Ask, voice note"},
        {"single line", Entry("Just one line"), "Just one line", "", Kind::none, false, "Just one line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryCard card;
        card.setEntry(c.entry);
        EXPECT_EQ(card.title(), c.title);
        EXPECT_EQ(card.body().kind, c.body);
        EXPECT_EQ(shownPreview(card), c.preview);
        EXPECT_EQ(card.showsMicBadge(), c.mic);
        EXPECT_EQ(card.accessibleName(), c.accessibleName + QStringLiteral(", ") + formatCompactDate(c.entry.updatedAt()));
        EXPECT_EQ(card.processingLabel(), QString());
        EXPECT_FALSE(card.showsPinMark());
    }
}

TEST(EntryCardLook, ChecklistProgressCountsEveryItem) {
    EntryCard card;
    card.setEntry(Entry("- [ ] a\n- [x] b\n- [X] c\n- [ ] d"));
    EXPECT_DOUBLE_EQ(card.body().progress, 0.5);
}

TEST(EntryCardLook, ProcessingLabelFollowsTheFirstPendingAnswer) {
    struct Step {
        EntryCardPending pending;
        QString label;
    } steps[] = {
        // Transcription and tags both pending, then the transcription ends.
        {{.transcription = true, .tags = true}, QStringLiteral("Transcribing\u2026")},
        {{.tags = true}, QStringLiteral("Categorizing\u2026")},
        {{.ocrOrLabels = true, .linkContent = true, .tags = true}, QStringLiteral("Analyzing\u2026")},
        {{.linkContent = true, .tags = true}, QStringLiteral("Fetching\u2026")},
        {{}, QString()},
    };
    EntryCard card;
    card.setEntry(Entry("Link https://example.com", {.isPinned = true}));
    for (const Step& s : steps) {
        card.setPending(s.pending);
        EXPECT_EQ(card.processingLabel(), s.label);
    }
}

TEST(EntryCardLook, PinnedNoteWithoutPendingWorkShowsOnlyThePin) {
    EntryCard card;
    card.setEntry(Entry("Pinned thought", {.isPinned = true}));
    EXPECT_TRUE(card.showsPinMark());
    EXPECT_EQ(card.processingLabel(), QString());
    EXPECT_EQ(card.findChild<QWidget*>(QStringLiteral("entryCardSpinner")), nullptr);

    // A status row takes height; an unpinned note without work has none.
    EntryCard plain;
    plain.setEntry(Entry("Pinned thought"));
    EXPECT_GT(card.heightForWidth(400), plain.heightForWidth(400));
}

TEST(EntryCardLook, SpinnerShowsOnlyWhileWorkIsPending) {
    EntryCard card;
    card.setEntry(Entry("Some text"));
    card.resize(400, card.heightForWidth(400));
    card.show();
    card.setPending({.tags = true});
    card.resize(400, card.heightForWidth(400)); // as the list does when the height changes
    auto* spinner = card.findChild<QWidget*>(QStringLiteral("entryCardSpinner"));
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(card.rect().contains(spinner->geometry()));
    card.setPending({});
    EXPECT_FALSE(spinner->isVisible());
}

namespace {

QString repeated(const QString& piece, qsizetype length) {
    QString out;
    while (out.size() < length)
        out += piece;
    return out.left(length);
}

// The glyphs, their places and the lines of a block, for comparing two blocks exactly.
std::vector<std::vector<qreal>> drawn(const EntryCardTextBlock& b) {
    std::vector<std::vector<qreal>> out;
    const EntryCardTextBlock::Glyphs& g = b.glyphs();
    for (const QGlyphRun& run : g.runs) {
        std::vector<qreal> glyphs;
        for (quint32 g : run.glyphIndexes())
            glyphs.push_back(g);
        for (const QPointF& p : run.positions())
            glyphs.insert(glyphs.end(), {p.x(), p.y()});
        out.push_back(glyphs);
    }
    out.push_back({qreal(b.lineCount), g.firstLineWidth, b.height()});
    out.emplace_back(g.lineWidths.begin(), g.lineWidths.end());
    return out;
}

} // namespace

// A long text is shaped only as far as its lines can reach, and a block whose line count its
// characters' widths settle is shaped only when drawn; the block is the one the whole text gives,
// whatever the characters' widths, breaks and line ends.
TEST(EntryCardLook, ATextBlockIsTheOneTheWholeTextGives) {
    const QString prose = QStringLiteral(
        "Kalo miren tosa velqu darne boti marés ulpri onga fesul; kamilo rento savel qudar nebo timar "
        "esul prion gafe sulka. ");
    const QStringList texts = {
        repeated(prose, 2500),
        repeated(prose.left(37) + u'\n', 2500),
        repeated(QStringLiteral("i"), 3000),
        repeated(QStringLiteral("il. "), 3000),
        repeated(QStringLiteral("W"), 3000),
        repeated(QStringLiteral("MW "), 3000),
        QStringLiteral("start") + QString(900, u' ') + repeated(prose, 900),
        repeated(QStringLiteral("a"), 4000),
        repeated(QString::fromUtf8("\u6f22\u5b57\u304b\u306a\u4ea4\u3058\u308a\u6587 "), 2000),
        repeated(QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd "), 2000),
        prose.left(20),
        prose.left(60),
        repeated(prose, 150),
        repeated(prose, 300),
    };
    const Theme& theme = Theme::instance();
    QFont struck = theme.font(TextStyle::bodyMedium);
    struck.setStrikeOut(true);
    const QList<QFont> fonts = {theme.font(TextStyle::bodyMedium), theme.font(TextStyle::titleMedium),
                                struck};
    int checked = 0;
    for (const QString& text : texts)
        for (const QFont& font : fonts)
            for (qreal width : {90.0, 333.5, 688.0})
                for (int lines : {1, 2, 3}) {
                    const auto whole =
                        EntryCardTextBlock::makeShaping(text, font, width, lines, text.size(), false);
                    ASSERT_TRUE(whole);
                    EXPECT_EQ(drawn(EntryCardTextBlock::make(text, font, width, lines)), drawn(*whole))
                        << text.left(12).toStdString() << " / " << width << " px / " << lines << " lines";
                    ++checked;
                }
    EXPECT_EQ(checked, 378);
}
