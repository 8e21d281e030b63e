#pragma once

#include "platform/vorel_export.h"
#include "platform/window_manager.h"

namespace vorel {

// Stores the window's bounds after every resize and move, and once more (written to disk at
// once) when the window closes. It never stops the window from closing.
class VOREL_EXPORT AppWindowListener final : public WindowListener {
public:
    void onWindowResized() override;
    void onWindowMoved() override;
    void onWindowClose() override;
};

}  // namespace vorel
