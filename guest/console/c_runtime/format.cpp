// The guest C runtime's formatted print: one engine behind the counted wide formatter
// and the narrow sprintf and _snprintf.
//
// Conversions: flags - + space # 0, width and precision (digits or *), sizes h, l, ll,
// L, w, I32 and I64, and d i u o x X c C s S e E f g G p n %. In the wide family s and
// c take 16-bit text and S, C (and hs, hc) 8-bit text; in the narrow family the other
// way round (and ls, lc take 16-bit text). Numbers are printed as ISO C prints them.
// A conversion the engine does not know is printed as it stands (logged once) and
// takes no argument.
#include <cstdio>

#include "platform/log.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace {

constexpr uint32_t kUnbounded = 0x7FFFFFFF;
// Host-side room for one converted number; widths and precisions are held below it.
constexpr int kNumberRoom = 1024;
constexpr uint32_t kMaxWidth = 500, kMaxPrecision = 300;
bool unknown_conversion_logged = false;

struct Output {
    uint32_t buffer;
    uint32_t limit;  // characters that may be stored
    uint32_t count;  // characters produced
    bool wide;
};

void Put(Output& out, uint32_t c) {
    if (out.count < out.limit) {
        if (out.wide)
            Write16(out.buffer + 2 * out.count, c);
        else
            Write8(out.buffer + out.count, c);
    }
    ++out.count;
}
void PutPadding(Output& out, uint32_t n, uint32_t c) {
    for (uint32_t i = 0; i < n; ++i) Put(out, c);
}

struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    uint32_t width = 0;
    int32_t precision = -1;
    int size = 0;  // 0 default, 'h', 'l', 'L', '6' (64-bit)
};

// Text of a conversion (8-bit or 16-bit characters at a guest address) with width and precision.
void PutText(Output& out, const Spec& spec, uint32_t text, bool text_wide) {
    static constexpr char kNull[] = "(null)";
    uint32_t length = 0, limit = spec.precision >= 0 ? static_cast<uint32_t>(spec.precision) : 0xFFFFFFFFu;
    auto at = [&](uint32_t i) -> uint32_t {
        if (text == 0) return static_cast<uint8_t>(kNull[i]);
        return text_wide ? Read16(text + 2 * i) : Read8(text + i);
    };
    while (length < limit && at(length) != 0) ++length;
    if (!spec.left && spec.width > length) PutPadding(out, spec.width - length, ' ');
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t c = at(i);
        // 16-bit text into 8-bit output: characters beyond 8 bits become '?'.
        if (!out.wide && c > 0xFF) c = '?';
        Put(out, c);
    }
    if (spec.left && spec.width > length) PutPadding(out, spec.width - length, ' ');
}

void PutChar(Output& out, const Spec& spec, uint32_t c) {
    if (!out.wide && c > 0xFF) c = '?';
    if (!spec.left && spec.width > 1) PutPadding(out, spec.width - 1, ' ');
    Put(out, c);
    if (spec.left && spec.width > 1) PutPadding(out, spec.width - 1, ' ');
}

// A number through the host's formatting with the same flags, width and precision.
template <class T>
void PutNumber(Output& out, const Spec& spec, char conversion, T value) {
    char format[32];
    int n = 0;
    format[n++] = '%';
    if (spec.left) format[n++] = '-';
    if (spec.plus) format[n++] = '+';
    if (spec.space) format[n++] = ' ';
    if (spec.alt) format[n++] = '#';
    if (spec.zero) format[n++] = '0';
    format[n++] = '*';
    format[n++] = '.';
    format[n++] = '*';
    if constexpr (sizeof(T) == 8 && !std::is_floating_point_v<T>) {
        format[n++] = 'l';
        format[n++] = 'l';
    }
    format[n++] = conversion;
    format[n] = 0;
    int width = static_cast<int>(spec.width < kMaxWidth ? spec.width : kMaxWidth);
    int precision = spec.precision < 0 ? -1 : spec.precision < S32(kMaxPrecision) ? spec.precision : S32(kMaxPrecision);
    char text[kNumberRoom];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int length = std::snprintf(text, sizeof text, format, width, precision, value);
#pragma GCC diagnostic pop
    if (length < 0) length = 0;
    if (length >= kNumberRoom) length = kNumberRoom - 1;
    for (int i = 0; i < length; ++i) Put(out, static_cast<uint8_t>(text[i]));
}

