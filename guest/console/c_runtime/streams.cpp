// The guest C runtime's buffered file streams for reading, over the system library's file
// routines. A stream is a record in the runtime's heap:
//   +0 file handle, +4 flags, +8 next byte in the buffer, +12 bytes in the buffer (the
//   count word the system read fills), +16 number of bytes pushed back (0-2), +17 and +18
//   the pushed-back bytes (the last one at +16 + count), +20 the 512-byte buffer.
// Text streams (a mode without "b") read a carriage return before a line feed as nothing.
#include "guest/console/c_runtime/streams.h"

#include <charconv>
#include <string>

#include "platform/log.h"

// Reads files for the guest through a stream record that lives in guest memory, so the state
// shared between calls sits there and not in host variables. Bytes flow upward in layers: a refill
// from the system read, then pushed-back bytes, then line-end folding, then the block, line and
// formatted readers. A stream must come from a successful open and must not be used after close,
// which frees it. The formatted reader works one character ahead and returns the character it did
// not use, so the next read of any kind continues at the right place.
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x1906d0, crt_malloc);
GUEST_EXTERN(0x18fffc, crt_free);

namespace guest {
namespace {
// The two pushed-back bytes have no constant of their own: they are addressed as kPushed + 1 and
// kPushed + 2, which fit before the buffer at +20.
constexpr uint32_t kHandle = 0, kFlags = 4, kNext = 8, kFilled = 12, kPushed = 16, kBuffer = 20;
constexpr uint32_t kBufferBytes = 512, kStreamBytes = kBuffer + kBufferBytes;
// kText is settled at open. The other two are set by a failed or empty read and stay set until the
// stream is closed.
constexpr uint32_t kText = 0x1, kEndOfFile = 0x10, kError = 0x20;
// Lies outside both 0-0xFF and 0-0xFFFF, so no byte or 16-bit character can be mistaken for the
// end, not even 0xFFFF.
constexpr int kEnd = -1;

constexpr uint32_t kGenericRead = 0x80000000u, kShareReadWrite = 3, kOpenExisting = 3, kNormalFile = 0x80;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;

// Returns the next raw byte as 0-255, or kEnd. Pushed-back bytes come first, even when the end
// flag is already set.
int NextByte(GuestContext* ctx, uint32_t ret, uint32_t stream) {
    uint32_t pushed = Read8(stream + kPushed);
    if (pushed != 0) {
        Write8(stream + kPushed, pushed - 1);
        // The old count is the offset of the newest byte, so the order is last in, first out: with
        // a count of 2 this reads +18, and the next call reads +17.
        return Read8(stream + kPushed + pushed);
    }
    uint32_t next = Read32(stream + kNext);
    if (next >= Read32(stream + kFilled)) {
        // Once the stream has ended or failed, the system read is not tried again.
        if (Read32(stream + kFlags) & (kEndOfFile | kError)) return kEnd;
        Write32(stream + kNext, 0);
        Write32(stream + kFilled, 0);
        CallStdcall(ctx, ret, sys_read_file, Read32(stream + kHandle), stream + kBuffer, kBufferBytes,
                    stream + kFilled, 0u);
        if (ctx->eax == 0) {
            // A failed read ends the stream as well: with only the error flag, a caller that
            // reads until the end (the subtitle reader) would never stop.
            Write32(stream + kFilled, 0);
            Write32(stream + kFlags, Read32(stream + kFlags) | kError | kEndOfFile);
            return kEnd;
        }
        // A successful read of no bytes is how the end shows itself. A count larger than the
        // buffer is treated the same way, so the index can never run past the 512 bytes.
        if (Read32(stream + kFilled) == 0 || Read32(stream + kFilled) > kBufferBytes) {
            Write32(stream + kFilled, 0);
            Write32(stream + kFlags, Read32(stream + kFlags) | kEndOfFile);
            return kEnd;
        }
        next = 0;
    }
    Write32(stream + kNext, next + 1);
    return Read8(stream + kBuffer + next);
}

void PushBack(uint32_t stream, int c) {
    // Ignoring kEnd lets callers hand back whatever they read last without testing it first.
    if (c == kEnd) return;
    uint32_t pushed = Read8(stream + kPushed);
    if (pushed >= 2) return;  // never more than a character and its look-ahead
    Write8(stream + kPushed + pushed + 1, static_cast<uint32_t>(c));
    Write8(stream + kPushed, pushed + 1);
}

// One character: in a text stream a carriage return before a line feed is dropped.
int NextChar(GuestContext* ctx, uint32_t ret, uint32_t stream) {
    int c = NextByte(ctx, ret, stream);
    // The look-ahead is what needs the second push-back slot: after "\rx" the 'x' is pushed back
    // here, and a caller may then push back the '\r' on top of it. At the end of the file there is
    // nothing to push back, and the lone '\r' is returned.
    if (c == '\r' && (Read32(stream + kFlags) & kText)) {
        int after = NextByte(ctx, ret, stream);
        if (after == '\n') return '\n';
        PushBack(stream, after);
    }
    return c;
}

// A 16-bit character: a text stream widens each character (the runtime's "C" locale), a
// binary stream reads two bytes, low first.
int NextWideChar(GuestContext* ctx, uint32_t ret, uint32_t stream) {
    if (Read32(stream + kFlags) & kText) return NextChar(ctx, ret, stream);
    int low = NextByte(ctx, ret, stream);
    if (low == kEnd) return kEnd;
    int high = NextByte(ctx, ret, stream);
    // An odd last byte cannot form a character, so it is dropped and the end is reported.
    if (high == kEnd) return kEnd;
    return low | high << 8;
}

// kWidth is the size of a stored character in bytes, 1 or 2, while room and n count characters.
template <int kWidth>
uint32_t ReadLine(GuestContext* ctx, uint32_t ret, uint32_t buffer, uint32_t room, uint32_t stream) {
    // With no room even the terminator would not fit, so the buffer is left untouched. A room of 1
    // reads nothing and yields an empty string.
    if (S32(room) <= 0) return 0;
    uint32_t n = 0;
    // tree-check counted-loop-wrap: n grows by one a pass and meets room - 1 before the sum can wrap
    while (n + 1 < room) {
        int c = kWidth == 1 ? NextChar(ctx, ret, stream) : NextWideChar(ctx, ret, stream);
        if (c == kEnd) {
            // Only an end before the first character returns 0. A last line without a line feed is
            // still returned, and the following call gives 0.
            if (n == 0) return 0;
            break;
        }
        if (kWidth == 1)
            Write8(buffer + n, static_cast<uint32_t>(c));
        else
            Write16(buffer + 2 * n, static_cast<uint32_t>(c));
        // Counting before the line-feed test keeps the line feed in the result and puts the
        // terminator after it.
        ++n;
        if (c == '\n') break;
        YieldCheck(ctx);
    }
    if (kWidth == 1)
        Write8(buffer + n, 0);
    else
        Write16(buffer + 2 * n, 0);
    return buffer;
}

// The range '\t' to '\r' covers 9-13. kEnd is not a space, so loops that skip white space stop at
// the end.
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int DigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 is above every base in use, so the single test "value < base" rejects non-digits, kEnd
    // and digits too large for the base alike.
    return 99;
}

// The input side of the formatted read: counts what it consumed (for %n) and keeps the
// width of the conversion in hand.
struct ScanInput {
    GuestContext* ctx;
    uint32_t ret, stream;
    // Counts characters as NextChar delivers them, so a "\r\n" in a text stream adds 1.
    uint32_t consumed = 0;
    int Get() {
        int c = NextChar(ctx, ret, stream);
        if (c != kEnd) ++consumed;
        return c;
    }
    // Must undo exactly one Get, or the count and the stream position drift apart.
    void Unget(int c) {
        if (c == kEnd) return;
        PushBack(stream, c);
        --consumed;
    }
    // Skips white space; false at the end of the input.
    bool SkipSpace() {
        int c;
        do c = Get();
        while (IsSpace(c));
        if (c == kEnd) return false;
        Unget(c);
        return true;
    }
};

[[noreturn]] void UnknownConversion(uint32_t format, uint32_t at) {
    std::string text;
    // The format is guest memory, so the copy for the message stops after 256 characters even if
    // no terminator turns up.
    for (uint32_t i = 0; i < 256 && Read8(format + i) != 0; ++i) text += static_cast<char>(Read8(format + i));
    FatalError("crt_fscanf: the conversion \"%%%c\" of the format \"%s\" is not supported",
               static_cast<char>(Read8(at)), text.c_str());
}
}  // namespace

