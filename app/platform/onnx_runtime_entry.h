#pragma once

#include <cstdint>

namespace vorel {

// The inference runtime's API base as the runtime publishes it: two functions. Everything else of
// the runtime's API table is declared by the code that uses it, in table order.
struct OrtApiBaseAbi {
    const void* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};

// The runtime entry point exported by the running executable, found by name. Null when the process
// has none (voice-activity detection then reports itself unavailable).
const OrtApiBaseAbi* onnxRuntimeApiBase();

// The runtime's API table of the given version (14 is the one the app is written against), or null.
const void* onnxRuntimeApi(uint32_t version = 14);

}  // namespace vorel
