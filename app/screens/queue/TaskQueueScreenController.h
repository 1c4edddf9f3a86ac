#pragma once
// The queue screen's state, read from TaskQueueService on each of its notifications: the rows of the
// list (banner, section labels, the running card, the waiting cards in queue order), the app bar's
// action and the status chip, which also advances once a second on the Scheduler while it is shown.
// The screen keeps nothing of its own: every notification replaces what it shows.

#include "TaskQueueTexts.h"
#include "platform/Scheduler.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class TaskQueueService;

class TaskQueueScreenController : public QObject {
    Q_OBJECT
public:
    // The notes the home list shows, read once per card build to name a task's note.
    using VisibleEntries = std::function<QList<Entry>()>;

    explicit TaskQueueScreenController(TaskQueueService& queue, VisibleEntries visible,
                                       QObject* parent = nullptr);

    enum class Action { none, resume, stop };
    Action appBarAction() const;
    bool isEmpty() const { return !_current && _pending.isEmpty(); }

    struct Row {
        enum class Kind { banner, section, running, waiting } kind;
        QString label;                    // section
        const QueuedTask* task = nullptr; // running and waiting
        // The waiting task at the front while the queue itself waits (a rate limit, the background):
        // its card carries the chip that says why nothing runs.
        bool held = false;
    };
    int rowCount() const { return int(_head.size() + _pending.size()); }
    Row row(int index) const;
    // The index of the first waiting card.
    int firstWaitingRow() const { return int(_head.size()); }

    // The chip of the running card or of the held waiting card; nothing when neither is shown.
    std::optional<StatusChipLook> chip() const;
    QString noteLine(const QueuedTask& task) const { return taskNoteLine(task, _visible()); }

    void pause();
    void resume();
    void removeTask(const QString& taskId);

signals:
    // The rows or the app bar changed.
    void changed();
    // Only the chip's text moved on (a tick).
    void chipChanged();

private:
    void _reload();
    std::optional<TaskRunStatus> _heldStatus() const;
    void _updateTicks();
    void _tick();

    TaskQueueService& _queue;
    VisibleEntries _visible;
    std::optional<QueuedTask> _current;
    QList<QueuedTask> _pending;
    QList<Row> _head;
    std::optional<TaskRunStatus> _held;
    Scheduler::Handle _ticker;
    // What the ticks belong to: the running task and its start, or the held card; empty: none.
    QString _tickKey;
};
