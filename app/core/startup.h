#pragma once

#include "core/vorel_export.h"

namespace vorel {

// App's start-up: the ordered set-up of the process-wide services and the root view.
class VOREL_EXPORT Startup {
public:
    // Starts the start-up body and returns without waiting for it.
    static void main();
};

}  // namespace vorel
