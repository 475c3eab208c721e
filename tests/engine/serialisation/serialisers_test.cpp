// object180's module, first half: the memory-cache lookup against a model, the vector,
// box, byte-array and named-byte-list serialisers through a recording archive both ways,
// and the lazily loaded byte array.
#include <map>
#include <random>

#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using guest::GuardFrameEnter;
using guest::Push;
using guest::SetTryState;

// ---- memory cache ----

constexpr uint32_t kCache = 0x3855d0;

// Host copy of one cache item. The address is that of its guest counterpart, where the stamp is
// the low half of the word at +12 and the lock word is at +16.
struct ModelItem {
    uint32_t lo, hi, data, address;
    uint16_t stamp;
    uint32_t lock;
};
// The lookup by its rules, over host records: an independent model.
struct CacheModel {
    // These four words are in the order in which the guest cache keeps them from +4 on: the tick,
    // then the shortcut's id and item.
    uint32_t tick = 0, short_lo = 0, short_hi = 0, short_item = 0;
    std::vector<ModelItem> items;  // chain order within a bucket: the order of insertion
    // Folds the low word into 14 bits, one of 0x4000 chains. 0x00ABC123 ^ 0xABC ends in 0xCB9F,
    // and the mask leaves bucket 0x0B9F. The high word takes no part, so ids that share a low word
    // share a chain.
    static uint32_t Bucket(uint32_t lo) { return ((lo >> 12) ^ (lo >> 24) ^ lo) & 0x3fff; }
    uint32_t Get(uint32_t lo, uint32_t hi, uint32_t* out, uint32_t alignment) {
        ModelItem* found = nullptr;
        // The last id found is answered from the shortcut without walking the chain. This path
        // leaves the stamp alone, so an item keeps the stamp of its last chain walk.
        if (lo == short_lo && hi == short_hi) {
            for (auto& i : items)
                if (i.address == short_item) found = &i;
        } else {
            for (auto& i : items)
                if (Bucket(i.lo) == Bucket(lo) && i.lo == lo && i.hi == hi) {
                    found = &i;
                    break;
                }
            // A miss returns before anything is written: the shortcut, the stamps and the caller's
            // out word stay as they were.
            if (!found) return 0;
            short_lo = lo, short_hi = hi, short_item = found->address;
            // The stamp keeps the low 16 bits of the tick, so a tick of 0x00050007 is stored as 7.
            found->stamp = static_cast<uint16_t>(tick);
        }
        *out = found->address;
        // The number of locks is kept in the top byte and goes up on both paths. The lower 24 bits
        // of the word are not disturbed unless they are changed elsewhere.
        found->lock += 0x1000000;
        // Rounds up to a multiple of the alignment, which must be a power of two. 0x02200004 with
        // 8 becomes 0x02200008, and with 1 it stays as it is.
        return (found->data + alignment - 1) & (0u - alignment);
    }
};

