// Benchmarks run with LORELIGHT_HOME in a temporary folder, the platform plug-ins registered and an
// offscreen application object, like the tests.
#include "Plugins.h"
#include "platform/PluginRegistry.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("LORELIGHT_HOME", home.path().toUtf8());
    registerPlugins(PluginRegistry::instance());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PluginRegistry::instance().clear();
    return 0;
}
