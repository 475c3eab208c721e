// The wide-text routines over stand-ins of the runtime's routines (no runtime linked), so
// that each call's return address and arguments are seen as the runtime receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kWcsncpy = 0x18ed75, kFormatter = 0x18edb2, kWcslen = 0x18ee21, kWcstolCore = 0x18f0a3,
                   kTowlower = 0x1940a5, kIswctype = 0x194262, kDigitValue = 0x1940ec, kIsctype = 0x194317,
                   kToDoubleCore = 0x194292, kWideToAnsiTemp = 0x315a0;
constexpr uint32_t kLocaleHandle = 0x493698, kMaxCharLength = 0x2c26ac;

struct Seen {
    uint32_t callee, return_address;
    bool operator==(const Seen&) const = default;
};

struct WideTextCallsTest : GuestFixture {
    void SetUp() override {
        GuestFixture::SetUp();
        narrow = AllocData(64);
        record = AllocData(32);
        WriteGuest<double>(record + 16, 2.5);
        // Each stand-in records itself and its return address, pops it and answers.
        auto stand_in = [this](uint32_t callee, auto answer) {
            Fake(callee, [this, callee, answer](GuestContext* c) {
                seen.push_back({callee, ReadGuestU32(c->esp)});
                if (callee == kWcsncpy) outer_returns.push_back(ReadGuestU32(c->esp + 24));
                c->eax = answer(c);
                c->esp += 4;
            });
        };
        auto arg = [](GuestContext* c, int i) { return ReadGuestU32(c->esp + 4 + 4 * i); };
        stand_in(kWcsncpy, [arg](GuestContext* c) { return arg(c, 0); });
        stand_in(kFormatter, [](GuestContext*) { return 7u; });
        stand_in(kWcslen, [arg](GuestContext* c) {
            uint32_t n = 0;
            while (ReadGuestU16(arg(c, 0) + 2 * n) != 0) ++n;
            return n;
        });
        stand_in(kWcstolCore, [](GuestContext*) { return 5u; });
        stand_in(kTowlower, [arg](GuestContext* c) { return arg(c, 0); });
        stand_in(kIswctype, [arg](GuestContext* c) { return arg(c, 0) == ' ' ? 8u : 0u; });
        stand_in(kDigitValue, [arg](GuestContext* c) {
            uint32_t ch = arg(c, 0);
            return ch >= '0' && ch <= '9' ? ch - '0' : 0xFFFFFFFFu;
        });
        stand_in(kIsctype, [arg](GuestContext* c) { return arg(c, 0) == ' ' ? 8u : 0u; });
        stand_in(kToDoubleCore, [this](GuestContext*) { return record; });
        stand_in(kWideToAnsiTemp, [this](GuestContext*) { return narrow; });
    }
    uint32_t Text(std::u16string_view s) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 16);
        WriteWideText(a, s);
        return a;
    }
    uint32_t narrow = 0, record = 0;
    std::vector<Seen> seen;
    std::vector<uint32_t> outer_returns;
};

