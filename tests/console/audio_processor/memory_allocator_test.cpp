// The processor memory allocator over a fixture page table, fake page walker and fake
// physical addresses.
#include "internals_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the allocator's routines by address on a 36-byte object in guest memory, then checks the
// object's words, the page table, the registers and the recorded kernel calls. A test begins with
// MakeAllocator, and the setup or hand-written counts that follow decide which table entries are
// free. Entries are handed out from index capacity minus free count, so that difference ties the
// object, the table and the used-count register together. Grow and destruct also depend on the
// block address at +20 and its size at +28, which carry over from one call to the next.
constexpr uint32_t kConstruct = 0x1ea097, kDestruct = 0x1ea0b0, kSetup = 0x1ea0d3, kReserve = 0x1ea187,
                   kWrite = 0x1ea1d9, kGrow = 0x1ea201;
constexpr uint32_t kRegMainTable = 0xFE802040, kRegMainUsed = 0xFE8020D4, kRegSecondTable = 0xFE802048,
                   kRegSecondCapacity = 0xFE8020DC;

class AllocatorTest : public DsoundInternalsFixture {
protected:
    // Tripling the address keeps translated values apart from guest ones and makes neighbouring
    // pages non-adjacent: 0xC00800 gives 0x2411800, and a page step of 0x1000 becomes 0x3000. An
    // entry computed by adding 4096 to the previous one would therefore fail the checks.
    static uint32_t Physical(uint32_t va) { return va * 3 + 0x10000; }
    std::vector<std::pair<uint32_t, uint32_t>> pieces;  // (address, length) the walker handed out

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        KernelSlot(0x229568, 3);
        KernelSlot(0x229564, 1, [](const std::vector<uint32_t>& a) { return Physical(a[0]); });
        // The walker takes pointers to an address and a remaining length, advances both past one
        // piece and returns the piece's physical address. A piece never crosses a page: at
        // 0xC00800 it is 4096 - 0x800 = 0x800 bytes. With nothing remaining it has length 0, and
        // the address stays put.
        Fake(0x1eaa20, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t va = ReadGuestU32(a[0]), n = ReadGuestU32(a[1]);
                 const uint32_t piece = std::min(4096 - (va & 0xFFF), n);
                 EXPECT_EQ(a[2], 0u);
                 pieces.push_back({va, piece});
                 WriteGuestU32(a[0], va + piece);
                 WriteGuestU32(a[1], n - piece);
                 return Physical(va);
             }));
        table = AllocData(1024 * 8), second_table = AllocData(40 * 8);
        std::memset(GuestPtr(table), 0xEE, 1024 * 8);  // each entry's second word is written too
        // Descriptors of the main memory / page table and the second ones, 24 bytes further.
        WriteWords(0x1ee8a0, {0x00C00800, 0x13000000, 0x3800});
        // The first word is the address through which entries are written, the second the value
        // the table register receives, and the third the size in bytes, 8 per entry.
        WriteWords(0x1ee8ac, {table, 0x14000000, 1024 * 8});
        WriteWords(0x1ee8b8, {0x00D00000, 0x15000000, 0x2000});
        WriteWords(0x1ee8c4, {second_table, 0x16000000, (0x10000 + 40) * 8});  // 16-bit capacity: 40
        WriteGuestU32(kRegMainUsed, 0xEEEEEEEE);
    }
    uint32_t table = 0, second_table = 0;
    // The 0xCC fill shows which words the constructor leaves alone; tests rely on those markers
    // until setup or a direct write replaces them.
    uint32_t MakeAllocator(uint32_t kind) {
        const uint32_t a = AllocData(36);
        for (uint32_t i = 0; i < 36; i += 4) WriteGuestU32(a + i, 0xCCCCCCCC);
        EXPECT_EQ(CallThiscall(kConstruct, a, {kind}), a);
        return a;
    }
};

