#pragma once
// The second click of a double click belongs to what the first one reached. When that first click
// opens or closes a surface (a sheet, a dialog, the drawer), its second click would land on what is
// now under the pointer: a note card behind a closed drawer, the scrim around a dialog just opened.
// So a surface that has just opened or closed swallows the mouse presses that come within the
// double-click interval of the input that changed it, with their releases.

namespace ClickGuard {
// Starts watching the application's mouse input (the app root does, before any surface opens).
void install();
// A surface opened or closed.
void surfaceChanged();
} // namespace ClickGuard
