#include "SyncAvatar.h"

#include "SyncDialogController.h"
#include "services/sync/SyncProvider.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {
const QColor kSignedInGreen(0x43, 0xA0, 0x47);
constexpr double kDotSize = 12;
} // namespace

SyncAvatar::SyncAvatar(SyncProvider& sync, QWidget* parent)
    : KitButton(QStringLiteral("syncAvatar"), QStringLiteral("Google Drive"), parent)
    , _sync(sync) {
    setToolTip(QStringLiteral("Google Drive"));
    connect(&sync, &SyncProvider::changed, this, &SyncAvatar::_onSyncChanged);
}

void SyncAvatar::_onSyncChanged() {
    QString tip = QStringLiteral("Google Drive");
    if (dot() == Dot::error)
        tip += QStringLiteral(" — ") + _sync._error.value_or(QString());
    else if (dot() == Dot::partial)
        tip += QStringLiteral(" — ") + SyncDialogController::partialText(_sync).value_or(QString());
    setToolTip(tip);
    update();
}

SyncAvatar::Dot SyncAvatar::dot() const {
    if (_sync.isSyncing()) return Dot::syncing;
    if (_sync._error) return Dot::error;
    if (SyncDialogController::partialText(_sync)) return Dot::partial;
    return _sync.isSignedIn() ? Dot::signedIn : Dot::none;
}

void SyncAvatar::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = qMin(width(), height()) - 4;
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    QPainterPath round;
    round.addEllipse(circle);
    p.fillPath(round, c.primaryContainer);
    if (const double layer = stateOpacity(); layer > 0)
        p.fillPath(round, Theme::withAlpha(c.onSurface, layer));
    const QString email = _sync.isSignedIn() ? _sync.userEmail().value_or(QString()) : QString();
    if (!email.isEmpty()) {
        QFont f = theme.font(TextStyle::titleMedium);
        p.setFont(f);
        p.setPen(c.onPrimaryContainer);
        p.drawText(circle, Qt::AlignCenter, email.left(1).toUpper());
    } else {
        Icons::draw(p, circle.adjusted(side / 5, side / 5, -side / 5, -side / 5), QStringLiteral("person"),
                    c.onPrimaryContainer);
    }
    QColor dotColor;
    switch (dot()) {
    case Dot::syncing:
        dotColor = c.primary;
        break;
    case Dot::error:
    case Dot::partial:
        dotColor = c.error;
        break;
    case Dot::signedIn:
        dotColor = kSignedInGreen;
        break;
    case Dot::none:
        return;
    }
    const QRectF dotRect(circle.right() - kDotSize + 1, circle.bottom() - kDotSize + 1, kDotSize, kDotSize);
    p.setPen(QPen(c.background, 2));
    p.setBrush(dotColor);
    p.drawEllipse(dotRect);
}
