#pragma once
// The window as the app root lays it out: a screen stack filling `root`, hosted by the navigator.

#include "ui/Navigator.h"

#include <QVBoxLayout>
#include <QWidget>

inline QWidget* hostScreenStack(QWidget* root) {
    auto* stack = new QWidget(root);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);
    Navigator::instance().setHost(stack);
    return stack;
}