TEST_F(AllocatorTest, SetupMapsTheRegionButTheFreeEntries) {
    const uint32_t a = MakeAllocator(1);
    EXPECT_EQ(ReadWords(a, 9), (std::vector<uint32_t>{0, 0xCCCCCCCC, 1, 0xCCCCCCCC, 0xCCCCCCCC, 0, 0, 0, 0xCCCCCCCC}));
    CallThiscall(kSetup, a, {1024});  // F equal to the capacity: nothing mapped
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(ReadWords(a, 5), (std::vector<uint32_t>{1024, 1024, 1, 0x1ee8ac, 0x1ee8a0}));
    EXPECT_EQ(ReadGuestU32(kRegMainUsed), 0u);
    EXPECT_EQ(ReadGuestU32(kRegMainTable), 0x14000000u);

    // The argument is the number of entries to leave free, so 1024 - 1020 = 4 entries are mapped,
    // starting at index 0.
    CallThiscall(kSetup, a, {1020});
    // The region starts 0x800 into a page: the first piece ends at the page boundary.
    EXPECT_EQ(pieces, (std::vector<std::pair<uint32_t, uint32_t>>{
                          {0xC00800, 0x800}, {0xC01000, 0x1000}, {0xC02000, 0x1000}, {0xC03000, 0x1000}}));
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ReadWords(table + 8 * i, 2), (std::vector<uint32_t>{Physical(pieces[i].first), 0})) << i;
    EXPECT_EQ(ReadGuestU32(table + 32), 0xEEEEEEEEu);  // the free entries stay as they were
    EXPECT_EQ(ReadGuestU32(kRegMainUsed), 4u);

    const uint32_t b = MakeAllocator(0);
    pieces.clear();
    // Kind 0 leaves 38 of 40 entries free and maps two pages. Its register pair takes the table
    // address and the whole capacity, 40, whereas the main pair takes the number of entries in
    // use.
    CallThiscall(kSetup, b, {38});
    EXPECT_EQ(ReadWords(b, 5), (std::vector<uint32_t>{40, 38, 0, 0x1ee8c4, 0x1ee8b8}));
    EXPECT_EQ(pieces.size(), 2u);
    EXPECT_EQ(ReadGuestU32(kRegSecondTable), 0x16000000u);
    EXPECT_EQ(ReadGuestU32(kRegSecondCapacity), 40u);
    EXPECT_EQ(ReadGuestU32(kRegMainUsed), 4u);

    // A kind other than 0 and 1 takes the second descriptors but programs the main registers.
    const uint32_t c = MakeAllocator(2);
    pieces.clear();
    WriteGuestU32(kRegSecondTable, 0xEEEEEEEE);
    WriteGuestU32(kRegSecondCapacity, 0xEEEEEEEE);
    // Here 40 - 37 = 3 entries are mapped over a region of only two pages, so the third walk
    // starts with no length left. The entry count drives the loop, not the region's size.
    CallThiscall(kSetup, c, {37});
    EXPECT_EQ(ReadWords(c, 5), (std::vector<uint32_t>{40, 37, 2, 0x1ee8c4, 0x1ee8b8}));
    EXPECT_EQ(pieces.size(), 3u);  // one walk per mapped entry
    EXPECT_EQ(ReadGuestU32(kRegMainTable), 0x16000000u);
    EXPECT_EQ(ReadGuestU32(kRegMainUsed), 3u);
    EXPECT_EQ(ReadWords(kRegSecondTable, 1), std::vector<uint32_t>{0xEEEEEEEE});
    EXPECT_EQ(ReadGuestU32(kRegSecondCapacity), 0xEEEEEEEEu);
}

TEST_F(AllocatorTest, ReserveTakesEntriesAtTheFreeEnd) {
    const uint32_t a = MakeAllocator(1);
    // Only the two counts are set, without a setup call, so the descriptor pointers at +12 and +16
    // still hold 0xCCCCCCCC. Reserve has to reach the table without them.
    WriteWords(a, {1024, 516});
    const uint32_t records = AllocData(36), result = AllocData(4);
    // Records are three words long; the middle one goes into the table unchanged, without
    // translation, and the first is not stored there.
    WriteWords(records, {0xA0, 0x7001000, 0x1000, 0xA1, 0x7005000, 0x1000, 0xA2, 0x7009000, 0x1000});
    CallThiscall(kReserve, a, {records, 3, result});
    // The result is the byte offset of the first entry taken: 1024 - 516 = 508, and 508 * 4096 =
    // 0x1FC000. Three entries lower the free count to 513 and raise the used count to 511.
    EXPECT_EQ(ReadGuestU32(result), 0x1FC000u);
    EXPECT_EQ(ReadGuestU32(a + 4), 513u);
    EXPECT_EQ(ReadWords(table + 8 * 508, 6), (std::vector<uint32_t>{0x7001000, 0, 0x7005000, 0, 0x7009000, 0}));
    EXPECT_EQ(ReadGuestU32(kRegMainUsed), 511u);
}

