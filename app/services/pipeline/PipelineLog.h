#pragma once
// Application-log lines of the pipeline ("[<time>] [<LEVEL>] [<tag>] <message>"). One place, so the
// pipeline's services write through the application log the same way.

#include <QString>

namespace PipelineLog {
void info(const QString& tag, const QString& message);
void warning(const QString& tag, const QString& message);
} // namespace PipelineLog
