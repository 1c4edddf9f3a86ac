#pragma once
// AtomicFile: whole-file writes that replace the old file in one step (QSaveFile), so a crash or a
// full disk mid-write leaves the old file as it was.

#include <QByteArray>
#include <QString>

#include <memory>

class QSaveFile;

namespace AtomicFile {
// Throws std::runtime_error naming the path and the reason when the file cannot be written.
void write(const QString& path, const QByteArray& data);

// The same, written piece by piece as the bytes arrive (a download): the file appears under its name
// only on commit(); dropped before that, it leaves the old file (or none) as it was.
class Stream {
public:
    // Throws like write() when the file cannot be opened.
    explicit Stream(const QString& path);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // False when the bytes could not all be written; the file is then never committed.
    bool append(const QByteArray& bytes);
    // Throws like write() when the file cannot be saved.
    void commit();

private:
    QString _path;
    std::unique_ptr<QSaveFile> _file;
    bool _failed = false;
};

// Copies `source` to `path` the same way, in blocks; throws when either side fails.
void copy(const QString& source, const QString& path);
} // namespace AtomicFile
