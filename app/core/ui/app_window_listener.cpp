#include "core/ui/app_window_listener.h"

#include "core/ui/window_manager_service.h"
#include "storage/stores/preference_value_store.h"

namespace vorel {

AppWindowListener::AppWindowListener(PreferenceValueStore& preferences) : m_preferences(&preferences) {}

void AppWindowListener::onWindowResized() {
    if (m_preferences) WindowManagerService::saveWindowBounds(*m_preferences);
}

void AppWindowListener::onWindowMoved() {
    if (m_preferences) WindowManagerService::saveWindowBounds(*m_preferences);
}

void AppWindowListener::onWindowClose() {
    if (!m_preferences) return;
    WindowManagerService::saveWindowBounds(*m_preferences);
    // The process may end right after the last window closes: do not leave the write pending.
    m_preferences->flush();
}

}  // namespace vorel
