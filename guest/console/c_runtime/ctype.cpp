// The guest C runtime's character classes and text-to-number cores: towlower, the wide
// and 8-bit class tests, the wide digit value, the wide text-to-long/unsigned core and
// the 8-bit text-to-double core.
//
// Characters below 256 are classed through the runtime's own class table (16-bit
// entries; its address is the word at 0x2c26a4). The runtime's locale is taken as the
// "C" locale: wide characters from 256 on belong to no class and fold to themselves.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "guest/console/c_runtime/thread_record.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace {
using namespace crt_thread;

constexpr uint32_t kClassTableWord = 0x2C26A4;
constexpr uint32_t kClassSpace = 0x08;
constexpr uint32_t kErrnoRange = 34;

uint32_t ClassBits(uint32_t c) {
    if (c >= 256) return 0;
    return Read16(Read32(kClassTableWord) + 2 * c);
}

// First characters of the Unicode decimal-digit ranges of the 16-bit plane that the
// runtime knows (each holds the digits 0 to 9).
constexpr uint16_t kDigitZeros[] = {0x0030, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0C66,
                                    0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10};
uint32_t DigitValue(uint32_t c) {
    for (uint16_t zero : kDigitZeros)
        if (c >= zero && c - zero <= 9) return c - zero;
    return 0xFFFFFFFFu;
}
}  // namespace
}  // namespace guest

// cdecl (c) -> c with A-Z folded to a-z.
GUEST_FUNCTION(0x1940a5, crt_towlower) {
    uint32_t c = Arg(ctx, 0) & 0xFFFF;
    ctx->eax = c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    return Ret(ctx);
}

// cdecl (wide c, class mask) -> the class bits of c in the mask.
GUEST_FUNCTION(0x194262, crt_iswctype) {
    ctx->eax = ClassBits(Arg(ctx, 0) & 0xFFFF) & (Arg(ctx, 1) & 0xFFFF);
    return Ret(ctx);
}

// cdecl (c, class mask) -> the class bits of the 8-bit character c in the mask.
GUEST_FUNCTION(0x194317, crt_isctype) {
    ctx->eax = ClassBits(Arg(ctx, 0) & 0xFF) & Arg(ctx, 1);
    return Ret(ctx);
}

// cdecl (wide c) -> its digit value 0-9, or -1.
GUEST_FUNCTION(0x1940ec, crt_wide_digit_value) {
    ctx->eax = DigitValue(Arg(ctx, 0) & 0xFFFF);
    return Ret(ctx);
}

// cdecl (text, address of the end pointer or 0, base, unsigned flag) -> wcstol, or
// wcstoul with the flag: white space, a sign, a 0x prefix for base 16 (or base 0, which
// also takes a leading 0 as octal), digits of any known range and letters. Overflow
// gives the largest value of the sign (or 0xffffffff) and errno 34.
GUEST_FUNCTION(0x18f0a3, crt_wcstol_core) {
    uint32_t text = Arg(ctx, 0), end_word = Arg(ctx, 1), base = Arg(ctx, 2);
    bool is_unsigned = Arg(ctx, 3) != 0;
    uint32_t p = text;
    while (ClassBits(Read16(p)) & kClassSpace) p += 2;
    bool negative = false;
    if (Read16(p) == '-' || Read16(p) == '+') {
        negative = Read16(p) == '-';
        p += 2;
    }
    auto digit = [](uint32_t c) -> uint32_t {
        uint32_t d = DigitValue(c);
        if (d != 0xFFFFFFFFu) return d;
        if (c >= 'a' && c <= 'z') return c - 'a' + 10;
        if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
        return 0xFFFFFFFFu;
    };
    bool zero_prefix = Read16(p) == '0';
    bool x_follows = zero_prefix && (Read16(p + 2) == 'x' || Read16(p + 2) == 'X');
    if (base == 0) base = zero_prefix ? (x_follows ? 16 : 8) : 10;
    uint32_t result = 0;
    bool valid = base >= 2 && base <= 36, overflow = false, any = false;
    if (valid) {
        if (base == 16 && x_follows && digit(Read16(p + 4)) < 16) p += 4;
        for (uint32_t d; (d = digit(Read16(p))) < base; p += 2) {
            any = true;
            uint64_t next = uint64_t{result} * base + d;
            if (next > 0xFFFFFFFFu) overflow = true;
            result = static_cast<uint32_t>(next);
            YieldCheck(ctx);
        }
    }
    if (!any) {
        p = text;
        result = 0;
    } else if (!is_unsigned && !overflow) {
        overflow = negative ? result > 0x80000000u : result > 0x7FFFFFFFu;
    }
    if (overflow) {
        result = is_unsigned ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
        uint32_t record = ThreadRecord(ctx, 0x18f1f0, 0x18f1f2);
        if (record) Write32(record + kThreadErrno, kErrnoRange);
    } else if (negative) {
        result = 0u - result;
    }
    if (end_word != 0) Write32(end_word, p);
    ctx->eax = result;
    return Ret(ctx);
}

