// Memory cache item creation: the window search against the search evaluated over the
// blocks in the test, the eviction, the splits behind and before the item, the no-room
// report, and random sequences of create, lock, unlock, flush and tick with the cache's
// own check after every step.
#include "memory_cache_fixture.h"

#include "guard_pair_check.h"

#include <random>

#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Each creation is predicted from the block list as it stood before the call, then compared with
// what the guest code left behind. The expected run is worked out in the test itself, so an error
// in the guest search cannot hide in its own result.
class MemCacheCreateTest : public MemCacheFixture {
protected:
    void SetUp() override {
        MemCacheFixture::SetUp();
        WriteWideText(0x22a3d8, u"CacheDump");  // the dump's command word, also its stream on no room
    }

    // The two-pointer window search evaluated in the test over the blocks read from guest memory:
    // {start index, end index} of the chosen run, or {-1, -1}.
    std::pair<int, int> ExpectedRun(uint32_t size, uint32_t alignment, uint32_t extra) {
        std::vector<Block> blocks = Blocks();
        int n = static_cast<int>(blocks.size());
        // The end marker, whose record address is at +28, supplies the start address that closes
        // the last block. The lambdas below treat index n as that marker, with cost 0, so a run's
        // end is always the start of the block after it.
        uint32_t end_start = Start(Field(28));
        uint8_t end_segment = Segment(Field(28));
        auto start_of = [&](int i) { return i < n ? blocks[i].start : end_start; };
        auto cost_of = [&](int i) { return i < n ? int64_t{blocks[i].cost} : 0; };
        auto segment_of = [&](int i) { return i < n ? blocks[i].segment : end_segment; };
        // Starting the best at the lock cost, together with the strict comparison below, rules out
        // a run whose costs add up to kLock or more. The sum is 64 bits wide, since several locked
        // costs would overflow 32.
        int64_t sum = 0, best = kLock;
        int best_start = -1, best_end = -1, s = 0;
        for (int e = 0; e < n; ++e) {
            sum += cost_of(e);
            while (s <= n) {  // past the end marker the start block is 0
                // Rounds the start up to the alignment, which must be a power of two: 0x600100
                // with alignment 0x200 becomes 0x6002FF & 0xFFFFFE00 = 0x600200.
                uint32_t aligned = (start_of(s) + alignment - 1) & (0u - alignment);
                // The difference is compared as signed, because rounding up can pass the end of
                // the window. A start aligned to 0x600200 against an end of 0x600180 gives -0x80,
                // which is no room rather than a huge unsigned size.
                if (static_cast<int32_t>(start_of(e + 1) - aligned) < static_cast<int32_t>(size + extra)) break;
                // Strictly less keeps the first of equal sums. Ends are visited in rising order,
                // and starts in rising order for each end, so the lowest end wins and then the
                // lowest start.
                if (sum < best && segment_of(s) == segment_of(e)) {
                    best = sum;
                    best_start = s;
                    best_end = e;
                }
                // The start moves on while the window still has room, so each shorter window with
                // the same end is tried too. A start dropped here is not tried again with a later
                // end.
                sum -= cost_of(s);
                ++s;
            }
        }
        // With no negative cost the search finds the cheapest run of all (lowest end, then
        // lowest start, among equal sums): every pair tried in that order agrees.
        bool negative = false;
        for (const Block& b : blocks) negative |= b.cost < 0;
        if (!negative) {
            int64_t all_best = kLock;
            int all_start = -1, all_end = -1;
            for (int e = 0; e < n; ++e) {
                for (int t = 0; t <= e; ++t) {
                    int64_t run = 0;
                    // Adding each run up afresh is slow, but shares no running sum with the search
                    // above.
                    for (int i = t; i <= e; ++i) run += cost_of(i);
                    uint32_t aligned = (start_of(t) + alignment - 1) & (0u - alignment);
                    bool room = static_cast<int32_t>(start_of(e + 1) - aligned) >= static_cast<int32_t>(size + extra);
                    if (room && segment_of(t) == segment_of(e) && run < all_best) {
                        all_best = run;
                        all_start = t;
                        all_end = e;
                    }
                }
            }
            EXPECT_EQ(std::make_pair(all_start, all_end), std::make_pair(best_start, best_end));
        }
        return {best_start, best_end};
    }

