#include "ImageViewer.h"

#include "IconButton.h"
#include "Icons.h"
#include "ImageLoader.h"
#include "Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {
constexpr double kMaxZoom = 8.0;
// A picture taller than this is decoded at this height: one of 12,000 × 12,000 pixels would not
// decode whole, and this still shows as many pixels as a large screen has, zoomed a few times.
constexpr int kDecodeHeight = 4096;
constexpr int kBrokenIcon = 64;
constexpr double kWheelStep = 1.25;
constexpr int kPageDrag = 80;
} // namespace

ImageViewer::ImageViewer(QStringList paths, int initialIndex, QWidget* parent)
    : Screen(parent)
    , _paths(std::move(paths)) {
    setObjectName(QStringLiteral("imageViewer"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* back = new IconButton(QStringLiteral("viewerBackButton"), QStringLiteral("arrow_back"),
                                QStringLiteral("Back"), this);
    back->setIconColor(Qt::white);
    back->move(Theme::gap, (kBarHeight - back->sizeHint().height()) / 2);
    connect(back, &QAbstractButton::clicked, this,
            [] { detach(Navigator::instance().back(), QStringLiteral("ImageViewer")); });
    _show(initialIndex);
}

void ImageViewer::_show(int index) {
    if (_paths.isEmpty()) return;
    _index = qBound(0, index, int(_paths.size()) - 1);
    _zoom = 1.0;
    _pan = {};
    _picture = QPixmap();
    _broken = false;
    const QString path = _paths[_index];
    const QList<ImageLoader::Candidate> candidates{{path, kDecodeHeight}};
    ImageLoader::instance().load(candidates, {}, {}, this, [this, path](const QPixmap& p) {
        if (_paths.value(_index) != path) return;
        _picture = p;
        _broken = p.isNull();
        update();
    });
    update();
}

QRect ImageViewer::_area() const {
    return rect().adjusted(0, kBarHeight, 0, 0);
}

QRectF ImageViewer::_pictureRect() const {
    if (_picture.isNull()) return {};
    const QRectF area = _area();
    const QSizeF whole = _picture.size();
    const double fit = qMin(area.width() / whole.width(), area.height() / whole.height());
    const QSizeF shown = whole * fit * _zoom;
    const QPointF centre = area.center() + _pan;
    return QRectF(centre - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

void ImageViewer::_clampPan() {
    const QRectF r = _pictureRect();
    if (r.isEmpty()) return;
    // A zoomed picture may be moved until its edge meets the area's, never further.
    const QRect area = _area();
    const double maxX = qMax(0.0, (r.width() - area.width()) / 2);
    const double maxY = qMax(0.0, (r.height() - area.height()) / 2);
    _pan.setX(qBound(-maxX, _pan.x(), maxX));
    _pan.setY(qBound(-maxY, _pan.y(), maxY));
}

void ImageViewer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (_broken) {
        const QRectF area = _area();
        Icons::draw(p,
                    QRectF(area.center() - QPointF(kBrokenIcon / 2.0, kBrokenIcon / 2.0),
                           QSizeF(kBrokenIcon, kBrokenIcon)),
                    QStringLiteral("broken_image"), Qt::white);
        return;
    }
    if (_picture.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(_area());
    p.drawPixmap(_pictureRect(), _picture, _picture.rect());
}

void ImageViewer::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0 || _picture.isNull()) return;
    const double before = _zoom;
    _zoom = qBound(1.0, delta > 0 ? _zoom * kWheelStep : _zoom / kWheelStep, kMaxZoom);
    // Keep the point under the pointer where it is.
    const QPointF centre = QRectF(_area()).center();
    const QPointF pointer = event->position();
    _pan = pointer - (pointer - centre - _pan) * (_zoom / before) - centre;
    _clampPan();
    update();
}

void ImageViewer::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) return Screen::mousePressEvent(event);
    _dragging = event->button() == Qt::LeftButton;
    _lastDrag = _pressAt = event->position();
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging || _zoom <= 1.0) return;
    _pan += event->position() - _lastDrag;
    _lastDrag = event->position();
    _clampPan();
    update();
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event) {
    if (!std::exchange(_dragging, false) || _zoom > 1.0) return;
    const double dx = event->position().x() - _pressAt.x();
    if (dx < -kPageDrag)
        _show(_index + 1);
    else if (dx > kPageDrag)
        _show(_index - 1);
}

void ImageViewer::mouseDoubleClickEvent(QMouseEvent*) {
    _zoom = 1.0;
    _pan = {};
    update();
}

void ImageViewer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Right:
        _show(_index + 1);
        return;
    case Qt::Key_Left:
        _show(_index - 1);
        return;
    default:
        Screen::keyPressEvent(event);
    }
}
