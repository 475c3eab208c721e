// The sound library's shared primitives: the lock, counted objects, list unlink, the pitch
// logarithm, the lowest set bit, the floating-point bracket and the pool memory.
#include <cmath>
#include <random>

#include "dsound_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using LibraryTest = DsoundFixture;

TEST_F(LibraryTest, LockIsTakenOnlyAtInterruptLevelZero) {
    // The byte at kpcr + 0x24 is the current interrupt level. The routine returns 1 if it took the
    // lock and 0 if it did not.
    WriteGuestU8(kpcr + 0x24, 0);
    EXPECT_EQ(CallStdcall(0x1e2d65), 1u);
    ASSERT_EQ(CallsTo(0x2294c8).size(), 1u);
    EXPECT_EQ(CallsTo(0x2294c8)[0].args, std::vector<uint32_t>{kLockRecord});
    // Forgets the first call, so that the check for an empty log speaks for level 2 alone.
    kernel_calls.clear();
    WriteGuestU8(kpcr + 0x24, 2);
    EXPECT_EQ(CallStdcall(0x1e2d65), 0u);
    EXPECT_TRUE(kernel_calls.empty());
}

TEST_F(LibraryTest, ReleaseDeletesAtZeroAndLeavesZeroAlone) {
    std::vector<std::pair<uint32_t, uint32_t>> deletes;  // (this, flags)
    const uint32_t table = AllocData(16);
    WriteGuestU32(table, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      deletes.push_back({c->ecx, a[0]});
                      return c->ecx;
                  })));
    struct Case {
        uint32_t count, result, count_after;
        // A count of 1 drops to 0 and deletes. A count of 0 must not wrap to 0xFFFFFFFF or delete
        // a second time. A count of 3 just becomes 2.
        bool deleted;
    } cases[] = {{1, 0, 0, true}, {0, 0, 0, false}, {3, 2, 2, false}};
    for (const Case& c : cases) {
        deletes.clear();
        const uint32_t object = AllocData(8);
        WriteWords(object, {table, c.count});
        EXPECT_EQ(CallStdcall(0x1e2cf1, {object}), c.result) << c.count;
        EXPECT_EQ(ReadGuestU32(object + 4), c.count_after);
        using Deletes = std::vector<std::pair<uint32_t, uint32_t>>;
        // The delete gets flags of 1, and bit zero is the one that asks it to free the memory too.
        EXPECT_EQ(deletes, (c.deleted ? Deletes{{object, 1}} : Deletes{}));
    }
    const uint32_t object = AllocData(8);
    WriteWords(object, {table, 0x41});
    EXPECT_EQ(CallStdcall(0x1e2ce4, {object}), 0x42u);
}

TEST_F(LibraryTest, ReleaseAndClearClearsThePointerBeforeTheRelease) {
    const uint32_t holder = AllocData(4), object = AllocData(8), table = AllocData(16);
    std::vector<std::pair<int, uint32_t>> seen;  // (slot, holder's value during the call)
    // Each slot logs what the holder contains while the call runs. A 0 there proves that the
    // pointer was cleared first, so code reached from the call cannot find the old object through
    // it.
    for (int slot : {1, 2})
        WriteGuestU32(table + 4 * slot, FakeAt(Stdcall(1, [&, slot](GuestContext*, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(a[0], object);
                          seen.push_back({slot, ReadGuestU32(holder)});
                          return 0x99u;
                      })));
    WriteGuestU32(object, table);
    for (auto [entry, slot] : {std::pair{0x1e35d7u, 2}, std::pair{0x1e35edu, 1}}) {
        seen.clear();
        WriteGuestU32(holder, object);
        CallStdcall(entry, {holder});
        EXPECT_EQ(ReadGuestU32(holder), 0u);
        EXPECT_EQ(seen, (std::vector<std::pair<int, uint32_t>>{{slot, 0}}));
        seen.clear();
        CallStdcall(entry, {holder});  // holds 0 now: nothing is called
        EXPECT_TRUE(seen.empty());
    }
    // This routine takes the object itself instead of a holder. It calls slot 1 and returns the
    // object, not the 0x99 that the slot gave back. For 0 it returns 0.
    EXPECT_EQ(CallStdcall(0x1e3603, {object}), object);
    EXPECT_EQ(seen, (std::vector<std::pair<int, uint32_t>>{{1, 0}}));
    EXPECT_EQ(CallStdcall(0x1e3603, {0}), 0u);
}

TEST_F(LibraryTest, UnlinkLeavesASelfLinkedEntry) {
    const uint32_t a = AllocData(8), b = AllocData(8), c = AllocData(8);
    // A ring a, b, c, with the next entry in the first word and the previous one in the second.
    // Taking out b must join a and c in both directions and leave b linked to itself, so that
    // unlinking it again does nothing.
    WriteWords(a, {b, c});
    WriteWords(b, {c, a});
    WriteWords(c, {a, b});
    EXPECT_EQ(CallStdcall(0x1e2c60, {b}), b);
    EXPECT_EQ(ReadWords(a, 2), (std::vector<uint32_t>{c, c}));
    EXPECT_EQ(ReadWords(c, 2), (std::vector<uint32_t>{a, a}));
    EXPECT_EQ(ReadWords(b, 2), (std::vector<uint32_t>{b, b}));
    const uint32_t lone = AllocData(8);
    // The second word is no valid address. Following it would be an error, so the routine has to
    // stop at the first comparison.
    WriteWords(lone, {lone, 0x5EED});  // only the next word decides
    EXPECT_EQ(CallStdcall(0x1e2c60, {lone}), lone);
    EXPECT_EQ(ReadWords(lone, 2), (std::vector<uint32_t>{lone, 0x5EED}));
}

