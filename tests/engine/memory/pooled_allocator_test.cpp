// The pooled allocator over a small stand-in for the system library's virtual memory.
#include <cstring>
#include <map>
#include <random>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kCheck = 0x173040, kInit = 0x173190, kMalloc = 0x1732e0, kRealloc = 0x173570, kFree = 0x173700,
                   kDumpStats = 0x173850;
// The size is the sum of the parts the tests address: one vtable word, 49 classes of 12 bytes from
// offset 4, a three-word pseudo-class at 592, 256 table pointers at 604, 32769 size-to-class words
// at 1628, and the initialised flag at 132704. 1628 + 4 * 32769 = 132704, and the flag's four
// bytes make 132708.
constexpr uint32_t kAllocator = 0x29be28, kAllocatorSize = 132708;
constexpr uint32_t kAssertFail = 0x31720, kLogf = 0x2f910, kLocalize = 0x318d0, kCommit = 0x17d0ae,
                   kRelease = 0x17d0dc;
constexpr uint32_t kVmBase = 0x10000000;
constexpr uint32_t kLogDevice = 0x0A10DE40, kErrorDevice = 0x0E440000;

// Thrown by the fake assertion routine with the three words the guest passed. The throw leaves the
// guest routine at the failed check, so nothing after that check runs and the record stays as the
// test broke it.
struct AssertFailed {
    uint32_t expression, file, line;
};

