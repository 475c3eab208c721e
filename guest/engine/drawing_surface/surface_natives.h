// The script natives of the drawing surface's source file: how each reads its parameters
// and the draw flags and by-value tail that its draw-tile and draw-quad calls share.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
namespace surface_natives {
constexpr uint32_t kStyle = 80, kDepth = 76, kFlagsWord = 92;   // object132_b fields
constexpr uint32_t kZero = 0x22a038;                             // f32 in the image
}  // namespace surface_natives

// Draw flags from the surface's style.
inline uint32_t StyleDrawFlags(uint32_t surface) {
    switch (Read8(surface + surface_natives::kStyle)) {
        case 3: return 0x104;
        case 4: return 0x140;
        case 5: return 0x20100;
        default: return Read32(surface + surface_natives::kFlagsWord) & 2 ? 0x900 : 0x100;
    }
}

// One parameter of a native: a 4-byte slot is set to its initial value before its
// expression is evaluated into it; a 12-byte vector or 16-byte vertex is left as it is.
struct NativeParameter {
    int32_t slot;       // from ebp
    uint32_t bytes;     // 4, 12 or 16
    uint32_t ret;       // the return address of its handler call
    uint32_t initial = 0;
};
inline void ReadNativeParameter(GuestContext* ctx, uint32_t frame, const NativeParameter& p) {
    const uint32_t slot = ctx->ebp + static_cast<uint32_t>(p.slot);
    if (p.bytes == 4) Write32(slot, p.initial);
    ScriptNativeParameter(ctx, frame, slot, p.ret);
}
// The end-of-parameters token is passed over unread.
inline void EndNativeParameters(uint32_t frame) { ScriptNativeEndParameters(frame); }
// Reads a native's parameters in order, then passes the end token.
template <size_t N>
void ReadNativeParameters(GuestContext* ctx, uint32_t frame, const NativeParameter (&parameters)[N]) {
    for (const auto& p : parameters) ReadNativeParameter(ctx, frame, p);
    EndNativeParameters(frame);
}
// An out parameter: the script's property address and the 4-byte local cleared, the
// expression evaluated; the target is the variable it named, else the local itself.
inline uint32_t ReadNativeOutParameter(GuestContext* ctx, uint32_t frame, int32_t slot, uint32_t ret) {
    const uint32_t local = ctx->ebp + static_cast<uint32_t>(slot);
    Write32(local, 0);
    return ScriptNativeOutParameter(ctx, frame, local, ret);
}

// Pushes the draw calls' tail: extra 0.0, the depth, the float colour at `colour`, four
// zero floats and the flags (pushed last word first). The zeros are the image's zero
// float (0.0 in the game image).
inline void PushDrawTail(GuestContext* ctx, uint32_t surface, uint32_t colour, uint32_t flags) {
    Push(ctx, flags);
    for (int i = 0; i < 4; ++i) Push(ctx, Read32(surface_natives::kZero));
    for (int i = 3; i >= 0; --i) Push(ctx, Read32(colour + 4 * static_cast<uint32_t>(i)));
    Push(ctx, Read32(surface + surface_natives::kDepth));
    Push(ctx, Read32(surface_natives::kZero));
}
}  // namespace guest
