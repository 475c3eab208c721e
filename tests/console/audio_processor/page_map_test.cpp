// The processor page map and its unit heap, over fakes of the list move, the kernel's page
// functions and a plain-memory command channel.
#include "internals_fixture.h"

namespace TW_TEST_FILE_ID {

// Exercises a heap of page units and the page map that shares its layout, by calling their
// routines on 36-byte guest objects. Fixed 20-byte records move between three circular lists in
// the object: free runs at +4, runs in use at +12 and spares at +24, with the free-unit count at
// +20 and the record block at +32. Mapping takes a run, locks its pages and writes one hardware
// entry per page; the last unmapping reverses this and merges free neighbours. Construction and
// then init must precede any other call, because init allocates the records.
constexpr uint32_t kMapConstruct = 0x1eb205, kInitEntry = 0x1eb21c, kInit = 0x1eb042, kAlloc = 0x1eb0db,
                   kFree = 0x1eb164, kFreeUnits = 0x1eb217, kMap = 0x1eb22c, kUnmap = 0x1eb2ce,
                   kHeapConstruct = 0x1eb011, kHeapDelete = 0x1eb1e1, kMapDelete = 0x1eb319;
constexpr uint32_t kHeapTable = 0x263a2c, kMapTable = 0x263a40;

struct PageRun {
    uint32_t first, units;
    bool operator==(const PageRun&) const = default;
};

class PageMapTest : public DsoundInternalsFixture {
protected:
    // Flipping address bits before adding the base makes a translated address differ from the
    // guest one by more than a constant: 0x10000 gives 0x0C510000.
    static uint32_t Physical(uint32_t va) { return (va ^ 0x00500000) + 0x0C000000; }
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // (index, address) at each lowering
    bool fail_contiguous = false;

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        KernelSlot(0x229568, 3);
        KernelSlot(0x229564, 1, [](const std::vector<uint32_t>& a) { return Physical(a[0]); });
        KernelSlot(0x229458, 5, [this](const std::vector<uint32_t>& a) { return fail_contiguous ? 0 : Block(a[0]); });
        // Lowering the interrupt level ends a raised scope, so sampling the two entry registers
        // here captures what each scope left in them. The sample is taken whether or not the scope
        // wrote an entry, which is why list-only scopes are counted too. The new level arrives in
        // the low byte of ecx.
        WriteGuestU32(kLowerSlot, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          entries.push_back({ReadGuestU32(0xFE820804), ReadGuestU32(0xFE820808)});
                          irql_calls.push_back({'L', c->ecx & 0xFF});
                          SetIrql(c->ecx & 0xFF);
                          return 0u;
                      })));
        WriteGuestU32(0xFE820010, 8);  // the command channel has room
        // The list move of the stream code: a linked entry goes to the list's tail.
        Fake(0x1e9420, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t head = a[0], entry = a[1], next = ReadGuestU32(entry);
                 // An entry whose next link points to itself is in no list, so nothing is relinked
                 // and it is just returned.
                 if (next != entry) {
                     const uint32_t previous = ReadGuestU32(entry + 4);
                     WriteGuestU32(next + 4, previous);
                     WriteGuestU32(previous, next);
                     // The tail is read only after the unlinking. If the entry was already the
                     // last one in this list, the unlinking has just set the tail back to its
                     // predecessor; read earlier, the tail would be the entry itself and it would
                     // be linked to itself.
                     const uint32_t last = ReadGuestU32(head + 4);
                     WriteGuestU32(entry, head);
                     WriteGuestU32(entry + 4, last);
                     WriteGuestU32(last, entry);
                     WriteGuestU32(head + 4, entry);
                 }
                 return entry;
             }));
        // Only the fifth slot holds a code address; the other values are distinct markers, so a
        // call through the wrong slot does not land in real code.
        WriteWords(kHeapTable, {0xBAD00000, 0xBAD00001, 0xBAD00002, 0xBAD00003, 0x1eb1c0, 0xBAD00005});
        WriteWords(kMapTable, {0xBAD00010, 0xBAD00011, 0xBAD00012, 0xBAD00013, 0x1eb1c0, 0xBAD00015});
    }
    // The runs of a list, checking its back links on the way.
    std::vector<PageRun> List(uint32_t head) {
        std::vector<PageRun> out;
        uint32_t previous = head;
        for (uint32_t e = ReadGuestU32(head); e != head; previous = e, e = ReadGuestU32(e)) {
            EXPECT_EQ(ReadGuestU32(e + 4), previous);
            out.push_back({ReadGuestU16(e + 8), ReadGuestU16(e + 10)});
            // The cap ends the walk if broken links never lead back to the head; the largest heap
            // here has 2048 records.
            if (out.size() > 5000) break;
        }
        EXPECT_EQ(ReadGuestU32(head + 4), previous);
        return out;
    }
    size_t Count(uint32_t head) { return List(head).size(); }
    uint32_t MakeMap(uint32_t units) {
        const uint32_t map = AllocData(36);
        EXPECT_EQ(CallThiscall(kMapConstruct, map), map);
        // The high bits are noise that init must ignore, as the unit count is 16 bits wide.
        EXPECT_EQ(CallThiscall(kInitEntry, map, {0xABC00000 | units}), 0u);
        return map;
    }
    // A heap whose free list holds the given runs (records taken from the spare list).
    uint32_t HeapWithFreeRuns(uint32_t units, std::initializer_list<PageRun> runs, uint32_t free_units) {
        const uint32_t heap = MakeMap(units);
        const uint32_t record0 = ReadGuestU32(heap + 4);
        uint32_t block = ReadGuestU32(heap + 32), i = 1;
        WriteGuestU16(record0 + 8, static_cast<uint16_t>(runs.begin()->first));
        WriteGuestU16(record0 + 10, static_cast<uint16_t>(runs.begin()->units));
        for (auto it = runs.begin() + 1; it != runs.end(); ++it, ++i) {
            // Records are 20 bytes apart and number 0 is already in the free list, so the index
            // starts at 1.
            const uint32_t r = block + 20 * i;
            CallStdcall(0x1e9420, {heap + 4, r});
            WriteGuestU16(r + 8, static_cast<uint16_t>(it->first));
            WriteGuestU16(r + 10, static_cast<uint16_t>(it->units));
        }
        WriteGuestU16(heap + 20, static_cast<uint16_t>(free_units));
        return heap;
    }
};

