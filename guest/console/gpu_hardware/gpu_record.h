// The GPU record (D3dGpuRecord, device +0x23E8) that the start-up, channel and object
// routines receive in ecx, and their register accesses: every register is named by its
// offset in the window whose base the record's first word holds.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

constexpr uint32_t kGpuFifoChannel = 0x0FC, kGpuChannelModes = 0x100, kGpuRamfc = 0x124, kGpuRamht = 0x12C,
                   kGpuGraphicsChannel = 0x130, kGpuContextUnits = 0x134, kGpuClearContext = 0x140,
                   kGpuContextTableUnit = 0x13C, kGpuNextFreeUnit = 0x19C;
constexpr uint32_t kInstanceMemory = 0x700000;  // window offset of instance unit 0
constexpr uint32_t kNoGraphicsChannel = 2;

inline uint32_t GpuReg(uint32_t gpu, uint32_t offset) { return WindowRead(Read32(gpu) + offset, 4); }
inline void SetGpuReg(uint32_t gpu, uint32_t offset, uint32_t v) { WindowWrite(Read32(gpu) + offset, v, 4); }
inline uint32_t GpuReg8(uint32_t gpu, uint32_t offset) { return WindowRead(Read32(gpu) + offset, 1); }
inline void SetGpuReg8(uint32_t gpu, uint32_t offset, uint32_t v) { WindowWrite(Read32(gpu) + offset, v, 1); }
// The low 16 bits of channel c's context instance unit.
inline uint32_t ContextUnit(uint32_t gpu, uint32_t channel) { return Read32(gpu + kGpuContextUnits + 4 * channel) & 0xFFFF; }

}  // namespace guest
