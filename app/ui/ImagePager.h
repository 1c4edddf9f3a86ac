#pragma once
// A horizontal pager of pictures, one a page, each cropped to fill the pager. Pages change by a
// mouse drag, the wheel and the arrow keys; a click without a drag reports the page clicked.
// Pictures are decoded off the UI thread (ImageLoader) and painted when they arrive; until then a
// page shows the surface colour.

#include <QHash>
#include <QPixmap>
#include <QPoint>
#include <QSet>
#include <QStringList>
#include <QWidget>

class ImagePager : public QWidget {
    Q_OBJECT
public:
    explicit ImagePager(const QString& objectName, QWidget* parent = nullptr);

    void setPaths(const QStringList& paths);
    const QStringList& paths() const { return _paths; }
    int currentIndex() const { return _index; }
    void setCurrentIndex(int index);
    // Whether the page's picture has arrived (tests, benchmarks).
    bool hasPicture(int index) const;
    // Whether the page's picture could not be had: the page shows the broken-picture sign.
    bool isBroken(int index) const { return _broken.contains(index); }

signals:
    void pageClicked(int index);
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _request(int index);
    void _name();
    QSize _fillSize() const;

    QStringList _paths;
    int _index = 0;
    QHash<int, QPixmap> _pictures;
    QSet<int> _broken;
    QPoint _pressAt;
    int _dragOffset = 0;
    bool _pressed = false;
    bool _dragged = false;
};

// A centred row of small dots, one per page, all alike: they count the pages.
class PageDots : public QWidget {
    Q_OBJECT
public:
    explicit PageDots(int count, QWidget* parent = nullptr);
    int count() const { return _count; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int _count;
};
