#include "FileStamp.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

std::optional<FileStamp> FileStamp::of(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
#else
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return FileStamp{0, 0, info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000LL};
#endif
}
