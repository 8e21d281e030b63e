#pragma once

#include <QString>

namespace vorel {

// Base of every platform plug-in that the runner registers and App reaches through the registry.
// Interfaces in this folder are header-only and pure virtual, so the runner can implement them
// without linking App, and tests can register fakes.
class Plugin {
public:
    virtual ~Plugin() = default;
    // False for platform services this desktop does not have (the plug-in then only reports that).
    virtual bool isAvailable() const { return true; }
};

}  // namespace vorel
