#pragma once
// The home screen's side drawer: a panel sliding in from the left over a scrim, inside the window.
// Every entry closes the drawer first and then acts; taps on the version text leave it open.
// Escape and a click on the scrim close it.

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>

class DrawerController;
class DrawerEntry;
class Switch;
class QLabel;
class QPushButton;
class QVBoxLayout;

class DrawerPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 360;

    // `host` is the widget the drawer covers (the home screen's window content).
    explicit DrawerPanel(QWidget* host);

    DrawerController& controller() const { return *_controller; }
    void open();
    void close();
    bool isOpen() const { return isVisible(); }

    // "All Notes": the home screen clears its search (set by whoever places the drawer).
    std::function<void()> onAllNotes;

signals:
    // The panel was painted for the first time after open() (benchmarks time it).
    void painted(qint64 nsSinceOpen);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void _build();
    void _refresh();
    void _restyle();
    DrawerEntry* _entry(QVBoxLayout* column, const QString& name, const QString& icon, const QString& title,
                        const QString& subtitle, std::function<void()> action);
    QWidget* _divider(QVBoxLayout* column);
    void _onVersionTapped();

    DrawerController* _controller;
    QWidget* _panel = nullptr;
    QLabel* _appName = nullptr;
    QLabel* _brain = nullptr;
    DrawerEntry* _queueEntry = nullptr;
    DrawerEntry* _mcpEntry = nullptr;
    Switch* _mcpSwitch = nullptr;
    QWidget* _devEntries = nullptr;
    QPushButton* _version = nullptr;
    QElapsedTimer _openedAt;
    bool _paintPending = false;
};
