#pragma once

class QMainWindow;

namespace vorel {

class PluginRegistry;

// Registers the Linux implementations of the platform plug-ins, in their fixed order.
void registerGeneratedPlugins(PluginRegistry& registry, QMainWindow* mainWindow);

}  // namespace vorel
