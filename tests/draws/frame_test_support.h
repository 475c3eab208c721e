// A whole GPU (register file, GPU thread with the renderer, vertical blank) in a
// fresh working folder with the validation layer on, and a pushbuffer writer with
// the 3D object on subchannel 0 and one DMA object over all of physical memory.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "gpu/gpu_fixture.h"
#include "support/frame_dump.h"

namespace draws_test {

constexpr uint32_t kAllMemoryDmaHandle = 0xD0000002;
constexpr uint32_t kAllMemoryDmaInstance = 0x20050;

inline uint32_t F(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Instance memory of the GPU tests plus the all-memory DMA object (register file needed).
inline void SetUpInstanceMemoryWithAllMemoryDma() {
    gpu_test::SetUpInstanceMemory();
    gpu_test::WriteDmaObject(kAllMemoryDmaInstance, 0, kPhysicalSize - 1);
    gpu_test::WriteRamhtEntry(4, kAllMemoryDmaHandle, kAllMemoryDmaInstance);
}

// The four words of a vertex-program MOV of an input register (xyzw) to an output register.
inline std::array<uint32_t, 4> ProgramMovWords(uint32_t input, uint32_t output, bool final) {
    return {0, (1u << 21) | (input << 9) | 0x1B,  // MAC MOV, input file index, swizzle xyzw
            2u << 26,                            // operand A from the input file
            (0xFu << 12) | (1u << 11) | (output << 3) | (final ? 1u : 0u)};
}

inline void SetMethod(uint32_t method, uint32_t value) { g_kelvin.methods[method / 4] = value; }

// Enters a fresh folder with a small window, switches validation and the given
// frame dumps on, starts the GPU with the real renderer and binds the 3D object.
void StartGpuWithRenderer(const std::string& tag, gpu_test::Pushbuffer& push, const char* dump_frames = "1",
                          bool validation = true);

// Points every DMA context of the 3D class at the all-memory DMA object.
void BindAllMemoryDma(gpu_test::Pushbuffer& push);

// A colour (A8R8G8B8) and depth surface of width x height at the physical offsets.
void SetSurface(gpu_test::Pushbuffer& push, uint32_t width, uint32_t height, uint32_t color, uint32_t zeta);

}  // namespace draws_test
