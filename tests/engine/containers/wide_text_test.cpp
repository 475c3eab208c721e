// The wide-text routines against glibc's wide functions on the same ASCII texts (widened
// to the host's 32-bit wchar_t), plus the routines' own edge rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "engine/memory/guard_pair_check.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCopyNTerminated = 0x135c0, kFormatVaN = 0x135f0, kLength = 0x13610, kFindSubstring = 0x13620,
                   kFindChar = 0x13630, kAppend = 0x13640, kCompare = 0x13650, kCompareNoCase = 0x13660,
                   kCopy = 0x13670, kUpper = 0x13680, kToInt = 0x13690, kToFloat = 0x136a0, kToUnsigned = 0x136c0,
                   kCompareN = 0x136d0, kCompareNoCaseN = 0x136e0, kCopyLimited = 0x13830, kFormat1024 = 0x138d0;
constexpr uint32_t kLocaleHandle = 0x493698, kWideToAnsiTemp = 0x315a0, kMaxCharLength = 0x2c26ac,
                   kCharClassTable = 0x2c26a4;

using guest::S32;
int Sign(long v) { return (v > 0) - (v < 0); }

struct WideTextTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(kLocaleHandle, {0});
        // The runtime's class table: space and \t to \r carry the space bit (8); no other
        // character carries it (zeroed: the routines test only that bit).
        uint32_t table = AllocZeroedData(512);
        WriteGuestU16(table + 2 * ' ', 0x48);
        for (uint32_t c = 9; c <= 13; ++c) WriteGuestU16(table + 2 * c, 0x28);
        WriteWords(kCharClassTable, {table});
    }
    uint32_t Text(std::u16string_view s, uint32_t room = 0) {
        uint32_t a = AllocData(2 * std::max<uint32_t>(static_cast<uint32_t>(s.size()) + 1, room));
        WriteWideText(a, s);
        return a;
    }
    static std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    static std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
};

const char* const kTexts[] = {"", "a", "abc", "abd", "ab", "ABC", "Abc", "abcdef", "[", "zeta", "Zeta", "a[c", "aBc"};

TEST_F(WideTextTest, ComparesAgreeWithGlibc) {
    for (uint32_t handle : {0u, 0x4A4A4A4Au}) {  // the C locale and the towlower path
        WriteWords(kLocaleHandle, {handle});
        for (const char* a : kTexts)
            for (const char* b : kTexts) {
                SCOPED_TRACE(std::string(a) + " / " + b + " locale " + std::to_string(handle));
                std::wstring wa = W(a), wb = W(b);
                uint32_t ga = Text(U16(a)), gb = Text(U16(b));
                EXPECT_EQ(Sign(S32(CallCdecl(kCompare, {ga, gb}))), Sign(wcscmp(wa.c_str(), wb.c_str())));
                EXPECT_EQ(Sign(S32(CallCdecl(kCompareNoCase, {ga, gb}))), Sign(wcscasecmp(wa.c_str(), wb.c_str())));
                for (uint32_t n : {0u, 1u, 2u, 3u, 10u}) {
                    EXPECT_EQ(Sign(S32(CallCdecl(kCompareN, {ga, gb, n}))), Sign(wcsncmp(wa.c_str(), wb.c_str(), n)));
                    EXPECT_EQ(Sign(S32(CallCdecl(kCompareNoCaseN, {ga, gb, n}))),
                              Sign(wcsncasecmp(wa.c_str(), wb.c_str(), n)));
                }
            }
    }
}

TEST_F(WideTextTest, CaseInsensitiveEdgeRows) {
    // Only A to Z fold: '[' (0x5B) sorts before 'a', the difference of the folded characters.
    EXPECT_EQ(CallCdecl(kCompareNoCase, {Text(u"["), Text(u"a")}), 0x5Bu - 0x61u);
    EXPECT_EQ(ctx.ecx, 0x61u);  // the folded character of b
    EXPECT_EQ(CallCdecl(kCompareNoCase, {Text(u"ABC"), Text(u"abc")}), 0u);
    // n = 0 reads neither text (the addresses lie in the guard page after the space).
    EXPECT_EQ(CallCdecl(kCompareNoCaseN, {0xFFFFFFF0u, 0xFFFFFFF8u, 0}), 0u);
    EXPECT_EQ(CallCdecl(kCompareNoCaseN, {Text(u"abcX"), Text(u"ABCY"), 3}), 0u);
    // The filler entry runs into the counted compare.
    EXPECT_EQ(CallCdecl(0x136d9, {Text(u"abcX"), Text(u"ABCY"), 4}), u'x' - 0u - u'y');
    // With a locale the runtime's towlower folds; the counted form stops at n.
    WriteWords(kLocaleHandle, {1});
    EXPECT_EQ(CallCdecl(kCompareNoCase, {Text(u"[Q"), Text(u"[q")}), 0u);
    EXPECT_EQ(CallCdecl(kCompareNoCaseN, {Text(u"abcX"), Text(u"ABCY"), 3}), 0u);
}