// Formats `format` (8-bit or 16-bit characters) with the arguments from `args` on.
void Format(GuestContext* ctx, Output& out, uint32_t format, bool format_wide, uint32_t args) {
    const uint32_t unit = format_wide ? 2 : 1;
    auto ch = [&](uint32_t p) -> uint32_t { return format_wide ? Read16(p) : Read8(p); };
    auto next32 = [&]() {
        uint32_t v = Read32(args);
        args += 4;
        return v;
    };
    auto next64 = [&]() {
        uint64_t v = Read64(args);
        args += 8;
        return v;
    };
    for (uint32_t p = format; ch(p) != 0; p += unit) {
        if (ch(p) != '%') {
            Put(out, ch(p));
            continue;
        }
        const uint32_t start = p;
        p += unit;
        Spec spec;
        for (;; p += unit) {
            uint32_t c = ch(p);
            if (c == '-') spec.left = true;
            else if (c == '+') spec.plus = true;
            else if (c == ' ') spec.space = true;
            else if (c == '#') spec.alt = true;
            else if (c == '0') spec.zero = true;
            else break;
        }
        if (ch(p) == '*') {
            int32_t w = S32(next32());
            if (w < 0) {
                spec.left = true;
                // tree-check signed-arithmetic-overflow: the most negative width is taken apart, so -w stays in range
                w = w == INT32_MIN ? INT32_MAX : -w;
            }
            spec.width = static_cast<uint32_t>(w);
            p += unit;
        } else {
            for (; ch(p) >= '0' && ch(p) <= '9'; p += unit)
                spec.width = spec.width > 100000000 ? spec.width : spec.width * 10 + (ch(p) - '0');
        }
        if (ch(p) == '.') {
            p += unit;
            spec.precision = 0;
            if (ch(p) == '*') {
                spec.precision = S32(next32());
                if (spec.precision < 0) spec.precision = -1;
                p += unit;
            } else {
                for (; ch(p) >= '0' && ch(p) <= '9'; p += unit)
                    // tree-check signed-arithmetic-overflow: a digit is added only while the precision is below 10^8
                    if (spec.precision < 100000000) spec.precision = spec.precision * 10 + S32(ch(p) - '0');
            }
        }
        uint32_t c = ch(p);
        if (c == 'h') {
            spec.size = 'h';
            p += unit;
        } else if (c == 'l' && ch(p + unit) == 'l') {
            spec.size = '6';
            p += 2 * unit;
        } else if (c == 'l' || c == 'w') {
            spec.size = 'l';
            p += unit;
        } else if (c == 'L') {
            spec.size = 'L';
            p += unit;
        } else if (c == 'I' && ch(p + unit) == '6' && ch(p + 2 * unit) == '4') {
            spec.size = '6';
            p += 3 * unit;
        } else if (c == 'I' && ch(p + unit) == '3' && ch(p + 2 * unit) == '2') {
            p += 3 * unit;
        }
        c = ch(p);
        // s and c take the family's own text width, S and C the other one; h and l choose 8 or 16 bits.
        const bool other = c == 'S' || c == 'C';
        const bool wide_arg = spec.size == 'h' ? false : spec.size == 'l' ? true : other != out.wide;
        switch (c) {
            case 'd':
            case 'i':
                if (spec.size == '6')
                    PutNumber(out, spec, 'd', static_cast<int64_t>(next64()));
                else if (spec.size == 'h')
                    PutNumber(out, spec, 'd', static_cast<int>(static_cast<int16_t>(next32())));
                else
                    PutNumber(out, spec, 'd', static_cast<int>(S32(next32())));
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                if (spec.size == '6')
                    PutNumber(out, spec, static_cast<char>(c), static_cast<unsigned long long>(next64()));
                else if (spec.size == 'h')
                    PutNumber(out, spec, static_cast<char>(c), static_cast<unsigned>(static_cast<uint16_t>(next32())));
                else
                    PutNumber(out, spec, static_cast<char>(c), static_cast<unsigned>(next32()));
                break;
            case 'p': {
                Spec hex;
                hex.width = 8;
                hex.zero = true;
                PutNumber(out, hex, 'X', static_cast<unsigned>(next32()));
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G': {
                uint64_t bits = next64();
                double v;
                std::memcpy(&v, &bits, sizeof v);
                PutNumber(out, spec, static_cast<char>(c), v);
                break;
            }
            case 'c':
            case 'C': {
                uint32_t v = next32();
                PutChar(out, spec, wide_arg ? v & 0xFFFF : v & 0xFF);
                break;
            }
            case 's':
            case 'S':
                PutText(out, spec, next32(), wide_arg);
                break;
            case 'n': {
                uint32_t where = next32();
                if (spec.size == 'h')
                    Write16(where, out.count);
                else
                    Write32(where, out.count);
                break;
            }
            case '%':
                Put(out, '%');
                break;
            default:
                if (!unknown_conversion_logged) {
                    unknown_conversion_logged = true;
                    LogLine("guest runtime: a format holds a conversion it does not know (%u); printed as it stands", c);
                }
                for (uint32_t q = start; q <= p && ch(q) != 0; q += unit) Put(out, ch(q));
                if (c == 0) return;
                break;
        }
        YieldCheck(ctx);
    }
}

// A counted result: at most n characters, a terminator only when fewer were produced,
// -1 when they did not all fit.
uint32_t FinishCounted(const Output& out) {
    if (out.count > out.limit) return 0xFFFFFFFFu;
    if (out.count < out.limit) {
        if (out.wide)
            Write16(out.buffer + 2 * out.count, 0);
        else
            Write8(out.buffer + out.count, 0);
    }
    return out.count;
}

}  // namespace
}  // namespace guest

// cdecl (buffer, n, wide format, argument list) -> characters produced, or -1.
GUEST_FUNCTION(0x18edb2, crt_vsnwprintf) {
    Output out{Arg(ctx, 0), Arg(ctx, 1), 0, true};
    Format(ctx, out, Arg(ctx, 2), true, Arg(ctx, 3));
    ctx->eax = FinishCounted(out);
    return Ret(ctx);
}

// cdecl (buffer, format, ...) -> characters produced; always terminated.
GUEST_FUNCTION(0x190276, crt_sprintf) {
    Output out{Arg(ctx, 0), kUnbounded, 0, false};
    Format(ctx, out, Arg(ctx, 1), false, ctx->esp + 12);
    Write8(out.buffer + out.count, 0);
    ctx->eax = out.count;
    return Ret(ctx);
}

// cdecl (buffer, n, format, ...) -> characters produced, or -1.
GUEST_FUNCTION(0x19079a, crt_snprintf) {
    Output out{Arg(ctx, 0), Arg(ctx, 1), 0, false};
    Format(ctx, out, Arg(ctx, 2), false, ctx->esp + 16);
    ctx->eax = FinishCounted(out);
    return Ret(ctx);
}