TEST_F(PageMapTest, InitMakesOneFreeRunAndSpareRecords) {
    const uint32_t map = MakeMap(2047);
    EXPECT_EQ(ReadGuestU32(map), kMapTable);
    EXPECT_EQ(CallThiscall(kFreeUnits, map), 2047u);
    EXPECT_EQ(List(map + 4), (std::vector<PageRun>{{0, 2047}}));
    EXPECT_TRUE(List(map + 12).empty());
    const uint32_t block = ReadGuestU32(map + 32);
    EXPECT_EQ(ReadGuestU32(map + 4), block);
    // For 2047 units there are 2048 records: one describes the free run and the rest are spares,
    // from block + 20 to block + 20 * 2047.
    EXPECT_EQ(Count(map + 24), 2047u);
    EXPECT_EQ(ReadGuestU32(map + 24), block + 20);
    EXPECT_EQ(ReadGuestU32(map + 28), block + 20 * 2047);
    ASSERT_EQ(CallsTo(0x229458).size(), 1u);
    EXPECT_EQ(CallsTo(0x229458)[0].args, (std::vector<uint32_t>{2048 * 20, 0, 0xFFFFFFFF, 4096, 4}));

    fail_contiguous = true;
    const uint32_t other = AllocData(36);
    CallThiscall(kMapConstruct, other);
    // When the record block cannot be allocated, init reports out of memory and leaves the pointer
    // at +32 zero.
    EXPECT_EQ(CallThiscall(kInit, other, {16}), 0x8007000Eu);
    EXPECT_EQ(ReadGuestU32(other + 32), 0u);
}

