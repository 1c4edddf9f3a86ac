#include "services/content/ThumbnailService.h"
#include "FileSizeLimit.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "services/content/ContentPaths.h"
#include "services/store/MarkdownStorageService.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <gtest/gtest.h>

namespace {

// Every pixel carries its own coordinates, so a sampled pixel says where it came from.
QImage coordinateImage(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
    return img;
}

QPoint origin(QRgb p) {
    return {qRed(p) + 256 * (qBlue(p) / 16), qGreen(p) + 256 * (qBlue(p) % 16)};
}

QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString dir = QDir::tempPath() + QStringLiteral("/lorelight-thumb-src");
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}

QByteArray encode(const QImage& img, const char* format) {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return out;
}

// A JPEG whose EXIF block says it is to be turned a quarter clockwise (orientation 6), as a phone
// held upright writes it: stored 200 × 100, red above blue, it shows 100 × 200, blue left of red.
QByteArray sidewaysJpeg() {
    QImage stored(200, 100, QImage::Format_RGB32);
    stored.fill(qRgb(220, 20, 20));
    for (int y = 50; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            stored.setPixel(x, y, qRgb(20, 20, 220));
    const QByteArray jpeg = encode(stored, "JPEG");
    const QByteArray exif = QByteArray::fromHex("FFE10022" "457869660000"  // APP1, "Exif\0\0"
                                                "4D4D002A00000008"        // big-endian TIFF header
                                                "0001" "011200030000000100060000" "00000000");
    return jpeg.left(2) + exif + jpeg.mid(2);
}

bool isRed(QRgb p) {
    return qRed(p) > 150 && qBlue(p) < 100;
}
bool isBlue(QRgb p) {
    return qBlue(p) > 150 && qRed(p) < 100;
}

} // namespace

TEST(ThumbnailSampling, TakesNearestSourcePixelOfTheCentredSquare) {
    struct Probe {
        QPoint out;
        QPoint source;
    };
    struct Case {
        QSize input;
        std::vector<Probe> probes;
    } cases[] = {
        // 400 x 800 scaled, rows 200..599 kept: source y = (y + 200) * 2000 / 800.
        {{1000, 2000},
         {{{0, 0}, {0, 500}}, {{399, 399}, {997, 1497}}, {{1, 1}, {2, 502}}, {{200, 100}, {500, 750}}}},
        {{1, 1}, {{{0, 0}, {0, 0}}, {{399, 399}, {0, 0}}}},
        // 1200 x 400 scaled, offset 400: only the middle column survives.
        {{3, 1}, {{{0, 0}, {1, 0}}, {{399, 0}, {1, 0}}, {{200, 399}, {1, 0}}}},
        // 401 x 400 scales to itself and keeps columns 0..399.
        {{401, 400}, {{{0, 0}, {0, 0}}, {{399, 399}, {399, 399}}, {{123, 45}, {123, 45}}}},
    };
    for (const auto& c : cases) {
        const QImage out =
            ThumbnailService::sampleSquare(coordinateImage(c.input.width(), c.input.height()), 400);
        ASSERT_EQ(out.size(), QSize(400, 400));
        for (const auto& p : c.probes)
            EXPECT_EQ(origin(out.pixel(p.out)), p.source)
                << c.input.width() << "x" << c.input.height() << " at " << p.out.x() << "," << p.out.y();
    }
}

