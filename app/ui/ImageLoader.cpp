#include "ImageLoader.h"

#include "FutureCallback.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QPixmapCache>
#include <QPointer>
#include <QtConcurrent>

namespace {

struct Work {
    ImageLoader::Candidate candidate;
    QImage decoded; // from an earlier load; null to read the file
};

struct Decoded {
    int index = -1; // the candidate that decoded, -1 for none
    QImage decoded;
    QImage filled;
    QList<int> failed;
};

QImage decode(const ImageLoader::Candidate& c) {
    QImageReader reader(c.path);
    reader.setAllocationLimit(ImageLoader::kAllocationLimitMb);
    reader.setAutoTransform(true);
    if (c.maxHeight > 0) {
        QSize size = reader.size();
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
        if (size.isValid() && size.height() > c.maxHeight) {
            const int width = qMax(1, int(qint64(size.width()) * c.maxHeight / size.height()));
            QSize scaled(width, c.maxHeight);
            // The reader scales before it applies the orientation.
            if (reader.transformation() & QImageIOHandler::TransformationRotate90) scaled.transpose();
            reader.setScaledSize(scaled);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    // The formats the raster painter draws without converting.
    if (image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

ImageLoader& ImageLoader::instance() {
    static ImageLoader* loader = new ImageLoader();
    return *loader;
}

ImageLoader::ImageLoader()
    : _decoded(kDecodedLimitKb) {
    if (QPixmapCache::cacheLimit() < kCacheLimitKb) QPixmapCache::setCacheLimit(kCacheLimitKb);
}

QImage ImageLoader::cover(const QImage& image, QSize size) {
    if (image.isNull() || size.isEmpty()) return image;
    const QSize scaled = image.size().scaled(size, Qt::KeepAspectRatioByExpanding);
    const QImage big = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return big.copy((big.width() - size.width()) / 2, (big.height() - size.height()) / 2, size.width(),
                    size.height());
}

QString ImageLoader::_filledKey(const QString& key, QSize fill, const Finish& finish) {
    QString out = key;
    if (!fill.isEmpty()) out += QStringLiteral("|%1x%2").arg(fill.width()).arg(fill.height());
    if (finish.apply) out += QLatin1Char('|') + finish.key;
    return out;
}

QList<ImageLoader::Keyed> ImageLoader::_keyed(const QList<Candidate>& candidates) const {
    QList<Keyed> out;
    out.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        QString key;
        if (!c.path.isEmpty()) {
            const QFileInfo info(c.path);
            if (info.isFile())
                key = QStringLiteral("img|%1|%2|%3|%4")
                          .arg(c.path)
                          .arg(info.lastModified().toMSecsSinceEpoch())
                          .arg(info.size())
                          .arg(c.maxHeight);
        }
        out.append({c, key});
    }
    return out;
}

QPixmap ImageLoader::cached(const QList<Candidate>& candidates, QSize fill, const Finish& finish) {
    for (const Keyed& k : _keyed(candidates)) {
        if (k.key.isEmpty() || _failed.contains(k.key)) continue;
        QPixmap pixmap;
        if (QPixmapCache::find(_filledKey(k.key, fill, finish), &pixmap)) return pixmap;
        // A preferred candidate exists but is not decoded yet: a lesser cached one must not win.
        return {};
    }
    return {};
}

void ImageLoader::load(const QList<Candidate>& candidates, QSize fill, const Finish& finish,
                       QObject* receiver, Callback done) {
    QList<Keyed> todo;
    for (const Keyed& k : _keyed(candidates))
        if (!k.key.isEmpty() && !_failed.contains(k.key)) todo.append(k);

    QPointer<QObject> guard(receiver);
    auto deliver = [guard, done](const QPixmap& pixmap) {
        if (guard) done(pixmap);
    };
    QObject* context = QCoreApplication::instance();

    if (!todo.isEmpty()) {
        QPixmap hit;
        if (QPixmapCache::find(_filledKey(todo.first().key, fill, finish), &hit)) {
            QMetaObject::invokeMethod(
                context, [deliver, hit] { deliver(hit); }, Qt::QueuedConnection);
            return;
        }
    }
    if (todo.isEmpty()) {
        QMetaObject::invokeMethod(
            context, [deliver] { deliver(QPixmap()); }, Qt::QueuedConnection);
        return;
    }

    QList<Work> work;
    for (const Keyed& k : todo) {
        const QImage* known = _decoded.object(k.key);
        work.append({k.candidate, known ? *known : QImage()});
    }
    auto apply = finish.apply;
    auto decoding = QtConcurrent::run([work, fill, apply] {
        Decoded out;
        for (int i = 0; i < work.size(); ++i) {
            QImage image = work[i].decoded.isNull() ? decode(work[i].candidate) : work[i].decoded;
            if (!image.isNull()) {
                out.index = i;
                out.filled = cover(image, fill);
                if (apply) apply(out.filled);
                out.decoded = std::move(image);
                break;
            }
            out.failed.append(i);
        }
        return out;
    });
    callLater(decoding, context, [this, todo, fill, finish, deliver](const Decoded& result) {
        for (int i : result.failed)
            _failed.insert(todo[i].key);
        if (result.index < 0) {
            deliver(QPixmap());
            return;
        }
        const QString& key = todo[result.index].key;
        const qint64 kb = result.decoded.sizeInBytes() / 1024;
        if (kb < kDecodedLimitKb) _decoded.insert(key, new QImage(result.decoded), int(qMax<qint64>(1, kb)));
        const QPixmap pixmap = QPixmap::fromImage(result.filled);
        QPixmapCache::insert(_filledKey(key, fill, finish), pixmap);
        deliver(pixmap);
    });
}
