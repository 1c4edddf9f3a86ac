#pragma once
// Kinds of queued work and the state of the task being run. Task types are stored in the
// processing-queue table by their bare name ("tagGeneration"), so the names are part of the file
// format and must not change.

#include <QString>

#include <optional>

enum class TaskType {
    transcription,
    tagGeneration,
    ocr,
    imageLabeling,
    imageDescription,
    imageTitle,
    linkContent,
    sync,
};

enum class TaskRunStatus {
    loadingModel,
    running,
    waitingForeground,
    rateLimited,
    backgroundBlocked,
};

// "tagGeneration"
QString taskTypeName(TaskType type);
// "TaskType.tagGeneration"
QString taskTypeText(TaskType type);
std::optional<TaskType> taskTypeFromName(const QString& name);
// Only these ask the on-device model, which refuses to run while the app is in the background.
bool isModelTaskType(TaskType type);

QString taskRunStatusName(TaskRunStatus status);
// "TaskRunStatus.running"
QString taskRunStatusText(TaskRunStatus status);
