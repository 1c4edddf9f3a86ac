#include "VersioningService.h"

#include "platform/AppPaths.h"
#include "services/store/MarkdownStorageService.h"
#include "utils/AppLogger.h"
#include "utils/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <stdexcept>

namespace {
const QString kTag = QStringLiteral("VersioningService");
}

VersioningService& VersioningService::instance() {
    static VersioningService service;
    return service;
}

QString VersioningService::versionsDir() {
    return AppPaths::documentsDir() + QStringLiteral("/notes/.versions");
}

QString VersioningService::versionFile(const QString& entryId) {
    // The id becomes a file name: one that could leave the folder is refused.
    if (!MarkdownStorageService::isValidNoteId(entryId))
        throw std::invalid_argument(("not a valid note id: " + entryId).toStdString());
    const QString dir = versionsDir();
    if (!QDir().mkpath(dir)) throw std::runtime_error(("cannot create " + dir).toStdString());
    return dir + u'/' + entryId + QStringLiteral(".json");
}

QList<EntryVersion> VersioningService::readVersions(const QString& path) {
    QList<EntryVersion> out;
    QFile file(path);
    if (!file.exists()) return out;
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    const auto json = nlohmann::ordered_json::parse(bytes.begin(), bytes.end()); // throws on bad JSON
    if (!json.is_array()) throw std::runtime_error("version file is not a JSON array");
    for (const auto& item : json)
        out << EntryVersion::fromJson(item);
    return out;
}

QCoro::Task<bool> VersioningService::saveVersion(Entry entry, QString reason) {
    co_return saveVersionNow(entry, reason);
}

bool VersioningService::saveVersionNow(const Entry& entry, const QString& reason) {
    try {
        const QString path = versionFile(entry.id());
        QList<EntryVersion> versions = readVersions(path);
        versions.prepend(EntryVersion(Timestamp::nowLocal(), entry.content(), reason));
        if (versions.size() > kMaxVersions) versions.erase(versions.begin() + kMaxVersions, versions.end());
        auto array = nlohmann::ordered_json::array();
        for (const EntryVersion& v : versions)
            array.push_back(v.toJson());
        const std::string text = array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        AtomicFile::write(path, QByteArray::fromStdString(text));
        AppLogger::instance().log(LogLevel::info, kTag,
                                  QStringLiteral("Saved version for ") + entry.id() + QStringLiteral(": ") +
                                      reason);
        return true;
    } catch (const std::exception& e) {
        AppLogger::instance().log(LogLevel::info, kTag,
                                  QStringLiteral("Error saving version for ") + entry.id() +
                                      QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return false;
    }
}

QCoro::Task<QList<EntryVersion>> VersioningService::getVersions(QString entryId) {
    try {
        co_return readVersions(versionFile(entryId));
    } catch (const std::exception& e) {
        AppLogger::instance().log(LogLevel::info, kTag,
                                  QStringLiteral("Error loading versions for ") + entryId +
                                      QStringLiteral(": ") + QString::fromUtf8(e.what()));
        co_return QList<EntryVersion>{};
    }
}

QCoro::Task<std::optional<EntryVersion>> VersioningService::getLatestVersion(QString entryId) {
    const QList<EntryVersion> versions = co_await getVersions(entryId);
    if (versions.isEmpty()) co_return std::nullopt;
    co_return versions.first();
}
