// The byte, integer and float properties over fakes of the text conversions (host wcstoul,
// wcstol and strtod as references), the formatter (recorded), ceil_log2 and the fixture's
// archive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include <tuple>

#include "runtime/kit/kit.h"
#include "property_catch_check.h"
#include "support/engine_fakes.h"

namespace {

// Runs guest routines by address on a hand-built 96-byte property block and compares their
// results, the memory they write and the calls they make with fixed expectations. SetUp puts host
// fakes at the addresses the routines call, so control goes from CallThiscall into the routine and
// out again through a fake, which computes an answer or records its arguments in formats or logs.
// Tests then read the latest record with back(). The words at 24, 52 and 92 of the block steer the
// routines, and some tests change them midway, so the order of steps inside a test matters.
constexpr uint32_t kFormat = 0x138d0, kToInt = 0x13690, kToFloat = 0x136a0, kToUnsigned = 0x136c0,
                   kCeilLog2 = 0x2f780, kLog = 0x2f880, kSerialize = 0x44650;

struct NumberPropertyTest : PropertyGuardFixture {
    std::vector<std::vector<uint32_t>> formats, logs;
    uint32_t property = 0, item = 0, text = 0;

    // Widens one 16-bit unit at a time because the host's wchar_t may be larger than two bytes.
    // The loop ends only at a zero unit, so the guest text must be terminated.
    std::wstring Wide(uint32_t at) {
        std::wstring s;
        for (uint32_t c; (c = ReadGuestU16(at)) != 0; at += 2) s += static_cast<wchar_t>(c);
        return s;
    }
    void SetUp() override {
        EngineFixture::SetUp();
        // Reads four stack words above the return address whatever the caller pushed: destination,
        // format and two value words. With a single 32-bit value the fourth word is just what lay
        // on the stack. Only the return address is popped, since the caller removes the arguments.
        Fake(kFormat, [this](GuestContext* c) {
            std::vector<uint32_t> a;
            for (int i = 0; i < 4; ++i) a.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
            formats.push_back(a);
            c->esp += 4;
        });
        Fake(kLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            logs.push_back({c->ecx, a[0]});
            return 0u;
        }));
        Fake(kToInt, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(std::wcstol(Wide(a[0]).c_str(), nullptr, 10));
        }));
        // The host end pointer becomes a guest address by counting units: an end three units into
        // the text gives a[0] + 6.
        Fake(kToUnsigned, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::wstring s = Wide(a[0]);
            wchar_t* end = nullptr;
            unsigned long v = std::wcstoul(s.c_str(), &end, static_cast<int>(a[2]));
            WriteGuestU32(a[1], a[0] + 2 * static_cast<uint32_t>(end - s.c_str()));
            // Where unsigned long has 64 bits, nine F digits parse without overflow, so the clamp
            // supplies the 0xFFFFFFFF that a 32-bit unsigned long would saturate to.
            return v > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
        }));
        // The result goes back on the x87 stack instead of in eax, so this fake handles the
        // context itself and pops its own return address.
        Fake(kToFloat, [this](GuestContext* c) {
            std::wstring w = Wide(ReadGuestU32(c->esp + 4));
            std::string s(w.begin(), w.end());
            guest::FpuPush(c, std::strtod(s.c_str(), nullptr));
            c->esp += 4;
        });
        Fake(kCeilLog2, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
            uint32_t n = 0;
            while (n < 32 && (1ull << n) < a[0]) ++n;
            return n;
        }));
        property = AllocData(96);
        // Starts at 4, so word 0 keeps what AllocData left there. A nonzero word at 92 would be
        // followed as the address of an enumeration.
        for (uint32_t k = 4; k < 96; k += 4) WriteGuestU32(property + k, 0);  // as made: no enumeration, fields zeroed
        item = AllocData(64);
        text = AllocData(256);
    }
};