// Each case gets a zeroed and freshly initialised allocator whose calls for memory, logging,
// localisation and assertion end in host fakes. The fakes record what they were asked for, and the
// flags below make them refuse a request or pass the guards, so a case sets a flag, calls a
// routine and then reads the records.
class PooledAllocatorTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        uint32_t vtable = AllocData(16);
        WriteWords(vtable, {kMalloc, kRealloc, kFree});
        // The allocator as the image holds it, not yet initialised: guest memory outlives a
        // case, and the init below asserts on a second call.
        std::memset(GuestPtr(kAllocator), 0, kAllocatorSize);
        WriteWords(kAllocator, {vtable});
        WriteWords(0x296190, {kLogDevice, kErrorDevice});
        WriteDouble(0x260e20, 100.25);  // not 100: a compiled-in percentage shows
        Fake(kAssertFail, [this](GuestContext* c) -> void {
            if (pass_guards_on_assert) PassHostGuards(c);
            throw AssertFailed{ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)};
        });
        // The size is recorded before any refusal, so commits also lists the requests that failed.
        Fake(kCommit, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) -> uint32_t {
                 EXPECT_EQ(a[0], 0u);
                 EXPECT_EQ(a[2], 0x1000u);
                 EXPECT_EQ(a[3], 4u);
                 commits.push_back(a[1]);
                 if (pass_guards_on_commit) PassHostGuards(c);
                 if (refuse_commit || a[1] == refused_bytes) return 0;
                 // Every range takes whole 64 KB units, because Record() finds a block by the
                 // upper 16 bits of its address and two ranges in one unit would share a record. A
                 // request of 65530 advances the cursor by 65536, one of 102400 by 131072.
                 uint32_t bytes = (a[1] + 0xFFFF) & ~0xFFFFu;
                 uint32_t base = vm_cursor;
                 vm_cursor += bytes;
                 CommitGuestRange(base, bytes);
                 // A fill that is not zero lets a case tell bytes nobody has written from copied
                 // ones; MovesCopyTheOldBlocksOwnSize looks for it.
                 std::memset(GuestPtr(base), 0xEE, bytes);
                 // The requested size is kept, not the rounded one, so that a pool table can be
                 // recognised later by its 8192 bytes.
                 ranges[base] = a[1];
                 return base;
             }));
        Fake(kRelease, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) -> uint32_t {
                 if (pass_guards_on_release) PassHostGuards(c);
                 EXPECT_EQ(a[1], 0u);
                 EXPECT_EQ(a[2], 0x8000u);
                 releases.push_back(a[0]);
                 // Succeeds only for the base of a range still held; a second release of the same
                 // base returns 0.
                 return ranges.erase(a[0]) ? 1 : 0;
             }));
        Fake(kLogf, [this](GuestContext* c) {
            if (pass_guards_on_log) PassHostGuards(c);
            // Ten words are read however few the call passed, so in the shorter calls the last
            // ones are whatever lay on the stack. The cases compare only the leading words that
            // belong to the line.
            lines.push_back(ReadWords(c->esp + 4, 10));
            // Drops the return address alone; the arguments stay for the caller to remove, as
            // their number varies.
            c->esp += 4;
        });
        Fake(kLocalize, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x260c60u);
                 EXPECT_EQ(a[1], 0x229908u);
                 return 0x0CAFE000u;
             }));
        // Comes after the fakes and the zeroing: init asserts if the flag at 132704 is already
        // set.
        CallThiscall(kInit, kAllocator);
    }

    uint32_t Malloc(uint32_t size) { return CallThiscall(kMalloc, kAllocator, {size, 0x2295b8}); }
    uint32_t Realloc(uint32_t a, uint32_t size) { return CallThiscall(kRealloc, kAllocator, {a, size, 0x2295b8}); }
    void Free(uint32_t a) { CallThiscall(kFree, kAllocator, {a}); }
    void Check() { CallThiscall(kCheck, kAllocator); }
    // Finds a block's 32-byte record in two steps: the top address byte picks a table pointer, the
    // next byte a record in that table. 0x10012345 uses pointer 0x10 and record 1, at byte 32. A
    // table is 256 * 32 = 8192 bytes. The words used here are requested size (0), committed size
    // (4), blocks in use (8), base (12), class (16), first free run (20) and back link (28). The
    // table must exist, or the read goes to a small address near 0.
    uint32_t Record(uint32_t a) {
        return ReadGuestU32(kAllocator + 604 + 4 * (a >> 24)) + 32 * ((a >> 16) & 0xFF);
    }
    // Valid for i from 0 to 48. A class holds the head of its pools with free blocks, the head of
    // its full pools, and its block size, in that order.
    uint32_t ClassOf(uint32_t i) { return kAllocator + 4 + 12 * i; }

    // Only moves up, so a released address is never handed out again and a moved large block is
    // sure to have a new one.
    uint32_t vm_cursor = kVmBase;
    bool refuse_commit = false;
    uint32_t refused_bytes = 0;  // commits of exactly this size fail
    // An exception other than a thrown text passes the routines' guards at these calls.
    bool pass_guards_on_assert = false, pass_guards_on_commit = false, pass_guards_on_release = false,
         pass_guards_on_log = false;
    std::map<uint32_t, uint32_t> ranges;
    std::vector<uint32_t> commits, releases;
    std::vector<std::vector<uint32_t>> lines;
};

