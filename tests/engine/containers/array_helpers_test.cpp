// The bounds of a range removal's runs, for the removers that go on after a bounds
// assertion returns (which runs would write outside the array's elements), and the
// growth rule and slot append that the compiled array copies carry.
#include <gtest/gtest.h>

#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/common_sequences.h"
#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t Neg(int32_t v) { return static_cast<uint32_t>(v); }

TEST(ArrayRunBoundsTest, RemovalMoveOutsideTheCountsElements) {
    const struct {
        uint32_t count, index, n, size;
        bool outside;
    } cases[] = {
        {10, 2, 3, 4, false},               // elements 5..9 move to 2
        {10, 9, 0, 4, false},               // n = 0 moves nothing, whatever the index
        {10, Neg(-5), 0, 4, false},
        {5, 2, 3, 4, false},                // nothing after the run: no bytes
        {10, 12, Neg(-2), 4, false},        // no bytes either, from past the end
        {10, Neg(-1), 1, 4, true},          // a move to element -1
        {10, 8, 5, 4, true},                // a run past the count: a huge byte count
        {10, 0, 0x40000000, 4, false},      // the byte count wraps to 40, inside the array
        {10, 2, 0x3fffffff, 4, true},       // wraps to 36 bytes from element 2: one word past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << guest::S32(c.index) << " " << c.n << " " << c.size);
        EXPECT_EQ(guest::RemovalMoveWritesOutside(c.count, c.index, c.n, c.size), c.outside);
    }
}

TEST(ArrayRunBoundsTest, DestroyLoopsOutsideTheCountsElements) {
    const struct {
        uint32_t count, index, n;
        bool range_outside, counted_outside;
    } cases[] = {
        {10, 7, 3, false, false},            // the last three elements
        {10, 7, 4, true, true},              // one past the end
        {10, Neg(-1), 1, true, true},        // element -1
        {10, Neg(-3), 0, false, false},      // empty runs
        {10, 20, Neg(-2), false, false},     // negative counts run no step
        {10, 0x7ffffffe, 4, false, true},    // the range's end wraps below its start; the counted run does not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << guest::S32(c.index) << " " << guest::S32(c.n));
        EXPECT_EQ(guest::RangeLoopWritesOutside(c.count, c.index, c.n), c.range_outside);
        EXPECT_EQ(guest::CountedLoopWritesOutside(c.count, c.index, c.n), c.counted_outside);
    }
}

TEST(CommonSequencesTest, GrowthRuleDividesTowardZero) {
    const struct {
        uint32_t count, max;
    } cases[] = {{0, 32}, {1, 33}, {101, 170}, {Neg(-9), 20}, {Neg(-8), 21}};  // -27 / 8 is -3, not -4
    for (const auto& c : cases) EXPECT_EQ(guest::DynArrayGrownMax(c.count), c.max) << guest::S32(c.count);
}

// The reallocation the append calls: this-call (element size), ret 4; it moves the
// elements to a fresh block of max elements.
struct ReallocCall {
    uint32_t array, element_size, return_address;
    bool operator==(const ReallocCall&) const = default;
};
std::vector<ReallocCall> realloc_calls;
void RecordingRealloc(GuestContext* c) {
    const uint32_t array = c->ecx, size = guest::Read32(c->esp + 4);
    realloc_calls.push_back({array, size, guest::Read32(c->esp)});
    const uint32_t block = 0x2800000 + 0x1000 * static_cast<uint32_t>(realloc_calls.size());
    for (uint32_t i = 0; i < guest::Read32(array + 8) * size; ++i)
        guest::Write8(block + i, i < guest::Read32(array + 4) * size ? guest::Read8(guest::Read32(array) + i) : 0);
    guest::Write32(array, block);
    c->eax = 0x5EA11;
    c->esp += 8;
}

using AppendSlotTest = GuestFixture;
TEST_F(AppendSlotTest, ReturnsTheNewSlotInTheDataAfterGrowth) {
    realloc_calls.clear();
    const uint32_t append = FakeAt([](GuestContext* c) { guest::DynArrayAppendSlot(c, 12, 0x665d9, RecordingRealloc); });
    const uint32_t data = AllocData(24), array = AllocData(12);
    WriteWords(array, {data, 2, 2});
    // Full: count 3 passes max 2, max grows to 3 + 1 + 32 and the slot lies in the new block.
    const uint32_t first = CallCdecl(append, {0x77, array});
    ASSERT_EQ(realloc_calls, (std::vector<ReallocCall>{{array, 12, 0x665d9}}));
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{3, 36}));
    EXPECT_EQ(first, ReadGuestU32(array) + 24);
    EXPECT_NE(ReadGuestU32(array), data);
    // Room left: no reallocation, the next slot.
    EXPECT_EQ(CallCdecl(append, {0x77, array}), first + 12);
    EXPECT_EQ(realloc_calls.size(), 1u);
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{4, 36}));
}

}  // namespace TW_TEST_FILE_ID
