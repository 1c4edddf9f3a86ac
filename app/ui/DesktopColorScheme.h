#pragma once
// The desktop's light or dark preference, from the freedesktop settings portal
// (org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light, 0 has no preference),
// read once and then followed through the portal's SettingChanged signal. Where the portal is absent,
// does not answer, or has no preference, the fallback given at construction holds (the desktop
// palette's lightness, read before the app installs its own palette).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPalette>
#include <QVariant>

#include <optional>

class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    static const QString portalService; // the desktop's portal, the default `service`

    DesktopColorScheme(const QDBusConnection& bus, bool fallbackDark, const QString& service = portalService,
                       QObject* parent = nullptr);

    // Subscribes to changes, then asks for the current value; `darkChanged` follows the answer.
    void start();
    bool isDark() const { return _dark; }

    // The preference carried by a portal value (nested variants unwrapped); nothing for "no
    // preference" and for anything that is not a colour-scheme value.
    static std::optional<bool> prefersDark(const QVariant& portalValue);
    static bool isDarkPalette(const QPalette& palette);

signals:
    // On the first answer (or its failure) and on every change of the desktop's preference.
    void darkChanged(bool dark);

private slots:
    // The portal's SettingChanged signal (namespace, key, value). It takes the whole message: with
    // the value as a QDBusVariant parameter, Qt 6.4 connected the slot but did not call it.
    void _onSettingChanged(const QDBusMessage& message);

private:
    void _settle(const QVariant& portalValue);

    QDBusConnection _bus;
    QString _service;
    bool _fallback;
    bool _dark;
    bool _answered = false;
};