TEST_F(WideTextTest, ConversionsAgreeWithGlibc) {
    const char* const ints[] = {"0", "42", "  -42x", "+7", "\t 123456", "x12", "-2147483648", "2147483647", "", "- 5",
                                "007"};
    for (const char* t : ints) {
        SCOPED_TRACE(t);
        EXPECT_EQ(S32(CallCdecl(kToInt, {Text(U16(t))})), static_cast<int32_t>(wcstol(W(t).c_str(), nullptr, 10)));
    }
    // Beyond 32 bits the guest wraps where the C library saturates.
    EXPECT_EQ(CallCdecl(kToInt, {Text(u"4294967298")}), 2u);
    EXPECT_EQ(CallCdecl(kToInt, {Text(u"-4294967298")}), 0xFFFFFFFEu);

    struct U {
        const char* text;
        uint32_t base;
    };
    const U unsigneds[] = {{"123", 10}, {"  ff", 16}, {"0x1F", 16}, {"0x1F", 0}, {"017", 0}, {"zz", 36}, {"-1", 10},
                           {"4294967295", 10}, {"12ab", 10}, {"q", 10}, {"101", 2}};
    uint32_t end = AllocData(4);
    for (const U& u : unsigneds) {
        SCOPED_TRACE(u.text);
        std::wstring w = W(u.text);
        wchar_t* host_end = nullptr;
        unsigned long expected = wcstoul(w.c_str(), &host_end, static_cast<int>(u.base));
        uint32_t text = Text(U16(u.text));
        EXPECT_EQ(CallCdecl(kToUnsigned, {text, end, u.base}), static_cast<uint32_t>(expected));
        EXPECT_EQ(ReadGuestU32(end), text + 2 * static_cast<uint32_t>(host_end - w.c_str()));
        EXPECT_EQ(CallCdecl(kToUnsigned, {text, 0, u.base}), static_cast<uint32_t>(expected));
    }
}

TEST_F(WideTextTest, ToFloatNarrowsThenSkipsSpaceByEitherClassTest) {
    uint32_t narrow = AllocData(64);
    std::vector<RecordedCall> narrowed;
    Fake(kWideToAnsiTemp, [&](GuestContext* c) {
        uint32_t wide = ReadGuestU32(c->esp + 4);
        narrowed.push_back({ReadGuestU32(c->esp), {wide}});
        std::u16string w = ReadWideText(wide);
        WriteText(narrow, std::string(w.begin(), w.end()));
        c->eax = narrow;
        c->esp += 4;
    });
    // The runtime's 8-bit class table: only the space character has the space bit here
    // (zeroed: no other character may carry it).
    uint32_t table = AllocZeroedData(512);
    WriteGuestU16(table + 2 * ' ', 0x48);
    WriteWords(kCharClassTable, {table});
    for (uint32_t max_length : {1u, 2u}) {
        WriteWords(kMaxCharLength, {max_length});
        for (const char* t : {"  3.25", "-1e3", " 0.1", "x"}) {
            SCOPED_TRACE(std::string(t) + " max length " + std::to_string(max_length));
            CallCdecl(kToFloat, {Text(U16(t))});
            EXPECT_EQ(guest::FpuPop(&ctx), std::strtod(t, nullptr));
        }
    }
    // With the table in force a tab is not space: the number after it is not read.
    WriteWords(kMaxCharLength, {1});
    CallCdecl(kToFloat, {Text(u"\t5")});
    EXPECT_EQ(guest::FpuPop(&ctx), 0.0);
    EXPECT_EQ(narrowed.back().return_address, 0x136aau);
}

