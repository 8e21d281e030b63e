#pragma once

#include "platform/vorel_export.h"
#include "shell/startup_seams.h"

namespace vorel {

class AppContext;

// The composition root: wires the areas together over one world, before anything else of the
// start-up runs (each test's world calls it as the application does). Every seam through which a
// lower area reaches a higher one, and every route of the navigator, is set here and nowhere
// else; the pages and services it builds get the stores, chat list, message windows and sessions
// of `context`, which must outlive what it wires (routes and seams are bound to it until the next
// call).
// Answers the steps of the start-up that other areas own, bound to `context` like the rest.
[[nodiscard]] VOREL_EXPORT StartupSeams installAreas(AppContext& context);

}  // namespace vorel