// cdecl (record, 8-bit text, length, 0, 0) -> record, whose double at +16 is the value
// of the decimal number at the start of the text (sign, digits, fraction, exponent);
// 0 when there is none. A number of any length is read whole: its significant digits
// and decimal exponent are handed to the host's conversion in a short normal form (the
// first 800 significant digits and a 1 for any non-zero digit beyond them, which rounds
// as the whole text does).
GUEST_FUNCTION(0x194292, crt_text_to_double_core) {
    uint32_t record = Arg(ctx, 0), text = Arg(ctx, 1), length = Arg(ctx, 2);
    constexpr uint32_t kKeptDigits = 800;
    constexpr int64_t kExponentLimit = 100000000;  // far beyond any finite or non-zero double
    char number[kKeptDigits + 40];
    auto peek = [&](uint32_t i) -> char { return i < length ? static_cast<char>(Read8(text + i)) : '\0'; };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    uint32_t i = 0, kept = 0;
    bool negative = false, any_digit = false, beyond = false;
    int64_t point = 0;  // the value is 0.<kept digits> times 10 to the power point + exponent
    auto digit = [&](char c, bool before_point) {
        any_digit = true;
        if (kept == 0 && c == '0') {
            if (!before_point) --point;
            return;
        }
        if (before_point) ++point;
        if (kept < kKeptDigits)
            number[3 + kept++] = c;
        else if (c != '0')
            beyond = true;
    };
    if (peek(i) == '+' || peek(i) == '-') negative = peek(i++) == '-';
    for (; is_digit(peek(i)); ++i) digit(peek(i), true);
    if (peek(i) == '.')
        for (++i; is_digit(peek(i)); ++i) digit(peek(i), false);
    int64_t exponent = 0;
    if (any_digit && (peek(i) == 'e' || peek(i) == 'E')) {
        uint32_t j = i + 1;
        const bool exponent_negative = peek(j) == '-';
        if (peek(j) == '+' || peek(j) == '-') ++j;
        for (; is_digit(peek(j)); ++j) exponent = std::min(exponent * 10 + (peek(j) - '0'), kExponentLimit);
        if (exponent_negative) exponent = -exponent;
    }
    double value = 0;
    if (kept != 0) {
        if (beyond) number[3 + kept++] = '1';
        number[0] = negative ? '-' : '+';
        number[1] = '0';
        number[2] = '.';
        const int64_t power = std::clamp(point + exponent, -kExponentLimit, kExponentLimit);
        std::snprintf(number + 3 + kept, sizeof number - 3 - kept, "e%lld", static_cast<long long>(power));
        value = std::strtod(number, nullptr);
    } else if (any_digit && negative) {
        value = -0.0;
    }
    for (uint32_t k = 0; k < 24; k += 4) Write32(record + k, 0);
    WriteF64(record + 16, value);
    ctx->eax = record;
    return Ret(ctx);
}
