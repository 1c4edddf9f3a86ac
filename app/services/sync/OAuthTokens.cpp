#include "OAuthTokens.h"

#include "platform/Clock.h"

#include <nlohmann/json.hpp>

bool OAuthTokens::isExpired() const {
    return Clock::instance().epochMs() > expiresAt.toMSecsSinceEpoch();
}

std::string OAuthTokens::toJson() const {
    nlohmann::ordered_json j;
    j["access_token"] = accessToken.toStdString();
    j["refresh_token"] = refreshToken ? nlohmann::ordered_json(refreshToken->toStdString()) : nullptr;
    j["expires_at"] = expiresAt.toMSecsSinceEpoch();
    j["id_token"] = idToken ? nlohmann::ordered_json(idToken->toStdString()) : nullptr;
    return j.dump();
}

std::optional<OAuthTokens> OAuthTokens::fromJson(const QString& json, QString* error) {
    auto fail = [error](const QString& why) -> std::optional<OAuthTokens> {
        if (error) *error = why;
        return std::nullopt;
    };
    const auto j = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail(QStringLiteral("not a JSON object"));
    if (!j.contains("access_token") || !j["access_token"].is_string())
        return fail(QStringLiteral("access_token missing"));
    if (!j.contains("expires_at") || !j["expires_at"].is_number_integer())
        return fail(QStringLiteral("expires_at missing"));
    OAuthTokens t;
    t.accessToken = QString::fromStdString(j["access_token"].get<std::string>());
    t.expiresAt = QDateTime::fromMSecsSinceEpoch(j["expires_at"].get<qint64>());
    if (j.contains("refresh_token") && j["refresh_token"].is_string())
        t.refreshToken = QString::fromStdString(j["refresh_token"].get<std::string>());
    if (j.contains("id_token") && j["id_token"].is_string())
        t.idToken = QString::fromStdString(j["id_token"].get<std::string>());
    return t;
}