TEST_F(PooledAllocatorTest, SizeClassesAndTheirEdges) {
    // Block sizes: four per power of two.
    const uint32_t sizes[] = {8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64};
    // Class i has blocks of (8 + 2 * (i % 4)) << (i / 4) bytes: class 5 gives 10 << 1 = 20, and
    // class 48 gives 8 << 12 = 32768, the largest.
    for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(ReadGuestU32(ClassOf(i) + 8), sizes[i]);
    EXPECT_EQ(ReadGuestU32(ClassOf(48) + 8), 32768u);
    EXPECT_EQ(ReadGuestU32(0x296438), 4096u);
    // Each size maps to the smallest class that holds it, and 0 shares class 0 with 1 to 8. 65 is
    // the first size past the 64-byte class 12, so it goes to class 13.
    struct Row {
        uint32_t size, class_index;
    } rows[] = {{0, 0}, {1, 0}, {8, 0}, {9, 1}, {10, 1}, {11, 2}, {65, 13}, {32767, 48}, {32768, 48}};
    for (const Row& r : rows)
        EXPECT_EQ(ReadGuestU32(kAllocator + 1628 + 4 * r.size), ClassOf(r.class_index)) << r.size;

    uint32_t a = Malloc(0), b = Malloc(8);
    EXPECT_EQ(ReadGuestU32(Record(a) + 16), ClassOf(0));
    EXPECT_EQ(a - b, 8u);  // highest block first, then downwards
    EXPECT_EQ(a, ReadGuestU32(Record(a) + 12) + 65536 - 8);

    // Two blocks of 32768 fill a 64 KB pool exactly, the upper half going out first, so the second
    // call is the one that moves the pool to the full list.
    uint32_t c = Malloc(32768), d = Malloc(32768);
    EXPECT_EQ(c - d, 32768u);
    EXPECT_EQ(ReadGuestU32(ClassOf(48)), 0u);  // both blocks out: the pool is on the full list
    EXPECT_EQ(ReadGuestU32(ClassOf(48) + 4), Record(c));

    commits.clear();
    // One byte more than the largest class gets a range of its own, rounded up to 4096: 32769
    // becomes 9 * 4096 = 36864. There is no second commit, since the table for this top address
    // byte was made by the earlier calls.
    uint32_t large = Malloc(32769);
    EXPECT_EQ(commits, std::vector<uint32_t>{36864});
    // The third word is compared with itself, so the case makes no demand on it for a large block.
    // The last word points to the pseudo-class at 592 instead of one of the 49 classes.
    EXPECT_EQ(ReadWords(Record(large), 5),
              (std::vector<uint32_t>{32769, 36864, ReadGuestU32(Record(large) + 8), large, kAllocator + 592}));
    Check();
}

TEST_F(PooledAllocatorTest, ATenBytePoolHolds6553BlocksAndIsReleasedWhenEmptied) {
    commits.clear();
    uint32_t first = Malloc(10);
    // 65536 / 10 leaves 6 bytes over, so the pool asks for 6553 * 10 = 65530 bytes; its record
    // still gives 65536 as committed. Blocks go out from the top, the first at index 6552 and the
    // last at the base.
    ASSERT_EQ(commits, (std::vector<uint32_t>{65530, 8192}));  // the pool and its table
    uint32_t pool = Record(first), base = ReadGuestU32(pool + 12);
    EXPECT_EQ(ReadWords(pool, 3), (std::vector<uint32_t>{65530, 65536, 1}));
    EXPECT_EQ(first, base + 10 * 6552);
    std::vector<uint32_t> blocks{first};
    for (int i = 1; i < 6553; ++i) blocks.push_back(Malloc(9));
    EXPECT_EQ(blocks.back(), base);
    EXPECT_EQ(commits.size(), 2u);
    EXPECT_EQ(ReadGuestU32(ClassOf(1) + 4), pool);  // full
    Check();
    // Needs one commit only: the new pool's record lies in the table that the first pool brought
    // in.
    Malloc(10);  // a second pool
    EXPECT_EQ(commits.size(), 3u);
    Free(blocks[100]);
    EXPECT_EQ(ReadGuestU32(ClassOf(1)), pool);  // back on the free list, at its head
    Check();
    for (uint32_t b : blocks) Free(b);
    EXPECT_EQ(releases, std::vector<uint32_t>{base});
    Check();
}

