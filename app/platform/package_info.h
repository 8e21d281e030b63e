/*
 * Declares the read-only queries for the application's identity strings, which an implementation
 * supplies.
 */
#pragma once

#include "platform/plugin.h"

#include <QString>

namespace vorel {

// The application's name and version.
class PackageInfo : public Plugin {
public:
    // PluginRegistry finds the implementation by this text, so registration and lookup share it.
    static constexpr const char* kPluginKey = "package information";

    [[nodiscard]] virtual QString appName() const = 0;
    [[nodiscard]] virtual QString packageName() const = 0;
    [[nodiscard]] virtual QString version() const = 0;
    [[nodiscard]] virtual QString buildNumber() const = 0;
};

}  // namespace vorel
