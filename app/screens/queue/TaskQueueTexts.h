#pragma once
// What the queue screen writes about a task: the kind's title and icon, the note line, the footer,
// durations and the status chip. Plain functions of their inputs, so the screen and its tests agree
// on every text without a widget.

#include "models/Entry.h"
#include "models/QueuedTask.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// "59s", "1m", "2m 5s"; a negative duration reads as 0s.
QString formatQueueDuration(qint64 seconds);

QString taskKindTitle(TaskType type);
// The Material Icons ligature of the kind.
QString taskKindIcon(TaskType type);

// The first eight characters of the task's note id (the whole id when shorter).
QString taskShortId(const QueuedTask& task);
// The middle line of a task card, naming the task's note from `visible` when it is there.
QString taskNoteLine(const QueuedTask& task, const QList<Entry>& visible);
// "#<short id> · Queued <compact date>", or "Queued <compact date>" for a sync.
QString taskFooter(const QueuedTask& task);

// The colour roles of the status chip.
enum class ChipTone { tertiary, primary, orange, deepOrange, error };

struct StatusChipLook {
    QString text;
    ChipTone tone;
    bool operator==(const StatusChipLook&) const = default;
};

// The chip of a task in `status` at `now`: the elapsed time counts from `startedAt`, the time left of
// a rate limit runs to `rateLimitedUntil`.
StatusChipLook statusChipLook(TaskRunStatus status, const std::optional<QDateTime>& startedAt,
                              const std::optional<QDateTime>& rateLimitedUntil, const QDateTime& now);
