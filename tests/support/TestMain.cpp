#include "TestEnvironment.h"

#include "Plugins.h"
#include "platform/AppPaths.h"
#include "platform/PluginRegistry.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
QTemporaryDir* g_home = nullptr;
}

QString TestEnvironment::home() {
    return g_home->path();
}

void TestEnvironment::reset() {
    QDir(g_home->path()).removeRecursively();
    QDir().mkpath(g_home->path());
    PluginRegistry::instance().clear();
    registerPlugins(PluginRegistry::instance());
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir home;
    g_home = &home;
    qputenv("LORELIGHT_HOME", home.path().toUtf8());
    // No test reaches a model server that runs on this machine: the window's provider finds none
    // unless a test points it at its own fake.
    if (qEnvironmentVariableIsEmpty("LORELIGHT_BASE_MODEL_SERVER"))
        qputenv("LORELIGHT_BASE_MODEL_SERVER", "http://127.0.0.1:9");
    registerPlugins(PluginRegistry::instance());

    const int result = RUN_ALL_TESTS();
    PluginRegistry::instance().clear();
    return result;
}
