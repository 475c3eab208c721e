// The guest C runtime's quicksort.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
void SwapElements(uint32_t a, uint32_t b, uint32_t width) {
    if (a == b) return;
    for (uint32_t i = 0; i < width; ++i) {
        uint8_t t = Read8(a + i);
        Write8(a + i, Read8(b + i));
        Write8(b + i, t);
    }
}
// The guest comparator (cdecl (a, b), reached through the dispatch array): its sign.
int32_t Compare(GuestContext* ctx, uint32_t ret, uint32_t compare, uint32_t a, uint32_t b) {
    CallCdecl(ctx, ret, compare, a, b);
    return S32(ctx->eax);
}
}  // namespace
}  // namespace guest

// cdecl (base, count, width, comparator). Ranges of up to 8 elements are sorted by a
// selection pass that moves the last of the greatest elements to the end; longer ranges
// are partitioned around their middle element, the larger part is kept on a range stack
// of 32 pairs and the smaller one sorted next. The order of equal elements follows.
GUEST_FUNCTION(0x18f3d0, crt_qsort) {
    uint32_t base = Arg(ctx, 0), count = Arg(ctx, 1), width = Arg(ctx, 2), compare = Arg(ctx, 3);
    if (count < 2 || width == 0) return Ret(ctx);
    uint32_t lo_stack[32], hi_stack[32];
    int position = 0;
    uint32_t lo = base, hi = base + width * (count - 1);
    for (;;) {
        uint32_t size = (hi - lo) / width + 1;
        if (size <= 8) {
            while (hi > lo) {
                uint32_t m = lo;
                for (uint32_t p = lo + width; p <= hi; p += width)
                    if (Compare(ctx, 0x18f44a, compare, p, m) >= 0) m = p;
                SwapElements(m, hi, width);
                hi -= width;
                YieldCheck(ctx);
            }
        } else {
            uint32_t mid = lo + (size / 2) * width;
            SwapElements(mid, lo, width);
            uint32_t loguy = lo, higuy = hi + width;
            for (;;) {
                do loguy += width;
                while (loguy <= hi && Compare(ctx, 0x18f4d8, compare, loguy, lo) < 0);
                do higuy -= width;
                while (higuy > lo && Compare(ctx, 0x18f4fb, compare, higuy, lo) >= 0);
                if (higuy < loguy) break;
                SwapElements(loguy, higuy, width);
                YieldCheck(ctx);
            }
            SwapElements(lo, higuy, width);
            bool next_range = false;
            if (S32(higuy - width - lo) >= S32(hi - loguy)) {
                if (lo + width < higuy) {
                    lo_stack[position] = lo;
                    hi_stack[position++] = higuy - width;
                }
                if (loguy < hi) {
                    lo = loguy;
                    next_range = true;
                }
            } else {
                if (loguy < hi) {
                    lo_stack[position] = loguy;
                    hi_stack[position++] = hi;
                }
                if (lo + width < higuy) {
                    hi = higuy - width;
                    next_range = true;
                }
            }
            if (next_range) continue;
        }
        if (--position < 0) return Ret(ctx);
        lo = lo_stack[position];
        hi = hi_stack[position];
        YieldCheck(ctx);
    }
}
