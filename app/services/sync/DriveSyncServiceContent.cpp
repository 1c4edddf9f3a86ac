// What the phases share to tell whether the two sides hold the same note: content checksums, the
// local names of Drive files, the work a run left undone, and note downloads that tell a passing
// failure from a lasting one.

#include "DriveSyncService.h"

#include "SyncLog.h"
#include "platform/Console.h"
#include "services/store/MarkdownStorageService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {
using SyncLog::errorText;

QString md5Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Empty when the file cannot be read.
QString fileMd5(const QString& absPath) {
    QFile f(absPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&f)) return {};
    return QString::fromLatin1(hash.result().toHex());
}

QString stampOf(const QFileInfo& info) {
    return QStringLiteral("%1:%2").arg(info.lastModified().toMSecsSinceEpoch()).arg(info.size());
}
} // namespace

QString DriveSyncService::localNameFor(const QString& driveName) {
    QString stem = driveName.endsWith(QStringLiteral(".md")) ? driveName.chopped(3) : driveName;
    bool changed = false;
    for (QChar& c : stem)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F) {
            c = u'-';
            changed = true;
        }
    if (stem.isEmpty() || stem == QStringLiteral(".") || stem == QStringLiteral("..")) {
        stem = QStringLiteral("note");
        changed = true;
    }
    if (!changed && stem.toUtf8().size() + 3 <= kMaxLocalNameBytes) return stem + QStringLiteral(".md");
    if (stem.toUtf8().size() + 3 > kMaxLocalNameBytes) {
        // Cut on a character boundary, leaving room for the hash that keeps long names apart.
        const QString tag = QLatin1Char('-') + md5Hex(driveName.toUtf8()).left(8);
        const qsizetype room = kMaxLocalNameBytes - 3 - tag.toUtf8().size();
        QString cut;
        qsizetype bytes = 0;
        for (qsizetype i = 0; i < stem.size(); ++i) {
            const qsizetype n = (stem[i].isHighSurrogate() && i + 1 < stem.size()) ? 2 : 1;
            const qsizetype b = stem.mid(i, n).toUtf8().size();
            if (bytes + b > room) break;
            cut += stem.mid(i, n);
            bytes += b;
            i += n - 1;
        }
        stem = cut + tag;
    }
    return stem + QStringLiteral(".md");
}

bool DriveSyncService::namesAgree(const std::optional<QString>& driveName, const QString& localName) {
    if (!driveName) return false;
    return *driveName == localName || localNameFor(*driveName) == localName;
}

void DriveSyncService::_leftUndone(const QString& why, int count) {
    if (count <= 0) return;
    _report.undone += count;
    if (!_report.first) _report.first = why;
}

QString DriveSyncService::_uploadMd5(const QString& relPath) {
    auto& store = MarkdownStorageService::instance();
    const QFileInfo info(store.notesDir() + QLatin1Char('/') + relPath);
    if (!info.exists()) return {};
    const QString stamp = stampOf(info);
    const auto known = _uploadMd5s.find(relPath);
    if (known != _uploadMd5s.end() && known->first == stamp) return known->second;
    const auto read = store.readEntryFile(relPath);
    if (!read.entry) return {};
    const Entry copy = read.entry->copyWith(
        {.deviceId = _deviceId.isEmpty() ? read.entry->deviceId().value_or(QString()) : _deviceId,
         .filename = relPath});
    const QString md5 = md5Hex(store.entryToMarkdown(copy).toUtf8());
    _uploadMd5s.insert(relPath, {stamp, md5});
    return md5;
}

void DriveSyncService::_rememberUploaded(const QString& relPath, const QByteArray& bytes) {
    _rememberInStep(relPath, md5Hex(bytes));
}