TEST_F(PooledAllocatorTest, ReallocationKeepsOrMovesAsTheSizesSay) {
    // A large block stays put while the new size is at most the committed bytes and at least two
    // thirds of them. For 102400 that bound is 68266.67, so 68267 stays and 68266 moves.
    uint32_t large = Malloc(100000);  // 102,400 committed
    EXPECT_EQ(Realloc(large, 102400), large);  // grows within the committed bytes
    EXPECT_EQ(ReadGuestU32(Record(large)), 102400u);
    EXPECT_EQ(Realloc(large, 68267), large);  // 2/3 of 102,400 rounded up still fits
    for (uint32_t i = 0; i < 68267; ++i) WriteGuestU8(large + i, static_cast<uint8_t>(i * 13));
    uint32_t moved = Realloc(large, 68266);  // below two thirds: moves
    EXPECT_NE(moved, large);
    EXPECT_EQ(releases, std::vector<uint32_t>{large});
    for (uint32_t i = 0; i < 68266; ++i) ASSERT_EQ(ReadGuestU8(moved + i), static_cast<uint8_t>(i * 13)) << i;

    uint32_t block = Malloc(40);
    WriteText(block, "thirty-nine characters and a terminator");
    // Sizes 33 to 40 share the 40-byte class, so the address holds; 20 has a class of its own and
    // the block moves, taking its first 20 bytes along.
    EXPECT_EQ(Realloc(block, 33), block);  // still class 40
    uint32_t smaller = Realloc(block, 20);
    EXPECT_NE(smaller, block);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(GuestPtr(smaller)), 20), "thirty-nine characte");
    // A null address with size 0 gives null, a null address with a size allocates, and a block
    // with size 0 gives null back.
    EXPECT_EQ(Realloc(0, 0), 0u);
    uint32_t fresh = Realloc(0, 7);
    EXPECT_EQ(ReadGuestU32(Record(fresh) + 16), ClassOf(0));
    EXPECT_EQ(Realloc(fresh, 0), 0u);
    Check();
}

TEST_F(PooledAllocatorTest, RandomCallsKeepEveryBlockAndEveryList) {
    // A fixed seed gives the same run of calls each time, so a failure can be repeated.
    std::mt19937 random(7103);
    // The model of what should be live. Every block is filled with its own byte value over its
    // requested size, so a write by the allocator or through an overlapping block shows when the
    // block is next checked.
    std::map<uint32_t, std::pair<uint32_t, uint8_t>> live;  // address -> size, fill byte
    auto fill = [](uint32_t a, uint32_t n, uint8_t v) { std::memset(GuestPtr(a), v, n); };
    auto intact = [](uint32_t a, uint32_t n, uint8_t v) {
        for (uint32_t i = 0; i < n; ++i)
            if (ReadGuestU8(a + i) != v) return false;
        return true;
    };
    // The ranges crowd the edges: the first includes 0, the third reaches 32769, one past the
    // largest class, and the last runs from 30000 to 99999 across the border between pool blocks
    // and large ones.
    auto size = [&]() -> uint32_t {
        switch (random() % 4) {
            case 0: return random() % 64;
            case 1: return random() % 2048;
            case 2: return random() % 32770;
            default: return 30000 + random() % 70000;
        }
    };
    for (int batch = 0; batch < 30; ++batch) {
        for (int i = 0; i < 150; ++i) {
            uint32_t op = random() % 3;
            if (op == 0 || live.empty()) {
                uint32_t n = size();
                uint32_t a = Malloc(n);
                ASSERT_NE(a, 0u);
                uint8_t v = static_cast<uint8_t>(random());
                fill(a, n, v);
                live[a] = {n, v};
                continue;
            }
            auto it = std::next(live.begin(), random() % live.size());
            // Copies the entry, so the address and the old size and fill remain usable after the
            // erase below.
            auto [a, old] = *it;
            ASSERT_TRUE(intact(a, old.first, old.second)) << std::hex << a;
            // Taken out before the call, as a reallocation may return the same address, which is
            // then entered anew with its new size and fill.
            live.erase(it);
            if (op == 1) {
                Free(a);
            } else {
                uint32_t n = size();
                uint32_t b = Realloc(a, n);
                // Size 0 frees the block, so it must not go back into the model; the count of
                // ranges at the end would show one that was kept.
                if (n == 0) {
                    EXPECT_EQ(b, 0u);
                    continue;
                }
                // Only the smaller of the two sizes has to survive. Growing from 10 to 50 checks
                // 10 bytes, shrinking from 50 to 10 checks 10 as well.
                ASSERT_TRUE(intact(b, std::min(n, old.first), old.second));
                uint8_t v = static_cast<uint8_t>(random());
                fill(b, n, v);
                live[b] = {n, v};
            }
        }
        Check();
        // No two live blocks overlap.
        uint32_t end = 0;
        // The map is ordered by address, so comparing each block with the end of the one before it
        // covers all pairs.
        for (auto& [a, s] : live) {
            ASSERT_GE(a, end);
            end = a + s.first;
        }
    }
    for (auto& [a, s] : live) Free(a);
    Check();
    for (auto& [base, bytes] : ranges) EXPECT_EQ(bytes, 8192u) << std::hex << base;  // only pool tables stay
}

