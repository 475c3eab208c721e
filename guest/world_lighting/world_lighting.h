// World geometry and lighting: the guest addresses that its units share (the lookup tables
// that float_tables_init fills, the two light-map records, the pinned-item list, the saved
// mark and the memory stacks), the table readers that the per-texel routines carry in line,
// the in-line push on a memory stack and the in-place quicksort of the drawing's sorts.
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);

namespace guest {
namespace lighting {

// MemStack fields, and the two stacks these routines use.
constexpr uint32_t kStackTop = 0, kStackEnd = 4, kStackTopChunk = 12;
constexpr uint32_t kGlobalMemStack = 0x2c2eec;
constexpr uint32_t kGeometryMemStack = 0x44dbf0;

// The lookup tables (this unit's data in the image).
constexpr uint32_t kAttenuationTable = 0x451df8;      // 4,096 f32: (2s^3 - K2 s^2 + K3) / s, s = sqrt((j + 1) K1)
constexpr uint32_t kRampTable = 0x455e08;             // 128 x 128 bytes, ((127 - row) * column) / 127
constexpr uint32_t kMaskExpandTable = 0x459e18;       // 128 patterns x 4 kernel rows, one u32 each
constexpr uint32_t kInverseExponents = 0x45aa48;      // 512 f32: |x|^-1 by bits >> 23
constexpr uint32_t kRsqrtExponents = 0x45b248;        // 512 f32: |x|^-0.5 by bits >> 23
constexpr uint32_t kInverseMantissas = 0x45ba48;      // 1,024 f32: by (bits >> 13) & 0x3ff
constexpr uint32_t kRsqrtMantissas = 0x45ca48;        // 1,024 f32
constexpr uint32_t kSqrtTable = 0x45da48;             // 2,048 words, by (bits >> 13) & 0x7ff
constexpr uint32_t kTableEntries = 4096, kRampSide = 128, kMaskPatterns = 128, kMaskRows = 4;
constexpr uint32_t kExponentEntries = 512, kMantissaEntries = 1024, kSqrtEntries = 2048;

// The two light-map records (152 bytes each).
constexpr uint32_t kLightMapRecordA = 0x45fae0, kLightMapRecordB = 0x45fb78, kLightMapRecordBytes = 152;

// The pinned-item list: the write pointer (one past the last slot) and the first slot. Every
// listed memory-cache item was locked once, its lock word +16 raised by 0x01000000.
constexpr uint32_t kPinnedCursor = 0x44ddf0, kPinnedItems = 0x44ddf8;
constexpr uint32_t kCacheItemLock = 16, kCacheLockStep = 0x01000000;

// The saved mark: the marked MemStack, its top and its top chunk at marking time.
constexpr uint32_t kMarkStack = 0x45fad4, kMarkTop = 0x45fad8, kMarkChunk = 0x45fadc;

// The square root by table: the halved exponent field added, as an integer, to the table's
// word for the lowest exponent bit and the ten top mantissa bits; the sign is ignored.
inline uint32_t SqrtByTableBits(uint32_t bits) {
    return ((bits >> 1) & 0x3f800000u) + Read32(kSqrtTable + 4 * ((bits >> 13) & 0x7ff));
}
// |x|^-0.5 by table: the mantissa entry times the exponent entry (sign included in the
// exponent index), at x87 precision; the caller rounds where it stores.
inline double RsqrtByTable(uint32_t bits) {
    return static_cast<double>(ReadF32(kRsqrtMantissas + 4 * ((bits >> 13) & 0x3ff))) *
           ReadF32(kRsqrtExponents + 4 * (bits >> 23));
}

// The push of `size` bytes at `alignment` (a power of two) on a MemStack: the top is rounded
// up and moved past the block; when the block's end passes the chunk's end (unsigned; equal
// fits) the stack takes a new chunk of size + alignment bytes (the call returning to
// `chunk_return`) and the block is taken there. eax = the block, not cleared. A unit that
// pushes names mem_stack_alloc_chunk among its own callees too: the dispatch table is
// collected from the units.
inline void MemStackPush(GuestContext* ctx, uint32_t stack, uint32_t size, uint32_t alignment, uint32_t chunk_return) {
    ctx->eax = (Read32(stack + kStackTop) + alignment - 1) & (0u - alignment);
    Write32(stack + kStackTop, ctx->eax + size);
    if (ctx->eax + size > Read32(stack + kStackEnd)) {
        CallThiscall(ctx, chunk_return, mem_stack_alloc_chunk, stack, size + alignment);
        ctx->eax = (Read32(stack + kStackTop) + alignment - 1) & (0u - alignment);
        Write32(stack + kStackTop, ctx->eax + size);
    }
}

// The in-place quicksort of the sorts that take (array, count) cdecl: elements of `width`
// bytes, order(a, b) of two element addresses above 0 when a belongs after b, so the array
// ends ascending by the order. A count below 2 (signed) leaves it alone. The frame holds the
// four saved registers and a stack of `ranges` (first, last) element addresses: the whole
// array in the first entry, the others zero. A range of up to eight elements is sorted by
// selection (the first of equal greatest goes to its end); a longer one is partitioned
// around its middle element, moved to its front. The longer part waits on the range stack
// while the shorter is sorted next, so the range stack never holds more than log2(count)
// entries. Addresses compare unsigned.
template <class Order>
void RangeQuickSort(GuestContext* ctx, uint32_t width, uint32_t ranges, Order order) {
    const uint32_t array = Arg(ctx, 0), count = Arg(ctx, 1);
    if (S32(count) < 2) return;
    const auto swap = [width](uint32_t a, uint32_t b) {
        for (uint32_t o = 0; o < width; o += 4) {
            const uint32_t t = Read32(a + o);
            Write32(a + o, Read32(b + o));
            Write32(b + o, t);
        }
    };
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= 8 * ranges;
    const uint32_t first_range = ctx->esp;
    Write32(first_range, array);
    Write32(first_range + 4, array + width * (count - 1));
    for (uint32_t o = 8; o < 8 * ranges; o += 4) Write32(first_range + o, 0);
    uint32_t position = first_range;
    for (;;) {
        uint32_t lo = Read32(position), hi = Read32(position + 4);
        for (;;) {
            const uint32_t n = (hi - lo) / width + 1;
            if (n <= 8) {
                while (hi > lo) {
                    uint32_t greatest = lo;
                    for (uint32_t p = lo + width; p <= hi; p += width) {
                        if (order(p, greatest) > 0) greatest = p;
                        YieldCheck(ctx);
                    }
                    swap(greatest, hi);
                    hi -= width;
                    YieldCheck(ctx);
                }
                break;
            }
            swap(lo + width * (n / 2), lo);  // the middle element is the pivot, at lo
            uint32_t up = lo, down = hi + width;
            for (;;) {
                do {
                    up += width;
                } while (up <= hi && order(up, lo) <= 0);
                do {
                    down -= width;
                } while (down > lo && order(down, lo) >= 0);
                if (up > down) break;
                swap(up, down);
                YieldCheck(ctx);
            }
            swap(lo, down);
            // The parts (lo, down - width) and (up, hi), by their byte lengths, signed. The
            // lengths are whole elements: clearing their two low bits first, as the
            // key-and-flag sort does, changes nothing.
            if (S32(down - width - lo) >= S32(hi - up)) {
                if (lo + width < down) {
                    Write32(position, lo);
                    Write32(position + 4, down - width);
                    position += 8;
                }
                if (!(up < hi)) break;
                lo = up;
            } else {
                if (up < hi) {
                    Write32(position, up);
                    Write32(position + 4, hi);
                    position += 8;
                }
                if (!(lo + width < down)) break;
                hi = down - width;
            }
            YieldCheck(ctx);
        }
        position -= 8;
        if (position < first_range) break;
        YieldCheck(ctx);
    }
    ctx->esp += 8 * ranges;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
}

}  // namespace lighting
}  // namespace guest
