// The surface compressor's rounding of a double to an integer: the runtime's floor (the
// double pushed high word first, removed by the caller) and then its truncating
// conversion, whose low 32 bits are kept as a signed number.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
// `floor_ret` is the return address of the floor call; the conversion's call returns
// 8 bytes later (add esp, 8; call).
inline int32_t SurfaceFloorToInt(GuestContext* ctx, uint32_t floor_ret, double x, GuestFunction floor,
                                 GuestFunction ftol) {
    const uint64_t bits = __builtin_bit_cast(uint64_t, x);
    Push(ctx, static_cast<uint32_t>(bits >> 32));
    Push(ctx, static_cast<uint32_t>(bits));
    Call(ctx, floor_ret, floor);
    ctx->esp += 8;
    Call(ctx, floor_ret + 8, ftol);
    return S32(ctx->eax);
}
}  // namespace guest