TEST_F(PageMapTest, MappingSharesARunAndTheLastUnmapFreesIt) {
    const uint32_t map = MakeMap(2047);
    // Three bytes from 0x10FFF end at 0x11001 and so touch two pages. The run stores the
    // page-aligned start, 0x10000, and a use count of 1.
    const uint32_t run = CallThiscall(kMap, map, {0x10FFF, 3});
    ASSERT_NE(run, 0u);
    EXPECT_EQ(ReadGuestU16(run + 8), 0u);
    EXPECT_EQ(ReadGuestU16(run + 10), 2u);
    EXPECT_EQ(ReadWords(run + 12, 2), (std::vector<uint32_t>{1, 0x10000}));
    EXPECT_EQ(List(map + 4), (std::vector<PageRun>{{2, 2045}}));
    EXPECT_EQ(CallThiscall(kFreeUnits, map), 2045u);
    ASSERT_EQ(CallsTo(0x229568).size(), 1u);
    EXPECT_EQ(CallsTo(0x229568)[0].args, (std::vector<uint32_t>{0x10000, 0x2000, 0}));
    // One raised scope for the lists, then one per entry written.
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(std::vector(entries.begin() + 1, entries.end()),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, Physical(0x10000)}, {1, Physical(0x11000)}}));
    EXPECT_EQ(Irql(), 0u);

    kernel_calls.clear();
    entries.clear();
    // Sharing goes by first page and page count, not by exact address and length: 0x1001 bytes
    // from 0x10000 also cover two pages. Only the use count changes, so nothing is locked again
    // and the single lowering comes from the list scope.
    EXPECT_EQ(CallThiscall(kMap, map, {0x10000, 0x1001}), run);  // the same two pages
    EXPECT_EQ(ReadGuestU32(run + 12), 2u);
    EXPECT_TRUE(kernel_calls.empty());
    EXPECT_EQ(entries.size(), 1u);
    // The page is already mapped by the first run, but the page count differs, so unit 2 is taken
    // for a separate run.
    const uint32_t other = CallThiscall(kMap, map, {0x10000, 0x1000});  // one page: a run of its own
    EXPECT_NE(other, run);
    EXPECT_EQ(ReadGuestU16(other + 8), 2u);
    const uint32_t elsewhere = CallThiscall(kMap, map, {0x30000, 0x1000});  // one page, another address
    EXPECT_EQ(ReadGuestU16(elsewhere + 8), 3u);
    // Unit 3 rejoins the free run behind it, which starts at 3 again with 2044 units.
    CallThiscall(kUnmap, map, {elsewhere});

    kernel_calls.clear();
    CallThiscall(kUnmap, map, {run});
    EXPECT_EQ(ReadGuestU32(run + 12), 1u);
    EXPECT_TRUE(kernel_calls.empty());
    // The use count reaches zero, so the pages are unlocked and units 0 and 1 return to the free
    // list. Unit 2 is still mapped and keeps {0, 2} and {3, 2044} apart.
    CallThiscall(kUnmap, map, {run});
    EXPECT_EQ(CallThiscall(kFreeUnits, map), 2046u);
    EXPECT_EQ(List(map + 4), (std::vector<PageRun>{{3, 2044}, {0, 2}}));
    ASSERT_EQ(CallsTo(0x229568).size(), 1u);
    EXPECT_EQ(CallsTo(0x229568)[0].args, (std::vector<uint32_t>{0x10000, 0x2000, 1}));
    kernel_calls.clear();
    CallThiscall(kUnmap, map, {other});  // the middle run joins both free runs
    EXPECT_EQ(List(map + 4).size(), 1u);
    // The pages unlocked are the one mapped, not the merged run's count.
    ASSERT_EQ(CallsTo(0x229568).size(), 1u);
    EXPECT_EQ(CallsTo(0x229568)[0].args, (std::vector<uint32_t>{0x10000, 0x1000, 1}));
    EXPECT_EQ(CallThiscall(kFreeUnits, map), 2047u);
    EXPECT_EQ(Count(map + 24), 2047u);
    EXPECT_TRUE(List(map + 12).empty());
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(PageMapTest, AllocationIsBestFit) {
    const uint32_t heap = HeapWithFreeRuns(32, {{0, 4}, {10, 6}}, 10);
    const size_t spare = Count(heap + 24);
    // Bits above the low 16 are dropped, so this asks for 4 units and fits {0, 4} exactly.
    const uint32_t whole = CallThiscall(kAlloc, heap, {0x10004});  // 16-bit count: 4
    EXPECT_EQ(List(heap + 12), (std::vector<PageRun>{{0, 4}}));
    EXPECT_EQ(ReadGuestU32(heap + 12), whole);
    EXPECT_EQ(List(heap + 4), (std::vector<PageRun>{{10, 6}}));
    EXPECT_EQ(Count(heap + 24), spare);  // one record out, the whole run's record back
    // A partial fit takes units from the front of the run: {10, 6} gives up 10 to 14 and shrinks
    // to {15, 1}.
    CallThiscall(kAlloc, heap, {5});
    EXPECT_EQ(List(heap + 4), (std::vector<PageRun>{{15, 1}}));
    EXPECT_EQ(List(heap + 12), (std::vector<PageRun>{{0, 4}, {10, 5}}));
    EXPECT_EQ(CallThiscall(kFreeUnits, heap), 1u);

    // Equal candidates: the first stays chosen; a smaller later one wins.
    const uint32_t other = HeapWithFreeRuns(32, {{20, 3}, {0, 5}, {8, 3}, {12, 2}}, 13);
    // The exact fit {12, 2} is last in the list, so the search cannot stop at the first run that
    // is large enough.
    CallThiscall(kAlloc, other, {2});
    EXPECT_EQ(List(other + 4), (std::vector<PageRun>{{20, 3}, {0, 5}, {8, 3}}));
    // Both {20, 3} and {8, 3} fit exactly. The earlier one in list order is taken, even though its
    // units are numbered higher.
    CallThiscall(kAlloc, other, {3});
    EXPECT_EQ(List(other + 4), (std::vector<PageRun>{{0, 5}, {8, 3}}));

    // More than the free-unit count: refused at once, though a run would fit.
    const uint32_t small = HeapWithFreeRuns(32, {{0, 8}}, 3);
    EXPECT_EQ(CallThiscall(kAlloc, small, {4}), 0u);
    EXPECT_EQ(List(small + 4), (std::vector<PageRun>{{0, 8}}));
    EXPECT_EQ(CallThiscall(kAlloc, small, {9}), 0u);
}