TEST_F(AllocatorTest, WriteCopiesIntoTheRegion) {
    const uint32_t a = MakeAllocator(1);
    CallThiscall(kSetup, a, {1024});
    const uint32_t source = AllocData(16);
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU8(source + i, static_cast<uint8_t>(0x40 + i));
    std::memset(GuestPtr(0xC00800), 0xEE, 32);
    // The arguments are the offset into the region, the source and the length. Bytes 3 to 9
    // change, and the 0xEE on either side catches a copy that starts early or runs long.
    CallThiscall(kWrite, a, {3, source, 7});
    EXPECT_EQ(ReadGuestBytes(0xC00800, 12),
              (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0xEE, 0xEE}));
}

TEST_F(AllocatorTest, GrowMapsALockedBlockAndReplacesTheOldOne) {
    const uint32_t a = MakeAllocator(1);
    CallThiscall(kSetup, a, {1016});  // 8 entries in use
    WriteGuestU32(kRegMainUsed, 0xEEEEEEEE);
    // Only 1016 entries are free, so 1017 pages are refused before anything is allocated.
    EXPECT_EQ(CallThiscall(kGrow, a, {1017 * 4096}), 0x8007000Eu);  // more pages than are free
    EXPECT_EQ(pool_allocations, 0u);

    EXPECT_EQ(CallThiscall(kGrow, a, {0x2000}), 0u);
    const uint32_t first = ReadGuestU32(a + 20);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(ReadGuestU32(a + 28), 0x2000u);
    // Because the free count does not move, a later grow starts again at entry 8 and overwrites
    // the old block's entries. Only the register shows the growth: 8 + 2 = 10.
    EXPECT_EQ(ReadGuestU32(a + 4), 1016u);  // the free count stays
    EXPECT_EQ(ReadWords(table + 64, 5), (std::vector<uint32_t>{Physical(first), 0, Physical(first + 4096), 0, 0xEEEEEEEE}));
    EXPECT_EQ(ReadGuestU32(kRegMainUsed), 10u);
    ASSERT_EQ(CallsTo(0x229568).size(), 1u);
    EXPECT_EQ(CallsTo(0x229568)[0].args, (std::vector<uint32_t>{first, 0x2000, 0}));

    WriteGuestU32(kRegMainUsed, 0xEEEEEEEE);
    kernel_calls.clear();
    // The request is compared with the size at +28; a smaller or equal one succeeds without
    // touching the register, the block or its lock.
    for (uint32_t covered : {0x1800u, 0x2000u}) {  // covered already: nothing happens
        EXPECT_EQ(CallThiscall(kGrow, a, {covered}), 0u);
        EXPECT_EQ(ReadGuestU32(kRegMainUsed), 0xEEEEEEEEu);
        EXPECT_TRUE(kernel_calls.empty());
        EXPECT_EQ(ReadGuestU32(a + 20), first);
    }

    // A failed allocation must leave the old block and its recorded size in place, since the block
    // is still the one mapped.
    fail_pool = true;
    EXPECT_EQ(CallThiscall(kGrow, a, {0x3000}), 0x8007000Eu);
    EXPECT_EQ(ReadWords(a + 20, 3), (std::vector<uint32_t>{first, 0, 0x2000}));
    fail_pool = false;

    EXPECT_EQ(CallThiscall(kGrow, a, {0x3000}), 0u);
    const uint32_t second = ReadGuestU32(a + 20);
    EXPECT_EQ(ReadWords(table + 64, 6),
              (std::vector<uint32_t>{Physical(second), 0, Physical(second + 4096), 0, Physical(second + 8192), 0}));
    EXPECT_EQ(ReadGuestU32(kRegMainUsed), 11u);
    EXPECT_FALSE(block_sizes.count(first));
    // The new block is locked before the old one is unlocked and freed, which is why the unlock,
    // with last argument 1, comes second. The failed attempt above added no lock call.
    const auto locks = CallsTo(0x229568);
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[1].args, (std::vector<uint32_t>{first, 0x2000, 1}));

    kernel_calls.clear();
    // The destructor unlocks with the recorded size, frees the block and zeroes +20; that zero is
    // what makes the second call below do nothing.
    CallThiscall(kDestruct, a);
    EXPECT_FALSE(block_sizes.count(second));
    EXPECT_EQ(ReadGuestU32(a + 20), 0u);
    ASSERT_EQ(CallsTo(0x229568).size(), 1u);
    EXPECT_EQ(CallsTo(0x229568)[0].args, (std::vector<uint32_t>{second, 0x3000, 1}));
    kernel_calls.clear();
    CallThiscall(kDestruct, a);  // nothing left
    EXPECT_TRUE(kernel_calls.empty());
}

}  // namespace TW_TEST_FILE_ID
