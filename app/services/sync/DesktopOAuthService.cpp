#include "DesktopOAuthService.h"

#include "GoogleEndpoints.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/LoopbackHttpServer.h"
#include "platform/PercentEncoding.h"
#include "platform/Platform.h"
#include "platform/Scheduler.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace {
constexpr auto kRequestTimeout = std::chrono::seconds(60);
quint16 g_defaultCallbackPort = DesktopOAuthService::kCallbackPort;

void say(const QString& line) {
    Console::print(QStringLiteral("DesktopOAuth: ") + line);
}

// Random text from the URL-safe alphabet, from the system's secure generator.
QString randomToken(int length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    QString out;
    out.reserve(length);
    auto* rng = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(alphabet[rng->bounded(int(sizeof(alphabet) - 1))]);
    return out;
}

QString pkceChallenge(const QString& verifier) {
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray page(const QString& title, const QString& heading, const QString& colour,
                const QStringList& paragraphs) {
    QString html =
        QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n"
                       "<style>\nbody { font-family: -apple-system, BlinkMacSystemFont, sans-serif; "
                       "display: flex; flex-direction: column; align-items: center; "
                       "justify-content: center; min-height: 100vh; margin: 0; }\n"
                       "h1 { color: %2; }\n</style>\n</head>\n<body>\n<h1>%3</h1>\n")
            .arg(title, colour, heading);
    for (const QString& p : paragraphs)
        html += QStringLiteral("<p>%1</p>\n").arg(p);
    html += QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}

std::optional<QString> jsonText(const nlohmann::json& j, const char* key) {
    if (j.is_object() && j.contains(key) && j[key].is_string())
        return QString::fromStdString(j[key].get<std::string>());
    return std::nullopt;
}
} // namespace

DesktopOAuthService::DesktopOAuthService(OAuthCredentials credentials, QStringList scopes,
                                         quint16 callbackPort)
    : _credentials(std::move(credentials))
    , _scopes(std::move(scopes))
    , _callbackPort(callbackPort) {}

DesktopOAuthService::~DesktopOAuthService() = default;

void DesktopOAuthService::setDefaultCallbackPort(quint16 port) {
    g_defaultCallbackPort = port;
}
quint16 DesktopOAuthService::defaultCallbackPort() {
    return g_defaultCallbackPort;
}

QByteArray DesktopOAuthService::successPage() {
    return page(QStringLiteral("Sign In Successful"), QStringLiteral("✓ Sign In Successful"),
                QStringLiteral("#34A853"),
                {QStringLiteral("You can close this window and return to Lorelight.")});
}

QByteArray DesktopOAuthService::failurePage(const QString& error) {
    const QString shown = error.isEmpty() ? QStringLiteral("Unknown error") : error.toHtmlEscaped();
    return page(
        QStringLiteral("Sign In Failed"), QStringLiteral("✗ Sign In Failed"), QStringLiteral("#EA4335"),
        {QStringLiteral("Error: ") + shown, QStringLiteral("Please close this window and try again.")});
}

bool DesktopOAuthService::isSignedIn() const {
    return _tokens && (!_tokens->isExpired() || _tokens->refreshToken.has_value());
}

// ---- sign-in ---------------------------------------------------------------------------------

void DesktopOAuthService::_signInFailed(const QString& why) {
    say(why);
    if (!_signInError) _signInError = why;
}

