#include "AppRoot.h"

#include <QLabel>
#include <QVBoxLayout>

namespace LorelightApp {
QWidget* createRootWidget(QWidget* parent) {
    auto* root = new QWidget(parent);
    root->setObjectName(QStringLiteral("lorelightRoot"));
    auto* layout = new QVBoxLayout(root);
    auto* label = new QLabel(QStringLiteral("Lorelight"), root);
    label->setObjectName(QStringLiteral("rootTitle"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return root;
}
} // namespace LorelightApp
