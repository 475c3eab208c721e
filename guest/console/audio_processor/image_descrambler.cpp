// The effect-image descrambler: undoes the byte-wise scrambling of effect images with a
// per-image key (given, or embedded in the data's first 8 bytes) and the generator's key
// stream (lfsr_generator.cpp). The generator state is one global: calls must not overlap.
#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1ea2cb, dsound_lfsr_step);
GUEST_EXTERN(0x1ea344, dsound_lfsr_derive_key);

namespace guest {
namespace {
// Locals just below the return address: the derived key D, the image key K, one stream byte.
constexpr uint32_t kLocalDerived = 0, kLocalKey = 8, kLocalStream = 16, kLocals = 20;
}  // namespace
}  // namespace guest

// stdcall (key address, source, length, destination, key-in-data flag), ret 20 -> eax = 0,
// or -1 when there is no key at all. Source and destination may be the same buffer.
GUEST_FUNCTION(0x1ea371, dsound_image_descramble) {
    ctx->esp -= kLocals;
    const uint32_t key = Arg(ctx, 5), in_data = Arg(ctx, 9);  // past the locals
    uint32_t source = Arg(ctx, 6), length = Arg(ctx, 7);
    const uint32_t destination = Arg(ctx, 8);
    CallStdcall(ctx, 0x1ea385, dsound_lfsr_derive_key, ctx->esp + kLocalDerived);
    const uint32_t derived = ctx->esp + kLocalDerived, image_key = ctx->esp + kLocalKey;
    if (in_data != 0) {
        for (uint32_t i = 0; i < 8; ++i) Write8(image_key + i, Read8(source + i) ^ Read8(derived + i));
        if (key != 0) CopyBytes(key, image_key, 8);
    } else {
        if (key == 0) {
            ctx->esp += kLocals;
            ctx->eax = 0xFFFFFFFF;
            return Ret(ctx, 20);
        }
        CopyBytes(image_key, key, 8);
    }
    CallStdcall(ctx, 0x1ea3d0, dsound_lfsr_step, Read32(derived), Read32(derived + 4), 0u, 0u);
    if (in_data != 0) {
        source += 8;
        length -= 8;
    }
    // A key-in-data length below 8 leaves nothing to descramble.
    for (int32_t i = 0; i < S32(length); ++i) {
        const uint32_t k = static_cast<uint32_t>(i) & 7;
        const uint8_t mask = static_cast<uint8_t>(Read8(image_key + k) * Read8(derived + k));
        const uint8_t scrambled = static_cast<uint8_t>(Read8(source + static_cast<uint32_t>(i)) - mask);
        CallStdcall(ctx, 0x1ea40a, dsound_lfsr_step, 0u, 0u, 1u, ctx->esp + kLocalStream);
        Write8(destination + static_cast<uint32_t>(i),
               Read8(ctx->esp + kLocalStream) ^ Read8(derived + k) ^ scrambled);
        YieldCheck(ctx);
    }
    ctx->esp += kLocals;
    ctx->eax = 0;
    return Ret(ctx, 20);
}
