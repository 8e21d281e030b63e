// The inference runtime's C entry point, exported from the executable so that App can find it in
// the running process by name. The runtime library is loaded on the first call, not at start: it
// is a large library that only voice-activity detection uses, and loading and relocating it at
// every start would delay the first window. It is found through the executable's run path.
#include <dlfcn.h>
#include <cstdio>

struct OrtApiBase;

extern "C" __attribute__((visibility("default"), used)) const OrtApiBase* OrtGetApiBase() noexcept {
    using Fn = const OrtApiBase* (*)();
    static const Fn entry = []() -> Fn {
        void* runtime = dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!runtime) {
            std::fprintf(stderr, "vorel: cannot load the inference runtime: %s\n", dlerror());
            return nullptr;
        }
        return reinterpret_cast<Fn>(dlsym(runtime, "OrtGetApiBase"));
    }();
    return entry ? entry() : nullptr;
}
