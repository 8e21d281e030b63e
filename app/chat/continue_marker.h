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

// The last message the user sees, as a list of it alone (empty when every message is hidden). The
// status bar and the event checks read only that one, so the window is never copied for them.
[[nodiscard]] inline Json lastVisibleMessage(const Json& messages) {
    if (!messages.is_array()) return Json::array();
    for (size_t i = messages.size(); i-- > 0;)
        if (!isContinueMessage(messages[i])) return Json::array({messages[i]});
    return Json::array();
}

}  // namespace vorel
