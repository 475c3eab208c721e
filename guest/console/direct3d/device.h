// The graphics library's one device record and the library globals around it.
// Every routine finds the device through the pointer word; the offsets below are the
// fields that the push buffer, the fences and device creation share.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

constexpr uint32_t kD3dDeviceRecord = 0x1BD880;   // D3dDevice, 0x2C60 bytes
constexpr uint32_t kD3dDeviceSize = 0x2C60;
constexpr uint32_t kD3dDevicePointer = 0x1C04E0;  // and its twin at 0x1C04E4
constexpr uint32_t kD3dKickOffSize = 0x1C06C4;    // D3dPushBufferConfig: kick-off size K
constexpr uint32_t kD3dPushBufferSize = 0x1C06C8; // and push-buffer size

// D3dDevice fields (offsets).
constexpr uint32_t kDevWritePointer = 0x00;
constexpr uint32_t kDevLimit = 0x04;
constexpr uint32_t kDevFlags = 0x08;

// Bytes an appender may write past the limit after one test; the limit lies 4 more
// bytes below the granted end, kept for a jump word.
constexpr uint32_t kPushBufferSlack = 0x200;

inline uint32_t D3dDevicePointer() { return Read32(kD3dDevicePointer); }

}  // namespace guest
