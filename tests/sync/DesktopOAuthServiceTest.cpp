#include "services/sync/DesktopOAuthService.h"
#include "FakeGoogleServer.h"
#include "MemorySecureStore.h"
#include "Plugins.h"
#include "RunTask.h"
#include "TestBrowser.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "platform/PluginRegistry.h"
#include "services/sync/GoogleEndpoints.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
DesktopOAuthService makeService() {
    return DesktopOAuthService(OAuthCredentials::fromSettings(),
                               {QStringLiteral("email"), QString::fromLatin1(GoogleEndpoints::kDriveScope)},
                               0);
}

template <typename T> struct Running { std::optional<T> value; };
Running<bool>* startSignIn(DesktopOAuthService& svc) {
    auto* r = new Running<bool>;
    detach([](DesktopOAuthService* s,
              Running<bool>* out) -> QCoro::Task<void> { out->value = co_await s->signIn(); }(&svc, r),
           QStringLiteral("test"));
    return r;
}

QString storedTokenJson(qint64 expiresAtMs, const QString& access, const std::optional<QString>& refresh) {
    OAuthTokens t;
    t.accessToken = access;
    t.refreshToken = refresh;
    t.expiresAt = QDateTime::fromMSecsSinceEpoch(expiresAtMs);
    return QString::fromStdString(t.toJson());
}
} // namespace

