#pragma once
// Text wrapped over at most a given number of lines, the last one cut with an ellipsis when the text
// goes on. Its height follows its width; `text()` is the whole text, as a person's screen reader
// gets it.

#include <QColor>
#include <QFont>
#include <QWidget>

class ElidedText : public QWidget {
    Q_OBJECT
public:
    ElidedText(const QString& objectName, int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return _text; }
    void setTextFont(const QFont& font);
    void setColor(const QColor& color);
    // Line height as a multiple of the font's size (1.35, 1.4); 0 keeps the font's own.
    void setLineHeight(qreal factor);
    // The lines shown at `width`, the last one with its ellipsis when cut.
    QStringList shownLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal _lineStep() const;
    int _maxLines;
    QString _text;
    QFont _font;
    QColor _color;
    qreal _lineHeight = 0;
};
