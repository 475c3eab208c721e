// The link operations over an owner whose slot 26 reports a chosen size, the fixture's
// archive (slot 4 recorded) and element properties whose slot 27 is recorded.
#include <gtest/gtest.h>

#include "property_catch_check.h"
#include "support/engine_fakes.h"

namespace {

// Calls nine link routines on hand-built property objects and checks the size, offset and flags
// they write back. Each link asks the owner for its current size and places the property there
// after alignment; container links first announce and link their elements, whose size feeds their
// own. The owner and element fakes stand in for virtual calls, and archive_refs and element_links
// record the order. The last two tests check the exception guards around the same routines.
constexpr uint32_t kIntLink = 0x473a0, kFloatLink = 0x47660, kObjectRefLink = 0x47810, kNameLink = 0x47cf0,
                   kStringLink = 0x47f50, kInlineArrayLink = 0x48340, kDynArrayLink = 0x48530,
                   kKeyValueLink = 0x48780, kStructLink = 0x48970;

// Fields the tests use in a property: owner at 24, size at 56, flags at 60, offset at 72, and at
// 92 and 96 whatever the class refers to, such as an element, a count or a structure.
struct PropertyLinkTest : PropertyGuardFixture {
    uint32_t owner = 0, owner_size = 0, element_vtable = 0, archive = 0;
    std::vector<std::vector<uint32_t>> element_links;

    void SetUp() override {
        PropertyGuardFixture::SetUp();
        owner = AllocData(16);
        // Slot 26 is the last one needed, hence 27 entries; the element table below has 28 for
        // slot 27.
        uint32_t owner_vtable = AllocData(4 * 27);
        WriteGuestU32(owner, owner_vtable);
        WriteGuestU32(owner_vtable + 4 * 26, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            EXPECT_EQ(c->ecx, owner);
            return owner_size;
        })));
        element_vtable = AllocData(4 * 28);
        WriteGuestU32(element_vtable + 4 * 27, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            // announced to the archive before its link
            EXPECT_EQ(archive_refs.back(), (std::pair<int, uint32_t>{4, c->ecx}));
            element_links.push_back({c->ecx, a[0], a[1]});
            // The element's size is set only while it is being linked, so a container that read it
            // earlier would miss the 12.
            WriteGuestU32(c->ecx + 56, 12);
            return 0u;
        })));
        archive = MakeArchive(true, false);
    }
    // Size and offset start as junk, so a link that leaves either one unwritten is noticed. sub2
    // is a count for inline arrays and a second element for key-value properties.
    uint32_t MakeProperty(uint32_t flags, uint32_t sub = 0, uint32_t sub2 = 0) {
        uint32_t p = AllocData(104);
        WriteGuestU32(p + 24, owner);
        WriteGuestU32(p + 56, 0x5A5A);
        WriteGuestU32(p + 60, flags);
        WriteGuestU32(p + 72, 0xA5A5);
        WriteGuestU32(p + 92, sub);
        WriteGuestU32(p + 96, sub2);
        return p;
    }
    uint32_t MakeElement(uint32_t flags) {
        uint32_t e = AllocData(112);
        WriteGuestU32(e, element_vtable);
        WriteGuestU32(e + 60, flags);
        return e;
    }
    void Link(uint32_t routine, uint32_t p, uint32_t size) {
        owner_size = size;
        // The second argument is junk on purpose: elements are expected to receive 0 there, so it
        // must not be passed on.
        CallThiscall(routine, p, {archive, 0x0BADF00D});
    }
};

TEST_F(PropertyLinkTest, WordPropertiesTakeFourBytesAtTheNextMultipleOfFour) {
    for (uint32_t routine : {kIntLink, kFloatLink, kObjectRefLink, kNameLink}) {
        // The offset is (size + 3) with the low two bits cleared: 13 gives 16 and 17 gives 20. At
        // 0xFFFFFFFD the addition wraps, so the offset is 0.
        for (auto [size, offset] : {std::pair{13u, 16u}, {16u, 16u}, {0u, 0u}, {17u, 20u}, {0xFFFFFFFDu, 0u}}) {
            uint32_t p = MakeProperty(0x1234);
            Link(routine, p, size);
            EXPECT_EQ(ReadGuestU32(p + 56), 4u);
            EXPECT_EQ(ReadGuestU32(p + 72), offset) << std::hex << routine << " " << size;
            EXPECT_EQ(ReadGuestU32(p + 60), 0x1234u);
        }
    }
    // None of the four links announces anything to the archive, not even the object reference one.
    EXPECT_TRUE(archive_refs.empty());
}

