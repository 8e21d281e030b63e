#pragma once

#include "platform/vorel_export.h"

namespace vorel {

// The composition root: wires the areas together once, before anything else of the start-up runs
// (the test binaries call it from their main, as the application does). Every seam through which
// a lower area reaches a higher one, and every route of the navigator, is set here and nowhere
// else. It builds the process's record stores (AppStores) over the registered plug-ins and hands
// each page and service it builds the store it needs; a test binary, which has no plug-ins yet
// when it calls this, gets the stores of each test's world instead.
VOREL_EXPORT void installAreas();

}  // namespace vorel
