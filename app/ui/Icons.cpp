#include "Icons.h"

#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace Icons {

void draw(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setPen(color);
    const QLatin1String outlined(kOutlined);
    if (Theme::instance().hasIconFont() && name.endsWith(outlined)) {
        QPainterPath glyph;
        glyph.addText(0, 0, Theme::instance().iconFont(qMax(1, qRound(side))), name.chopped(outlined.size()));
        const QRectF shape = glyph.boundingRect();
        glyph.translate(box.center() - shape.center());
        // Only the inner half of the stroke shows, so the hollow icon is no larger than the filled one.
        painter.setClipPath(glyph, Qt::IntersectClip);
        painter.setPen(QPen(color, qMax(2.0, side / 6)));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(glyph);
    } else if (Theme::instance().hasIconFont()) {
        painter.setFont(Theme::instance().iconFont(qMax(1, qRound(side))));
        painter.drawText(box, Qt::AlignCenter, name);
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.adjusted(side * 0.25, side * 0.25, -side * 0.25, -side * 0.25));
    }
    painter.restore();
}

} // namespace Icons
