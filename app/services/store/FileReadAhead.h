#pragma once
// FileReadAhead: reads a file through once, front to back, on a worker thread, so that the system
// holds it in its file cache before a pass that reads it a page at a time in an order of its own.
// A rebuild deletes every row of the old index, which reads nearly every page of the database
// once, scattered over the file: from a cold cache each such read waits on the disk, on the event
// loop, where one sequential pass beside it fetches the same pages many times faster.

#include <QFuture>
#include <QMetaObject>
#include <QString>

#include <atomic>
#include <memory>

class FileReadAhead {
public:
    // A file larger than `mostBytes` is not read: the system would let its first pages go again
    // before they are wanted. By default, half of the machine's memory.
    explicit FileReadAhead(const QString& path, qint64 mostBytes = halfOfMemory());
    // Stops the reading, without waiting for it. The application's quitting stops it too, so that
    // its thread pool does not hold the quit until the whole file is read.
    ~FileReadAhead();
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;

    // The bytes read once the reading has ended (it was never started: 0).
    QFuture<qint64> finished() const { return m_finished; }

    static qint64 halfOfMemory();

private:
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    QFuture<qint64> m_finished;
    QMetaObject::Connection m_quit;
};
