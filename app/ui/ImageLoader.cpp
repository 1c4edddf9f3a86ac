#include "ImageLoader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QPixmapCache>
#include <QPointer>
#include <QtConcurrent>

namespace {

struct Decoded {
    int index = -1; // the candidate that decoded, -1 for none
    QImage image;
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

ImageLoader::ImageLoader() {
    if (QPixmapCache::cacheLimit() < kCacheLimitKb) QPixmapCache::setCacheLimit(kCacheLimitKb);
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

QPixmap ImageLoader::cached(const QList<Candidate>& candidates) {
    for (const Keyed& k : _keyed(candidates)) {
        if (k.key.isEmpty() || _failed.contains(k.key)) continue;
        QPixmap pixmap;
        if (QPixmapCache::find(k.key, &pixmap)) return pixmap;
        // A preferred candidate exists but is not decoded yet: a lesser cached one must not win.
        return {};
    }
    return {};
}

void ImageLoader::load(const QList<Candidate>& candidates, QObject* receiver, Callback done) {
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
        if (QPixmapCache::find(todo.first().key, &hit)) {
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

    QList<Candidate> work;
    for (const Keyed& k : todo)
        work.append(k.candidate);
    QtConcurrent::run([work] {
        Decoded out;
        for (int i = 0; i < work.size(); ++i) {
            QImage image = decode(work[i]);
            if (!image.isNull()) {
                out.index = i;
                out.image = std::move(image);
                break;
            }
            out.failed.append(i);
        }
        return out;
    }).then(context, [this, todo, deliver](const Decoded& result) {
        for (int i : result.failed)
            _failed.insert(todo[i].key);
        if (result.index < 0) {
            deliver(QPixmap());
            return;
        }
        const QPixmap pixmap = QPixmap::fromImage(result.image);
        QPixmapCache::insert(todo[result.index].key, pixmap);
        deliver(pixmap);
    });
}
