/*
 * Finds the inference runtime by symbol name in the running process and asks it for a versioned
 * function table.
 */
#include "platform/onnx_runtime_entry.h"

#include "platform/log.h"

#include <dlfcn.h>

namespace vorel {

const OrtApiBaseAbi* onnxRuntimeApiBase() {
    using Fn = const OrtApiBaseAbi* (*)();
    // A run-time lookup lets the program start without the symbol and report null instead.
    auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "OrtGetApiBase"));
    if (!fn) {
        logLine(QStringLiteral("未找到推理运行时入口 OrtGetApiBase，语音活动检测不可用"));
        return nullptr;
    }
    return fn();
}

const void* onnxRuntimeApi(uint32_t version) {
    const OrtApiBaseAbi* base = onnxRuntimeApiBase();
    if (!base || !base->GetApi) return nullptr;
    return base->GetApi(version);
}

}  // namespace vorel
