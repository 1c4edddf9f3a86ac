#include "OAuthCredentials.h"

#include "GoogleEndpoints.h"
#include "platform/PlatformInterfaces.h"
#include "platform/PluginRegistry.h"

namespace {
QString setting(const char* env, const QString& key) {
    QString value = qEnvironmentVariable(env);
    if (value.isEmpty())
        if (auto* prefs = PluginRegistry::instance().find<PreferenceStorePlugin>())
            value = prefs->getString(key).value_or(QString());
    return value;
}
} // namespace

OAuthCredentials OAuthCredentials::fromSettings() {
    OAuthCredentials c;
    c.clientId = setting("LORELIGHT_GOOGLE_CLIENT_ID", QStringLiteral("google_client_id"));
    c.clientSecret = setting("LORELIGHT_GOOGLE_CLIENT_SECRET", QStringLiteral("google_client_secret"));
    c.authorizationEndpoint = GoogleEndpoints::authorization();
    c.tokenEndpoint = GoogleEndpoints::token();
    return c;
}
