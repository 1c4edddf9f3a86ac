#pragma once
// A pressable card tinted with one colour: a fill at a low opacity, a 1 px outline of the same colour
// and its own corner radius, with the card's hover and press layers. Its children lay themselves out
// inside it.

#include "ui/CardFrame.h"

#include <QColor>

class TintedBox : public Card {
    Q_OBJECT
public:
    struct Look {
        QColor tint;
        double fillOpacity;
        double outlineOpacity;
        int radius;
    };
    TintedBox(const QString& objectName, const QString& accessibleName, QWidget* parent = nullptr);
    void setLook(const Look& look);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Look _look{};
};
