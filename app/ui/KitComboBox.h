#pragma once
// A drop-down a screen reader names by what it chooses ("Release Stage"), with the chosen value
// read after it; Qt on Linux would name it by the value alone. Pressing it opens its list.

#include <QComboBox>

class KitComboBox : public QComboBox {
    Q_OBJECT
public:
    KitComboBox(const QString& objectName, const QString& accessibleName, QWidget* parent = nullptr);
};
