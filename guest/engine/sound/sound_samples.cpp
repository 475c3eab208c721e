// Sound samples: decoded sounds in contiguous memory with a heap copy of their wave
// format, kept in the sound device's list; and the PCM distortion that snaps loud
// 16-bit samples to steps following a sine of the sample position.
#include "guest/engine/sound/sound_voice.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x17e4a3, sys_call_kslot38);
GUEST_EXTERN(0x17e4e6, sys_forward_kslot41);
GUEST_EXTERN(0x12c6d0, sound_sample_set_data);
GUEST_EXTERN(0x12c770, sound_sample_set_format);

namespace guest {
namespace {
constexpr uint32_t kDistortionScale = 0x257628;  // double
constexpr uint32_t kDistortionFloor = 6000;
constexpr uint32_t kPcmTag = 1;

// Which block of the sample a copy fills, and how that block is had and given back.
struct SampleBlock {
    uint32_t block, capacity;
    bool contiguous;  // contiguous memory (the data) or the heap (the format)
    uint32_t free_ret, allocate_ret;
};
constexpr SampleBlock kDataBlock{kSampleData, kSampleCapacity, true, 0x12c6f1, 0x12c713};
constexpr SampleBlock kFormatBlock{kSampleFormat, kSampleFormatCapacity, false, 0x12c78e, 0x12c7a9};

// Copies n bytes (dwords, then the last 0 to 3 bytes) and zeroes the rest of the block.
void CopyAndZeroFill(GuestContext* ctx, uint32_t block, uint32_t source, uint32_t n, uint32_t capacity) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = source;
    ctx->edi = block;
    ctx->ecx = n >> 2;
    GuestRepMovs(ctx, 4);
    ctx->ecx = n & 3;
    GuestRepMovs(ctx, 1);
    ctx->eax = 0;
    ctx->ecx = capacity - n;
    GuestRepStos(ctx, 1);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}

// this-call (source or 0, bytes), ret 8 -> al: a block of at least that size is kept,
// a smaller one is given back first; a null source leaves the contents as they are.
void SetBlock(GuestContext* ctx, const SampleBlock& b) {
    const uint32_t self = ctx->ecx, source = Arg(ctx, 0), n = Arg(ctx, 1);
    uint32_t ok = 1;
    if (Read32(self + b.capacity) < n) {
        const uint32_t old = Read32(self + b.block);
        if (old != 0) {
            if (b.contiguous)
                CallStdcall(ctx, b.free_ret, sys_forward_kslot41, old);
            else
                CallCdecl(ctx, b.free_ret, mem_operator_delete, old);
        }
        Write32(self + b.block, 0);
        Write32(self + b.capacity, n);
    }
    if (Read32(self + b.block) == 0) {
        if (b.contiguous)
            CallStdcall(ctx, b.allocate_ret, sys_call_kslot38, Read32(self + b.capacity), 0xFFFFFFFFu, 0u, 4u);
        else
            CallCdecl(ctx, b.allocate_ret, mem_operator_new, Read32(self + b.capacity));
        Write32(self + b.block, ctx->eax);
        if (ctx->eax == 0) ok = 0;
    }
    // tree-check allocation-unchecked: ok is 0 whenever the block is, so the copy runs only into one
    if (ok && source != 0) CopyAndZeroFill(ctx, Read32(self + b.block), source, n, Read32(self + b.capacity));
    ctx->eax = ok;
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x12c6d0, sound_sample_set_data) { SetBlock(ctx, kDataBlock); }
GUEST_FUNCTION(0x12c770, sound_sample_set_format) { SetBlock(ctx, kFormatBlock); }

// this-call (flags), ret 4 -> this: gives back both blocks; the device's list is not touched.
GUEST_FUNCTION(0x12cb30, sound_sample_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    if (Read32(self + kSampleData) != 0) CallStdcall(ctx, 0x12cb44, sys_forward_kslot41, Read32(self + kSampleData));
    Write32(self + kSampleData, 0);
    if (Read32(self + kSampleFormat) != 0)
        CallCdecl(ctx, 0x12cb5a, mem_operator_delete, Read32(self + kSampleFormat));
    Write32(self + kSampleFormat, 0);
    if (flags & 1) CallCdecl(ctx, 0x12cb78, mem_operator_delete, self);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// device this-call (data, data bytes, format, format bytes), ret 16 -> the new sample at the
// head of the device's list, or 0.
GUEST_FUNCTION(0x12d0e0, sound_device_create_sample) {
    const uint32_t device = ctx->ecx, data = Arg(ctx, 0), bytes = Arg(ctx, 1), format = Arg(ctx, 2),
                   format_bytes = Arg(ctx, 3);
    CallCdecl(ctx, 0x12d0e4, mem_operator_new, kSoundSampleBytes);
    const uint32_t sample = ctx->eax;
    if (sample == 0) return Ret(ctx, 16);
    Write32(sample, kSoundSampleVtable);
    const uint32_t zeroed[] = {kSampleData,           kSampleCapacity, kSampleFormat,
                               kSampleFormatCapacity, kSampleUseCount, kSampleNext};
    for (uint32_t o : zeroed) Write32(sample + o, 0);
    CallThiscall(ctx, 0x12d0e8, sound_sample_set_data, sample, data, bytes);
    if (Lo8(ctx->eax) != 0) CallThiscall(ctx, 0x12d0ec, sound_sample_set_format, sample, format, format_bytes);
    if (Lo8(ctx->eax) == 0) {
        CallThiscall(ctx, 0x12d0ee, VirtualTarget(sample, 0), sample, 1u);
        ctx->eax = 0;
        return Ret(ctx, 16);
    }
    Write32(sample + kSampleNext, Read32(device + kDeviceSampleList));
    Write32(device + kDeviceSampleList, sample);
    ctx->eax = sample;
    return Ret(ctx, 16);
}

// device this-call (sample or 0), ret 4: unlinks it from the list and deletes it (also when
// it was not in the list).
GUEST_FUNCTION(0x12c2d0, sound_device_destroy_sample) {
    const uint32_t device = ctx->ecx, sample = Arg(ctx, 0);
    if (sample != 0) {
        uint32_t link = device + kDeviceSampleList;
        while (Read32(link) != 0) {
            if (Read32(link) == sample) {
                Write32(link, Read32(sample + kSampleNext));
                break;
            }
            link = Read32(link) + kSampleNext;
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0x12c31e, VirtualTarget(sample, 0), sample, 1u);
    }
    return Ret(ctx, 4);
}
// A dispatch entry inside the routine above that nothing calls.
GUEST_UNTRANSLATED_ENTRY(0x12c2db, sound_device_destroy_sample_12c2db);

// stdcall (data, bytes, format, format bytes, phase, not read), ret 24. PCM data only: each
// sample of magnitude 6000 or more becomes (magnitude / step) * step, the step being
// 6000 + |trunc(sin(phase + index) * K)|; quieter samples and -32768 stay.
GUEST_FUNCTION(0x12c600, sound_distort_pcm16) {
    const uint32_t data = Arg(ctx, 0), bytes = Arg(ctx, 1), format = Arg(ctx, 2), phase = Arg(ctx, 4);
    if (data != 0 && format != 0 && Read16(format + kFormatTag) == kPcmTag) {
        const double scale = ReadF64(kDistortionScale);
        const uint32_t count = bytes / 2;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = Sx16(Read16(data + 2 * i));
            const uint32_t a = S32(v) < 0 ? 0u - v : v;
            if (static_cast<int16_t>(a) >= static_cast<int32_t>(kDistortionFloor)) {
                FpuPush(ctx, static_cast<double>(phase + i));
                Fsin(ctx);
                const uint32_t n = SseTruncToInt32(FpuPop(ctx) * scale);
                const uint32_t d = (S32(n) < 0 ? 0u - n : n) + kDistortionFloor;
                uint32_t magnitude = a;
                if ((d & 0xFFFF) != 0) {
                    // a lies in 6000..32767 here and the divisor is not 0, so no quotient overflows.
                    const int32_t step = static_cast<int16_t>(d & 0xFFFF);
                    magnitude = static_cast<uint32_t>(S32(a) / step) * d;
                }
                Write16(data + 2 * i, S32(v) < 0 ? 0u - magnitude : magnitude);
            }
            YieldCheck(ctx);
        }
    }
    return Ret(ctx, 24);
}
