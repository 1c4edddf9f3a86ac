#include "KitComboBox.h"

#include "Accessibility.h"

KitComboBox::KitComboBox(const QString& objectName, const QString& accessibleName, QWidget* parent)
    : QComboBox(parent) {
    setObjectName(objectName);
    Accessibility::setTraits(this, {QAccessible::ComboBox, [this] { showPopup(); }});
    setAccessibleName(accessibleName);
    connect(this, &QComboBox::currentTextChanged, this, &QWidget::setAccessibleDescription);
}
