// The formatted print against the host's snprintf on a table of formats, at buffer
// sizes just below, at and above the output's length.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "heap_fixture.h"

namespace TW_TEST_FILE_ID {

// Builds a table of formats and argument values, has the host's snprintf produce the expected text
// for each, and runs the guest's formatted-print routines on the same input. The table test
// converts each value list to 32-bit guest words, then passes them either on the stack or as an
// argument list in guest memory, depending on the text width. Results are compared by return
// value, by the stored characters and by the unit just after them. The two later tests use literal
// expected texts for conversions that the table leaves out.
constexpr uint32_t kVsnwprintf = 0x18edb2, kSprintf = 0x190276, kSnprintf = 0x19079a;

struct Text {
    const char* s;
};
using Value = std::variant<int, unsigned, long long, unsigned long long, double, Text>;

struct Row {
    const char* format;
    std::vector<Value> values;
    std::string expected;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// The argument types matter twice: they are passed to the host's variadic call as they are, and
// they choose the variant alternative that Words later turns into one or two guest words. An int
// given where the format says %I64d would therefore break both sides.
template <class... A>
Row R(const char* format, A... a) {
    // The host's reference: 64-bit sizes are "ll" on the host where the guest format says I64.
    std::string host = format;
    for (size_t at; (at = host.find("I64")) != std::string::npos;) host.replace(at, 3, "ll");
    // Text is a struct and cannot stand for %s in a variadic call, so it is unwrapped to its
    // pointer; numbers pass unchanged. A row without values never calls the lambda, hence
    // maybe_unused.
    [[maybe_unused]] auto host_value = [](auto v) {
        if constexpr (std::is_same_v<decltype(v), Text>)
            return v.s;
        else
            return v;
    };
    char text[2048];
    std::snprintf(text, sizeof text, host.c_str(), host_value(a)...);
    return {format, {Value(a)...}, text};
}
#pragma GCC diagnostic pop

// The same rows serve both widths: %s takes narrow text in the narrow routine and wide text in the
// wide one, and Words writes the texts to match. Formats and texts stay in ASCII, because the wide
// output is cut to one byte per character before it is compared.
std::vector<Row> Rows() {
    return {
        R("plain text"),
        R("%d %i %d %d", 0, -1, 2147483647, -2147483647 - 1),
        R("[%5d|%-5d|%05d|%+d|% d|%.3d|%8.3d]", 42, -42, -7, 9, 9, 5, -5),
        R("%u %x %X %o %#x %#o %08X", 4294967295u, 0xBEEFu, 0xBEEFu, 8u, 255u, 8u, 0xABCu),
        R("%hd %hu %hx", 70000, 70000u, 0x12345u),
        R("%I64d %I64u %I64x", -5000000000LL, 18000000000000000000ull, 0x123456789ABCDEFull),
        R("%c%c%5c%-3c|%2c|%-2c|%1c|", 'a', 'Z', 'q', 'r', 's', 't', 'u'),
        R("%s|%10s|%-10s|%.2s|%5.1s|", Text{"alpha"}, Text{"beta"}, Text{"gamma"}, Text{"delta"}, Text{"eps"}),
        R("%f %.2f %10.3f %-10.1f| %+.0f %#.0f", 3.14159, -2.5, 1234.5678, 0.25, 2.5, 3.0),
        R("%e %.3E %g %G %g %g", 12345.678, -0.000123, 100000.0, 1e-10, 0.0001, 123456789.0),
        R("%*d|%-*d|%.*f", 6, 12, 6, 12, 2, 1.23456),
        R("100%% %d%%", 5),
    };
}

struct FormatTest : HeapFixture {
    // The arguments as guest words; texts copied into guest memory in the family's width.
    std::vector<uint32_t> Words(const std::vector<Value>& values, bool wide) {
        std::vector<uint32_t> words;
        for (const Value& v : values) {
            if (auto* i = std::get_if<int>(&v)) words.push_back(uint32_t(*i));
            if (auto* u = std::get_if<unsigned>(&v)) words.push_back(*u);
            if (auto* l = std::get_if<long long>(&v)) {
                // 64-bit values take two words, the low one first: -5000000000 becomes 0xD5FA0E00,
                // then 0xFFFFFFFE.
                words.push_back(uint32_t(*l));
                words.push_back(uint32_t(uint64_t(*l) >> 32));
            }
            if (auto* l = std::get_if<unsigned long long>(&v)) {
                words.push_back(uint32_t(*l));
                words.push_back(uint32_t(*l >> 32));
            }
            if (auto* d = std::get_if<double>(&v)) {
                uint64_t bits;
                std::memcpy(&bits, d, 8);
                words.push_back(uint32_t(bits));
                words.push_back(uint32_t(bits >> 32));
            }
            if (auto* t = std::get_if<Text>(&v)) {
                // The 128 bytes hold at most 127 narrow or 63 wide characters plus the terminator;
                // a longer text in the table needs a larger block.
                uint32_t at = AllocData(128);
                if (wide)
                    WriteWideText(at, std::u16string(t->s, t->s + std::strlen(t->s)));
                else
                    WriteText(at, t->s);
                words.push_back(at);
            }
        }
        return words;
    }
    // A cdecl call with any number of argument words.
    uint32_t CallWords(uint32_t entry, const std::vector<uint32_t>& words) {
        // The words lie one after another as a variadic callee would find them on its stack, so
        // the returned address serves as the argument list of the kVsnwprintf call. The 16 extra
        // bytes keep the block non-empty for a row without values.
        uint32_t top = AllocData(4 * uint32_t(words.size()) + 16);
        for (size_t i = 0; i < words.size(); ++i) WriteWords(top + 4 * uint32_t(i), {words[i]});
        return top;
    }
};

// For "plain text" n is 10. Size 9 gives 0xFFFFFFFF and nine characters, size 10 gives 10 and all
// the text without a terminator, and size 11 gives 10 and the text with its terminator.
TEST_F(FormatTest, CountedFormattersAgreeWithSnprintfAtEveryBufferBoundary) {
    uint32_t format = AllocData(256), buffer = AllocData(1024);
    for (const Row& row : Rows()) {
        const uint32_t n = uint32_t(row.expected.size());
        for (bool wide : {false, true}) {
            if (wide)
                WriteWideText(format, std::u16string(row.format, row.format + std::strlen(row.format)));
            else
                WriteText(format, row.format);
            std::vector<uint32_t> words = Words(row.values, wide);
            for (uint32_t size : {n - 1, n, n + 1}) {
                // For an empty output n - 1 wraps to 0xFFFFFFFF, which is no longer a size just
                // below the length.
                if (n == 0 && size == n - 1) continue;
                // The fill is refreshed before every call, so an untouched unit after the text
                // reads 0x7E (0x7E7E when wide) and a terminator left by an earlier size cannot be
                // mistaken for a new one.
                std::memset(GuestPtr(buffer), 0x7E, 1024);
                uint32_t result;
                if (wide) {
                    uint32_t list = CallWords(0, words);
                    result = CallCdecl(kVsnwprintf, {buffer, size, format, list});
                } else {
                    // _snprintf takes its arguments on the stack: at most 16 words here.
                    std::vector<uint32_t> a(16, 0);
                    // Unused words stay 0. A cdecl callee does not pop its arguments, so passing
                    // more than the format consumes is harmless. A row of more than 16 words would
                    // overrun the vector; the longest here, six doubles, takes 12.
                    std::copy(words.begin(), words.end(), a.begin());
                    result = CallCdecl(kSnprintf, {buffer, size, format, a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                   a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]});
                }
                SCOPED_TRACE(std::string(row.format) + (wide ? " wide" : " narrow") + " size " +
                             std::to_string(size));
                EXPECT_EQ(result, size < n ? 0xFFFFFFFFu : n);
                uint32_t stored = std::min(size, n);
                std::string got;
                for (uint32_t i = 0; i < stored; ++i)
                    got += char(wide ? ReadGuestU16(buffer + 2 * i) : ReadGuestU8(buffer + i));
                EXPECT_EQ(got, row.expected.substr(0, stored));
                uint32_t after = wide ? ReadGuestU16(buffer + 2 * stored) : ReadGuestU8(buffer + stored);
                EXPECT_EQ(after, size > n ? 0u : (wide ? 0x7E7Eu : 0x7Eu)) << "terminator only when room is left";
            }
        }
    }
}

// In the narrow routine %s is narrow and %S wide; in the wide routine the two swap. The prefixes h
// and l fix the width in both, which is why the pointers for %hs and %ls stay narrow and wide
// whichever routine runs.
TEST_F(FormatTest, SprintfTerminatesAndCountsAndTheFamiliesSwapTextWidths) {
    uint32_t format = AllocData(64), buffer = AllocData(256), narrow = AllocData(16), wide = AllocData(32);
    WriteText(narrow, "nar");
    WriteWideText(wide, u"wi\u00e9");
    WriteText(format, "<%s|%S|%ls|%hs|%C>");
    EXPECT_EQ(CallCdecl(kSprintf, {buffer, format, narrow, wide, wide, narrow, 0x41}), 19u);
    EXPECT_EQ(ReadText(buffer), "<nar|wi\xe9|wi\xe9|nar|A>");
    WriteWideText(format, u"<%s|%S|%hs|%ls|%c|%C>");
    uint32_t list = AllocData(32);
    WriteWords(list, {wide, narrow, narrow, wide, 0x263A, 'b'});
    EXPECT_EQ(CallCdecl(kVsnwprintf, {buffer, 100, format, list}), 21u);
    EXPECT_EQ(ReadWideText(buffer), u"<wi\u00e9|nar|nar|wi\u00e9|\u263a|b>");
    // A conversion the engine does not know is printed as it stands and takes no argument.
    WriteText(format, "%d %y %d");
    EXPECT_EQ(CallCdecl(kSprintf, {buffer, format, 1, 2}), 6u);
    EXPECT_EQ(ReadText(buffer), "1 %y 2");
}

TEST_F(FormatTest, CountsPointersNullTextsNegativeStarsAndNarrowedWideCharacters) {
    uint32_t format = AllocData(64), buffer = AllocData(256), wide = AllocData(16), count = AllocData(8);
    WriteWideText(wide, u"a☺b");
    WriteWords(count, {0x5A5A5A5A, 0x5A5A5A5A});
    WriteText(format, "%p|%s|%.3s|%ls|%C|%*d|%.*d|%n%hn");
    // One word per conversion argument, with each star taking its own word before the value:
    // 0xFFFFFFFD is width -3 for the 7, and 0xFFFFFFFF is precision -1 for the 5. The two zeros
    // are the null texts, the second cut to three characters by its precision.
    const uint32_t words[] = {0x1234abcd, 0, 0, wide, 0x263A, 0xFFFFFFFD, 7, 0xFFFFFFFF, 5, count, count + 4};
    EXPECT_EQ(CallCdecl(kSprintf, {buffer, format, words[0], words[1], words[2], words[3], words[4], words[5],
                                   words[6], words[7], words[8], words[9], words[10]}),
              32u);
    // A negative width from the arguments left-justifies (padding on the right), a negative
    // precision is none.
    EXPECT_EQ(ReadText(buffer), "1234ABCD|(null)|(nu|a?b|?|7  |5|");
    // %n stands after the last bar, so it stores the whole length, 32. The 16-bit store writes
    // 0x0020 and must leave the upper half of its word at 0x5A5A.
    EXPECT_EQ(ReadGuestU32(count), 32u);
    EXPECT_EQ(ReadGuestU32(count + 4), 0x5A5A0020u);  // %hn stores 16 bits
}

}  // namespace TW_TEST_FILE_ID