struct MemCacheTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        // Clears the 36 bytes of header and the 0x4000 chain heads behind them, so no link from
        // earlier content can be followed.
        for (uint32_t a = kCache; a < kCache + 36 + 4 * 0x4000; a += 4) WriteGuestU32(a, 0);
    }
    // Items chained in insertion order per bucket; the cache and the model start equal.
    void AddItem(uint32_t lo, uint32_t hi, uint32_t data, uint32_t lock) {
        const uint32_t item = AllocData(32);
        // The 0xCAFE above the stamp and the words 0x77 and 0x78 are marks beside the fields that
        // change. ExpectSameState uses them to notice a write that is too wide.
        WriteWords(item, {lo, hi, data, 0xCAFE1234, lock, 0x77, 0x78, 0});
        // link is the address of a pointer, first the chain's head and then the next field at +28
        // of an item. One write through it therefore appends to an empty and to a filled chain
        // alike.
        uint32_t link = kCache + 36 + 4 * CacheModel::Bucket(lo);
        while (ReadGuestU32(link) != 0) link = ReadGuestU32(link) + 28;
        WriteGuestU32(link, item);
        model.items.push_back({lo, hi, data, item, 0x1234, lock});
    }
    // Moves both sides one tick on and empties their shortcuts, so the next lookup has to walk its
    // chain and stamp the item again.
    void Tick() {
        model.tick += 1;
        model.short_lo = model.short_hi = model.short_item = 0;
        WriteWords(kCache + 4, {model.tick, 0, 0, 0});
    }
    void ExpectSameState() {
        EXPECT_EQ(ReadWords(kCache + 4, 4),
                  (std::vector<uint32_t>{model.tick, model.short_lo, model.short_hi, model.short_item}));
        // All items are compared after a lookup, not just the one asked for, so a change to a
        // neighbour in the chain is found too.
        for (const ModelItem& i : model.items) {
            EXPECT_EQ(ReadGuestU16(i.address + 12), i.stamp) << std::hex << i.address;
            EXPECT_EQ(ReadGuestU16(i.address + 14), 0xCAFEu);
            EXPECT_EQ(ReadGuestU32(i.address + 16), i.lock);
            EXPECT_EQ(ReadWords(i.address + 20, 2), (std::vector<uint32_t>{0x77, 0x78}));
        }
    }
    CacheModel model;
};

TEST_F(MemCacheTest, LookupsFollowTheModelThroughHitsMissesAndTicks) {
    std::mt19937 rng(1380209);
    // Ids that share a low word, low words that share a bucket, and lone ids.
    const uint32_t shared_lo = 0x00ABC123, other_in_bucket = shared_lo ^ 0x01001000;
    // The two low words must meet in one bucket, or the walk past a foreign low word would not be
    // tested. The flipped bits 24 and 12 cancel out in the fold.
    ASSERT_EQ(CacheModel::Bucket(shared_lo), CacheModel::Bucket(other_in_bucket));
    std::vector<std::pair<uint32_t, uint32_t>> ids = {{shared_lo, 1}, {shared_lo, 2}, {other_in_bucket, 1},
                                                      {0x5A5A0001, 0}, {0x00000FFF, 0x80000000}};
    for (auto [lo, hi] : ids) {
        const uint32_t value = 0x02100000 + (rng() & 0xFFFF);  // before the other: the arguments have no order
        // The random lock values stay below 2^24, so the top byte starts with no locks counted.
        AddItem(lo, hi, value, rng() & 0xFFFFFF);
    }
    ids.push_back({shared_lo, 3});  // absent, same chain
    ids.push_back({0x11111111, 0});  // absent, empty chain
    WriteWords(kCache + 4, {0x00050007});
    model.tick = 0x00050007;
    const uint32_t out = AllocData(4);
    for (int step = 0; step < 400; ++step) {
        // About one step in seven is a tick. In between, repeated ids can hit the shortcut and
        // changing ids replace it.
        if (rng() % 7 == 0) {
            Tick();
            continue;
        }
        auto [lo, hi] = ids[rng() % ids.size()];
        const uint32_t alignment = 1u << (rng() % 5);
        // The marker is new in each step, so a miss that wrote to the out word, or a hit that did
        // not, cannot agree with the model by chance.
        const uint32_t marker = 0xFEED0000 + step;
        WriteGuestU32(out, marker);
        uint32_t model_out = marker;
        const uint32_t want = model.Get(lo, hi, &model_out, alignment);
        SCOPED_TRACE(testing::Message() << "step " << step << std::hex << " id " << lo << ":" << hi);
        EXPECT_EQ(CallThiscall(0x62c90, kCache, {lo, hi, out, alignment}), want);
        EXPECT_EQ(ReadGuestU32(out), model_out);
        ExpectSameState();
        // Stops at the first bad step. Once the cache and the model differ, later differences are
        // only consequences.
        if (HasFailure()) break;
    }
}

