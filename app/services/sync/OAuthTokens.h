#pragma once
// The token set the identity provider hands out, as kept between runs.

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>

class OAuthTokens {
public:
    QString accessToken;
    std::optional<QString> refreshToken;
    QDateTime expiresAt;
    std::optional<QString> idToken;

    bool isExpired() const;

    // {"access_token", "refresh_token", "expires_at" (ms since the epoch), "id_token"}.
    std::string toJson() const;
    // Nothing, with the reason in `error`, when "access_token" or "expires_at" is missing or wrong.
    static std::optional<OAuthTokens> fromJson(const QString& json, QString* error = nullptr);
};
