#pragma once
// A pill-shaped chip: filled or outlined, a selected look, an optional leading icon by its ligature
// name. Its text is also its accessible name.

#include "KitButton.h"

class Chip : public KitButton {
    Q_OBJECT
public:
    enum class Look { filled, outlined };

    Chip(const QString& objectName, const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return QAbstractButton::text(); }
    void setLook(Look look);
    Look look() const { return _look; }
    // A selected chip is tinted and, without an icon of its own, shows a check mark.
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    void setLeadingIcon(const QString& icon);
    QString leadingIcon() const { return _icon; }
    // Fully rounded ends instead of the chip's corner radius.
    void setPill(bool pill);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _shownIcon() const;

    Look _look = Look::filled;
    bool _selected = false;
    bool _pill = false;
    QString _icon;
};