void DriveSyncService::_rememberInStep(const QString& relPath, const QString& driveMd5) {
    const QFileInfo info(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') + relPath);
    if (info.exists() && !driveMd5.isEmpty())
        _uploadMd5s.insert(relPath, {stampOf(info), driveMd5.toLower()});
}

// The note file as it is, or as this side uploads it (its device and path written in): a pulled
// note is the first, a pushed one the second.
std::optional<bool> DriveSyncService::_contentInStep(const DriveFile& file, const QString& relPath) {
    if (!file.md5Checksum || file.md5Checksum->isEmpty()) return std::nullopt;
    const QString remote = file.md5Checksum->toLower();
    // What this side last uploaded for the file as it is now: no read at all.
    const QFileInfo info(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') + relPath);
    if (const auto known = _uploadMd5s.find(relPath); known != _uploadMd5s.end() && info.exists() &&
                                                      known->first == stampOf(info) &&
                                                      known->second == remote)
        return true;
    const QString local = fileMd5(info.filePath());
    if (!local.isEmpty() && local == remote) return true;
    return _uploadMd5(relPath) == remote;
}

qint64 DriveSyncService::_lastSyncMsForPush() const {
    if (_run.active) return _run.lastSyncMs;
    const auto last = pullSince();
    return last ? last->toMSecsSinceEpoch() : 0;
}

qint64 DriveSyncService::_localMs(const Entry& local) {
    if (local.filename()) {
        const QFileInfo info(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') +
                             *local.filename());
        if (info.exists()) return info.lastModified().toMSecsSinceEpoch();
    }
    return local.updatedAt().toEpochMs();
}

// The two copies differ and the pull did not take Drive's: the local one goes up unless Drive's is
// the newer one still waiting to be pulled, or changed on Drive after the pull listed it.
bool DriveSyncService::_localWinsDiffering(const DriveFile& file, const Entry& note, const QString& path) {
    const QString name = SyncLog::shortName(SyncLog::lastSegment(path));
    if (_run.pending.contains(note.id())) {
        SyncLog::info(QStringLiteral("Not pushing %1: Drive's newer copy waits to be pulled").arg(name));
        return false;
    }
    const qint64 driveMs = file.modifiedTime ? file.modifiedTime->toMSecsSinceEpoch() : 0;
    // Drive's copy can never be pulled: unless it changed since the pull found it unreadable, the
    // intact local note goes over it.
    if (const auto it = _run.unreadable.constFind(note.id()); it != _run.unreadable.cend()) {
        if (it->second == driveMs) {
            SyncLog::info(
                QStringLiteral("Repairing the unreadable Drive copy of %1 from the local note").arg(name));
            return true;
        }
        SyncLog::info(
            QStringLiteral("Not pushing %1: its unreadable Drive copy changed during this sync").arg(name));
        return false;
    }
    const QFileInfo info(MarkdownStorageService::instance().notesDir() + QLatin1Char('/') + path);
    const qint64 localMs =
        info.exists() ? info.lastModified().toMSecsSinceEpoch() : note.updatedAt().toEpochMs();
    if (driveMs <= _lastSyncMsForPush() || driveMs <= localMs + 5000) return true;
    SyncLog::info(QStringLiteral("Not pushing %1: changed on Drive during this sync — the next one pulls it")
                      .arg(name));
    return false;
}

QCoro::Task<DriveSyncService::NoteDownload> DriveSyncService::_downloadNote(std::shared_ptr<DriveApi> api,
                                                                            QString fileId) {
    NoteDownload out;
    if (!api) co_return out;
    try {
        const QByteArray bytes = co_await api->download(fileId, kMaxNoteBytes);
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(bytes);
        if (decoder.hasError()) throw DriveApiError(0, QStringLiteral("the file is not valid UTF-8"));
        out.text = std::move(text);
    } catch (const DriveApiError& e) {
        const int s = e.status();
        const QString what = errorText(e);
        // Lasting: Drive refuses the file, or its content can never be a note here.
        const bool lasting = (s >= 400 && s < 500 && s != 408 && s != 429) ||
                             what.contains(QStringLiteral("not valid UTF-8")) ||
                             what.contains(QStringLiteral("is larger than"));
        out.transient = !lasting;
        out.error = what;
    } catch (const std::exception& e) {
        out.transient = true;
        out.error = errorText(e);
    }
    if (!out.text) Console::print(QStringLiteral("DriveSyncService: Failed to download file: ") + out.error);
    co_return out;
}
