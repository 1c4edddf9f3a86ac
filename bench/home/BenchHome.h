#pragma once
// Opens the prepared home of N notes (made by lorelight_home_bench) for a benchmark program: the
// data folder, the plug-ins, the note store and the index, in the order the app opens them.

#include "BenchAwait.h"
#include "Plugins.h"
#include "platform/PluginRegistry.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

inline bool openBenchHome(int n) {
    const QString homes = qEnvironmentVariable(
        "LORELIGHT_BENCH_HOMES", QCoreApplication::applicationDirPath() + QStringLiteral("/bench-homes"));
    const QString home = homes + QStringLiteral("/words-%1").arg(n);
    if (!QDir(home).exists()) {
        std::fprintf(stderr, "no home at %s: run lorelight_home_bench %d first\n", qPrintable(home), n);
        return false;
    }
    qputenv("LORELIGHT_HOME", home.toUtf8());
    registerPlugins(PluginRegistry::instance());
    awaitTask(MarkdownStorageService::instance().initialize());
    awaitTask(DatabaseService::instance().database());
    return true;
}