TEST_F(WideTextTest, SearchCopyAndCase) {
    uint32_t text = Text(u"hello world");
    EXPECT_EQ(CallCdecl(kLength, {text}), 11u);
    EXPECT_EQ(CallCdecl(kFindSubstring, {text, Text(u"wor")}), text + 12);
    EXPECT_EQ(CallCdecl(kFindSubstring, {text, Text(u"xyz")}), 0u);
    EXPECT_EQ(CallCdecl(kFindChar, {text, u'o'}), text + 8);
    EXPECT_EQ(CallCdecl(kFindChar, {text, 0x10000u | u'w'}), text + 12);  // only the low half counts
    EXPECT_EQ(CallCdecl(kFindChar, {text, 0}), text + 22);                // the terminator
    EXPECT_EQ(CallCdecl(kFindChar, {text, u'z'}), 0u);
    const uint32_t empty = Text(u"");
    EXPECT_EQ(CallCdecl(kFindChar, {empty, 0}), empty);

    uint32_t buffer = Text(u"ab", 32);
    EXPECT_EQ(CallCdecl(kAppend, {buffer, Text(u"cd")}), buffer);
    EXPECT_EQ(CallCdecl(0x1363e, {buffer, Text(u"e")}), buffer);  // the filler entry runs into it
    EXPECT_EQ(ReadWideText(buffer), u"abcde");
    EXPECT_EQ(CallCdecl(kCopy, {buffer, Text(u"xyz")}), buffer);
    EXPECT_EQ(ReadWideText(buffer), u"xyz");

    uint32_t upper = Text(u"az AZ \u00e9\u00e0 {`}");
    EXPECT_EQ(CallCdecl(kUpper, {upper}), upper);
    EXPECT_EQ(ReadWideText(upper), u"AZ AZ \u00e9\u00e0 {`}");  // accented letters and neighbours stay
    const uint32_t empty_upper = Text(u"");
    EXPECT_EQ(CallCdecl(kUpper, {empty_upper}), empty_upper);

    // Copy within n: the rest of the n characters is zero-filled and dst[n - 1] is always 0.
    uint32_t dst = Text(u"", 8);
    for (uint32_t i = 0; i < 8; ++i) WriteGuestU16(dst + 2 * i, 0x7777);
    EXPECT_EQ(CallCdecl(kCopyNTerminated, {dst, Text(u"abcdefgh"), 5}), dst);
    EXPECT_EQ(ReadWideText(dst), u"abcd");
    EXPECT_EQ(ReadGuestU16(dst + 10), 0x7777u);
    CallCdecl(kCopyNTerminated, {dst, Text(u"ab"), 5});
    for (uint32_t i = 2; i < 5; ++i) EXPECT_EQ(ReadGuestU16(dst + 2 * i), 0u);
}

TEST_F(WideTextTest, CopyLimitedAppendsWithinTheBuffer) {
    uint32_t dst = Text(u"abcde", 8);
    EXPECT_EQ(CallCdecl(kCopyLimited, {dst, Text(u"xyz"), 8}), dst);
    EXPECT_EQ(ReadWideText(dst), u"abcdexy");
    EXPECT_EQ(ReadGuestU16(dst + 14), 0u);
    // A full buffer is left alone, also one whose text is longer than n (no room below 0).
    for (uint32_t n : {8u, 6u}) {
        uint32_t full = Text(u"abcdefgh", 9);
        CallCdecl(kCopyLimited, {full, Text(u"xyz"), n});
        EXPECT_EQ(ReadWideText(full), u"abcdefgh") << n;
    }
    // The entry at the push of the previous chain head, with eax = that head.
    uint32_t again = Text(u"ab", 8);
    PrepareCall({again, Text(u"cd"), 8});
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    guest::PushArgs(&ctx, 0x199610, 0xFFFFFFFFu);
    ctx.eax = ReadGuestU32(kpcr);
    LookupGuestFunction(0x13840)(&ctx);
    EXPECT_EQ(ctx.eax, again);
    EXPECT_EQ(ctx.esp, kStackTop - 12);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadWideText(again), u"abcd");
}

TEST_F(WideTextTest, FormattingFillsAtMostTheBuffer) {
    uint32_t format = Text(u"%d-%s");
    uint32_t buffer = Text(u"", 1100);
    uint32_t arg = Text(u"x");
    EXPECT_EQ(CallCdecl(kFormat1024, {buffer, format, 42, arg}), 4u);
    EXPECT_EQ(ReadWideText(buffer), u"42-x");
    // Exactly 1,024 characters fill the buffer with no terminator.
    for (uint32_t i = 0; i < 1100; ++i) WriteGuestU16(buffer + 2 * i, 0x5555);
    std::u16string long_text(1023, u'w');
    EXPECT_EQ(CallCdecl(kFormat1024, {buffer, Text(u"%s7"), Text(long_text)}), 1024u);
    EXPECT_EQ(ReadGuestU16(buffer + 2 * 1023), u'7');
    EXPECT_EQ(ReadGuestU16(buffer + 2 * 1024), 0x5555u);
    EXPECT_EQ(CallCdecl(kFormat1024, {buffer, Text(u"%s78"), Text(long_text)}), 0xFFFFFFFFu);
    // The counted form takes the address of (format, arguments...).
    uint32_t list = AllocData(12);
    WriteWords(list, {format, 9, arg});
    EXPECT_EQ(CallCdecl(kFormatVaN, {buffer, 2, list}), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU16(buffer + 2), u'-');
    EXPECT_EQ(CallCdecl(kFormatVaN, {buffer, 10, list}), 3u);
    EXPECT_EQ(ReadWideText(buffer), u"9-x");
}

TEST_F(WideTextTest, CopyLimitedFuncletsRethrowAndRecordTheName) {
    auto enter = [this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); };
    CheckGuardPair(enter, history, {0x13898, 0x138ac, -0x18, -0x14, 0x229fe8});
}

}  // namespace TW_TEST_FILE_ID
