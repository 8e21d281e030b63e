#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

namespace vorel {

// The built-in provider presets offered when an API configuration is created: protocol, base URL,
// suggested models and per-purpose default models of well-known services and local servers.
class VOREL_EXPORT ApiProvider {
public:
    ApiProvider() = delete;

    // The presets in display order, each a map from text to a text (a list of texts under
    // "models"). Built on first use in the interface language active then, and kept as it is for
    // the rest of the run.
    [[nodiscard]] static const Json& providers();

    // The preset with that "id", or null.
    [[nodiscard]] static const Json* find(const QString& id);
};

}  // namespace vorel
