/*
 * Tests the note model: the defaults of an entry made from content alone, copyWith on entries and
 * images, the values derived from images, links and checklist lines, and the JSON and log text
 * forms. The shared fullEntry builder fills fields such as the id and both timestamps, so the copy
 * tests can check that they are carried over.
 */
#include "models/Entry.h"

#include "FakeScheduler.h"
#include "QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {
// The id must be a lower-case version 4 UUID, with the 4 and the 8, 9, a or b variant digit fixed,
// and a second entry must get a different one. createdAt is compared for equality with a later
// nowLocal reading while the FakeScheduler is in scope.
TEST(Entry, FromContentAloneTakesTheDefaults) {
    FakeScheduler clock;
    const Entry e(QStringLiteral("hello"));
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(e.id())
                    .hasMatch())
        << e.id().toStdString();
    EXPECT_NE(Entry(QStringLiteral("x")).id(), e.id());
    EXPECT_EQ(e.createdAt(), Timestamp::nowLocal());
    EXPECT_EQ(e.updatedAt(), e.createdAt());
    EXPECT_FALSE(e.createdAt().isUtc());
    EXPECT_TRUE(e.tags().isEmpty() && e.categories().isEmpty() && e.images().isEmpty() &&
                e.links().isEmpty() && e.agentTrace().isEmpty());
    EXPECT_FALSE(e.isDeleted() || e.isArchived() || e.isPinned());
    EXPECT_FALSE(e.filename() || e.latitude() || e.audioDuration() || e.aiGeneratedAt());
}

// Fills the fields the copy tests check afterwards, including the id and both timestamps, which
// copyWith's options do not set.
Entry fullEntry() {
    return Entry(QStringLiteral("body"), {.id = QStringLiteral("n1"),
                                          .createdAt = Timestamp::parseIso(u"2024-01-01T10:00:00.000"),
                                          .updatedAt = Timestamp::parseIso(u"2024-01-02T10:00:00.000"),
                                          .tags = QStringList{QStringLiteral("a")},
                                          .latitude = 52.5,
                                          .longitude = 13.4,
                                          .placeName = QStringLiteral("Berlin"),
                                          .audioPath = QStringLiteral("/x/audio/rec.m4a"),
                                          .audioDuration = 42,
                                          .linkContent = QStringLiteral("old block"),
                                          .filename = QStringLiteral("a.md")});
}

TEST(Entry, CopyWithReplacesOnlyWhatIsGiven) {
    const Entry e = fullEntry();
    // Giving a field as std::nullopt leaves it as it was: the filename stays "a.md" and the JSON
    // is unchanged.
    const Entry same = e.copyWith({.filename = std::nullopt});
    EXPECT_EQ(same.toJson(), e.toJson());
    EXPECT_EQ(same.filename(), e.filename());

    // By contrast, an empty QStringList given for tags does replace them. A given empty value
    // clears a field, while an empty optional keeps it.
    const Entry c = e.copyWith({.content = QStringLiteral("new"), .tags = QStringList{}, .isPinned = true});
    EXPECT_EQ(c.content(), QStringLiteral("new"));
    EXPECT_TRUE(c.tags().isEmpty());
    EXPECT_TRUE(c.isPinned());
    // What copyWith cannot touch is carried over.
    EXPECT_EQ(c.id(), e.id());
    EXPECT_EQ(c.createdAt(), e.createdAt());
    EXPECT_EQ(c.updatedAt(), e.updatedAt());
    EXPECT_EQ(c.latitude(), 52.5);
    EXPECT_EQ(c.longitude(), 13.4);
    EXPECT_EQ(c.placeName(), QStringLiteral("Berlin"));
    EXPECT_EQ(c.audioPath(), QStringLiteral("/x/audio/rec.m4a"));
    EXPECT_EQ(c.audioDuration(), 42);
    EXPECT_EQ(c.linkContent(), QStringLiteral("old block"));
    EXPECT_EQ(c.filename(), QStringLiteral("a.md"));
    // The original is untouched.
    EXPECT_EQ(e.content(), QStringLiteral("body"));
    EXPECT_EQ(e.tags(), QStringList{QStringLiteral("a")});
}

