#pragma once
// Adapter to a platform foreground-task service that keeps processing alive while the app is in the
// background. This desktop build has no such service, so only the bookkeeping is kept.

#include "models/TaskType.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

enum class ProcessingType {
    transcription,
    tagGeneration,
    ocr,
    imageLabeling,
    imageDescription,
    imageTitle,
    linkContent,
    driveSync,
};

QString processingTypeText(ProcessingType type);
ProcessingType processingTypeFor(TaskType type);

class BackgroundProcessingService {
public:
    static BackgroundProcessingService& instance();

    QCoro::Task<void> startTask(ProcessingType type, QString entryId);
    QCoro::Task<void> completeTask(ProcessingType type, QString entryId);
    QCoro::Task<void> updateQueueCount(int count);

    const QList<ProcessingType>& activeTypes() const { return _activeTypes; }
    int queueCount() const { return _queueCount; }
    const QStringList& activeEntryIds() const { return _activeEntryIds; }

private:
    BackgroundProcessingService() = default;
    QString activeTypesText() const;
    // Where a platform with a foreground-task service would start, update or stop it.
    void applyPlatformState() {}

    QList<ProcessingType> _activeTypes; // a set kept in insertion order
    int _queueCount = 0;
    QStringList _activeEntryIds;
};
