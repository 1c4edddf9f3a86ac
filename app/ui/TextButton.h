#pragma once
// A flat text button: an optional leading icon by its ligature name and a label, both in one colour
// (the primary colour unless told), over a pill-shaped state layer on hover and press. Its text is
// also its accessible name.

#include "KitButton.h"

#include <QColor>

class TextButton : public KitButton {
    Q_OBJECT
public:
    TextButton(const QString& objectName, const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return QAbstractButton::text(); }
    void setLeadingIcon(const QString& icon);
    // An invalid colour returns to the primary colour.
    void setColor(const QColor& color);
    // Text size in logical pixels (the label style's otherwise); the icon follows it.
    void setPixelSize(int pixels);
    // Less padding and height, for buttons inside a card or a banner.
    void setCompact(bool compact);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _icon;
    QColor _color;
    bool _compact = false;
};
