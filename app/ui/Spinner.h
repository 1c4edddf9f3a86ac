#pragma once
// The indeterminate spinner: an arc that turns while the widget is shown, and the thin determinate
// progress bar. Both paint from the theme.

#include <QColor>
#include <QWidget>

class QVariantAnimation;

class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 16, qreal stroke = 2, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {_diameter, _diameter}; }

    // One frame of the arc at `angle` degrees, for widgets that draw a spinner themselves.
    static void paint(QPainter& painter, const QRectF& rect, int angle, const QColor& color, qreal stroke);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int _diameter;
    qreal _stroke;
    QColor _color;
    int _angle = 0;
    QVariantAnimation* _turn = nullptr;
};

namespace ProgressBar {
// A rounded track with its filled part; `value` from 0 to 1.
void paint(QPainter& painter, const QRectF& rect, qreal value, const QColor& fill, const QColor& track);
} // namespace ProgressBar
