#include "IconLabel.h"

#include "Accessibility.h"

IconLabel::IconLabel(const QString& ligature, QWidget* parent)
    : QLabel(ligature, parent) {
    Accessibility::setDecorative(this);
}
