#pragma once

#include "platform/vorel_export.h"

#include <optional>

namespace vorel {

// The web engine refuses to start with its sandbox when the process runs as root, and ends the
// whole process instead. Web views therefore start only when this says so: always for a normal
// user; as root once the sandbox is off, by the environment or by the person's own choice.
class VOREL_EXPORT WebEngineSandbox {
public:
    WebEngineSandbox() = delete;

    [[nodiscard]] static bool runningAsRoot();
    // True when the sandbox is off for this process (QTWEBENGINE_DISABLE_SANDBOX or --no-sandbox).
    [[nodiscard]] static bool turnedOff();
    // True when a web view may be made now without asking anything.
    [[nodiscard]] static bool viewsMayStart() { return !runningAsRoot() || turnedOff(); }
    // Turns the sandbox off for this run; only while no web view exists yet does it take effect.
    static void turnOffForThisRun();

    // Tests: pretend to run (or not) as root.
    static void setRootOverride(std::optional<bool> root);
};

}  // namespace vorel
