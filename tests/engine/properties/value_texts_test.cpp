// The name, string and byte value operations over the real token reader, a small name
// table, host wcscasecmp/wcstol as references and recorded string assignments.
#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <string>
#include <tuple>

#include "property_catch_check.h"
#include "support/engine_fakes.h"

namespace {

// Runs the guest routines that export, compare, copy and import name, string and byte property
// values, with their helper routines replaced by host fakes. SetUp installs the fakes and
// allocates one property, item, text and buffer that the tests fill before each call. A fake
// either computes a real answer, as the name lookup and number parsing do, or logs its arguments
// in calls or assigned, so a test checks both the returned text position and what was passed on.
// Both logs keep growing through a test, so expected lists cover all its logged calls in order.
struct ValueTextTest : PropertyGuardFixture {
    std::map<std::u16string, uint32_t> names{{u"Red", 21}, {u"Green", 22}, {u"Other", 30}};
    std::vector<std::vector<uint32_t>> calls;
    std::vector<std::u16string> assigned;
    uint32_t property = 0, item = 0, text = 0, buffer = 0;

    // Widens guest text one 16-bit unit at a time up to the zero terminator, because the host
    // functions take wchar_t strings, whose elements may be wider than the guest's.
    std::wstring Wide(uint32_t at) {
        std::wstring s;
        for (uint32_t c; (c = ReadGuestU16(at)) != 0; at += 2) s += static_cast<wchar_t>(c);
        return s;
    }
    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(0x296190, 0x1D0001);
        WriteGuestU32(0x2c2efc, 0x1D0002);
        WriteWideText(0x2298a8, u"");
        Fake(0x2f8b0, [](GuestContext* c) { c->esp += 4; });
        // The result goes to the address in ecx, and an unknown name gives 0. The map matches case
        // exactly, so "red" is unknown here although "Red" is 21.
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[1], 0u);  // looked up, never added
            auto it = names.find(ReadWideText(a[0]));
            WriteGuestU32(c->ecx, it == names.end() ? 0 : it->second);
            return c->ecx;
        }));
        // Searches the array whose data pointer and count are at ecx. With entries {21, 22},
        // looking for 22 stores index 1 and returns 1; a miss returns 0 and leaves the output word
        // untouched.
        Fake(0xf0a90, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t data = ReadGuestU32(c->ecx), count = ReadGuestU32(c->ecx + 4), v = ReadGuestU32(a[0]);
            for (uint32_t i = 0; i < count; ++i)
                if (ReadGuestU32(data + 4 * i) == v) {
                    WriteGuestU32(a[1], i);
                    return 1u;
                }
            return 0u;
        }));
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(wcscasecmp(Wide(a[0]).c_str(), Wide(a[1]).c_str()));
        }));
        Fake(0x13690, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(std::wcstol(Wide(a[0]).c_str(), nullptr, 10));
        }));
        // Logs the two addresses and copies nothing, so tests can tell which source pointer was
        // chosen.
        Fake(0x13670, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            calls.push_back({0x13670, a[0], a[1]});
            return a[0];
        }));
        // Reads three stack arguments above the return address and pops only that address, leaving
        // the arguments for the caller to remove.
        Fake(0x138d0, [this](GuestContext* c) {
            calls.push_back({0x138d0, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)});
            c->esp += 4;
        });
        // Keeps the characters rather than the pointer, since the tests overwrite the source text
        // before they look at what was assigned.
        Fake(0x15770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(c->ecx, item);
            assigned.push_back(ReadWideText(a[0]));
            return 0u;
        }));
        Fake(0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            calls.push_back({0x948f0, c->ecx, a[0]});
            return c->ecx;
        }));
        property = AllocData(96);
        item = AllocData(64);
        text = AllocData(0x200);
        buffer = AllocData(0x100);
    }
    // Builds a record of data pointer, count and count again, where the count includes the
    // terminator: "abc" gives 4 and 4. An empty string has a null pointer and zero counts, which
    // is the case the routines must handle without reading the data.
    uint32_t MakeString(std::u16string_view s) {
        uint32_t data = AllocData(2 * static_cast<uint32_t>(s.size()) + 2), rec = AllocData(12);
        WriteWideText(data, s);
        uint32_t count = s.empty() ? 0 : static_cast<uint32_t>(s.size()) + 1;
        WriteWords(rec, {s.empty() ? 0 : data, count, count});
        return rec;
    }
};

