#pragma once

#include "platform/plugin.h"

#include <QString>

namespace vorel {

// The standard folders. Each returned folder exists; the temporary folder is private to the user.
class PathProvider : public Plugin {
public:
    static constexpr const char* kPluginKey = "path provider";

    virtual QString documentsPath() const = 0;
    virtual QString temporaryPath() const = 0;
    virtual QString downloadsPath() const = 0;
    // Where the application keeps its own settings files (the preference store).
    virtual QString applicationSupportPath() const = 0;
};

}  // namespace vorel
