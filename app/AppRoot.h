#pragma once
// The application's root widget, which the host makes the content of its main window.

#include <QWidget>

class QWidget;

namespace LorelightApp {
// Creates the root widget of the application. The caller owns it.
QWidget* createRootWidget(QWidget* parent = nullptr);
} // namespace LorelightApp
