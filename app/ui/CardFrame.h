#pragma once
// The card look: corner radius 16, a 1 px border from the theme, no shadow, a state layer on hover
// and press, and the selected look (a primary tint with a 2 px primary border). CardFrame::paint is
// for widgets that draw a card themselves; Card is a plain container drawn with it.

#include <QRectF>
#include <QWidget>

class QPainter;
struct ColorScheme;

namespace CardFrame {
enum class State { normal, hovered, pressed };
void paint(QPainter& painter, const QRectF& rect, State state = State::normal, bool selected = false);
void paint(QPainter& painter, const QRectF& rect, const ColorScheme& colors, State state, bool selected);
} // namespace CardFrame

// A card-shaped container. With `setPressable(true)` it shows hover and press and emits `clicked`;
// then it needs an object name and an accessible name like every control.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

    void setPressable(bool pressable);
    bool isPressable() const { return _pressable; }
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    CardFrame::State state() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool _pressable = false;
    bool _selected = false;
    bool _hovered = false;
    bool _pressed = false;
};
