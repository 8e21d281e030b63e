#pragma once

#include "core/json.h"

namespace vorel {

// The hidden user message of the continue action: the model is asked to go on, and the message is
// never shown, never counted as the user's turn and never read for status bars.
inline constexpr const char* kContinueMarker = "<Continue the Chat/>";

[[nodiscard]] inline bool isContinueMessage(const Json& message) {
    return jsonText(message, "content").trimmed() == QLatin1String(kContinueMarker);
}

// The messages the user sees: every continue request left out, the order kept.
[[nodiscard]] inline Json withoutContinueMessages(const Json& messages) {
    Json out = Json::array();
    if (!messages.is_array()) return out;
    for (const Json& m : messages)
        if (!isContinueMessage(m)) out.push_back(m);
    return out;
}

}  // namespace vorel
