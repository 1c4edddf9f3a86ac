#include "Icons.h"

#include "Theme.h"

#include <QPainter>

namespace Icons {

void draw(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setPen(color);
    if (Theme::instance().hasIconFont()) {
        painter.setFont(Theme::instance().iconFont(qMax(1, qRound(side))));
        painter.drawText(box, Qt::AlignCenter, name);
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.adjusted(side * 0.25, side * 0.25, -side * 0.25, -side * 0.25));
    }
    painter.restore();
}

} // namespace Icons
