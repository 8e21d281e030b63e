#include "core/ui/app_window_listener.h"

#include "core/ui/window_manager_service.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"

namespace vorel {

void AppWindowListener::onWindowResized() { WindowManagerService::saveWindowBounds(); }

void AppWindowListener::onWindowMoved() { WindowManagerService::saveWindowBounds(); }

void AppWindowListener::onWindowClose() {
    WindowManagerService::saveWindowBounds();
    // The process may end right after the last window closes: do not leave the write pending.
    if (auto* store = plugin<PreferenceStore>()) store->flush();
}

}  // namespace vorel
