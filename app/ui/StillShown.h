#pragma once
// Taken before an await, checked after it: a screen, sheet or dialog that has gone meanwhile (closed,
// popped, deleted) is never touched again.
//
//     StillShown shown(this);
//     co_await something();
//     if (!shown) co_return;

#include <QPointer>
#include <QWidget>

class StillShown {
public:
    explicit StillShown(QWidget* widget)
        : _widget(widget) {}
    // False once the widget is deleted, its screen popped, its sheet closing or its dialog closed.
    explicit operator bool() const { return !_widget.isNull() && !_gone(); }
    QWidget* widget() const { return _widget.data(); }

private:
    bool _gone() const;
    QPointer<QWidget> _widget;
};
