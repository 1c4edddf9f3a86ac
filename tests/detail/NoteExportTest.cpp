#include "screens/detail/NoteExport.h"

#include "QtPrinters.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
Timestamp at(const char* iso) {
    return *Timestamp::parseIso(QString::fromLatin1(iso));
}

Entry::Fields base(Entry::Fields f = {}) {
    f.id = QStringLiteral("n1");
    f.createdAt = at("2024-05-01T14:03:22.123");
    f.updatedAt = at("2024-05-02T08:00:00.000");
    return f;
}

TEST(NoteExport, DocumentsAreWrittenByteForByte) {
    struct Case {
        const char* what;
        Entry note;
        const char* json;
    };
    Entry::Fields tagged = base();
    tagged.tags = QStringList{"work", "plans"};
    Entry::Fields placed = base();
    placed.latitude = 52.5;
    placed.longitude = 13.0;
    placed.placeName = QStringLiteral("Berlin");
    placed.transcription = QString();
    Entry::Fields pictured = base();
    pictured.images = QList<ImageData>{
        ImageData::fromPath("/m/images/a.jpg")
            .copyWith({.text = QString(), .labels = QStringList{"cat"}, .description = QString()}),
        ImageData::fromPath("/m/images/b.jpg").copyWith({.text = QStringLiteral("EXIT")})};
    Entry::Fields linked = base();
    linked.links =
        QList<LinkData>{LinkData("https://example.com/a", {.title = QStringLiteral("A page"),
                                                           .content = QString(2000, QLatin1Char('x'))}),
                        LinkData("lorelight://entry/n2")};
    linked.audioPath = QStringLiteral("/m/audio/v.m4a");
    linked.audioDuration = 75;
    linked.formattedTranscript = QStringLiteral("Hello.");
    const QString cut(500, QLatin1Char('x'));

    const QList<Case> cases{
        {"the nine keys", Entry("# Plan\nsteps", tagged), R"({
  "id": "n1",
  "title": "Plan",
  "content": "# Plan\nsteps",
  "created_at": "2024-05-01T14:03:22.123",
  "updated_at": "2024-05-02T08:00:00.000",
  "tags": [
    "work",
    "plans"
  ],
  "categories": [],
  "is_pinned": false,
  "deep_link": "lorelight://entry/n1"
})"},
        {"location and an empty transcription", Entry("here", placed), R"({
  "id": "n1",
  "title": "here",
  "content": "here",
  "created_at": "2024-05-01T14:03:22.123",
  "updated_at": "2024-05-02T08:00:00.000",
  "tags": [],
  "categories": [],
  "is_pinned": false,
  "transcription": "",
  "location": {
    "latitude": 52.5,
    "longitude": 13.0,
    "place_name": "Berlin"
  },
  "deep_link": "lorelight://entry/n1"
})"},
        {"images with and without text and description", Entry("", pictured), R"({
  "id": "n1",
  "title": "Image Note",
  "content": "",
  "created_at": "2024-05-01T14:03:22.123",
  "updated_at": "2024-05-02T08:00:00.000",
  "tags": [],
  "categories": [],
  "is_pinned": false,
  "images": [
    {
      "filename": "a.jpg",
      "labels": [
        "cat"
      ],
      "description": ""
    },
    {
      "filename": "b.jpg",
      "ocr_text": "EXIT"
    }
  ],
  "deep_link": "lorelight://entry/n1"
})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NoteExport::buildAiBlob(c.note), QString::fromUtf8(c.json));
    }
    const QString withLinks = NoteExport::buildAiBlob(Entry("", linked));
    EXPECT_EQ(withLinks, QStringLiteral(R"({
  "id": "n1",
  "title": "Voice Note",
  "content": "",
  "created_at": "2024-05-01T14:03:22.123",
  "updated_at": "2024-05-02T08:00:00.000",
  "tags": [],
  "categories": [],
  "is_pinned": false,
  "formatted_transcript": "Hello.",
  "links": [
    {
      "url": "https://example.com/a",
      "title": "A page",
      "content": "%1"
    },
    {
      "url": "lorelight://entry/n2"
    }
  ],
  "audio_duration_ms": 75000,
  "deep_link": "lorelight://entry/n1"
})")
                             .arg(cut));
}

TEST(NoteExport, Titles) {
    struct Case {
        Entry note;
        QString title;
    };
    const QString hundred(100, QLatin1Char('a'));
    const QList<Case> cases{
        {Entry("## Shopping list of this week and the next one, with everything we need to buy\nmilk"),
         "Shopping list of this week and the next one, with everything we need to buy"},
        {Entry(hundred + "\nmore"), hundred.left(80)},
        {Entry("#"), ""},
        {Entry("  # Spaced  \nbody"), "Spaced"},
        {Entry("", {.audioPath = QStringLiteral("v.m4a")}), "Voice Note"},
        {Entry("\nsecond line"), "Untitled"},
        {Entry("", {.images = QList<ImageData>{ImageData::fromPath("/x/a.jpg")}}), "Image Note"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoteExport::entryTitle(c.note), c.title) << c.note.content().toStdString();
}

TEST(NoteExport, OnlyFilesThatResolveInsideTheFolderLeave) {
    QTemporaryDir tmp;
    const QString images = tmp.filePath("images");
    QDir().mkpath(images);
    auto write = [](const QString& path) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    };
    write(images + "/own.jpg");
    write(tmp.filePath("secret.txt"));
    QFile::link(tmp.filePath("secret.txt"), images + "/link.jpg");
    const QStringList shared = NoteExport::filesInside(
        images, {"own.jpg", images + "/own.jpg", images + "/link.jpg", tmp.filePath("secret.txt"),
                 images + "/../secret.txt", images + "/missing.jpg", images});
    const QString own = QFileInfo(images + "/own.jpg").canonicalFilePath();
    EXPECT_EQ(shared, (QStringList{own, own}));
}
} // namespace
