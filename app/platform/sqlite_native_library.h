#pragma once

#include "platform/plugin.h"

#include <QString>

namespace vorel {

// The SQLite library itself, as linked into the process.
class SqliteNativeLibrary : public Plugin {
public:
    static constexpr const char* kPluginKey = "SQLite native library";

    [[nodiscard]] virtual QString libraryVersion() const = 0;
};

}  // namespace vorel