TEST_F(LibraryTest, Log2Times4096FollowsTheConversionMode) {
    // The float travels as its bit pattern in an ordinary stack word.
    auto call = [&](float x) {
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        return CallStdcall(0x1e2c7f, {bits});
    };
    EXPECT_EQ(call(2.0f), 4096u);
    EXPECT_EQ(call(0.5f), static_cast<uint32_t>(-4096));
    EXPECT_EQ(call(1.0f), 0u);
    EXPECT_EQ(call(0.0f), 0x80000000u);  // minus infinity: the integer indefinite
    std::mt19937 rng(87);
    std::uniform_real_distribution<float> dist(0.001f, 64.0f);
    // The modes part on fractions, above all below zero: for x = 0.7 the value is about -2107.69,
    // which gives -2108 to nearest, -2107 truncated and -2108 rounded down. Inputs below 1 are
    // what separates truncation from rounding down.
    for (uint16_t control : {0x027F, 0x0E7F, 0x067F}) {  // nearest, truncate, down
        ctx.fpu_control = control;
        for (int i = 0; i < 2000; ++i) {
            const float x = dist(rng);
            const double v = 4096.0 * std::log2(static_cast<double>(x));
            const double r = control == 0x027F ? std::nearbyint(v) : control == 0x0E7F ? std::trunc(v) : std::floor(v);
            ASSERT_EQ(call(x), static_cast<uint32_t>(static_cast<int32_t>(r))) << x << " " << control;
        }
    }
}

TEST_F(LibraryTest, LowestSetBitKeepsEaxForZero) {
    for (auto [value, bit] : {std::pair{0x00000A00u, 9u}, {1u, 0u}, {0x80000000u, 31u}, {0xFFFF0000u, 16u}}) {
        // Input and output are both registers, so they are set by hand after PrepareCall instead
        // of going through CallStdcall.
        PrepareCall({});
        ctx.ecx = value;
        // A value that is no bit number, so a result that was never written would be noticed.
        ctx.eax = 0xAAAA;
        guest::Invoke(&ctx, 0x1e2c9d);
        EXPECT_EQ(ctx.eax, bit) << std::hex << value;
    }
    PrepareCall({});
    ctx.ecx = 0;
    // For an input of 0 eax keeps its old content. The result alone therefore cannot tell a caller
    // that no bit was set.
    ctx.eax = 0x1234ABCD;
    guest::Invoke(&ctx, 0x1e2c9d);
    EXPECT_EQ(ctx.eax, 0x1234ABCDu);
}

TEST_F(LibraryTest, FloatSectionsNestOnlyWhenTheRegionAsksForThem) {
    WriteGuestU32(0x1ee104, 0);
    // While the word at kpcr + 88 is 0, both the enter and the leave do nothing, and the nesting
    // count stays at 0.
    WriteGuestU32(kpcr + 88, 0);
    CallStdcall(0x1e2ca1);
    CallStdcall(0x1e2cc6);
    EXPECT_TRUE(kernel_calls.empty());
    EXPECT_EQ(ReadGuestU32(0x1ee104), 0u);
    WriteGuestU32(kpcr + 88, 1);
    CallStdcall(0x1e2ca1);
    CallStdcall(0x1e2ca1);
    EXPECT_EQ(ReadGuestU32(0x1ee104), 2u);
    CallStdcall(0x1e2cc6);
    // The first leave takes the count from 2 to 1, so the restoring call must wait for the second.
    EXPECT_TRUE(CallsTo(0x229598).empty());
    CallStdcall(0x1e2cc6);
    // Two nested sections share one call to each kernel routine, and both calls use the same
    // buffer.
    ASSERT_EQ(CallsTo(0x229594).size(), 1u);
    ASSERT_EQ(CallsTo(0x229598).size(), 1u);
    EXPECT_EQ(CallsTo(0x229594)[0].args, std::vector<uint32_t>{0x1ee774});
    EXPECT_EQ(CallsTo(0x229598)[0].args, std::vector<uint32_t>{0x1ee774});
    EXPECT_EQ(ReadGuestU32(0x1ee104), 0u);
}

// Five arguments of four bytes each make the twenty. Under stdcall the called routine has to pop
// them even if it uses none.
TEST_F(LibraryTest, StubPopsTwentyBytes) { EXPECT_EQ(CallStdcall(0x1e2de7, {1, 2, 3, 4, 5}), 0u); }

