#pragma once
// The note-file store as the store's tests reach it, and the bytes of the files it writes.

#include "services/store/MarkdownStorageService.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline MarkdownStorageService& store() {
    MarkdownStorageService::instance().ensureInitialized();
    return MarkdownStorageService::instance();
}

// A path under the notes folder.
inline QString notesPath(const QString& rel) {
    return store().notesDir() + u'/' + rel;
}

// The file's bytes, or none when it cannot be read.
inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
