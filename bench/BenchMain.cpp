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
    // LORELIGHT_BENCH_HOME keeps the folders after the run, for a look with other tools.
    QTemporaryDir home;
    const QByteArray kept = qgetenv("LORELIGHT_BENCH_HOME");
    qputenv("LORELIGHT_HOME", kept.isEmpty() ? home.path().toUtf8() : kept);
    registerPlugins(PluginRegistry::instance());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PluginRegistry::instance().clear();
    return 0;
}
