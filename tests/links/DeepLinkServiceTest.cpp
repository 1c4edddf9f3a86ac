#include "services/links/DeepLinkService.h"

#include "FakeScheduler.h"
#include "Plugins.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "platform/Console.h"
#include "platform/PluginRegistry.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

auto& links() {
    return DeepLinkService::instance();
}

// The DeepLinkService lines on the console, without their time and level columns.
QStringList logged(const ConsoleCapture& console) {
    QStringList out;
    const QString tag = QStringLiteral("[DeepLinkService] ");
    for (const QString& l : console.lines())
        if (const qsizetype at = l.indexOf(tag); at >= 0) out << l.mid(at + tag.size());
    return out;
}

struct Calls {
    QStringList seen;
    void install() {
        links().setCallbacks([this](const QString& v) { seen << "open:" + v; },
                             [this](const QString& v) { seen << "search:" + v; },
                             [this](const QString& v) { seen << "create:" + v; });
    }
};

LinuxIncomingLinks* useSource(std::optional<QString> initial) {
    auto plugin = std::make_unique<LinuxIncomingLinks>(std::move(initial));
    auto* raw = plugin.get();
    PluginRegistry::instance().registerPlugin(QStringLiteral("LinuxIncomingLinks"), std::move(plugin));
    return raw;
}

} // namespace

TEST(DeepLinks, RoutesEveryFormOfTheSchemeAndLogsWithoutTheNotesText) {
    struct Case {
        const char* link;
        const char* call;  // "" when ignored
        QStringList lines; // after the route decision
    };
    const Case cases[] = {
        {"lorelight://entry/abc/extra",
         "open:abc",
         {"Handling: scheme=lorelight host=entry path=/abc/extra", "Open entry: abc"}},
        {"lorelight://entry", "", {"Handling: scheme=lorelight host=entry path="}},
        {"lorelight://entry/", "", {"Handling: scheme=lorelight host=entry path=/"}},
        {"lorelight://action/search",
         "search:",
         {"Handling: scheme=lorelight host=action path=/search", "Search: "}},
        {"lorelight://action/search?query=tea%20time",
         "search:tea time",
         {"Handling: scheme=lorelight host=action path=/search", "Search: tea time"}},
        {"lorelight://action/create?content=Buy%20milk%20%26%20eggs%0Anow+please",
         "create:Buy milk & eggs\nnow please",
         {"Handling: scheme=lorelight host=action path=/create", "Create note with content"}},
        {"lorelight://action/other", "", {"Handling: scheme=lorelight host=action path=/other"}},
        {"lorelight://elsewhere/x", "", {"Handling: scheme=lorelight host=elsewhere path=/x"}},
        {"https://example.com/entry/abc", "", {}},
    };
    Calls calls;
    calls.install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        calls.seen.clear();
        ConsoleCapture console;
        links()._handleUri(QUrl(QString::fromUtf8(c.link)));
        EXPECT_EQ(calls.seen, *c.call ? QStringList{QString::fromUtf8(c.call)} : QStringList{});
        EXPECT_EQ(logged(console), c.lines);
    }
}

TEST(DeepLinks, TheLaunchLinkWaitsHalfASecondAndLaterLinksComeAtOnce) {
    FakeScheduler fake;
    useSource(QStringLiteral("lorelight://action/create?content=secret%20plan#frag"));
    Calls calls;
    calls.install();
    ConsoleCapture console;
    runTask(links().initialize());
    EXPECT_EQ(logged(console), QStringList{"Initial link: lorelight://action/create"});
    fake.advance(499ms);
    EXPECT_TRUE(calls.seen.isEmpty());
    fake.advance(1ms);
    EXPECT_EQ(calls.seen, QStringList{"create:secret plan"});

    PluginRegistry::instance().require<IncomingLinksPlugin>().deliver(
        QStringLiteral("lorelight://entry/n1?x=private"));
    EXPECT_EQ(calls.seen, (QStringList{"create:secret plan", "open:n1"}));
    EXPECT_TRUE(logged(console).contains("Incoming link: lorelight://entry/n1"));
    for (const QString& line : console.lines())
        EXPECT_FALSE(line.contains("secret") || line.contains("private")) << line.toStdString();
}

// A link that comes before the home screen is ready is held, in order, and handed on when it is.
TEST(DeepLinks, LinksBeforeTheCallbacksAreHeldInOrder) {
    FakeScheduler fake;
    useSource(QStringLiteral("lorelight://action/create?content=first"));
    runTask(links().initialize());
    fake.advance(500ms);
    PluginRegistry::instance().require<IncomingLinksPlugin>().deliver(
        QStringLiteral("lorelight://action/search?query=q"));
    PluginRegistry::instance().require<IncomingLinksPlugin>().deliver(QStringLiteral("lorelight://entry/e2"));
    Calls calls;
    calls.install();
    EXPECT_EQ(calls.seen, (QStringList{"create:first", "search:q", "open:e2"}));
    calls.install();
    EXPECT_EQ(calls.seen.size(), 3) << "held links are handed on once";
}

TEST(DeepLinks, AMissingSourceIsLoggedAndStartUpGoesOn) {
    PluginRegistry::instance().clear();
    ConsoleCapture console;
    runTask(links().initialize());
    EXPECT_EQ(logged(console), QStringList{"Error getting initial link: no incoming-link source"});
}
