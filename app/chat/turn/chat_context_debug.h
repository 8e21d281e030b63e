#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

namespace vorel {

// The context list of the last model request a chat session assembled, for the screen that shows it.
// Empty at start; every finished context build replaces it, so it holds the list of the build that
// finished last. UI thread only.
class VOREL_EXPORT ChatContextDebug final {
public:
    ChatContextDebug() = delete;

    [[nodiscard]] static const Json& lastContextMessages();
    static void setLastContextMessages(Json messages);
    static void clear();
};

}  // namespace vorel
