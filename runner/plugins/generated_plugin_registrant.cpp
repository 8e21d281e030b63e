#include "plugins/generated_plugin_registrant.h"

#include "platform/plugin_registry.h"
#include "plugins/json_preference_store.h"
#include "plugins/xdg_path_provider.h"

#include <QMainWindow>

namespace vorel {

void registerGeneratedPlugins(PluginRegistry& registry, QMainWindow* mainWindow) {
    Q_UNUSED(mainWindow);
    auto paths = std::make_shared<XdgPathProvider>();
    registry.add<PathProvider>(paths);
    registry.add<PreferenceStore>(
        std::make_shared<JsonPreferenceStore>(paths->applicationSupportPath() + QStringLiteral("/preferences.json")));
}

}  // namespace vorel
