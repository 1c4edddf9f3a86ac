#pragma once
// The processing queue screen: the app bar with "Stop" or "Resume", and either the empty state or
// the list of the running task and the waiting ones (only the cards in view exist as widgets). It
// draws TaskQueueScreenController's state and forwards the clicks.

#include "TaskQueueScreenController.h"
#include "ui/Navigator.h"

class EmptyState;
class RecyclingList;
class ScreenAppBar;
class TaskCard;
class TextButton;

class TaskQueueScreen : public Screen {
    Q_OBJECT
public:
    explicit TaskQueueScreen(TaskQueueService& queue, TaskQueueScreenController::VisibleEntries visible,
                             QWidget* parent = nullptr);

    TaskQueueScreenController& controller() { return *_controller; }
    // The task cards in view, top to bottom (tests and benchmarks).
    QList<TaskCard*> cards() const;
    RecyclingList* list() const { return _list; }

signals:
    // The screen has shown a notification of the queue.
    void rebuilt();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _rebuild();
    void _updateChip();
    void _restyleAction();
    QWidget* _makeRow(int kind, QWidget* parent);
    void _bindRow(QWidget* widget, int row);

    TaskQueueScreenController* _controller;
    ScreenAppBar* _bar;
    TextButton* _action;
    EmptyState* _empty;
    RecyclingList* _list;
};
