#pragma once
// The Material switch: a pill track with a round thumb that sits right when on. Off, the track is
// the highest surface container ringed in the outline colour, so it shows on either scheme.

#include "ui/KitButton.h"

class Switch : public KitButton {
    Q_OBJECT
public:
    Switch(const QString& objectName, const QString& accessibleName, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
};
