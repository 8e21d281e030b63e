#pragma once

// The navigator routes of the voice screens.
namespace vorel::routes {

// A voice call with the role of one chat {chatRecord: the record as compact JSON text}; the API
// configuration is the record's "api" map with its keys filled in from the secure store.
inline constexpr const char* kVoiceCall = "/voice_call";

}  // namespace vorel::routes
