#pragma once

#include "platform/plugin.h"

namespace vorel {

// QR and bar codes read from a camera. Not offered on the desktop: the plug-in reports itself
// unavailable and the scan page shows its notice instead.
class CameraCodeScanner : public Plugin {
public:
    static constexpr const char* kPluginKey = "camera code scanner";
};

}  // namespace vorel
