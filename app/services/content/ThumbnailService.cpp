#include "ThumbnailService.h"

#include "ContentPaths.h"
#include "platform/Console.h"
#include "services/store/MarkdownStorageService.h"
#include "utils/AtomicFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

enum class Outcome { Reused, Written, NotAnImage };
struct Result {
    Outcome outcome = Outcome::NotAnImage;
    QString error;
};

// A picture past the pixel bound is decoded at a reduced size: twice the thumbnail on its short
// side, and never more than a quarter of the bound, since a decoder that reduces by powers of two
// may hold up to four times what it is asked for.
QSize reducedDecodeSize(QSize full, int thumbnail) {
    const double w = full.width(), h = full.height();
    const double pixelsFactor = std::sqrt(double(ThumbnailService::kMaxPixels) / 4.0 / (w * h));
    const double f = std::min({2.0 * thumbnail / std::min(w, h), pixelsFactor, 1.0});
    return {std::max(1, int(std::lround(w * f))), std::max(1, int(std::lround(h * f)))};
}

// A thumbnail that still decodes and shows the picture the right way up: made by this build, or
// made before of a picture that needs no turning.
bool isCurrent(const QString& thumbnail, const QString& picture) {
    QImageReader reader(thumbnail);
    reader.setDecideFormatFromContent(true);
    const bool oriented = reader.text(ThumbnailService::orientedKey) == ThumbnailService::orientedValue;
    if (reader.read().isNull()) return false;
    if (oriented) return true;
    QImageReader source(picture);
    source.setDecideFormatFromContent(true);
    return source.transformation() == QImageIOHandler::TransformationNone;
}

// The thumbnail of `imagePath` at `target`, made from the file's bytes.
Result makeThumbnail(const QString& imagePath, const QString& target) {
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly)) return {Outcome::NotAnImage, file.errorString()};
    ThumbnailService::ResizeArgs args{file.readAll(), ThumbnailService::kSize};
    file.close();
    const auto bytes = ThumbnailService::_resizeImage(args);
    if (!bytes) return {Outcome::NotAnImage, {}};
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return {Outcome::Written, QStringLiteral("cannot create the thumbnails folder")};
    try {
        AtomicFile::write(target, *bytes);
    } catch (const std::exception& e) {
        return {Outcome::Written, QString::fromUtf8(e.what())};
    }
    return {Outcome::Written, {}};
}

} // namespace

ThumbnailService& ThumbnailService::instance() {
    static ThumbnailService service;
    return service;
}

void ThumbnailService::allowLargePhotos() {
    // Decoders allocate four bytes a pixel; the limit is counted in whole mebibytes.
    constexpr qint64 bytes = kMaxPixels * 4;
    constexpr int limitMb = int((bytes + (1 << 20) - 1) >> 20);
    if (QImageReader::allocationLimit() < limitMb) QImageReader::setAllocationLimit(limitMb);
}

QString ThumbnailService::thumbnailPath(const QString& imagePath) {
    return ContentPaths::thumbnailsDir() + QLatin1Char('/') + ImageData::thumbnailNameFor(imagePath);
}

QImage ThumbnailService::sampleSquare(const QImage& source, int size) {
    const qint64 w = source.width(), h = source.height();
    if (w <= 0 || h <= 0 || size <= 0) return {};
    const bool portrait = h > w;
    const qint64 shortSide = std::min(w, h), longSide = std::max(w, h);
    const qint64 scaledLong = w == h ? size : qint64(size) * longSide / shortSide;
    const qint64 offset = (scaledLong - size) / 2;
    const qint64 scaledW = portrait ? size : scaledLong, scaledH = portrait ? scaledLong : size;
    const qint64 offX = portrait ? 0 : offset, offY = portrait ? offset : 0;

    QImage out(size, size, QImage::Format_RGB32);
    std::vector<int> columns(static_cast<size_t>(size));
    for (int x = 0; x < size; ++x)
        columns[size_t(x)] = int((x + offX) * w / scaledW);
    // Plain 32-bit pixels are read straight from the scan lines; any other format pixel by pixel,
    // which costs far less than converting the whole photo.
    const bool direct = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32;
    for (int y = 0; y < size; ++y) {
        const int sy = int((y + offY) * h / scaledH);
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        if (direct) {
            const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
            for (int x = 0; x < size; ++x)
                line[x] = in[columns[size_t(x)]] | 0xFF000000u;
        } else {
            for (int x = 0; x < size; ++x)
                line[x] = source.pixel(columns[size_t(x)], sy) | 0xFF000000u;
        }
    }
    return out;
}

