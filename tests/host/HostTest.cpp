#include "Host.h"
#include "HostWindow.h"
#include "Plugins.h"
#include "RunTask.h"
#include "SingleInstance.h"
#include "platform/AppPaths.h"
#include "platform/PluginRegistry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

TEST(Host, TheWindowIsPlacedInsideTheScreensFreeArea) {
    struct Case {
        const char* name;
        QRect available;
        std::optional<QRect> remembered;
        QRect expected;
    };
    // The free area less the frame's allowance: 4 px at the sides and the bottom, 36 at the top.
    const QRect laptop(0, 0, 1280, 800);
    const Case cases[] = {
        {"first start: the default size, centred", laptop, std::nullopt, QRect(90, 36, 1100, 760)},
        {"first start on a small screen", QRect(0, 0, 1024, 600), std::nullopt, QRect(4, 36, 1016, 560)},
        {"remembered and fitting", laptop, QRect(200, 150, 900, 600), QRect(200, 150, 900, 600)},
        {"remembered past the right and bottom edges", laptop, QRect(1000, 700, 900, 600),
         QRect(376, 196, 900, 600)},
        {"remembered above and left of the area", laptop, QRect(-300, -20, 900, 600), QRect(4, 36, 900, 600)},
        {"remembered larger than the screen", laptop, QRect(0, 0, 2000, 1400), QRect(4, 36, 1272, 760)},
        {"remembered below the minimum size", laptop, QRect(100, 100, 200, 150), QRect(100, 100, 480, 480)},
        {"on a second screen", QRect(1280, 0, 1920, 1080), QRect(1500, 200, 800, 600),
         QRect(1500, 200, 800, 600)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostWindow::placement(c.available, c.remembered), c.expected) << c.name;
}

// The window the program opens: inside the screen's free area, no smaller than its minimum, and
// where it was left in the same data folder; another data folder starts from the default.
TEST(Host, TheWindowOpensWhereItWasLeftInTheSameDataFolder) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect left(QPoint(available.left() + 30, available.top() + 60), QSize(500, 490));
    {
        PluginRegistry registry;
        std::unique_ptr<HostWindow> window(Host::createMainWindow(registry, {}));
        EXPECT_TRUE(available.contains(window->geometry())) << available.width() << "x" << available.height();
        EXPECT_EQ(window->minimumSize(), HostWindow::kMinimumSize);
        window->show();
        window->setGeometry(left);
        pumpEvents(20ms);
        window->close();
    }
    {
        PluginRegistry registry;
        std::unique_ptr<HostWindow> window(Host::createMainWindow(registry, {}));
        EXPECT_EQ(window->geometry(), left);
    }
    QTemporaryDir elsewhere;
    const QString home = AppPaths::homeOverride();
    AppPaths::setHomeOverride(elsewhere.path());
    {
        PluginRegistry registry;
        std::unique_ptr<HostWindow> window(Host::createMainWindow(registry, {}));
        EXPECT_EQ(window->geometry(), HostWindow::placement(available, std::nullopt));
    }
    AppPaths::setHomeOverride(home);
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

namespace {
// Where the running instance's socket file is (a plain name lives in the temporary folder).
QString socketFile() {
    return QDir::tempPath() + QLatin1Char('/') + SingleInstance::socketName();
}

// A socket file that nobody listens on, as an instance leaves it while it is still starting, or
// when its socket went away under it.
bool putUnansweredSocketFile(const QString& path) {
    QFile::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    std::strncpy(addr.sun_path, p.constData(), sizeof addr.sun_path - 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

bool answers(const QString& name) {
    QLocalSocket probe;
    probe.connectToServer(name);
    return probe.waitForConnected(100);
}

bool waitUntilAnswering(RunningHost& host) {
    if (!host.process.waitForStarted(5000)) return false;
    qputenv("LORELIGHT_HOME", host.home.path().toUtf8());
    return pumpUntil([&] { return answers(SingleInstance::socketName()); }, 10s);
}
} // namespace

TEST(Host, ASecondStartNeverTakesTheDataFolderOfALiveInstance) {
    RunningHost host;
    ASSERT_TRUE(waitUntilAnswering(host));
    // The live instance does not answer (its socket file is one nobody listens on): the later start
    // must neither remove that file nor run beside it.
    const QString file = socketFile();
    ASSERT_TRUE(putUnansweredSocketFile(file));
    ASSERT_FALSE(answers(SingleInstance::socketName()));

    EXPECT_EQ(host.runSecond({QStringLiteral("lorelight://x")}), 1);
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(answers(SingleInstance::socketName()));
    EXPECT_EQ(host.process.state(), QProcess::Running);
}

TEST(Host, TheFolderOfAnInstanceThatDiedGoesToTheNextStart) {
    RunningHost dying;
    ASSERT_TRUE(waitUntilAnswering(dying));
    dying.process.kill();
    ASSERT_TRUE(dying.process.waitForFinished(5000));
    // Killed: the kernel frees the lock, the socket file stays behind.
    ASSERT_TRUE(QFileInfo::exists(socketFile()));
    ASSERT_FALSE(answers(SingleInstance::socketName()));

    SingleInstance next;
    EXPECT_EQ(next.start({}, 0), SingleInstance::Start::owner);
    EXPECT_TRUE(answers(SingleInstance::socketName()));
    // While it lives, nobody else gets the folder, and a later start hands over to it.
    SingleInstance other;
    QStringList received;
    QObject::connect(&next, &SingleInstance::urlReceived, [&](const QString& u) { received << u; });
    EXPECT_EQ(other.start({QStringLiteral("lorelight://y")}, 0), SingleInstance::Start::handedOff);
    EXPECT_TRUE(pumpUntil([&] { return !received.isEmpty(); }, 5s));
    EXPECT_EQ(received, QStringList{QStringLiteral("lorelight://y")});
    EXPECT_FALSE(other.ownsDataFolder());
}

// SIGTERM ends the program as closing the window does: exit code 0, and the window's place kept.
TEST(Host, SigtermEndsTheProgramAsClosingItsWindowDoes) {
    RunningHost host;
    ASSERT_TRUE(waitUntilAnswering(host));
    host.process.terminate();
    ASSERT_TRUE(host.process.waitForFinished(10000));
    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), 0);
    // A clean end takes its socket away, which a killed process leaves behind.
    EXPECT_FALSE(QFileInfo::exists(socketFile()));
    QFile preferences(host.home.filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(preferences.open(QIODevice::ReadOnly));
    EXPECT_TRUE(preferences.readAll().contains(HostWindow::kGeometryKey));
}
