#pragma once

#include "core/ui/navigator_observer.h"
#include "platform/vorel_export.h"

#include <functional>

namespace vorel {

// Hides the floating creator panel while a dialog or popup is open and brings it back after the
// last one closed. Only popup routes count.
class VOREL_EXPORT FloatingLayerObserver final : public NavigatorObserver {
public:
    // How the observer reaches the floating panel; without it the observer only counts.
    struct PanelControl {
        std::function<bool()> isPanelOpen;
        std::function<void(bool)> setPanelOpen;
    };
    explicit FloatingLayerObserver(PanelControl control = {}) : m_control(std::move(control)) {}

    void didPush(const Route& route, const Route* previous) override;
    void didPop(const Route& route, const Route* previous) override;

    [[nodiscard]] int openPopups() const { return m_openPopups; }

private:
    PanelControl m_control;
    int m_openPopups = 0;
    bool m_panelWasOpen = false;
};

}  // namespace vorel
