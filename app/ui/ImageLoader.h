#pragma once
// Pictures for the screens, decoded off the UI thread and kept in QPixmapCache under the file's
// path, modification time and size and the decode height, so a changed file is decoded again and
// scrolling back finds its pictures at once.
//
// A request may also name a size to fill: the picture is then scaled to cover it and cut to it,
// centred, in the worker, so a screen paints it pixel for pixel. The decoded picture is kept as
// well, so filling another size (a resized window) does not read the file again.
//
// A request names candidates in order of preference (a thumbnail, then the picture itself decoded
// at a smaller height); the first one that decodes wins. A candidate whose file is missing is passed
// over; one that fails to decode is remembered as failed until its file changes.

#include <QCache>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

#include <functional>

class ImageLoader {
public:
    struct Candidate {
        QString path;
        // Decode at most this many pixels high, keeping the aspect ratio; 0 decodes at full size.
        int maxHeight = 0;
    };
    // A last step on the filled picture, run in the worker (so it may only use what it captured by
    // value): a screen bakes its overlay and its corners in once instead of on every paint. `key`
    // names the step's result for the cache.
    struct Finish {
        QString key;
        std::function<void(QImage& image)> apply;
    };
    // A null pixmap when no candidate could be had.
    using Callback = std::function<void(const QPixmap& pixmap)>;

    static ImageLoader& instance();

    // The cached picture of the first usable candidate, filling `fill` (device pixels; empty for the
    // picture as decoded), or a null pixmap when it is not cached yet (or none is usable). Looks at
    // file metadata only; never reads or decodes a file.
    QPixmap cached(const QList<Candidate>& candidates, QSize fill = {}, const Finish& finish = {});

    // Decodes the candidates in a worker and calls `done` on the UI thread, unless `receiver` is
    // gone by then. A cached answer is still delivered later, never from inside this call.
    void load(const QList<Candidate>& candidates, QSize fill, const Finish& finish, QObject* receiver,
              Callback done);

    // `image` scaled to cover `size` and cut to it, centred.
    static QImage cover(const QImage& image, QSize size);

    // Images above this many megabytes of pixels are refused by Qt unless raised; photos reach it.
    static constexpr int kAllocationLimitMb = 512;
    // The cache size this loader asks QPixmapCache for at least, in kilobytes.
    static constexpr int kCacheLimitKb = 96 * 1024;
    // Decoded pictures kept for filling other sizes, in kilobytes.
    static constexpr int kDecodedLimitKb = 64 * 1024;

private:
    ImageLoader();
    struct Keyed {
        Candidate candidate;
        QString key; // empty when the file is missing
    };
    QList<Keyed> _keyed(const QList<Candidate>& candidates) const;
    static QString _filledKey(const QString& key, QSize fill, const Finish& finish);

    QSet<QString> _failed;
    QCache<QString, QImage> _decoded;
};
