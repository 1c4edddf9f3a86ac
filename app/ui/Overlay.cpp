/*
 * Places overlays inside a window so that the message bars stay above them, and keeps Tab inside a
 * modal overlay. host and raise both look up the window's MessageBars; Sheet uses cycleFocus to
 * trap focus.
 */
#include "Overlay.h"

#include "Accessibility.h"
#include "MessageBars.h"

#include <QApplication>
#include <QWidget>

OverlayHost::OverlayHost(QWidget* parent)
    : QWidget(parent) {
    Accessibility::setOverlayHost(this);
}

QWidget* Overlay::host(const QWidget* context) {
    if (!context) return nullptr;
    // Bars with no parent widget give no host, so the window is used.
    if (MessageBars* bars = MessageBars::of(context); bars && bars->parentWidget())
        return bars->parentWidget();
    return context->window();
}

void Overlay::raise(QWidget* overlay) {
    overlay->raise();
    if (MessageBars* bars = MessageBars::of(overlay)) bars->raise();
}

bool Overlay::cycleFocus(QWidget* container, bool next) {
    QList<QWidget*> chain;
    for (QWidget* w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain())
        if (container->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus))
            chain.append(w);
    if (chain.isEmpty()) return false;
    // A focus outside the chain starts at the first or last control. Example: three controls with
    // focus on the first, going back, give (0 + 2) % 3 = 2, the last.
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    qsizetype to = 0;
    if (at < 0)
        to = next ? 0 : chain.size() - 1;
    else
        to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