// Every call into the runtime returns where the routine's description puts it.
TEST_F(WideTextCallsTest, RuntimeCallsReturnInsideTheRoutine) {
    uint32_t buffer = AllocData(64);
    WriteText(narrow, "1");
    struct Case {
        const char* name;
        uint32_t routine;
        std::vector<uint32_t> args;
        uint32_t locale, max_char_length;
        std::vector<Seen> expected;
    };
    const Case cases[] = {
        {"copy n terminated", 0x135c0, {buffer, Text(u"ab"), 4}, 0, 1, {{kWcsncpy, 0x135d6}}},
        {"format va n", 0x135f0, {buffer, 8, Text(u"\0\0\0\0\0")}, 0, 1, {{kFormatter, 0x1360a}}},
        {"format 1024", 0x138d0, {buffer, Text(u"%d"), 3}, 0, 1, {{kFormatter, 0x138e9}}},
        {"compare nocase", 0x13660, {Text(u"a"), Text(u"b")}, 1, 1, {{kTowlower, 0x18ef8e}, {kTowlower, 0x18ef9d}}},
        {"compare nocase n", 0x136e0, {Text(u"a"), Text(u"b"), 2}, 1, 1,
         {{kTowlower, 0x18f323}, {kTowlower, 0x18f332}}},
        {"to int", 0x13690, {Text(u" 4")}, 0, 1,
         {{kIswctype, 0x18effc}, {kIswctype, 0x18effc}, {kDigitValue, 0x18f02e}, {kDigitValue, 0x18f02e}}},
        {"to float", 0x136a0, {Text(u"1")}, 0, 2,
         {{kWideToAnsiTemp, 0x136aa}, {kIsctype, 0x18f065}, {kToDoubleCore, 0x18f09a}}},
        {"to unsigned", 0x136c0, {Text(u"9"), 0, 10}, 0, 1, {{kWcstolCore, 0x18f27b}}},
        {"copy limited", 0x13830, {Text(u"ab\0\0\0\0\0\0"), Text(u"cd"), 6}, 0, 1,
         {{kWcslen, 0x13861}, {kWcsncpy, 0x135d6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWords(kLocaleHandle, {c.locale});
        WriteWords(kMaxCharLength, {c.max_char_length});
        seen.clear();
        outer_returns.clear();
        uint32_t top = ctx.top;
        if (c.args.size() == 1) CallCdecl(c.routine, {c.args[0]});
        else if (c.args.size() == 2) CallCdecl(c.routine, {c.args[0], c.args[1]});
        else CallCdecl(c.routine, {c.args[0], c.args[1], c.args[2]});
        ctx.top = top;
        EXPECT_EQ(seen, c.expected);
        // The copy of the limited append returns into it above the pushes of esi and edi.
        if (c.routine == 0x13830) EXPECT_EQ(outer_returns, (std::vector<uint32_t>{0x1387b}));
    }
}

// Three routines leave a word in the caller's argument slot: the integer conversion its
// first character after the white space, the float conversion the address of the narrowed
// text, and the counted compare what is left of its count (lowered once per pair compared,
// the pair that ends the compare included), in both locale branches.
TEST_F(WideTextCallsTest, ArgumentSlotsTheRoutinesOverwrite) {
    WriteWords(kMaxCharLength, {1});
    WriteWords(kLocaleHandle, {0});
    const uint32_t first_slot = kStackTop - 4, int_text = Text(u"  -42x");
    EXPECT_EQ(CallCdecl(0x13690, {int_text}), static_cast<uint32_t>(-42));
    EXPECT_EQ(ReadGuestU32(first_slot), 0x2Du);
    EXPECT_EQ(CallCdecl(0x13690, {Text(u"+7")}), 7u);
    EXPECT_EQ(ReadGuestU32(first_slot), 0x2Bu);
    WriteText(narrow, "1");
    CallCdecl(0x136a0, {Text(u"1")});
    EXPECT_EQ(ReadGuestU32(first_slot), narrow);

    struct Case {
        std::u16string_view a, b;
        uint32_t n, locale, count_left;
        bool equal;
    };
    const Case cases[] = {
        {u"abcX", u"abcY", 5, 0, 1, false},  // four pairs, the last differs
        {u"ab", u"AB", 5, 0, 2, true},       // three pairs, the terminators end it
        {u"abcX", u"ABCY", 3, 0, 0, true},   // the count ends it
        {u"ab", u"ab", 7, 1, 4, true},       // the towlower branch
        {u"abcX", u"abcY", 9, 1, 5, false},
    };
    const uint32_t count_slot = kStackTop - 4;
    for (const Case& c : cases) {
        WriteWords(kLocaleHandle, {c.locale});
        uint32_t result = CallCdecl(0x136e0, {Text(c.a), Text(c.b), c.n});
        EXPECT_EQ(result == 0, c.equal) << std::string(c.a.begin(), c.a.end()) << " " << c.n;
        EXPECT_EQ(ReadGuestU32(count_slot), c.count_left) << std::string(c.a.begin(), c.a.end()) << " " << c.n;
    }
}

// The float conversion hands the core the text after its white space, the number of bytes
// up to the terminator (0 for a text of white space alone, whatever lies past its end) and
// the record below its frame; eax keeps what the core returned.
TEST_F(WideTextCallsTest, ToFloatHandsTheCoreTheTextAfterItsSpace) {
    WriteWords(kMaxCharLength, {2});
    std::vector<uint32_t> core_args;
    Fake(kToDoubleCore, [this, &core_args](GuestContext* c) {
        for (uint32_t i = 1; i <= 5; ++i) core_args.push_back(ReadGuestU32(c->esp + 4 * i));
        c->eax = record;
        c->esp += 4;
    });
    for (auto [text, length] : {std::pair<const char*, uint32_t>{"  12.5e", 5}, {"  ", 0}}) {
        SCOPED_TRACE(text);
        WriteText(narrow, "  12.5e");
        WriteText(narrow, text);
        core_args.clear();
        CallCdecl(0x136a0, {Text(u"ignored")});
        // The routine's frame lies below the caller's return address at kStackTop - 8.
        EXPECT_EQ(core_args, (std::vector<uint32_t>{kStackTop - 8 - 4 - 0x18, narrow + 2, length, 0, 0}));
        EXPECT_EQ(ctx.eax, record);
        EXPECT_EQ(guest::FpuPop(&ctx), 2.5);
    }
}

}  // namespace
