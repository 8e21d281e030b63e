#pragma once

#include "core/ui/navigator_observer.h"
#include "platform/vorel_export.h"

#include <functional>

namespace vorel {

// Hides the floating creator panel while a dialog or popup is open and brings it back after the
// last one closed. Only popup routes count.
class VOREL_EXPORT FloatingLayerObserver final : public NavigatorObserver {
public:
    // How the observer reaches the floating panel. The floating ball installs it when it exists;
    // without it the observer only counts.
    struct PanelControl {
        std::function<bool()> isPanelOpen;
        std::function<void(bool)> setPanelOpen;
    };
    static void setPanelControl(PanelControl control);

    void didPush(const Route& route, const Route* previous) override;
    void didPop(const Route& route, const Route* previous) override;

    [[nodiscard]] int openPopups() const { return m_openPopups; }

private:
    int m_openPopups = 0;
    bool m_panelWasOpen = false;
};

}  // namespace vorel
