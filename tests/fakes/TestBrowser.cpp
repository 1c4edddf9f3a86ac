#include "TestBrowser.h"

#include "MemorySecureStore.h"
#include "platform/Async.h"
#include "platform/PluginRegistry.h"

#include <QPointer>

QCoro::Task<bool> TestBrowser::openUrl(QUrl url) {
    opened << url;
    if (mode == Mode::Refuse) co_return false;
    if (mode == Mode::Ignore) co_return true;
    // The page loads after the opener has returned, as with a real browser.
    QPointer<TestBrowser> self(this);
    detach(
        [](QPointer<TestBrowser> me, QUrl u) -> QCoro::Task<void> {
            auto resp = co_await HttpClient::instance().get(u);
            if (me) me->visits.append({u, resp});
        }(self, url),
        QStringLiteral("TestBrowser"));
    co_return true;
}

TestBrowser* TestBrowser::install() {
    auto browser = std::make_unique<TestBrowser>();
    auto* raw = browser.get();
    PluginRegistry::instance().registerPlugin(QStringLiteral("DesktopUrlOpener"), std::move(browser));
    return raw;
}

MemorySecureStore* MemorySecureStore::install() {
    auto store = std::make_unique<MemorySecureStore>();
    auto* raw = store.get();
    PluginRegistry::instance().registerService(QStringLiteral("KeychainSecureStore"), std::move(store));
    return raw;
}
