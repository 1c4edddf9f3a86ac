#pragma once
// AtomicFile: whole-file writes that replace the old file in one step (QSaveFile), so a crash or a
// full disk mid-write leaves the old file as it was.

#include <QByteArray>
#include <QString>

namespace AtomicFile {
// Throws std::runtime_error naming the path and the reason when the file cannot be written.
void write(const QString& path, const QByteArray& data);
// Copies `source` to `path` the same way, in blocks; throws when either side fails.
void copy(const QString& source, const QString& path);
} // namespace AtomicFile
