#pragma once
// The main window. It keeps the size and position it was given when the application's root widget
// becomes its content, and shows no title text while keeping its decorations.

#include <QMainWindow>

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QRect kDefaultGeometry{QPoint(120, 80), QSize(1100, 760)};

    explicit HostWindow(const QRect& geometry = kDefaultGeometry, QWidget* parent = nullptr);
    // Makes `root` the window's content without letting it resize the window.
    void setRoot(QWidget* root);
};
