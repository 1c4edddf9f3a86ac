#include "Host.h"

#include "AppRoot.h"
#include "HostWindow.h"
#include "ModelProvider.h"
#include "Plugins.h"
#include "SingleInstance.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// SIGTERM ends the program as closing its window does: the handler only wakes the event loop.
int termPipe[2] = {-1, -1};
void onTerm(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(termPipe[1], &byte, 1);
}

void closeOnTerm(QApplication& app) {
    if (::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, []() {
        char byte = 0;
        while (::read(termPipe[0], &byte, 1) > 0) {
        }
        QApplication::closeAllWindows();
    });
    struct sigaction action {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}
} // namespace

QStringList Host::urlArguments(const QStringList& arguments) {
    QStringList urls;
    for (const QString& a : arguments)
        if (a.contains(QStringLiteral("://")) || a.startsWith(QStringLiteral("lorelight:"))) urls << a;
    return urls;
}

HostWindow* Host::createMainWindow(PluginRegistry& registry, const QStringList& arguments) {
    // The plug-ins come first: parts of the window read the app-wide state holders as they are made,
    // and those start on the platform's plug-ins.
    registerPlugins(registry, arguments);
    // The model is no plug-in of the host's own: its provider comes after the host's thirteen.
    registerModelProvider(registry);
    // Where the window was left in this data folder, kept inside the screen's free area.
    auto* store = registry.find<PreferenceStorePlugin>();
    const HostWindow::Placement start = HostWindow::startPlacement(store);
    auto* window = new HostWindow(start.geometry);
    if (start.maximized) window->setWindowState(Qt::WindowMaximized);
    window->rememberIn(store);
    window->setRoot(LorelightApp::createRootWidget());
    LorelightApp::main();
    // The first URL is the launch link the deep-link listener asks for; the rest arrive as links.
    if (auto* links = registry.find<IncomingLinksPlugin>())
        for (const QString& url : urlArguments(arguments).mid(1))
            links->deliver(url);
    return window;
}

int Host::run(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lorelight"));
    QApplication::setOrganizationName(QStringLiteral("Lorelight"));
    QApplication::setQuitOnLastWindowClosed(true);
    closeOnTerm(app);

    const QStringList urls = urlArguments(QApplication::arguments().mid(1));
    if (SingleInstance::handOff(urls, 500)) return 0;

    SingleInstance instance;
    instance.listen();

    PluginRegistry& registry = PluginRegistry::instance();
    HostWindow* window = createMainWindow(registry, urls);
    auto* links = registry.find<IncomingLinksPlugin>();
    QObject::connect(&instance, &SingleInstance::urlReceived, links, &IncomingLinksPlugin::deliver);
    QObject::connect(&instance, &SingleInstance::activationRequested, window, [window]() {
        window->show();
        window->raise();
        window->activateWindow();
    });
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    const int code = app.exec();
    registry.clear();
    return code;
}
