#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <exception>
#include <functional>

namespace vorel {

// The one place where errors nobody handled end up.
// - `report` is the guarded zone's handler: errors escaping the start-up body, detached coroutines
//   (`fireAndForget`), timers and queued calls. After the filter it logs, then runs the installed
//   handler (start-up's: the "Application error: " toast).
// - `reportFrameworkError`: exceptions escaping widget event handlers (painting, layout, input):
//   console only.
// - `reportPlatformError`: exceptions escaping other event receivers (windows, platform objects):
//   console only, always handled.
// Until start-up installs the two hooks, everything goes to `report`.
class VOREL_EXPORT ErrorFunnel {
public:
    // An error raised while an MCP client's server handle was not yet set: logged, never shown.
    static bool isFilteredError(const QString& text);

    // Sends an uncaught error to the installed handler (after the filter and the log line).
    static void report(const QString& error, const QString& stackTrace = {});
    static void report(std::exception_ptr error);

    static void reportFrameworkError(const QString& error, const QString& stackTrace = {});
    // Always answers true: the error counts as handled.
    static bool reportPlatformError(const QString& error, const QString& stackTrace = {});

    // Routes an exception caught around the event dispatch by what was receiving the event.
    enum class Receiver { Widget, Other };
    static void reportFromEventDispatch(std::exception_ptr error, Receiver receiver, int eventType);

    using Handler = std::function<void(const QString& error, const QString& stackTrace)>;
    // Replaces the handler that runs for errors that pass the filter; empty restores log-only.
    static void setHandler(Handler handler);

    static void setHooksInstalled(bool installed);
    [[nodiscard]] static bool hooksInstalled();
};

}  // namespace vorel
