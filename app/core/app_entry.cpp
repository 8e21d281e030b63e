// The two C entry points through which the runner enters App.
#include "core/startup.h"
#include "core/vorel_export.h"
#include "platform/plugin_registry.h"

namespace vorel {

PluginRegistry& pluginRegistry() {
    static PluginRegistry registry;
    return registry;
}

}  // namespace vorel

extern "C" {

VOREL_EXPORT vorel::PluginRegistry* vorel_app_registry_ptr() { return &vorel::pluginRegistry(); }

VOREL_EXPORT int vorel_app_main() {
    vorel::Startup::main();
    return 0;
}

}
