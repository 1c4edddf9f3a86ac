#pragma once
// The message bars at the bottom of the window: one at a time. A bar without an action closes
// after its duration (4 s when none is given) and the bars that come meanwhile wait for it. A bar
// with an action ("Undo", "Dismiss") stays until the action is pressed or the bar is dismissed,
// whatever its duration, unless it is asked to close on its own (`closeEvenWithAction`); such a bar
// does not hold up the others: a bar that comes while it shows is shown at once, and the bar with
// the action is set aside and comes back, still waiting for its action, once no bar without an
// action waits (the newest of the set-aside bars first). `replaceCurrent` and `clearAll` close
// bars outright. Durations run on the app's Scheduler.

#include "MessageBar.h"
#include "platform/Scheduler.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

class MessageBars : public QWidget {
    Q_OBJECT
public:
    // An overlay over `window`'s bottom edge; it follows the window's size.
    explicit MessageBars(QWidget* window);

    // The bars of the window that holds `widget` (nullptr before the app root has made them).
    static MessageBars* of(const QWidget* widget);
    // A bar along the window's bottom edge (the home screen's capture bar) that message bars stand
    // above while it is shown, so that it stays pressable under them.
    static void standAbove(QWidget* bottomBar);

    void show(MessageBar bar);
    // Closes the bar shown (if any) and shows `bar` at once, before the ones waiting.
    void replaceCurrent(MessageBar bar);
    // Closes the bar shown and drops the ones waiting.
    void clearAll();
    // Closes the bar shown; the next one waiting comes up.
    void hideCurrent();

    bool isShowing() const { return _current.has_value(); }
    QString currentText() const { return _current ? _current->text : QString(); }
    QString currentAction() const { return _current ? _current->actionLabel : QString(); }
    MessageBar::Look currentLook() const { return _current ? _current->look : MessageBar::Look::plain; }
    int waitingCount() const { return int(_queue.size()); }

signals:
    void currentChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void _showNext();
    void _present(MessageBar bar);
    void _place();
    int _bottomEdge();
    void _restyle();

    QPointer<QWidget> _window;
    std::optional<MessageBar> _current;
    QList<MessageBar> _queue;
    Scheduler::Handle _timer;
    QLabel* _label = nullptr;
    QPushButton* _button = nullptr;
};