TEST_F(MemCacheTest, SecondHitTakesTheShortcutWithoutStampingAndAlignmentRoundsUp) {
    AddItem(0x00ABC123, 9, 0x02200004, 0x000123);
    WriteWords(kCache + 4, {0x00030011});
    const uint32_t out = AllocData(4), item = model.items[0].address;
    EXPECT_EQ(CallThiscall(0x62c90, kCache, {0x00ABC123, 9, out, 8}), 0x02200008u);
    EXPECT_EQ(ReadGuestU16(item + 12), 0x0011u);
    WriteWords(kCache + 4, {0x00030012});  // the tick count moves, the shortcut stays
    EXPECT_EQ(CallThiscall(0x62c90, kCache, {0x00ABC123, 9, out, 1}), 0x02200004u);
    // The stamp is still 0x11 although the tick is now 0x12, which shows that the second hit did
    // not walk the chain.
    EXPECT_EQ(ReadGuestU16(item + 12), 0x0011u);
    // Two hits added 2 * 0x1000000 to the starting 0x123.
    EXPECT_EQ(ReadGuestU32(item + 16), 0x2000123u);
    EXPECT_EQ(ReadWords(kCache + 8, 3), (std::vector<uint32_t>{0x00ABC123, 9, item}));
    // After a tick the chain is walked again and the stamp refreshed.
    WriteWords(kCache + 4, {0x00030013, 0, 0, 0});
    EXPECT_EQ(CallThiscall(0x62c90, kCache, {0x00ABC123, 9, out, 8}), 0x02200008u);
    EXPECT_EQ(ReadGuestU16(item + 12), 0x0013u);
    EXPECT_EQ(ReadGuestU32(item + 16), 0x3000123u);
    // The id 0 after a tick matches the emptied shortcut, which names no item: a miss.
    WriteWords(kCache + 4, {0x00030014, 0, 0, 0});
    WriteWords(out, {0xFEEDF00D});
    EXPECT_EQ(CallThiscall(0x62c90, kCache, {0, 0, out, 8}), 0u);
    // The out word keeps its mark, so the null item of the emptied shortcut was neither handed out
    // nor locked.
    EXPECT_EQ(ReadGuestU32(out), 0xFEEDF00Du);
    EXPECT_EQ(ReadWords(kCache + 4, 4), (std::vector<uint32_t>{0x00030014, 0, 0, 0}));
}

// ---- values and byte arrays ----

using SerialiserTest = ArchiveFixture;

TEST_F(SerialiserTest, VectorAndBoxMoveRawUnitsInOrderBothWays) {
    const uint32_t box = AllocData(32);
    // The words include a NaN, a negative zero and a denormal, which must pass as bits. The last
    // word holds one byte of data, 0x5A, and three bytes that do not belong to the box.
    WriteWords(box, {0x3F8CCCCD, 0xFFC00001, 0x80000000, 0x7F7FFFFF, 0x00000001, 0xC2F6E979, 0xEEDDCC5A});
    uint32_t archive = Archive(false);
    EXPECT_EQ(CallCdecl(0x62a70, {archive, box}), archive);
    std::vector<ArchiveOp> want;
    // Six transfers of four bytes cover the two corners, then a single byte at +24 follows. The
    // stream is 24 + 1 = 25 bytes long.
    for (uint32_t i = 0; i < 24; i += 4) want.push_back({1, box + i, 4});
    want.push_back({1, box + 24, 1, 0x5A});
    EXPECT_EQ(ops, want);
    ASSERT_EQ(stream.size(), 25u);
    const uint32_t copy = AllocData(32);
    // The upper three bytes are set beforehand. A load that moved four bytes instead of one would
    // change them.
    WriteWords(copy + 24, {0xEEDDCC00});
    archive = Archive(true);
    EXPECT_EQ(CallCdecl(0x62a70, {archive, copy}), archive);
    EXPECT_EQ(ReadWords(copy, 7), ReadWords(box, 7));  // bytes 25-27 kept: 0xEEDDCC

    const uint32_t vector = AllocData(12);
    // 0x7FA00000 is a signalling NaN. Passing it through a floating-point register could set its
    // quiet bit, so equality after loading shows that the words were moved as integers.
    WriteWords(vector, {0x7FA00000, 0x40490FDB, 0xBF800000});
    archive = Archive(false);
    EXPECT_EQ(CallCdecl(0x62a30, {archive, vector}), archive);
    EXPECT_EQ(ops, (std::vector<ArchiveOp>{{1, vector, 4}, {1, vector + 4, 4}, {1, vector + 8, 4}}));
    const uint32_t loaded = AllocData(12);
    archive = Archive(true);
    CallCdecl(0x62a30, {archive, loaded});
    EXPECT_EQ(ReadWords(loaded, 3), ReadWords(vector, 3));  // a signalling NaN stays as it is
}

