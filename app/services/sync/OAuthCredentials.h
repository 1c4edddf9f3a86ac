#pragma once
// The desktop client's registration with the identity provider. Identifier and secret are settings:
// the environment variables LORELIGHT_GOOGLE_CLIENT_ID and LORELIGHT_GOOGLE_CLIENT_SECRET, or else
// the preference keys "google_client_id" and "google_client_secret".

#include <QString>

class OAuthCredentials {
public:
    QString clientId;
    QString clientSecret;
    QString authorizationEndpoint;
    QString tokenEndpoint;

    // The configured client with the endpoints under the configured service bases.
    static OAuthCredentials fromSettings();
};
