#pragma once

#include "platform/plugin.h"

namespace vorel {

// Web views with a script bridge. App creates its web views itself (Qt WebEngine); the runner's
// part is to prepare the process for them before the application object exists, which this
// plug-in records.
class EmbeddedWebView : public Plugin {
public:
    static constexpr const char* kPluginKey = "embedded web view";
    // The scheme the browser answers refused requests with (an empty text/plain response). Web
    // engine schemes must be registered before the application object exists, so the process's
    // entry registers it under this name.
    static constexpr const char* kBlockedScheme = "vorel-blocked";

    // True when the process was set up for web views (shared GL contexts) before start.
    [[nodiscard]] virtual bool processPrepared() const = 0;
};

}  // namespace vorel