TEST_F(PageMapTest, FreeingMergesBothNeighbours) {
    // The right neighbour precedes the left one here: list order is not unit order, so a merge has
    // to look through the list for both.
    const uint32_t heap = HeapWithFreeRuns(32, {{6, 3}, {0, 4}, {20, 2}}, 9);
    const uint32_t run = CallThiscall(kAlloc, heap, {2});  // takes {20, 2} whole
    // Moving the start from 20 to 4 makes the run {4, 2}, which fills the gap between {0, 4} and
    // {6, 3}; freeing it gives {0, 9}.
    WriteGuestU16(run + 8, 4);  // stands for the run between the two others
    CallThiscall(kFree, heap, {run});
    EXPECT_EQ(List(heap + 4), (std::vector<PageRun>{{0, 9}}));
    EXPECT_EQ(CallThiscall(kFreeUnits, heap), 9u);
    EXPECT_TRUE(List(heap + 12).empty());
    // Of the 33 records for 32 units, one holds the merged run and the others must all be back
    // among the spares.
    EXPECT_EQ(Count(heap + 24), 32u);
}

TEST_F(PageMapTest, DeletingRestoresTablesAndFreesOnBitZero) {
    const uint32_t total = ReadGuestU32(kContiguousTotal);
    // The object comes from the pool because the deletion below hands it back there.
    const uint32_t map = CallStdcall(0x1e5b42, {36, 1});
    CallThiscall(kMapConstruct, map);
    CallThiscall(kInit, map, {4});
    // Bit 0 is set, so the object is freed along with its record block; the contiguous total
    // returns to its starting value.
    EXPECT_EQ(CallThiscall(kMapDelete, map, {1}), map);
    EXPECT_FALSE(block_sizes.count(map));
    EXPECT_EQ(ReadGuestU32(kContiguousTotal), total);

    const uint32_t heap = AllocData(36);
    CallThiscall(kHeapConstruct, heap);
    EXPECT_EQ(ReadGuestU32(heap), kHeapTable);
    CallThiscall(kInit, heap, {4});
    const uint32_t block = ReadGuestU32(heap + 32);
    // With bit 0 clear only the record block is released, and the object stays readable for the
    // checks that follow.
    EXPECT_EQ(CallThiscall(kHeapDelete, heap, {2}), heap);
    EXPECT_EQ(ReadGuestU32(heap), kHeapTable);
    EXPECT_EQ(ReadGuestU32(heap + 32), 0u);
    EXPECT_FALSE(block_sizes.count(block));
}

}  // namespace TW_TEST_FILE_ID