TEST_F(SerialiserTest, ByteArraysGiveCountsThenOneTransferAndLoadToExactSize) {
    for (uint32_t n : {0u, 3u}) {
        SCOPED_TRACE(n);
        const uint32_t data = n ? AllocData(8) : 0;
        if (n) WriteWords(data, {0x00C3B2A1});
        const uint32_t array = MakeArray(data, n, n ? 7 : 0);
        uint32_t archive = Archive(false);
        EXPECT_EQ(CallCdecl(0x64030, {archive, array}), archive);
        // The archive first hears the sizes in use and in reserve, then the count, then gets the
        // data in one piece. For an empty array the last transfer is still made, with length 0.
        EXPECT_EQ(ops, (std::vector<ArchiveOp>{{5, n, n ? 7u : 0u}, {kCompact, array + 4, n}, {1, data, n}}));
        EXPECT_EQ(handlers, std::vector<uint32_t>{0x19cb30});
        std::vector<uint8_t> want;
        Put32(want, n);
        for (uint32_t i = 0; i < n; ++i) want.push_back(static_cast<uint8_t>(0xA1 + 0x11 * i));
        EXPECT_EQ(stream, want);

        // Loading into an array that held 5 of 8 sizes it to exactly n.
        const uint32_t old = AllocData(8);
        // Registers the old block with its size in the fixture's heap records, so that the resize
        // of an existing block can be followed.
        heap_blocks[old] = 8;
        const uint32_t target = MakeArray(old, 5, 8);
        archive = Archive(true);
        allocator_calls.clear();
        EXPECT_EQ(CallCdecl(0x64030, {archive, target}), archive);
        EXPECT_EQ(ReadWords(target + 4, 2), (std::vector<uint32_t>{n, n}));
        // For 3 bytes there is one allocator call, which is given the old block and the exact size
        // 3. The former room of 8 is not kept.
        if (n) {  // one byte per element
            ASSERT_EQ(allocator_calls.size(), 1u);
            EXPECT_EQ(allocator_calls[0].block, old);
            EXPECT_EQ(allocator_calls[0].size, n);
        }
        ASSERT_EQ(ops.size(), 3u);
        // The sizes are reported before the count is read, so they still describe the old content
        // of 5 in 8.
        EXPECT_EQ(ops[0], (ArchiveOp{5, 5, 8}));
        EXPECT_EQ(ops[2], (ArchiveOp{1, ReadGuestU32(target), n}));
        if (n) EXPECT_EQ(ReadGuestU32(ReadGuestU32(target)) & 0xFFFFFF, 0xC3B2A1u);
    }
}

TEST_F(SerialiserTest, NegativeStoredCountsStopTheProgramNamingTheRoutine) {
    // 0xFFFFFFFE is -2 as a signed count. Read as unsigned it would be a request for about four
    // billion bytes.
    Put32(stream, 0xFFFFFFFE);
    uint32_t archive = Archive(true);
    uint32_t array = MakeArray(0, 0, 0);
    // The exit happens in a child process, so the guest memory of this process is unchanged and
    // the same array can serve the second check.
    EXPECT_EXIT(CallCdecl(0x64030, {archive, array}), testing::ExitedWithCode(1),
                "archive_serialize_dyn_array_a: stored count -2 is negative");
    archive = Archive(true);
    EXPECT_EXIT(CallCdecl(0x635b0, {archive, array}), testing::ExitedWithCode(1),
                "named_byte_list_array_serialize: stored count -2 is negative");
}