uint32_t crt_fopen(GuestContext* ctx, uint32_t ret, uint32_t name, uint32_t mode) {
    uint32_t flags = kText;
    if (Read8(mode) != 'r') {
        std::string text;
        for (uint32_t i = 0; i < 16 && Read8(mode + i) != 0; ++i) text += static_cast<char>(Read8(mode + i));
        FatalError("crt_fopen: the mode \"%s\" is not supported", text.c_str());
    }
    // When 'b' and 't' both appear the later one wins. Letters not tested here are ignored.
    for (uint32_t i = 1; Read8(mode + i) != 0 && i < 16; ++i) {
        uint32_t m = Read8(mode + i);
        if (m == 'b') flags &= ~kText;
        else if (m == 't') flags |= kText;
        else if (m == '+' || m == 'w' || m == 'a') FatalError("crt_fopen: the mode modifier '%c' is not supported", m);
    }
    // The record is allocated before the file is opened, so a failed open has only the record to
    // give back.
    CallCdecl(ctx, ret, crt_malloc, kStreamBytes);
    const uint32_t stream = ctx->eax;
    if (stream == 0) return 0;
    CallStdcall(ctx, ret, sys_create_file, name, kGenericRead, kShareReadWrite, 0u, kOpenExisting, kNormalFile, 0u);
    if (ctx->eax == kInvalidHandle) {
        CallCdecl(ctx, ret, crt_free, stream);
        return 0;
    }
    Write32(stream + kHandle, ctx->eax);
    Write32(stream + kFlags, flags);
    // Next and filled both at 0 mean an empty buffer, which makes the first read refill it. The
    // heap block is not assumed to be zeroed.
    Write32(stream + kNext, 0);
    Write32(stream + kFilled, 0);
    Write8(stream + kPushed, 0);
    return stream;
}

