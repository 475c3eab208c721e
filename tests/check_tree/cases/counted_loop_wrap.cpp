// Planted faults of the check of loops whose sum test wraps near 2^32 (each "expect:" line
// must be reported there, and no other line of this file).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kWords = 16;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xc100, loop_wrap_faults) {
    const uint32_t to = ctx->edi, from = ctx->esi, bytes = Read32(ctx->ebx + 4);
    // a copy by words: the sum wraps for a count of 0xFFFFFFFC to 0xFFFFFFFF
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) Write32(to + i, Read32(from + i));  // expect: counted-loop-wrap
    uint32_t k = 0;
    for (; k + 4 <= bytes; k = k + 4) Write32(to + k, 0);  // expect: counted-loop-wrap
    // `<` with a step of more than one, the sum on the right of the `&&`
    for (uint32_t i = 0; Read8(from) != 0 && i + 2 < bytes; i += 2) Write16(to + i, 0);  // expect: counted-loop-wrap
    // a step of one against `<=`: it wraps at a bound of 0xFFFFFFFF
    uint32_t n = 0;
    // expect-next: counted-loop-wrap
    while (n + 1 <= bytes) {
        Write8(to + n, 0);
        ++n;
    }

    // not reported: the sum's forms that end
    for (uint32_t i = 0; bytes - i >= 4; i += 4) Write32(to + i, 0);       // no sum
    for (uint32_t i = 0; i < bytes / 4; ++i) Write32(to + 4 * i, 0);       // a count of words
    for (uint32_t i = 0; i + 1 < bytes; ++i) Write8(to + i, 0);            // a step of one against `<`
    for (uint32_t i = 0; i + 4 <= 4 * kWords; i += 4) Write32(to + i, 0);  // a constant bound
    for (uint64_t i = 0; i + 4 <= bytes; i += 4) Write32(to + static_cast<uint32_t>(i), 0);  // 64 bits
    // tree-check counted-loop-wrap: a marked site is not reported
    for (uint32_t i = 0; i + 8 <= bytes; i += 8) Write32(to + i, 0);
    return Ret(ctx);
}
