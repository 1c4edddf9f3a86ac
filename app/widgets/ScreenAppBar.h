#pragma once
// The top bar of a pushed full-window screen: a back arrow that closes the screen, a bold title and
// room for actions at the right. Transparent: the screen's background shows through.

#include <QWidget>

class QHBoxLayout;
class QLabel;
class IconButton;

class ScreenAppBar : public QWidget {
    Q_OBJECT
public:
    // `name` prefixes the object names of the bar's controls ("<name>BackButton").
    ScreenAppBar(const QString& name, const QString& title, QWidget* parent = nullptr);

    // Adds `action` at the right end, after the actions added before it.
    void addAction(QWidget* action);
    QString title() const;

signals:
    void backRequested();

private:
    void _restyle();
    QLabel* _title;
    IconButton* _back;
    QHBoxLayout* _row;
};
