// The fixture's check of what a call changed against a model's writes, and the inputs that
// separate rounding points and orders of sums: each fault the check is for (a store past its
// field, a dropped store, a wrong value, a write to an argument slot) fails it, and each kind
// of input has the property its comment promises, checked in the host's own arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

// A cdecl routine (record): writes the f32 2.5 at +4 and the byte 7 at +9. Its faulty
// neighbours, chosen by the word at +12 of the record: 1 stores the float one word too far,
// 2 drops the byte, 3 stores 2.25, 4 also writes its argument slot, 5 writes a word outside
// the record's block.
void RoutineUnderCheck(GuestContext* c) {
    const uint32_t record = ReadGuestU32(c->esp + 4);
    const uint32_t fault = ReadGuestU32(record + 12);
    const float v = fault == 3 ? 2.25f : 2.5f;
    uint32_t w;
    std::memcpy(&w, &v, 4);
    WriteGuestU32(record + (fault == 1 ? 8 : 4), w);
    if (fault != 2) WriteGuestU8(record + 9, 7);
    if (fault == 4) WriteGuestU32(c->esp + 4, 0);
    if (fault == 5) WriteGuestU32(record + 16, 0x5AFE);
    c->esp += 4;
}

class ModelChecksTest : public GuestFixture {};

TEST_F(ModelChecksTest, OnlyTheModelledWritesPass) {
    const struct {
        uint32_t fault;
        bool passes;
    } rows[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fault);
        const uint32_t block = AllocData(16 + 8);
        WriteWords(block, {0xC0DE0000, 0xC0DE0004, 0xC0DE0008, r.fault, 0xC0DE0010, 0xC0DE0014});
        const GuestSnapshot before = SnapshotGuest({{block, 24}});
        ModelledWrites model;
        model.F32(block + 4, 2.5f);
        model.U8(block + 9, 7);
        CallCdecl(&RoutineUnderCheck, {block});
        EXPECT_EQ(static_cast<bool>(CallChangedOnlyAsModelled(before, model)), r.passes);
    }
}

TEST_F(ModelChecksTest, UnknownBytesTakeAnyValueAndWritesOutsideTheSnapshotAreChecked) {
    const uint32_t block = AllocData(16);
    WriteWords(block, {0xC0DE0000, 0xC0DE0004, 0xC0DE0008, 0});
    const GuestSnapshot before = SnapshotGuest({{block, 8}});  // +8 onwards is outside
    ModelledWrites model;
    model.Unknown({block + 4, 4});
    model.U8(block + 9, 7);
    CallCdecl(&RoutineUnderCheck, {block});
    EXPECT_TRUE(CallChangedOnlyAsModelled(before, model));
    model.U8(block + 9, 8);  // the routine wrote 7 there
    const ::testing::AssertionResult r = CallChangedOnlyAsModelled(before, model);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("outside the snapshot"), std::string::npos) << r.message();
}

// A model evaluated before a call names the block the call's allocation will get: the
// fake heap's next block, whatever the size asked, also after a free.
TEST_F(ModelChecksTest, TheNextHeapBlockIsTheNextAllocations) {
    InstallAllocator();
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
    for (uint32_t size : {0u, 1u, 24u, 4096u}) {
        const uint32_t next = NextHeapBlock();
        const uint32_t block = CallThiscall(ReadGuestU32(vtable), allocator, {size, 0});
        EXPECT_EQ(block, next) << size;
        CallThiscall(ReadGuestU32(vtable + 8), allocator, {block});
    }
}

TEST(SeparatingInputsTest, ProductsAndSumsLieWithinHalfAnF32UnitOnTheSideAsked) {
    SeparatingInputs in(0x5E9A7u);
    for (float boundary : {1.0f, 0.5f, 3.0f, -2.0f, 100.0f, 0.0078125f, 1.7f}) {
        for (bool below : {true, false}) {
            for (int i = 0; i < 200; ++i) {
                const auto [a, b] = in.ProductNear(boundary, below);
                const double p = static_cast<double>(a) * b;
                ASSERT_NE(p, boundary);
                ASSERT_EQ(p < boundary, below);
                ASSERT_EQ(static_cast<float>(p), boundary) << a << " * " << b;
                const auto [c, d] = in.SumNear(boundary, below);
                const double s = static_cast<double>(c) + d;
                ASSERT_NE(s, boundary);
                ASSERT_EQ(s < boundary, below);
                ASSERT_EQ(static_cast<float>(s), boundary) << c << " + " << d;
            }
        }
    }
}

TEST(SeparatingInputsTest, CancellingDotProductsDependOnTheOrderOfTheSum) {
    SeparatingInputs in(0xD07u);
    int differ = 0;
    for (int i = 0; i < 200; ++i) {
        const auto [a, b] = in.CancellingDot(3);
        const double forward = (static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1]) +
                               static_cast<double>(a[2]) * b[2];
        const double backward = static_cast<double>(a[0]) * b[0] +
                                (static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2]);
        differ += forward != backward;
    }
    // Only the orders that add both large terms first agree: two of the three pairs of places.
    EXPECT_GT(differ, 100);
}

TEST(SeparatingInputsTest, AroundGivesTheNeighboursInOrder) {
    const auto v = SeparatingInputs::AroundF32(1.0f);
    EXPECT_EQ(v[2], 1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::nextafter(v[i], 2.0f), v[i + 1]);
}

}  // namespace TW_TEST_FILE_ID