TEST(ThumbnailSampling, PortraitMatchesTheFormulaEverywhere) {
    const QImage src = coordinateImage(1000, 2000);
    const QImage out = ThumbnailService::sampleSquare(src, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            ASSERT_EQ(out.pixel(x, y), src.pixel(x * 1000 / 400, (y + 200) * 2000 / 800)) << x << "," << y;
}

TEST(Thumbnails, PathNaming) {
    EXPECT_THROW(ThumbnailService::thumbnailPath(QStringLiteral("/a/photo.jpg")), std::logic_error);
    ConsoleCapture console;
    runTask(ThumbnailService::instance().deleteThumbnail(QStringLiteral("/a/photo.jpg")));
    EXPECT_TRUE(console.contains(QStringLiteral("ThumbnailService: Error deleting thumbnail: ")));

    MarkdownStorageService::instance().ensureInitialized();
    const QString dir = ContentPaths::thumbnailsDir();
    EXPECT_EQ(ThumbnailService::thumbnailPath(QStringLiteral("/a/b/photo.final.PNG")),
              dir + QStringLiteral("/photo.final_400.jpg"));
    EXPECT_EQ(ThumbnailService::thumbnailPath(QStringLiteral("/x/photo.jpg")),
              ThumbnailService::thumbnailPath(QStringLiteral("/y/photo.png")));
    EXPECT_EQ(ThumbnailService::thumbnailPath(QStringLiteral("/a/noext")),
              dir + QStringLiteral("/noext_400.jpg"));
}

TEST(Thumbnails, GeneratesA400SquareJpeg) {
    const QString src = writeFile(QStringLiteral("wide.png"), encode(coordinateImage(900, 500), "PNG"));
    ConsoleCapture console;
    const auto path = runTask(ThumbnailService::instance().generateThumbnail(src));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, ThumbnailService::thumbnailPath(src));
    QImageReader reader(*path);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.read().size(), QSize(400, 400));
    EXPECT_TRUE(console.contains(QStringLiteral("ThumbnailService: Generated thumbnail at ") + *path))
        << console.lines().join(QLatin1Char('\n')).toStdString();
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(ContentPaths::thumbnailsDir()).entryList(QDir::Files),
              QStringList{QStringLiteral("wide_400.jpg")});
}

