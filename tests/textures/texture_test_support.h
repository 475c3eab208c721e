// Guest memory for texture tests: texels are written into physical RAM, where
// the GPU reads them.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/texture_stage.h"
#include "runtime/guest_memory.h"

inline void EnsureGuestMemory() {
    if (!GuestMemoryReserved()) ReserveGuestMemory();
}

constexpr uint32_t kTextureAddress = 0x80100000;

inline void WriteGuestBytes(uint32_t address, const void* data, size_t size) {
    std::memcpy(GuestPtr(address), data, size);
}

inline TextureStageDesc MakeStage(uint32_t format, uint32_t width, uint32_t height, uint32_t levels = 1,
                                  uint32_t address = kTextureAddress) {
    TextureStageDesc stage{};
    stage.address = address;
    stage.format = format;
    stage.width = width;
    stage.height = height;
    stage.depth = 1;
    stage.levels = levels;
    return stage;
}
