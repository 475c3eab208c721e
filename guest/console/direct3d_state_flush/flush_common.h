// What the deferred-state flush routines share: the dirty-flag word, the texture-stage
// shadow records and the append rule: the write pointer is tested against the limit
// once per burst, and the burst is written at the pointer the space service returns.
#pragma once
#include "guest/console/direct3d/device.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);

namespace guest {

constexpr uint32_t kDirtyFlags = 0x1BD430;
constexpr uint32_t kStageRecords = 0x1BD438;  // D3dTextureStageRecord, 128 bytes per stage
constexpr uint32_t kStageRecordSize = 128;
constexpr uint32_t kDevVertexShader = 0x4F8;
constexpr uint32_t kDevStageTextures = 0xBF8;

inline uint32_t StageRecord(uint32_t stage) { return kStageRecords + kStageRecordSize * stage; }

// The append rule's one space test; `ret` is the caller's return address of the service call.
inline uint32_t TakeWritePointer(GuestContext* ctx, uint32_t device, uint32_t ret) {
    uint32_t p = Read32(device + kDevWritePointer);
    if (p >= Read32(device + kDevLimit)) {
        Call(ctx, ret, d3d_push_buffer_make_space);
        p = ctx->eax;
    }
    return p;
}

// Appends words at p and returns the pointer after them.
template <class... W>
inline uint32_t PutWords(uint32_t p, W... words) {
    ((Write32(p, static_cast<uint32_t>(words)), p += 4), ...);
    return p;
}

}  // namespace guest