TEST_F(PooledAllocatorTest, CheckAssertsOnBrokenListsAndInitOnASecondCall) {
    uint32_t a = Malloc(16);
    uint32_t pool = Record(a);
    // Breaks the back link of the class's only pool. The right value, put back below, is the
    // address of class 4 itself, whose first word is the list head that points to this pool.
    WriteGuestU32(pool + 28, 0x1234);
    try {
        Check();
        // Reached only if the check returns; without it a check that asserts nothing would pass
        // the case.
        ADD_FAILURE() << "no assertion";
    } catch (const AssertFailed& f) {
        EXPECT_EQ(f.line, 364u);
        EXPECT_EQ(f.expression, 0x260ba4u);
        EXPECT_EQ(f.file, 0x260bbcu);
    }
    WriteGuestU32(pool + 28, ClassOf(4));
    uint32_t run = ReadGuestU32(pool + 20);
    // This damage need not be repaired: the init call below stops at the flag set in SetUp, and
    // the next case zeroes the record.
    WriteGuestU32(run + 4, 0);
    try {
        Check();
        ADD_FAILURE() << "no assertion";
    } catch (const AssertFailed& f) {
        EXPECT_EQ(f.line, 367u);
    }
    try {
        CallThiscall(kInit, kAllocator);
        ADD_FAILURE() << "no assertion";
    } catch (const AssertFailed& f) {
        EXPECT_EQ(f.line, 381u);
        EXPECT_EQ(f.expression, 0x260c2cu);
    }
}

TEST_F(PooledAllocatorTest, InitClearsThePseudoClassWholly) {
    WriteGuestU32(kAllocator + 132704, 0);  // as before the first call
    // Values that are not zero, so that a word init leaves alone shows up.
    WriteWords(kAllocator + 592, {0xA1, 0xA2, 0xA3});
    CallThiscall(kInit, kAllocator);
    EXPECT_EQ(ReadWords(kAllocator + 592, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(ClassOf(48) + 8), 32768u);
}

// The guard funclets, entered as the frame handler would: each name funclet adds its
// routine's name (the reallocation's also its arguments from the frame) and rethrows; each
// rethrow funclet throws the caught text again.
TEST_F(PooledAllocatorTest, GuardFunclets) {
    Fake(kHistoryAppend, Recorder(5, &history));
    const uint32_t frame = kStackTop - 0x400;
    // Stands in for the reallocation's three arguments above its frame pointer: address, new size
    // and tag. Its name funclet reads them from here.
    WriteWords(frame + 8, {0xADD0, 0x512E, 0x7A6});
    for (auto [entry, name] : {std::pair{0x173153u, 0x260b44u}, std::pair{0x1732b9u, 0x260bd8u},
                               std::pair{0x173505u, 0x260c38u}, std::pair{0x173832u, 0x260cb0u},
                               std::pair{0x173a6au, 0x260d28u}}) {
        history.clear();
        EnterUntilThrow(entry, frame, frame - 0x40);
        ExpectLines(history, {{0x229994, name}});
    }
    history.clear();
    EnterUntilThrow(0x1736cb, frame, frame - 0x40);
    ExpectLines(history, {{0x229994, 0x260c84}, {0x260c6c, 0xADD0, 0x512E, 0x7A6}});
    for (uint32_t entry : {0x17313fu, 0x1732a5u, 0x1734f1u, 0x1736b7u, 0x17381eu, 0x173a56u}) {
        // The caught text's pointer lies 0x18 below the frame pointer. Each entry gets its own
        // value, so an object left over from the round before cannot pass for this one.
        WriteGuestU32(frame - 0x18, 0x7e7e0000 + entry);
        GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x40);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(t.object), 0x7e7e0000u + entry) << std::hex << entry;
    }
}