// ---- the lazily loaded byte array ----

TEST_F(SerialiserTest, LazyLoadSeeksReadsNegatesAndRestoresThePositionOnce) {
    Put32(stream, 2);
    stream.insert(stream.end(), {0x6B, 0x7C});
    const uint32_t archive = Archive(true);
    // The archive stands somewhere else when the load is triggered. The load must go to 100 for
    // its data and come back here afterwards.
    position = 4321;
    const uint32_t lazy = AllocData(32);
    // The archive is at +4, the stored position at +8 and the byte array's three words from +20.
    // The two marks at +12 and +16 differ in their fate: the first is cleared by the load, the
    // second is kept.
    WriteWords(lazy, {0x23f0fc, archive, 100, 0x12C0FFEE, 0x16161616, 0, 0, 0});
    CallThiscall(0x63f80, lazy);
    // Slot 10 asks for the position and slot 13 seeks. The array is read between the two seeks by
    // the same three steps as a plain byte array.
    EXPECT_EQ(ops, (std::vector<ArchiveOp>{{10}, {13, 100}, {5, 0, 0}, {kCompact, lazy + 24, 2},
                                           {1, ReadGuestU32(lazy + 20), 2}, {13, 4321}}));
    // The position changes from 100 to -100. The negative sign marks the bytes as loaded while the
    // number itself is still there.
    EXPECT_EQ(ReadWords(lazy + 4, 4), (std::vector<uint32_t>{archive, static_cast<uint32_t>(-100), 0, 0x16161616}));
    EXPECT_EQ(ReadGuestU16(ReadGuestU32(lazy + 20)), 0x7C6Bu);
    EXPECT_EQ(position, 4321u);
    EXPECT_EQ(handlers, (std::vector<uint32_t>{0x19cb20, 0x19cb30}));  // the load's frame, then the reader's
    ops.clear();
    CallThiscall(0x63f80, lazy);
    // The position is now negative, so the second call leaves the archive alone. A position of 0,
    // set below, means there is nothing to load and has the same effect.
    EXPECT_TRUE(ops.empty());
    WriteWords(lazy + 8, {0});
    CallThiscall(0x63f80, lazy);
    EXPECT_TRUE(ops.empty());
}

TEST_F(SerialiserTest, LazyLoadEnteredAfterTheChainReadLinksTheFrameAndLoads) {
    Put32(stream, 1);
    stream.push_back(0x99);
    const uint32_t archive = Archive(true);
    position = 77;
    const uint32_t lazy = AllocData(32);
    WriteWords(lazy, {0x23f0fc, archive, 64, 5, 0, 0, 0, 0});
    PrepareCall({});
    const uint32_t head = ReadGuestU32(kpcr);
    // Repeats what the routine would have done before this entry: the saved ebp, the state -1 and
    // the handler are on the stack, and the old chain head is in eax but not yet linked. The code
    // after the entry completes the frame.
    Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    Push(&ctx, 0xFFFFFFFFu);
    Push(&ctx, 0x19cb20);
    ctx.eax = head;
    ctx.ecx = lazy;
    LookupGuestFunction(0x63f90)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    // The chain head is what it was before the call, so the frame linked by the routine was also
    // unlinked on its way out.
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ReadWords(lazy + 8, 2), (std::vector<uint32_t>{static_cast<uint32_t>(-64), 0}));
    EXPECT_EQ(ops.front(), (ArchiveOp{10}));
    EXPECT_EQ(ops.back(), (ArchiveOp{13, 77}));
}

