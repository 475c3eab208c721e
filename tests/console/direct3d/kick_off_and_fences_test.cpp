// Kick-off, the ring service, fences and waits against the fake GPU: a push buffer in
// contiguous memory, the reference block, channel 0's user block in the register window.
#include <chrono>
#include <thread>

#include "gpu_device_fixture.h"

namespace {

constexpr uint32_t kKickOffAndWait = 0x1B5070, kKick = 0x1B4DE0, kFenceInsert = 0x1B4ED0, kWaitForFence = 0x1B4F80,
                   kBlockUntilIdle = 0x1B5280, kFindRecord = 0x1B4D30, kWorkRemaining = 0x1B4CC0,
                   kFlushCache = 0x1B4DB0, kGpuIsBusy = 0x1B0400, kSpinDelay = 0x1B4C00,
                   kSwapPending = 0x1B79A0, kMakeSpace = 0x1B5230;
using FenceTest = GpuDeviceFixture;

TEST_F(FenceTest, ResetAndFenceInsertion) {
    EXPECT_EQ(ReadWords(kDevice, 2), (std::vector<uint32_t>{kStart, kStart + kK - 0x204}));
    EXPECT_EQ(N(), 5u);
    EXPECT_EQ(Completed(), 3u);
    EXPECT_EQ(Dev(0x44), 3u);

    WriteWords(kDevice + 0x3C, {0x1234});
    WriteWords(kDevice + 0x38, {31});
    EXPECT_EQ(CallStdcall(kFenceInsert, {1}), 5u);
    EXPECT_EQ(DecodePushBuffer(kStart, kStart + 24), (MethodList{{0x1D70, 5}, {0x1D90, 0}, {0x1D90, 0}}));
    EXPECT_EQ(Dev(0), kStart + 24);
    EXPECT_EQ(ReadWords(kDevice + 0x1C8 + 12 * 2, 3), (std::vector<uint32_t>{5, kStart, 0x1234}));
    EXPECT_EQ(Dev(0x38), 0u);
    EXPECT_EQ(ReadWords(kDevice + 0x48, 3), (std::vector<uint32_t>{5, kStart, 0x1234}));
    EXPECT_EQ(N(), 7u);
    EXPECT_EQ(gpu.puts, std::vector<uint32_t>{Offset(kStart + 24)});
    EXPECT_EQ(gpu.flushes, 1);
    EXPECT_EQ(Dev(0x2C), kStart + 24);
    EXPECT_EQ(Completed(), 5u);

    // Bit 1: written, not kicked off; no bit 0: not a kick-off record.
    EXPECT_EQ(CallStdcall(kFenceInsert, {2}), 7u);
    EXPECT_EQ(gpu.puts.size(), 1u);
    EXPECT_EQ(Dev(0x38), 0u);
    EXPECT_EQ(ReadWords(kDevice + 0x1C8 + 12 * 3, 2), (std::vector<uint32_t>{7, kStart + 24}));
}

TEST_F(FenceTest, WaitingForAPassedFenceWritesNothingAndForNWritesOne) {
    CallStdcall(kWaitForFence, {3, 0});
    EXPECT_EQ(Dev(0), kStart);
    EXPECT_TRUE(gpu.puts.empty());
    CallStdcall(kWaitForFence, {5, 0});  // N itself: not written yet
    EXPECT_EQ(DecodePushBuffer(kStart, Dev(0)), (MethodList{{0x1D70, 5}, {0x1D90, 0}, {0x1D90, 0}}));
    EXPECT_EQ(gpu.puts.size(), 1u);
    EXPECT_EQ(Dev(0x38), 0u);  // flags 0: no kick-off record
    EXPECT_EQ(Completed(), 5u);
    CallStdcall(kBlockUntilIdle);
    EXPECT_EQ(Completed(), 7u);
    EXPECT_EQ(Dev(0), kStart + 48);
    EXPECT_TRUE(kernel_waits.empty());
}

TEST_F(FenceTest, FindRecordByDistanceFromN) {
    const uint32_t n = 0x00001001;
    WriteWords(kDevice + 0x30, {n});
    // Kick-off records every 0x40 back from the newest (index 5).
    auto place = [&](uint32_t newest_fence) {
        for (uint32_t k = 0; k < 32; ++k) KickOffRecord((5 - k) & 31, newest_fence - 0x40 * k, kStart + 0x1000 - 0x40 * k);
    };
    WriteWords(kDevice + 0x38, {5});
    place(n - 0x10);
    struct Case {
        uint32_t fence, record;
    };
    const Case cases[] = {
        {n - 0x80, kDevice + 0x1C8 + 12 * (((n - 0x80) >> 1) & 63)},  // still its own fence record
        {n - 0x82, kDevice + 0x48 + 12 * 4},                          // the oldest kick-off at or after it
        {n - 0x50, kDevice + 0x1C8 + 12 * (((n - 0x50) >> 1) & 63)},
        {n - 0x7D0, kDevice + 0x48 + 12 * 6},                          // the oldest kick-off record itself
        {n - 0x7D2, kDevice + 0x48 + 12 * 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(n - c.fence);
        EXPECT_EQ(CallStdcall(kFindRecord, {c.fence}), c.record);
    }
    place(n - 0x110);  // the newest kick-off lies before F: the oldest fence record still kept
    EXPECT_EQ(CallStdcall(kFindRecord, {n - 0x90}), kDevice + 0x1C8 + 12 * ((n >> 1) & 63));
}

// Work ahead of the GPU: 0x7FFC bytes of push buffer plus 3 or 4 of recorded buffers.
class LongWaitTest : public FenceTest {
protected:
    const uint32_t g = kStart + 0x100, p = g + 0x7FFC, w = p + 24 + 0x40;
    const uint32_t f = 0x3C1;
    void Prepare(uint32_t recorded) {
        WriteWords(kDevice + 0x30, {f + 2});
        WriteWords(kReferenceBlock, {f - 2});
        Fill(g, p);
        Fence(p, f);
        Fill(p + 24, w);
        FenceRecord(f, p, 0x1000 + recorded);
        WriteWords(kDevice + 0x2C34, {0x1000});
        Lagging(g, w);
        WriteWords(kDevice + 0x25C4, {1});
    }
    std::vector<uint32_t> Patched() { return ReadWords(p + 8, 4); }
};

TEST_F(LongWaitTest, WorkOf0x8000PatchesTheFenceAndSleepsOnTheEvent) {
    Prepare(4);
    uint32_t signal_at_flush = 0xFFFF, flush_return = 0;
    gpu.on_flush = [&] {
        signal_at_flush = ReadGuestU32(kDevice + 0x25C4);
        flush_return = ReadGuestU32(ctx.esp);
    };
    ctx.ecx = kDevice;
    ctx.edx = kDevice + 0x1C8 + 12 * ((f >> 1) & 63);
    EXPECT_EQ(CallStdcall(kWorkRemaining), 0x8000u);
    CallStdcall(kWaitForFence, {f, 0});
    EXPECT_EQ(signal_at_flush, 0u);  // cleared before the patch reached the GPU
    // The flush is a call of the flush routine from inside the wait.
    EXPECT_TRUE(flush_return > kWaitForFence && flush_return < kKickOffAndWait) << std::hex << flush_return;
    EXPECT_EQ(Patched(), (std::vector<uint32_t>{0x00040110, 0, 0x00040100, 5}));
    EXPECT_EQ(kernel_waits, (std::vector<std::vector<uint32_t>>{{kDevice + 0x25C0, 6, 1, 0, 0}}));
    EXPECT_EQ(Completed(), f);
    EXPECT_EQ(std::count(gpu.executed.begin(), gpu.executed.end(), std::make_pair(0x100u, 5u)), 1);
}

TEST_F(LongWaitTest, NoIdleKeepsTheFirstPair) {
    Prepare(4);
    CallStdcall(kWaitForFence, {f, 1});
    EXPECT_EQ(Patched(), (std::vector<uint32_t>{0x00041D90, 0, 0x00040100, 5}));
    EXPECT_EQ(kernel_waits.size(), 1u);
}

TEST_F(LongWaitTest, GpuCloseAfterThePatchRestoresNoOperationsAndPolls) {
    Prepare(4);
    std::vector<uint32_t> flush_returns;
    gpu.on_flush = [&] {
        flush_returns.push_back(ReadGuestU32(ctx.esp));
        if (gpu.flushes == 1) gpu.RunTo(gpu.get + 8);  // one group further: 0x7FF8 left
        else gpu.Run();
    };
    CallStdcall(kWaitForFence, {f, 0});
    EXPECT_EQ(Patched(), (std::vector<uint32_t>{0x00040100, 0, 0x00040100, 0}));
    EXPECT_TRUE(kernel_waits.empty());
    EXPECT_EQ(gpu.flushes, 2);
    ASSERT_EQ(flush_returns.size(), 2u);
    EXPECT_TRUE(flush_returns[0] > kWaitForFence && flush_returns[0] < flush_returns[1] &&
                flush_returns[1] < kKickOffAndWait)
        << std::hex << flush_returns[0] << " " << flush_returns[1];
    EXPECT_EQ(Completed(), f);
}

TEST_F(LongWaitTest, WorkOf0x7FFFPollsWithoutPatching) {
    Prepare(3);
    gpu.stale_get = true;  // the GPU moves on right after the first look at it
    gpu.on_get_read = [&] { gpu.Run(); };
    CallStdcall(kWaitForFence, {f, 0});
    EXPECT_EQ(Patched(), (std::vector<uint32_t>{0x00041D90, 0, 0x00041D90, 0}));
    EXPECT_TRUE(kernel_waits.empty());
    EXPECT_EQ(gpu.flushes, 0);
    EXPECT_EQ(Completed(), f);
}

// A fence too old for its own record waits through the oldest kick-off record after it:
// once the patch is undone, the poll waits for that record's fence, not for F. Here the
// GPU passes F itself while the patch is flushed, and a thread writes the later fence.
TEST_F(FenceTest, AnOldFenceWaitsForTheKickOffFenceOfItsRecord) {
    const uint32_t n = 0x1001, later = n - 2, old = n - 0x100;
    const uint32_t g = kStart + 0x100, p = g + 0x7FFC, w = p + 24 + 0x40;
    WriteWords(kDevice + 0x30, {n});
    WriteWords(kReferenceBlock, {old - 2});
    WriteWords(g, {0x00041D70, old});  // the GPU's next group passes F
    Fill(g + 8, p);
    Fence(p, later);
    Fill(p + 24, w);
    for (uint32_t i = 0; i < 32; ++i) Record(0x48, i, later, p, 0x1004);
    WriteWords(kDevice + 0x38, {7});
    WriteWords(kDevice + 0x2C34, {0x1000});
    Lagging(g, w);
    std::thread gpu_thread;
    gpu.on_flush = [&] {
        if (gpu.flushes != 1) return;
        gpu.RunTo(gpu.get + 8);  // 0x7FF8 left: the patch is undone
        gpu_thread = std::thread([this, later] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            __atomic_store_n(reinterpret_cast<uint32_t*>(GuestPtr(kReferenceBlock)), later, __ATOMIC_SEQ_CST);
        });
    };
    CallStdcall(kWaitForFence, {old, 0});
    EXPECT_EQ(Completed(), later) << "returned before the record's fence was passed";
    if (gpu_thread.joinable()) gpu_thread.join();
    EXPECT_EQ(gpu.flushes, 2);
    EXPECT_EQ(ReadWords(p + 8, 4), (std::vector<uint32_t>{0x00040100, 0, 0x00040100, 0}));
    EXPECT_TRUE(kernel_waits.empty());
}

// The GPU writes the completed reference from a thread of its own, while the short
// wait polls it with nothing but yield points between two reads.
TEST_F(LongWaitTest, PollSeesTheCompletedReferenceAnotherThreadWrites) {
    Prepare(3);
    std::thread gpu_thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        __atomic_store_n(reinterpret_cast<uint32_t*>(GuestPtr(kReferenceBlock)), f, __ATOMIC_SEQ_CST);
    });
    CallStdcall(kWaitForFence, {f, 0});
    gpu_thread.join();
    EXPECT_EQ(Completed(), f);
    EXPECT_EQ(gpu.flushes, 0);
    EXPECT_TRUE(kernel_waits.empty());
}

