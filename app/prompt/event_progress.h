#pragma once

#include "core/json.h"

namespace vorel {

// One event's progress inside a chat's "eventData": the flags "is_unlocked", "is_active" and
// "is_complete". Only the boolean true sets a flag; a missing flag, any other value and an entry
// that is not a map all read as unset.
class EventProgress final {
public:
    EventProgress() = delete;

    static constexpr const char* kUnlocked = "is_unlocked";
    static constexpr const char* kActive = "is_active";
    static constexpr const char* kComplete = "is_complete";

    [[nodiscard]] static bool isSet(const Json& entry, const char* flag) {
        if (!entry.is_object()) return false;
        const auto it = entry.find(flag);
        return it != entry.end() && it->is_boolean() && it->get<bool>();
    }
};

}  // namespace vorel