    // Creates and checks the result against the expected run. Returns false on no room.
    bool CreateChecked(uint64_t id, uint32_t size, uint32_t alignment, uint32_t extra) {
        // The blocks, the spare count and the tick are read before the call, because the creation
        // changes the layout they describe.
        std::vector<Block> blocks = Blocks();
        auto [first, last] = ExpectedRun(size, alignment, extra);
        size_t spare_before = SpareList().size();
        uint32_t tick = Field(4);
        logs.clear();
        uint32_t item = 0x0BADBAD0;
        uint32_t aligned = Create(id, size, alignment, extra, &item);
        if (first < 0) {
            EXPECT_EQ(aligned, 0u);
            EXPECT_EQ(item, kItemUnset);  // the word stays as it was
            EXPECT_FALSE(LogsTo(kErrorDevice).empty());
            return false;
        }
        // The item reuses the record of the run's first block, so its address is known beforehand.
        const Block& b = blocks[first];
        EXPECT_EQ(item, b.record);
        uint32_t expected_aligned = (b.start + alignment - 1) & (0u - alignment);
        EXPECT_EQ(aligned, expected_aligned);
        EXPECT_EQ(Id(item), id);
        // A new item starts out locked once: its cost is its size plus kLock. The extra bytes take
        // part in the search but not in the cost.
        EXPECT_EQ(static_cast<uint32_t>(Cost(item)), size + kLock);
        // The stamp holds the low 16 bits of the tick.
        EXPECT_EQ(Stamp(item), static_cast<uint16_t>(tick));
        EXPECT_EQ(Start(item), b.start);  // gaps here stay below 256 bytes
        uint32_t run_end = last + 1 < static_cast<int>(blocks.size()) ? blocks[last + 1].start : Start(Field(28));
        // Splitting off the tail takes a record. It can come from the spare list or from the run
        // itself, which frees last - first records by merging its blocks. With neither, or with no
        // bytes left over, the item reaches to the end of the run.
        bool split = spare_before + (last - first) > 0 && expected_aligned + size < run_end;
        EXPECT_EQ(Start(Next(item)), split ? expected_aligned + size : run_end);
        // The three words from +8 remember the latest creation: id low, id high and record.
        EXPECT_EQ(ReadWords(kCache + 8, 3),
                  (std::vector<uint32_t>{static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), item}));
        // Every used block of the run has been evicted, so its id must no longer be found. Free
        // blocks carry id 0 and are skipped.
        for (int i = first; i <= last; ++i) {
            if (blocks[i].id != 0) {
                EXPECT_EQ(Find(blocks[i].id), 0u) << std::hex << blocks[i].id;
            }
        }
        EXPECT_EQ(Find(id), item);
        return true;
    }
};

