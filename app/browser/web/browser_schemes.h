#pragma once

namespace vorel {

// Registers the scheme the browser answers refused requests with. The web engine takes schemes
// only before its first profile exists: the start-up calls this before anything can open a web
// view. Registering again changes nothing.
void registerBrowserSchemes();

}  // namespace vorel
