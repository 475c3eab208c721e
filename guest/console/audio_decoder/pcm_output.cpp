// The PCM output routines: unfold each channel's transform values over the block's
// output positions, window the rising edge, add the previous block's tail from the
// overlap history and write clipped, interleaved 16-bit PCM; where a call stops is kept
// in the channel record. The general routine takes any position and count, with the
// window from the oscillator; the default one takes the window from the table and works
// the edge in blocks of 16 frames, handing a call it cannot serve so to the general one.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

GUEST_EXTERN(0x1f37d4, adec_output_channel);
GUEST_EXTERN(0x1f5c60, adec_output_channel_blocks);
GUEST_EXTERN(0x1f46f2, adec_output_general);
GUEST_EXTERN(0x1f68e6, adec_output_stereo_mmx);
GUEST_EXTERN(0x1f7071, adec_output_stereo_sse);

namespace guest {
namespace {

constexpr uint32_t kChBitPlane = 68, kChOscA = 76, kChOscB = 80, kChOscPrevA = 84, kChOscPrevB = 88,
                   kChOscStep = 92;

// The sum rounded to f32, to an integer by the control word, then clipped to 16 bits.
uint32_t PcmSample(const GuestContext* ctx, double value) {
    // tree-check f32-rounding-unstored: the product and sum rounded to a 32-bit float, then converted by the x87 rounding mode
    const int32_t v = S32(FpuToInt32(ctx, static_cast<double>(static_cast<float>(value))));
    return static_cast<uint32_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Where the history cursor stands in the bit plane: the word being used (cur, already
// shifted), the next word's address q and the bits r left in cur.
struct PlanePosition {
    uint32_t q, r, cur;
};
PlanePosition PlaneAt(uint32_t ch, uint32_t channels, uint32_t history_cursor) {
    const uint32_t k = Shr<uint32_t>((history_cursor - Read32(ch + kChOverlap)) >> 1, channels - 1);
    PlanePosition at{Read32(ch + kChBitPlane) + 2 * ((k + 15) >> 4), 16 - k % 16, 0};
    if (at.r == 16) {
        at.cur = Read16(at.q);
        at.q += 2;
    } else {
        at.cur = Read16(at.q - 2);
    }
    return at;
}

// a - b as the guest's 32-bit subtraction wraps it.
int32_t Diff(int32_t a, int32_t b) { return S32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// The flat part: the transform values alone, read backwards.
void FlatPart(GuestContext* ctx, uint32_t cx, int32_t end, int32_t& p, int32_t& count, uint32_t& x, uint32_t& dest,
              uint32_t step) {
    const int32_t flat_end = S32(Read32(cx + kCxFallStart));
    if (p >= flat_end) return;
    const int32_t stop = flat_end < end ? flat_end : end;
    for (; p < stop; ++p, ++count) {
        x -= 4;
        Write16(dest, PcmSample(ctx, ReadF32(x)));
        dest += step;
        YieldCheck(ctx);
    }
}

// An edge phase of a block routine: its n frames (none: -1) and the complete blocks of
// 16 frames, already counted and passed.
int32_t TakeEdgeBlocks(uint32_t cx, int phase, int32_t end, int32_t& p, int32_t& count, int32_t& n) {
    const int32_t limit = S32(Read32(cx + (phase == 0 ? kCxHalfBlock : kCxRiseEnd)));
    n = Diff(limit < end ? limit : end, p);
    if (p >= limit || n <= 0) return -1;
    const int32_t blocks = n >> 4;
    // tree-check signed-arithmetic-overflow: n is at most end - p, within the 16-bit count asked for, and 16 * blocks at most n
    count += 16 * blocks;
    // tree-check signed-arithmetic-overflow: n is at most end - p, within the 16-bit count asked for, and 16 * blocks at most n
    p += 16 * blocks;
    return blocks;
}

// The vector routines' edge sample: the rounded product plus the history as a 32-bit
// integer addition (wrapping, as the packed add does), then saturated to 16 bits.
uint32_t VectorSample(uint32_t product, int32_t history) {
    const int32_t v = S32(product + static_cast<uint32_t>(history));
    return static_cast<uint32_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Both channels of a two-channel stream in one pass. The multimedia form rounds the double
// product by the control word into a scratch array of its stack frame (8 KB, 1,024
// frames; an edge phase is at most half of a 2,048-frame block), then adds the history;
// the SIMD form rounds the single-precision product per frame and converts the flat part
// four frames at a time. Both forms here keep their rounded products in that scratch,
// the SIMD form's too (its own frame is smaller): the samples are the same, and the
// scratch lies below the stack pointer, where nothing of the caller's is kept. A phase
// that is not a multiple of 16 frames (also one shorter than 16) hands the call to the
// general routine, which stays in the slot.
void StereoOutput(GuestContext* ctx, bool sse, uint32_t ret_general) {
    const uint32_t cx = Arg(ctx, 0), count_at = Arg(ctx, 2), fourth = Arg(ctx, 3);
    const uint32_t ch0 = ChannelRecord(cx, 0), ch1 = ChannelRecord(cx, 1), channels = ChannelCount(cx);
    uint32_t dest = Arg(ctx, 1);
    int32_t p = I16(Read16(ch0 + kChPosition));
    // tree-check signed-arithmetic-overflow: p and the count are 16-bit signed words here, the sum within 2^17
    const int32_t end = p + I16(Read16(count_at));
    int32_t count = 0;
    uint32_t x[2] = {Read32(ch0 + kChCursor), Read32(ch1 + kChCursor)}, history = Read32(ch0 + kChHistoryCursor),
             w = Read32(cx + kCxWindowCursor);
    PlanePosition plane[2] = {PlaneAt(ch0, channels, history), PlaneAt(ch1, channels, history + 2)};
    ctx->esp -= 8192;
    const uint32_t scratch = ctx->esp;
    for (int phase = 0; phase < 2; ++phase) {
        int32_t n = 0;
        const int32_t blocks = TakeEdgeBlocks(cx, phase, end, p, count, n);
        if (blocks < 0) continue;
        // The rounded products, both channels of every frame of the phase.
        // tree-check signed-arithmetic-overflow: 16 * blocks is at most n, below 2^15
        for (int32_t f = 0; f < 16 * blocks; ++f) {
            for (int c = 0; c < 2; ++c) {
                if (phase == 1) x[c] -= 4;
                const double product = static_cast<double>(ReadF32(w)) * ReadF32(x[c]);
                // tree-check signed-arithmetic-overflow: f is below 16 * blocks, below 2^15
                // tree-check f32-rounding-unstored: round_sse(float32(w × x_c)), the product in single precision
                Write32(scratch + 8 * f + 4 * c, sse ? SseRoundToInt32(static_cast<float>(product))
                                                     : FpuToInt32(ctx, product));
                if (phase == 0) x[c] += 4;
            }
            w += 4;
        }
        for (int32_t block = 0; block < blocks; ++block) {
            uint32_t bits[2] = {plane[0].cur << 16, plane[1].cur << 16};
            // tree-check signed-arithmetic-overflow: block is below blocks, so 16 * block + 16 is at most n, below 2^15
            for (int32_t f = 16 * block; f < 16 * block + 16; ++f) {
                for (int c = 0; c < 2; ++c) {
                    const int32_t bit = static_cast<int32_t>(bits[c] >> 31);
                    bits[c] <<= 1;
                    const int32_t h = static_cast<int32_t>(Read16(history + 2 * c)) - 65536 * bit;
                    // tree-check signed-arithmetic-overflow: f is below 16 * blocks, below 2^15
                    Write16(dest + 2 * c, VectorSample(Read32(scratch + 8 * f + 4 * c), h));
                }
                dest += 4;
                history += 4;
            }
            for (PlanePosition& at : plane) {
                at.cur = Read16(at.q);
                at.q += 2;
            }
            YieldCheck(ctx);
        }
        if (n % 16 != 0) {
            ctx->esp += 8192;
            Write16(count_at, static_cast<uint32_t>(count));
            Write32(cx + kCxOutput, 0x1f46f2);
            CallStdcall(ctx, ret_general, adec_output_general, cx, Arg(ctx, 1), count_at, fourth);
            return;
        }
    }
    // The flat part; the SIMD form converts four frames at a time.
    const int32_t flat_end = S32(Read32(cx + kCxFallStart));
    // Like every phase it runs only while p is below its limit.
    const int32_t n = p < flat_end ? Diff(flat_end < end ? flat_end : end, p) : 0;
    for (int32_t f = 0; f < n; ++f) {
        const bool grouped = sse && f < (n & ~3);
        for (int c = 0; c < 2; ++c) {
            x[c] -= 4;
            const double v = ReadF32(x[c]);
            Write16(dest + 2 * c, grouped ? VectorSample(SseRoundToInt32(v), 0) : PcmSample(ctx, v));
        }
        dest += 4;
        YieldCheck(ctx);
    }
    if (n > 0) {
        // tree-check signed-arithmetic-overflow: n is at most end - p, within the 16-bit count asked for
        p += n;
        // tree-check signed-arithmetic-overflow: n is at most end - p, within the 16-bit count asked for
        count += n;
    }
    ctx->esp += 8192;
    Write16(count_at, static_cast<uint32_t>(count));
    Write16(ch0 + kChPosition, static_cast<uint32_t>(p));
    Write16(ch1 + kChPosition, static_cast<uint32_t>(p));
    Write32(ch0 + kChCursor, x[0]);
    Write32(ch1 + kChCursor, x[1]);
    Write32(ch0 + kChHistoryCursor, history);
    Write32(ch1 + kChHistoryCursor, history + 2);
    Write32(cx + kCxWindowCursor, w);
    ctx->eax = 0;
}

}  // namespace
}  // namespace guest

// stdcall (context, channel, destination, count pointer, unused) -> 0.
GUEST_FUNCTION(0x1f37d4, adec_output_channel) {
    const uint32_t cx = Arg(ctx, 0), ch = Arg(ctx, 1), count_at = Arg(ctx, 3);
    const uint32_t channels = ChannelCount(cx), step = 2 * channels;
    uint32_t dest = Arg(ctx, 2);
    int32_t p = I16(Read16(ch + kChPosition));
    // tree-check signed-arithmetic-overflow: p and the count are 16-bit signed words here, the sum within 2^17
    const int32_t end = p + I16(Read16(count_at));
    int32_t count = 0;
    uint32_t x = Read32(ch + kChCursor), history = Read32(ch + kChHistoryCursor);
    auto [q, r, cur] = PlaneAt(ch, channels, history);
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
    FlatPart(ctx, cx, end, p, count, x, dest, step);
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

// stdcall (context, channel, destination, count pointer, unused) -> 0, or 1 when an edge
// phase does not end on a block of 16 frames: the complete blocks are written and counted
// but the records are left as they were.
GUEST_FUNCTION(0x1f5c60, adec_output_channel_blocks) {
    const uint32_t cx = Arg(ctx, 0), ch = Arg(ctx, 1), count_at = Arg(ctx, 3);
    const uint32_t channels = ChannelCount(cx), step = 2 * channels;
    uint32_t dest = Arg(ctx, 2);
    int32_t p = I16(Read16(ch + kChPosition));
    const int32_t end = p + I16(Read16(count_at));
    int32_t count = 0;
    uint32_t x = Read32(ch + kChCursor), history = Read32(ch + kChHistoryCursor), w = Read32(cx + kCxWindowCursor);
    auto [q, r, cur] = PlaneAt(ch, channels, history);
    (void)r;  // the edge is entered on a block boundary
    for (int phase = 0; phase < 2; ++phase) {
        int32_t n = 0;
        const int32_t blocks = TakeEdgeBlocks(cx, phase, end, p, count, n);
        if (blocks < 0) continue;
        for (int32_t block = 0; block < blocks; ++block) {
            uint32_t bits = cur << 16;
            for (int f = 0; f < 16; ++f) {
                const int32_t bit = static_cast<int32_t>(bits >> 31);
                bits <<= 1;
                const double h = static_cast<double>(static_cast<int32_t>(Read16(history)) - 65536 * bit);
                if (phase == 1) x -= 4;
                const double y = static_cast<double>(ReadF32(x)) * ReadF32(w) + h;
                if (phase == 0) x += 4;
                w += 4;
                Write16(dest, PcmSample(ctx, y));
                dest += step;
                history += step;
            }
            cur = Read16(q);
            q += 2;
            YieldCheck(ctx);
        }
        if (n % 16 != 0) {
            Write16(count_at, static_cast<uint32_t>(count));
            ctx->eax = 1;
            return Ret(ctx, 20);
        }
    }
    FlatPart(ctx, cx, end, p, count, x, dest, step);
    Write16(count_at, static_cast<uint32_t>(count));
    Write16(ch + kChPosition, static_cast<uint32_t>(p));
    Write32(ch + kChCursor, x);
    Write32(ch + kChHistoryCursor, history);
    if (channels < 2 || (channels == 2 && ch == Read32(cx + kCxChannelRecords) + kChannelBytes))
        Write32(cx + kCxWindowCursor, w);
    ctx->eax = 0;
    return Ret(ctx, 20);
}

// stdcall (context, destination, count pointer, unused): the channels in blocks; the
// first refusal installs the general routine for good and hands it the call, with the
// count the refusing channel left. Channels after a refusal are not served here, so the
// general routine finds every record as it was.
GUEST_FUNCTION(0x1f79ec, adec_output_default) {
    const uint32_t cx = Arg(ctx, 0), dest = Arg(ctx, 1), count_at = Arg(ctx, 2), fourth = Arg(ctx, 3);
    for (uint32_t c = 0; c < ChannelCount(cx); ++c) {
        CallStdcall(ctx, 0x1f7a1a, adec_output_channel_blocks, cx, ChannelRecord(cx, c), dest + 2 * c, count_at, fourth);
        if (ctx->eax != 0) {
            Write32(cx + kCxOutput, 0x1f46f2);
            CallStdcall(ctx, 0x1f7a45, adec_output_general, cx, dest, count_at, fourth);
            return Ret(ctx, 16);
        }
    }
    ctx->eax = 0;
    return Ret(ctx, 16);
}

// stdcall (context, destination, count pointer, unused), two channels.
GUEST_FUNCTION(0x1f68e6, adec_output_stereo_mmx) {
    StereoOutput(ctx, false, 0x1f6c1e);
    return Ret(ctx, 16);
}
GUEST_FUNCTION(0x1f7071, adec_output_stereo_sse) {
    StereoOutput(ctx, true, 0x1f73a9);
    return Ret(ctx, 16);
}