TEST_F(MemCacheCreateTest, FirstItemOfAnEmptyCache) {
    Init(0x10000, 16);
    uint32_t base = Field(0x10024);
    // The tick has bits above the low 16, so the record check below shows that only 0x5678 reaches
    // the stamp.
    WriteGuestU32(kCache + 4, 0x00045678);
    WriteGuestU32(kCache + 0x1002c, 41);
    WriteGuestU32(kCache + 0x10030, 5000);
    uint32_t item = 0;
    EXPECT_EQ(Create(0x0123456789ABCDEF, 0x100, 1, 0, &item), base);
    EXPECT_EQ(item, Field(24));
    // The stamp's half and the segment byte written; the padding byte after them left as it was.
    const uint32_t padding = ReadGuestU32(item + 12) & 0xFF000000;
    EXPECT_EQ(ReadWords(item, 8), (std::vector<uint32_t>{0x89ABCDEF, 0x01234567, base, 0x00005678 | padding,
                                                         kLock + 0x100, Next(item), 0,
                                                         0}));
    EXPECT_EQ(Start(Next(item)), base + 0x100);
    EXPECT_EQ(Next(Next(item)), Field(28));
    EXPECT_EQ(Field(0x1002c), 42u);
    // The timing flag is not set by this test, so the two readings contribute nothing and just the
    // constant 34 is taken off.
    EXPECT_EQ(Field(0x10030), 5000u - 34);
    EXPECT_EQ(Field(36 + 4 * Bucket(0x89ABCDEF)), item);
    EXPECT_EQ(Check(), (std::vector<uint32_t>{}));
    EXPECT_TRUE(logs.empty());
    // The next one of the same bucket goes to its chain's head.
    uint32_t second = 0;
    // The id differs from the first in its high word alone. The bucket comes from the low word, so
    // both land in one chain, and the new record links to the old one through +28.
    Create(0x0000000189ABCDEF, 0x80, 1, 0, &second);
    EXPECT_EQ(Field(36 + 4 * Bucket(0x89ABCDEF)), second);
    EXPECT_EQ(ReadGuestU32(second + 28), item);
    EXPECT_EQ(Check(), (std::vector<uint32_t>{}));
}