TEST_F(SerialiserTest, LazyDestroyDetachesFromItsArchiveAndFreesTheBytes) {
    for (bool attached : {true, false}) {
        const uint32_t archive = Archive(true);
        const uint32_t bytes = AllocData(16);
        heap_blocks[bytes] = 16;
        const uint32_t lazy = AllocData(32);
        // The first word is a mark that the destroy routine replaces with the object's own
        // function table. The last three words describe a byte array of 3 in a block of 16.
        WriteWords(lazy, {0xDEAD0000, attached ? archive : 0, 9, 9, 9, bytes, 3, 16});
        allocator_calls.clear();
        CallThiscall(0x63ee0, lazy);
        EXPECT_EQ(ReadGuestU32(lazy), 0x23f0fcu);
        // Slot 15 tells the archive which object is leaving it. With a null archive neither this
        // call nor its guard frame takes place, but the bytes are freed in both cases.
        EXPECT_EQ(ops, attached ? std::vector<ArchiveOp>({{15, lazy}}) : std::vector<ArchiveOp>());
        EXPECT_EQ(handlers, attached ? std::vector<uint32_t>{0x19cb07} : std::vector<uint32_t>{});
        EXPECT_EQ(ReadWords(lazy + 20, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_TRUE(Released(bytes));
    }
}

// ---- named byte lists ----

// A named byte list's fields, without the padding bytes its construction leaves as they
// were: the count and first byte, the list, the byte at +8, the name, the byte at +16.
std::vector<uint32_t> ListFields(uint32_t r) {
    // The first element joins the byte at +0 and the count at +1: 0x0211 stands for first byte
    // 0x11 and two list bytes.
    return {ReadGuestU16(r), ReadGuestU32(r + 4), ReadGuestU8(r + 8), ReadGuestU32(r + 12), ReadGuestU8(r + 16)};
}

TEST_F(SerialiserTest, NamedByteListsMoveFourBytesANameAndTheirList) {
    for (uint32_t n : {0u, 3u}) {
        SCOPED_TRACE(n);
        const uint32_t block = AllocData(4), record = AllocData(20);
        WriteWords(block, {0x00F3E2D1});
        // For n = 3 the first word is 0x0341: count 3 above the byte 0x41. With n = 0 the list
        // pointer is null.
        WriteWords(record, {0x0000'0000 | n << 8 | 0x41, n ? block : 0, 0x52, 0x0BADC0DE, 0x63});
        uint32_t archive = Archive(false);
        EXPECT_EQ(CallCdecl(0x62ae0, {archive, record}), archive);
        // The count at +1 is moved before the list, since loading has to know how much to
        // allocate. The list's bytes then go one at a time, not as one block.
        std::vector<ArchiveOp> want{{1, record, 1, 0x41}, {1, record + 1, 1, n}, {1, record + 8, 1, 0x52},
                                    {7, record + 12},     {1, record + 16, 1, 0x63}};
        for (uint32_t i = 0; i < n; ++i) want.push_back({1, block + i, 1, 0xD1 + 0x11 * i});
        EXPECT_EQ(ops, want);

        const uint32_t loaded = AllocData(20);
        // The mark stands where the list pointer goes. With a count of 0 the loader neither
        // allocates nor writes the pointer, so the mark survives and must not be taken for a list.
        WriteWords(loaded + 4, {0x0E0E0E0E});
        allocator_calls.clear();
        archive = Archive(true);
        CallCdecl(0x62ae0, {archive, loaded});
        EXPECT_EQ(ReadGuestU32(loaded) & 0xFFFF, n << 8 | 0x41);
        EXPECT_EQ(ListFields(loaded)[2], 0x52u);
        EXPECT_EQ(ListFields(loaded)[3], 0x0BADC0DEu);
        EXPECT_EQ(ListFields(loaded)[4], 0x63u);
        if (n == 0) {
            EXPECT_TRUE(allocator_calls.empty());
            EXPECT_EQ(ReadGuestU32(loaded + 4), 0x0E0E0E0Eu);
        } else {
            ASSERT_EQ(allocator_calls.size(), 1u);
            EXPECT_EQ(allocator_calls[0].slot, 0);
            EXPECT_EQ(allocator_calls[0].size, 3u);
            EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
            EXPECT_EQ(ReadGuestU32(loaded + 4), allocator_calls[0].result);
            EXPECT_EQ(ReadGuestU32(allocator_calls[0].result) & 0xFFFFFF, 0xF3E2D1u);
        }
    }
}

struct NamedByteListArrayTest : ArchiveFixture {
    // Two records: n = 2 with bytes 0x71 0x72, and n = 0.
    uint32_t SavedPair() {
        const uint32_t block = AllocData(4);
        WriteWords(block, {0x7271});
        const uint32_t data = AllocData(40);
        // Two records of five words, 20 bytes each. The first has its two list bytes in a separate
        // block, the second has none.
        WriteWords(data, {0x0211, block, 0x12, 0x0A0A0001, 0x13, 0x0021, 0, 0x22, 0x0A0A0002, 0x23});
        const uint32_t array = MakeArray(data, 2, 4);
        const uint32_t archive = Archive(false);
        EXPECT_EQ(CallCdecl(0x635b0, {archive, array}), archive);
        return data;
    }
    // After loading: the records as read, each third byte having been 255 before its read.
    void ExpectLoadedPair(uint32_t array) {
        const uint32_t d = ReadGuestU32(array);
        EXPECT_EQ(ReadGuestU32(d) & 0xFFFF, 0x0211u);
        EXPECT_EQ(ReadGuestU16(ReadGuestU32(d + 4)), 0x7271u);
        EXPECT_EQ(ListFields(d)[2], 0x12u);
        EXPECT_EQ(ListFields(d)[3], 0x0A0A0001u);
        EXPECT_EQ(ListFields(d)[4], 0x13u);
        EXPECT_EQ(ListFields(d + 20), (std::vector<uint32_t>{0x0021, 0, 0x22, 0x0A0A0002, 0x23}));
        int thirds = 0;
        for (const ArchiveOp& op : ops)
            if (op.slot == 1 && op.a >= d && op.a < d + 40 && (op.a - d) % 20 == 16) {
                EXPECT_EQ(op.before, 0xFFu);
                ++thirds;
            }
        // Reads into a block that was replaced later do not match the final address, so the test
        // asks for at least one match and not for two.
        EXPECT_GE(thirds, 1);
    }
};

TEST_F(NamedByteListArrayTest, SavingGivesCountsCountAndRecordsLoadingReplacesTheContents) {
    const uint32_t data = SavedPair();
    ASSERT_GE(ops.size(), 2u);
    // The sizes are given in bytes: 2 * 20 in use and 4 * 20 in reserve.
    EXPECT_EQ(ops[0], (ArchiveOp{5, 40, 80}));
    EXPECT_EQ(handlers, std::vector<uint32_t>{0x19c9d0});
    EXPECT_EQ(ops[1].slot, kCompact);
    EXPECT_EQ(ops[1].b, 2u);
    // The first record takes five transfers and two list bytes, the second takes five. Together
    // with the size report and the count that makes 14.
    EXPECT_EQ(ops.size(), 2u + 7 + 5);
    EXPECT_EQ(ops[2], (ArchiveOp{1, data, 1, 0x11}));
    EXPECT_EQ(ops[9], (ArchiveOp{1, data + 20, 1, 0x21}));

    // Into an array that held 5 records of room 8.
    const uint32_t old = AllocData(160);
    // The old content is larger than what is loaded. The 5 * 20 = 100 and 8 * 20 = 160 bytes are
    // reported first, and then the block is cut to 40.
    const uint32_t array = MakeArray(old, 5, 8);
    heap_blocks[old] = 160;
    const uint32_t archive = Archive(true);
    allocator_calls.clear();
    EXPECT_EQ(CallCdecl(0x635b0, {archive, array}), archive);
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{2, 2}));
    ASSERT_FALSE(allocator_calls.empty());  // sized to two records of 20 bytes
    EXPECT_EQ(allocator_calls[0].block, old);
    EXPECT_EQ(allocator_calls[0].size, 40u);
    EXPECT_EQ(ops[0], (ArchiveOp{5, 100, 160}));
    ExpectLoadedPair(array);
    // The whole stream was used, so the loader read neither too few list bytes nor past the last
    // record.
    EXPECT_EQ(cursor, stream.size());

    // An empty array saves count 0 and no record; loading 0 leaves it empty.
    const uint32_t empty = MakeArray(0, 0, 0);
    CallCdecl(0x635b0, {Archive(false), empty});
    EXPECT_EQ(ops, (std::vector<ArchiveOp>{{5, 0, 0}, {kCompact, empty + 4, 0}}));
    // The stream now holds the count 0 saved just before. Loading it removes the two records that
    // the array still had.
    CallCdecl(0x635b0, {Archive(true), array});
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{0, 0}));
}

