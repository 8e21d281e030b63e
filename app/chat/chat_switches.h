#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

namespace vorel {

// The on/off switches of a chat record (and of the API configuration copied into it), read one
// way everywhere.
//
// Two kinds of switch exist, told apart by who writes them:
// - Settings of the turn (`SwitchForm::boolean`): the chat settings store them as JSON booleans,
//   and only a boolean counts. Missing, null, a text such as "true" or a number all read as the
//   switch's default, so a record edited by hand can never switch on memory, role play or an
//   upload by accident.
// - Screen preferences and the API configuration's text flags (`SwitchForm::booleanOrText`):
//   older records and the API editor keep some of them as the texts "true" / "false". A boolean
//   counts, a text is on exactly when it is "true"; missing, null or any other kind of value reads
//   as the default.
enum class SwitchForm { boolean, booleanOrText };

struct ChatSwitch {
    const char* key;
    bool fallback;  // the value when the record does not say
    SwitchForm form;
};

namespace chat_switches {

// Settings of the turn.
inline constexpr ChatSwitch rolePlay{"role_play_enabled", false, SwitchForm::boolean};
inline constexpr ChatSwitch stream{"stream_enabled", true, SwitchForm::boolean};
inline constexpr ChatSwitch timePrompt{"enable_time_prompt", true, SwitchForm::boolean};
inline constexpr ChatSwitch longTermMemory{"long_term_memory_enabled", false, SwitchForm::boolean};
inline constexpr ChatSwitch autoExtractMemory{"auto_extract_memory", true, SwitchForm::boolean};
inline constexpr ChatSwitch addTimeToMemory{"add_time_to_memory", true, SwitchForm::boolean};
inline constexpr ChatSwitch saveMemoryToKnowledgeBook{"save_memory_to_kb", false, SwitchForm::boolean};
inline constexpr ChatSwitch updateRoleInfoToNotebook{"update_role_info_to_notebook", false, SwitchForm::boolean};
inline constexpr ChatSwitch persistentMemory{"persistent_memory_enabled", false, SwitchForm::boolean};
inline constexpr ChatSwitch autoLaunchLivePage{"auto_launch_livepage", false, SwitchForm::boolean};
inline constexpr ChatSwitch autoSync{"auto_sync_enabled", false, SwitchForm::boolean};
inline constexpr ChatSwitch overrideGlobalSettings{"override_global_settings", false, SwitchForm::boolean};
inline constexpr ChatSwitch autoSpeech{"auto_speech_enabled", false, SwitchForm::boolean};

// Screen preferences.
inline constexpr ChatSwitch showStatusBar{"show_status_bar", true, SwitchForm::booleanOrText};
inline constexpr ChatSwitch showTopIcons{"show_top_icons", true, SwitchForm::booleanOrText};
inline constexpr ChatSwitch showRoleAvatar{"show_role_avatar", true, SwitchForm::booleanOrText};
inline constexpr ChatSwitch showMaskAvatar{"show_mask_avatar", true, SwitchForm::booleanOrText};
inline constexpr ChatSwitch showRoleName{"show_role_name", true, SwitchForm::booleanOrText};
inline constexpr ChatSwitch focusInputAfterSend{"focus_input_after_send", true, SwitchForm::booleanOrText};
inline constexpr ChatSwitch conciseInputMode{"concise_input_mode", false, SwitchForm::booleanOrText};
// Its default is the opposite of role play (isOn with a fallback).
inline constexpr ChatSwitch allowNewTopic{"allow_new_topic", false, SwitchForm::booleanOrText};

// The API configuration's own temperature switch ("true" as text is how the editor stores it).
inline constexpr ChatSwitch apiTemperature{"enableTemperature", false, SwitchForm::booleanOrText};

}  // namespace chat_switches

// Whether `sw` is on in `map` (a chat record, or the API configuration for its switches).
[[nodiscard]] VOREL_EXPORT bool isOn(const Json& map, const ChatSwitch& sw);
// The same with a default other than the switch's own (allow_new_topic follows role play).
[[nodiscard]] VOREL_EXPORT bool isOn(const Json& map, const ChatSwitch& sw, bool fallback);

}  // namespace vorel
