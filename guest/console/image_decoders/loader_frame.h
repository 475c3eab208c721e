// The ebp frame of the graphics helper library's loaders and decoders: a frame of locals
// below ebp, ebx, esi and edi saved beneath it, stack arguments from [ebp+8].
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

inline void EnterLoaderFrame(GuestContext* ctx, uint32_t frame_bytes) { FramePointerEnter(ctx, frame_bytes); }
// Restores the registers and the caller's frame, returns `result` in eax, popping `pops`.
inline void LeaveLoaderFrame(GuestContext* ctx, uint32_t result, uint32_t pops) {
    ctx->eax = result;
    FramePointerLeave(ctx);
    return Ret(ctx, pops);
}
// Stack argument i of the routine, and its slot.
inline uint32_t FrameParam(GuestContext* ctx, uint32_t i) { return Read32(ctx->ebp + 8 + 4 * i); }
inline uint32_t FrameParamSlot(GuestContext* ctx, uint32_t i) { return ctx->ebp + 8 + 4 * i; }

}  // namespace guest
