#pragma once
// Pictures for the screens, decoded off the UI thread and kept in QPixmapCache under the file's
// path, modification time and size and the decode height, so a changed file is decoded again and
// scrolling back finds its pictures at once.
//
// A request names candidates in order of preference (a thumbnail, then the picture itself decoded
// at a smaller height); the first one that decodes wins. A candidate whose file is missing is passed
// over; one that fails to decode is remembered as failed until its file changes.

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
    // A null pixmap when no candidate could be had.
    using Callback = std::function<void(const QPixmap& pixmap)>;

    static ImageLoader& instance();

    // The cached picture of the first usable candidate, or a null pixmap when it is not cached yet
    // (or none is usable). Looks at file metadata only; never reads or decodes a file.
    QPixmap cached(const QList<Candidate>& candidates);

    // Decodes the candidates in a worker and calls `done` on the UI thread, unless `receiver` is
    // gone by then. A cached answer is still delivered later, never from inside this call.
    void load(const QList<Candidate>& candidates, QObject* receiver, Callback done);

    // Images above this many megabytes of pixels are refused by Qt unless raised; photos reach it.
    static constexpr int kAllocationLimitMb = 512;
    // The cache size this loader asks QPixmapCache for at least, in kilobytes.
    static constexpr int kCacheLimitKb = 96 * 1024;

private:
    ImageLoader();
    struct Keyed {
        Candidate candidate;
        QString key; // empty when the file is missing
    };
    QList<Keyed> _keyed(const QList<Candidate>& candidates) const;

    QSet<QString> _failed;
};
