#pragma once

#include "platform/vorel_export.h"
#include "platform/window_manager.h"

#include <QPointer>

namespace vorel {

class PreferenceValueStore;

// Stores the window's bounds after every resize and move, and once more (written to disk at
// once) when the window closes, in the preferences of its world (nothing once that world is gone).
// It never stops the window from closing.
class VOREL_EXPORT AppWindowListener final : public WindowListener {
public:
    explicit AppWindowListener(PreferenceValueStore& preferences);

    void onWindowResized() override;
    void onWindowMoved() override;
    void onWindowClose() override;

private:
    QPointer<PreferenceValueStore> m_preferences;
};

}  // namespace vorel