// Work ahead of the GPU from its position and the record's, each a lap later when it lies
// at or below the writer; while the GPU runs a recorded buffer (get outside the push
// buffer) its position is the return offset in register 0x324C.
TEST_F(FenceTest, WorkRemainingAcrossTheLapAndFromTheReturnOffset) {
    const uint32_t w = kStart + 0x2000;
    WriteWords(kDevice, {w});
    WriteWords(kDevice + 0x40, {0x60000});
    WriteWords(kDevice + 0x2C34, {0x1000});
    const uint32_t record = AllocData(12);
    struct Case {
        uint32_t get, return_offset, position, work, remaining;
    };
    const Case cases[] = {
        {Offset(kStart + 0x1000), 0, kStart + 0x1800, 0x1007, 0x807},        // both a lap later
        {Offset(kStart + 0x3000), 0, kStart + 0x1000, 0x0FF0, 0x5E000},      // only the record; no recorded work
        {Offset(w), 0, w, 0x1005, 5},                                        // both at the writer
        {Offset(kStart + 0x1900), 0, kStart + 0x1800, 0x1009, 0},            // the GPU is past it
        {Offset(kEnd), 0x00101001, kStart + 0x1800, 0x1003, 0x803},          // get at the end: outside
        {Offset(kStart - 4), 0x80101401, kStart + 0x1800, 0x1000, 0x400},    // get below the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remaining);
        gpu.get = c.get;
        gpu.stored[0x324C] = c.return_offset;
        WriteWords(record, {0x3F1, c.position, c.work});
        ctx.ecx = kDevice;
        ctx.edx = record;
        EXPECT_EQ(CallStdcall(kWorkRemaining), c.remaining);
    }
}

