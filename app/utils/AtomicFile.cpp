#include "AtomicFile.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

void AtomicFile::write(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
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

void AtomicFile::copy(const QString& source, const QString& path) {
    QFile in(source);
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
        if (block.isEmpty() && in.error() != QFileDevice::NoError)
            fail(QStringLiteral("Cannot read"), in.errorString());
        if (file.write(block) != block.size()) fail(QStringLiteral("Cannot write"), file.errorString());
    }
    if (!file.flush()) fail(QStringLiteral("Cannot write"), file.errorString());
    if (!file.commit()) fail(QStringLiteral("Cannot save"), file.errorString());
}
