#pragma once

#include "platform/plugin.h"

namespace vorel {

// Web views with a script bridge. App creates its web views itself (Qt WebEngine); the runner's
// part is to prepare the process for them before the application object exists, which this
// plug-in records.
class EmbeddedWebView : public Plugin {
public:
    static constexpr const char* kPluginKey = "embedded web view";

    // True when the process was set up for web views (shared GL contexts) before start.
    [[nodiscard]] virtual bool processPrepared() const = 0;
};

}  // namespace vorel
