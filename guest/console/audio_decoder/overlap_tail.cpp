// The overlap tail store: windows the part of a block that overlaps the next one and keeps
// it as 17-bit values, the low 16 bits in the channel's history (interleaved by channel,
// like PCM) and the sign bits in a bit plane, sixteen to a word, earliest in bit 15.
#include "guest/console/audio_decoder/codec_records.h"

namespace guest {
namespace {

constexpr uint32_t kCxWindowEnd = 1068, kChBitPlane = 68;

// One stored value: the product rounded to f32, then to an integer by the control word,
// clamped to the 17-bit range.
int32_t TailValue(const GuestContext* ctx, double product) {
    // tree-check f32-rounding-unstored: the product rounded to a 32-bit float, then to an integer
    const int32_t v = S32(FpuToInt32(ctx, static_cast<double>(static_cast<float>(product))));
    return v < -65536 ? -65536 : (v > 65535 ? 65535 : v);
}

}  // namespace
}  // namespace guest

// stdcall (context, channel, unused) -> 0.
GUEST_FUNCTION(0x1f5224, adec_overlap_tail_store) {
    const uint32_t cx = Arg(ctx, 0), ch = Arg(ctx, 1);
    const uint32_t p = static_cast<uint32_t>(I16(Read16(ch + kChPosition)));
    const uint32_t k1_raw = 3 * Read32(cx + kCxHalfBlock) - p;
    const uint32_t k1 = S32(k1_raw) < 0 ? 0 : k1_raw;
    const uint32_t k2_raw = Read32(cx + kCxFallEnd) - (p + k1);
    const uint32_t k2 = S32(k2_raw) < 0 ? 0 : k2_raw;
    const uint32_t stride = 2 * ChannelCount(cx);
    uint32_t w = Read32(cx + kCxWindowEnd), x = Read32(ch + kChCursor);
    uint32_t o = Read32(ch + kChOverlap), b = Read32(ch + kChBitPlane);
    uint32_t acc = 0, stored = 0;
    auto store = [&](int32_t v) {
        Write16(o, static_cast<uint32_t>(v));
        o += stride;
        acc = (acc << 1) | (v < 0 ? 1u : 0u);
        if (++stored % 16 == 0) {
            Write16(b, acc);
            b += 2;
            YieldCheck(ctx);
        }
    };
    for (uint32_t i = 0; i < k1; ++i) {
        w -= 4;
        x -= 4;
        store(TailValue(ctx, static_cast<double>(ReadF32(w)) * static_cast<double>(ReadF32(x))));
    }
    // Phase 2 reads forwards from where phase 1 stopped: the tail's second half mirrors its
    // first about the block's 3/2 point (the window table's first half carries the sign
    // that the negation undoes).
    for (uint32_t i = 0; i < k2; ++i) {
        w -= 4;
        store(TailValue(ctx, -static_cast<double>(ReadF32(w)) * static_cast<double>(ReadF32(x))));
        x += 4;
    }
    // Block lengths keep both counts multiples of 16; a partial last word (never seen in
    // the game's streams) is stored left-aligned so that its first value still sits in bit 15.
    if (stored % 16 != 0) Write16(b, Shl<uint32_t>(acc, 16 - stored % 16));
    ctx->eax = 0;
    return Ret(ctx, 12);
}