TEST_F(FenceTest, ServiceGrantsUpToTheEndWhenHalfAKickOffIsLeft) {
    const uint32_t w = kEnd - kK / 2;
    Fill(kStart, w);
    gpu.get = Offset(w);
    WriteWords(kDevice, {w});
    EXPECT_EQ(CallStdcall(kKickOffAndWait, {0x100}), w + 24);
    EXPECT_EQ(Dev(4), kEnd - 0x204);
    EXPECT_EQ(DecodePushBuffer(w, w + 24)[0], std::make_pair(0x1D70u, 5u));
    EXPECT_EQ(Dev(0x38), 1u);  // a kick-off record
    EXPECT_EQ(gpu.puts.back(), Offset(w + 24));
    EXPECT_EQ(Dev(0x40), 0u);
}

TEST_F(FenceTest, ServiceWrapsOneWordLaterAfterTheGpuLeavesTheStart) {
    const uint32_t w = kEnd - kK / 2 + 4;
    Fill(kStart, w);
    gpu.run_on_kick = false;
    gpu.get = Offset(kStart);  // still at the start: the jump must wait
    int reads = 0;
    gpu.on_get_read = [&] {
        if (++reads == 3) gpu.RunTo(Offset(w));
    };
    WriteWords(kDevice, {w});
    EXPECT_EQ(CallStdcall(kKickOffAndWait, {kK}), kStart + 24);
    EXPECT_GE(reads, 3);
    EXPECT_EQ(ReadGuestU32(w), (kStart & 0x0FFFFFFF) + 1);
    EXPECT_EQ(Dev(0x40), w - kStart);
    EXPECT_EQ(Dev(4), kStart + kK - 0x204);
    gpu.Run();
    EXPECT_EQ(gpu.get, Offset(kStart + 24));  // through the jump word
    EXPECT_EQ(Completed(), 5u);
}

