#pragma once
// What sheets and dialogs share as overlays inside the window: where they go, the order they stack
// in, and a keyboard focus that stays inside the one on top.

#include <QWidget>

// The window's content, where sheets, dialogs and the drawer open: while one of them covers it, a
// screen reader finds only that overlay and what lies above it (the message bars).
class OverlayHost : public QWidget {
    Q_OBJECT
public:
    explicit OverlayHost(QWidget* parent = nullptr);
};

namespace Overlay {
// The widget an overlay covers in `context`'s window: the one that holds the window's message
// bars, so that the bars can be kept above every overlay; the window itself when it has none.
QWidget* host(const QWidget* context);

// Raises `overlay` over its siblings, and then the message bars over it.
void raise(QWidget* overlay);

// Moves the keyboard focus to the next (or previous) control inside `container` that takes Tab,
// going round at the ends, so Tab never leaves a modal overlay. False when it holds no such control.
bool cycleFocus(QWidget* container, bool next);
} // namespace Overlay
