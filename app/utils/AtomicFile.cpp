/*
 * Writes files through QSaveFile, which fills a temporary file and renames it over the target only
 * on commit(). write() takes all the bytes at once, Stream takes them in pieces until its
 * commit(), and copy() streams a source file in blocks. Failures surface as std::runtime_error
 * naming the path and the reason; Stream::append instead reports its own by returning false.
 */
#include "AtomicFile.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

void AtomicFile::write(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    // The reason is read before cancelWriting(). The message is what, the path and that reason, as
    // in "Cannot write <path>: <reason>".
    const auto fail = [&](const QString& what) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw std::runtime_error(
            (what + QStringLiteral(" ") + path + QStringLiteral(": ") + reason).toStdString());
    };
    if (!file.open(QIODevice::WriteOnly)) fail(QStringLiteral("Cannot open"));
    if (file.write(data) != data.size()) fail(QStringLiteral("Cannot write"));
    // commit() renames even when its own final flush came up short (a full disk, a size limit), which
    // would replace the old file with a cut-off one; flush first and give up on any failure.
    if (!file.flush()) fail(QStringLiteral("Cannot write"));
    if (!file.commit()) fail(QStringLiteral("Cannot save"));
}

AtomicFile::Stream::Stream(const QString& path)
    : _path(path)
    , _file(std::make_unique<QSaveFile>(path)) {
    if (!_file->open(QIODevice::WriteOnly))
        throw std::runtime_error(
            (QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + _file->errorString())
                .toStdString());
}

AtomicFile::Stream::~Stream() {
    // Still open means commit() was never reached, and cancelling keeps the temporary file from
    // being renamed over the target.
    if (_file && _file->isOpen()) _file->cancelWriting();
}

bool AtomicFile::Stream::append(const QByteArray& bytes) {
    if (_failed) return false;
    // Once a write comes up short, every later append returns false without writing, and commit()
    // then throws.
    _failed = _file->write(bytes) != bytes.size();
    return !_failed;
}

void AtomicFile::Stream::commit() {
    // As in write(): flush first, since commit() renames even when its own final flush came up short.
    const bool ok = !_failed && _file->flush() && _file->commit();
    if (ok) return;
    const QString reason = _file->errorString();
    _file->cancelWriting();
    throw std::runtime_error(
        (QStringLiteral("Cannot save ") + _path + QStringLiteral(": ") + reason).toStdString());
}

void AtomicFile::copy(const QString& source, const QString& path) {
    QFile in(source);
    // A source that cannot be opened throws before the destination is touched, and the message
    // names the source path.
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Cannot open " + source + ": " + in.errorString()).toStdString());
    QSaveFile file(path);
    const auto fail = [&](const QString& what, const QString& reason) {
        file.cancelWriting();
        throw std::runtime_error(
            (what + QStringLiteral(" ") + path + QStringLiteral(": ") + reason).toStdString());
    };
    if (!file.open(QIODevice::WriteOnly)) fail(QStringLiteral("Cannot open"), file.errorString());
    constexpr qint64 kBlock = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray block = in.read(kBlock);
        // A read counts as failed only when it returns nothing and the source also reports an
        // error.
        if (block.isEmpty() && in.error() != QFileDevice::NoError)
            fail(QStringLiteral("Cannot read"), in.errorString());
        if (file.write(block) != block.size()) fail(QStringLiteral("Cannot write"), file.errorString());
    }
    if (!file.flush()) fail(QStringLiteral("Cannot write"), file.errorString());
    if (!file.commit()) fail(QStringLiteral("Cannot save"), file.errorString());
}
