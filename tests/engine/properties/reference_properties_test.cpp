// The object and class reference properties over the fixture's archive, a recording
// package map and class object, and the recorded assertion.
#include <gtest/gtest.h>

#include <tuple>

#include "property_catch_check.h"
#include "support/engine_fakes.h"

namespace {

// The property under test is a bare 104-byte record. Its words at +92 and +100 hold plain marker
// numbers, and a test that needs a real class record behind +92 puts one there itself.
struct ReferenceTest : PropertyGuardFixture {
    std::vector<uint32_t> order;
    uint32_t property = 0;

    void SetUp() override {
        PropertyGuardFixture::SetUp();
        // Counts how often the serialiser hands on to this routine; the base call itself does
        // nothing here.
        Fake(0x44650, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
            order.push_back(0);
            return 0u;
        }));
        property = AllocData(104);
        WriteGuestU32(property + 92, 0x7100);
        WriteGuestU32(property + 100, 0x7200);
    }
};

TEST_F(ReferenceTest, ClassReferenceSerialisesBaseClassThenMetaClass) {
    uint32_t archive = MakeArchive(false, true);
    CallThiscall(0x45880, property, {archive});
    EXPECT_EQ(order.size(), 1u);
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, property + 92}, {6, property + 100}}));
    EXPECT_TRUE(asserts.empty());
    // A zero word at +100 is what sets off the assertion, so the first call, with 0x7200 there,
    // must leave asserts empty.
    WriteGuestU32(property + 100, 0);
    CallThiscall(0x45880, property, {archive});
    ASSERT_EQ(asserts.size(), 1u);  // reported, and the routine went on to return
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23674c, 0x23636c, 759}));
    archive_refs.clear();
    // The value form passes the address it is given, 0x7300, straight to the archive. The list is
    // cleared first because the two calls above have filled it.
    CallThiscall(0x456f0, property, {archive, 0x7300});
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, 0x7300}}));
}

TEST_F(ReferenceTest, NetworkFormPassesThePackageMapsResult) {
    uint32_t map = AllocData(16), vtable = AllocData(4 * 24);
    std::vector<uint32_t> seen;
    uint32_t result = 0;
    WriteGuestU32(map, vtable);
    // Slot 23 is the last of the 24 allocated. The fake captures by reference, so the loop below
    // can change its answer without building a new map.
    WriteGuestU32(vtable + 4 * 23, FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        seen = {c->ecx, a[0], a[1], a[2]};
        return result;
    })));
    // The third value shows that the full 32-bit result comes back, not one reduced to 0 or 1.
    for (uint32_t r : {0u, 1u, 0xABCD1234u}) {
        result = r;
        EXPECT_EQ(CallThiscall(0x45710, property, {0x5000, map, 0x6000}), r);
        // The map becomes the this pointer, and the property's word at +92 is put between the two
        // outer arguments.
        EXPECT_EQ(seen, (std::vector<uint32_t>{map, 0x5000, 0x7100, 0x6000}));
    }
}

TEST_F(ReferenceTest, TypeTextIsTheClassTextThroughTheFormat) {
    uint32_t klass = AllocData(16), vtable = AllocData(4 * 34);
    WriteGuestU32(klass, vtable);
    // Slot 33 answers with a fixed text address, which must turn up unchanged as the last argument
    // of the log call.
    WriteGuestU32(vtable + 4 * 33, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1F8000u; })));
    WriteGuestU32(property + 92, klass);
    std::vector<RecordedCall> logs;
    Fake(0x2f910, Recorder(3, &logs));
    CallThiscall(0x457d0, property, {0x1C0000});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x1C0000, 0x236704, 0x1F8000}));
}

TEST_F(ReferenceTest, EachGuardedRoutineNamesItselfAndTheProperty) {
    uint32_t klass = AllocData(16), vtable = AllocData(4 * 34);
    WriteGuestU32(klass, vtable);
    WriteGuestU32(vtable + 4 * 33, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1F8000u; })));
    WriteGuestU32(property + 92, klass);
    WriteGuestU32(property + 100, 0);  // the class reference's assertion runs in its own guard only
    const uint32_t archive = MakeArchive(false, true);
    // The last number of each row is the text address that the catch test below expects for the
    // same routine, so a change to one table needs the same change in the other.
    CheckOwnGuards(property, {
        {0x45730, {archive}, 0x44650, 4, 0x23668c},
        {0x457d0, {0x1C0000}, 0x2f910, 0, 0x2366c4},
        {0x45880, {archive}, 0x31720, 0, 0x236718},
    });
}

TEST_F(ReferenceTest, CatchRoutinesNameTheRoutineAndTheProperty) {
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1E0000u; }));
    for (const PropertyCatchPair& p : std::initializer_list<PropertyCatchPair>{PropertyCatchPair{0x45784u, 0x45798u, 0x23668cu}, {0x4582bu, 0x4583fu, 0x2366c4u},
                                              {0x458f0u, 0x45904u, 0x236718u}})
        CheckPropertyCatchPair([this](uint32_t e, uint32_t b, uint32_t sp) { return EnterUntilThrow(e, b, sp); }, history, p);
}

}  // namespace