// Flag 0x400000 marks per-element work and 0x1000 on the property keeps it from being set.
// Strings, dynamic arrays and key-value properties set it themselves; an inline array takes it
// from its element.
TEST_F(PropertyLinkTest, PerElementWorkFlagByClassAndTheBarringFlag) {
    struct Row {
        uint32_t routine, flags, element_flags, size, offset, flags_after;
    };
    const Row rows[] = {
        {kStringLink, 0, 0, 12, 16, 0x400000},
        {kStringLink, 0x1000, 0, 12, 16, 0x1000},
        {kDynArrayLink, 0, 0, 12, 16, 0x400000},        // whatever the element's flags
        {kDynArrayLink, 0x1000, 0x400000, 12, 16, 0x1000},
        {kInlineArrayLink, 0, 0x400000, 36, 16, 0x400000},
        {kInlineArrayLink, 0, 0x3FFFFF, 36, 16, 0},     // only the element's own 0x400000
        {kInlineArrayLink, 0x1000, 0x400000, 36, 16, 0x1000},
        {kKeyValueLink, 0, 0, 20, 16, 0x400000},
        {kKeyValueLink, 0x1000, 0, 20, 16, 0x1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.routine << " " << r.flags);
        archive_refs.clear();
        element_links.clear();
        uint32_t e = MakeElement(r.element_flags), v = MakeElement(0);
        // The 3 is the inline array's count, giving 12 * 3 = 36; the dynamic array's size stays 12
        // whatever stands there.
        uint32_t p = MakeProperty(r.flags, e, r.routine == kKeyValueLink ? v : 3);
        Link(r.routine, p, 13);
        EXPECT_EQ(ReadGuestU32(p + 56), r.size);
        EXPECT_EQ(ReadGuestU32(p + 72), r.offset);
        EXPECT_EQ(ReadGuestU32(p + 60), r.flags_after);
        if (r.routine == kStringLink) {
            // The element is present at 92 here too, but a string link must not touch it.
            EXPECT_TRUE(element_links.empty());
        } else if (r.routine == kKeyValueLink) {
            // Order matters: the element at 92 is linked before the one at 96.
            EXPECT_EQ(element_links, (std::vector<std::vector<uint32_t>>{{e, archive, 0}, {v, archive, 0}}));
        } else {
            EXPECT_EQ(element_links, (std::vector<std::vector<uint32_t>>{{e, archive, 0}}));
        }
    }
}

// The product keeps its low 32 bits and nothing is refused: 0x20000000 * 12 is 0x180000000, stored
// as 0x80000000, and 0x40000000 * 12 is 0x300000000, stored as 0.
TEST_F(PropertyLinkTest, InlineArraySizeIsElementSizeTimesCount) {
    for (auto [count, size] : {std::pair{3u, 36u}, {0u, 0u}, {0x20000000u, 0x80000000u}, {0x40000000u, 0u}}) {
        uint32_t p = MakeProperty(0, MakeElement(0), count);
        Link(kInlineArrayLink, p, 16);
        EXPECT_EQ(ReadGuestU32(p + 56), size) << count;
    }
}

