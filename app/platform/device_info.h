#pragma once

#include "platform/plugin.h"

#include <QString>

namespace vorel {

// Information about the computer and its operating system.
class DeviceInfo : public Plugin {
public:
    static constexpr const char* kPluginKey = "device information";

    [[nodiscard]] virtual QString computerName() const = 0;
    [[nodiscard]] virtual QString osName() const = 0;     // "Debian GNU/Linux 12 (bookworm)"
    [[nodiscard]] virtual QString osVersion() const = 0;  // "12"
    [[nodiscard]] virtual QString kernelVersion() const = 0;
    [[nodiscard]] virtual QString cpuArchitecture() const = 0;
};

}  // namespace vorel
