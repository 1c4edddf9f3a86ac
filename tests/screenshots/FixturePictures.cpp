#include "FixturePictures.h"

#include "BenchAwait.h"
#include "services/content/ThumbnailService.h"
#include "services/store/MarkdownStorageService.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

QString fixturePicture(const QString& name, QColor from, QColor to) {
    auto& store = MarkdownStorageService::instance();
    QDir().mkpath(store.imagesDir());
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1200, 800);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 255, 255, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(840, 260), 160, 160);
    p.end();
    const QString path = store.imagesDir() + u'/' + name;
    image.save(path);
    awaitTask(ThumbnailService::instance().generateThumbnail(path));
    return path;
}
