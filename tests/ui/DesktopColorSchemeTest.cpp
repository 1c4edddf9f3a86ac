#include "ui/DesktopColorScheme.h"
#include "RunTask.h"
#include "ui/Theme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace {

// Test processes share one session bus and run side by side, so each fake portal has a name of its own.
QString fakeService() {
    return QStringLiteral("test.lorelight.portal.p%1").arg(QCoreApplication::applicationPid());
}
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

QVariant nested(uint value) {
    return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(value)))));
}

// The settings portal as a desktop runs it, on its own connection to the test's private session bus,
// answering Read the way the real one does (the value in a variant in a variant).
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit FakePortal(uint scheme)
        : scheme(scheme)
        , bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"))) {}
    ~FakePortal() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal")); }

    bool publish() {
        return bus.isConnected() && bus.registerObject(portalPath, this, QDBusConnection::ExportAllSlots) &&
               bus.registerService(fakeService());
    }
    void change(const QString& nameSpace, const QString& key, uint value) {
        scheme = value;
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(QVariant(value)));
        bus.send(signal);
    }

    uint scheme;
    int reads = 0;
    QDBusConnection bus;

public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        ++reads;
        if (nameSpace != appearance || key != colorSchemeKey) return QDBusVariant(QVariant(QString()));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme))));
    }
};

bool haveSessionBus() {
    return QDBusConnection::sessionBus().isConnected();
}

} // namespace

TEST(DesktopColorScheme, ReadsThePreferenceFromPortalValues) {
    struct Case {
        const char* what;
        QVariant value;
        std::optional<bool> dark;
    };
    const Case cases[] = {
        {"prefers dark", QVariant(1u), true},
        {"prefers light", QVariant(2u), false},
        {"no preference", QVariant(0u), std::nullopt},
        {"as Read answers it", nested(1), true},
        {"light as Read answers it", nested(2), false},
        {"signed", QVariant(1), true},
        {"unknown value", QVariant(7u), std::nullopt},
        {"not a number", QVariant(QStringLiteral("1")), std::nullopt},
        {"nothing", QVariant(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopColorScheme::prefersDark(c.value), c.dark) << c.what;
}

TEST(DesktopColorScheme, PaletteLightnessIsTheFallback) {
    QPalette light, dark;
    light.setColor(QPalette::Window, QColor(0xEFEFEF));
    dark.setColor(QPalette::Window, QColor(0x202020));
    EXPECT_FALSE(DesktopColorScheme::isDarkPalette(light));
    EXPECT_TRUE(DesktopColorScheme::isDarkPalette(dark));
}

TEST(DesktopColorScheme, FollowsThePortalAndItsChanges) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    FakePortal portal(1);
    ASSERT_TRUE(portal.publish());
    DesktopColorScheme scheme(QDBusConnection::sessionBus(), false, fakeService());
    QList<bool> seen;
    QObject::connect(&scheme, &DesktopColorScheme::darkChanged, [&](bool dark) { seen.append(dark); });
    scheme.start();
    ASSERT_TRUE(pumpUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, QList<bool>{true});
    EXPECT_EQ(portal.reads, 1);

    portal.change(QStringLiteral("org.gnome.desktop.interface"), colorSchemeKey, 2);
    portal.change(appearance, QStringLiteral("accent-color"), 2);
    portal.change(appearance, colorSchemeKey, 2);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (QList<bool>{true, false}));
    EXPECT_FALSE(scheme.isDark());

    // No preference falls back to the desktop palette's lightness given at construction.
    portal.change(appearance, colorSchemeKey, 1);
    portal.change(appearance, colorSchemeKey, 0);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (QList<bool>{true, false, true, false}));
}

TEST(DesktopColorScheme, WithoutAPortalTheFallbackHolds) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    DesktopColorScheme scheme(QDBusConnection::sessionBus(), true, fakeService() + QStringLiteral(".absent"));
    QList<bool> seen;
    QObject::connect(&scheme, &DesktopColorScheme::darkChanged, [&](bool dark) { seen.append(dark); });
    scheme.start();
    ASSERT_TRUE(pumpUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, QList<bool>{true});
}

TEST(DesktopColorScheme, ThemeFollowsTheDesktop) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    FakePortal portal(1);
    ASSERT_TRUE(portal.publish());
    Theme& theme = Theme::instance();
    theme.followDesktop(new DesktopColorScheme(QDBusConnection::sessionBus(), false, fakeService()));
    ASSERT_TRUE(pumpUntil([&] { return theme.isDark(); }));
    EXPECT_EQ(theme.colors().background, Theme::darkScheme().background);

    bool settled = false;
    QObject guard;
    QObject::connect(&theme, &Theme::settled, &guard, [&] { settled = true; });
    portal.change(appearance, colorSchemeKey, 2);
    ASSERT_TRUE(pumpUntil([&] { return settled; }));
    EXPECT_FALSE(theme.isDark());
    EXPECT_EQ(theme.colors().background, Theme::lightScheme().background);
}

#include "DesktopColorSchemeTest.moc"
