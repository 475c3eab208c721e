// Planted faults of the check of signed 32-bit host arithmetic on guest words, which is
// undefined where it overflows (each "expect:" line must be reported there, and no other
// line of this file).
#include "runtime/kit/kit.h"

GUEST_FUNCTION(0xb180, signed_faults) {
    const uint32_t a = ctx->esi;
    // two guest words summed as signed host integers
    int32_t base = S32(Read32(a)) + S32(Read32(a + 4));  // expect: signed-arithmetic-overflow
    // a negated guest word, and one minus a constant
    const int32_t gain = -S32(Read32(a + 8));  // expect: signed-arithmetic-overflow
    const int32_t last = S32(Arg(ctx, 0)) - 1;  // expect: signed-arithmetic-overflow
    // a local that holds a guest word, through another local, in a compound assignment
    int32_t level = base;
    level += S32(ctx->ecx);  // expect: signed-arithmetic-overflow
    // two 16-bit words multiplied are promoted to int and can pass 2^31 - 1
    const int32_t area = Read16(a + 12) * Read16(a + 14);  // expect: signed-arithmetic-overflow
    // a register read as int32_t, through a functional cast
    const int32_t shifted = int32_t(ctx->edx) * 4;  // expect: signed-arithmetic-overflow

    // bounded: bytes and words under + and -, a mask, a shift, a byte product
    const int32_t bytes = Read8(a + 16) + Read8(a + 17) - 7;
    const int32_t words = Read16(a + 18) - Read16(a + 20);
    const int32_t masked = (S32(Read32(a + 24)) & 0xFFFF) * 3;
    const int32_t high = (S32(Read32(a + 28)) >> 20) + 1;
    const int32_t product = Read8(a + 30) * Read8(a + 31);
    // a loop index counted to a constant
    uint32_t sum = 0;
    for (int32_t i = 0; i < 16; ++i) sum += Read32(a + 4 * i) + static_cast<uint32_t>(i - 1);
    // an index counted up to a guest count reaches what the count allows
    for (int32_t k = 0; k < S32(Read32(a + 48)); ++k) sum += Read32(a + 4 * k);  // expect: signed-arithmetic-overflow
    int32_t j = 0;
    while (j < S32(Read32(a + 52)) && Read32(a + 8 * j) != 0) ++j;  // expect: signed-arithmetic-overflow
    // a word divided by a constant, an unsigned local set once from a 16-bit read, a loop
    // bounded by one test of an &&
    const int32_t quarter = S32(Read32(a + 56)) / 16384 + 1;
    const uint32_t month = Read16(a + 60);
    const int32_t previous = S32(month) - 1;
    for (int32_t s = 0; Read32(a + 64) != 0 && s < 3; ++s) sum += static_cast<uint32_t>(4 * s + quarter + previous);
    // a signed local that never holds a guest word
    int32_t step = 3;
    step *= 2;
    // unsigned arithmetic on the same words wraps and is no finding
    const uint32_t wrapped = Read32(a) + Read32(a + 4) - 1u;
    // a constant expression
    const int32_t limit = -32767 - 1;
    Write32(a + 32, static_cast<uint32_t>(base + 0 * gain));  // expect: signed-arithmetic-overflow
    Write32(a + 36, static_cast<uint32_t>(last) ^ static_cast<uint32_t>(level) ^ static_cast<uint32_t>(area) ^
                        static_cast<uint32_t>(shifted) ^ static_cast<uint32_t>(bytes + words + masked + high) ^
                        static_cast<uint32_t>(product) ^ sum ^ static_cast<uint32_t>(step) ^ wrapped ^
                        static_cast<uint32_t>(limit));
    // tree-check signed-arithmetic-overflow: the Part bounds the count by 64
    Write32(a + 40, static_cast<uint32_t>(S32(Read32(a + 44)) - 1));
    ctx->eax = 0;
}

// Signed indices counted up to and including a guest word: the step overflows at 2^31 - 1.
GUEST_FUNCTION(0xe300, inclusive_loop_faults) {
    const uint32_t ranges = ctx->esi;
    uint32_t cells = 0;
    for (int32_t x = S32(Read32(ranges)); x <= S32(Read32(ranges + 4)); ++x)  // expect: signed-arithmetic-overflow
        cells += 1;
    for (int32_t y = S32(Read32(ranges + 8)); y >= S32(Read32(ranges + 12)); y--)  // expect: signed-arithmetic-overflow
        cells += 2;
    // a strict test, a bounded limit, another test that bounds the index, a count in uint32_t: none
    for (int32_t i = 0; i < S32(Read32(ranges + 16)); ++i) cells += 3;
    for (int32_t i = 0; i <= S32(Read8(ranges + 20)); ++i) cells += 4;
    for (int32_t i = 0; i <= S32(Read32(ranges + 24)) && i < 3; ++i) cells += 5;
    for (uint32_t i = 0; i <= Read32(ranges + 28); ++i) {
        cells += 6;
        if (i == 0xFFFFFFFFu) break;
    }
    ctx->eax = cells;
    return Ret(ctx);
}