uint32_t crt_fread(GuestContext* ctx, uint32_t ret, uint32_t buffer, uint32_t size, uint32_t count, uint32_t stream) {
    // Also keeps the division by size at the end away from zero.
    if (size == 0 || count == 0) return 0;
    // The product is formed in 64 bits because two 32-bit factors could wrap to a small total.
    const uint64_t total = uint64_t{size} * count;
    uint64_t n = 0;
    for (; n < total; ++n) {
        int c = NextChar(ctx, ret, stream);
        if (c == kEnd) break;
        Write8(buffer + static_cast<uint32_t>(n), static_cast<uint32_t>(c));
        if ((n & 0xFFF) == 0) YieldCheck(ctx);
    }
    // A trailing partial item is stored and consumed but not counted: with size 4 and 10 bytes
    // left, 10 bytes are written and 2 is returned.
    return static_cast<uint32_t>(n / size);
}

uint32_t crt_fgets(GuestContext* ctx, uint32_t ret, uint32_t buffer, uint32_t room, uint32_t stream) {
    return ReadLine<1>(ctx, ret, buffer, room, stream);
}

uint32_t crt_fgetws(GuestContext* ctx, uint32_t ret, uint32_t buffer, uint32_t room, uint32_t stream) {
    return ReadLine<2>(ctx, ret, buffer, room, stream);
}

// The result is the flag bit 0x10, not 1. Having delivered the last byte does not set it; a
// further read has to find nothing.
uint32_t crt_feof(uint32_t stream) { return Read32(stream + kFlags) & kEndOfFile; }

uint32_t crt_fclose(GuestContext* ctx, uint32_t ret, uint32_t stream) {
    CallStdcall(ctx, ret, kernel_bool_call, Read32(stream + kHandle));
    // Taken before the free, since that call may replace eax.
    const uint32_t result = ctx->eax != 0 ? 0u : 0xFFFFFFFFu;
    CallCdecl(ctx, ret, crt_free, stream);
    return result;
}

