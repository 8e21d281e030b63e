#include "core/ui/floating_layer_observer.h"

namespace vorel {

namespace {
FloatingLayerObserver::PanelControl& control() {
    static FloatingLayerObserver::PanelControl c;
    return c;
}
}  // namespace

void FloatingLayerObserver::setPanelControl(PanelControl c) { control() = std::move(c); }

void FloatingLayerObserver::didPush(const Route& route, const Route*) {
    if (!route.isPopup) return;
    const auto& c = control();
    if (c.isPanelOpen && c.isPanelOpen()) {
        m_panelWasOpen = true;
        if (c.setPanelOpen) c.setPanelOpen(false);
    }
    ++m_openPopups;
}

void FloatingLayerObserver::didPop(const Route& route, const Route*) {
    if (!route.isPopup) return;
    m_openPopups = m_openPopups > 0 ? m_openPopups - 1 : 0;
    if (m_openPopups == 0 && m_panelWasOpen) {
        m_panelWasOpen = false;
        const auto& c = control();
        if (c.setPanelOpen) c.setPanelOpen(true);
    }
}

}  // namespace vorel