// Each broken list state stops the check at its own assertion.
TEST_F(PooledAllocatorTest, EachBrokenListStopsTheCheckAtItsOwnLine) {
    // One 16-byte block leaves a pool on the free list, and two of 32768 bytes put one on the full
    // list, which gives the check both kinds to walk.
    uint32_t free_block = Malloc(16), full_a = Malloc(32768), full_b = Malloc(32768);
    const uint32_t free_pool = Record(free_block), full_pool = Record(full_a);
    ASSERT_EQ(Record(full_b), full_pool);
    ASSERT_EQ(ReadGuestU32(ClassOf(48) + 4), full_pool);
    struct Row {
        uint32_t word, value, line, expression;
    } rows[] = {
        {free_pool + 20, 0, 365, 0x260b94},           // a pool with free blocks and no free run
        {full_pool + 28, 0x4321, 372, 0x260ba4},      // a full pool's back link
        {full_pool + 20, full_a, 373, 0x260b74},      // a full pool with a free run
    };
    for (const Row& r : rows) {
        // Each row breaks one word and puts it back, so the next row starts from sound lists and
        // its assertion can come only from its own change. The last check confirms that everything
        // was restored.
        const uint32_t saved = ReadGuestU32(r.word);
        WriteGuestU32(r.word, r.value);
        try {
            Check();
            ADD_FAILURE() << "no assertion for line " << r.line;
        } catch (const AssertFailed& f) {
            EXPECT_EQ(f.line, r.line);
            EXPECT_EQ(f.expression, r.expression) << r.line;
            EXPECT_EQ(f.file, 0x260bbcu);
        }
        WriteGuestU32(r.word, saved);
    }
    Check();
}

// A move copies the old block's own bytes: a large one's requested size, a pool block's
// block size; a large block grown past its committed bytes moves.
TEST_F(PooledAllocatorTest, MovesCopyTheOldBlocksOwnSize) {
    uint32_t large = Malloc(40000);  // 40,960 committed
    std::memset(GuestPtr(large), 0x5A, 40000);
    std::memset(GuestPtr(large + 40000), 0xA5, 960);  // committed, but not asked for
    // One byte past the 40,960 committed forces a move. A copy of the committed size would bring a
    // 0xA5 to offset 40000, while a copy of the requested size leaves the new range's 0xEE there.
    uint32_t grown = Realloc(large, 40961);
    ASSERT_NE(grown, large);
    EXPECT_EQ(ReadGuestU8(grown + 39999), 0x5Au);
    EXPECT_EQ(ReadGuestU8(grown + 40000), 0xEEu) << "bytes past the requested size were copied";

    uint32_t block = Malloc(24), neighbour = Malloc(24);
    ASSERT_EQ(block - neighbour, 24u);
    std::memset(GuestPtr(block), 0x3C, 24);
    std::memset(GuestPtr(neighbour), 0xC3, 24);
    // The second block lies just below the first, so the bytes after its own 24 belong to the
    // first and hold 0x3C. Copying the new size of 100 would carry them over.
    uint32_t bigger = Realloc(neighbour, 100);
    EXPECT_EQ(ReadGuestU8(bigger + 23), 0xC3u);
    EXPECT_NE(ReadGuestU8(bigger + 24), 0x3Cu) << "the next block's bytes were copied";
    Check();
}

