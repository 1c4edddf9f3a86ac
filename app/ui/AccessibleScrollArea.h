#pragma once
// What assistive technology sees of the app's scroll areas. Qt 6.4's own interface for them reads
// its child list without checking the index, and that list shrinks the moment a scroll bar hides
// (a list that empties, a list reloaded after a sync): a screen reader that counted the children a
// moment earlier then asks for one that is no longer there, and the program crashes. This one shows
// the same children (the viewport, the scroll bars that are shown, the corner) and answers an index
// out of range with nothing.

namespace AccessibleScrollArea {
// Makes every QScrollArea and QAbstractScrollArea (and subclasses Qt has no interface of its own
// for) use it; interfaces made before this keep Qt's, so the app root installs it first thing.
void install();
} // namespace AccessibleScrollArea
