#pragma once

#include "core/json.h"

#include <string_view>

namespace vorel {

// The hidden user message of the continue action: the model is asked to go on, and the message is
// never shown, never counted as the user's turn and never read for status bars.
inline constexpr const char* kContinueMarker = "<Continue the Chat/>";

namespace continue_marker_detail {

// Whether the UTF-8 text has a white-space character (as QString::trimmed sees it) starting at
// `at`; its length in bytes goes to `length`. A broken sequence is no white space.
inline bool spaceAt(std::string_view text, size_t at, size_t& length) {
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    char32_t code = 0;
    if (lead < 0x80) {
        code = lead;
        length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
        code = ((lead & 0x1F) << 6) | (byte(at + 1) & 0x3F);
        length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        code = ((lead & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
        length = 3;
    } else {
        return false;  // no white space lies beyond the basic plane
    }
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return false;
    return QChar::isSpace(code);
}

}  // namespace continue_marker_detail

// Read in place: every message of the window is checked each time the window is drawn, and a reply
// may be megabytes long, which a copy and a conversion of its text would cost for every check.
[[nodiscard]] inline bool isContinueMessage(const Json& message) {
    if (!message.is_object()) return false;
    const auto it = message.find("content");
    // Only text can be the marker: any other value reads as its JSON text, quoted or braced.
    if (it == message.end() || !it->is_string()) return false;
    const std::string_view text = it->get_ref<const std::string&>();
    const std::string_view marker(kContinueMarker);
    size_t at = 0;
    size_t length = 0;
    while (at < text.size() && continue_marker_detail::spaceAt(text, at, length)) at += length;
    if (text.substr(at, marker.size()) != marker) return false;
    for (at += marker.size(); at < text.size(); at += length)
        if (!continue_marker_detail::spaceAt(text, at, length)) return false;
    return true;
}

// The messages the user sees: every continue request left out, the order kept.
[[nodiscard]] inline Json withoutContinueMessages(const Json& messages) {
    Json out = Json::array();
    if (!messages.is_array()) return out;
    for (const Json& m : messages)
        if (!isContinueMessage(m)) out.push_back(m);
    return out;
}

// Whether `shown` holds exactly the messages of `messages` the user sees, in order: the check a
// list makes before it takes a window again, without the copy withoutContinueMessages makes.
[[nodiscard]] inline bool sameVisibleMessages(const Json& shown, const Json& messages) {
    if (!shown.is_array() || !messages.is_array()) return false;
    size_t at = 0;
    for (const Json& m : messages) {
        if (isContinueMessage(m)) continue;
        if (at >= shown.size() || shown[at] != m) return false;
        ++at;
    }
    return at == shown.size();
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
