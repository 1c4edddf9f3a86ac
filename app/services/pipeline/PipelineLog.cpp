#include "PipelineLog.h"

#include "utils/AppLogger.h"

void PipelineLog::info(const QString& tag, const QString& message) {
    AppLogger::instance().info(tag, message);
}

void PipelineLog::warning(const QString& tag, const QString& message) {
    AppLogger::instance().warning(tag, message);
}