TEST_F(NumberPropertyTest, IdenticalComparesWithTheItemOrZero) {
    WriteFloat(0x22a038, 0.25f);  // the float zero constant, distinctive here
    uint32_t a = AllocData(8), b = AllocData(8);
    struct Row {
        uint32_t routine, a, b;
        bool with_b;
        uint32_t expected;
    };
    const float nan = std::nanf("");
    uint32_t nan_bits, quarter, one;
    std::memcpy(&nan_bits, &nan, 4);
    float q = 0.25f, o = 1.0f;
    std::memcpy(&quarter, &q, 4);
    std::memcpy(&one, &o, 4);
    // 0x44b60 looks at the low byte alone, so 0x1205 equals 0x3405 and 0x100 equals a missing
    // item. 0x44d30 compares whole words, so 0x107 differs from 7. 0x454a0 compares as floats: NaN
    // differs from itself despite equal bits, and negative zero (0x80000000) equals zero despite
    // different ones. Without an item B it uses the constant, so 0.25 matches and 0 does not.
    for (Row r : {Row{0x44b60, 0x1205, 0x3405, true, 1}, Row{0x44b60, 5, 6, true, 0}, Row{0x44b60, 0x100, 0, false, 1},
                  Row{0x44b60, 1, 0, false, 0}, Row{0x44d30, 7, 7, true, 1}, Row{0x44d30, 0x107, 7, true, 0},
                  Row{0x44d30, 0, 0, false, 1}, Row{0x44d30, 0x100, 0, false, 0}, Row{0x454a0, one, one, true, 1},
                  Row{0x454a0, quarter, 0, false, 1}, Row{0x454a0, 0, 0, false, 0},
                  Row{0x454a0, nan_bits, nan_bits, true, 0}, Row{0x454a0, 0x80000000, 0, true, 1}}) {
        WriteGuestU32(a, r.a);
        WriteGuestU32(b, r.b);
        EXPECT_EQ(CallThiscall(r.routine, property, {a, r.with_b ? b : 0}), r.expected)
            << std::hex << r.routine << " " << r.a << " " << r.b;
    }
}

TEST_F(NumberPropertyTest, IntegerImportTable) {
    struct Row {
        std::u16string_view input;
        uint32_t stored;  // 0xEEEEEEEE: left unchanged
        uint32_t taken;
    };
    // The taken count can exceed what was converted: "12-34" stores 12, where wcstol stops, yet
    // passes all five units. An x in second place selects hexadecimal, so "1x1F" gives 31 just as
    // "0x1F," does, and a bare "0x" stores 0 after two units. Texts that take nothing return their
    // own start.
    const Row rows[] = {
        {u"0x1F,", 31, 4},      {u"1x1F", 31, 4},   {u"-12abc", static_cast<uint32_t>(-12), 3},
        {u"12-34", 12, 5},      {u"abc", 0xEEEEEEEE, 0}, {u"0x", 0, 2},
        {u"0xFFFFFFFFF", 0xFFFFFFFF, 11}, {u"", 0xEEEEEEEE, 0}, {u"x5", 0xEEEEEEEE, 0},
    };
    for (const Row& r : rows) {
        WriteWideText(text, r.input);
        // Refilled for each row, so that an item left alone can be told from one that was set to
        // 0, as "0x" does.
        WriteGuestU32(item, 0xEEEEEEEE);
        EXPECT_EQ(CallThiscall(0x44ef0, property, {text, item, 0x55}), text + 2 * r.taken)
            << std::string(r.input.begin(), r.input.end());
        EXPECT_EQ(ReadGuestU32(item), r.stored) << std::string(r.input.begin(), r.input.end());
    }
}

TEST_F(NumberPropertyTest, FloatImportStopsFromTheStartOfTheText) {
    struct Row {
        std::u16string_view input;
        float stored;
        uint32_t taken;
    };
    // "(1.5)" shows that scan and conversion are separate: strtod starts at the parenthesis and
    // yields 0, while the scan still passes the four units before the closing one. The comma, line
    // feed and carriage return also end the scan and are not counted.
    for (Row r : {Row{u"1.5,2", 1.5f, 3}, Row{u"(1.5)", 0.0f, 4}, Row{u"2.5e1", 25.0f, 5}, Row{u"0.1\n", 0.1f, 3},
                  Row{u"3\r", 3.0f, 1}}) {
        WriteWideText(text, r.input);
        EXPECT_EQ(CallThiscall(0x45620, property, {text, item, 0}), text + 2 * r.taken);
        float v;
        uint32_t bits = ReadGuestU32(item);
        std::memcpy(&v, &bits, 4);
        EXPECT_EQ(v, r.stored);
    }
}

