#include "Host.h"
#include "HostWindow.h"
#include "Plugins.h"
#include "RunTask.h"
#include "SingleInstance.h"
#include "platform/PluginRegistry.h"

#include <QApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Host, WindowKeepsItsGeometryWhenTheRootBecomesItsContent) {
    const QRect given(QPoint(40, 50), QSize(700, 500));
    HostWindow window(given);
    auto* root = new QWidget();
    root->setMinimumSize(300, 200);
    root->resize(1600, 1200);
    window.setRoot(root);
    window.show();
    pumpEvents(20ms);
    EXPECT_EQ(window.geometry(), given);
    EXPECT_EQ(window.centralWidget(), root);
}

TEST(Host, WindowShowsNoTitleText) {
    HostWindow window;
    EXPECT_TRUE(window.windowTitle().trimmed().isEmpty());
    // The title bar and its buttons stay: only the text is gone.
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST(Host, RegistersTheThirteenPluginsInOrder) {
    PluginRegistry registry;
    std::unique_ptr<HostWindow> window(Host::createMainWindow(registry, {}));
    const QStringList expected{QStringLiteral("LinuxIncomingLinks"),
                               QStringLiteral("NoOpAudioSession"),
                               QStringLiteral("QtConnectivity"),
                               QStringLiteral("DialogFileSelector"),
                               QStringLiteral("NoLocation"),
                               QStringLiteral("UnusedNativeSignIn"),
                               QStringLiteral("MultimediaAudioPlayer"),
                               QStringLiteral("StaticPackageInfo"),
                               QStringLiteral("RefusingAudioRecorder"),
                               QStringLiteral("DialogShare"),
                               QStringLiteral("JsonPreferenceStore"),
                               QStringLiteral("DatabasesFolder"),
                               QStringLiteral("DesktopUrlOpener")};
    EXPECT_EQ(registry.pluginKeys(), expected);
    EXPECT_NE(registry.find<IncomingLinksPlugin>(), nullptr);
    EXPECT_NE(registry.find<SecureStorePlugin>(), nullptr);
    EXPECT_NE(registry.find<ClipboardPlugin>(), nullptr);
    // None of the host's own plug-ins answers the model's channel; the model provider, registered
    // after them and outside their list, does.
    PluginRegistry hostOnly;
    registerPlugins(hostOnly);
    EXPECT_FALSE(hostOnly.methodCallHandler(QStringLiteral("lorelight/tag_generator")));
    EXPECT_NE(registry.plugin(QStringLiteral("ModelProvider")), nullptr);
    EXPECT_TRUE(registry.methodCallHandler(QStringLiteral("lorelight/tag_generator")));
}

TEST(Host, LaunchUrlsAreHandedOnUnchangedAndInOrder) {
    PluginRegistry registry;
    const QStringList args{QStringLiteral("--flag"), QStringLiteral("lorelight://entry/abc"),
                           QStringLiteral("https://example.com/x?y=1"),
                           QStringLiteral("lorelight://action/search?q=a%20b")};
    std::unique_ptr<HostWindow> window(Host::createMainWindow(registry, args));
    auto* links = dynamic_cast<LinuxIncomingLinks*>(registry.find<IncomingLinksPlugin>());
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->initialLink(), QStringLiteral("lorelight://entry/abc"));
    EXPECT_EQ(links->delivered(), (QStringList{QStringLiteral("https://example.com/x?y=1"),
                                               QStringLiteral("lorelight://action/search?q=a%20b")}));
}

TEST(Host, ClosingTheLastWindowEndsTheLoopWithZero) {
    QApplication::setQuitOnLastWindowClosed(true);
    auto* window = new HostWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setRoot(new QWidget());
    window->show();
    QTimer::singleShot(50, window, &QWidget::close);
    EXPECT_EQ(QApplication::exec(), 0);
}

namespace {
struct RunningHost {
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    RunningHost() {
        env.insert(QStringLiteral("LORELIGHT_HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(LORELIGHT_HOST_BINARY), {});
    }
    ~RunningHost() {
        process.kill();
        process.waitForFinished(5000);
    }
    int runSecond(const QStringList& args) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(LORELIGHT_HOST_BINARY), args);
        if (!second.waitForFinished(10000)) return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
    }
    QByteArray output;
    bool waitForOutput(const QByteArray& needle) {
        return pumpUntil(
            [&] {
                output += process.readAllStandardError();
                return output.contains(needle);
            },
            10s);
    }
};
} // namespace

TEST(Host, SecondStartHandsItsUrlToTheRunningInstanceAndExitsZero) {
    RunningHost host;
    ASSERT_TRUE(host.process.waitForStarted(5000));
    // The instance is up once its socket answers.
    qputenv("LORELIGHT_HOME", host.home.path().toUtf8());
    const QString name = SingleInstance::socketName();
    ASSERT_TRUE(pumpUntil(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(name);
            return probe.waitForConnected(100);
        },
        10s));

    EXPECT_EQ(host.runSecond({QStringLiteral("lorelight://x")}), 0);
    EXPECT_TRUE(host.waitForOutput("IncomingLinks: received lorelight://x\n")) << host.output.toStdString();
    EXPECT_EQ(host.runSecond({QStringLiteral("https://example.com/page?a=1&b=2")}), 0);
    EXPECT_TRUE(host.waitForOutput("IncomingLinks: received https://example.com/page?a=1&b=2\n"))
        << host.output.toStdString();
    EXPECT_EQ(host.process.state(), QProcess::Running);
}
