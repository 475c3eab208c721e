// The guest C runtime's text routines: wide (16-bit) copy, length, search and
// comparison, the 8-bit substring search and the two character tests.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
uint32_t WideLength(GuestContext* ctx, uint32_t s) {
    uint32_t n = 0;
    while (Read16(s + 2 * n) != 0) {
        ++n;
        if ((n & 0xFFFF) == 0) YieldCheck(ctx);
    }
    return n;
}
void WideCopy(GuestContext* ctx, uint32_t dst, uint32_t src) {
    for (uint32_t i = 0;; ++i) {
        uint32_t c = Read16(src + 2 * i);
        Write16(dst + 2 * i, c);
        if (c == 0) return;
        if ((i & 0xFFFF) == 0xFFFF) YieldCheck(ctx);
    }
}
// Order of the first n characters as unsigned 16-bit values: -1, 0 or 1.
uint32_t WideCompare(GuestContext* ctx, uint32_t a, uint32_t b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t x = Read16(a + 2 * i), y = Read16(b + 2 * i);
        if (x != y) return x < y ? 0xFFFFFFFFu : 1u;
        if (x == 0) return 0;
        if ((i & 0xFFFF) == 0xFFFF) YieldCheck(ctx);
    }
    return 0;
}
uint32_t Char(uint32_t address, uint32_t unit) { return unit == 2 ? Read16(address) : Read8(address); }
// The first occurrence of pattern in text (characters of `unit` bytes), text itself for
// an empty pattern, or 0.
uint32_t Search(GuestContext* ctx, uint32_t text, uint32_t pattern, uint32_t unit) {
    for (uint32_t at = text;; at += unit) {
        uint32_t k = 0;
        while (Char(pattern + k * unit, unit) != 0 && Char(at + k * unit, unit) == Char(pattern + k * unit, unit)) ++k;
        if (Char(pattern + k * unit, unit) == 0) return at;
        if (Char(at, unit) == 0) return 0;
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// cdecl (destination, source, n) -> destination: at most n characters, the rest of the n zero-filled.
GUEST_FUNCTION(0x18ed75, crt_wcsncpy) {
    uint32_t dst = Arg(ctx, 0), src = Arg(ctx, 1), n = Arg(ctx, 2);
    uint32_t i = 0;
    for (; i < n; ++i) {
        uint32_t c = Read16(src + 2 * i);
        if (c == 0) break;
        Write16(dst + 2 * i, c);
    }
    for (; i < n; ++i) Write16(dst + 2 * i, 0);
    ctx->eax = dst;
    return Ret(ctx);
}

GUEST_FUNCTION(0x18ee21, crt_wcslen) {
    ctx->eax = WideLength(ctx, Arg(ctx, 0));
    return Ret(ctx);
}

// cdecl (text, pattern) -> the first occurrence, the text itself for an empty pattern, or 0.
GUEST_FUNCTION(0x18ee37, crt_wcsstr) {
    ctx->eax = Search(ctx, Arg(ctx, 0), Arg(ctx, 1), 2);
    return Ret(ctx);
}

GUEST_FUNCTION(0x18eeb7, crt_wcscat) {
    uint32_t dst = Arg(ctx, 0);
    const uint32_t length = WideLength(ctx, dst);
    WideCopy(ctx, dst + 2 * length, Arg(ctx, 1));
    ctx->eax = dst;
    return Ret(ctx);
}

GUEST_FUNCTION(0x18eee1, crt_wcscpy) {
    uint32_t dst = Arg(ctx, 0);
    WideCopy(ctx, dst, Arg(ctx, 1));
    ctx->eax = dst;
    return Ret(ctx);
}

GUEST_FUNCTION(0x18eefd, crt_wcscmp) {
    ctx->eax = WideCompare(ctx, Arg(ctx, 0), Arg(ctx, 1), 0xFFFFFFFFu);
    return Ret(ctx);
}

GUEST_FUNCTION(0x18f27f, crt_wcsncmp) {
    ctx->eax = WideCompare(ctx, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2));
    return Ret(ctx);
}

// cdecl (text, pattern) -> the first occurrence of the 8-bit pattern, the text for an empty one, or 0.
GUEST_FUNCTION(0x190170, crt_strstr) {
    ctx->eax = Search(ctx, Arg(ctx, 0), Arg(ctx, 1), 1);
    return Ret(ctx);
}

// cdecl (c) -> non-zero for '0'-'9' (the "C" locale).
GUEST_FUNCTION(0x19033d, crt_isdigit) {
    uint32_t c = Arg(ctx, 0);
    ctx->eax = c - '0' <= 9 ? 1 : 0;
    return Ret(ctx);
}

// cdecl (c) -> non-zero for space, tab, line feed, vertical tab, form feed and carriage return.
GUEST_FUNCTION(0x190366, crt_isspace) {
    uint32_t c = Arg(ctx, 0);
    ctx->eax = (c == ' ' || c - 9 <= 4) ? 1 : 0;
    return Ret(ctx);
}
