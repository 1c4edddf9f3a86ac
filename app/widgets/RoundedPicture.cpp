#include "RoundedPicture.h"

#include "services/content/ThumbnailService.h"
#include "ui/ImageLoader.h"

#include <QPainter>
#include <QPainterPath>

#include <stdexcept>

RoundedPicture::RoundedPicture(int side, int radius, QWidget* parent)
    : QWidget(parent)
    , _radius(radius) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RoundedPicture::setPath(const QString& path) {
    if (path == _path) return;
    _path = path;
    _pixmap = QPixmap();
    ++_request;
    update();
    if (!_path.isEmpty()) _load();
}

void RoundedPicture::_load() {
    QList<ImageLoader::Candidate> candidates;
    try {
        candidates.append({ThumbnailService::thumbnailPath(_path), 0});
    } catch (const std::logic_error&) {
        // The store's folders are not known yet: the picture itself is the only choice.
    }
    const qreal dpr = devicePixelRatioF();
    const QSize fill = (QSizeF(size()) * dpr).toSize();
    candidates.append({_path, fill.height() * 2});
    const qreal radius = _radius * dpr;
    const ImageLoader::Finish finish{QStringLiteral("round%1").arg(radius), [radius](QImage& image) {
                                         QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
                                         out.fill(Qt::transparent);
                                         QPainter p(&out);
                                         p.setRenderHint(QPainter::Antialiasing);
                                         QPainterPath clip;
                                         clip.addRoundedRect(QRectF(out.rect()), radius, radius);
                                         p.setClipPath(clip);
                                         p.drawImage(0, 0, image);
                                         p.end();
                                         image = out;
                                     }};
    const QPixmap hit = ImageLoader::instance().cached(candidates, fill, finish);
    if (!hit.isNull()) {
        _pixmap = hit;
        emit loaded();
        return;
    }
    const quint64 request = _request;
    ImageLoader::instance().load(candidates, fill, finish, this, [this, request](const QPixmap& pixmap) {
        if (request != _request) return;
        _pixmap = pixmap;
        update();
        emit loaded();
    });
}

void RoundedPicture::paintEvent(QPaintEvent*) {
    if (_pixmap.isNull()) return;
    QPainter p(this);
    p.drawPixmap(rect(), _pixmap);
}
