/*
 * A round button painted entirely in paintEvent. The busy flag, then the enabled state, chooses
 * the fill, and a centred Spinner child replaces the icon only while busy. Any Theme::changed
 * triggers a repaint, so the colours are read again.
 */
#include "AskButton.h"

#include "ui/Icons.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QLinearGradient>
#include <QPainter>

AskButton::AskButton(QWidget* parent)
    : KitButton(QStringLiteral("askButton"), QStringLiteral("Ask"), parent)
    , _spinner(new Spinner(18, 2, this)) {
    setToolTip(QStringLiteral("Ask"));
    setFixedSize(kSize, kSize);
    // Centres the 18-pixel spinner: (36 - 18) / 2 = 9 pixels from each edge.
    _spinner->move((kSize - 18) / 2, (kSize - 18) / 2);
    _spinner->hide();
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void AskButton::setBusy(bool busy) {
    _busy = busy;
    _spinner->setVisible(busy);
    update();
}

void AskButton::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The one-pixel inset keeps the antialiased edge of the circle inside the widget.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    if (_busy) {
        p.setBrush(Theme::withAlpha(c.onSurface, 0.08));
        _spinner->setColor(c.primary);
    } else if (isEnabled()) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, c.askStart);
        g.setColorAt(1, c.askEnd);
        p.setBrush(g);
    } else {
        p.setBrush(Theme::withAlpha(c.onSurface, 0.12));
    }
    p.drawEllipse(r);
    if (isEnabled() && !_busy && stateOpacity() > 0) {
        p.setBrush(Theme::withAlpha(c.onPrimary, stateOpacity()));
        p.drawEllipse(r);
    }
    if (_busy) return;
    const QColor icon = isEnabled() ? c.onPrimary : Theme::withAlpha(c.onSurface, Theme::disabledOpacity);
    // The 34-pixel circle, inset by 8 on each side, leaves an 18-pixel square for the icon.
    Icons::draw(p, r.adjusted(8, 8, -8, -8), QStringLiteral("auto_awesome"), icon);
}
