#include "ImageService.h"

#include "ContentPaths.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/PlatformInterfaces.h"
#include "platform/PluginRegistry.h"
#include "utils/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <stdexcept>

ImageService& ImageService::instance() {
    static ImageService service;
    return service;
}

QCoro::Task<std::optional<QString>> ImageService::pickImage(ImageSource source) {
    if (source == ImageSource::Camera) co_return std::nullopt;
    try {
        auto* picker = PluginRegistry::instance().find<FileSelectorPlugin>();
        if (!picker) throw std::runtime_error("no image picker");
        QString title = QStringLiteral("Choose a picture");
        QString filter = QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.webp *.heic *.bmp *.tif *.tiff)");
        const QStringList files = co_await picker->openFiles(std::move(title), std::move(filter), false,
                                                             FileSelectorPlugin::FileKind::picture);
        if (files.isEmpty()) co_return std::nullopt;
        co_return files.first();
    } catch (const std::exception& e) {
        Console::print(
            QStringLiteral("ImageService: Failed to pick image: %1").arg(QString::fromUtf8(e.what())));
    }
    co_return std::nullopt;
}

QCoro::Task<QStringList> ImageService::saveImages(QStringList files) {
    QStringList saved;
    for (const QString& file : files)
        if (auto path = co_await saveImage(file)) saved << *path;
    co_return saved;
}

QString ImageService::savedImageName(const QString& sourcePath) {
    const QString name = sourcePath.mid(sourcePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot that only starts the name (".hidden") is no extension.
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString stamp = Clock::instance().nowLocal().toString(QStringLiteral("yyyy-MM-dd-HH-mm"));
    return stamp + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces) + extension;
}

QCoro::Task<std::optional<QString>> ImageService::saveImage(QString file) {
    try {
        const QString dir = ContentPaths::imagesDir();
        if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create " + dir.toStdString());
        const QString target = dir + QLatin1Char('/') + savedImageName(file);
        QFile source(file);
        if (!source.exists()) throw std::runtime_error("source file not found: " + file.toStdString());
        // Off the event loop: a photo of many megabytes would freeze the window while it copies.
        // A named future: GCC 12 does not keep a temporary of the awaited expression alive.
        QFuture<QString> copying = QtConcurrent::run([file, target]() -> QString {
            try {
                AtomicFile::copy(file, target);
                return QString();
            } catch (const std::exception& e) {
                return QString::fromUtf8(e.what());
            }
        });
        co_await qCoro(copying).waitForFinished();
        const QString error = copying.result();
        if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
        Console::print(QStringLiteral("ImageService: Saved image to %1").arg(target));
        co_return target;
    } catch (const std::exception& e) {
        Console::print(
            QStringLiteral("ImageService: Failed to save image: %1").arg(QString::fromUtf8(e.what())));
    }
    co_return std::nullopt;
}
