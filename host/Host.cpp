#include "Host.h"

#include "AppRoot.h"
#include "HostWindow.h"
#include "Plugins.h"
#include "SingleInstance.h"
#include "platform/Platform.h"

#include <QApplication>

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
