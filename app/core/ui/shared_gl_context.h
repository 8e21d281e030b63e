#pragma once

namespace vorel {

// The OpenGL context that web views share with the window, made on the first call (before the
// first web engine profile). The process does not make it at start: making it loads the system's
// OpenGL driver, a few hundred milliseconds that the home screen does not need. Without OpenGL
// (the offscreen platform) nothing is made and web views draw in software, as they would anyway.
void ensureSharedGlContext();

}  // namespace vorel