TEST(Entry, ImageDerivedValues) {
    const auto img = [](std::optional<QString> text, QStringList labels, std::optional<QString> desc) {
        return ImageData(QStringLiteral("f.jpg"), {.text = text, .labels = labels, .description = desc});
    };
    const Entry letter(
        QString(), {.images = QList<ImageData>{img(QStringLiteral("A"), {QStringLiteral("cat")}, {}),
                                               img(QString(), {QStringLiteral("cat")}, QStringLiteral("d")),
                                               img(QStringLiteral("B"), {}, {})}});
    // imageText joins the texts that are present with single spaces and skips the empty QString of
    // the second image, so "A" and "B" give "A B". Labels are concatenated with duplicates kept.
    EXPECT_EQ(letter.imageText(), QStringLiteral("A B"));
    EXPECT_TRUE(letter.hasImageText());
    EXPECT_EQ(letter.imageLabels(), (QStringList{QStringLiteral("cat"), QStringLiteral("cat")}));
    EXPECT_FALSE(letter.imageDescription().has_value()); // only the first image's description counts
    EXPECT_FALSE(letter.hasImageDescription());

    const Entry none(QString(), {.images = QList<ImageData>{img({}, {}, {})}});
    // When no image has text, the result is an empty optional, not an empty string.
    EXPECT_FALSE(none.imageText().has_value());
    EXPECT_FALSE(none.hasImageText());
    EXPECT_FALSE(none.hasImageLabels());
    EXPECT_FALSE(Entry(QString()).imageDescription().has_value());

    const Entry paths(QString(),
                      {.images = QList<ImageData>{ImageData::fromPath(QStringLiteral("/p/i/a.png")),
                                                  ImageData(QStringLiteral("b.png"))}});
    // Each path comes back as it was given: the full path for the image made by fromPath, and the
    // bare name for the other.
    EXPECT_EQ(paths.imagePaths(), (QStringList{QStringLiteral("/p/i/a.png"), QStringLiteral("b.png")}));
}

TEST(ImageData, FromPathAndCopyWith) {
    // fromPath takes the last path segment as the filename and keeps the whole string as the path,
    // so for a bare name the two are the same.
    const ImageData bare = ImageData::fromPath(QStringLiteral("pic.png"));
    EXPECT_EQ(bare.filename(), QStringLiteral("pic.png"));
    EXPECT_EQ(bare.path(), QStringLiteral("pic.png"));
    const ImageData full = ImageData::fromPath(QStringLiteral("/a/b/pic.png"));
    EXPECT_EQ(full.filename(), QStringLiteral("pic.png"));
    EXPECT_TRUE(full.labels().isEmpty());
    EXPECT_FALSE(full.text() || full.description());

    const ImageData c =
        full.copyWith({.text = QStringLiteral("t"), .labels = QStringList{QStringLiteral("l")}});
    EXPECT_EQ(c.text(), QStringLiteral("t"));
    EXPECT_EQ(c.labels(), QStringList{QStringLiteral("l")});
    EXPECT_EQ(c.path(), full.path());
    EXPECT_EQ(c.copyWith({}).text(), QStringLiteral("t"));
    // The text form gives the text's length, the label count and whether a description exists, not
    // their contents.
    EXPECT_EQ(c.toString(),
              QStringLiteral("ImageData(filename: pic.png, text: 1 chars, labels: 1, description: false)"));
}

TEST(Entry, EffectiveLinkContent) {
    const Entry three(
        QString(),
        {.links = QList<LinkData>{LinkData(QStringLiteral("u1"), {.content = QStringLiteral("A")}),
                                  LinkData(QStringLiteral("u2")),
                                  LinkData(QStringLiteral("u3"), {.content = QStringLiteral("B")})},
         .linkContent = QStringLiteral("legacy")});
    // Non-empty link contents are joined with a blank line, skipping u2, which has none. The
    // legacy linkContent is ignored once any link has content.
    EXPECT_EQ(three.effectiveLinkContent(), QStringLiteral("A\n\nB"));
    EXPECT_TRUE(three.hasLinkContent());

    const Entry legacy(QString(),
                       {.links = QList<LinkData>{LinkData(QStringLiteral("u"), {.content = QString()})},
                        .linkContent = QStringLiteral("legacy")});
    // When every link's content is empty, the legacy linkContent is used instead.
    EXPECT_EQ(legacy.effectiveLinkContent(), QStringLiteral("legacy"));
    EXPECT_TRUE(legacy.hasLinkContent());
    // With neither, the result is an empty optional.
    EXPECT_FALSE(Entry(QString()).effectiveLinkContent().has_value());
    EXPECT_FALSE(Entry(QString()).hasLinkContent());
}

