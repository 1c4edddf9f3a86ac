#include "BackgroundProcessingService.h"

#include "platform/Console.h"

QString processingTypeText(ProcessingType type) {
    switch (type) {
    case ProcessingType::transcription:
        return QStringLiteral("ProcessingType.transcription");
    case ProcessingType::tagGeneration:
        return QStringLiteral("ProcessingType.tagGeneration");
    case ProcessingType::ocr:
        return QStringLiteral("ProcessingType.ocr");
    case ProcessingType::imageLabeling:
        return QStringLiteral("ProcessingType.imageLabeling");
    case ProcessingType::imageDescription:
        return QStringLiteral("ProcessingType.imageDescription");
    case ProcessingType::imageTitle:
        return QStringLiteral("ProcessingType.imageTitle");
    case ProcessingType::linkContent:
        return QStringLiteral("ProcessingType.linkContent");
    case ProcessingType::driveSync:
        return QStringLiteral("ProcessingType.driveSync");
    }
    return {};
}

ProcessingType processingTypeFor(TaskType type) {
    switch (type) {
    case TaskType::transcription:
        return ProcessingType::transcription;
    case TaskType::tagGeneration:
        return ProcessingType::tagGeneration;
    case TaskType::ocr:
        return ProcessingType::ocr;
    case TaskType::imageLabeling:
        return ProcessingType::imageLabeling;
    case TaskType::imageDescription:
        return ProcessingType::imageDescription;
    case TaskType::imageTitle:
        return ProcessingType::imageTitle;
    case TaskType::linkContent:
        return ProcessingType::linkContent;
    case TaskType::sync:
        return ProcessingType::driveSync;
    }
    return ProcessingType::driveSync;
}

BackgroundProcessingService& BackgroundProcessingService::instance() {
    static BackgroundProcessingService* service = new BackgroundProcessingService();
    return *service;
}

QString BackgroundProcessingService::activeTypesText() const {
    QStringList parts;
    for (ProcessingType t : _activeTypes)
        parts << processingTypeText(t);
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

QCoro::Task<void> BackgroundProcessingService::startTask(ProcessingType type, QString entryId) {
    if (!_activeTypes.contains(type)) _activeTypes.append(type);
    _activeEntryIds.append(entryId);
    Console::print(QStringLiteral("BackgroundProcessingService: startTask %1. Active: %2, queue: %3")
                       .arg(processingTypeText(type), activeTypesText())
                       .arg(_queueCount));
    applyPlatformState();
    co_return;
}

QCoro::Task<void> BackgroundProcessingService::completeTask(ProcessingType type, QString entryId) {
    const bool removed = _activeTypes.removeOne(type);
    _activeEntryIds.removeOne(entryId);
    Console::print(
        QStringLiteral(
            "BackgroundProcessingService: completeTask %1 (was removed: %2). Remaining active: %3, queue: %4")
            .arg(processingTypeText(type), removed ? QStringLiteral("true") : QStringLiteral("false"),
                 activeTypesText())
            .arg(_queueCount));
    applyPlatformState();
    co_return;
}

QCoro::Task<void> BackgroundProcessingService::updateQueueCount(int count) {
    _queueCount = count;
    Console::print(QStringLiteral("BackgroundProcessingService: updateQueueCount: %1 (current active: %2)")
                       .arg(count)
                       .arg(_activeTypes.size()));
    applyPlatformState();
    co_return;
}
