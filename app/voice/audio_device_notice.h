#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// Whether the voice features have the devices they need, and the one word that says which is
// missing: "No microphone found" for the call's listening, "No audio output device" for the
// call's replies, reading aloud and the ringtone. What runs by itself (a reply read aloud as it
// arrives, the ringtone) says it once while the device stays missing, not at every attempt; once it
// is found again, a later loss is said again. A tap that asks for sound hears why at every tap.
class VOREL_EXPORT AudioDeviceNotice {
public:
    // True when a microphone can be used; otherwise says so (once) and answers false.
    [[nodiscard]] static bool microphoneReady();
    // True when sound can be played; otherwise says so (once) and answers false.
    [[nodiscard]] static bool outputReady();
    // The same for a person's tap (a speaker button): said at every tap while there is no device.
    [[nodiscard]] static bool outputReadyForTap();

    // The words for each missing device, in the interface language.
    [[nodiscard]] static QString noMicrophoneText();
    [[nodiscard]] static QString noOutputText();

    AudioDeviceNotice() = delete;
};

}  // namespace vorel
