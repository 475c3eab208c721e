// The video library's allocation pair (hook, heap, tags below the block) and its
// millisecond clock over a counter and tick count that the test moves.
#include <random>

#include "video_fixture.h"

namespace {
using namespace video_test;

// Checks the library's allocation pair, Alloc and Free, and its clock at kTimeNow against the
// fixture's fake heap, counter and tick count. MemoryTest can install an allocation hook that
// gives out misaligned blocks, and it reads the bytes just below a block to see how Free finds its
// way back to the heap or to the right free hook. ClockTest moves the two time sources by hand
// with Advance, first at chosen limits and then on a long random walk that ClockModel follows step
// by step.
struct MemoryTest : VideoFixture {
    // An allocation hook that answers `answer` (or a fresh block when it is 1).
    uint32_t hook_answer = 1, hook_next = 0x02800000;
    std::vector<uint32_t> hook_sizes, freed_by[2];
    // Two of them, so a test can tell the hook noted in a block from one installed later.
    uint32_t free_hooks[2]{};
    void SetUp() override {
        VideoFixture::SetUp();
        for (int i = 0; i < 2; ++i)
            free_hooks[i] = FakeAt(Stdcall(1, [this, i](GuestContext*, const std::vector<uint32_t>& a) {
                freed_by[i].push_back(a[0]);
                return 0u;
            }));
    }
    void InstallHook() {
        const uint32_t hook = FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            hook_sizes.push_back(a[0]);
            if (hook_answer != 1) return hook_answer;
            const uint32_t raw = hook_next + 4;  // misaligned by 4
            hook_next += 0x1000;
            return raw;
        }));
        WriteWords(kAllocHook, {hook, free_hooks[0]});
    }
};

TEST_F(MemoryTest, HeapBlocksAreAlignedAndTagged) {
    // The block is raw + 64 rounded down to a multiple of 32, and pad is the distance: a
    // misalignment of 31 gives 95, rounded to 64, so 33. pad stays within 33 to 64, which leaves
    // room for the tags and keeps pad + size within the size + 64 asked for.
    struct Row {
        uint32_t misalign, size, pad;
    } rows[] = {{0, 100, 64}, {1, 7, 63}, {8, 0x10000, 56}, {31, 1, 33}, {32 + 17, 5, 47}};
    for (const Row& r : rows) {
        heap_misalign = r.misalign;
        mallocs.clear();
        const uint32_t block = Alloc(r.size);
        const uint32_t raw = block - r.pad;
        EXPECT_EQ(block % 32, 0u) << r.misalign;
        EXPECT_EQ(mallocs, std::vector<uint32_t>{r.size + 64});
        EXPECT_TRUE(live.count(raw)) << r.misalign;
        EXPECT_EQ(ReadGuest<uint8_t>(block - 1), r.pad);
        EXPECT_EQ(ReadGuest<uint8_t>(block - 2), 0u);
        Free(block);
        EXPECT_EQ(frees.back(), raw);
    }
    EXPECT_TRUE(live.empty());
    // Only tag 3 names a free hook: any other tag is a heap block.
    InstallHook();
    hook_answer = 0;
    const uint32_t block = Alloc(24);
    // Forges a block of the heap with another tag and a hook address in place; Free must still go
    // by the distance byte and leave the hook alone.
    WriteGuest<uint8_t>(block - 2, 1);
    WriteWords(block - 8, {free_hooks[1]});
    Free(block);
    EXPECT_EQ(frees.back(), block - ReadGuest<uint8_t>(block - 1));
    EXPECT_TRUE(freed_by[1].empty());
}

TEST_F(MemoryTest, RefusedSizesAndFreeingNothing) {
    InstallHook();
    EXPECT_EQ(Alloc(0), 0u);
    // Adding 64 to this size would wrap round to 63, so it has to be refused before any hook or
    // heap call.
    EXPECT_EQ(Alloc(0xFFFFFFFF), 0u);
    Free(0);
    EXPECT_TRUE(hook_sizes.empty());
    EXPECT_TRUE(mallocs.empty());
    EXPECT_TRUE(frees.empty());
    EXPECT_TRUE(freed_by[0].empty());
}

TEST_F(MemoryTest, HookBlocksRememberTheirFreeHook) {
    InstallHook();
    const uint32_t block = Alloc(0x333);
    EXPECT_EQ(hook_sizes, std::vector<uint32_t>{0x333 + 64});
    EXPECT_TRUE(mallocs.empty());
    EXPECT_EQ(block, 0x02800000u + 64);
    // The hook gave 0x02800004; plus 64 and rounded down that is 0x02800040, 60 bytes further on.
    // Below the block lie this distance at - 1, the tag at - 2 and the free hook's address at - 8.
    EXPECT_EQ(ReadGuest<uint8_t>(block - 1), 60u);
    EXPECT_EQ(ReadGuest<uint8_t>(block - 2), 3u);
    EXPECT_EQ(ReadGuestU32(block - 8), free_hooks[0]);
    WriteWords(kFreeHook, {free_hooks[1]});  // a later change does not reach the block
    Free(block);
    EXPECT_EQ(freed_by[0], std::vector<uint32_t>{0x02800004});
    EXPECT_TRUE(freed_by[1].empty());
    EXPECT_TRUE(frees.empty());
}

