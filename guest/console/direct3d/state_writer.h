// The render-state shadow below the device record and the opening step that every setter
// writing at once shares: one space test, good for the few words a setter writes because
// the push buffer keeps its slack beyond the limit. Also the steps the binders and the
// display code share: fence stamps, dropping a binding's GPU use, the wait for queued flips.
#pragma once
#include "guest/console/direct3d/device.h"
#include "guest/console/direct3d/resource_header.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b0a20, d3d_resource_destroy);
GUEST_EXTERN(0x1b79a0, d3d_flip_pending);

namespace guest {

constexpr uint32_t kD3dDirtyFlags = 0x1BD430;
constexpr uint32_t kD3dTextureStageState = 0x1BD438;  // 4 stages x 32 words
constexpr uint32_t kD3dRenderState = 0x1BD638;        // 146 words, up to the device record

inline uint32_t D3dStageStateAddress(uint32_t stage, uint32_t state) {
    return kD3dTextureStageState + 128 * stage + 4 * state;
}
inline void D3dMarkDirty(uint32_t bits) { Write32(kD3dDirtyFlags, Read32(kD3dDirtyFlags) | bits); }

// eax = a write pointer with room for a setter's words; `ret` is the setter's return address.
inline uint32_t D3dSetterWritePointer(GuestContext* ctx, uint32_t ret) {
    uint32_t device = D3dDevicePointer();
    ctx->eax = Read32(device + kDevWritePointer);
    if (ctx->eax >= Read32(device + kDevLimit)) Call(ctx, ret, d3d_push_buffer_make_space);
    return ctx->eax;
}
// Advances the device's write pointer past the words written at `p`.
inline void D3dSetterDone(uint32_t p, uint32_t words) { Write32(D3dDevicePointer() + kDevWritePointer, p + 4 * words); }

constexpr uint32_t kDevReferenceCounter = 0x30;

// The fence word of a surface's parent texture, or of the resource itself, takes the
// device's reference counter, so that a later lock or release waits for the GPU.
inline void D3dStampFence(uint32_t r) {
    const uint32_t parent = Read32(r + kResParent);
    Write32((parent != 0 ? parent : r) + kResFence, Read32(D3dDevicePointer() + kDevReferenceCounter));
}

// Drops the GPU use that a binding slot held on `r`, stamping its fence word with the
// device's reference counter first when the GPU reads it; a resource left with neither
// references nor uses is destroyed (`ret` is the return address of that call).
inline void D3dUnbindResource(GuestContext* ctx, uint32_t ret, uint32_t r, bool stamp_fence) {
    if (stamp_fence) Write32(r + kResFence, Read32(D3dDevicePointer() + kDevReferenceCounter));
    const uint32_t common = ResCommon(r) - kResUseUnit;
    Write32(r + kResCommon, common);
    if ((common & kResLiveMask) == 0) CallStdcall(ctx, ret, d3d_resource_destroy, r);
}

// Returns once no flip is queued: the interrupt service completes them meanwhile
// (`ret` is the return address of the test).
inline void D3dWaitForQueuedFlips(GuestContext* ctx, uint32_t device, uint32_t ret) {
    for (;;) {
        ctx->ecx = device + 0x23E8;  // the display block
        Call(ctx, ret, d3d_flip_pending);
        if (ctx->eax == 0) return;
        YieldCheck(ctx);
    }
}

}  // namespace guest
