/*
 * Checks that ONNX Runtime's exported entry point is found in the running process and hands out a
 * version 14 function table.
 */
#include "platform/onnx_runtime_entry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace vorel;

TEST(OnnxRuntimeEntry, ExportedEntryGivesTheVersion14Table) {
    ASSERT_NE(dlsym(RTLD_DEFAULT, "OrtGetApiBase"), nullptr);
    const OrtApiBaseAbi* base = onnxRuntimeApiBase();
    ASSERT_NE(base, nullptr);
    EXPECT_STRNE(base->GetVersionString(), "");
    EXPECT_NE(onnxRuntimeApi(14), nullptr);
}