TEST_F(NumberPropertyTest, ExportTextsUseTheirFormats) {
    WriteGuestU32(item, static_cast<uint32_t>(-7));
    CallThiscall(0x44e50, property, {text, item, 0, 3});
    // Only one value word belongs to this call, so the fourth recorded word is compared with
    // itself and has no influence.
    EXPECT_EQ(formats.back(), (std::vector<uint32_t>{text, 0x22f984, static_cast<uint32_t>(-7), formats.back()[3]}));
    float f = 1.1f;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    WriteGuestU32(item, bits);
    CallThiscall(0x45570, property, {text, item, 0, 3});
    // A float passed through variable arguments is widened to double, so 1.1f arrives as two stack
    // words, low half first.
    double d = f;
    uint64_t dbits;
    std::memcpy(&dbits, &d, 8);
    EXPECT_EQ(formats.back(), (std::vector<uint32_t>{text, 0x22f98c, static_cast<uint32_t>(dbits),
                                                     static_cast<uint32_t>(dbits >> 32)}));
    // Byte: plain, enumerated, and beyond the enumeration (written as its number).
    WriteGuestU32(item, 0xFFFFFF02);
    CallThiscall(0x471c0, property, {text, item, 0, 0});
    EXPECT_EQ(formats.back()[1], 0x22f984u);
    // The item holds 0xFFFFFF02, but a byte property may use only its lowest byte; a full-word
    // read would format 0xFFFFFF02 instead of 2.
    EXPECT_EQ(formats.back()[2], 2u);
    uint32_t names = AllocData(16), name_data = AllocData(64), entry = AllocData(32);
    WriteGuestU32(0x381030, name_data);
    WriteGuestU32(name_data + 4 * 9, entry);
    // Value 2 picks the third word here, 9, which indexes the table whose address is stored at
    // 0x381030. Word 9 there holds entry, and the text passed to the formatter starts at entry +
    // 12.
    WriteWords(names, {5, 6, 9});
    uint32_t enumeration = AllocData(64);
    WriteWords(enumeration + 52, {names, 3, 3});
    WriteGuestU32(property + 92, enumeration);
    CallThiscall(0x471c0, property, {text, item, 0, 0});
    EXPECT_EQ(formats.back(), (std::vector<uint32_t>{text, 0x229994, entry + 12, formats.back()[3]}));
    // With three values the valid indexes are 0 to 2, so 3 is the first one beyond the end and
    // must not be looked up.
    WriteGuestU32(item, 3);
    CallThiscall(0x471c0, property, {text, item, 0, 0});
    EXPECT_EQ(formats.back()[1], 0x22f984u);
    EXPECT_EQ(formats.back()[2], 3u);
    // Type texts.
    for (auto [routine, type_text] : {std::pair{0x44c90u, 0x236418u}, {0x44db0u, 0x23645cu}, {0x454d0u, 0x236608u}}) {
        // The routine's one argument turns up as ecx of the log call, so 0x1C0000 is the object
        // logged to and the type text is its only stack argument.
        CallThiscall(routine, property, {0x1C0000});
        EXPECT_EQ(logs.back(), (std::vector<uint32_t>{0x1C0000, type_text}));
    }
}

TEST_F(NumberPropertyTest, SerialisationAndNetworkBits) {
    uint32_t archive = MakeArchive(false, true);
    WriteGuestU32(item, 0x44332211);
    CallThiscall(0x44b90, property, {archive, item});
    CallThiscall(0x44d70, property, {archive, item});
    EXPECT_EQ(CallThiscall(0x44d90, property, {archive, 0x1234, item}), 1u);
    // Little-endian order puts 0x11 first. The first routine writes one byte, and the second and
    // third write four each, which makes nine.
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0x11, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44}));
    // Network bits: through archive slot 2, by the enumeration's value count.
    std::vector<std::pair<uint32_t, uint32_t>> bits;
    uint32_t vtable = AllocData(16), bit_archive = AllocData(16);
    WriteGuestU32(bit_archive, vtable);
    WriteGuestU32(vtable + 8, FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        bits.push_back({a[0], a[1]});
        return 0u;
    })));
    uint32_t enumeration = AllocData(64);
    // The width must hold the largest index, not the count: five values need indexes 0 to 4 and so
    // 3 bits, 256 need 8, and a single value needs none.
    for (auto [count, expected] : {std::pair{1u, 0u}, {2u, 1u}, {3u, 2u}, {4u, 2u}, {5u, 3u}, {256u, 8u}}) {
        WriteGuestU32(enumeration + 56, count);
        WriteGuestU32(property + 92, enumeration);
        for (uint32_t entry : {0x44bb0u, 0x44baau}) {  // the second entry runs the same routine
            EXPECT_EQ(CallThiscall(entry, property, {bit_archive, 0x1234, item}), 1u);
            EXPECT_EQ(bits.back(), (std::pair<uint32_t, uint32_t>{item, expected})) << count;
        }
    }
    // Without an enumeration there is no count to go by, so the full 8 bits of the byte are sent.
    WriteGuestU32(property + 92, 0);
    CallThiscall(0x44bb0, property, {bit_archive, 0x1234, item});
    EXPECT_EQ(bits.back(), (std::pair<uint32_t, uint32_t>{item, 8}));
    // The enumeration reference after the base fields.
    std::vector<uint32_t> order;
    Fake(kSerialize, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(c->ecx, property);
        EXPECT_EQ(a[0], archive);
        order.push_back(1);
        return 0u;
    }));
    // Drops references recorded earlier in the test, because the comparison below covers the whole
    // list.
    archive_refs.clear();
    CallThiscall(0x44bf0, property, {archive});
    EXPECT_EQ(order.size(), 1u);
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, property + 92}}));
}

