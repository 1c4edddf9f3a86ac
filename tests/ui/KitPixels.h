#pragma once
// Renders a kit widget or painter onto a transparent image, so tests read the colours it paints
// without any window background underneath.

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <functional>

namespace kit_pixels {

inline QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline QImage paint(const QSize& size, const std::function<void(QPainter&)>& fn) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    fn(p);
    p.end();
    return image;
}

// The colour at `x`,`y`, un-premultiplied.
inline QColor at(const QImage& image, int x, int y) {
    return QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

// Colours within one step per channel (antialiasing and alpha rounding).
inline bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

// A colour `layer` laid over opaque `base` at `opacity`.
inline QColor over(const QColor& base, const QColor& layer, double opacity) {
    auto ch = [opacity](int b, int l) { return int(b + (l - b) * opacity + 0.5); };
    return QColor(ch(base.red(), layer.red()), ch(base.green(), layer.green()),
                  ch(base.blue(), layer.blue()));
}

} // namespace kit_pixels
