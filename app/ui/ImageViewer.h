#pragma once
// The full-window picture viewer: black, with an app bar above the pictures holding only the back
// action, one picture a page shown whole and centred below it. The wheel zooms around the pointer, a drag
// pans a zoomed picture, a double-click fits it again; the arrow keys and a drag of an unzoomed picture
// change the page.

#include "Navigator.h"

#include <QPixmap>
#include <QPointF>
#include <QStringList>

class ImageViewer : public Screen {
    Q_OBJECT
public:
    ImageViewer(QStringList paths, int initialIndex, QWidget* parent = nullptr);

    // The app bar's height; the pictures have the rest of the screen, so the back arrow never sits
    // on one, zoomed or not.
    static constexpr int kBarHeight = 56;

    int currentIndex() const { return _index; }
    double zoom() const { return _zoom; }
    bool hasPicture() const { return !_picture.isNull(); }
    // The shown picture could not be decoded: its place shows the broken-picture sign.
    bool isBroken() const { return _broken; }

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _show(int index);
    QRect _area() const;
    QRectF _pictureRect() const;
    void _clampPan();

    QStringList _paths;
    int _index = 0;
    QPixmap _picture;
    bool _broken = false;
    double _zoom = 1.0;
    QPointF _pan;
    QPointF _lastDrag;
    QPointF _pressAt;
    bool _dragging = false;
};
