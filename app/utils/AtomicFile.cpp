#include "AtomicFile.h"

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
    if (!file.commit()) fail(QStringLiteral("Cannot save"));
}