TEST(Entry, ChecklistCountsOnlyFirstColumnCheckboxLines) {
    const Entry e(
        QStringLiteral("- [x] done\n- [ ] open\n  - [x] indented\n-[ ] no space\n- [X]no trailing space"));
    EXPECT_TRUE(e.hasCheckboxes());
    // Only lines beginning at column 0 with "- [ ] " or "- [x] " count. The indented line, the one
    // with no space after the dash and the one with no space after the bracket are left out, which
    // leaves 2 items, 1 checked, and progress 0.5.
    EXPECT_EQ(e.totalChecklistItems(), 2);
    EXPECT_EQ(e.checkedCount(), 1);
    EXPECT_DOUBLE_EQ(e.checklistProgress(), 0.5);
    const Entry plain(QStringLiteral("no boxes"));
    EXPECT_FALSE(plain.hasCheckboxes());
    // With no checkbox lines, progress is 0.0.
    EXPECT_DOUBLE_EQ(plain.checklistProgress(), 0.0);
}

TEST(Entry, ToggleCheckbox) {
    const QString content = QStringLiteral("- [ ] one\nplain\n- [X] three");
    // Indexes count checkbox lines only, so index 1 is "- [X] three" past the plain line; an
    // upper-case X counts as checked and toggles to a space. Index 2 and -1 name no checkbox and
    // leave the text unchanged.
    const std::pair<int, const char*> cases[] = {
        {0, "- [x] one\nplain\n- [X] three"},
        {1, "- [ ] one\nplain\n- [ ] three"},
        {2, "- [ ] one\nplain\n- [X] three"},
        {-1, "- [ ] one\nplain\n- [X] three"},
    };
    for (const auto& [index, want] : cases) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Entry::toggleCheckbox(content, index), QString::fromUtf8(want));
    }
    // The n-th checkbox the counters see is the n-th one toggled.
    const Entry toggled(Entry::toggleCheckbox(content, 1));
    EXPECT_EQ(toggled.checkedCount(), 0);
}

TEST(Entry, JsonFormKeepsItsKeyOrderAndNulls) {
    const Entry e =
        fullEntry().copyWith({.images = QList<ImageData>{ImageData::fromPath(QStringLiteral("/i/p.jpg"))}});
    // Keys come in a fixed order. Optional fields without a value appear as null rather than being
    // dropped, image and audio paths are reduced to file names (p.jpg, rec.m4a), and filename does
    // not appear at all.
    EXPECT_EQ(
        e.toJson().dump(),
        R"({"id":"n1","content":"body","createdAt":"2024-01-01T10:00:00.000","updatedAt":"2024-01-02T10:00:00.000",)"
        R"("tags":["a"],"categories":[],"imageFiles":["p.jpg"],"latitude":52.5,"longitude":13.4,"placeName":"Berlin",)"
        R"("audioFile":"rec.m4a","transcription":null,"audioDuration":42,"isDeleted":false,"isArchived":false,)"
        R"("isPinned":false,"linkContent":"old block","formattedTranscript":null,"deviceId":null})");
    const auto bare = Entry(QString(), {.id = QStringLiteral("n2")}).toJson();
    EXPECT_TRUE(bare["audioFile"].is_null());
    EXPECT_TRUE(bare["latitude"].is_null());
}

TEST(Entry, TextFormsForLogs) {
    const Entry e =
        fullEntry().copyWith({.categories = QStringList{QStringLiteral("x"), QStringLiteral("y")},
                              .links = QList<LinkData>{LinkData(QStringLiteral("https://a/%2F"))}});
    // Log forms show counts and a location flag rather than content. The URL is printed as given,
    // with %2F left encoded, and an absent title or fetchedAt prints null.
    EXPECT_EQ(e.toString(),
              QStringLiteral(
                  "Entry(id: n1, tags: [a], categories: [x, y], hasLocation: true, images: 0, links: 1)"));
    EXPECT_EQ(e.links().first().toString(),
              QStringLiteral("LinkData(url: https://a/%2F, title: null, fetchedAt: null, content: 0 chars)"));
    const LinkData fetched(QStringLiteral("u"),
                           {.title = QStringLiteral("T"),
                            .content = QStringLiteral("abc"),
                            .fetchedAt = Timestamp::parseIso(u"2024-01-01T00:00:00.000Z")});
    EXPECT_EQ(
        fetched.toString(),
        QStringLiteral("LinkData(url: u, title: T, fetchedAt: 2024-01-01T00:00:00.000Z, content: 3 chars)"));
}
} // namespace
