// PGRAPH: dispatch of methods by object class, and the 3D class (Kelvin, 0x97)
// with its method shadow, vertex-data uploads, begin/end, semaphores, reports,
// flips, DMA contexts and the software-method trap.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gpu/draw_records.h"
#include "gpu/pfifo.h"

constexpr uint32_t kKelvinClass = 0x97;
constexpr uint32_t kProgramSlots = 136;
constexpr uint32_t kConstantSlots = 192;
constexpr uint32_t kFloatsPerImmediateVertex = 64;

// Array mode of the open primitive.
enum : uint32_t {
    kArrayModeNone = 0,
    kArrayModeElements = 1,   // indexed elements or draw arrays
    kArrayModeInline = 2,     // inline array
    kArrayModeImmediate = 3,  // immediate vertices
};

// Touched only by the GPU thread, apart from the acknowledgement mutex and
// condition variable of the software-method trap.
struct KelvinState {
    uint32_t methods[2048] = {};  // the method shadow: methods[method / 4]
    uint32_t program[kProgramSlots][4] = {};
    float constants[kConstantSlots][4] = {};
    float attributes[16][4] = {};
    uint32_t program_cursor = 0;
    uint32_t constant_cursor = 0;
    uint32_t program_uploads = 0;  // every program word received, also those dropped
    std::atomic<bool> gpu_ready{false};

    std::mutex ack_mutex;
    std::condition_variable ack_cv;

    uint32_t primitive = 0;  // 0 outside BEGIN_END
    uint32_t array_mode = kArrayModeNone;
    std::vector<uint32_t> elements;
    std::vector<uint32_t> inline_words;
    std::vector<float> immediate;  // 64 floats per vertex

    alignas(16) float uniforms[kUniformBlockBytes / 16][4] = {};  // filled by draw assembly

    uint32_t current_subchannel = 0;
    std::map<uint32_t, uint32_t> ignored_methods;  // class -> count
    std::unordered_map<uint32_t, DmaObject> dma_cache;
    bool trace_pgraph = false;
    bool trace_methods = false;
};

// Never destroyed: the GPU thread may still wait on it while the process exits.
extern KelvinState& g_kelvin;

// Static initialisation: the trace switches and the empty containers.
void InitPgraphGlobals();
// First thing on the GPU thread: default attributes, the renderer, then GPU ready.
void InitGpuState();

void ExecutePgraphMethod(uint32_t subchannel, uint32_t instance, uint32_t method, uint32_t data);
uint32_t GetObjectClass(uint32_t instance);
void ExecuteKelvinMethod(uint32_t method, uint32_t data);
bool ExecuteVertexDataMethod(uint32_t method, uint32_t data);
void TrapSoftwareMethod(uint32_t data);
// Wakes a GPU thread waiting for the guest to acknowledge a software method.
// Called by the write of 0x400100 with Nv2aMutex held.
void AckSoftwareMethod();
uint32_t WriteSemaphore(uint32_t value);
uint32_t ResolveDmaAddress(uint32_t method, uint32_t offset);
uint32_t ResolveDmaHandle(uint32_t method);
DmaObject LookupDmaObject(uint32_t handle);
