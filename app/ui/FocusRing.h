#pragma once
// Where the keyboard focus is drawn: only once the keyboard has moved it. Tab and Backtab turn the
// focus look on, a mouse press turns it off, and it starts off, so a click, an opened screen or a
// focus that Qt moves by itself (a focused widget hidden or deleted) shows nothing. The kit's
// painted controls ask `shown`; the stock widgets' style draws focus frames only after Tab, and a
// mouse press clears that for them too.

class QWidget;

namespace FocusRing {
// Starts watching the application's input (the app root does; `shown` does when nothing has).
void install();
// True when `widget` has the focus and the keyboard put it there.
bool shown(const QWidget* widget);
} // namespace FocusRing
