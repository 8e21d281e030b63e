#pragma once

#include "core/vorel_export.h"

#include <QString>
#include <exception>
#include <functional>

namespace vorel {

// The one place where errors nobody handled end up: exceptions escaping the UI thread's event
// handlers and detached coroutines. Start-up installs the handler that shows the error toast.
class VOREL_EXPORT ErrorFunnel {
public:
    // An error raised while an MCP client's server handle was not yet set: logged, never shown.
    static bool isFilteredError(const QString& text);

    // Sends an uncaught error to the installed handler (after the filter and the log line).
    static void report(const QString& error, const QString& stackTrace = {});
    static void report(std::exception_ptr error);

    using Handler = std::function<void(const QString& error, const QString& stackTrace)>;
    // Replaces the handler that runs for errors that pass the filter; empty restores log-only.
    static void setHandler(Handler handler);

    static QString describe(std::exception_ptr error);
};

}  // namespace vorel
