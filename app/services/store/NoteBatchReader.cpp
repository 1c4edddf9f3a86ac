#include "NoteBatchReader.h"

#include "NoteConsole.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

NoteBatchReader::NoteBatchReader(MarkdownStorageService& storage, NoteFileList files, qsizetype chunkSize,
                                 int window)
    : m_storage(storage)
    , m_files(std::move(files))
    , m_chunkSize(std::max<qsizetype>(1, chunkSize))
    , m_window(window > 0 ? window : 2 * std::max(1, QThread::idealThreadCount())) {
    // The folders are made before any worker reads, so no worker ever initialises the store.
    m_storage.ensureInitialized();
    _fill();
}

namespace {
QList<NoteRead> readChunk(MarkdownStorageService* storage, const QStringList& chunk) {
    QList<NoteRead> out;
    out.reserve(chunk.size());
    for (const QString& rel : chunk) {
        NoteConsole::Capture capture;
        MarkdownStorageService::ReadResult result = storage->readEntryFile(rel);
        out.append(NoteRead{rel, std::move(result), capture.take()});
    }
    return out;
}
} // namespace

bool NoteBatchReader::_allSmall() const {
    const QString dir = m_storage.notesDir() + u'/';
    for (qsizetype i = 0; i < m_files.size(); ++i)
        if (QFileInfo(dir + m_files.at(i)).size() > MarkdownStorageService::kWorkerHeaderBytes) return false;
    return true;
}

void NoteBatchReader::_fill() {
    // A folder that fits in one chunk is read at once, unless a file of it is large: a thread would
    // cost more than it saves.
    if (m_nextFile == 0 && !m_files.isEmpty() && m_files.size() <= m_chunkSize && _allSmall()) {
        m_pending.push_back(QtFuture::makeReadyFuture(readChunk(&m_storage, m_files.toStringList())));
        m_nextFile = m_files.size();
        return;
    }
    while (int(m_pending.size()) < m_window && m_nextFile < m_files.size()) {
        const QStringList chunk = m_files.mid(m_nextFile, m_chunkSize);
        m_nextFile += chunk.size();
        MarkdownStorageService* storage = &m_storage;
        m_pending.push_back(QtConcurrent::run([storage, chunk]() { return readChunk(storage, chunk); }));
    }
}

QCoro::Task<QList<NoteRead>> NoteBatchReader::next() {
    QFuture<QList<NoteRead>> front = m_pending.front();
    m_pending.pop_front();
    _fill();
    if (!front.isFinished()) co_await qCoro(front).waitForFinished();
    // Taken, not copied: the chunk is then the only holder of its notes, and whoever lets go of a
    // large one decides where its memory is handed back.
    co_return front.takeResult();
}

void YieldToEventLoop::await_suspend(std::coroutine_handle<> h) const {
    // Resumed a turn of the loop later than it could be: in the loop's next turn this resume may be
    // delivered before the timers that fell due during the work before it, and the work after it
    // would then follow on with no timer in between.
    QCoreApplication* app = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        app,
        [app, h]() {
            QMetaObject::invokeMethod(
                app, [h]() { h.resume(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
