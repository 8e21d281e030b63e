/*
 * Looks a switch up in a JSON map, where an accepted text other than "true" means off even if the
 * fallback is on.
 */
#include "chat/chat_switches.h"

namespace vorel {

bool isOn(const Json& map, const ChatSwitch& sw) { return isOn(map, sw, sw.fallback); }

bool isOn(const Json& map, const ChatSwitch& sw, bool fallback) {
    const Json* value = jsonMember(map, sw.key);
    if (!value) return fallback;
    if (value->is_boolean()) return value->get<bool>();
    if (sw.form == SwitchForm::booleanOrText && value->is_string())
        return value->get_ref<const std::string&>() == "true";
    return fallback;
}

}  // namespace vorel
