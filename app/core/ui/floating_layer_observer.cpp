/*
 * Counts open popup routes, closing an open panel when one is pushed and reopening it once the
 * count is back at zero.
 */
#include "core/ui/floating_layer_observer.h"

namespace vorel {

void FloatingLayerObserver::didPush(const Route& route, const Route*) {
    if (!route.isPopup) return;
    if (m_control.isPanelOpen && m_control.isPanelOpen()) {
        m_panelWasOpen = true;
        if (m_control.setPanelOpen) m_control.setPanelOpen(false);
    }
    ++m_openPopups;
}

void FloatingLayerObserver::didPop(const Route& route, const Route*) {
    if (!route.isPopup) return;
    // A pop without a counted push leaves the count at 0.
    m_openPopups = m_openPopups > 0 ? m_openPopups - 1 : 0;
    if (m_openPopups == 0 && m_panelWasOpen) {
        m_panelWasOpen = false;
        if (m_control.setPanelOpen) m_control.setPanelOpen(true);
    }
}

}  // namespace vorel
