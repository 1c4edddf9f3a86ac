#include "screens/home/EntryCardText.h"
#include "screens/home/EntryCard.h"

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
         "**Call** the _plumber_", Kind::voice, true, "Call the plumber"},
        {"voice of several lines", Entry("Memo\n# Points\n- one", {.audioPath = kAudio}), "Memo",
         "Points one", Kind::voice, true, "Memo"},
        {"voice checklist", Entry("- [ ] Ask\n- [x] Tell", {.audioPath = kAudio}), "Ask", "[x] Tell",
         Kind::voice, true, "Ask"},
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
        EXPECT_EQ(card.accessibleName(), c.accessibleName);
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