uint32_t crt_fscanf(GuestContext* ctx, uint32_t ret, uint32_t stream, uint32_t format,
                    std::initializer_list<uint32_t> values) {
    ScanInput in{ctx, ret, stream};
    const uint32_t* value = values.begin();
    uint32_t assigned = 0;
    bool ended = false;  // the input ended (as opposed to a character that did not match)
    // Hands out the addresses in order, one for each conversion that stores something. Conversions
    // with '*' must not call it, or later values would land in the wrong places.
    auto next_value = [&]() -> uint32_t {
        if (value == values.end()) FatalError("crt_fscanf: the format asks for more values than it was given");
        return *value++;
    };
    for (uint32_t f = format; Read8(f) != 0; ++f) {
        int fc = Read8(f);
        if (IsSpace(fc)) {
            // White space in the format matches any amount, including none. The result is ignored
            // because reaching the end here is not a failure; a later item that needs input will
            // notice it.
            in.SkipSpace();
            continue;
        }
        if (fc != '%' || Read8(f + 1) == '%') {
            // Steps over the second '%', while fc still holds '%' as the literal to match.
            if (fc == '%') ++f;
            int c = in.Get();
            if (c == kEnd) {
                ended = true;
                break;
            }
            if (c != fc) {
                // The mismatching character stays available to the next read, and ended stays
                // false, so the call returns 0 and not -1 if nothing was assigned.
                in.Unget(c);
                break;
            }
            continue;
        }
        ++f;
        const bool suppress = Read8(f) == '*';
        if (suppress) ++f;
        // 0 stands for "no width given".
        uint32_t width = 0;
        while (Read8(f) >= '0' && Read8(f) <= '9') {
            width = width * 10 + (Read8(f) - '0');
            // The cap keeps the next step within 32 bits, as 0xFFFFF * 10 + 9 is far below the
            // limit.
            if (width > 0xFFFFF) width = 0xFFFFF;
            ++f;
        }
        int size = 0;  // -1 short, 1 long
        if (Read8(f) == 'h') size = -1, ++f;
        else if (Read8(f) == 'l' || Read8(f) == 'L') size = 1, ++f;
        const int conversion = Read8(f);
        // Reads no input and is not counted as assigned, so it also works when the input is used
        // up.
        if (conversion == 'n') {
            if (!suppress) Write32(next_value(), in.consumed);
            continue;
        }
        // Unlike the conversions below, this one neither skips white space nor writes a
        // terminator.
        if (conversion == 'c') {
            const uint32_t n = width == 0 ? 1 : width;
            uint32_t to = suppress ? 0 : next_value();
            uint32_t got = 0;
            for (; got < n; ++got) {
                int c = in.Get();
                if (c == kEnd) break;
                if (!suppress) Write8(to + got, static_cast<uint32_t>(c));
            }
            if (got == 0) {
                ended = true;
                break;
            }
            if (!suppress) ++assigned;
            continue;
        }
        const bool integer = conversion == 'd' || conversion == 'i' || conversion == 'u' || conversion == 'o' ||
                             conversion == 'x' || conversion == 'X';
        const bool real = conversion == 'e' || conversion == 'E' || conversion == 'f' || conversion == 'g' ||
                          conversion == 'G';
        // Tested before any input is taken for the conversion. A format ending in a lone '%'
        // arrives here too, with a conversion of 0.
        if (!integer && !real && conversion != 's') UnknownConversion(format, f);
        if (!in.SkipSpace()) {
            ended = true;
            break;
        }
        // Characters the field may still take; the largest value serves as "no limit".
        uint32_t left = width == 0 ? 0xFFFFFFFFu : width;
        std::string text;  // the characters of the field
        auto take = [&](int c) {
            text += static_cast<char>(c);
            --left;
        };
        int c = in.Get();
        if (conversion == 's') {
            uint32_t to = suppress ? 0 : next_value();
            uint32_t n = 0;
            while (c != kEnd && !IsSpace(c) && left > 0) {
                if (!suppress) Write8(to + n, static_cast<uint32_t>(c));
                ++n;
                // Stops before reading past the width: "%3s" on "abcd" stores "abc" and leaves 'd'
                // unread.
                if (--left == 0) break;
                c = in.Get();
            }
            // With left at 0 the last character already belongs to the field. Otherwise c is the
            // white space that ended it and goes back.
            if (c != kEnd && left > 0) in.Unget(c);
            if (!suppress) {
                Write8(to + n, 0);
                ++assigned;
            }
            continue;
        }
        if ((c == '+' || c == '-') && left > 0) {
            take(c);
            // From here on c is the next character not yet in the field. When the width is used up
            // it becomes kEnd without a read, which stops every later loop and makes the final
            // Unget do nothing: "%2d" on "-57" gives -5 and leaves '7'.
            c = left > 0 ? in.Get() : kEnd;
        }
        bool matched = false;
        if (integer) {
            uint32_t base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
            uint32_t digits_seen = 0;
            // The leading 0 counts as a digit itself, so a plain "0" matches. With 'i', "0x1F"
            // gives 31, "010" gives 8 and "10" gives 10.
            if ((conversion == 'i' || base == 16) && c == '0' && left > 0) {
                take(c);
                ++digits_seen;
                c = left > 0 ? in.Get() : kEnd;
                if ((c == 'x' || c == 'X') && left > 0) {
                    take(c);
                    base = 16;  // "0x" alone still reads as 0
                    c = left > 0 ? in.Get() : kEnd;
                } else if (conversion == 'i') {
                    base = 8;
                }
            }
            uint32_t v = 0;
            while (c != kEnd && left > 0 && DigitValue(c) < static_cast<int>(base)) {
                // Unsigned arithmetic wraps on overflow: "4294967297" in base 10 gives 1.
                v = v * base + static_cast<uint32_t>(DigitValue(c));
                take(c);
                ++digits_seen;
                c = left > 0 ? in.Get() : kEnd;
            }
            in.Unget(c);
            // A sign without digits is no match, though the sign has been consumed.
            matched = digits_seen > 0;
            if (matched && !suppress) {
                // Negates modulo 2^32, so "-5" is stored as 0xFFFFFFFB.
                if (!text.empty() && text[0] == '-') v = 0u - v;
                const uint32_t to = next_value();
                if (size < 0)
                    Write16(to, v);
                else
                    Write32(to, v);
                ++assigned;
            }
        } else {
            // Counts digits on both sides of the point but not those of the exponent: ".5" and
            // "5." match, "." does not.
            uint32_t digits_seen = 0;
            while (c != kEnd && left > 0 && c >= '0' && c <= '9') take(c), ++digits_seen, c = left > 0 ? in.Get() : kEnd;
            if (c == '.' && left > 0) {
                take(c);
                c = left > 0 ? in.Get() : kEnd;
                while (c != kEnd && left > 0 && c >= '0' && c <= '9') take(c), ++digits_seen, c = left > 0 ? in.Get() : kEnd;
            }
            if (digits_seen > 0 && (c == 'e' || c == 'E') && left > 0) {
                take(c);
                c = left > 0 ? in.Get() : kEnd;
                if ((c == '+' || c == '-') && left > 0) take(c), c = left > 0 ? in.Get() : kEnd;
                while (c != kEnd && left > 0 && c >= '0' && c <= '9') take(c), c = left > 0 ? in.Get() : kEnd;
            }
            in.Unget(c);
            matched = digits_seen > 0;
            if (matched && !suppress) {
                // A dangling exponent mark or sign reads as if it were not there.
                std::string number = text;
                // "1.5e+" is cut to "1.5". The loop stops at a digit or the point, since at least
                // one digit was seen.
                while (!number.empty() && (number.back() == 'e' || number.back() == 'E' || number.back() == '+' ||
                                           number.back() == '-'))
                    number.pop_back();
                // Each width is rounded once, from the decimal text.
                const char* first = number.c_str() + (number[0] == '+' ? 1 : 0);
                // The range begins after a '+', because from_chars accepts a leading '-' but not a
                // '+'.
                const char* last = number.c_str() + number.size();
                const uint32_t to = next_value();
                // Only 'l' or 'L' stores 8 bytes; otherwise 4 are written, so the format must
                // agree with the guest variable's size.
                if (size > 0) {
                    double d = 0;
                    std::from_chars(first, last, d);
                    WriteF64(to, d);
                } else {
                    float f = 0;
                    std::from_chars(first, last, f);
                    WriteF32(to, f);
                }
                ++assigned;
            }
        }
        // The first failed field ends the whole read, and values stored before it remain.
        if (!matched) break;
        YieldCheck(ctx);
    }
    // For "%d", empty input gives -1 and "abc" gives 0; "%d %d" on "7" gives 1.
    return ended && assigned == 0 ? 0xFFFFFFFFu : assigned;
}
}  // namespace guest