// The whole flow against the real Secret Service: browser, callback, PKCE exchange, profile, and
// a second instance restoring what the first stored.
TEST(DesktopOAuth, SignInEndToEndStoresTokensInTheKeyring) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    FakeGoogleServer google;
    auto* browser = TestBrowser::install();
    ConsoleCapture console;
    auto svc = makeService();

    ASSERT_TRUE(runTask(svc.signIn()));

    ASSERT_EQ(browser->opened.size(), 1);
    const QUrl opened = browser->opened[0];
    EXPECT_EQ(opened.path(), QStringLiteral("/o/oauth2/auth"));
    QStringList keys;
    for (const auto& item : QUrlQuery(opened).queryItems())
        keys << item.first;
    EXPECT_EQ(keys, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "access_type",
                                 "prompt", "state", "code_challenge", "code_challenge_method"}));
    QUrlQuery q(opened);
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded),
              QStringLiteral("email https://www.googleapis.com/auth/drive"));
    EXPECT_TRUE(q.queryItemValue("redirect_uri", QUrl::FullyDecoded).startsWith("http://127.0.0.1:"));
    EXPECT_TRUE(q.queryItemValue("redirect_uri", QUrl::FullyDecoded).endsWith("/callback"));
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
    EXPECT_EQ(q.queryItemValue("access_type"), QStringLiteral("offline"));
    EXPECT_EQ(q.queryItemValue("prompt"), QStringLiteral("consent"));
    EXPECT_EQ(google.exchanges, 1); // the fake checks the verifier against the challenge

    ASSERT_TRUE(pumpUntil([&] { return !browser->visits.isEmpty(); }));
    EXPECT_EQ(browser->visits[0].response.body, DesktopOAuthService::successPage());
    EXPECT_EQ(browser->visits[0].response.header("Content-Type"), QByteArray("text/html; charset=utf-8"));

    EXPECT_TRUE(svc.isSignedIn());
    ASSERT_TRUE(svc.userInfo());
    EXPECT_EQ(svc.userInfo()->email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(
        Platform::preferences().getString("google_user_info"),
        QStringLiteral(
            R"({"email":"ada@example.com","display_name":"Ada Lovelace","photo_url":"https://example.com/ada.png"})"));
    EXPECT_FALSE(Platform::preferences().containsKey("google_oauth_tokens"));
    EXPECT_TRUE(console.contains("DesktopOAuth: Received callback: /callback"));
    EXPECT_TRUE(console.contains("DesktopOAuth: Sign in successful for ada@example.com"));
    for (const QString& line : console.lines())
        EXPECT_FALSE(line.contains("4/code")) << line.toStdString();

    // The server goes a second after it answered.
    ASSERT_TRUE(pumpUntil([&] { return !svc.isWaitingForBrowser(); }, 5s));

    auto again = makeService();
    runTask(again.initialize());
    ASSERT_TRUE(again.tokens());
    EXPECT_EQ(again.tokens()->accessToken, svc.tokens()->accessToken);
    EXPECT_EQ(again.tokens()->refreshToken, svc.tokens()->refreshToken);
    runTask(again.signOut());
    EXPECT_FALSE(runTask(Platform::secureStore().read(DesktopOAuthService::tokensKey())).value.has_value());
}

TEST(DesktopOAuth, RefusedSignInsEndFalseWithNothingHeld) {
    struct Case {
        const char* name;
        std::function<void(FakeGoogleServer&, TestBrowser&)> setup;
        const char* pageMustContain; // nullptr: no page is expected
        const char* consoleLine;
        const char* reason; // what the person is told
    };
    const std::vector<Case> cases = {
        {"error parameter with markup",
         [](FakeGoogleServer& g, TestBrowser&) {
             g.authorize = FakeGoogleServer::Authorize::Deny;
             g.denyError = "<b>access_denied</b>";
         },
         "<p>Error: &lt;b&gt;access_denied&lt;/b&gt;</p>", "DesktopOAuth: No authorization code received",
         "Authorization refused: <b>access_denied</b>"},
        {"wrong state",
         [](FakeGoogleServer& g, TestBrowser&) { g.authorize = FakeGoogleServer::Authorize::WrongState; },
         "<p>Error: Unknown error</p>", "DesktopOAuth: No authorization code received",
         "Authorization failed"},
        {"no code, no error",
         [](FakeGoogleServer& g, TestBrowser&) { g.authorize = FakeGoogleServer::Authorize::NoCode; },
         "<title>Sign In Failed</title>", "DesktopOAuth: No authorization code received",
         "Authorization failed"},
        {"token endpoint refuses", [](FakeGoogleServer& g, TestBrowser&) { g.tokenStatus = 400; },
         "<title>Sign In Successful</title>",
         "DesktopOAuth: Token exchange failed: {\"error\":\"invalid_grant\"}",
         "Token exchange failed (HTTP 400)"},
        {"browser does not open",
         [](FakeGoogleServer&, TestBrowser& b) { b.mode = TestBrowser::Mode::Refuse; }, nullptr,
         "DesktopOAuth: Failed to launch browser", "Failed to launch browser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGoogleServer google;
        auto* browser = TestBrowser::install();
        auto* store = MemorySecureStore::install();
        c.setup(google, *browser);
        ConsoleCapture console;
        auto svc = makeService();
        EXPECT_FALSE(runTask(svc.signIn()));
        EXPECT_FALSE(svc.tokens());
        EXPECT_FALSE(svc.isSignedIn());
        EXPECT_TRUE(store->values.isEmpty());
        EXPECT_TRUE(console.contains(c.consoleLine)) << console.lines().join("\n").toStdString();
        EXPECT_EQ(svc.lastSignInError(), QString(c.reason));
        if (c.pageMustContain) {
            ASSERT_TRUE(pumpUntil([&] { return !browser->visits.isEmpty(); }));
            EXPECT_TRUE(browser->visits[0].response.body.contains(c.pageMustContain))
                << browser->visits[0].response.body.toStdString();
        }
        ASSERT_TRUE(pumpUntil([&] { return !svc.isWaitingForBrowser(); }, 5s));
    }
}

TEST(DesktopOAuth, SecureStoreThatCannotSaveFailsTheSignInAndNothingFallsBack) {
    FakeGoogleServer google;
    TestBrowser::install();
    auto* store = MemorySecureStore::install();
    store->writeError = QStringLiteral("The keyring is locked");
    ConsoleCapture console;
    auto svc = makeService();
    EXPECT_FALSE(runTask(svc.signIn()));
    EXPECT_FALSE(svc.tokens());
    EXPECT_FALSE(svc.userInfo());
    EXPECT_FALSE(svc.isSignedIn());
    auto& prefs = Platform::preferences();
    prefs.reload();
    EXPECT_FALSE(prefs.containsKey("google_oauth_tokens"));
    EXPECT_FALSE(prefs.containsKey("google_user_info"));
    EXPECT_TRUE(
        console.contains("DesktopOAuth: Sign in failed: could not store the tokens: The keyring is locked"));
}

TEST(DesktopOAuth, CallbackPathsAndTheFirstAnswerSettles) {
    FakeGoogleServer google;
    auto* browser = TestBrowser::install();
    browser->mode = TestBrowser::Mode::Ignore;
    MemorySecureStore::install();
    auto svc = makeService();
    auto* running = startSignIn(svc);
    ASSERT_TRUE(pumpUntil([&] { return !browser->opened.isEmpty(); }));
    const QUrlQuery q(browser->opened[0]);
    const QUrl callback(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    const QString state = q.queryItemValue("state", QUrl::FullyDecoded);
    auto at = [&](const QString& pathAndQuery) {
        QUrl u = callback;
        u.setPath(pathAndQuery.section('?', 0, 0));
        u.setQuery(pathAndQuery.section('?', 1));
        return runTask(HttpClient::instance().get(u));
    };

    const auto icon = at("/favicon.ico");
    EXPECT_EQ(icon.status, 404);
    EXPECT_FALSE(running->value.has_value());

    const auto first =
        at("/?code=" + google.mintCode(q.queryItemValue("code_challenge")) + "&state=" + state);
    EXPECT_EQ(first.body, DesktopOAuthService::successPage());
    ASSERT_TRUE(pumpUntil([&] { return running->value.has_value(); }));
    ASSERT_TRUE(*running->value);

    // Before the server closes a later callback still gets its page but changes nothing.
    const QString access = svc.tokens()->accessToken;
    const auto late = at("/callback?error=late");
    EXPECT_TRUE(late.body.contains("Sign In Failed"));
    EXPECT_EQ(svc.tokens()->accessToken, access);
    EXPECT_EQ(google.exchanges, 1);
    delete running;
}

// A refused callback is answered like an accepted one: the server stays a second for the browser's
// follow-up requests, then goes.
TEST(DesktopOAuth, RefusedCallbackStillAnswersTheBrowserForASecond) {
    FakeGoogleServer google;
    auto* browser = TestBrowser::install();
    browser->mode = TestBrowser::Mode::Ignore;
    MemorySecureStore::install();
    auto svc = makeService();
    std::unique_ptr<Running<bool>> running(startSignIn(svc));
    ASSERT_TRUE(pumpUntil([&] { return !browser->opened.isEmpty(); }));
    const QUrlQuery q(browser->opened[0]);
    QUrl callback(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    callback.setQuery("error=access_denied&state=" + q.queryItemValue("state", QUrl::FullyDecoded));
    const auto refused = runTask(HttpClient::instance().get(callback));
    EXPECT_TRUE(refused.body.contains("<p>Error: access_denied</p>"));
    ASSERT_TRUE(pumpUntil([&] { return running->value.has_value(); }));
    EXPECT_FALSE(*running->value);

    QUrl icon = callback;
    icon.setPath("/favicon.ico");
    icon.setQuery(QString());
    const auto followUp = runTask(HttpClient::instance().get(icon));
    EXPECT_EQ(followUp.status, 404) << followUp.error.toStdString();
    EXPECT_TRUE(svc.isWaitingForBrowser());
    ASSERT_TRUE(pumpUntil([&] { return !svc.isWaitingForBrowser(); }, 5s));
}

TEST(DesktopOAuth, NoAnswerWithinFiveMinutesTimesOut) {
    FakeScheduler fake;
    FakeGoogleServer google;
    auto* browser = TestBrowser::install();
    browser->mode = TestBrowser::Mode::Ignore;
    ConsoleCapture console;
    auto svc = makeService();
    EXPECT_FALSE(runTask(svc.signIn()));
    EXPECT_EQ(fake.elapsedMs(), 300000);
    EXPECT_TRUE(console.contains("DesktopOAuth: Authorization timed out"));
    EXPECT_FALSE(svc.isWaitingForBrowser());
}

// The service may go while its sign-in still waits for the browser: the wait ends without it.
TEST(DesktopOAuth, ServiceDestroyedWhileWaitingForTheBrowser) {
    FakeScheduler fake;
    FakeGoogleServer google;
    auto* browser = TestBrowser::install();
    browser->mode = TestBrowser::Mode::Ignore;
    MemorySecureStore::install();
    auto svc = std::make_unique<DesktopOAuthService>(OAuthCredentials::fromSettings(),
                                                     QStringList{QStringLiteral("email")}, 0);
    std::unique_ptr<Running<bool>> running(startSignIn(*svc));
    ASSERT_TRUE(pumpUntil([&] { return !browser->opened.isEmpty(); }));
    svc.reset();
    fake.advance(301s);
    ASSERT_TRUE(pumpUntil([&] { return running->value.has_value(); }));
    EXPECT_FALSE(*running->value);
}

// An expired access token with a refresh token is still a signed-in account; the first use
// renews it, once.
TEST(DesktopOAuth, ExpiredTokenIsRefreshedOnceOnFirstUse) {
    FakeGoogleServer google;
    auto* store = MemorySecureStore::install();
    const QString refresh = google.issueRefreshToken();
    const qint64 past = QDateTime::currentMSecsSinceEpoch() - 1000;
    store->values.insert(DesktopOAuthService::tokensKey(), storedTokenJson(past, "old-access", refresh));
    google.tokenStatus = 503; // the renewal during start-up fails (offline start)
    ConsoleCapture console;
    auto svc = makeService();
    runTask(svc.initialize());
    EXPECT_TRUE(console.contains("DesktopOAuth: Token refresh failed: "));
    EXPECT_TRUE(console.contains("DesktopOAuth: Initialized, signed in: true"));
    EXPECT_TRUE(svc.isSignedIn());
    EXPECT_EQ(store->values.value(DesktopOAuthService::tokensKey()),
              storedTokenJson(past, "old-access", refresh));

    google.tokenStatus = 200;
    const auto first = runTask(svc.getValidAccessToken());
    const auto second = runTask(svc.getValidAccessToken());
    ASSERT_TRUE(first);
    EXPECT_NE(*first, QStringLiteral("old-access"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(google.refreshes, 1);
    EXPECT_EQ(svc.tokens()->refreshToken, refresh);
    EXPECT_FALSE(svc.tokens()->isExpired());
    EXPECT_TRUE(store->values.value(DesktopOAuthService::tokensKey()).contains(*first));
}

TEST(DesktopOAuth, TokenAnswersSetExpiryAndKeepTheRefreshToken) {
    FakeGoogleServer google;
    TestBrowser::install();
    MemorySecureStore::install();
    google.expiresIn.reset();
    google.refreshSendsNewRefreshToken = true;
    auto svc = makeService();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(runTask(svc.signIn()));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const qint64 expires = svc.tokens()->expiresAt.toMSecsSinceEpoch();
    EXPECT_GE(expires, before + 3540 * 1000);
    EXPECT_LE(expires, after + 3540 * 1000);

    const auto refresh = svc.tokens()->refreshToken;
    ASSERT_TRUE(runTask(svc.refreshAccessToken()));
    EXPECT_EQ(svc.tokens()->refreshToken, refresh);
}

TEST(DesktopOAuth, RestoreMovesTokensOutOfThePreferencesAndRejectsBadJson) {
    FakeGoogleServer google;
    auto& prefs = Platform::preferences();
    const QString json =
        storedTokenJson(QDateTime::currentMSecsSinceEpoch() + 3600000, "a1", QStringLiteral("r1"));

    { // moved when the secure store takes it
        auto* store = MemorySecureStore::install();
        prefs.setString("google_oauth_tokens", json);
        auto svc = makeService();
        runTask(svc.initialize());
        EXPECT_TRUE(svc.isSignedIn());
        EXPECT_EQ(store->values.value(DesktopOAuthService::tokensKey()), json);
        EXPECT_FALSE(prefs.containsKey("google_oauth_tokens"));
    }
    { // kept where it is (and used) while the secure store refuses it
        auto* store = MemorySecureStore::install();
        store->writeError = QStringLiteral("locked");
        prefs.setString("google_oauth_tokens", json);
        auto svc = makeService();
        runTask(svc.initialize());
        EXPECT_TRUE(svc.isSignedIn());
        EXPECT_TRUE(prefs.containsKey("google_oauth_tokens"));
        prefs.remove("google_oauth_tokens");
    }
    { // no access token: not restored
        auto* store = MemorySecureStore::install();
        store->values.insert(DesktopOAuthService::tokensKey(), R"({"refresh_token":"r","expires_at":1})");
        prefs.setString("google_user_info", R"({"display_name":"x"})");
        ConsoleCapture console;
        auto svc = makeService();
        runTask(svc.initialize());
        EXPECT_FALSE(svc.isSignedIn());
        EXPECT_FALSE(svc.userInfo());
        EXPECT_TRUE(console.contains("DesktopOAuth: Failed to restore tokens: access_token missing"));
        EXPECT_TRUE(console.contains("DesktopOAuth: Failed to restore user info: email missing"));
    }
}

TEST(DesktopOAuth, SignOutForgetsTokensAndProfileOnly) {
    FakeGoogleServer google;
    TestBrowser::install();
    auto* store = MemorySecureStore::install();
    auto& prefs = Platform::preferences();
    prefs.setString("memory_dismissed_date", "2026-06-15");
    auto svc = makeService();
    ASSERT_TRUE(runTask(svc.signIn()));
    runTask(svc.signOut());
    EXPECT_FALSE(svc.isSignedIn());
    EXPECT_FALSE(svc.userInfo());
    EXPECT_FALSE(store->values.contains(DesktopOAuthService::tokensKey()));
    EXPECT_FALSE(prefs.containsKey("google_user_info"));
    EXPECT_EQ(prefs.getString("memory_dismissed_date"), QStringLiteral("2026-06-15"));
    EXPECT_FALSE(runTask(svc.getValidAccessToken()));
}

namespace {
// Points the application at another data folder: its preferences are read from there.
struct DataFolder {
    QTemporaryDir dir;
    DataFolder() { use(dir.path()); }
    ~DataFolder() { use(QString()); }
    static void use(const QString& home) {
        AppPaths::setHomeOverride(home);
        PluginRegistry::instance().clear();
        registerPlugins(PluginRegistry::instance());
    }
};
} // namespace

// Against the real Secret Service, which every data folder of the account shares: the tokens are
// this data folder's. Another folder in the same keyring session is signed out (no empty e-mail
// line), the first one still signed in; a folder signed in before the tokens had a key of their own
// takes the tokens under the shared name once, and a fresh folder never does.
TEST(DesktopOAuth, TokensInTheKeyringBelongToTheirDataFolder) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    FakeGoogleServer google;
    TestBrowser::install();
    {
        auto first = makeService();
        ASSERT_TRUE(runTask(first.signIn()));
    }
    {
        DataFolder other;
        TestBrowser::install();
        auto svc = makeService();
        runTask(svc.initialize());
        EXPECT_FALSE(svc.isSignedIn());
        EXPECT_FALSE(svc.tokens());
        EXPECT_FALSE(svc.userInfo());
    }
    {
        auto again = makeService();
        runTask(again.initialize());
        EXPECT_TRUE(again.isSignedIn());
        ASSERT_TRUE(again.userInfo());
        EXPECT_EQ(again.userInfo()->email, QStringLiteral("ada@example.com"));
        runTask(again.signOut());
    }

    // Tokens under the shared name, as an earlier version kept them.
    const QString shared = storedTokenJson(QDateTime::currentMSecsSinceEpoch() + 3600000, "shared-access",
                                           google.issueRefreshToken());
    ASSERT_FALSE(runTask(Platform::secureStore().write(DesktopOAuthService::kTokensKey, shared)));
    {
        DataFolder fresh;
        auto svc = makeService();
        runTask(svc.initialize());
        EXPECT_FALSE(svc.isSignedIn());
        EXPECT_EQ(runTask(Platform::secureStore().read(DesktopOAuthService::kTokensKey)).value, shared);
    }
    {
        DataFolder signedInBefore;
        Platform::preferences().setString(DesktopOAuthService::kUserInfoKey,
                                          R"({"email":"ada@example.com"})");
        auto svc = makeService();
        runTask(svc.initialize());
        EXPECT_TRUE(svc.isSignedIn());
        EXPECT_EQ(svc.tokens()->accessToken, QStringLiteral("shared-access"));
        EXPECT_EQ(runTask(Platform::secureStore().read(DesktopOAuthService::tokensKey())).value, shared);
        EXPECT_FALSE(runTask(Platform::secureStore().read(DesktopOAuthService::kTokensKey)).value);
        runTask(svc.signOut());
        EXPECT_FALSE(runTask(Platform::secureStore().read(DesktopOAuthService::tokensKey())).value);
    }
}
