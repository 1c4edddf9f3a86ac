#pragma once
// Icons of the Material Icons font, drawn by their ligature name ("push_pin", "mic", "search") and
// tinted by role. Without the font (a machine that lacks it) an icon is a small outlined square, so
// a control never turns invisible.

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace Icons {
// A name ending in this suffix draws the base glyph as a hollow outline, for the glyphs the font
// carries only filled ("push_pin_outlined").
inline constexpr char kOutlined[] = "_outlined";

// Draws `name` centred in `rect`, as large as the rectangle's smaller side.
void draw(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
} // namespace Icons
