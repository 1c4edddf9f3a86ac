#include "GoogleUserInfo.h"

#include <nlohmann/json.hpp>

std::string GoogleUserInfo::toJson() const {
    nlohmann::ordered_json j;
    j["email"] = email.toStdString();
    j["display_name"] = displayName ? nlohmann::ordered_json(displayName->toStdString()) : nullptr;
    j["photo_url"] = photoUrl ? nlohmann::ordered_json(photoUrl->toStdString()) : nullptr;
    return j.dump();
}

std::optional<GoogleUserInfo> GoogleUserInfo::fromJson(const QString& json, QString* error) {
    const auto j = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("email") || !j["email"].is_string()) {
        if (error) *error = QStringLiteral("email missing");
        return std::nullopt;
    }
    GoogleUserInfo u;
    u.email = QString::fromStdString(j["email"].get<std::string>());
    if (j.contains("display_name") && j["display_name"].is_string())
        u.displayName = QString::fromStdString(j["display_name"].get<std::string>());
    if (j.contains("photo_url") && j["photo_url"].is_string())
        u.photoUrl = QString::fromStdString(j["photo_url"].get<std::string>());
    return u;
}
