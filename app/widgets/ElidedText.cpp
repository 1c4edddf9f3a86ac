#include "ElidedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

ElidedText::ElidedText(const QString& objectName, int maxLines, QWidget* parent)
    : QWidget(parent)
    , _maxLines(qMax(1, maxLines))
    , _font(font()) {
    setObjectName(objectName);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedText::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedText::setTextFont(const QFont& font) {
    _font = font;
    updateGeometry();
    update();
}

void ElidedText::setColor(const QColor& color) {
    _color = color;
    update();
}

void ElidedText::setLineHeight(qreal factor) {
    _lineHeight = factor;
    updateGeometry();
    update();
}

qreal ElidedText::_lineStep() const {
    const QFontMetricsF fm(_font);
    const qreal size = _font.pixelSize() > 0 ? _font.pixelSize() : _font.pointSizeF();
    return _lineHeight > 0 ? std::max(fm.height(), size * _lineHeight) : fm.height();
}

QStringList ElidedText::shownLines(int width) const {
    QStringList out;
    if (_text.isEmpty() || width <= 0) return out;
    // Line breaks of the text end a line as they would in a paragraph; they are not shown.
    const QString flat = QString(_text).replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, _font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (out.size() == _maxLines - 1) {
            // The last line takes the rest of the text, cut to fit with an ellipsis.
            const QString rest = flat.mid(line.textStart()).replace(QChar::LineSeparator, QLatin1Char(' '));
            out << QFontMetricsF(_font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << flat.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
    }
    layout.endLayout();
    return out;
}

int ElidedText::heightForWidth(int width) const {
    const int lines = qMax(1, int(shownLines(width).size()));
    return int(std::ceil(lines * _lineStep()));
}

QSize ElidedText::sizeHint() const {
    const int width =
        int(std::ceil(QFontMetricsF(_font).horizontalAdvance(_text.section(QLatin1Char('\n'), 0, 0))));
    return {qMin(width, 400), heightForWidth(qMin(width, 400))};
}

QSize ElidedText::minimumSizeHint() const {
    return {0, int(std::ceil(_lineStep()))};
}

void ElidedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(_font);
    p.setPen(_color.isValid() ? _color : palette().color(QPalette::WindowText));
    const qreal step = _lineStep();
    const QFontMetricsF fm(_font);
    const qreal lead = (step - fm.height()) / 2;
    qreal y = lead + fm.ascent();
    for (const QString& line : shownLines(width())) {
        p.drawText(QPointF(0, y), line);
        y += step;
    }
}
