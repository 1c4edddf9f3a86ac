#pragma once
// Holds the platform plug-ins by key, in registration order, and the native handlers of the named
// method channels. Production code finds a plug-in by its interface.

#include "MethodChannel.h"

#include <QHash>
#include <QStringList>

#include <memory>
#include <vector>

class Plugin;

class PluginRegistry {
public:
    static PluginRegistry& instance();

    // Registers `plugin` under `key` (its class name). A key registered again replaces the plug-in
    // in place, keeping its position.
    void registerPlugin(const QString& key, std::unique_ptr<Plugin> plugin);
    // Services outside the host's plug-in list (secure store, clipboard); found the same way.
    void registerService(const QString& key, std::unique_ptr<Plugin> plugin);

    QStringList pluginKeys() const;
    Plugin* plugin(const QString& key) const;

    template <typename I> I* find() const {
        for (const auto& e : m_entries)
            if (auto* p = dynamic_cast<I*>(e.plugin.get())) return p;
        return nullptr;
    }
    // Like find(), but a missing plug-in is a programming error reported as an exception.
    template <typename I> I& require() const {
        if (auto* p = find<I>()) return *p;
        throw std::logic_error(std::string("platform plug-in not registered: ") + typeid(I).name());
    }

    void setMethodCallHandler(const QString& channel, MethodCallHandler handler);
    MethodCallHandler methodCallHandler(const QString& channel) const;

    // Drops every plug-in and handler (tests).
    void clear();

private:
    struct Entry {
        QString key;
        bool listed = true;
        std::unique_ptr<Plugin> plugin;
    };
    void add(const QString& key, bool listed, std::unique_ptr<Plugin> plugin);
    std::vector<Entry> m_entries;
    QHash<QString, MethodCallHandler> m_handlers;
};