// After a wrap the GPU still reads the previous lap inside the room. Records of the
// current lap count a lap later; the search stops at the first position within half a
// buffer of the writer and waits for the fence of the record after it.
class LapTest : public FenceTest {
protected:
    static constexpr uint32_t n = 0x5A1, lap = 0x70000, w = kStart + 0x1000, g = kStart + 0x3000;
    void Prepare(uint32_t completed) {
        struct R {
            uint32_t index, fence, offset;
        };
        const R records[] = {{3, n - 2, 0x800},     {2, n - 4, 0x100},     {1, n - 6, 0x6F000},
                             {0, n - 8, 0x60000},   {31, n - 10, 0x38000}, {30, n - 12, 0x20000},
                             {29, n - 14, 0x8000},  {28, n - 16, 0x2000}};
        Fill(kStart, kStart + lap);
        for (const R& r : records) {
            Fence(kStart + r.offset, r.fence);
            KickOffRecord(r.index, r.fence, kStart + r.offset);
            FenceRecord(r.fence, kStart + r.offset);
        }
        WriteWords(kStart + lap, {(kStart & 0x0FFFFFFF) + 1});
        WriteWords(kDevice + 0x30, {n});
        WriteWords(kDevice + 0x38, {3});
        WriteWords(kDevice + 0x40, {lap});
        WriteWords(kReferenceBlock, {completed});
        Lagging(g, w);
    }
};

TEST_F(LapTest, ServiceWaitsForAKickOffFenceAcrossTheLap) {
    Prepare(n - 16);
    EXPECT_EQ(CallStdcall(kKickOffAndWait, {kK}), w + 24);
    EXPECT_EQ(ReadWords(kStart + 0x60000 + 8, 4), (std::vector<uint32_t>{0x00041D90, 0, 0x00040100, 5}));
    EXPECT_EQ(kernel_waits.size(), 1u);
    EXPECT_EQ(Completed(), n - 2);
    EXPECT_EQ(Dev(4), w + kK - 0x204);
    EXPECT_EQ(Dev(0x38), 4u);
    EXPECT_EQ(ReadWords(kDevice + 0x48 + 12 * 4, 2), (std::vector<uint32_t>{n, w}));
}

