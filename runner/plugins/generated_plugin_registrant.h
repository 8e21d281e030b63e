#pragma once

class QMainWindow;

namespace vorel {

class PluginRegistry;

// Registers the Linux implementations of the platform plug-ins, in their fixed order.
void registerGeneratedPlugins(PluginRegistry& registry, QMainWindow* mainWindow);

// The plug-ins of a headless run of the background task, which has no window and shares the
// database, the preference store and the log with the application: the preference store keeps its
// changes in memory (the application alone writes that file).
void registerHeadlessPlugins(PluginRegistry& registry);

}  // namespace vorel
