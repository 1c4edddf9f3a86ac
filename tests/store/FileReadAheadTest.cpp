#include "services/store/FileReadAhead.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace {
constexpr qint64 kBytes = 16 * 1024 * 1024;

QString writeFile(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("index.db"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    std::mt19937 gen(3);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < kBytes; written += block.size()) {
        for (char& c : block)
            c = char(gen());
        f.write(block);
    }
    f.flush();
    fsync(f.handle());
    return path;
}

// Lets the system's cache drop the file's pages; they are written out, so it may.
void evict(const QString& path) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

// The share of the file's pages the system's cache holds.
double resident(const QString& path) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY);
    void* map = mmap(nullptr, size_t(kBytes), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return -1;
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> held(size_t((kBytes + page - 1) / page));
    const int rc = mincore(map, size_t(kBytes), held.data());
    munmap(map, size_t(kBytes));
    if (rc != 0) return -1;
    qint64 in = 0;
    for (unsigned char h : held)
        in += h & 1;
    return double(in) / double(held.size());
}
} // namespace

// A file of random bytes, written out and no longer in the system's cache.
class FileReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = writeFile(dir);
        ASSERT_FALSE(path.isEmpty());
        evict(path);
        if (resident(path) > 0.5)
            GTEST_SKIP() << "this file system keeps the file's pages whatever it is told";
    }
    QTemporaryDir dir;
    QString path;
};

TEST_F(FileReadAheadTest, ReadsTheFileThroughIntoTheSystemsCache) {
    FileReadAhead ahead(path);
    EXPECT_EQ(ahead.finished().result(), kBytes);
    EXPECT_GT(resident(path), 0.95);
}

TEST_F(FileReadAheadTest, LeavesAFileLargerThanItsLimitUnread) {
    FileReadAhead ahead(path, kBytes - 1);
    EXPECT_EQ(ahead.finished().result(), 0);
    EXPECT_LT(resident(path), 0.5);
    // No file at all is nothing to read either.
    EXPECT_EQ(FileReadAhead(dir.filePath(QStringLiteral("missing.db"))).finished().result(), 0);
}