// The same with that fence already passed: no patch, the service polls until the GPU
// leaves the room.
TEST_F(LapTest, ServicePollsWhenThatFenceHasPassed) {
    Prepare(n - 8);
    int reads = 0;
    gpu.on_get_read = [&] {
        if (++reads == 4) gpu.get = Offset(w + kK + 4);
    };
    EXPECT_EQ(CallStdcall(kKickOffAndWait, {kK}), w + 24);
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(ReadWords(kStart + 0x60000 + 8, 4), (std::vector<uint32_t>{0x00041D90, 0, 0x00041D90, 0}));
    EXPECT_TRUE(kernel_waits.empty());
}

TEST_F(FenceTest, OpenPairOwesTheFenceAndCountModeOnlyCounts) {
    WriteWords(kDevice + 8, {0x800});
    EXPECT_EQ(CallStdcall(kMakeSpace), kStart);
    EXPECT_EQ(Dev(8), 0x1800u);
    EXPECT_EQ(N(), 5u);
    EXPECT_EQ(gpu.puts, std::vector<uint32_t>{Offset(kStart)});

    uint32_t record = AllocData(8);
    WriteWords(record, {0xBAD, kStart + 0x40});
    WriteWords(kDevice + 0x4C8, {record, 0x1000});
    WriteWords(kDevice, {kStart + 0x140});
    WriteWords(kDevice + 8, {0x4});
    EXPECT_EQ(CallStdcall(kKickOffAndWait, {0x20}), kStart + 0x40);
    EXPECT_EQ(Dev(0x4CC), 0x1100u);
    EXPECT_EQ(Dev(0), kStart + 0x40);
    EXPECT_EQ(gpu.puts.size(), 1u);
    // A kick-off in count mode hands the GPU the count mode's put value.
    WriteWords(kDevice + 0x4D4, {kStart + 0x88});
    ctx.ecx = kDevice;
    CallStdcall(kKick);
    EXPECT_EQ(gpu.puts.back(), Offset(kStart + 0x88));
    EXPECT_EQ(Dev(0x2C), kStart + 0x88);
}

TEST_F(FenceTest, SimulationSwitchWaitsForIdleOnceThenTouchesNoRegister) {
    WriteWords(0x1BD428, {0x5117});
    gpu.status_busy_reads = 2;
    CallStdcall(kFenceInsert, {0});
    EXPECT_EQ(gpu.status_busy_reads, 0);
    EXPECT_EQ(Dev(8), 0x2000u);
    WriteWords(kDevice + 0x2C38, {0x77});
    WriteWords(kDevice + 0x3C, {0x999});
    const int accesses = gpu.accesses;
    CallStdcall(kBlockUntilIdle);
    CallStdcall(kWaitForFence, {N(), 0});
    EXPECT_EQ(gpu.accesses, accesses);
    EXPECT_EQ(Dev(0x23E4), 0x1BD3E0u);
    EXPECT_EQ(ReadWords(0x1BD3E0 + 0x40, 2), (std::vector<uint32_t>{Offset(Dev(0)), Offset(Dev(0))}));
    EXPECT_EQ(Completed(), N() - 2);
    EXPECT_EQ(Dev(0x25D8), 0x77u);
    EXPECT_EQ(Dev(0x2C34), 0x999u);
    EXPECT_EQ(Dev(0), kStart + 72);
}

TEST_F(FenceTest, BusyTestFlushAndFlipRecords) {
    struct Case {
        uint32_t get, last_put, status_reads, busy;
    };
    for (const Case& c : {Case{0x00123400, 0x80123400, 0, 0}, Case{0x00123400, 0xF0123400, 0, 0},
                          Case{0x00123404, 0x80123400, 0, 1}, Case{0x00123400, 0x80123400, 1, 1}}) {
        gpu.get = c.get;
        WriteWords(kDevice + 0x2C, {c.last_put});
        gpu.status_busy_reads = static_cast<int>(c.status_reads);
        EXPECT_EQ(CallStdcall(kGpuIsBusy), c.busy) << std::hex << c.get << " " << c.last_put;
    }
    gpu.stored[0x100410] = 0x00A0BEEF;  // the other bits stay set: the wait tests bit 16 alone
    CallStdcall(kFlushCache);
    EXPECT_EQ(gpu.flushes, 1);
    EXPECT_EQ(gpu.stored[0x100410], 0x00A1BEEFu);
    CallStdcall(kSpinDelay);

    const uint32_t block = kDevice + 0x23E8;
    WriteWords(block + 0x1B0, {0x11, 0xAA, 0x22, 0xBB});
    for (uint32_t count : {0x40u, 0x41u}) {
        WriteWords(block + 0x1F0, {count});
        ctx.ecx = block;
        EXPECT_EQ(CallStdcall(kSwapPending), count & 1 ? 0x22u : 0x11u);
    }
}

}  // namespace
