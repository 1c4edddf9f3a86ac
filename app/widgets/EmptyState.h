#pragma once
// The centred notice of a list with nothing in it: a large faint icon and, below it, a title and an
// optional second line.

#include <QWidget>

class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& objectName, const QString& icon, const QString& title,
               const QString& subtitle = {}, QWidget* parent = nullptr);

    void setContent(const QString& icon, const QString& title, const QString& subtitle = {});
    QString icon() const { return _icon; }
    QString title() const { return _title; }
    QString subtitle() const { return _subtitle; }
    // Opacities of the icon and the title over the on-surface colour.
    void setOpacities(double icon, double title);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _icon, _title, _subtitle;
    double _iconOpacity = 0.2;
    double _titleOpacity = 0.4;
};