TEST_F(NumberPropertyTest, ByteCopiesAndLink) {
    uint32_t src = AllocData(16), dst = AllocData(16);
    for (uint32_t i = 0; i < 8; ++i) WriteGuestU8(src + i, 0x30 + i);
    for (uint32_t i = 0; i < 8; ++i) WriteGuestU8(dst + i, 0xEE);
    // The word at 52 is the element count, and each element is one byte: five bytes are copied and
    // bytes 5 to 7 stay 0xEE.
    WriteGuestU32(property + 52, 5);
    CallThiscall(0x44b10, property, {dst, src});
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ReadGuestU8(dst + i), i < 5 ? 0x30 + i : 0xEEu);
    uint32_t dst1 = AllocData(16);
    WriteWords(dst1, {0xEEEEEEEE, 0xEEEEEEEE});
    WriteGuestU32(property + 52, 1);
    CallThiscall(0x44b10, property, {dst1, src});
    CallThiscall(0x44b00, property, {dst1 + 4, src + 3});
    EXPECT_EQ(ReadGuestU32(dst1), 0xEEEEEE30u);  // one byte each
    EXPECT_EQ(ReadGuestU32(dst1 + 4), 0xEEEEEE33u);
    // Link: one byte directly after the owner's size (no alignment).
    uint32_t owner = AllocData(16), owner_vtable = AllocData(4 * 27);
    WriteGuestU32(owner, owner_vtable);
    // Slot 26 answers the owner's size. As 13 is not a multiple of four, rounding it up would show
    // as 16 in the word at 72.
    WriteGuestU32(owner_vtable + 4 * 26, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 13u; })));
    WriteGuestU32(property + 24, owner);
    for (uint32_t entry : {0x47120u, 0x47130u}) {
        // Cleared for each entry, so the second cannot pass on the offset the first one stored.
        WriteGuestU32(property + 72, 0);
        CallThiscall(entry, property, {0x5555, 0x6666});
        EXPECT_EQ(ReadGuestU32(property + 56), 1u);
        EXPECT_EQ(ReadGuestU32(property + 72), 13u);
    }
}

TEST_F(NumberPropertyTest, EachGuardedRoutineNamesItselfAndTheProperty) {
    uint32_t owner = AllocData(16), owner_vtable = AllocData(4 * 27);
    const uint32_t owner_size = FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 13u; }));
    WriteGuestU32(owner, owner_vtable);
    WriteGuestU32(owner_vtable + 4 * 26, owner_size);
    WriteGuestU32(property + 24, owner);
    const uint32_t archive = MakeArchive(false, true), number = AllocData(16);
    // Has no 0x prefix, so the integer import goes through kToInt, the callee its row names.
    // CheckOwnGuards fails a row whose callee is not reached.
    WriteWideText(number, u"5");
    // The last true marks the float import, whose callee must leave a value on the x87 stack for
    // the routine to pop.
    CheckOwnGuards(property, {
        {0x44bf0, {archive}, kSerialize, 4, 0x2363a8},
        {0x44c90, {0x1C0000}, kLog, 4, 0x2363dc},
        {0x47120, {archive, 0}, owner_size, 0, 0x237174},
        {0x471c0, {text, item, 0, 0}, kFormat, 0, 0x23719c},
        {0x44db0, {0x1C0000}, kLog, 4, 0x236424},
        {0x44e50, {text, item, 0, 0}, kFormat, 0, 0x236464},
        {0x44ef0, {number, item, 0}, kToInt, 0, 0x2364a0},
        {0x454d0, {0x1C0000}, kLog, 4, 0x2365cc},
        {0x45570, {text, item, 0, 0}, kFormat, 0, 0x236614},
        {0x45620, {number, item, 0}, kToFloat, 0, 0x236654, true},
    });
}

TEST_F(NumberPropertyTest, CatchRoutinesNameTheRoutineAndTheProperty) {
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1E0000u; }));
    // The name texts are those of the guard table in the test above, in the same order, so a
    // routine's guard and its catch routine must report the same name.
    for (const PropertyCatchPair& p : std::initializer_list<PropertyCatchPair>{PropertyCatchPair{0x44c44u, 0x44c58u, 0x2363a8u}, {0x44cdbu, 0x44cefu, 0x2363dcu}, {0x47172u, 0x47186u, 0x237174u},
          {0x4723du, 0x47251u, 0x23719cu}, {0x44dfbu, 0x44e0fu, 0x236424u}, {0x44ea5u, 0x44eb9u, 0x236464u},
          {0x44f9du, 0x44fb1u, 0x2364a0u}, {0x4551bu, 0x4552fu, 0x2365ccu}, {0x455cau, 0x455deu, 0x236614u},
          {0x4569au, 0x456aeu, 0x236654u}})
        CheckPropertyCatchPair([this](uint32_t e, uint32_t b, uint32_t sp) { return EnterUntilThrow(e, b, sp); }, history, p);
}

}  // namespace