TEST_F(LibraryTest, PoolCountsTheKernelsBlockSize) {
    const uint32_t total = ReadGuestU32(kPoolTotal);
    const uint32_t block = CallStdcall(0x1e5b42, {96, 1});
    ASSERT_NE(block, 0u);
    // The total grows by the size the kernel reports for the block, not by the 96 that were asked
    // for. A free can then subtract the same figure without knowing the request.
    EXPECT_EQ(ReadGuestU32(kPoolTotal), total + 96 + block_extra);
    EXPECT_EQ(ReadGuestBytes(block, 96 + block_extra), std::vector<uint8_t>(96 + block_extra, 0));
    // A second argument of 0 skips the zeroing, so the fill of the fresh block is still there.
    const uint32_t dirty = CallStdcall(0x1e5b42, {8, 0});
    EXPECT_EQ(ReadGuestBytes(dirty, 8), std::vector<uint8_t>(8, 0xA5));
    const uint32_t holder = AllocData(4);
    WriteGuestU32(holder, block);
    // The free takes the address of the pointer and clears it. That makes the repeated call below
    // harmless: it finds 0 and does not subtract the size twice.
    CallStdcall(0x1e5b88, {holder});
    EXPECT_EQ(ReadGuestU32(holder), 0u);
    EXPECT_EQ(ReadGuestU32(kPoolTotal), total + 8 + block_extra);
    CallStdcall(0x1e5b88, {holder});
    EXPECT_EQ(ReadGuestU32(kPoolTotal), total + 8 + block_extra);
    fail_pool = true;
    // A failed allocation returns 0 and must neither be zeroed nor counted.
    EXPECT_EQ(CallStdcall(0x1e5b42, {16, 1}), 0u);
    EXPECT_EQ(ReadGuestU32(kPoolTotal), total + 8 + block_extra);
}

TEST_F(LibraryTest, ZeroingCoversTheKernelsBlockAndNoMore) {
    // The kernel hands out 100 bytes inside a marked region: only those read 0 afterwards.
    const uint32_t region = AllocData(128);
    std::memset(GuestPtr(region), 0xA5, 128);
    KernelSlot(0x2295a0, 2, [&](const std::vector<uint32_t>&) -> uint32_t {
        // The reported size is 100 although 96 are requested, and the block starts 16 bytes into
        // the region. Bytes 16 to 115 must become 0, with the marks on both sides intact.
        block_sizes[region + 16] = 100;
        return region + 16;
    });
    EXPECT_EQ(CallStdcall(0x1e5b42, {96, 1}), region + 16);
    std::vector<uint8_t> expected(128, 0xA5);
    std::fill(expected.begin() + 16, expected.begin() + 116, uint8_t{0});
    EXPECT_EQ(ReadGuestBytes(region, 128), expected);
}

TEST_F(LibraryTest, ContiguousMemoryKeepsItsOwnTotal) {
    const uint32_t pool = ReadGuestU32(kPoolTotal), total = ReadGuestU32(kContiguousTotal);
    const uint32_t block = CallStdcall(0x1e5baf, {0x300, 0x80, 0x404, 1});
    ASSERT_EQ(CallsTo(0x229458).size(), 1u);
    // The entry puts 0 and 0xFFFFFFFF after the size and passes its next two arguments on in
    // order. The last one, the request to zero, stays with the library.
    EXPECT_EQ(CallsTo(0x229458)[0].args, (std::vector<uint32_t>{0x300, 0, 0xFFFFFFFF, 0x80, 0x404}));
    EXPECT_EQ(ReadGuestU32(kContiguousTotal), total + 0x300 + block_extra);
    EXPECT_EQ(ReadGuestBytes(block, 0x300 + block_extra), std::vector<uint8_t>(0x300 + block_extra, 0));
    const uint32_t holder = AllocData(4);
    WriteGuestU32(holder, block);
    CallStdcall(0x1e5bfc, {holder});
    EXPECT_EQ(ReadGuestU32(holder), 0u);
    EXPECT_EQ(ReadGuestU32(kContiguousTotal), total);
    // Neither the allocation nor the free may touch the pool total.
    EXPECT_EQ(ReadGuestU32(kPoolTotal), pool);
    EXPECT_EQ(CallsTo(0x229464).size(), 1u);
}

TEST_F(LibraryTest, DeletingTheBareBaseFreesOnlyWithBitZero) {
    const uint32_t total = ReadGuestU32(kPoolTotal);
    const uint32_t object = CallStdcall(0x1e5b42, {8, 1});
    WriteGuestU32(object, 0x1234);
    // Flags of 2 leave bit zero clear, so the delete just stores the base table over the 0x1234
    // and keeps the memory.
    EXPECT_EQ(CallThiscall(0x1e3aab, object, {2}), object);
    EXPECT_EQ(ReadGuestU32(object), 0x2638d0u);
    EXPECT_TRUE(block_sizes.count(object));
    EXPECT_EQ(CallThiscall(0x1e3aab, object, {1}), object);
    EXPECT_FALSE(block_sizes.count(object));
    // The freeing delete also takes the block off the pool total, which is back at its starting
    // value.
    EXPECT_EQ(ReadGuestU32(kPoolTotal), total);
}

}  // namespace TW_TEST_FILE_ID