TEST_F(PropertyLinkTest, StructuresAlignBySizeAndFlagByTheirList) {
    struct Row {
        uint32_t size, list, flags, offset, flags_after;
    };
    // From offset 13, size 2 aligns to 2 (14), sizes 0, 1 and 3 stay at 13, and sizes 4 and 6
    // align to 4 (16). 0xFFFFFFFE also stays at 13, as a signed comparison would treat it as -2.
    for (Row r : {Row{2, 0, 0, 14, 0}, Row{3, 0, 0, 13, 0}, Row{1, 0, 0, 13, 0}, Row{0, 0, 0, 13, 0},
                  Row{6, 0, 0, 16, 0}, Row{4, 0x77, 0, 16, 0x400000}, Row{4, 0x77, 0x1000, 16, 0x1000},
                  Row{0xFFFFFFFE, 0, 0, 13, 0}}) {
        archive_refs.clear();
        uint32_t s = AllocData(112);
        // In the structure, 60 holds its size and 108 its list; any nonzero list asks for flag
        // 0x400000 on the property.
        WriteGuestU32(s + 60, r.size);
        WriteGuestU32(s + 108, r.list);
        uint32_t p = MakeProperty(r.flags, s);
        Link(kStructLink, p, 13);
        EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{4, s}}));
        // The size is copied as it stands, so 6 stays 6; alignment affects only the offset.
        EXPECT_EQ(ReadGuestU32(p + 56), r.size);
        EXPECT_EQ(ReadGuestU32(p + 72), r.offset) << r.size;
        EXPECT_EQ(ReadGuestU32(p + 60), r.flags_after) << r.size;
    }
}

// Enters the two catch routines of each link directly, on a made-up frame. The first throws on at
// once; the second first records the link's name and the property's name.
TEST_F(PropertyLinkTest, CatchRoutinesNameTheLinkAndTheProperty) {
    constexpr uint32_t kFrame = 0x03E00100;
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1E0000u; }));
    struct Pair {
        uint32_t rethrow, unwind, name_text;
    };
    for (Pair p : {Pair{0x473f8, 0x4740c, 0x2371d8}, Pair{0x476b8, 0x476cc, 0x237200}, Pair{0x47868, 0x4787c, 0x23722c},
                   Pair{0x47d48, 0x47d5c, 0x237318}, Pair{0x47fb8, 0x47fcc, 0x23737c}, Pair{0x483d0, 0x483e4, 0x237420},
                   Pair{0x485b1, 0x485c5, 0x237454}, Pair{0x48817, 0x4882b, 0x237480}, Pair{0x48a0b, 0x48a1f, 0x2374a8}}) {
        WriteGuestU32(kFrame - 0x18, 0x00C0FFEE);
        GuestThrowReachedHost t = EnterUntilThrow(p.rethrow, kFrame, kFrame - 0x40);
        EXPECT_EQ(t.object, kFrame - 0x14);
        history.clear();
        t = EnterUntilThrow(p.unwind, kFrame, kFrame - 0x40);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args[1], p.name_text);
        // The third argument is compared with itself, so only the first two values and the
        // argument count are fixed here.
        EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22a69c, 0x1E0000, history[1].args[2]}));
        // each funclet's calls return inside its own bytes
        EXPECT_EQ(history[0].return_address, p.unwind + 0xF);
        EXPECT_EQ(history[1].return_address, p.unwind + 0x25);
    }
}

// The guard each link opens itself, passed while the owner reports its size (a call every
// link makes inside its guard).
TEST_F(PropertyLinkTest, EachLinkNamesItselfAndTheProperty) {
    const uint32_t first = MakeElement(0);
    const uint32_t second = MakeElement(0);
    // One property serves all nine routines, so its fields are read in different ways: the
    // structure link takes the first element as its structure, which works because an element's
    // 112 bytes reach past the list at 108.
    const uint32_t p = MakeProperty(0, first, second);
    // The address of the owner's size fake, taken from its vtable so that the guard check can name
    // the call during which the exception passes.
    const uint32_t owner_size_slot = ReadGuestU32(ReadGuestU32(owner) + 4 * 26);
    std::vector<OwnGuardRow> rows;
    for (auto [routine, name_text] : {std::pair{kIntLink, 0x2371d8u}, {kFloatLink, 0x237200u}, {kObjectRefLink, 0x23722cu},
                                      {kNameLink, 0x237318u}, {kStringLink, 0x23737cu}, {kInlineArrayLink, 0x237420u},
                                      {kDynArrayLink, 0x237454u}, {kKeyValueLink, 0x237480u}, {kStructLink, 0x2374a8u}})
        rows.push_back({routine, {archive, 0}, owner_size_slot, 0, name_text});
    CheckOwnGuards(p, rows);
}

}  // namespace
