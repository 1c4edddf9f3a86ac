#pragma once
// The signed-in account's profile, kept under the preference key "google_user_info".

#include <QString>

#include <optional>
#include <string>

class GoogleUserInfo {
public:
    QString email;
    std::optional<QString> displayName;
    std::optional<QString> photoUrl;

    // {"email", "display_name", "photo_url"}.
    std::string toJson() const;
    // "email" is required.
    static std::optional<GoogleUserInfo> fromJson(const QString& json, QString* error = nullptr);
};
