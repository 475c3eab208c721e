// The small routines of the collision grid's module: collision extent, counters, the
// base class's deleting destructor, the forwarder, the swap, the memory-stack placement
// and the guard funclets.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest entry addresses. kExtent, kForwarder and kBaseDelete are entered through CallThiscall with
// their object in ecx; the other four are called cdecl.
constexpr uint32_t kExtent = 0x67010, kStatsReset = 0x66e80, kMarkNext = 0x66ea0, kForwarder = 0x66ec0, kSwap = 0x66f80,
                   kStackNew = 0x66fc0, kBaseDelete = 0x67050;
constexpr uint32_t kAllocChunk = 0x2f5b0;

using GridModuleTest = EngineFixture;

TEST_F(GridModuleTest, CollisionExtentCopiesTheRadiusWordAndStoresTheRest) {
    // A signalling-NaN radius shows which component is a word copy (x) and which a float
    // store (y, quieted).
    uint32_t actor = AllocData(1000);
    WriteWords(actor + 988, {0x7F800123, 0x40A00000});
    uint32_t out = AllocData(16);
    // The fourth word is a sentinel: it must still be 0x99 afterwards, so the routine writes three
    // words and no more.
    WriteWords(out + 12, {0x99});
    EXPECT_EQ(CallThiscall(kExtent, actor, {out}), out);
    // Storing the radius as a float sets the quiet bit 0x00400000, which turns 0x7F800123 into
    // 0x7FC00123. A plain word copy leaves the pattern alone.
    EXPECT_EQ(ReadWords(out, 4), (std::vector<uint32_t>{0x7F800123, 0x7FC00123, 0x40A00000, 0x99}));
}

TEST_F(GridModuleTest, CountersAndQueryMark) {
    // Distinct nonzero values show which words the reset clears: the second, third, fifth and
    // sixth become 0, while the first and fourth survive.
    WriteWords(0x447f3c, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46});
    WriteWords(0x447f7c, {0x77});
    EXPECT_EQ(CallCdecl(kStatsReset), 0u);
    EXPECT_EQ(ReadWords(0x447f3c, 6), (std::vector<uint32_t>{0x41, 0, 0, 0x44, 0, 0}));

    uint32_t actor = AllocData(1000);
    // The mark is the counter plus one in 32 bits, so 0xFFFFFFFF wraps to 0.
    WriteWords(0x447f3c, {0xFFFFFFFF});
    EXPECT_EQ(CallCdecl(kMarkNext, {actor}), 0u);
    EXPECT_EQ(ReadGuestU32(actor + 596), 0u);
    WriteWords(0x447f3c, {0x1233});
    EXPECT_EQ(CallCdecl(kMarkNext, {actor}), 0x1234u);
    EXPECT_EQ(ReadGuestU32(actor + 596), 0x1234u);
    // The counter itself stays at 0x1233; only the actor and the return value receive 0x1234.
    EXPECT_EQ(ReadGuestU32(0x447f3c), 0x1233u);
}

TEST_F(GridModuleTest, BaseDeleteResetsTheVtableAndFreesOnBitZero) {
    uint32_t object = AllocData(16);
    heap_blocks[object] = 16;
    WriteWords(object, {0x5555});
    // Every bit except bit 0 is set, so a routine that tested the whole argument for nonzero would
    // free the object here and fail the empty-calls check.
    EXPECT_EQ(CallThiscall(kBaseDelete, object, {0xFFFFFFFE}), object);
    EXPECT_EQ(ReadGuestU32(object), 0x23f73cu);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(CallThiscall(kBaseDelete, object, {1}), object);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, object);
}

TEST_F(GridModuleTest, ForwarderAddsThreeWordsUnderItsGuard) {
    std::vector<uint32_t> args;
    uint32_t handler = 0, state = 0, return_address = 0, self = 0;
    uint32_t grid = AllocData(16), vtable = AllocData(32);
    WriteWords(grid, {vtable});
    // Offset 16 is slot 4 of the vtable. The fake reads the exception record at the head of the fs
    // chain during the call, while the forwarder's guard is linked: handler at +4, state at +8.
    WriteWords(vtable + 16, {FakeAt([&](GuestContext* g) {
                   const uint32_t record = ReadGuestU32(g->fs_base);
                   handler = ReadGuestU32(record + 4);
                   state = ReadGuestU32(record + 8);
                   return_address = ReadGuestU32(g->esp);
                   self = g->ecx;
                   args = ReadWords(g->esp + 4, 14);
                   g->eax = 0x600D;
                   // Pops the return address and 14 argument words (56 bytes), as a thiscall
                   // callee must: the 11 given and the 3 added.
                   g->esp += 4 + 56;
               })});
    const std::initializer_list<uint32_t> given = {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xC1, 0xC2, 0xC3, 0xA11};
    EXPECT_EQ(CallThiscall(kForwarder, grid, given), 0x600Du);
    std::vector<uint32_t> want(given);
    want.insert(want.end(), {0, 1, 0});
    EXPECT_EQ(args, want);
    EXPECT_EQ(self, grid);
    EXPECT_EQ(handler, 0x19cf80u);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(return_address, 0x66f10u);
}

