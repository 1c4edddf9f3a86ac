#include "services/content/ImageService.h"
#include "FakeScheduler.h"
#include "RunTask.h"
#include "platform/Console.h"
#include "services/content/ContentPaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QString sourceFile(const QString& name, const QByteArray& bytes) {
    const QString dir = QDir::tempPath() + QStringLiteral("/lorelight-image-src");
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}

} // namespace

TEST(ImageService, SavedNamesCarryTheMinuteAUuidAndTheExtension) {
    // 2026-06-15 12:34:56 UTC; the name uses local time.
    FakeScheduler fake(1781526896000000LL);
    const QString stamp = Clock::instance().nowLocal().toString(QStringLiteral("yyyy-MM-dd-HH-mm"));
    const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    struct Case {
        const char* source;
        const char* extension;
    } cases[] = {{"/p/photo.jpg", ".jpg"}, {"/p/IMG_1.HEIC", ".HEIC"}, {"/p/a.tar.gz", ".gz"},
                 {"/p/noext", ""},         {"/p/.hidden", ""},         {"/p.d/plain", ""}};
    for (const auto& c : cases) {
        const QString name = ImageService::savedImageName(QString::fromLatin1(c.source));
        ASSERT_TRUE(name.startsWith(stamp + QLatin1Char('-'))) << name.toStdString();
        const QString rest = name.mid(stamp.size() + 1);
        EXPECT_TRUE(uuid.match(rest).hasMatch()) << name.toStdString();
        EXPECT_EQ(rest.mid(36), QString::fromLatin1(c.extension)) << c.source;
    }
    EXPECT_NE(ImageService::savedImageName(QStringLiteral("a.png")),
              ImageService::savedImageName(QStringLiteral("a.png")));
}

TEST(ImageService, CopiesIntoTheImagesFolderAndSkipsFailures) {
    const QString a = sourceFile(QStringLiteral("one.PNG"), "first"),
                  b = sourceFile(QStringLiteral("two.jpg"), "second");
    ConsoleCapture console;
    const QStringList saved =
        runTask(ImageService::instance().saveImages({a, QStringLiteral("/nowhere/missing.jpg"), b}));
    ASSERT_EQ(saved.size(), 2);
    for (const QString& path : saved)
        EXPECT_EQ(QFileInfo(path).absolutePath(), ContentPaths::imagesDir());
    EXPECT_TRUE(saved[0].endsWith(QStringLiteral(".PNG")));
    QFile copy(saved[1]);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("second"));
    EXPECT_TRUE(console.contains(QStringLiteral("ImageService: Saved image to ") + saved[0]));
    EXPECT_TRUE(console.contains(QStringLiteral("ImageService: Failed to save image: ")));
}

TEST(ImageService, CameraGivesNothing) {
    EXPECT_EQ(runTask(ImageService::instance().pickImage(ImageService::ImageSource::Camera)), std::nullopt);
}