TEST(Thumbnails, AThumbnailThatCannotBeWrittenIsNoThumbnailAndNoFile) {
    QImage plain(900, 500, QImage::Format_RGB32);
    plain.fill(qRgb(40, 90, 160));
    const QString src = writeFile(QStringLiteral("plain.png"), encode(plain, "PNG"));
    MarkdownStorageService::instance().ensureInitialized();
    QDir().mkpath(ContentPaths::thumbnailsDir());

    ConsoleCapture console;
    std::optional<QString> path;
    {
        const FileSizeLimit limit(1024); // the thumbnail breaks off mid-write
        path = runTask(ThumbnailService::instance().generateThumbnail(src));
    }

    EXPECT_FALSE(path.has_value());
    EXPECT_TRUE(console.contains(QStringLiteral("ThumbnailService: Error generating thumbnail for ") + src))
        << console.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QDir(ContentPaths::thumbnailsDir()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST(Thumbnails, NonImageGivesNoThumbnailAndNoFile) {
    const QString src = writeFile(QStringLiteral("notes.jpg"), "this is not an image");
    ConsoleCapture console;
    EXPECT_FALSE(runTask(ThumbnailService::instance().generateThumbnail(src)).has_value());
    EXPECT_FALSE(QFile::exists(ThumbnailService::thumbnailPath(src)));
    EXPECT_TRUE(console.contains(QStringLiteral("ThumbnailService: Failed to resize ") + src));

    EXPECT_FALSE(runTask(ThumbnailService::instance().generateThumbnail(QStringLiteral("/nowhere/x.png")))
                     .has_value());
    EXPECT_TRUE(console.contains(QStringLiteral("ThumbnailService: Source file not found: /nowhere/x.png")));
}

TEST(Thumbnails, ReusesAGoodThumbnailAndRemakesABrokenOne) {
    const QString src = writeFile(QStringLiteral("pic.png"), encode(coordinateImage(500, 500), "PNG"));
    MarkdownStorageService::instance().ensureInitialized();
    const QString thumb = ThumbnailService::thumbnailPath(src);

    // An older but sound thumbnail is kept as it is.
    const QByteArray sound = encode(coordinateImage(400, 400).scaled(10, 10), "JPEG");
    QFile f(thumb);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(sound);
    f.close();
    EXPECT_EQ(runTask(ThumbnailService::instance().generateThumbnail(src)), thumb);
    QFile r1(thumb);
    r1.open(QIODevice::ReadOnly);
    EXPECT_EQ(r1.readAll(), sound);
    r1.close();

    // A cut-off file from an interrupted write is made again.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(sound.left(20));
    f.close();
    EXPECT_EQ(runTask(ThumbnailService::instance().generateThumbnail(src)), thumb);
    EXPECT_EQ(QImageReader(thumb).read().size(), QSize(400, 400));
}

TEST(Thumbnails, DeleteRemovesTheFile) {
    const QString src = writeFile(QStringLiteral("gone.png"), encode(coordinateImage(50, 80), "PNG"));
    ASSERT_TRUE(runTask(ThumbnailService::instance().generateThumbnail(src)).has_value());
    runTask(ThumbnailService::instance().deleteThumbnail(src));
    EXPECT_FALSE(QFile::exists(ThumbnailService::thumbnailPath(src)));
    runTask(ThumbnailService::instance().deleteThumbnail(src)); // nothing there: no error
}

TEST(Thumbnails, HundredMegapixelPhotoDecodes) {
    // A uniform photo encodes to a few hundred kilobytes, but decodes to 400 MB of pixels: past Qt's
    // default allocation limit.
    QByteArray jpeg;
    {
        QImage big(10000, 10000, QImage::Format_RGB32);
        big.fill(qRgb(10, 200, 30));
        jpeg = encode(big, "JPEG");
    }
    ASSERT_FALSE(jpeg.isEmpty());
    const auto bytes = ThumbnailService::_resizeImage({jpeg, 400});
    ASSERT_TRUE(bytes.has_value());
    QImage thumb;
    ASSERT_TRUE(thumb.loadFromData(*bytes));
    EXPECT_EQ(thumb.size(), QSize(400, 400));
    EXPECT_NEAR(qGreen(thumb.pixel(200, 200)), 200, 3);
    // The limit fits that photo and no more than a whole mebibyte over it.
    EXPECT_EQ(QImageReader::allocationLimit(), 382);
}

TEST(Thumbnails, PhotoPastAHundredMegapixelsIsDecodedReduced) {
    // 105 megapixels: whole, they would need 420 MB, past the allocation limit that fits 100.
    QByteArray jpeg;
    {
        QImage big(10500, 10000, QImage::Format_RGB888);
        big.fill(qRgb(200, 40, 90));
        jpeg = encode(big, "JPEG");
    }
    ASSERT_FALSE(jpeg.isEmpty());
    const auto bytes = ThumbnailService::_resizeImage({jpeg, 400});
    ASSERT_TRUE(bytes.has_value());
    QImage thumb;
    ASSERT_TRUE(thumb.loadFromData(*bytes));
    EXPECT_EQ(thumb.size(), QSize(400, 400));
    EXPECT_NEAR(qRed(thumb.pixel(200, 200)), 200, 4);
    EXPECT_NEAR(qGreen(thumb.pixel(200, 200)), 40, 4);
    // The bound itself is not raised for it.
    EXPECT_EQ(QImageReader::allocationLimit(), 382);
}

TEST(Thumbnails, FollowTheExifOrientationAndAnEarlierUnturnedOneIsMadeAgain) {
    const QString src = writeFile(QStringLiteral("portrait.jpg"), sidewaysJpeg());
    MarkdownStorageService::instance().ensureInitialized();
    const QString thumb = ThumbnailService::thumbnailPath(src);
    QFile::remove(thumb);
    ASSERT_EQ(runTask(ThumbnailService::instance().generateThumbnail(src)), thumb);
    const QImage made = QImageReader(thumb).read();
    ASSERT_EQ(made.size(), QSize(400, 400));
    EXPECT_TRUE(isBlue(made.pixel(50, 200)) && isRed(made.pixel(350, 200)))
        << "the portrait is upright, blue left of red";

    // A thumbnail an earlier build left: the photo unturned, red above blue, without the mark.
    QImage unturned(400, 400, QImage::Format_RGB32);
    unturned.fill(qRgb(220, 20, 20));
    const QByteArray old = encode(unturned, "JPEG");
    const auto writeOld = [&] {
        QFile f(thumb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    };
    writeOld();
    ASSERT_EQ(runTask(ThumbnailService::instance().generateThumbnail(src)), thumb);
    EXPECT_TRUE(isBlue(QImageReader(thumb).read().pixel(50, 200)));

    // The same found by the one sweep of the pictures folder, which leaves an unmarked thumbnail of a
    // picture that needs no turning as it is.
    const QString upright = writeFile(QStringLiteral("upright.png"), encode(coordinateImage(300, 300), "PNG"));
    const QString uprightThumb = ThumbnailService::thumbnailPath(upright);
    {
        QFile f(uprightThumb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    writeOld();
    EXPECT_EQ(runTask(ThumbnailService::instance().remakeUnorientedThumbnails(QFileInfo(src).absolutePath())), 1);
    EXPECT_TRUE(isBlue(QImageReader(thumb).read().pixel(50, 200)));
    QFile kept(uprightThumb);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), old);
    // Made by this build: the next sweep has nothing to do.
    EXPECT_EQ(runTask(ThumbnailService::instance().remakeUnorientedThumbnails(QFileInfo(src).absolutePath())), 0);
}
