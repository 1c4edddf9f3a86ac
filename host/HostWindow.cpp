#include "HostWindow.h"

HostWindow::HostWindow(const QRect& geometry, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setGeometry(geometry);
    // No title text; the window manager keeps the title bar and its buttons.
    setWindowTitle(QStringLiteral(" "));
}

void HostWindow::setRoot(QWidget* root) {
    const QRect frame = geometry();
    setCentralWidget(root);
    setGeometry(frame);
}
