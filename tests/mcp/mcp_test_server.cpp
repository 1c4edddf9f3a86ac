// Starts the assistant server on a free loopback port under the LORELIGHT_HOME it is given, prints
// the port on a line of its own and serves until it is killed (or for five minutes at most).

#include "Plugins.h"
#include "platform/Async.h"
#include "platform/PluginRegistry.h"
#include "platform/Scheduler.h"
#include "services/mcp/McpServerService.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("LORELIGHT_HOME")) {
        std::fprintf(stderr, "LORELIGHT_HOME must name a scratch folder\n");
        return 2;
    }
    registerPlugins(PluginRegistry::instance());
    McpServerService server(0);
    detach(
        [](McpServerService& s) -> QCoro::Task<void> {
            if (!co_await s.start()) {
                QCoreApplication::exit(1);
                co_return;
            }
            std::printf("%u\n", unsigned(s.port()));
            std::fflush(stdout);
        }(server),
        QStringLiteral("mcp_test_server"));
    Scheduler::instance().callLater(std::chrono::minutes(5), &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}