TEST_F(MemCacheCreateTest, EdgeCases) {
    constexpr uint32_t base = 0x00600000;
    const int32_t locked = static_cast<int32_t>(kLock);
    {
        SCOPED_TRACE("equal sums: the lowest end block, then the lowest start block");
        // With 0x100 bytes wanted, blocks 0 to 1 and blocks 2 to 3 each cost 10, while blocks 1 to
        // 2 cost 20. The first pair ends lower and is taken, so 0xA goes and 0xB stays.
        Layout({{0x80}, {0x80, 0xA, 10}, {0x80, 0xB, 10}, {0x80}}, 1, 2, base);
        uint32_t item = 0;
        EXPECT_EQ(Create(0x99, 0x100, 1, 0, &item), base);
        EXPECT_EQ(item, records[0]);
        EXPECT_EQ(Find(0xA), 0u);
        EXPECT_EQ(Find(0xB), records[2]);
        EXPECT_EQ(SpareList().front(), records[1]);
    }
    {
        SCOPED_TRACE("a run one below the lock cost is taken (at the lock cost there is no room)");
        // The sum kLock - 1 is the highest cost that still passes the strict comparison with
        // kLock.
        Layout({{0x100, 0xA, locked - 1}}, 1, 1, base);
        EXPECT_EQ(Create(0x99, 0x100), base);
        EXPECT_EQ(Find(0xA), 0u);
    }
    {
        SCOPED_TRACE("a negative cost (aged while locked, then unlocked) is the cheapest");
        // Both blocks have room on their own. The second wins with -0x40 against 0x50, which needs
        // a signed comparison.
        Layout({{0x100, 0xA, 0x50}, {0x100, 0xB, -0x40}}, 1, 2, base);
        EXPECT_EQ(Create(0x99, 0x100), base + 0x100);
    }
    {
        SCOPED_TRACE("a run of used and free blocks: records to the spare list from its end backwards");
        // The first four blocks make exactly 0x100 bytes, so no tail is split off and the spare
        // list shows nothing but the merge.
        Layout({{0x40, 0x1, 5}, {0x40}, {0x40, 0x2, 5}, {0x40, 0x3, 5}, {0x40, 0x4, locked}}, 1, 1, base);
        uint32_t old_spare = Field(32), item = 0;
        EXPECT_EQ(Create(0x99, 0x100, 1, 0, &item), base);
        EXPECT_EQ(item, records[0]);
        // Records are pushed to the list's head as 3, 2, 1, which leaves them in rising order in
        // front of the old spare.
        EXPECT_EQ(SpareList(), (std::vector<uint32_t>{records[1], records[2], records[3], old_spare}));
        EXPECT_EQ(Next(item), records[4]);
        for (uint64_t id : {1, 2, 3}) EXPECT_EQ(Find(id), 0u);
        EXPECT_EQ(Check(), (std::vector<uint32_t>{}));
    }
    {
        SCOPED_TRACE("a run never spans two segments");
        Init(0x8000, 16, 0, 0x4000);
        logs.clear();
        // 0x3000 + 0x1001 is one byte more than a 0x4000 segment. The cache has 0x8000 free bytes
        // in all, so only the segment boundary can refuse it; with 0x1000 the request fills the
        // segment exactly.
        EXPECT_EQ(Create(0x99, 0x3000, 1, 0x1001), 0u);
        const uint32_t created = Create(0x99, 0x3000, 1, 0x1000);
        EXPECT_EQ(created, Field(0x10024));
        CallThiscall(kExit, kCache, {1});
    }
    // The two rounds sit on either side of the limit at which the gap before an aligned item
    // becomes a block of its own.
    for (uint32_t gap : {0xFFu, 0x100u}) {
        SCOPED_TRACE(gap);
        // A locked lead block puts the free block's start `gap` bytes below an aligned address.
        uint32_t alignment = gap == 0xFF ? 0x100 : 0x200;
        uint32_t lead = gap == 0xFF ? 1 : 0x100;
        Layout({{lead, 0x7, locked}, {0x1000}}, 1, 2, base);
        logs.clear();
        uint32_t item = 0;
        uint32_t aligned = Create(0x99, 0x100, alignment, 0, &item);
        EXPECT_EQ(aligned, base + lead + gap);
        EXPECT_EQ(item, records[1]);
        if (gap == 0xFF) {
            EXPECT_EQ(Start(item), base + lead);  // the gap stays inside the item
            EXPECT_TRUE(logs.empty());
        } else {
            EXPECT_EQ(Start(item), aligned);
            // The word at +24 links to the previous block, here the free block just made from the
            // gap. This split is also reported once to the error device.
            uint32_t before = ReadGuestU32(item + 24);
            EXPECT_EQ(Start(before), base + lead);
            EXPECT_EQ(Id(before), 0u);
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0].args[0], kErrorDevice);
            EXPECT_EQ(logs[0].args[1], 0x22a494u);
            EXPECT_EQ(logs[0].return_address, 0x14946u);
        }
        EXPECT_EQ(Start(Next(item)), aligned + 0x100);
        EXPECT_EQ(Check(), (std::vector<uint32_t>{}));
    }
    {
        SCOPED_TRACE("no spare record: nothing is split off");
        // The gap is 0x100 bytes, enough for a split, but there is no record to describe it and a
        // run of one block frees none. The item therefore keeps both the gap and the tail, and
        // nothing is logged.
        Layout({{0x100, 0x7, locked}, {0x1000}}, 1, 0, base);
        logs.clear();
        uint32_t item = 0;
        EXPECT_EQ(Create(0x99, 0x100, 0x200, 0x40, &item), base + 0x200);
        EXPECT_EQ(Start(item), base + 0x100);
        EXPECT_EQ(Next(item), Field(28));
        EXPECT_TRUE(logs.empty());
        EXPECT_EQ(Check(), (std::vector<uint32_t>{}));
    }
    {
        SCOPED_TRACE("the extra bytes stay free behind the item");
        Layout({{0x100}}, 1, 1, base);
        // 0x80 + 0x80 just fits the block, yet the item takes only its own 0x80. The second
        // request cannot evict it, since a new item is locked.
        EXPECT_EQ(Create(0x99, 0x80, 1, 0x80), base);
        EXPECT_EQ(Create(0x98, 0x80, 1, 0x81), 0u);
    }
}

