#pragma once
// One row of the side drawer: a leading icon, a title, an optional subtitle, and at the right
// either a count badge or a switch. Painted from the theme.

#include "ui/KitButton.h"

#include <QColor>

class DrawerEntry : public KitButton {
    Q_OBJECT
public:
    DrawerEntry(const QString& objectName, const QString& icon, const QString& title,
                const QString& subtitle = {}, QWidget* parent = nullptr);

    QString title() const { return _title; }
    QString subtitle() const { return _subtitle; }
    void setTexts(const QString& title, const QString& subtitle);
    // 0 hides the badge.
    void setBadge(int count);
    int badge() const { return _badge; }
    // An invalid colour returns the icon to the theme's.
    void setIconColor(const QColor& color);

    // The room kept right of the texts; a row that puts a control there needs less.
    void setTrailingSpace(int px) {
        _trailing = px;
        update();
    }
    // Whether the title and subtitle show whole at the current width, not cut with an ellipsis.
    bool textsFit() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _describe();
    // The width the texts get beside the icon and the badge.
    double _textWidth() const;
    QString _icon;
    QString _title;
    QString _subtitle;
    QColor _iconColor;
    int _badge = 0;
    int _trailing;
};
