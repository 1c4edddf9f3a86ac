#include "FileReadAhead.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

#include <vector>

namespace {
constexpr qint64 kChunkBytes = 1024 * 1024;
} // namespace

FileReadAhead::FileReadAhead(const QString& path, qint64 mostBytes) {
    const qint64 size = QFileInfo(path).size();
    if (size <= 0 || size > mostBytes) {
        m_finished = QtFuture::makeReadyFuture(qint64(0));
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance())
        m_quit = QObject::connect(app, &QCoreApplication::aboutToQuit,
                                  [stop = m_stop] { stop->store(true, std::memory_order_relaxed); });
    m_finished = QtConcurrent::run([path, stop = m_stop]() -> qint64 {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return 0;
        std::vector<char> chunk(kChunkBytes);
        qint64 total = 0;
        while (!stop->load(std::memory_order_relaxed)) {
            const qint64 got = file.read(chunk.data(), kChunkBytes);
            if (got <= 0) break;
            total += got;
        }
        return total;
    });
}

FileReadAhead::~FileReadAhead() {
    m_stop->store(true, std::memory_order_relaxed);
    QObject::disconnect(m_quit);
}

qint64 FileReadAhead::halfOfMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return 0;
    return qint64(pages) * pageBytes / 2;
}