TEST_F(ValueTextTest, NameAndStringExports) {
    uint32_t name_data = AllocData(64), entry = AllocData(32);
    WriteGuestU32(0x381030, name_data);
    // The item holds index 7, so the export must follow word 7 of the table, at byte 28, and pass
    // on the text 12 bytes into that entry.
    WriteGuestU32(name_data + 4 * 7, entry);
    WriteGuestU32(item, 7);
    CallThiscall(0x47d90, property, {buffer, item, 0, 0});
    uint32_t s = MakeString(u"abc"), empty = MakeString(u"");
    CallThiscall(0x48050, property, {buffer, s, 0, 1});
    CallThiscall(0x48050, property, {buffer, empty, 0, 2});
    // A last argument of 1 copies straight from the string's data. With 2 the other helper is
    // used, and the empty string's null data pointer is replaced by the address 0x2298a8.
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{0x13670, buffer, entry + 12},
                                                         {0x13670, buffer, ReadGuestU32(s)},
                                                         {0x138d0, buffer, 0x2373e0, 0x2298a8}}));
    // The plain copy into a 1,024-character buffer: 1,023 characters are copied whole; a
    // longer string is cut there and nothing is written past the buffer.
    Fake(0x13670, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
             WriteWideText(a[0], ReadWideText(a[1]));
             return a[0];
         }));
    // The lengths are the longest that fits with its terminator, one character more, and one far
    // beyond the buffer.
    for (uint32_t length : {1023u, 1024u, 3000u}) {
        SCOPED_TRACE(length);
        std::u16string long_text(length, u'q');
        long_text[0] = u'Q';
        // 1,024 two-byte characters fill 2,048 bytes; the marker words placed directly behind them
        // change if even one character too many is written.
        const uint32_t long_string = MakeString(long_text), out = AllocData(2048 + 16);
        WriteWords(out + 2048, {0xCA9A21E5, 0xCA9A21E5});
        CallThiscall(0x48050, property, {out, long_string, 0, 1});
        EXPECT_EQ(ReadWideText(out), long_text.substr(0, 1023));
        EXPECT_EQ(ReadWords(out + 2048, 2), (std::vector<uint32_t>{0xCA9A21E5, 0xCA9A21E5}));
    }
}

TEST_F(ValueTextTest, StringsCompareWithoutCaseAndCopyByAssignment) {
    uint32_t a = MakeString(u"Hello"), b = MakeString(u"hELLO"), c = MakeString(u"Help"), e = MakeString(u"");
    EXPECT_EQ(CallThiscall(0x48000, property, {a, b}), 1u);
    EXPECT_EQ(CallThiscall(0x48000, property, {a, c}), 0u);
    // An address of 0 in place of the second string counts as equal to an empty string but
    // different from "Hello".
    EXPECT_EQ(CallThiscall(0x48000, property, {e, 0}), 1u);
    EXPECT_EQ(CallThiscall(0x48000, property, {a, 0}), 0u);
    CallThiscall(0x492b0, property, {a, b});
    // The second copy enters two bytes before the first one's address, so its stack and ecx are
    // set by hand. Both entries must reach the same assignment, with the destination first and the
    // source second.
    PrepareCall({c, a});
    ctx.ecx = property;
    LookupGuestFunction(0x492ae)(&ctx);
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{0x948f0, a, b}, {0x948f0, c, a}}));
}

// A third argument of 0 assigns the whole text, commas and brackets included, and returns the
// start unchanged. The nonzero values used here take one token: "x,y" with its quotes is 5
// characters, so the result is 10 bytes on, at the comma. An unclosed quote returns 0 and assigns
// nothing.
TEST_F(ValueTextTest, StringImportTakesTheWholeTextOrOneToken) {
    WriteWideText(text, u"a, (b) c");
    EXPECT_EQ(CallThiscall(0x48130, property, {text, item, 0}), text);
    WriteWideText(text, u"\"x,y\",z");
    EXPECT_EQ(CallThiscall(0x48130, property, {text, item, 2}), text + 10);
    WriteWideText(text, u"\"open");
    EXPECT_EQ(CallThiscall(0x48130, property, {text, item, 3}), 0u);
    EXPECT_EQ(assigned, (std::vector<std::u16string>{u"a, (b) c", u"x,y"}));
}

