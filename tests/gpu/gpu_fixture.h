// Shared set-up for the GPU tests: instance memory with RAMHT, DMA objects and a
// 3D-class object, a pushbuffer writer in guest physical memory, and a renderer
// that records what the GPU thread asks of it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "gpu/nv2a.h"
#include "gpu/pfifo.h"
#include "gpu/pgraph.h"
#include "gpu/renderer_interface.h"
#include "gpu/vblank.h"
#include "runtime/guest_memory.h"
#include "support/fresh_process.h"

namespace gpu_test {

constexpr uint32_t kWindow = 0xFD000000;
// Guest physical layout used by the tests.
constexpr uint32_t kPushBase = 0x00100000;       // base of the pushbuffer DMA object
constexpr uint32_t kSemaphoreBase = 0x00200000;  // base of the semaphore/report DMA object
// Instance memory layout.
constexpr uint32_t kRamhtConfig = 0x00000100;  // RAMHT at PRAMIN 0x10000, 4 KB
constexpr uint32_t kRamhtOffset = 0x10000;
constexpr uint32_t kPushDmaInstance = 0x20000;
constexpr uint32_t kSemaphoreDmaInstance = 0x20010;
constexpr uint32_t kKelvinInstance = 0x20020;
constexpr uint32_t kMemoryCopyInstance = 0x20030;
constexpr uint32_t kUnknownClassInstance = 0x20040;
constexpr uint32_t kKelvinHandle = 0xBEEF0097;
constexpr uint32_t kSemaphoreDmaHandle = 0xD0000001;
constexpr uint32_t kMemoryCopyHandle = 0xC0000039;
constexpr uint32_t kUnknownClassHandle = 0xC0000042;

inline void WriteRamin(uint32_t offset, uint32_t value) { WriteGuestU32(kRaminGuestBase + offset, value); }

inline void WriteRamhtEntry(uint32_t index, uint32_t handle, uint32_t instance, bool valid = true) {
    WriteRamin(kRamhtOffset + index * 8, handle);
    WriteRamin(kRamhtOffset + index * 8 + 4, (valid ? 0x80000000u : 0) | (instance / 16));
}

inline void WriteDmaObject(uint32_t instance, uint32_t base, uint32_t limit) {
    WriteRamin(instance, ((base & 0xFFF) << 20) | 0x3D);
    WriteRamin(instance + 4, limit);
    WriteRamin(instance + 8, (base & 0xFFFFF000) | 3);
}

inline void WriteRegister(uint32_t offset, uint32_t value) { Nv2aMmioWrite(kWindow + offset, value, 4); }
inline uint32_t ReadRegister(uint32_t offset) { return Nv2aMmioRead(kWindow + offset, 4); }

// Waits up to the timeout for a condition; hangs fail fast instead of timing out the suite.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// DMA push bit 8 clear: get reached put and the GPU thread left the run.
inline bool FifoIdle() { return (ReadRegister(0x3220) & 0x100) == 0; }

// Writes command words at offsets of the pushbuffer DMA object.
struct Pushbuffer {
    uint32_t cursor = 0;