TEST_F(MemoryTest, HookFailureFailsAndHookZeroFallsBack) {
    InstallHook();
    // All ones from the hook is a final failure and the heap is not tried, whereas 0 passes the
    // request on to the heap.
    hook_answer = 0xFFFFFFFF;
    EXPECT_EQ(Alloc(40), 0u);
    EXPECT_TRUE(mallocs.empty());
    hook_answer = 0;
    const uint32_t block = Alloc(40);
    EXPECT_EQ(mallocs, std::vector<uint32_t>{104});
    EXPECT_EQ(ReadGuest<uint8_t>(block - 2), 0u);
    Free(block);
    EXPECT_EQ(frees.size(), 1u);
    EXPECT_TRUE(freed_by[0].empty());
    heap_fails = true;
    EXPECT_EQ(Alloc(40), 0u);
}

// The clock's rule, as the library keeps it.
struct ClockModel {
    uint64_t frequency, start = 0;
    uint32_t last = 0, last_tick = 0, correction;
    bool first = true;
    uint32_t Now(uint64_t counter, uint32_t tick) {
        // The first answer is 0 even when a correction is set; the correction counts from the
        // second call on.
        if (first) {
            first = false;
            start = counter;
            last = 0;
            last_tick = tick;
            return 0;
        }
        uint32_t t = static_cast<uint32_t>((counter - start) * 1000 / frequency) + correction;
        // How much further the tick count has moved than the clock since the last answer, as a
        // signed number. Beyond 200 either way, it goes into this answer and into the correction
        // for later ones.
        int32_t drift = static_cast<int32_t>((tick - last_tick) - (t - last));
        if (drift > 200 || drift < -200) {
            correction += static_cast<uint32_t>(drift);
            t += static_cast<uint32_t>(drift);
        }
        // An unsigned step this large means that t lies behind last. The old answer is repeated
        // and last_tick stays, but a correction made just above is kept.
        if (t - last >= 0xC0000001u) return last;
        last_tick = tick;
        last = t;
        return t;
    }
};

struct ClockTest : VideoFixture {
    uint32_t Now() { return CallStdcall(kTimeNow); }
};

TEST_F(ClockTest, FirstCallIsZeroAndJumpsAreAbsorbed) {
    WriteWords(kCorrection, {0x11});
    EXPECT_EQ(Now(), 0u);
    EXPECT_EQ(ReadGuestU32(kFirstCall), 0u);
    Advance(100, 100);
    EXPECT_EQ(Now(), 100u + 0x11);
    Advance(300, 100);  // 200 ms ahead: kept
    EXPECT_EQ(Now(), 400u + 0x11);
    Advance(400, 100);  // 300 ms ahead: pulled back to the tick's pace
    EXPECT_EQ(Now(), 500u + 0x11);
    // The counter gained 400 against the tick's 100, a drift of -300, so the answer moves by 100
    // alone.
    EXPECT_EQ(ReadGuestU32(kCorrection), 0x11u - 300);
    Advance(0, 0);
    tick -= 500;  // the tick count steps back: never a smaller answer
    EXPECT_EQ(Now(), 500u + 0x11);
    EXPECT_EQ(Now(), 500u + 0x11);
}

TEST_F(ClockTest, DriftAndBackwardsBoundaries) {
    // The tick count 200 ms ahead of the counter is kept; 201 ms is taken over.
    EXPECT_EQ(Now(), 0u);
    Advance(100, 300);
    EXPECT_EQ(Now(), 100u);
    Advance(100, 301);
    EXPECT_EQ(Now(), 100u + 100 + 201);
    EXPECT_EQ(ReadGuestU32(kCorrection), 201u);
    // A step of 0xC0000000 still counts as forwards; one more is behind.
    for (uint32_t step : {0xC0000000u, 0xC0000001u}) {
        // Writes the clock's state by hand: the start equals the counter, so the time is the
        // correction alone, 1000 + step. The tick count moves by the same step, so there is no
        // drift and just the backwards rule decides.
        WriteWords(kFirstCall, {0});
        WriteGuest<uint64_t>(0x485F00, frequency);
        WriteGuest<uint64_t>(0x485EF8, counter);
        WriteWords(0x485EF0, {1000});
        WriteWords(0x485F08, {5000});
        WriteWords(kCorrection, {1000 + step});
        tick = 5000 + step;
        EXPECT_EQ(Now(), step == 0xC0000000u ? 1000 + step : 1000u) << step;
    }
}

TEST_F(ClockTest, FailedFrequencyUsesTheTickCount) {
    frequency_answer = 0;
    EXPECT_EQ(Now(), tick);
    tick += 1234;
    EXPECT_EQ(Now(), tick);
}

TEST_F(ClockTest, RandomWalkFollowsTheRule) {
    WriteWords(kCorrection, {0x2345});
    ClockModel model{frequency, 0, 0, 0, 0x2345};
    std::mt19937 rng(97);
    for (int i = 0; i < 3000; ++i) {
        // Kind 0 makes the counter leap, 1 turns the tick count back and 2 makes it leap; the
        // others move both by less than 60 ms. The fixed seed repeats the same walk on each run.
        const uint32_t kind = rng() % 8;
        const uint64_t counter_ms = kind == 0 ? rng() % 2000 : rng() % 60;
        const uint32_t tick_ms = kind == 1 ? 0u - rng() % 900 : kind == 2 ? rng() % 2000 : rng() % 60;
        Advance(counter_ms, tick_ms);
        counter += rng() % 1000;
        ASSERT_EQ(Now(), model.Now(counter, tick)) << i;
    }
    EXPECT_EQ(ReadGuestU32(kCorrection), model.correction);
}

}  // namespace
