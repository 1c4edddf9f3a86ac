#pragma once
// A file as it is at one moment, cheaply: which file on disk, its size and its modification time to
// the nanosecond. The note store replaces a file by renaming a new one over it and other writers move
// its time, so two equal stamps mean nothing wrote the file in between.

#include <QString>

#include <optional>

struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    bool operator==(const FileStamp&) const = default;

    // Nothing when there is no file at `path`.
    static std::optional<FileStamp> of(const QString& path);
};
