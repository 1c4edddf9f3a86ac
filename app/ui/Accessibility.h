#pragma once
// What a screen reader finds in the kit's hand-painted widgets. Qt names a plain QWidget a "filler"
// with nothing to press; a widget given traits here takes their role, a Press action (and Toggle
// for a checkable one) that does what a click does, and the states it reports. A covering overlay
// (a sheet, a dialog's scrim, the open drawer) hides its siblings below it from the tree, as it
// hides them from the eye and the mouse.

#include <QAccessible>
#include <QString>

#include <functional>

class QWidget;

namespace Accessibility {

struct Traits {
    QAccessible::Role role = QAccessible::Button;
    // The Press action; none when empty.
    std::function<void()> press;
    // Adds what the widget knows to the state Qt gives it (checked, selected …).
    std::function<void(QAccessible::State&)> state;
};

// Installs the app's accessible-interface factory; safe to call more than once.
void install();

// Gives `widget` these traits. Set them before anything asks for the widget's interface (in its
// constructor): Qt keeps the interface it made first.
void setTraits(QWidget* widget, Traits traits);

// A glyph drawn from the icon font's ligatures ("search", "chevron_right"): a screen reader would
// read the ligature's name, so it is left out of the tree.
void setDecorative(QWidget* widget);

// An overlay that covers its siblings: while it is shown, only it and what lies above it are in
// the tree of their parent.
void setCovering(QWidget* overlay);
// The widget overlays are opened in (the one that holds the message bars).
void setOverlayHost(QWidget* host);

// Tells a screen reader that the widget's checked or selected state changed.
void notifyState(QWidget* widget, QAccessible::State changed);

// "Restore: Sunset over the bay": a button that acts on one of many items says which.
QString actingOn(const QString& action, const QString& item);

} // namespace Accessibility
