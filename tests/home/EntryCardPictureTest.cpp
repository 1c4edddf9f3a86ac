#include "screens/home/EntryCard.h"

#include "RunTask.h"
#include "TestEnvironment.h"
#include "services/content/ThumbnailService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/ImageLoader.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmapCache>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Picture = EntryCard::Picture;

namespace {

// The header of a 400 px card that ends with its picture, inside the 1 px border.
const QSize kHeader(398, EntryCard::kPictureHeight - 2);
const QRgb kThumbnailColor = qRgb(200, 30, 30);
const QRgb kPictureColor = qRgb(30, 30, 200);

QString picturePath() {
    return TestEnvironment::home() + QStringLiteral("/pictures/2026-06-15-10-00-beach.png");
}

void writeImage(const QString& path, QSize size, QRgb color) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path));
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Which file the card's picture came from: the thumbnail is red, the picture blue (the thumbnail is
// a JPEG, so its colour is only near the one written).
enum class From { nothing, thumbnail, picture };
From from(const QImage& image) {
    if (image.isNull()) return From::nothing;
    const QRgb p = image.pixel(image.width() / 2, image.height() / 2);
    return qRed(p) > qBlue(p) ? From::thumbnail : From::picture;
}

// The card's picture once its load has ended.
struct Shown {
    Picture state;
    From color = From::nothing;
    QSize size;
};
Shown showPicture(EntryCard& card) {
    card.setEntry(Entry("", {.images = QList<ImageData>{ImageData::fromPath(picturePath())}}));
    card.resize(400, card.heightForWidth(400));
    card.show();
    EXPECT_TRUE(pumpUntil([&] { return card.pictureState() != Picture::loading; }, 10s));
    return {card.pictureState(), from(card.picture().toImage()), card.picture().size()};
}

} // namespace

TEST(EntryCardPicture, ThumbnailElseFullPictureElseBrokenBox) {
    MarkdownStorageService::instance().ensureInitialized();
    const QString thumbnail = ThumbnailService::thumbnailPath(picturePath());
    struct Case {
        const char* name;
        bool picture;
        enum { present, missing, garbage } thumb;
        Picture state;
        From color;
        QSize size;
    } cases[] = {
        {"thumbnail", true, Case::present, Picture::shown, From::thumbnail, kHeader},
        {"thumbnail missing", true, Case::missing, Picture::shown, From::picture, kHeader},
        {"thumbnail undecodable", true, Case::garbage, Picture::shown, From::picture, kHeader},
        {"nothing to show", false, Case::missing, Picture::broken, From::nothing, {0, 0}},
        {"only a broken thumbnail", false, Case::garbage, Picture::broken, From::nothing, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPixmapCache::clear();
        QFile::remove(thumbnail);
        QFile::remove(picturePath());
        if (c.picture) writeImage(picturePath(), {1600, 1200}, kPictureColor);
        if (c.thumb == Case::present) writeImage(thumbnail, {400, 400}, kThumbnailColor);
        if (c.thumb == Case::garbage) writeBytes(thumbnail, "not a jpeg");
        EntryCard card;
        const Shown shown = showPicture(card);
        EXPECT_EQ(shown.state, c.state);
        EXPECT_EQ(shown.color, c.color);
        EXPECT_EQ(shown.size, c.size);
    }
}

TEST(EntryCardPicture, FullPictureBeforeTheStoreKnowsItsFolders) {
    ASSERT_FALSE(MarkdownStorageService::instance().isInitialized());
    writeImage(picturePath(), {900, 1200}, kPictureColor);
    EntryCard card;
    const Shown shown = showPicture(card);
    EXPECT_EQ(shown.state, Picture::shown);
    EXPECT_EQ(shown.color, From::picture);
    EXPECT_EQ(shown.size, kHeader);
}

TEST(EntryCardPicture, UndecodablePictureIsABrokenBox) {
    writeBytes(picturePath(), "not a picture");
    EntryCard card;
    EXPECT_EQ(showPicture(card).state, Picture::broken);
}

TEST(EntryCardPicture, CachedPictureShowsAtOnceAndAChangedFileIsReadAgain) {
    writeImage(picturePath(), {800, 600}, kPictureColor);
    EntryCard first;
    ASSERT_EQ(showPicture(first).state, Picture::shown);

    // Scrolling back: the next card for the same note has its picture before any event is handled.
    EntryCard again;
    again.resize(400, 300);
    again.setEntry(first.entry());
    EXPECT_EQ(again.pictureState(), Picture::shown);

    // The file changed (new size and time): the cached one is not shown.
    QFile::remove(picturePath());
    writeImage(picturePath(), {600, 600}, kThumbnailColor);
    QFile f(picturePath());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime);
    f.close();
    EntryCard changed;
    EXPECT_EQ(showPicture(changed).color, From::thumbnail);
}