TEST_F(ValueTextTest, ByteImportByNumberOrEnumerationName) {
    struct Row {
        std::u16string_view input;
        bool enumerated;
        uint32_t stored, taken;  // taken 0xFF: result 0
    };
    // Without an enumeration the number is cut to a byte, so 300 stores 300 - 256 = 44. With one,
    // the name's index is stored: Green gives 1. A known name outside the enumeration falls back
    // to the number right after it, so quoted Other followed by 42 stores 42 and takes 9
    // characters. Unquoted Other5 is a single unknown name and fails, as does a bare 5.
    const Row rows[] = {
        {u"12,", false, 12, 2},      {u"300", false, 44, 3},      {u"x1", false, 0xEE, 0xFF},
        {u"Green)", true, 1, 5},     {u"red", true, 0xEE, 0xFF},  {u"Other5", true, 0xEE, 0xFF},
        {u"5", true, 0xEE, 0xFF},    {u"Blue 7", true, 0xEE, 0xFF}, {u"\"open", true, 0xEE, 0xFF},
        {u"\"Red\"9", true, 0, 5}, {u"\"Other\"42", true, 42, 9},
    };
    uint32_t enumeration = AllocData(64), entries = AllocData(16);
    WriteWords(entries, {21, 22});
    // The enumeration's array of name indices sits at +52; Other (30) is left out of it on purpose
    // to reach the fallback to a number.
    WriteWords(enumeration + 52, {entries, 2, 2});
    for (const Row& r : rows) {
        WriteGuestU32(property + 92, r.enumerated ? enumeration : 0);
        WriteWideText(text, r.input);
        // Only the low byte may change. The upper three show a store that is too wide, and 0xEE
        // still in place shows that a failed import wrote nothing.
        WriteGuestU32(item, 0xAAAAAAEE);
        uint32_t result = CallThiscall(0x48c30, property, {text, item, 0});
        std::string s(r.input.begin(), r.input.end());
        EXPECT_EQ(result, r.taken == 0xFF ? 0u : text + 2 * r.taken) << s;
        EXPECT_EQ(ReadGuestU32(item), 0xAAAAAA00u | r.stored) << s;
    }
}

TEST_F(ValueTextTest, EachGuardedRoutineNamesItselfAndTheProperty) {
    uint32_t name_data = AllocData(16), entry = AllocData(32);
    WriteGuestU32(0x381030, name_data);
    WriteGuestU32(name_data + 4 * 3, entry);
    WriteGuestU32(item, 3);
    // The text "7" suits both imports: the string import takes it whole and the byte import parses
    // it as a number.
    WriteWideText(text, u"7");
    const uint32_t s = MakeString(u"abc");
    WriteGuestU32(property + 92, 0);  // a byte property without an enumeration reads a number
    // Each row pairs a routine and working arguments with a faked helper that those arguments make
    // it reach. The 4 matches the one argument 0x15770 pops itself; the other three helpers leave
    // theirs to the caller.
    CheckOwnGuards(property, {
        {0x47d90, {buffer, item, 0, 0}, 0x13670, 0, 0x237340},
        {0x48050, {buffer, s, 0, 2}, 0x138d0, 0, 0x2373a4},
        {0x48130, {text, item, 0}, 0x15770, 4, 0x2373ec},
        {0x48c30, {text, item, 0}, 0x13690, 0, 0x2374d4},
    });
}

TEST_F(ValueTextTest, CatchRoutinesNameTheRoutineAndTheProperty) {
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1E0000u; }));
    // The last value of each row is the one the guard test above expects for the same routine. The
    // list type is written out because the untyped inner braces give the loop nothing to deduce it
    // from.
    for (const PropertyCatchPair& p : std::initializer_list<PropertyCatchPair>{PropertyCatchPair{0x47decu, 0x47e00u, 0x237340u}, {0x480e7u, 0x480fbu, 0x2373a4u},
                                              {0x481e1u, 0x481f5u, 0x2373ecu}, {0x48d14u, 0x48d28u, 0x2374d4u}})
        CheckPropertyCatchPair([this](uint32_t e, uint32_t b, uint32_t sp) { return EnterUntilThrow(e, b, sp); }, history, p);
}

}  // namespace
