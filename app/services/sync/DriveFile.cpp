#include "DriveFile.h"

namespace {
std::optional<QString> text(const nlohmann::json& j, const char* key) {
    if (j.contains(key) && j[key].is_string()) return QString::fromStdString(j[key].get<std::string>());
    return std::nullopt;
}
} // namespace

DriveFile DriveFile::fromJson(const nlohmann::json& j) {
    DriveFile f;
    if (!j.is_object()) return f;
    f.id = text(j, "id").value_or(QString());
    f.name = text(j, "name");
    f.mimeType = text(j, "mimeType");
    f.description = text(j, "description");
    f.md5Checksum = text(j, "md5Checksum");
    if (auto t = text(j, "modifiedTime")) {
        QDateTime dt = QDateTime::fromString(*t, Qt::ISODateWithMs);
        if (dt.isValid()) f.modifiedTime = dt.toUTC();
    }
    if (j.contains("parents") && j["parents"].is_array()) {
        QStringList ps;
        for (const auto& p : j["parents"])
            if (p.is_string()) ps << QString::fromStdString(p.get<std::string>());
        f.parents = ps;
    }
    if (j.contains("trashed") && j["trashed"].is_boolean()) f.trashed = j["trashed"].get<bool>();
    return f;
}
