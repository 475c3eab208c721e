// The general PCM output routine: unfolds each channel's transform values over the
// block's output positions, windows the rising edge with the oscillator, adds the
// previous block's tail from the overlap history and writes clipped, interleaved 16-bit
// PCM. Any position and any count; where a call stops is kept in the channel record.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/audio_decoder/codec_records.h"

GUEST_EXTERN(0x1f37d4, adec_output_channel);

namespace guest {
namespace {

constexpr uint32_t kChBitPlane = 68, kChOscA = 76, kChOscB = 80, kChOscPrevA = 84, kChOscPrevB = 88,
                   kChOscStep = 92;

// The sum rounded to f32, to an integer by the control word, then clipped to 16 bits.
uint32_t PcmSample(const GuestContext* ctx, double value) {
    const int32_t v = S32(FpuToInt32(ctx, static_cast<double>(static_cast<float>(value))));
    return static_cast<uint32_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

}  // namespace
}  // namespace guest

// stdcall (context, channel, destination, count pointer, unused) -> 0.
GUEST_FUNCTION(0x1f37d4, adec_output_channel) {
    const uint32_t cx = Arg(ctx, 0), ch = Arg(ctx, 1), count_at = Arg(ctx, 3);
    const uint32_t channels = ChannelCount(cx), step = 2 * channels;
    uint32_t dest = Arg(ctx, 2);
    int32_t p = I16(Read16(ch + kChPosition));
    const int32_t end = p + I16(Read16(count_at));
    int32_t count = 0;
    uint32_t x = Read32(ch + kChCursor), history = Read32(ch + kChHistoryCursor);
    const uint32_t k = Shr<uint32_t>((history - Read32(ch + kChOverlap)) >> 1, channels - 1);
    uint32_t q = Read32(ch + kChBitPlane) + 2 * ((k + 15) >> 4);
    uint32_t r = 16 - k % 16, cur;
    if (r == 16) {
        cur = Read16(q);
        q += 2;
    } else {
        cur = Read16(q - 2);
    }
    float a = ReadF32(ch + kChOscA), b = ReadF32(ch + kChOscB), a_prev = ReadF32(ch + kChOscPrevA),
          b_prev = ReadF32(ch + kChOscPrevB);
    const double e = ReadF32(ch + kChOscStep);
    bool windowed = false;

    // The rising edge: history plus or minus the windowed value.
    for (int phase = 0; phase < 2; ++phase) {
        const int32_t limit = S32(Read32(cx + (phase == 0 ? kCxHalfBlock : kCxRiseEnd)));
        if (p >= limit) continue;
        const int32_t stop = limit < end ? limit : end;
        for (; p < stop; ++p, ++count) {
            if (r == 0) {
                cur = Read16(q);
                q += 2;
                r = 16;
            }
            const int32_t bit = (cur >> 15) & 1;
            cur = (cur << 1) & 0xFFFF;
            --r;
            const double h = static_cast<double>(static_cast<int32_t>(Read16(history)) - 65536 * bit);
            double y;
            if (phase == 0) {
                y = h - static_cast<double>(a) * ReadF32(x);
                x += 4;
            } else {
                x -= 4;
                y = h + static_cast<double>(a) * ReadF32(x);
            }
            Write16(dest, PcmSample(ctx, y));
            dest += step;
            history += step;
            const float a_next = static_cast<float>(e * b + a_prev), b_next = static_cast<float>(b_prev - e * a);
            a_prev = a, b_prev = b, a = a_next, b = b_next;
            windowed = true;
            YieldCheck(ctx);
        }
    }
    // The flat part: the transform values alone.
    const int32_t flat_end = S32(Read32(cx + kCxFallStart));
    if (p < flat_end) {
        const int32_t stop = flat_end < end ? flat_end : end;
        for (; p < stop; ++p, ++count) {
            x -= 4;
            Write16(dest, PcmSample(ctx, ReadF32(x)));
            dest += step;
            YieldCheck(ctx);
        }
    }
    if (r != 0) Write16(q - 2, cur);  // a partly used word, already shifted
    Write16(count_at, static_cast<uint32_t>(count));
    Write16(ch + kChPosition, static_cast<uint32_t>(p));
    Write32(ch + kChCursor, x);
    Write32(ch + kChHistoryCursor, history);
    if (windowed) {
        WriteF32(ch + kChOscA, a);
        WriteF32(ch + kChOscB, b);
        WriteF32(ch + kChOscPrevA, a_prev);
        WriteF32(ch + kChOscPrevB, b_prev);
    }
    ctx->eax = 0;
    return Ret(ctx, 20);
}

// stdcall (context, destination, count pointer, unused): every channel in order, each
// from the count the previous one left.
GUEST_FUNCTION(0x1f46f2, adec_output_general) {
    const uint32_t cx = Arg(ctx, 0), dest = Arg(ctx, 1), count_at = Arg(ctx, 2), fourth = Arg(ctx, 3);
    for (uint32_t c = 0; c < ChannelCount(cx); ++c)
        CallStdcall(ctx, 0x1f471c, adec_output_channel, cx, ChannelRecord(cx, c), dest + 2 * c, count_at, fourth);
    ctx->eax = 0;
    return Ret(ctx, 16);
}
