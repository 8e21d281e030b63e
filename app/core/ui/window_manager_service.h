#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>

namespace vorel {

class PreferenceValueStore;

// The desktop window's size, position and always-on-top flag survive restarts; the title bar is
// hidden (the root view's drag strip moves the window). The values live in the world's preferences,
// which every operation is handed. Every operation catches its own failures and only logs them.
class VOREL_EXPORT WindowManagerService {
public:
    // Restores size and options and returns; placement, show and focus follow on the next turn of
    // the event loop without being awaited.
    [[nodiscard]] static QCoro::Task<void> initialize(PreferenceValueStore& preferences);
    static void saveWindowBounds(PreferenceValueStore& preferences);
    static void toggleAlwaysOnTop(PreferenceValueStore& preferences);
    [[nodiscard]] static bool isAlwaysOnTop(const PreferenceValueStore& preferences);

    // Whether a stored corner is plausible: x >= -width, y >= -height, x <= 5000, y <= 5000.
    [[nodiscard]] static bool _isPositionOnScreen(double x, double y, double width, double height);

    WindowManagerService() = delete;
};

}  // namespace vorel
