#pragma once

#include "platform/plugin.h"

namespace vorel {

// Web views with a script bridge. App creates its web views itself (Qt WebEngine), and makes the
// OpenGL context they share with the window before its first web profile; the runner's part is to
// tell the process that web views share contexts, which this plug-in records.
class EmbeddedWebView : public Plugin {
public:
    static constexpr const char* kPluginKey = "embedded web view";
    // The scheme the browser answers refused requests with (an empty text/plain response). Web
    // engine schemes must be registered before the engine's first profile exists: App's start-up
    // registers it under this name (a test binary's entry does it before its application object).
    static constexpr const char* kBlockedScheme = "vorel-blocked";

    // True when the process was set up for web views to share GL contexts.
    [[nodiscard]] virtual bool processPrepared() const = 0;
};

}  // namespace vorel