TEST_F(NamedByteListArrayTest, EntriesInsideTheLoadingLoopRunItsRest) {
    SavedPair();
    // The first record was read already: the stream's count and first record skipped.
    for (int entry : {1, 2}) {
        SCOPED_TRACE(entry);
        const uint32_t archive = Archive(true);
        cursor = 4 + 4 + 4 + 2;  // count, four bytes, name, two list bytes
        const uint32_t data = AllocData(40);
        // The array already contains the first record, as it would after one turn of the loop.
        const uint32_t array = MakeArray(data, 1, 1);
        heap_blocks[data] = 40;
        PrepareCall({archive, array});
        GuardFrameEnter(&ctx, 0x19c9d0, 16);
        SetTryState(&ctx, 0);
        // The loop takes its limit from this stack slot, which holds the count of 2 read from the
        // stream.
        WriteGuestU32(ctx.ebp - 0x1c, 2);
        ctx.edi = archive;
        ctx.esi = array;
        // Entry 1 begins with one record counted as done. Entry 2 still has 0 and the two argument
        // words of the first record's read on the stack. Both must go on to read just the second
        // record.
        if (entry == 1) {
            ctx.ebx = 1;
            LookupGuestFunction(0x63640)(&ctx);
        } else {
            ctx.ebx = 0;
            Push(&ctx, ReadGuestU32(array));
            Push(&ctx, archive);
            LookupGuestFunction(0x636a4)(&ctx);
        }
        EXPECT_EQ(ctx.eax, archive);
        // The two arguments remain on the stack, as the caller removes them in this calling
        // convention. What entry 2 pushed in addition must be gone.
        EXPECT_EQ(ctx.esp, kStackTop - 8);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(array + 4), 2u);
        const uint32_t second = ReadGuestU32(array) + 20;
        EXPECT_EQ(ListFields(second), (std::vector<uint32_t>{0x0021, 0, 0x22, 0x0A0A0002, 0x23}));
        EXPECT_EQ(cursor, stream.size());
    }
}