// With the timing flag set, +0x10030 gains the closing reading less the opening one less 34,
// from the low words of the time-stamp counter.
TEST_F(MemCacheCreateTest, CycleTimingWithTheFlagSet) {
    // The high words differ between the readings, so the expected 0x500 comes out only if the low
    // words alone are subtracted.
    static const uint64_t stamps[] = {0x0000000700001000, 0x0000000800001500};
    static size_t next_stamp;
    // The counter is static so that the lambda needs no capture, and must therefore be reset by
    // hand before use.
    next_stamp = 0;
    GuestTimestampOverride = [] { return stamps[next_stamp++ % 2]; };
    WriteGuestU32(kTimingFlag, 0x00010000);
    Layout({{0x1000}}, 1, 1);
    WriteGuestU32(kCache + 0x10030, 5000);
    Create(0x99, 0x100);
    GuestTimestampOverride = nullptr;
    // Two readings are taken, one at the opening and one at the close.
    EXPECT_EQ(next_stamp, 2u);
    EXPECT_EQ(Field(0x10030), 5000u + 0x500 - 34);
}

TEST_F(MemCacheCreateTest, NoRoomListsTheBlocksAndReports) {
    constexpr uint32_t base = 0x00600000;
    const int32_t locked = static_cast<int32_t>(kLock);
    // The request needs 0x170 + 0x10 = 0x180 bytes. Block 2 has room by itself but costs kLock +
    // 7, and block 3 is cheap but has just 0x40 bytes.
    Layout({{0x100, 0x21, locked}, {0x80}, {0x200, 0x42, locked + 7}, {0x40, 0x63, 9}}, 1, 2, base);
    uint32_t out = AllocData(4);
    WriteGuestU32(out, 0x5E5E5E5E);
    WriteGuestU32(kCache + 0x10030, 100);
    logs.clear();
    // Blocks 0 and 1 have room, but their sum is exactly the lock cost.
    EXPECT_EQ(CallThiscall(kCreate, kCache, {0x00ABCDEF, 0x7, out, 0x170, 8, 0x10}), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x5E5E5E5Eu);
    std::vector<RecordedCall> listing = LogsTo(kLogDevice);
    // The listing has one line for each of the four blocks.
    ASSERT_EQ(listing.size(), 4u);
    EXPECT_EQ(listing[0].return_address, 0x143bcu);
    std::vector<RecordedCall> errors = LogsTo(kErrorDevice);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].return_address, 0x1484bu);
    // The id goes out high word first, then size, extra and alignment. The last three agree with
    // the two locked blocks, their 0x100 + 0x200 = 0x300 bytes, and the 0x3C0 bytes of all four
    // blocks.
    EXPECT_EQ(errors[0].args, (std::vector<uint32_t>{kErrorDevice, 0x22a4c8, 0x7, 0x00ABCDEF, 0x170, 0x10, 8, 2,
                                                     0x300, 0x3C0}));
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(Field(0x10030), 100u);  // the closing reading is not taken
    EXPECT_EQ(Check(), (std::vector<uint32_t>{}));
}

TEST_F(MemCacheCreateTest, Assertions) {
    struct Case { const char* name; bool initialised; uint64_t id; uint32_t size; uint32_t line, expression, ret; };
    const Case cases[] = {
        {"not initialised", false, 0x5, 0x10, 452, 0x22a580, 0x146e0},
        {"size 0", true, 0x5, 0, 453, 0x22a570, 0x146fc},
        {"size negative", true, 0x5, 0x80000000, 453, 0x22a570, 0x146fc},
        {"id 0", true, 0, 0x10, 454, 0x22a568, 0x1471b},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Layout({{0x100}}, 1, 2);
        // Clearing the cache's first word after the layout is built makes it count as not
        // initialised, with everything else in place.
        if (!k.initialised) WriteGuestU32(kCache, 0);
        asserts.clear();
        Create(k.id, k.size);
        // This one stops the test on failure, because the next lines read asserts[0].
        ASSERT_GE(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{k.expression, kSourceFile, k.line}));
        EXPECT_EQ(asserts[0].return_address, k.ret);
        EXPECT_EQ(asserts.size(), 1u);
    }
}

