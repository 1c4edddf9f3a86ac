#include "DesktopColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");
constexpr uint prefersDarkValue = 1;
constexpr uint prefersLightValue = 2;
} // namespace

const QString DesktopColorScheme::portalService = QStringLiteral("org.freedesktop.portal.Desktop");

DesktopColorScheme::DesktopColorScheme(const QDBusConnection& bus, bool fallbackDark, const QString& service,
                                       QObject* parent)
    : QObject(parent)
    , _bus(bus)
    , _service(service)
    , _fallback(fallbackDark)
    , _dark(fallbackDark) {}

std::optional<bool> DesktopColorScheme::prefersDark(const QVariant& portalValue) {
    QVariant value = portalValue;
    // Settings.Read wraps the setting's variant in another variant; SettingChanged does not.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    const int type = value.metaType().id();
    if (type != QMetaType::UInt && type != QMetaType::Int) return std::nullopt;
    const uint scheme = value.toUInt();
    if (scheme == prefersDarkValue) return true;
    if (scheme == prefersLightValue) return false;
    return std::nullopt;
}

bool DesktopColorScheme::isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

void DesktopColorScheme::start() {
    _bus.connect(_service, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(_onSettingChanged(QDBusMessage)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(_service, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearance << colorScheme;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QVariant> reply = *w;
        // A change signalled while the read was under way is newer than its answer.
        if (_answered) return;
        _settle(reply.isError() ? QVariant() : reply.value());
    });
}

void DesktopColorScheme::_onSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() != 3 || args[0].toString() != appearance || args[1].toString() != colorScheme) return;
    _settle(args[2]);
}

void DesktopColorScheme::_settle(const QVariant& portalValue) {
    const bool dark = prefersDark(portalValue).value_or(_fallback);
    const bool first = !_answered;
    _answered = true;
    if (!first && dark == _dark) return;
    _dark = dark;
    emit darkChanged(dark);
}
