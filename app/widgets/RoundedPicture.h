#pragma once
// A note's picture in a small square with rounded corners, scaled to cover it: the thumbnail first,
// then the picture itself. Decoded off the UI thread; until it arrives, and when no file can be
// drawn, the square paints nothing.

#include <QPixmap>
#include <QWidget>

class RoundedPicture : public QWidget {
    Q_OBJECT
public:
    RoundedPicture(int side, int radius, QWidget* parent = nullptr);
    // An empty path shows nothing.
    void setPath(const QString& path);
    QString path() const { return _path; }
    bool hasPixmap() const { return !_pixmap.isNull(); }

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _load();
    int _radius;
    QString _path;
    QPixmap _pixmap;
    quint64 _request = 0;
};