// Random sequences over small caches; the check after every step finds nothing.
TEST_F(MemCacheCreateTest, RandomSequencesKeepTheCacheConsistent) {
    struct Config { uint32_t size, records, segment; };
    for (const Config& config : {Config{0x4000, 48, 0}, Config{0x4000, 64, 0x1000}, Config{0x6000, 24, 0x2000}}) {
        SCOPED_TRACE(config.segment);
        // The seed comes from the configuration, so a failing step can be reached again by running
        // the same sequence.
        std::mt19937 rng(config.size ^ config.records ^ config.segment);
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        Init(config.size, config.records, 0, config.segment);
        // The ids expected in the cache. It is kept beside the cache and compared with the hash
        // chains after each step that runs to the end.
        std::set<uint64_t> ids;
        std::map<uint64_t, int> held;  // locks the test holds, by id
        auto random_id = [&]() -> uint64_t {
            // Few low words, so that chains hold several ids.
            const uint64_t high = pick(4);  // then the low word's two parts, in order
            const uint32_t page = pick(6), offset = pick(3);
            // Six pages, three offsets and four high words give 72 ids. The added 1 keeps an id
            // from being 0, which marks a free block.
            return high << 32 | (0x1000u * page + offset + 1);
        };
        // Returns 0 when no item is in the wanted state; the callers rely on 0 not being a real
        // id.
        auto any_id = [&](bool want_locked) -> uint64_t {
            std::vector<uint64_t> c;
            for (uint64_t id : ids)
                if ((Cost(Find(id)) >= static_cast<int32_t>(kLock)) == want_locked) c.push_back(id);
            return c.empty() ? 0 : c[pick(static_cast<uint32_t>(c.size()))];
        };
        for (int step = 0; step < 1500; ++step) {
            SCOPED_TRACE(step);
            uint32_t op = pick(100);
            if (op < 50) {
                uint64_t id = random_id();
                if (ids.count(id)) continue;
                uint32_t size = 1 + pick(0xC00);
                // Alignments are 1, 4, 16 or 64, so a gap stays below 256 bytes, as CreateChecked
                // expects of the item's start.
                uint32_t alignment = 1u << (2 * pick(4));
                uint32_t extra = pick(3) == 0 ? 0x40 : 0;
                // The run is worked out here as well, because the blocks it names are gone after
                // the creation and their ids must leave the set. Erasing id 0 for a free block
                // does nothing.
                std::pair<int, int> run = ExpectedRun(size, alignment, extra);
                std::vector<Block> blocks = Blocks();
                if (CreateChecked(id, size, alignment, extra)) {
                    for (int i = run.first; i <= run.second; ++i) ids.erase(blocks[i].id);
                    ids.insert(id);
                    held[id] = 1;
                }
            } else if (op < 58) {
                if (uint64_t id = any_id(false)) {
                    WriteGuestU32(Find(id) + 16, Cost(Find(id)) + kLock);
                    // Ageing can bring a held item's cost below kLock, so the item picked here may
                    // already have an entry and the count is raised rather than set.
                    held[id] += 1;
                }
            } else if (op < 68) {
                // A user lets go of a lock it holds, whatever ageing left of the cost: it may go negative.
                if (!held.empty()) {
                    auto it = std::next(held.begin(), pick(static_cast<uint32_t>(held.size())));
                    WriteGuestU32(Find(it->first) + 16, Cost(Find(it->first)) - kLock);
                    if (--it->second == 0) held.erase(it);
                }
            } else if (op < 88) {
                Tick();
            } else if (op < 93) {
                uint64_t id = pick(3) == 0 ? random_id() : any_id(false);
                // Locked items are left out of the single flush. An id that is not in the cache
                // goes through, and must change nothing.
                if (id == 0 || (ids.count(id) && Cost(Find(id)) >= static_cast<int32_t>(kLock))) continue;
                Flush(id, 0xFFFFFFFF, 0);
                // Only this id is removed from the set, so the comparison at the end of the step
                // also shows that items sharing its low word stayed.
                ids.erase(id);
            } else if (op < 98) {
                const uint32_t masks[] = {0xFFFF0000, 0x0000FFFF, 0xFFFFFF00, 0x0000F000};
                uint32_t mask = masks[pick(4)];
                uint64_t id = random_id();
                Flush(id, mask, 1);
                for (auto it = ids.begin(); it != ids.end();) {
                    bool match = ((static_cast<uint32_t>(*it) ^ static_cast<uint32_t>(id)) & mask) == 0;
                    // Whether a match was freed is taken from the cache here, as locked ones may
                    // stay. The loop below then checks that no unlocked match was left.
                    bool freed = match && Find(*it) == 0;
                    it = freed ? ids.erase(it) : std::next(it);
                }
                // Every unlocked match is gone.
                for (const Block& b : Blocks()) {
                    bool match = ((static_cast<uint32_t>(b.id) ^ static_cast<uint32_t>(id)) & mask) == 0;
                    EXPECT_FALSE(b.id != 0 && match && b.cost < static_cast<int32_t>(kLock));
                }
            } else {
                bool any_locked = any_id(true) != 0;
                size_t before = asserts.size();
                // Id 0 flushes every unlocked item whatever the mask, which is random here. The
                // last argument is 1 when locked items exist, and no assertion may be raised
                // either way.
                Flush(0, rng(), any_locked ? 1 : 0);
                EXPECT_EQ(asserts.size(), before);
                std::set<uint64_t> left;
                for (const Block& b : Blocks())
                    if (b.id) left.insert(b.id);
                for (uint64_t id : left) EXPECT_GE(Cost(Find(id)), static_cast<int32_t>(kLock));
                ids = left;
            }
            ASSERT_EQ(Check(), (std::vector<uint32_t>{}));
            ExpectConsistent();
            std::set<uint64_t> hashed;
            for (const auto& [id, record] : Hashed()) hashed.insert(id);
            ASSERT_EQ(hashed, ids);
            // A held item whose cost has aged below kLock can still be evicted or flushed. Its
            // entry is dropped here, or a later unlock would write through a record that is not
            // found.
            for (auto it = held.begin(); it != held.end();) it = ids.count(it->first) ? std::next(it) : held.erase(it);
            // EXPECT failures do not stop a test, so the sequence ends here at the first bad step
            // instead of piling up errors that follow from it.
            if (HasFailure()) return;
        }
        CallThiscall(kExit, kCache, {1});
    }
}

