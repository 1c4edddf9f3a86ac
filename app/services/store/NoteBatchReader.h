#pragma once
// NoteBatchReader: reads and parses note files on worker threads, a few chunks ahead of the
// coroutine that consumes them, and hands the chunks back in listing order. Reading is where the
// time of a rebuild goes and it spreads over the cores; at most `window` chunks are in memory at
// once, so a folder of any size is read in bounded memory.

#include "MarkdownStorageService.h"
#include "NoteFileList.h"

#include <QFuture>
#include <QList>
#include <QStringList>

#include <coroutine>
#include <deque>

// One file as read on a worker: the outcome and the console lines its reading printed.
struct NoteRead {
    QString relPath;
    MarkdownStorageService::ReadResult result;
    QStringList console;
};

class NoteBatchReader {
public:
    explicit NoteBatchReader(MarkdownStorageService& storage, NoteFileList files, qsizetype chunkSize = 64,
                             int window = 0);
    NoteBatchReader(const NoteBatchReader&) = delete;
    NoteBatchReader& operator=(const NoteBatchReader&) = delete;

    bool atEnd() const { return m_pending.empty(); }
    // Whether the next chunk is read already, so taking it does not wait.
    bool nextReady() const { return !m_pending.empty() && m_pending.front().isFinished(); }
    // The next chunk, in listing order. Only while !atEnd().
    QCoro::Task<QList<NoteRead>> next();

private:
    void _fill();
    bool _allSmall() const;

    MarkdownStorageService& m_storage;
    NoteFileList m_files;
    qsizetype m_nextFile = 0;
    qsizetype m_chunkSize;
    int m_window;
    std::deque<QFuture<QList<NoteRead>>> m_pending;
};

// Lets the event loop run everything already waiting, then resumes: long store work on the loop
// gives it back between slices.
struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const;
    void await_resume() const noexcept {}
};
