/*
 * Converts task types and run statuses to text by indexing name tables with each enumerator's
 * integer value. A stored name is parsed back by scanning the same table.
 */
#include "TaskType.h"

#include <array>

namespace {
// Rows follow the enum's declaration order because the enumerator's integer is the index. A new
// type needs its row at the same position, and the array size must grow with it.
constexpr std::array<const char*, 8> kTaskTypeNames = {
    "transcription",    "tagGeneration", "ocr",         "imageLabeling",
    "imageDescription", "imageTitle",    "linkContent", "sync",
};
constexpr std::array<const char*, 5> kRunStatusNames = {
    "loadingModel", "running", "waitingForeground", "rateLimited", "backgroundBlocked",
};
} // namespace

// The value must be one of the listed enumerators; its integer is the index, so sync (7) reads the
// last row.
QString taskTypeName(TaskType type) {
    return QString::fromLatin1(kTaskTypeNames[static_cast<size_t>(type)]);
}

QString taskTypeText(TaskType type) {
    return QStringLiteral("TaskType.") + taskTypeName(type);
}

// Exact, case-sensitive match, where the row found becomes the enumerator: "ocr" sits at index 2
// and gives TaskType::ocr. Unknown text gives nothing.
std::optional<TaskType> taskTypeFromName(const QString& name) {
    for (size_t i = 0; i < kTaskTypeNames.size(); ++i)
        if (name == QLatin1String(kTaskTypeNames[i])) return static_cast<TaskType>(i);
    return std::nullopt;
}

bool isModelTaskType(TaskType type) {
    return type == TaskType::tagGeneration || type == TaskType::imageDescription ||
           type == TaskType::imageTitle;
}

// Same indexing scheme over the status table: rateLimited (3) reads "rateLimited".
QString taskRunStatusName(TaskRunStatus status) {
    return QString::fromLatin1(kRunStatusNames[static_cast<size_t>(status)]);
}

QString taskRunStatusText(TaskRunStatus status) {
    return QStringLiteral("TaskRunStatus.") + taskRunStatusName(status);
}
