#pragma once
// The 400-pixel square JPEG thumbnails of note images, kept in the thumbnails folder. Decoding,
// sampling and encoding run in a QtConcurrent worker on a copy of the image bytes.

#include "models/ImageData.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>

#include <optional>

class ThumbnailService {
public:
    static constexpr int kSize = ImageData::kThumbnailSize;
    static constexpr int kJpegQuality = 80;
    // Photos up to this many pixels decode; Qt's default allocation limit stops well below it.
    static constexpr qint64 kMaxPixels = 100'000'000;

    static ThumbnailService& instance();

    // In the store's thumbnails folder: throws std::logic_error before the store is initialised.
    static QString thumbnailPath(const QString& imagePath);
    // The thumbnail's path, or nothing when none could be made.
    QCoro::Task<std::optional<QString>> generateThumbnail(QString imagePath);
    QCoro::Task<void> deleteThumbnail(QString imagePath);
    // Makes again, off the UI thread, the thumbnails of the pictures directly in `imagesDir` that an
    // earlier build made without turning the picture as its EXIF orientation says (they showed a
    // portrait photo sideways). Returns how many it made again.
    QCoro::Task<int> remakeUnorientedThumbnails(QString imagesDir);

    // Thumbnails that follow the picture's orientation carry this text; one without it was made by
    // an earlier build.
    static inline const QString orientedKey = QStringLiteral("Orientation");
    static inline const QString orientedValue = QStringLiteral("applied");

    struct ResizeArgs {
        QByteArray bytes;
        int size = kSize;
    };
    // The worker: decode, sample the centred square, encode. Nothing when the bytes are no image.
    static std::optional<QByteArray> _resizeImage(const ResizeArgs& args);
    // The centred square of `source` scaled to `size`, each pixel taken from the nearest source
    // pixel; only the output is allocated.
    static QImage sampleSquare(const QImage& source, int size);
    // Raises Qt's image allocation limit to what a photo of kMaxPixels needs (idempotent).
    static void allowLargePhotos();

private:
    ThumbnailService() = default;
};