TEST_F(PooledAllocatorTest, OutOfMemoryIsReportedOnTheErrorDevice) {
    refuse_commit = true;
    EXPECT_EQ(Malloc(100), 0u);
    EXPECT_EQ(Malloc(50000), 0u);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], kErrorDevice);
    EXPECT_EQ(lines[0][1], 0x0CAFE000u);
    // The report names the rounded size, not the requested one: 50000 becomes 13 * 4096 = 53248.
    EXPECT_EQ(lines[1][2], 53248u);
}

// Should the out-of-memory report return, nothing is filed under a missing pool table
// and a failed move keeps the old block.
TEST_F(PooledAllocatorTest, WhenTheReportReturnsTheRequestFailsCleanly) {
    refused_bytes = 8192;  // the pool's range is had, its table is not
    EXPECT_EQ(Malloc(16), 0u);
    ASSERT_EQ(commits, (std::vector<uint32_t>{65536, 8192}));
    EXPECT_EQ(releases, std::vector<uint32_t>{kVmBase});  // the pool's range goes back
    EXPECT_TRUE(ranges.empty());
    EXPECT_EQ(ReadWords(ClassOf(4), 2), (std::vector<uint32_t>{0, 0}));
    // The table pointer stays 0, so a later allocation asks for the table again, as the one of 24
    // bytes below does.
    EXPECT_EQ(ReadGuestU32(kAllocator + 604 + 4 * (kVmBase >> 24)), 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(lines[0].begin(), lines[0].begin() + 3),
              (std::vector<uint32_t>{kErrorDevice, 0x0CAFE000, 8192}));

    refused_bytes = 0;
    uint32_t block = Malloc(24);
    std::memset(GuestPtr(block), 0x6B, 24);
    releases.clear();
    refuse_commit = true;
    // The new block is sought before the old one is given up; in the other order a refused commit
    // would lose the contents.
    EXPECT_EQ(Realloc(block, 50000), 0u);
    EXPECT_TRUE(releases.empty());
    EXPECT_EQ(ReadGuestU32(Record(block) + 8), 1u);  // still in use
    EXPECT_EQ(ReadGuestU8(block + 23), 0x6Bu);
    Check();
}

TEST_F(PooledAllocatorTest, StatisticsLinesPerClassAndInTotal) {
    std::vector<uint32_t> keep;
    for (int i = 0; i < 3; ++i) keep.push_back(Malloc(10));  // class 1: 65,530 bytes, 30 used
    keep.push_back(Malloc(32768));
    keep.push_back(Malloc(32768));
    keep.push_back(Malloc(32768));  // class 48: two pools
    lines.clear();
    CallThiscall(kDumpStats, kAllocator);
    // Two heading lines, one line for each of the 49 classes, and the total; class i is therefore
    // at index 2 + i.
    ASSERT_EQ(lines.size(), 2u + 49 + 1);
    EXPECT_EQ(lines[0][1], 0x260ec0u);
    EXPECT_EQ(lines[1][1], 0x260e28u);
    // Memory as a share of memory plus waste, using the percentage planted in SetUp: 65530 *
    // 100.25 / 131030 is about 50.14. A class without memory gives a plain 100.0, which does not
    // come from that constant.
    auto efficiency = [](uint32_t memory, uint32_t waste) {
        return memory == 0 ? 100.0 : double(int32_t(memory)) * 100.25 / (double(int32_t(memory)) + int32_t(waste));
    };
    // A double takes two stack words, the low one first, and is joined by its bits so that the
    // comparison can be exact.
    auto double_of = [](const std::vector<uint32_t>& l, int at) {
        uint64_t bits = uint64_t{l[at + 1]} << 32 | l[at];
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    };
    // The words after the format are block size, pools, blocks in use, a zero, then memory and
    // waste in whole KB. 65530 and 65500 both divide down to 63.
    const auto& c1 = lines[2 + 1];
    EXPECT_EQ(std::vector<uint32_t>(c1.begin(), c1.begin() + 8),
              (std::vector<uint32_t>{kLogDevice, 0x260dc0, 10, 1, 3, 0, 65530 / 1024, (65530 - 30) / 1024}));
    EXPECT_EQ(double_of(c1, 8), efficiency(65530, 65500));
    const auto& c0 = lines[2];
    EXPECT_EQ(c0[3], 0u);
    EXPECT_EQ(double_of(c0, 8), 100.0);
    const auto& c48 = lines[2 + 48];
    // Three blocks of 32768 need two pools: 131072 bytes are 128 KB, and the one unused block is
    // 32 KB of waste.
    EXPECT_EQ(std::vector<uint32_t>(c48.begin() + 2, c48.begin() + 8),
              (std::vector<uint32_t>{32768, 2, 3, 0, 128, 32}));
    const auto& total = lines.back();
    // Sums the two classes in use; the 8192-byte record table is not counted as memory.
    uint32_t memory = 65530 + 131072, waste = 65500 + 32768;
    EXPECT_EQ(std::vector<uint32_t>(total.begin(), total.begin() + 7),
              (std::vector<uint32_t>{kLogDevice, 0x260d58, 3, 6, 0, memory / 1024, waste / 1024}));
    // The total has no block size column, so its double begins at word 7 instead of 8.
    EXPECT_EQ(double_of(total, 7), efficiency(memory, waste));
}

