#pragma once

#include "platform/plugin.h"

namespace vorel {

// Configuration of the system audio session (category, ducking). A Linux desktop has no such
// session: the plug-in reports itself unavailable and playback works without it.
class AudioSession : public Plugin {
public:
    static constexpr const char* kPluginKey = "audio session";
};

}  // namespace vorel