TEST_F(SerialiserTest, GuardFuncletsRethrowTheTextOrAppendTheRoutinesName) {
    constexpr uint32_t kFrame = 0x03E00100;
    struct Funclet {
        uint32_t rethrow, unwind, name;
    };
    for (const Funclet& f : {Funclet{0x636f2, 0x63706, 0x23efd0}, Funclet{0x63f44, 0x63f58, 0x23f0cc},
                             Funclet{0x64000, 0x64014, 0x23f104}, Funclet{0x640af, 0x640c3, 0x23f128}}) {
        SCOPED_TRACE(testing::Message() << std::hex << f.rethrow);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(f.unwind, kFrame, kFrame - 0x60);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name);
        // The name funclet appends its text and rethrows, and a rethrow carries no object.
        EXPECT_EQ(t.object, 0u);
        WriteGuestU32(kFrame - 24, 0x00C0FFEE);
        t = EnterUntilThrow(f.rethrow, kFrame, kFrame - 0x60);
        // The text caught at kFrame - 24 is copied to kFrame - 20, and the address of the copy is
        // thrown.
        EXPECT_EQ(t.object, kFrame - 20);
        EXPECT_EQ(ReadGuestU32(kFrame - 20), 0x00C0FFEEu);
        // 0x14 bytes after its start the rethrow funclet ends and the name funclet begins, as in
        // 0x636f2 and 0x63706. The throwing call is therefore its last instruction.
        EXPECT_EQ(t.return_address, f.rethrow + 0x14);
    }
}

}  // namespace TW_TEST_FILE_ID
