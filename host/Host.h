#pragma once

#include <QStringList>

class HostWindow;
class PluginRegistry;
class SingleInstance;

namespace Host {
// URLs among the program's arguments (anything with a scheme), in the given order.
QStringList urlArguments(const QStringList& arguments);

// Builds the window with the application's root widget and registers the plug-ins; every URL in
// `arguments` after the launch link is delivered to the incoming-link plug-in in order.
HostWindow* createMainWindow(PluginRegistry& registry, const QStringList& arguments);

// The whole program: hand off to a running instance or start one, and run until the last window
// closes. Returns the process exit code.
int run(int argc, char** argv);
} // namespace Host