    void At(uint32_t offset) { cursor = offset; }
    void Word(uint32_t word) {
        WriteGuestU32(kPhysicalBase + ((kPushBase + cursor) & (kPhysicalSize - 1)), word);
        cursor += 4;
    }
    void Header(uint32_t subchannel, uint32_t method, uint32_t count, bool non_increasing) {
        Word((non_increasing ? 0x40000000u : 0) | (count << 18) | (subchannel << 13) | method);
    }
    void Method(uint32_t subchannel, uint32_t method, std::initializer_list<uint32_t> data) {
        Header(subchannel, method, static_cast<uint32_t>(data.size()), false);
        for (uint32_t d : data) Word(d);
    }
    void MethodNonIncreasing(uint32_t subchannel, uint32_t method, std::initializer_list<uint32_t> data) {
        Header(subchannel, method, static_cast<uint32_t>(data.size()), true);
        for (uint32_t d : data) Word(d);
    }
    void Kelvin(uint32_t method, std::initializer_list<uint32_t> data) { Method(0, method, data); }
    void Bind(uint32_t subchannel, uint32_t handle) { Method(subchannel, 0, {handle}); }
    // Publishes put up to the cursor and waits until the GPU thread has run it all.
    bool Kick() { return KickTo(cursor); }
    bool KickTo(uint32_t put) {
        WriteRegister(0x3240, put);
        return WaitFor([put] { return ReadRegister(0x3244) == put && FifoIdle(); });
    }
};

struct RecordedDraw {
    uint32_t primitive = 0;
    uint32_t array_mode = 0;
    std::vector<uint32_t> elements;
    std::vector<uint32_t> inline_words;
    std::vector<float> immediate;
};

struct RecordedTransfer {
    uint32_t object_class, method, data;
};

// What the GPU thread asked of the renderer; read by the test after the FIFO is idle.
struct RecordingRenderer {
    bool vulkan_up = false;
    std::vector<RecordedDraw> draws;
    std::vector<uint32_t> clears;
    int flips = 0;
    std::vector<RecordedTransfer> transfers;
};
inline RecordingRenderer recorded;

inline void InstallRecordingRenderer() {
    GpuRendererHooks hooks;
    hooks.init_vulkan = [] { recorded.vulkan_up = true; };
    hooks.draw_primitives = [] {
        const KelvinState& k = g_kelvin;
        recorded.draws.push_back({k.primitive, k.array_mode, k.elements, k.inline_words, k.immediate});
    };
    hooks.clear_surface = [](uint32_t flags) { recorded.clears.push_back(flags); };
    hooks.flip = [] { ++recorded.flips; };
    hooks.transfer_method = [](uint32_t c, uint32_t m, uint32_t d) { recorded.transfers.push_back({c, m, d}); };
    SetGpuRendererHooks(hooks);
}

// Instance memory and registers for a pushbuffer at kPushBase with a 3D object,
// a semaphore/report DMA object, a memory-copy object and an object of a class
// that nothing handles. Needs the register file.
inline void SetUpInstanceMemory() {
    WriteRegister(0x2210, kRamhtConfig);
    WriteRegister(0x322C, kPushDmaInstance / 16);
    WriteDmaObject(kPushDmaInstance, kPushBase, 0x00FFFFFF);
    WriteDmaObject(kSemaphoreDmaInstance, kSemaphoreBase, 0x0000FFFF);
    WriteRamin(kKelvinInstance, 0x97);
    WriteRamin(kMemoryCopyInstance, 0x39);
    WriteRamin(kUnknownClassInstance, 0x42);
    WriteRamhtEntry(0, kKelvinHandle, kKelvinInstance);
    WriteRamhtEntry(1, kSemaphoreDmaHandle, kSemaphoreDmaInstance);
    WriteRamhtEntry(2, kMemoryCopyHandle, kMemoryCopyInstance);
    WriteRamhtEntry(3, kUnknownClassHandle, kUnknownClassInstance);
}

// The whole GPU emulation with the recording renderer, the 3D object bound to subchannel 0.
// Its GPU and vertical-blank threads run until the process ends, so every case
// is a FRESH_PROCESS_TEST_F: each gets threads of its own, and the register-file
// cases never see a blank or a parser they did not start.
class GpuThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GuestMemoryReserved()) ReserveGuestMemory();
        InstallRecordingRenderer();
        StartNv2a();
        SetUpInstanceMemory();
        push.Bind(0, kKelvinHandle);
        ASSERT_TRUE(push.Kick());
    }
    Pushbuffer push;
};

// The register file alone: no GPU thread, no vertical blank. Each case starts
// from the register file a fresh process has (zeros and the reset values) and the
// interrupt line that follows from it, whatever the cases before it left set.
class RegisterFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GuestMemoryReserved()) ReserveGuestMemory();
        InitNv2aRegisterFile();
        std::memset(GetRegisterSlot(0), 0, kNv2aWindowSize);
        InitNv2aRegisterFile();
        UpdateGpuInterrupt();
    }
};

}  // namespace gpu_test
