#include "StillShown.h"

#include "Navigator.h"
#include "Sheet.h"

#include <QDialog>

bool StillShown::_gone() const {
    for (const QWidget* w = _widget.data(); w; w = w->parentWidget()) {
        if (w->property(Navigator::kPoppedProperty).toBool()) return true;
        if (const auto* sheet = qobject_cast<const Sheet*>(w); sheet && sheet->isClosing()) return true;
        if (const auto* dialog = qobject_cast<const QDialog*>(w); dialog && !dialog->isVisible()) return true;
    }
    return false;
}
