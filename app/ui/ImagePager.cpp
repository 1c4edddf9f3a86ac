#include "ImagePager.h"

#include "Accessibility.h"
#include "Icons.h"
#include "ImageLoader.h"
#include "Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {
constexpr int kBrokenIcon = 48;
constexpr int kDragThreshold = 8;
constexpr int kDotSize = 8;
constexpr int kDotGap = 4;
} // namespace

ImagePager::ImagePager(const QString& objectName, QWidget* parent)
    : QWidget(parent) {
    setObjectName(objectName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    Accessibility::setTraits(this, {QAccessible::Button, [this] {
                                        if (_index < _paths.size()) emit pageClicked(_index);
                                    }});
    _name();
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void ImagePager::_name() {
    // "Picture 2 of 3": the arrow keys turn the pages, pressing opens the picture.
    setAccessibleName(_paths.size() > 1 ? QStringLiteral("Picture %1 of %2").arg(_index + 1).arg(_paths.size())
                                        : QStringLiteral("Picture"));
}

void ImagePager::setPaths(const QStringList& paths) {
    if (paths == _paths) return;
    _paths = paths;
    _pictures.clear();
    _broken.clear();
    _index = qBound(0, _index, qMax(0, int(_paths.size()) - 1));
    for (int i = 0; i < _paths.size(); ++i)
        _request(i);
    _name();
    update();
}

void ImagePager::setCurrentIndex(int index) {
    index = qBound(0, index, qMax(0, int(_paths.size()) - 1));
    if (index == _index) return;
    _index = index;
    _name();
    update();
    emit currentChanged(_index);
}

bool ImagePager::hasPicture(int index) const {
    return !_pictures.value(index).isNull();
}

QSize ImagePager::_fillSize() const {
    return size() * devicePixelRatioF();
}

void ImagePager::_request(int index) {
    if (index < 0 || index >= _paths.size() || width() <= 0 || height() <= 0) return;
    // A picture much taller than the page is decoded at a reduced height, as the note card does: one
    // of 12,000 × 12,000 pixels would not decode whole. Twice the page's larger side still covers the
    // page for every picture but a very narrow one.
    const QSize fill = _fillSize();
    const QList<ImageLoader::Candidate> candidates{{_paths[index], 2 * qMax(fill.width(), fill.height())}};
    const QPixmap cached = ImageLoader::instance().cached(candidates, _fillSize());
    if (!cached.isNull()) {
        _pictures.insert(index, cached);
        return;
    }
    const QString path = _paths[index];
    ImageLoader::instance().load(candidates, _fillSize(), {}, this, [this, index, path](const QPixmap& p) {
        // An answer for an earlier size (the pager was laid out meanwhile) is dropped; the request
        // for the present size follows.
        if (index >= _paths.size() || _paths[index] != path) return;
        if (p.isNull()) {
            _broken.insert(index);
            update();
            return;
        }
        if (p.size() != _fillSize()) return;
        QPixmap shown = p;
        shown.setDevicePixelRatio(devicePixelRatioF());
        _pictures.insert(index, shown);
        update();
    });
}

void ImagePager::resizeEvent(QResizeEvent*) {
    _pictures.clear();
    for (int i = 0; i < _paths.size(); ++i)
        _request(i);
}

void ImagePager::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ColorScheme& c = Theme::instance().colors();
    p.fillRect(rect(), c.surfaceContainerHighest);
    for (int i = qMax(0, _index - 1); i <= qMin(int(_paths.size()) - 1, _index + 1); ++i) {
        const int x = (i - _index) * width() + _dragOffset;
        if (x <= -width() || x >= width()) continue;
        const QPixmap pic = _pictures.value(i);
        if (!pic.isNull()) {
            p.drawPixmap(QPoint(x, 0), pic);
        } else if (_broken.contains(i)) {
            const QRectF icon(x + (width() - kBrokenIcon) / 2.0, (height() - kBrokenIcon) / 2.0, kBrokenIcon,
                              kBrokenIcon);
            Icons::draw(p, icon, QStringLiteral("broken_image"), c.onSurfaceVariant);
        }
    }
}

void ImagePager::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    _pressed = true;
    _dragged = false;
    _pressAt = event->position().toPoint();
}

void ImagePager::mouseMoveEvent(QMouseEvent* event) {
    if (!_pressed) return;
    const int dx = event->position().toPoint().x() - _pressAt.x();
    if (qAbs(dx) > kDragThreshold) _dragged = true;
    if (!_dragged) return;
    // No pulling past the first or the last page.
    const bool atStart = _index == 0 && dx > 0;
    const bool atEnd = _index == _paths.size() - 1 && dx < 0;
    _dragOffset = atStart || atEnd ? 0 : dx;
    update();
}

void ImagePager::mouseReleaseEvent(QMouseEvent* event) {
    if (!_pressed || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    _pressed = false;
    const int offset = std::exchange(_dragOffset, 0);
    if (!_dragged) {
        if (_index < _paths.size()) emit pageClicked(_index);
        return;
    }
    if (offset < -width() / 4)
        setCurrentIndex(_index + 1);
    else if (offset > width() / 4)
        setCurrentIndex(_index - 1);
    update();
}

void ImagePager::wheelEvent(QWheelEvent* event) {
    const QPoint d = event->angleDelta();
    const int step = qAbs(d.x()) > qAbs(d.y()) ? d.x() : d.y();
    if (step == 0 || _paths.size() < 2) return QWidget::wheelEvent(event);
    // A vertical wheel belongs to the page around the pager unless it is held with Shift.
    if (qAbs(d.x()) <= qAbs(d.y()) && !(event->modifiers() & Qt::ShiftModifier)) return event->ignore();
    setCurrentIndex(_index + (step < 0 ? 1 : -1));
    event->accept();
}

void ImagePager::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Right:
        setCurrentIndex(_index + 1);
        return;
    case Qt::Key_Left:
        setCurrentIndex(_index - 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (_index < _paths.size()) emit pageClicked(_index);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

PageDots::PageDots(int count, QWidget* parent)
    : QWidget(parent)
    , _count(count) {
    setObjectName(QStringLiteral("pageDots"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QSize PageDots::sizeHint() const {
    return {_count * kDotSize + (_count - 1) * kDotGap, kDotSize + 2 * Theme::gap};
}

void PageDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::withAlpha(Theme::instance().colors().onSurfaceVariant, 0.5));
    const int total = _count * kDotSize + (_count - 1) * kDotGap;
    int x = (width() - total) / 2;
    const int y = (height() - kDotSize) / 2;
    for (int i = 0; i < _count; ++i, x += kDotSize + kDotGap)
        p.drawEllipse(QRect(x, y, kDotSize, kDotSize));
}
