#include "MediaFiles.h"

#include "models/ImageData.h"
#include "platform/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
QString resolve(const QString& folder, const QString& path) {
    return QFileInfo(path).isAbsolute() ? path : QDir(folder).filePath(path);
}
} // namespace

QString MediaFiles::thumbnailPathFor(const QString& thumbnailsDir, const QString& imagePathOrName) {
    return QDir(thumbnailsDir).filePath(ImageData::thumbnailNameFor(imagePathOrName));
}

bool MediaFiles::isDirectlyInside(const QString& folder, const QString& path) {
    const QFileInfo file(resolve(folder, path));
    const QString parent = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    return !root.isEmpty() && parent == root && file.fileName() != QLatin1String("..") &&
           file.fileName() != QLatin1String(".");
}

void MediaFiles::deleteInside(const QString& folder, const QString& path) {
    const QString full = resolve(folder, path);
    if (!isDirectlyInside(folder, path)) {
        Console::print(QStringLiteral("EntryProvider: Could not delete %1: not inside %2").arg(path, folder));
        return;
    }
    QFile f(full);
    if (f.exists() && !f.remove())
        Console::print(QStringLiteral("EntryProvider: Could not delete %1: %2").arg(path, f.errorString()));
}
