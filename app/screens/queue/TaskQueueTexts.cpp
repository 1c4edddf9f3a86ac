#include "TaskQueueTexts.h"

#include "utils/DateFormats.h"

QString formatQueueDuration(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds < 60) return QStringLiteral("%1s").arg(seconds);
    const qint64 m = seconds / 60, s = seconds % 60;
    if (s == 0) return QStringLiteral("%1m").arg(m);
    return QStringLiteral("%1m %2s").arg(m).arg(s);
}

QString taskKindTitle(TaskType type) {
    switch (type) {
    case TaskType::transcription:
        return QStringLiteral("Transcribing");
    case TaskType::tagGeneration:
        return QStringLiteral("AI Tagging");
    case TaskType::ocr:
        return QStringLiteral("Text Recognition");
    case TaskType::imageLabeling:
        return QStringLiteral("Image Analysis");
    case TaskType::imageDescription:
        return QStringLiteral("Image Description");
    case TaskType::imageTitle:
        return QStringLiteral("Generating Title");
    case TaskType::linkContent:
        return QStringLiteral("Link Preview");
    case TaskType::sync:
        return QStringLiteral("Drive Sync");
    }
    return {};
}

QString taskKindIcon(TaskType type) {
    switch (type) {
    case TaskType::transcription:
        return QStringLiteral("mic");
    case TaskType::tagGeneration:
        return QStringLiteral("label");
    case TaskType::ocr:
        return QStringLiteral("text_fields");
    case TaskType::imageLabeling:
        return QStringLiteral("image_search");
    case TaskType::imageDescription:
        return QStringLiteral("description");
    case TaskType::imageTitle:
        return QStringLiteral("title");
    case TaskType::linkContent:
        return QStringLiteral("link");
    case TaskType::sync:
        return QStringLiteral("sync");
    }
    return {};
}

QString taskShortId(const QueuedTask& task) {
    return task.entryId().left(8);
}

QString taskNoteLine(const QueuedTask& task, const QList<Entry>& visible) {
    if (task.type() == TaskType::sync) return QStringLiteral("All notes");
    if (task.title() && !task.title()->isEmpty()) return *task.title();
    for (const Entry& e : visible) {
        if (e.id() != task.entryId()) continue;
        const QString content = e.content().trimmed();
        if (!content.isEmpty()) return content.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!e.images().isEmpty()) return QStringLiteral("Photo note");
        if (!e.audioPath() || e.audioPath()->isEmpty())
            return e.filename() && !e.filename()->isEmpty() ? *e.filename() : taskShortId(task);
        return QStringLiteral("Voice note");
    }
    return taskShortId(task);
}

QString taskFooter(const QueuedTask& task) {
    const QString queued = QStringLiteral("Queued ") + formatCompactDate(task.createdAt());
    if (task.type() == TaskType::sync) return queued;
    return QStringLiteral("#%1 · %2").arg(taskShortId(task), queued);
}

StatusChipLook statusChipLook(TaskRunStatus status, const std::optional<QDateTime>& startedAt,
                              const std::optional<QDateTime>& rateLimitedUntil, const QDateTime& now) {
    const qint64 elapsed = startedAt ? startedAt->msecsTo(now) / 1000 : 0;
    switch (status) {
    case TaskRunStatus::loadingModel:
        return {QStringLiteral("Loading model · ") + formatQueueDuration(elapsed), ChipTone::tertiary};
    case TaskRunStatus::running:
        return {QStringLiteral("Running · ") + formatQueueDuration(elapsed), ChipTone::primary};
    case TaskRunStatus::waitingForeground:
        return {QStringLiteral("Waiting · keep app open"), ChipTone::orange};
    case TaskRunStatus::rateLimited: {
        if (!rateLimitedUntil) return {QStringLiteral("Rate limited"), ChipTone::deepOrange};
        const qint64 leftMs = now.msecsTo(*rateLimitedUntil);
        if (leftMs <= 0) return {QStringLiteral("Rate limited · resuming…"), ChipTone::deepOrange};
        return {QStringLiteral("Rate limited · ") + formatQueueDuration(leftMs / 1000), ChipTone::deepOrange};
    }
    case TaskRunStatus::backgroundBlocked:
        return {QStringLiteral("Blocked · open app"), ChipTone::error};
    }
    return {};
}