TEST_F(GridModuleTest, SwapExchangesThreeWords) {
    uint32_t a = AllocData(16), b = AllocData(16);
    WriteWords(a, {1, 2, 3, 0xAA});
    // 0x7FC00001 is a NaN pattern that must cross unchanged; the fourth words, 0xAA and 0xBB, must
    // stay where they are.
    WriteWords(b, {4, 5, 0x7FC00001, 0xBB});
    EXPECT_EQ(CallCdecl(kSwap, {a, b}), a);
    EXPECT_EQ(ReadWords(a, 4), (std::vector<uint32_t>{4, 5, 0x7FC00001, 0xAA}));
    EXPECT_EQ(ReadWords(b, 4), (std::vector<uint32_t>{1, 2, 3, 0xBB}));
}

TEST_F(GridModuleTest, MemoryStackPlacement) {
    std::vector<RecordedCall> chunks;
    Fake(kAllocChunk, [&](GuestContext* g) {
        chunks.push_back({ReadGuestU32(g->esp), {g->ecx, ReadGuestU32(g->esp + 4)}});
        // The fake refills the stack's top and end. Because 0x9003 is unaligned, the placement has
        // to align again after getting a chunk.
        WriteWords(g->ecx, {0x9003, 0x9003 + ReadGuestU32(g->esp + 4)});  // a new chunk, top not aligned
        g->esp += 8;
    });
    struct Case {
        uint32_t top, end, size, count, align;
        // block is top rounded up to align, and new_top is block + size * count. A chunk is needed
        // only when that sum passes end: 0x1008 + 48 = 0x1038 fits an end of 0x1038 but not
        // 0x1037.
        uint32_t block, new_top;
        bool chunk;
    };
    const Case cases[] = {
        {0x1004, 0x2000, 12, 5, 8, 0x1008, 0x1008 + 60, false},  // aligned up
        {0x1004, 0x2000, 12, 0, 8, 0x1008, 0x1008, false},       // count 0 only aligns
        {0x1004, 0x1038, 12, 4, 8, 0x1008, 0x1038, false},       // ends exactly at the end
        {0x1004, 0x1037, 12, 4, 8, 0x9008, 0x9008 + 48, true},   // one beyond: a chunk of b + a
        {0x1000, 0x1100, 3, 7, 1, 0x1000, 0x1015, false},        // alignment 1
        {0x1000, 0x0FF0, 4, 2, 16, 0x9010, 0x9018, true},        // top already past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.top << " " << c.end);
        chunks.clear();
        uint32_t stack = AllocData(16);
        WriteWords(stack, {c.top, c.end});
        EXPECT_EQ(CallCdecl(kStackNew, {c.size, stack, c.count, c.align}), c.block);
        EXPECT_EQ(ReadGuestU32(stack), c.new_top);
        ASSERT_EQ(chunks.size(), c.chunk ? 1u : 0u);
        if (c.chunk) {
            // The extra align bytes cover the loss from rounding: 48 + 8 = 56 bytes from 0x9003
            // end at 0x903B, and the aligned block ends at 0x9038.
            EXPECT_EQ(chunks[0].args, (std::vector<uint32_t>{stack, c.size * c.count + c.align}));
            EXPECT_EQ(chunks[0].return_address, 0x66ff7u);
        }
    }
}

TEST_F(GridModuleTest, GuardFunclets) {
    constexpr uint32_t kFrame = 0x03E00100;
    struct Funclet {
        uint32_t rethrow, unwind, name;
    };
    for (const Funclet& f : {Funclet{0x66f50, 0x66f64, 0x23f770}, Funclet{0x671f8, 0x6720c, 0x23f7bc}}) {
        SCOPED_TRACE(testing::Message() << std::hex << f.rethrow);
        history.clear();
        // The unwind funclet records its routine's name in the history, then throws a null object,
        // which rethrows the current exception.
        GuestThrowReachedHost t = EnterUntilThrow(f.unwind, kFrame, kFrame - 0x60);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name);
        EXPECT_EQ(t.object, 0u);
        WriteGuestU32(kFrame - 24, 0x00C0FFEE);
        t = EnterUntilThrow(f.rethrow, kFrame, kFrame - 0x60);
        // The rethrow funclet copies the caught pointer from ebp - 24 to ebp - 20 and throws the
        // address of that copy.
        EXPECT_EQ(t.object, kFrame - 20);
        EXPECT_EQ(ReadGuestU32(kFrame - 20), 0x00C0FFEEu);
        // The throw call ends the rethrow funclet, so its return address is where the unwind
        // funclet starts: 0x66f50 + 0x14 = 0x66f64.
        EXPECT_EQ(t.return_address, f.rethrow + 0x14);
    }
}

}  // namespace TW_TEST_FILE_ID
