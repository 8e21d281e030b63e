// The inference runtime's C entry point, exported from the executable so that App can find it in
// the running process by name. It forwards to the runtime library linked into the executable.
#include <dlfcn.h>

struct OrtApiBase;

extern "C" __attribute__((visibility("default"), used)) const OrtApiBase* OrtGetApiBase() noexcept {
    using Fn = const OrtApiBase* (*)();
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "OrtGetApiBase"));
    return next ? next() : nullptr;
}
