/*
 * Turns TaskQueueService state into rows for the queue screen. _reload snapshots the current task
 * and the pending list and builds the head rows: banners, section labels and the running row.
 * row() then maps each index past the head to one waiting row per pending task. Each queue change
 * reloads before changed is re-emitted, so the screen reads fresh rows. A one-second ticker,
 * restarted for each task, emits chipChanged so the chip's times refresh without rebuilding the
 * list.
 */
#include "TaskQueueScreenController.h"

#include "platform/Clock.h"
#include "services/pipeline/TaskQueueService.h"

#include <chrono>

using namespace std::chrono_literals;

TaskQueueScreenController::TaskQueueScreenController(TaskQueueService& queue, VisibleEntries visible,
                                                     QObject* parent)
    : QObject(parent)
    , _queue(queue)
    , _visible(std::move(visible)) {
    connect(&_queue, &TaskQueueService::changed, this, [this] {
        _reload();
        emit changed();
    });
    _reload();
}

TaskQueueScreenController::Action TaskQueueScreenController::appBarAction() const {
    if (isEmpty()) return Action::none;
    return _queue.isPaused() ? Action::resume : Action::stop;
}

std::optional<TaskRunStatus> TaskQueueScreenController::_heldStatus() const {
    // The queue gives up its current task while it waits; the task it waits with is back at the
    // front of the queue.
    if (_current || _pending.isEmpty()) return std::nullopt;
    if (_queue.isWaitingOutBackground()) return TaskRunStatus::backgroundBlocked;
    if (_queue.rateLimitedUntil()) return TaskRunStatus::rateLimited;
    return std::nullopt;
}

void TaskQueueScreenController::_reload() {
    _current = _queue.currentTask();
    _pending = _queue.pendingTasks();
    _held = _heldStatus();
    _head.clear();
    const bool paused = _queue.isPaused();
    if (!isEmpty()) {
        // Paused with nothing running puts the banner first. With a running task, it goes between
        // that task and the pending section instead. Paused with A running and B, C waiting gives:
        // "Finishing", A, banner, "Pending (2)", B, C.
        if (paused && !_current) _head.append({Row::Kind::banner});
        if (_current) {
            _head.append({Row::Kind::section,
                          paused ? QStringLiteral("Finishing") : QStringLiteral("Currently Processing")});
            // The row points into the _current snapshot, so it stays valid only until the next
            // _reload.
            _head.append({Row::Kind::running, {}, &*_current});
            if (paused && !_pending.isEmpty()) _head.append({Row::Kind::banner});
        }
        if (!_pending.isEmpty())
            _head.append({Row::Kind::section, QStringLiteral("Pending (%1)").arg(_pending.size())});
    }
    _updateTicks();
}

TaskQueueScreenController::Row TaskQueueScreenController::row(int index) const {
    if (index < _head.size()) return _head[index];
    const int at = index - int(_head.size());
    // Index 4 with 3 head rows is pending[1]. Only pending[0] can be marked held, and only while
    // _held has a value.
    return {Row::Kind::waiting, {}, &_pending[at], at == 0 && _held.has_value()};
}

std::optional<StatusChipLook> TaskQueueScreenController::chip() const {
    const QDateTime now = Clock::instance().nowLocal();
    if (_current)
        return statusChipLook(_queue.runStatus(), _queue.currentTaskStartedAt(), _queue.rateLimitedUntil(),
                              now);
    // A held task has no start time, so its chip is built without one.
    if (_held) return statusChipLook(*_held, std::nullopt, _queue.rateLimitedUntil(), now);
    return std::nullopt;
}

void TaskQueueScreenController::_updateTicks() {
    // The ticks start again with each task, so its times move on whole seconds after its start.
    QString key;
    if (_current)
        key = _current->id() + u'@' +
              QString::number(
                  _queue.currentTaskStartedAt() ? _queue.currentTaskStartedAt()->toMSecsSinceEpoch() : 0);
    else if (_held)
        key = QStringLiteral("held");
    // An unchanged key keeps the running ticker, so the chip keeps ticking in step with its start.
    if (key == _tickKey) return;
    _tickKey = key;
    _ticker.cancel();
    // An empty key, with no running or held task, leaves the ticker cancelled.
    if (!key.isEmpty()) _ticker = Scheduler::instance().callLater(1s, this, [this] { _tick(); });
}

void TaskQueueScreenController::_tick() {
    // Each tick schedules the next one, making a chain of one-shot calls that _updateTicks stops
    // with cancel.
    _ticker = Scheduler::instance().callLater(1s, this, [this] { _tick(); });
    emit chipChanged();
}

void TaskQueueScreenController::pause() {
    _queue.pause();
}

void TaskQueueScreenController::resume() {
    _queue.resume();
}

void TaskQueueScreenController::removeTask(const QString& taskId) {
    _queue.removeTask(taskId);
}
