// Audio blocks of a video file's sound track: the bit stream of one block (two header
// floats, a quantiser code per band, runs of fixed-width coefficients) is dequantised, run
// through the backward real transform and scaled into 16-bit samples; consecutive blocks are
// joined by a linear cross-fade over the overlap, whose last samples wait in the record.
//
// Calls push return addresses chosen inside each calling routine's own range.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18FB80, crt_chkstk);
GUEST_EXTERN(0x18E5B0, crt_pow);
GUEST_EXTERN(0x1900A1, crt_x87_math_entry);
GUEST_EXTERN(0x216770, fft_real_transform);
GUEST_EXTERN(0x2168A0, audio_decode_block);
GUEST_EXTERN(0x215930, audio_float_to_pcm16);

namespace guest {
namespace {
constexpr uint32_t kPowers = 0x4A2E40;     // 32 doubles: the header floats' exponent steps
constexpr uint32_t kRunLengths = 0x4A2E30; // 16 bytes: run lengths in eights
constexpr uint32_t kQuantBase = 0x263A78;  // double
constexpr uint32_t kQuantStep = 0x264538;  // float
constexpr uint32_t kUnsignedFix = 0x22FDB8;  // double added to a negative integer load
constexpr uint32_t kFrameSize = 0x6074;
// Frame offsets from its lowest byte (just above the four saved registers).
constexpr uint32_t kQuant = 16, kInts = 116, kFloats = 8308;

// Record fields.
constexpr uint32_t kN = 0, kScale = 4, kOverlap = 8, kSamples = 16, kFirst = 20, kBands = 24, kBounds = 28,
                   kWork = 132, kTab = 1156, kTail = 9348;

struct BitReader {
    uint32_t bits, count, p;
    uint32_t Take(uint32_t k) {
        // tree-check shift-count: k is 1, 4, 8 or a width of 1 to 15, as every read of the block asks
        const uint32_t mask = (1u << k) - 1;
        if (count >= k) {
            const uint32_t v = bits & mask;
            // tree-check shift-count: k is 1, 4, 8 or a width of 1 to 15, as every read of the block asks
            bits >>= k;
            count -= k;
            return v;
        }
        const uint32_t word = Read32(p);
        p += 4;
        // tree-check shift-count: here count < k, and k is at most 15
        const uint32_t v = (bits | word << count) & mask;
        // tree-check shift-count: k - count is 1 to 15, count being below k here
        bits = word >> (k - count);
        count = count + 32 - k;
        return v;
    }
};

// One 29-bit header value with its mantissa already on the x87 stack: exponent step, sign,
// stored as float.
void StoreHeaderFloat(GuestContext* ctx, uint32_t value, uint32_t dest) {
    St(ctx, 0) *= ReadF64(kPowers + 8 * (value & 31));
    if ((value >> 28) & 1) St(ctx, 0) = -St(ctx, 0);
    FstpF32(ctx, dest);
}

// esp is four saved registers below the frame; the frame's float coefficient 1 is read
// from the mantissa on the x87 stack. Runs from there to the return.
void DecodeFromSecondHeader(GuestContext* ctx, uint32_t header1, BitReader reader, bool unsigned_fix) {
    const uint32_t frame = ctx->esp + 16, args = frame + kFrameSize + 4;
    const uint32_t n = Read32(args), scale = Read32(args + 4), work = Read32(args + 8), tab = Read32(args + 12),
                   samples = Read32(args + 16), block = Read32(args + 20), nb = Read32(args + 24),
                   bounds = Read32(args + 28);
    if (unsigned_fix) St(ctx, 0) += ReadF64(kUnsignedFix);
    StoreHeaderFloat(ctx, header1, frame + kFloats + 4);
    for (uint32_t b = 0; b < nb; ++b) {
        const uint32_t code = reader.Take(8);
        FldF64(ctx, kQuantBase);
        FpuPush(ctx, static_cast<double>(code) * static_cast<double>(ReadF32(kQuantStep)));
        Call(ctx, 0x2169B6, crt_pow);
        FstpF32(ctx, frame + kQuant + 4 * b);
        YieldCheck(ctx);
    }
    const uint32_t ints = frame + kInts;
    if (n >= 3) {
        uint32_t i = 2;
        while (i < n) {
            uint32_t j = reader.Take(1) == 0 ? i + 8 : i + 8 * Read8(kRunLengths + reader.Take(4));
            if (j > n) j = n;
            const uint32_t width = reader.Take(4);
            if (width == 0) {
                const uint32_t bytes = 2 * (j - i);
                ctx->eax = 0, ctx->edi = ints + 2 * i;
                ctx->ecx = bytes >> 2;
                GuestRepStos(ctx, 4);
                ctx->ecx = bytes & 3;
                GuestRepStos(ctx, 1);
                i = j;
            } else {
                while (i < j) {
                    const uint32_t v = reader.Take(width);
                    Write16(ints + 2 * i, v);
                    if (v != 0 && reader.Take(1) == 1) Write16(ints + 2 * i, 0u - v);
                    ++i;
                    YieldCheck(ctx);
                }
            }
            YieldCheck(ctx);
        }
    }
    const uint32_t floats = frame + kFloats;
    uint32_t k = 2;
    for (uint32_t b = 0; b < nb; ++b) {
        const uint32_t lo = Read32(bounds + 4 * b), hi = Read32(bounds + 4 * b + 4);
        if (hi > lo) {
            const double quant = ReadF32(frame + kQuant + 4 * b);
            for (uint32_t c = hi - lo; c != 0; --c) {
                WriteF32(floats + 4 * k, static_cast<float>(static_cast<int16_t>(Read16(ints + 2 * k)) * quant));
                WriteF32(floats + 4 * k + 4,
                         static_cast<float>(static_cast<int16_t>(Read16(ints + 2 * k + 2)) * quant));
                k += 2;
                YieldCheck(ctx);
            }
        }
        YieldCheck(ctx);
    }
    // Coefficients that no band reaches (a first bound above 1) are silent rather than stale.
    for (; k < n; ++k) WriteF32(floats + 4 * k, 0.0f);
    PushArgs(ctx, n, static_cast<uint32_t>(-1), floats, work);
    ctx->eax = tab;
    Call(ctx, 0x216BEE, fft_real_transform);
    ctx->esp += 16;
    Push(ctx, scale);
    ctx->eax = n, ctx->ecx = floats, ctx->edx = samples;
    Call(ctx, 0x216C08, audio_float_to_pcm16);
    ctx->esp += 4;
    ctx->eax = ((reader.p - block) << 3) >> 3;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += kFrameSize;
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// Eight stack arguments: n, scale bits, work, tab, samples, block, band count, bounds. Plain
// ret; eax = the bytes of the block consumed (whole words).
GUEST_FUNCTION(0x2168A0, audio_decode_block) {
    ctx->eax = kFrameSize;
    Call(ctx, 0x2168AA, crt_chkstk);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t frame = ctx->esp + 16, block = Read32(frame + kFrameSize + 4 + 20);
    const uint32_t word0 = Read32(block);
    FpuPush(ctx, static_cast<double>((word0 >> 5) & 0x7FFFFF));
    StoreHeaderFloat(ctx, word0 & 0x1FFFFFFF, frame + kFloats);
    BitReader reader{word0 >> 29, 3, block + 4};
    const uint32_t word1 = Read32(reader.p);
    reader.p += 4;
    const uint32_t header1 = (reader.bits | word1 << 3) & 0x1FFFFFFF;
    reader.bits = word1 >> 26, reader.count = 6;
    FpuPush(ctx, static_cast<double>((header1 >> 5) & 0x7FFFFF));
    // The mantissa's test leaves SF = OF = 0 before the shared tail.
    ctx->sf = 0, ctx->of = 0;
    DecodeFromSecondHeader(ctx, header1, reader, false);
}

// Inside the second header float, after its mantissa is on the x87 stack: eax = the 29-bit
// header value, edx = its second word, esi = the next word's address.
GUEST_FUNCTION(0x21692A, audio_decode_block_21692A) {
    BitReader reader{ctx->edx >> 26, 6, ctx->esi};
    DecodeFromSecondHeader(ctx, ctx->eax & 0x1FFFFFFF, reader, ctx->sf != ctx->of);
}

// At a byte the routine's own flow never runs as an instruction; nothing reaches it.
GUEST_UNTRANSLATED_ENTRY(0x216A03, audio_decode_block_216A03);

// eax = count, ecx = floats, edx = 16-bit output, [esp+4] = scale (float). Plain ret.
GUEST_FUNCTION(0x215930, audio_float_to_pcm16) {
    const uint32_t count = ctx->eax, src = ctx->ecx, dst = ctx->edx;
    const double scale = ReadF32(ctx->esp + 4);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp = (ctx->esp & ~7u) - 8;
    const uint32_t temp = ctx->esp;
    for (uint32_t k = 0; k < count; ++k) {
        const double x = scale * ReadF32(src + 4 * k);
        ctx->esp -= 8;
        WriteF64(ctx->esp, x);
        Call(ctx, 0x21595A, crt_x87_math_entry);
        ctx->esp += 8;
        Write64(temp, FpuToInt64(ctx, FpuPop(ctx)));
        const int32_t t = S32(Read32(temp));
        Write16(dst + 2 * k, static_cast<uint32_t>(t >= 32767 ? 32767 : t <= -32768 ? -32768 : t));
        YieldCheck(ctx);
    }
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx);
}

// [esp+4] record, [esp+8] sample pointer out, [esp+12] byte count out, [esp+16] block,
// [esp+20] next block out (each out 0: none). Pops 20 bytes; the record slot is left
// holding the block's byte count.
GUEST_FUNCTION(0x216C70, audio_decode_frame) {
    const uint32_t record = Arg(ctx, 0), samples_out = Arg(ctx, 1), bytes_out = Arg(ctx, 2), block = Arg(ctx, 3),
                   next_out = Arg(ctx, 4);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t n = Read32(record + kN), samples = Read32(record + kSamples);
    CallCdecl(ctx, 0x216CA4, audio_decode_block, n, Read32(record + kScale), record + kWork, record + kTab,
              samples, block, Read32(record + kBands), record + kBounds);
    const uint32_t c = ctx->eax;
    SetStack(ctx, 16 + 4, c);
    const uint32_t ov = Read32(record + kOverlap), tail = record + kTail;
    if (Read32(record + kFirst) != 0) {
        Write32(record + kFirst, 0);
    } else if (ov != 0) {
        for (uint32_t i = 0; i < ov; ++i) {
            const uint32_t old = static_cast<uint32_t>(static_cast<int16_t>(Read16(tail + 2 * i)));
            const uint32_t now = static_cast<uint32_t>(static_cast<int16_t>(Read16(samples + 2 * i)));
            Write16(samples + 2 * i, (old * (ov - i) + now * i) / ov);
            YieldCheck(ctx);
        }
    }
    const uint32_t bytes = 2 * ov;
    ctx->esi = samples + 2 * (n - ov), ctx->edi = tail;
    ctx->ecx = bytes >> 2;
    GuestRepMovs(ctx, 4);
    ctx->ecx = bytes & 3;
    GuestRepMovs(ctx, 1);
    if (bytes_out != 0) Write32(bytes_out, 2 * (n - ov));
    if (samples_out != 0) Write32(samples_out, samples);
    if (next_out != 0) Write32(next_out, block + c);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 20);
}
