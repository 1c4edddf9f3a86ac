#pragma once
// Metadata of one Drive file as listed or fetched: only the fields that were asked for are set.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

struct DriveFile {
    QString id;
    std::optional<QString> name;
    std::optional<QString> mimeType;
    std::optional<QString> description;
    std::optional<QDateTime> modifiedTime; // UTC
    std::optional<QStringList> parents;
    std::optional<bool> trashed;
    std::optional<QString> md5Checksum; // hex, of the content (files with binary content only)

    static DriveFile fromJson(const nlohmann::json& j);
};
