// Renders the registered screens into <out>/<name>-light.png and <name>-dark.png.
// Usage: lorelight_screenshots [out folder, default build/screenshots] [names...]
#include "Plugins.h"
#include "ScreenshotRegistry.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/PluginRegistry.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {
constexpr QSize windowSize(1280, 800);
constexpr qint64 readyLimitMs = 10000;

// Lets layouts, queued calls and loads settle; bounded by `readyLimitMs` of real time.
bool settle(QWidget* widget, const ScreenshotRegistry::Ready& ready) {
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < 5; ++round)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    while (ready && !ready(widget)) {
        if (clock.elapsed() > readyLimitMs) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    return true;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("LORELIGHT_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    registerPlugins(PluginRegistry::instance());
    // The weekly media clean-up would otherwise run on the fresh home midway and sweep the pictures
    // of the notes a screen holds unsaved (the editor's) before their dark shot.
    Platform::preferences().setInt(QStringLiteral("last_orphan_cleanup_ms"), Clock::instance().epochMs());

    QStringList args = app.arguments().mid(1);
    const QString out = args.isEmpty() ? QStringLiteral("build/screenshots") : args.takeFirst();
    QDir().mkpath(out);

    Theme& theme = Theme::instance();
    theme.installStyleSheet(app);
    int failures = 0;
    for (const auto& entry : ScreenshotRegistry::entries()) {
        if (!args.isEmpty() && !args.contains(entry.name)) continue;
        for (const bool dark : {false, true}) {
            theme.setDark(dark, false);
            QWidget* widget = entry.make();
            widget->resize(windowSize);
            widget->show();
            if (!settle(widget, entry.ready))
                std::fprintf(stderr, "%s: not ready after %lld ms, saved as it was\n", qPrintable(entry.name),
                             readyLimitMs);
            const QString file = QDir(out).filePath(
                entry.name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
            if (widget->grab().save(file)) {
                std::printf("%s\n", qPrintable(file));
            } else {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failures;
            }
            delete widget;
            QApplication::processEvents();
        }
    }
    PluginRegistry::instance().clear();
    return failures ? 1 : 0;
}