// Entries: 0x14685 the prologue at the push of the handler; 0x14788 the window comparison;
// 0x1490c the insertion behind the item; 0x14985 the closing reading.
TEST_F(MemCacheCreateTest, SecondaryEntries) {
    constexpr uint32_t base = 0x00600000;
    // Builds the stack as the function has it at the entry. With open set the guard frame is in
    // place and the cache pointer is stored at ebp - 20; otherwise only the first push after the
    // frame pointer has been made.
    auto frame = [&](uint32_t out, bool open) {
        PrepareCall({0x99, 0, out, 0x100, 1, 0});
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        if (open) {
            guest::GuardFrameOpen(&ctx, 0x1996a0, 28);
            guest::SetTryState(&ctx, 0);
            WriteGuestU32(ctx.ebp - 20, kCache);
        } else {
            guest::Push(&ctx, 0xFFFFFFFF);
        }
    };
    uint32_t out = AllocData(4);
    {
        SCOPED_TRACE("0x14685");
        Layout({{0x1000}}, 1, 2, base);
        frame(out, false);
        ctx.ecx = kCache;
        LookupGuestFunction(0x14685)(&ctx);
        EXPECT_EQ(ctx.eax, base);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(Find(0x99), records[0]);
    }
    // 0x14788 with esi = ecx = block 1 (the window, sum 0x200) and a best of `best` at block 0.
    auto compare_entry = [&](uint32_t best) {
        frame(out, true);
        // The sum and the best are 64-bit values kept as low and high words, at ebp - 40 and ebp -
        // 28.
        WriteGuestU32(ctx.ebp - 40, 0x200);
        WriteGuestU32(ctx.ebp - 36, 0);
        WriteGuestU32(ctx.ebp - 28, best);
        WriteGuestU32(ctx.ebp - 24, 0);
        WriteGuestU32(ctx.ebp - 32, records[0]);
        ctx.edi = records[0];
        ctx.esi = records[1];
        ctx.ecx = records[1];
        LookupGuestFunction(0x14788)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
    };
    {
        SCOPED_TRACE("0x14788");
        // The window [1, 1] (0x200) beats [0, 0] (0x300); then [2, 2] (free) beats it.
        Layout({{0x100, 0x5, 0x300}, {0x100, 0x6, 0x200}, {0x100}}, 1, 2, base);
        uint32_t count = Field(0x1002c);
        compare_entry(0x300);
        EXPECT_EQ(ctx.eax, base + 0x200);
        EXPECT_EQ(ReadGuestU32(out), records[2]);
        // The creation count is raised before this entry, so entering here leaves it alone.
        EXPECT_EQ(Field(0x1002c), count);
    }
    {
        SCOPED_TRACE("0x14788 with a best run preset cheaper than any window");
        Layout({{0x100, 0x5, 0x300}, {0x100, 0x6, 0x200}, {0x100, 0x7, 0x100}}, 1, 2, base);
        compare_entry(0x50);
        // Neither window's cost, 0x200 or 0x100, is below the preset 0x50, so block 0 stays
        // chosen. This shows that the entry carries on from the state in the frame.
        EXPECT_EQ(ctx.eax, base);  // a search from the start would take block 2
        EXPECT_EQ(ReadGuestU32(out), records[0]);
    }
    {
        SCOPED_TRACE("0x1490c");
        Layout({{0x1000, 0x99, static_cast<int32_t>(kLock) + 0x100}}, 1, 2, base);
        frame(out, true);
        ctx.edi = records[0];
        ctx.esi = base + 0x10;           // the aligned address
        ctx.eax = base + 0x300;          // the free block's start
        ctx.edx = base + 0x1000;
        LookupGuestFunction(0x1490c)(&ctx);
        EXPECT_EQ(ctx.eax, base + 0x10);
        // The tail from base + 0x300 becomes the block after the item, and the steps behind it
        // still run: the out word and the latest creation are written.
        EXPECT_EQ(Start(Next(records[0])), base + 0x300);
        EXPECT_EQ(ReadGuestU32(out), records[0]);
        EXPECT_EQ(ReadWords(kCache + 8, 3), (std::vector<uint32_t>{0x99, 0, records[0]}));
    }
    {
        SCOPED_TRACE("0x14985");
        frame(out, true);
        WriteGuestU32(kCache + 0x10030, 500);
        ctx.esi = 0x00ABC000;
        LookupGuestFunction(0x14985)(&ctx);
        // The closing step hands back the aligned address from esi unchanged.
        EXPECT_EQ(ctx.eax, 0x00ABC000u);
        EXPECT_EQ(Field(0x10030), 500u - 34);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
}

TEST_F(MemCacheCreateTest, GuardFunclets) {
    CheckGuardPair([this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); }, history, {0x14991, 0x149a5, -0x28, -0x24, 0x22a470});
}

}  // namespace TW_TEST_FILE_ID