std::optional<QByteArray> ThumbnailService::_resizeImage(const ResizeArgs& args) {
    try {
        allowLargePhotos();
        QBuffer input;
        input.setData(args.bytes);
        input.open(QIODevice::ReadOnly);
        QImageReader reader(&input);
        reader.setDecideFormatFromContent(true);
        // A photo shows the way its camera says it was held; the reader turns it after scaling.
        reader.setAutoTransform(true);
        const QSize full = reader.size();
        if (full.isValid() && qint64(full.width()) * full.height() > kMaxPixels) {
            // Decoding it whole would pass the memory bound; a reader that cannot reduce while it
            // decodes would decode it whole first.
            if (!reader.supportsOption(QImageIOHandler::ScaledSize)) return std::nullopt;
            reader.setScaledSize(reducedDecodeSize(full, args.size));
        }
        const QImage image = reader.read();
        if (image.isNull()) return std::nullopt;
        QImage square = sampleSquare(image, args.size);
        if (square.isNull()) return std::nullopt;
        square.setText(orientedKey, orientedValue);
        QByteArray encoded;
        QBuffer output(&encoded);
        output.open(QIODevice::WriteOnly);
        if (!square.save(&output, "JPEG", kJpegQuality)) return std::nullopt;
        return encoded;
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> ThumbnailService::generateThumbnail(QString imagePath) {
    try {
        MarkdownStorageService::instance().ensureInitialized();
        if (!QFileInfo::exists(imagePath)) {
            Console::print(QStringLiteral("ThumbnailService: Source file not found: %1").arg(imagePath));
            co_return std::nullopt;
        }
        const QString target = thumbnailPath(imagePath);

        // The whole file work runs off the UI loop: an existing thumbnail is reused only when it
        // still decodes (a cut-off file from an interrupted write is made again), and the new one
        // replaces the old file atomically so a reader never sees half a thumbnail.
        // Built outside the co_await: the compiler mishandles temporaries with destructors inside
        // an awaited expression.
        QFuture<Result> work = QtConcurrent::run([imagePath, target]() -> Result {
            if (QFileInfo::exists(target) && isCurrent(target, imagePath)) return {Outcome::Reused, {}};
            return makeThumbnail(imagePath, target);
        });
        const Result result = co_await work;

        if (result.outcome == Outcome::Reused) co_return target;
        if (result.outcome == Outcome::NotAnImage) {
            if (!result.error.isEmpty()) throw std::runtime_error(result.error.toStdString());
            Console::print(QStringLiteral("ThumbnailService: Failed to resize %1").arg(imagePath));
            co_return std::nullopt;
        }
        if (!result.error.isEmpty()) throw std::runtime_error(result.error.toStdString());
        Console::print(QStringLiteral("ThumbnailService: Generated thumbnail at %1").arg(target));
        co_return target;
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("ThumbnailService: Error generating thumbnail for %1: %2")
                           .arg(imagePath, QString::fromUtf8(e.what())));
    }
    co_return std::nullopt;
}

QCoro::Task<int> ThumbnailService::remakeUnorientedThumbnails(QString imagesDir) {
    const QString thumbnails = ContentPaths::thumbnailsDir();
    QFuture<QStringList> work = QtConcurrent::run([imagesDir, thumbnails]() {
        QStringList remade;
        const QFileInfoList pictures = QDir(imagesDir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QFileInfo& picture : pictures) {
            const QString target = thumbnails + QLatin1Char('/') + ImageData::thumbnailNameFor(picture.filePath());
            // Without a thumbnail the card shows the picture itself, turned as it should be.
            if (!QFileInfo::exists(target) || isCurrent(target, picture.filePath())) continue;
            const Result r = makeThumbnail(picture.filePath(), target);
            if (r.outcome == Outcome::Written && r.error.isEmpty()) remade << target;
        }
        return remade;
    });
    const QStringList remade = co_await work;
    for (const QString& path : remade)
        Console::print(QStringLiteral("ThumbnailService: Generated thumbnail at %1").arg(path));
    co_return int(remade.size());
}

QCoro::Task<void> ThumbnailService::deleteThumbnail(QString imagePath) {
    try {
        QFile file(thumbnailPath(imagePath));
        if (file.exists() && !file.remove()) throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("ThumbnailService: Error deleting thumbnail: %1")
                           .arg(QString::fromUtf8(e.what())));
    }
    co_return;
}
