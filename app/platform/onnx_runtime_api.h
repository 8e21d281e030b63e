/*
 * Gives typed access to the runtime functions that load a model from memory, run it on tensors and
 * release the results. Calls that can fail return a Status, null on success; a non-null one is
 * read with GetErrorMessage and then handed to ReleaseStatus. An Env and SessionOptions come
 * before the Session, input Values are built over a MemoryInfo, and created handles go back
 * through their matching Release function.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// The part of the inference runtime's C API table (version 14 and later) that voice-activity
// detection uses, declared by us: the runtime ships no C header. The table is read by position, so
// every slot up to the last one used is declared in the runtime's published order; slots we do
// not call are plain pointers. On x86-64 Linux the runtime's calling convention is the default one
// and its enumerations are int-sized.
namespace vorel::ort {

// These types stay incomplete here, so callers can hold only pointers to them and the runtime
// alone creates and frees the objects.
struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct RunOptions;
struct Value;
struct MemoryInfo;
struct Allocator;

enum LoggingLevel : int { kLogError = 3 };
enum GraphOptimizationLevel : int { kEnableAll = 99 };
enum AllocatorType : int { kArenaAllocator = 1 };
enum MemType : int { kMemTypeDefault = 0 };
enum ElementType : int { kFloat = 1, kInt64 = 7 };

struct Api {
    void* createStatus;                                                                   // 0
    void* getErrorCode;                                                                   // 1
    // The text belongs to the status, so copy it before calling ReleaseStatus.
    const char* (*GetErrorMessage)(const Status* status);                                 // 2
    Status* (*CreateEnv)(LoggingLevel level, const char* logId, Env** out);               // 3
    void* slots4to7[4];                                                                   // 4..7
    Status* (*CreateSessionFromArray)(const Env* env, const void* modelData, size_t modelDataLength,
                                      const SessionOptions* options, Session** out);      // 8
    // Names pair with values by index. An outputs entry that is null on entry is allocated by the
    // runtime, and the caller then owns it and frees it with ReleaseValue.
    Status* (*Run)(Session* session, const RunOptions* runOptions, const char* const* inputNames,
                   const Value* const* inputs, size_t inputCount, const char* const* outputNames,
                   size_t outputCount, Value** outputs);                                  // 9
    Status* (*CreateSessionOptions)(SessionOptions** out);                                // 10
    // Covers 22 - 11 + 1 = 12 pointers, so the next member lands on 23; another length would make
    // later calls jump to the wrong functions.
    void* slots11to22[12];                                                                // 11..22
    Status* (*SetSessionGraphOptimizationLevel)(SessionOptions* options, GraphOptimizationLevel level);  // 23
    Status* (*SetIntraOpNumThreads)(SessionOptions* options, int threads);                // 24
    Status* (*SetInterOpNumThreads)(SessionOptions* options, int threads);                // 25
    void* slots26to29[4];                                                                 // 26..29
    Status* (*SessionGetInputCount)(const Session* session, size_t* out);                 // 30
    void* slots31to35[5];                                                                 // 31..35
    // The name is allocated from the given allocator and must go back through AllocatorFree with
    // the same one.
    Status* (*SessionGetInputName)(const Session* session, size_t index, Allocator* allocator, char** out);  // 36
    void* slots37to48[12];                                                                // 37..48
    // Wraps the caller's buffer without copying it, so the buffer must outlive the Value.
    // dataLength counts bytes and shapeLength counts dimensions: 512 floats shaped {1, 512} give
    // 2048 and 2.
    Status* (*CreateTensorWithDataAsOrtValue)(const MemoryInfo* info, void* data, size_t dataLength,
                                              const int64_t* shape, size_t shapeLength, ElementType type,
                                              Value** out);                               // 49
    void* slot50;                                                                         // 50
    Status* (*GetTensorMutableData)(Value* value, void** out);                            // 51
    void* slots52to68[17];                                                                // 52..68
    Status* (*CreateCpuMemoryInfo)(AllocatorType type, MemType memType, MemoryInfo** out);  // 69
    void* slots70to75[6];                                                                 // 70..75
    Status* (*AllocatorFree)(Allocator* allocator, void* pointer);                        // 76
    void* slot77;                                                                         // 77
    // The runtime owns this default allocator; the caller does not release it.
    Status* (*GetAllocatorWithDefaultOptions)(Allocator** out);                           // 78
    void* slots79to91[13];                                                                // 79..91
    void (*ReleaseEnv)(Env* env);                                                         // 92
    void (*ReleaseStatus)(Status* status);                                                // 93
    void (*ReleaseMemoryInfo)(MemoryInfo* info);                                          // 94
    void (*ReleaseSession)(Session* session);                                             // 95
    void (*ReleaseValue)(Value* value);                                                   // 96
    void* slots97to99[3];                                                                 // 97..99
    void (*ReleaseSessionOptions)(SessionOptions* options);                               // 100
};

// A miscounted filler array would still compile, so these checks pin positions along the table.
// With 8-byte pointers, slot 8 must start at byte 64 and slot 100 at byte 800.
static_assert(offsetof(Api, CreateSessionFromArray) == 8 * sizeof(void*));
static_assert(offsetof(Api, SetSessionGraphOptimizationLevel) == 23 * sizeof(void*));
static_assert(offsetof(Api, SessionGetInputName) == 36 * sizeof(void*));
static_assert(offsetof(Api, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void*));
static_assert(offsetof(Api, CreateCpuMemoryInfo) == 69 * sizeof(void*));
static_assert(offsetof(Api, GetAllocatorWithDefaultOptions) == 78 * sizeof(void*));
static_assert(offsetof(Api, ReleaseEnv) == 92 * sizeof(void*));
static_assert(offsetof(Api, ReleaseSessionOptions) == 100 * sizeof(void*));

}  // namespace vorel::ort
