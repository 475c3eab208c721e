// The listing order of the object commands, over the name table of the object fakes and
// host text routines in place of the runtime's.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "object_fakes.h"

namespace {

constexpr uint32_t kCompare = 0x378b0, kWcsLength = 0x13610, kWcsCompare = 0x13650, kWcsToInt = 0x13690;

struct ObjectListOrderingTest : ObjectSystemFixture {
    std::vector<uint32_t> to_int_returns;

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        Fake(kWcsLength, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(ReadWideText(a[0]).size());
        }));
        // The difference scaled by 7, so a result that is not passed on as it is shows.
        Fake(kWcsCompare, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            int r = ReadWideText(a[0]).compare(ReadWideText(a[1]));
            return static_cast<uint32_t>(r < 0 ? -7 : r > 0 ? 7 : 0);
        }));
        Fake(kWcsToInt, [this](GuestContext* c) {
            to_int_returns.push_back(ReadGuestU32(c->esp));
            std::u16string t = ReadWideText(ReadGuestU32(c->esp + 4));
            std::string s(t.begin(), t.end());
            c->eax = static_cast<uint32_t>(std::strtoll(s.c_str(), nullptr, 10));
            c->esp += 4;
        });
    }
    uint32_t Object(std::u16string_view name, uint32_t cls) {
        uint32_t o = AllocData(40);
        WriteWords(o + 32, {AddName(name), cls});
        return o;
    }
    uint32_t Class(std::u16string_view name) { return Object(name, 0); }
    uint32_t Entry(uint32_t object, uint32_t key) {
        uint32_t e = AllocData(12);
        WriteWords(e, {object, 0x5e5e5e5e, key});  // the used bytes are not read
        return e;
    }
};

TEST_F(ObjectListOrderingTest, OrdersByKeyThenClassThenRunningNumber) {
    uint32_t light = Class(u"Light"), mesh = Class(u"Mesh");
    struct Row {
        std::u16string a_name;
        uint32_t a_class, a_key;
        std::u16string b_name;
        uint32_t b_class, b_key;
        uint32_t expected;
    } rows[] = {
        {u"Light1", light, 5, u"Light2", light, 3, 0xfffffffe},   // bigger key first
        {u"Light1", light, 3, u"Light2", light, 5, 2},
        {u"Mesh1", mesh, 4, u"Light9", light, 4, 7},              // class names decide next
        {u"Light10", light, 4, u"Light9", light, 4, 1},           // numbers, not text
        {u"Light", light, 4, u"Light0", light, 4, 0},             // no number counts 0
        {u"Lightx", light, 4, u"Light-3", light, 4, 3},
        {u"Lig", light, 4, u"Light2", light, 4, 0xfffffffe},      // shorter than its class: 0
        {u"Light2147483647", light, 4, u"Light-1", light, 4, 0x80000000},  // wrapping difference
    };
    for (const Row& r : rows) {
        uint32_t a = Entry(Object(r.a_name, r.a_class), r.a_key), b = Entry(Object(r.b_name, r.b_class), r.b_key);
        EXPECT_EQ(CallCdecl(kCompare, {a, b}), r.expected)
            << std::string(r.a_name.begin(), r.a_name.end()) << " " << std::string(r.b_name.begin(), r.b_name.end());
    }
}

// A name shorter than its class's ends inside the class name's length: digits that lie
// in memory past its terminator are not its number.
TEST_F(ObjectListOrderingTest, ShortNameStopsAtItsTerminator) {
    uint32_t cls = Class(u"Light");
    uint32_t shorter = Object(std::u16string(u"Lig\0" u"7777", 8), cls);
    EXPECT_EQ(NameOf(ReadGuestU32(shorter + 32)), u"Lig");
    EXPECT_EQ(CallCdecl(kCompare, {Entry(shorter, 4), Entry(Object(u"Light2", cls), 4)}), 0xfffffffeu);
}

TEST_F(ObjectListOrderingTest, KeyDifferenceWrapsOnRandomKeys) {
    uint32_t cls = Class(u"Sound");
    uint32_t oa = Object(u"Sound3", cls), ob = Object(u"Sound1", cls);
    std::mt19937 rng(55);
    for (int i = 0; i < 2000; ++i) {
        uint32_t ka = rng(), kb = i % 8 == 0 ? ka : rng();
        uint32_t expected = kb - ka != 0 ? kb - ka : 2;
        ASSERT_EQ(CallCdecl(kCompare, {Entry(oa, ka), Entry(ob, kb)}), expected) << ka << " " << kb;
    }
}

TEST_F(ObjectListOrderingTest, ReadsNumbersFromWithinItsOwnRange) {
    uint32_t cls = Class(u"Pawn");
    CallCdecl(kCompare, {Entry(Object(u"Pawn4", cls), 1), Entry(Object(u"Pawn6", cls), 1)});
    ASSERT_EQ(to_int_returns.size(), 2u);
    for (uint32_t r : to_int_returns) EXPECT_TRUE(r > kCompare && r < 0x378d0) << std::hex << r;
}

}  // namespace
