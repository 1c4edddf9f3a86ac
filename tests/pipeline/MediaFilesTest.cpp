// The media deletion guard, handed hostile paths directly: the note reader already turns every
// image and audio name into a media-folder path, so through notes the guard is never reached.
#include "services/pipeline/MediaFiles.h"

#include "platform/Console.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}
} // namespace

TEST(MediaFiles, DeletesOnlyFilesDirectlyInsideTheFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("images"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    const QString outside = root.filePath(QStringLiteral("outside.jpg"));
    touch(outside);
    touch(folder + QStringLiteral("/sub/deeper.jpg"));

    ConsoleCapture console;
    const QString hostile[] = {QStringLiteral("../outside.jpg"),
                               outside,
                               QStringLiteral("sub/../../outside.jpg"),
                               folder + QStringLiteral("/../outside.jpg"),
                               QStringLiteral("sub/deeper.jpg"),
                               QStringLiteral(".."),
                               QStringLiteral(".")};
    for (const QString& path : hostile) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(MediaFiles::isDirectlyInside(folder, path));
        MediaFiles::deleteInside(folder, path);
        EXPECT_TRUE(console.contains(QStringLiteral("Could not delete %1: not inside").arg(path)));
    }
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/sub/deeper.jpg")));
    EXPECT_TRUE(QDir(folder + QStringLiteral("/sub")).exists());

    for (const QString& path : {QStringLiteral("photo.jpg"), folder + QStringLiteral("/abs.jpg")}) {
        const QString full = path.startsWith(u'/') ? path : folder + u'/' + path;
        touch(full);
        MediaFiles::deleteInside(folder, path);
        EXPECT_FALSE(QFile::exists(full)) << path.toStdString();
    }
}
