#include "PluginRegistry.h"

#include "PlatformInterfaces.h"

PluginRegistry& PluginRegistry::instance() {
    static PluginRegistry registry;
    return registry;
}

void PluginRegistry::add(const QString& key, bool listed, std::unique_ptr<Plugin> plugin) {
    for (auto& e : m_entries) {
        if (e.key == key) {
            e.plugin = std::move(plugin);
            e.listed = listed;
            return;
        }
    }
    m_entries.push_back(Entry{key, listed, std::move(plugin)});
}

void PluginRegistry::registerPlugin(const QString& key, std::unique_ptr<Plugin> plugin) {
    add(key, true, std::move(plugin));
}

void PluginRegistry::registerService(const QString& key, std::unique_ptr<Plugin> plugin) {
    add(key, false, std::move(plugin));
}

QStringList PluginRegistry::pluginKeys() const {
    QStringList keys;
    for (const auto& e : m_entries)
        if (e.listed) keys << e.key;
    return keys;
}

Plugin* PluginRegistry::plugin(const QString& key) const {
    for (const auto& e : m_entries)
        if (e.key == key) return e.plugin.get();
    return nullptr;
}

void PluginRegistry::setMethodCallHandler(const QString& channel, MethodCallHandler handler) {
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

MethodCallHandler PluginRegistry::methodCallHandler(const QString& channel) const {
    return m_handlers.value(channel);
}

void PluginRegistry::clear() {
    m_entries.clear();
    m_handlers.clear();
}