// Each routine's guard adds its name text when an exception passes it, and only while the
// routine runs: the reallocation's also a line with its address, new size and tag, after
// the name of the allocation it called.
TEST_F(PooledAllocatorTest, AnExceptionPassingEachRoutineAddsItsName) {
    Fake(kHistoryAppend, Recorder(5, &history));
    // The head of the chain of registered guards. Once the routines have returned it must be the
    // same again, which is checked before the asserting calls.
    const uint32_t chain = ReadGuestU32(kpcr);
    uint32_t large = Malloc(40000), block = Malloc(24);
    EXPECT_TRUE(history.empty());

    pass_guards_on_commit = true;
    Malloc(50000);
    ExpectLines(history, {{0x229994, 0x260c38}});
    history.clear();
    CallThiscall(kRealloc, kAllocator, {large, 90000, 0x7A6});
    // The order is from the inside out: the allocation that made the commit, then the reallocation
    // that called it, then the reallocation's arguments.
    ExpectLines(history, {{0x229994, 0x260c38}, {0x229994, 0x260c84}, {0x260c6c, large, 90000, 0x7A6}});
    pass_guards_on_commit = false;

    history.clear();
    pass_guards_on_release = true;
    // 60000 bytes is past the largest class, so freeing the block releases its range at once and
    // the exception passes while the free routine runs.
    Free(Malloc(60000));
    ExpectLines(history, {{0x229994, 0x260cb0}});
    pass_guards_on_release = false;

    history.clear();
    pass_guards_on_log = true;
    CallThiscall(kDumpStats, kAllocator);
    EXPECT_EQ(history.size(), 2u + 49 + 1);  // once for each line it logs
    ExpectLines({history[0]}, {{0x229994, 0x260d28}});
    pass_guards_on_log = false;
    EXPECT_EQ(ReadGuestU32(kpcr), chain);

    pass_guards_on_assert = true;
    history.clear();
    WriteGuestU32(Record(block) + 28, 0x1234);
    EXPECT_THROW(Check(), AssertFailed);
    ExpectLines(history, {{0x229994, 0x260b44}});
    WriteGuestU32(kpcr, chain);  // the host throw left the check's guard registered
    history.clear();
    // Asserts because SetUp has already initialised the allocator; the broken back link has no
    // part in it.
    EXPECT_THROW(CallThiscall(kInit, kAllocator), AssertFailed);
    ExpectLines(history, {{0x229994, 0x260bd8}});
}

}  // namespace