QCoro::Task<bool> DesktopOAuthService::signIn() {
    const auto owner = _lifetime.watch();
    _signInError.reset();
    try {
        const QString verifier = randomToken(64);
        auto code = co_await _getAuthorizationCode(pkceChallenge(verifier));
        if (!owner.alive()) co_return false;
        if (!code) {
            _signInFailed(QStringLiteral("No authorization code received"));
            co_return false;
        }
        const QString redirectUri = code->section(QLatin1Char('\n'), 0, 0);
        const QString authCode = code->section(QLatin1Char('\n'), 1);
        const bool exchanged = co_await _exchangeCode(authCode, redirectUri, verifier);
        if (!owner.alive() || !exchanged) co_return false;
        co_await _fetchUserInfo();
        if (!owner.alive()) co_return false;
        const auto saveError = co_await _save();
        if (!owner.alive()) co_return false;
        if (auto error = saveError) {
            // A token set that could not be kept safely is not kept at all.
            _tokens.reset();
            _userInfo.reset();
            _signInFailed(QStringLiteral("Sign in failed: could not store the tokens: ") + *error);
            co_return false;
        }
        say(QStringLiteral("Sign in successful for ") + (_userInfo ? _userInfo->email : QString()));
        co_return true;
    } catch (const std::exception& e) {
        _signInFailed(QStringLiteral("Sign in failed: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

// Binds the callback server; its first answered callback settles `settled`. Gives the redirect
// address, or nothing when the port could not be bound.
std::optional<QString> DesktopOAuthService::_startCallbackServer(QString state,
                                                                 Completion<std::optional<QString>> settled) {
    auto server = std::make_unique<LoopbackHttpServer>(
        [this, state, settled](const HttpServerRequest& req, HttpResponder responder) mutable {
            say(QStringLiteral("Received callback: ") + req.path);
            if (req.path != QStringLiteral("/callback") && req.path != QStringLiteral("/")) {
                responder.respond(404, {{"Content-Type", "text/plain; charset=utf-8"}}, "Not found");
                return;
            }
            const QString code = req.query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
            const QString error = req.query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
            const QString gotState = req.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
            const bool accepted = !code.isEmpty() && gotState == state;
            responder.respond(200, {{"Content-Type", "text/html; charset=utf-8"}},
                              accepted ? successPage() : failurePage(error));
            // Scheduled before the waiting sign-in resumes: whatever it does next, the server stays
            // a second for the browser's follow-up requests.
            _closeCallbackServerSoon(_callbackServer.get());
            if (!accepted)
                _signInFailed(error.isEmpty() ? QStringLiteral("Authorization failed")
                                              : QStringLiteral("Authorization refused: ") + error);
            if (accepted)
                settled.complete(std::optional<QString>(code));
            else
                settled.complete(std::optional<QString>());
        });
    if (auto error = server->listen(_callbackPort)) {
        _signInFailed(QStringLiteral("Failed to start callback server: ") + *error);
        return std::nullopt;
    }
    const QString redirectUri = QStringLiteral("http://127.0.0.1:%1/callback").arg(server->port());
    _callbackServer = std::move(server);
    say(QStringLiteral("Callback server started on port %1").arg(_callbackServer->port()));
    return redirectUri;
}

QUrl DesktopOAuthService::_authorizationUrl(const QString& redirectUri, const QString& state,
                                            const QString& codeChallenge) const {
    QUrl url(_credentials.authorizationEndpoint);
    QList<QPair<QString, QString>> params = {
        {QStringLiteral("client_id"), _credentials.clientId},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), _scopes.join(QLatin1Char(' '))},
        {QStringLiteral("access_type"), QStringLiteral("offline")},
        {QStringLiteral("prompt"), QStringLiteral("consent")},
        {QStringLiteral("state"), state},
        {QStringLiteral("code_challenge"), codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    };
    url.setQuery(QString::fromLatin1(PercentEncoding::encodePairs(params)), QUrl::StrictMode);
    return url;
}

// Gives "<redirect uri>\n<code>" so the exchange repeats the exact address of the authorization.
QCoro::Task<std::optional<QString>> DesktopOAuthService::_getAuthorizationCode(QString codeChallenge) {
    const auto owner = _lifetime.watch();
    const QString state = randomToken(32);
    Completion<std::optional<QString>> settled;
    const auto redirectUri = _startCallbackServer(state, settled);
    if (!redirectUri) co_return std::nullopt;
    LoopbackHttpServer* mine = _callbackServer.get();
    auto closeMine = [this, mine]() {
        if (_callbackServer.get() == mine) _closeCallbackServer();
    };

    say(QStringLiteral("Opening browser for authorization"));
    bool opened = false;
    try {
        opened =
            co_await Platform::urlOpener().openUrl(_authorizationUrl(*redirectUri, state, codeChallenge));
    } catch (...) {
        opened = false;
    }
    if (!owner.alive()) co_return std::nullopt;
    if (!opened) {
        _signInFailed(QStringLiteral("Failed to launch browser"));
        closeMine();
        co_return std::nullopt;
    }

    std::optional<std::optional<QString>> outcome;
    try {
        outcome = co_await Scheduler::instance().withTimeout(
            [](Completion<std::optional<QString>> c) -> QCoro::Task<std::optional<QString>> {
                co_return co_await c;
            }(settled),
            std::chrono::seconds(kAuthorizationWaitSeconds));
    } catch (const std::exception& e) {
        if (!owner.alive()) co_return std::nullopt;
        _signInFailed(QStringLiteral("Error waiting for callback: ") + QString::fromUtf8(e.what()));
        closeMine();
        co_return std::nullopt;
    }
    if (!owner.alive()) co_return std::nullopt;
    if (!outcome) {
        _signInFailed(QStringLiteral("Authorization timed out"));
        closeMine();
        co_return std::nullopt;
    }
    // A refused callback leaves the server to close itself, a second after its page went out.
    if (!*outcome) co_return std::nullopt;
    co_return *redirectUri + QLatin1Char('\n') + **outcome;
}

void DesktopOAuthService::_closeCallbackServerSoon(LoopbackHttpServer* server) {
    if (!server) return;
    // The page must reach the browser first; a second later the server goes.
    Scheduler::instance().callLater(std::chrono::seconds(1), server, [this, server]() {
        if (_callbackServer.get() == server) _closeCallbackServer();
    });
}

void DesktopOAuthService::_closeCallbackServer() {
    if (!_callbackServer) return;
    auto* server = _callbackServer.release();
    server->stop();
    server->deleteLater();
}

// ---- token endpoint --------------------------------------------------------------------------

OAuthTokens DesktopOAuthService::_tokensFromAnswer(const QByteArray& body, bool* ok) const {
    OAuthTokens t;
    const auto j = nlohmann::json::parse(body.toStdString(), nullptr, false);
    auto access = j.is_discarded() ? std::nullopt : jsonText(j, "access_token");
    *ok = access.has_value();
    if (!*ok) return t;
    t.accessToken = *access;
    t.refreshToken = jsonText(j, "refresh_token");
    t.idToken = jsonText(j, "id_token");
    qint64 expiresIn = 3600;
    if (j.contains("expires_in") && j["expires_in"].is_number_integer())
        expiresIn = j["expires_in"].get<qint64>();
    t.expiresAt = QDateTime::fromMSecsSinceEpoch(Clock::instance().epochMs() + (expiresIn - 60) * 1000);
    return t;
}

QCoro::Task<bool> DesktopOAuthService::_exchangeCode(QString code, QString redirectUri,
                                                     QString codeVerifier) {
    const auto owner = _lifetime.watch();
    const quint64 generation = _generation;
    QList<QPair<QString, QString>> form;
    form.append({QStringLiteral("client_id"), _credentials.clientId});
    form.append({QStringLiteral("client_secret"), _credentials.clientSecret});
    form.append({QStringLiteral("code"), code});
    form.append({QStringLiteral("grant_type"), QStringLiteral("authorization_code")});
    form.append({QStringLiteral("redirect_uri"), redirectUri});
    form.append({QStringLiteral("code_verifier"), codeVerifier});
    const auto resp =
        co_await HttpClient::instance().postForm(QUrl(_credentials.tokenEndpoint), form, {}, kRequestTimeout);
    if (!resp.hasResponse()) {
        _signInFailed(QStringLiteral("Token exchange error: ") + resp.error);
        co_return false;
    }
    bool ok = false;
    OAuthTokens tokens;
    if (resp.status == 200) tokens = _tokensFromAnswer(resp.body, &ok);
    if (!ok) {
        say(QStringLiteral("Token exchange failed: ") + QString::fromUtf8(resp.body));
        // The answer's body stays in the console: the person gets its status only.
        _signInFailed(QStringLiteral("Token exchange failed (HTTP %1)").arg(resp.status));
        co_return false;
    }
    if (!owner.alive() || generation != _generation) co_return false;
    _tokens = tokens;
    _renewalRefused = false;
    say(QStringLiteral("Token exchange successful"));
    co_return true;
}

QCoro::Task<void> DesktopOAuthService::_fetchUserInfo() {
    const auto owner = _lifetime.watch();
    if (!_tokens) co_return;
    HttpHeaders headers;
    headers.append({QByteArrayLiteral("Authorization"), "Bearer " + _tokens->accessToken.toUtf8()});
    const auto resp =
        co_await HttpClient::instance().get(QUrl(GoogleEndpoints::userInfo()), headers, kRequestTimeout);
    if (!resp.hasResponse()) {
        say(QStringLiteral("Failed to fetch user info: ") + resp.error);
        co_return;
    }
    if (resp.status != 200) co_return;
    const auto j = nlohmann::json::parse(resp.body.toStdString(), nullptr, false);
    auto email = j.is_discarded() ? std::nullopt : jsonText(j, "email");
    if (!email) {
        say(QStringLiteral("Failed to fetch user info: the answer has no e-mail address"));
        co_return;
    }
    GoogleUserInfo info;
    info.email = *email;
    info.displayName = jsonText(j, "name");
    info.photoUrl = jsonText(j, "picture");
    if (owner.alive()) _userInfo = info;
}

QCoro::Task<std::optional<QString>> DesktopOAuthService::_save() {
    const auto owner = _lifetime.watch();
    if (_tokens) {
        auto error =
            co_await Platform::secureStore().write(kTokensKey, QString::fromStdString(_tokens->toJson()));
        if (error) co_return error;
        if (!owner.alive()) co_return std::nullopt;
    }
    if (_userInfo)
        Platform::preferences().setString(kUserInfoKey, QString::fromStdString(_userInfo->toJson()));
    co_return std::nullopt;
}

QCoro::Task<bool> DesktopOAuthService::_refreshTokens() {
    if (!_tokens || !_tokens->refreshToken) co_return false;
    const auto owner = _lifetime.watch();
    const quint64 generation = _generation;
    const QString refreshToken = *_tokens->refreshToken;
    QList<QPair<QString, QString>> form;
    form.append({QStringLiteral("client_id"), _credentials.clientId});
    form.append({QStringLiteral("client_secret"), _credentials.clientSecret});
    form.append({QStringLiteral("refresh_token"), refreshToken});
    form.append({QStringLiteral("grant_type"), QStringLiteral("refresh_token")});
    const auto resp =
        co_await HttpClient::instance().postForm(QUrl(_credentials.tokenEndpoint), form, {}, kRequestTimeout);
    if (!resp.hasResponse()) {
        say(QStringLiteral("Token refresh error: ") + resp.error);
        co_return false;
    }
    bool ok = false;
    OAuthTokens fresh;
    if (resp.status == 200) fresh = _tokensFromAnswer(resp.body, &ok);
    if (!ok) {
        say(QStringLiteral("Token refresh failed: ") + QString::fromUtf8(resp.body));
        if (owner.alive()) _renewalRefused = resp.status == 400 || resp.status == 401;
        co_return false;
    }
    // Gone, signed out (or signed in anew) while the answer was on its way.
    if (!owner.alive() || generation != _generation || !_tokens) co_return false;
    fresh.refreshToken = refreshToken;
    _tokens = fresh;
    _renewalRefused = false;
    const auto saveError = co_await _save();
    if (saveError) say(QStringLiteral("Failed to store refreshed tokens: ") + *saveError);
    say(QStringLiteral("Token refresh successful"));
    co_return true;
}

QCoro::Task<bool> DesktopOAuthService::refreshAccessToken() {
    co_return co_await _refreshTokens();
}

QCoro::Task<std::optional<QString>> DesktopOAuthService::getValidAccessToken() {
    if (!_tokens) co_return std::nullopt;
    // Copied first: gcc 12 moves a member named in co_return out of the object.
    if (!_tokens->isExpired()) {
        QString token = _tokens->accessToken;
        co_return token;
    }
    if (!_tokens->refreshToken) co_return std::nullopt;
    const auto owner = _lifetime.watch();
    const bool refreshed = co_await _refreshTokens();
    if (!owner.alive() || !refreshed || !_tokens) co_return std::nullopt;
    QString token = _tokens->accessToken;
    co_return token;
}

// ---- restore and sign-out --------------------------------------------------------------------

QCoro::Task<void> DesktopOAuthService::initialize() {
    const auto owner = _lifetime.watch();
    try {
        // The preference store is looked up again after each wait, never held across one: a test
        // that starts the app anew replaces the plug-ins while this may still be waiting.
        std::optional<QString> stored;
        bool fromPreferences = false;
        if (auto legacy = Platform::preferences().getString(kTokensKey)) {
            stored = legacy;
            fromPreferences = true;
        } else {
            const auto read = co_await Platform::secureStore().read(kTokensKey);
            if (!owner.alive()) co_return;
            if (read.error) say(QStringLiteral("Failed to restore tokens: ") + *read.error);
            stored = read.value;
        }
        if (stored) {
            QString why;
            if (auto tokens = OAuthTokens::fromJson(*stored, &why)) {
                _tokens = tokens;
                if (fromPreferences) {
                    // The copy in the clear goes only once the secure store holds it.
                    const auto error = co_await Platform::secureStore().write(kTokensKey, *stored);
                    if (!owner.alive()) co_return;
                    if (error)
                        say(QStringLiteral("Failed to move tokens to the secure store: ") + *error);
                    else
                        Platform::preferences().remove(kTokensKey);
                }
                if (_tokens && _tokens->isExpired() && _tokens->refreshToken) co_await _refreshTokens();
                if (!owner.alive()) co_return;
            } else {
                say(QStringLiteral("Failed to restore tokens: ") + why);
                _tokens.reset();
            }
        }
        if (auto info = Platform::preferences().getString(kUserInfoKey)) {
            QString why;
            if (auto u = GoogleUserInfo::fromJson(*info, &why))
                _userInfo = u;
            else
                say(QStringLiteral("Failed to restore user info: ") + why);
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("Failed to restore tokens: ") + QString::fromUtf8(e.what()));
    }
    say(QStringLiteral("Initialized, signed in: ") +
        (isSignedIn() ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<void> DesktopOAuthService::signOut() {
    ++_generation;
    _tokens.reset();
    _renewalRefused = false;
    _userInfo.reset();
    const auto error = co_await Platform::secureStore().remove(kTokensKey);
    if (error) say(QStringLiteral("Failed to remove stored tokens: ") + *error);
    auto& prefs = Platform::preferences();
    prefs.remove(kUserInfoKey);
    prefs.remove(kTokensKey);
    say(QStringLiteral("Signed out"));
}
