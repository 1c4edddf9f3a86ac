#pragma once
// Google sign-in for the desktop: the authorization-code flow for installed applications with a
// loopback redirect and PKCE, token refresh, and the token set kept in the secure credential store.

#include "GoogleUserInfo.h"
#include "OAuthCredentials.h"
#include "OAuthTokens.h"
#include "platform/Async.h"
#include "platform/LifetimeToken.h"

#include <QCoroTask>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class LoopbackHttpServer;

class DesktopOAuthService {
public:
    static constexpr quint16 kCallbackPort = 8085;
    static constexpr int kAuthorizationWaitSeconds = 300;
    // The name the tokens had in the secure store before each data folder kept its own (and still
    // have under the preferences, in the clear, from before that).
    static inline const QString kTokensKey = QStringLiteral("google_oauth_tokens");
    // The secure store is the account's, shared by every data folder: the tokens of this data
    // folder are kept under kTokensKey followed by a digest of the folder's preference file path.
    static QString tokensKey();
    static inline const QString kUserInfoKey = QStringLiteral("google_user_info");

    // `callbackPort` 0 binds a free port (tests run side by side); production uses 8085.
    DesktopOAuthService(OAuthCredentials credentials, QStringList scopes,
                        quint16 callbackPort = kCallbackPort);
    ~DesktopOAuthService();
    DesktopOAuthService(const DesktopOAuthService&) = delete;
    DesktopOAuthService& operator=(const DesktopOAuthService&) = delete;

    QCoro::Task<void> initialize();
    QCoro::Task<bool> signIn();
    QCoro::Task<void> signOut();

    // Tokens are held and either the access token is still valid or a refresh token can renew it.
    bool isSignedIn() const;
    // The access token, renewed first when it has expired; nothing when none can be had.
    QCoro::Task<std::optional<QString>> getValidAccessToken();
    // Renews the access token now, whatever its expiry (the provider refused it).
    QCoro::Task<bool> refreshAccessToken();
    // The last renewal was refused by the provider (the refresh token is no longer good), as
    // opposed to failing on the way; only a new sign-in helps.
    bool renewalRefused() const { return _renewalRefused; }
    // Why the last sign-in failed, in words for the person; nothing after a successful one.
    const std::optional<QString>& lastSignInError() const { return _signInError; }

    const std::optional<OAuthTokens>& tokens() const { return _tokens; }
    const std::optional<GoogleUserInfo>& userInfo() const { return _userInfo; }
    const QStringList& scopes() const { return _scopes; }
    bool isWaitingForBrowser() const { return _callbackServer != nullptr; }

    // The port new instances bind when none is given (tests point it at 0).
    static void setDefaultCallbackPort(quint16 port);
    static quint16 defaultCallbackPort();

    static QByteArray successPage();
    static QByteArray failurePage(const QString& error);

private:
    // "<redirect uri>\n<code>": the exchange repeats the address the authorization used.
    QCoro::Task<std::optional<QString>> _getAuthorizationCode(QString codeChallenge);
    std::optional<QString> _startCallbackServer(QString state, Completion<std::optional<QString>> settled);
    QUrl _authorizationUrl(const QString& redirectUri, const QString& state,
                           const QString& codeChallenge) const;
    QCoro::Task<bool> _exchangeCode(QString code, QString redirectUri, QString codeVerifier);
    QCoro::Task<void> _fetchUserInfo();
    QCoro::Task<std::optional<QString>> _save();
    QCoro::Task<bool> _refreshTokens();
    void _closeCallbackServerSoon(LoopbackHttpServer* server);
    void _closeCallbackServer();
    // Logs the reason and keeps the first one of this attempt for the person.
    void _signInFailed(const QString& why);
    OAuthTokens _tokensFromAnswer(const QByteArray& body, bool* ok) const;

    OAuthCredentials _credentials;
    QStringList _scopes;
    std::optional<OAuthTokens> _tokens;
    std::optional<GoogleUserInfo> _userInfo;
    std::unique_ptr<LoopbackHttpServer> _callbackServer;
    quint16 _callbackPort;
    // Bumped by sign-out so an answer that arrives afterwards cannot bring the tokens back.
    quint64 _generation = 0;
    bool _renewalRefused = false;
    std::optional<QString> _signInError;
    // Watched by the coroutines that wait on the browser or the provider: the service may go first.
    LifetimeToken _lifetime;
};
