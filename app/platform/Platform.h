#pragma once
// Short ways to the registered platform plug-ins.

#include "PlatformInterfaces.h"
#include "PluginRegistry.h"

namespace Platform {
inline PreferenceStorePlugin& preferences() {
    return PluginRegistry::instance().require<PreferenceStorePlugin>();
}
inline SecureStorePlugin& secureStore() {
    return PluginRegistry::instance().require<SecureStorePlugin>();
}
inline UrlOpenerPlugin& urlOpener() {
    return PluginRegistry::instance().require<UrlOpenerPlugin>();
}
inline ConnectivityPlugin& connectivity() {
    return PluginRegistry::instance().require<ConnectivityPlugin>();
}
inline SharePlugin& share() {
    return PluginRegistry::instance().require<SharePlugin>();
}
inline ClipboardPlugin& clipboard() {
    return PluginRegistry::instance().require<ClipboardPlugin>();
}
inline FileSelectorPlugin& fileSelector() {
    return PluginRegistry::instance().require<FileSelectorPlugin>();
}
inline IncomingLinksPlugin& incomingLinks() {
    return PluginRegistry::instance().require<IncomingLinksPlugin>();
}
} // namespace Platform