TEST(EntryCardPicture, ALateLoadForAnEarlierNoteIsDropped) {
    writeImage(picturePath(), {800, 600}, kPictureColor);
    EntryCard card;
    card.resize(400, 300);
    card.setEntry(Entry("", {.images = QList<ImageData>{ImageData::fromPath(picturePath())}}));
    ASSERT_EQ(card.pictureState(), Picture::loading);
    card.setEntry(Entry("Now a text note"));
    pumpEvents(200ms);
    EXPECT_EQ(card.pictureState(), Picture::none);
    EXPECT_TRUE(card.picture().isNull());
}

TEST(EntryCardPicture, ANewWidthCutsThePictureAgain) {
    writeImage(picturePath(), {800, 600}, kPictureColor);
    EntryCard card;
    ASSERT_EQ(showPicture(card).size, kHeader);
    card.resize(300, card.heightForWidth(300));
    EXPECT_EQ(card.pictureState(), Picture::shown); // the old cut, scaled, until the new one comes
    ASSERT_TRUE(pumpUntil([&] { return card.picture().width() == 298; }, 10s));
    EXPECT_EQ(card.picture().height(), kHeader.height());
}

// The full picture is read at 600 pixels high at most; a thumbnail at its own size.
TEST(ImageLoaderTest, DecodesAtMostTheAskedHeightKeepingTheShape) {
    struct Case {
        QSize file;
        int maxHeight;
        QSize decoded;
    } cases[] = {
        {{1600, 1200}, 600, {800, 600}},
        {{900, 1200}, 600, {450, 600}},
        {{400, 300}, 600, {400, 300}},
        {{1600, 1200}, 0, {1600, 1200}},
    };
    for (const Case& c : cases) {
        QPixmapCache::clear();
        QFile::remove(picturePath());
        writeImage(picturePath(), c.file, kPictureColor);
        QPixmap got;
        bool done = false;
        QObject receiver;
        ImageLoader::instance().load({{picturePath(), c.maxHeight}}, {}, {}, &receiver,
                                     [&](const QPixmap& p) {
                                         got = p;
                                         done = true;
                                     });
        ASSERT_TRUE(pumpUntil([&] { return done; }, 10s));
        EXPECT_EQ(got.size(), c.decoded) << c.file.width() << "x" << c.file.height();
    }
}

TEST(ImageLoaderTest, NoAnswerForAReceiverThatIsGone) {
    writeImage(picturePath(), {100, 100}, kPictureColor);
    bool called = false;
    auto receiver = std::make_unique<QObject>();
    ImageLoader::instance().load({{picturePath(), 0}}, {}, {}, receiver.get(),
                                 [&](const QPixmap&) { called = true; });
    receiver.reset();
    // The work still fills the cache for the next card; the answer goes out in that same step, so
    // by then it has been dropped or not.
    auto filled = [] { return !ImageLoader::instance().cached({{picturePath(), 0}}).isNull(); };
    ASSERT_TRUE(pumpUntil(filled, 10s));
    EXPECT_FALSE(called);
}
