// The GPU interrupt routine, its deferred call and the services, against the fake GPU:
// the kernel delivers the interrupt, then the DPC if the routine queued it.
#include <algorithm>
#include <cstdio>
#include <random>

#include "gpu_low_fake.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kIsr = 0x1B79D0, kDpc = 0x1B81B0, kService = 0x1B7F40, kSoftwareMethod = 0x1B7CD0,
                   kFixups = 0x1B7C50, kVblank = 0x1B7A90, kPfifo = 0x1B8030, kReadTimestamp = 0x1B79C0;
constexpr uint32_t kFlushWriteBack = 0x1B4DB0, kActionTable = 0x1B7EE4, kInterlacedStart = 0x1C06CC;
constexpr uint32_t kFlipNow = 0x1B7CE7, kFlipAtVblank = 0x1B7D78, kApplyFixups = 0x1B7E5C, kSetEvent = 0x1B7E76,
                   kCallFunction = 0x1B7E8F, kInternalRam = 0x1B7EA5, kWriteRegister = 0x1B7ED1;

class GpuInterruptsTest : public GpuLowFixture {
protected:
    std::vector<std::vector<uint32_t>> swaps, vblanks;  // the callbacks' records
    uint32_t swap_callback = 0, vblank_callback = 0;
    int write_back_flushes = 0;

    void SetUp() override {
        GpuLowFixture::SetUp();
        // Codes 1-10; 6, 7 and 10 as this image's table might choose them.
        WriteWords(kActionTable, {0x1B7CD0, kFlipNow, kFlipAtVblank, kApplyFixups, kApplyFixups, kSetEvent,
                                  kCallFunction, kSetEvent, kInternalRam, kWriteRegister, kWriteRegister});
        swap_callback = FakeAt(Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            swaps.push_back(ReadWords(a[0], 5));
            return 0u;
        }));
        vblank_callback = FakeAt(Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            vblanks.push_back(ReadWords(a[0], 3));
            return 0u;
        }));
        Fake(kFlushWriteBack, [this](GuestContext* c) {
            ++write_back_flushes;
            c->esp += 4;
        });
        SetBlock(0xA0, 1);
        SetBlock(0xB0, 0x15);  // the unmask value, not 1, so a constant shows
        registers[0x140] = 0x15;
        SetBlock(0x4, 0x500);
    }
    // The kernel: the interrupt routine, then the DPC it queued. Returns the routine's result.
    uint32_t Deliver() {
        const size_t queued = calls[kKeInsertQueueDpc].size();
        const uint32_t taken = CallStdcall(kIsr, {0x1BFC7C, kGpu});
        if (calls[kKeInsertQueueDpc].size() != queued) CallStdcall(kDpc, {kGpu + 0x84, kGpu, 0xA1, 0xA2});
        return taken;
    }
    size_t PaletteWrites() const { return WritesTo(0x6813C9).size(); }
};

TEST_F(GpuInterruptsTest, InterruptIsIgnoredUntilEnabledThenMasksAndQueuesTheDpc) {
    SetBlock(0xA0, 0);
    EXPECT_EQ(CallStdcall(kIsr, {0x1BFC7C, kGpu}), 0u);
    EXPECT_TRUE(accesses.empty());
    SetBlock(0xA0, 1);
    registers[0x140] = 0;
    EXPECT_EQ(CallStdcall(kIsr, {0x1BFC7C, kGpu}), 0u);
    EXPECT_TRUE(calls[kKeInsertQueueDpc].empty());
    registers[0x140] = 0x15;
    accesses.clear();
    EXPECT_EQ(CallStdcall(kIsr, {0x1BFC7C, kGpu}), 1u);
    EXPECT_EQ(registers[0x140], 0u);
    EXPECT_EQ(calls[kKeInsertQueueDpc], (std::vector<std::vector<uint32_t>>{{kGpu + 0x84, 0, 0}}));
    // The DPC with nothing pending unmasks at once.
    CallStdcall(kDpc, {kGpu + 0x84, kGpu, 0, 0});
    EXPECT_EQ(registers[0x140], 0x15u);
}

TEST_F(GpuInterruptsTest, Code1FlipsAtOnceWithItsGammaRampAndSwapCallback) {
    SetBlock(0x1C0, swap_callback);
    SetBlock(0x1F0, 7), SetBlock(0x200, 0x40);
    SetBlock(0x810, 1), SetBlock(0x814, 1);  // both due; flip count 7 uses ramp 1
    std::vector<uint8_t> ramp(768);
    for (uint32_t i = 0; i < 768; ++i) ramp[i] = static_cast<uint8_t>(i * 5 + 1);
    WriteBytes(kGpu + 0x210 + 768, ramp.data(), 768);
    Trap(1, 0x3A5000);
    EXPECT_EQ(Deliver(), 1u);
    EXPECT_EQ(WritesTo(0x600800), (std::vector<uint32_t>{0x3A5000}));
    EXPECT_EQ(PaletteWrites(), 768u);
    EXPECT_EQ(WritesTo(0x6813C9)[3], ramp[1]);
    EXPECT_EQ(Block(0x814), 0u);
    EXPECT_EQ(Block(0x810), 1u);
    EXPECT_EQ(Block(0x1F0), 8u);
    EXPECT_EQ(Block(0x200), 0x41u);
    EXPECT_EQ(swaps, (std::vector<std::vector<uint32_t>>{{0x41, 0, 0, 0, 0}}));
    EXPECT_EQ(registers[0x400100], 0u);  // the trap released
    EXPECT_EQ(registers[0x140], 0x15u);
    // The next flip uses ramp 0, whose flag is still set; ramp 1 is not loaded again.
    accesses.clear();
    Trap(1, 0x3A6000);
    Deliver();
    EXPECT_EQ(PaletteWrites(), 768u);
    EXPECT_EQ(Block(0x810), 0u);
    accesses.clear();
    Trap(1, 0x3A5000);
    Deliver();
    EXPECT_EQ(PaletteWrites(), 0u);
}

TEST_F(GpuInterruptsTest, Code2WithInterval1IsShownAtTheNextVerticalBlank) {
    SetBlock(0x1C0, swap_callback), SetBlock(0x1C4, vblank_callback);
    SetBlock(0x1FC, 1);
    SetBlock(0x1F0, 4), SetBlock(0x200, 4), SetBlock(0x1F4, 0x90), SetBlock(0x1F8, 0x90);
    SetBlock(0x204, 0), SetBlock(0x208, 0);
    Trap(2, 0x2B0000);
    Deliver();
    EXPECT_EQ(ReadWords(kGpu + 0x1B0, 2), (std::vector<uint32_t>{1, 0x2B0000}));
    EXPECT_EQ(Block(0x200), 5u);
    EXPECT_TRUE(WritesTo(0x600800).empty());
    // Period unknown: until 0; not late: shown at L + 1 x I.
    EXPECT_EQ(swaps, (std::vector<std::vector<uint32_t>>{{5, 0x91, 0, 0, 0}}));

    Timestamp() = 0x1234567800ull;
    registers[0x600100] = 1;
    registers[0x40071C] = 0x80;
    registers[0x6013D4] = 0x3F;
    accesses.clear();
    Deliver();
    EXPECT_EQ(WritesTo(0x600800), (std::vector<uint32_t>{0x2B0000}));
    EXPECT_EQ(ReadWords(kGpu + 0x1B0, 2), (std::vector<uint32_t>{0, 0x2B0000}));
    EXPECT_EQ(registers[0x40071C], 0x82u);
    EXPECT_EQ(Block(0x1F0), 5u);
    EXPECT_EQ(Block(0x1F4), 0x91u);
    EXPECT_EQ(Block(0x1F8), 0x91u);
    EXPECT_EQ(Block(0x20C), 0x34567800u);
    EXPECT_EQ(Block(0x208), 0x34567800u);
    EXPECT_EQ(Block(0x204), 0u);  // no period before a second vertical blank
    EXPECT_EQ(vblanks, (std::vector<std::vector<uint32_t>>{{0x91, 5, 1}}));
    EXPECT_EQ(calls[kKeSetEvent].back(), (std::vector<uint32_t>{kGpu + 0x1C8, 1, 0}));
    EXPECT_EQ(WritesTo(0x6013D4), (std::vector<uint32_t>{0x3F}));
    EXPECT_EQ(registers[0x600100], 0u);

    // The next vertical blank measures the period and finds nothing queued.
    Timestamp() = 0x1234567800ull + 12222222;
    registers[0x600100] = 1;
    Deliver();
    EXPECT_EQ(Block(0x204), 12222222u);
    EXPECT_EQ(vblanks.back(), (std::vector<uint32_t>{0x92, 5, 2}));
}

TEST_F(GpuInterruptsTest, VerticalBlankFlagsByIntervalAndQueue) {
    SetBlock(0x1C4, vblank_callback);
    struct Case {
        uint32_t interval, count, last, queued, flags;
    };
    const Case cases[] = {
        {0, 10, 10, 0, 0},  // interval 0: elapsed, nothing queued: 0, not 2
        {0, 10, 10, 1, 1},  // interval 0 flips at the next blank regardless
        {2, 10, 9, 0, 2},   // 11 - 9 >= 2 but nothing queued
        {3, 10, 9, 1, 0},   // 11 - 9 < 3: not yet
        {3, 10, 8, 1, 1},
        {2, 0xFFFFFFFF, 0xFFFFFFFE, 1, 1},  // counts wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << ' ' << c.count << ' ' << c.queued);
        vblanks.clear();
        SetBlock(0x1FC, c.interval), SetBlock(0x1F4, c.count), SetBlock(0x1F8, c.last);
        SetBlock(0x1F0, 2);
        WriteWords(kGpu + 0x1B0, {c.queued, 0x100000, 0x5A5A5A5A, 0x200000});
        registers[0x600100] = 1;
        Deliver();
        EXPECT_EQ(vblanks, (std::vector<std::vector<uint32_t>>{{c.count + 1, c.flags == 1 ? 3u : 2u, c.flags}}));
        EXPECT_EQ(Block(0x1B0), c.flags == 1 ? 0u : c.queued);
        EXPECT_EQ(Block(0x1B8), 0x5A5A5A5Au);
    }
}

TEST_F(GpuInterruptsTest, SwapCallbackTimingMatchesTheFormula) {
    SetBlock(0x1C0, swap_callback);
    std::mt19937 random(1359);
    auto pick = [&](uint32_t range) { return static_cast<uint32_t>(random() % range); };
    struct Row {
        uint32_t v, l, i, p, t208, t20c, flips, swaps, now;
    };
    std::vector<Row> rows = {
        {19, 14, 3, 12222222, 0x50000000, 0x4F000000, 9, 9, 0x50000010},  // late by 3
        {19, 14, 3, 0, 0x50000000, 0x4F000000, 9, 9, 0x50000010},         // period unknown
        {20, 18, 3, 1000, 0x100, 0x100, 9, 10, 0x7FFFFFFF},                // until negative: 1
    };
    for (int k = 0; k < 3000; ++k)
        rows.push_back({pick(200), pick(200), pick(5), pick(3) == 0 ? 0 : static_cast<uint32_t>(random()),
                        static_cast<uint32_t>(random()), static_cast<uint32_t>(random()), pick(100), pick(100),
                        static_cast<uint32_t>(random())});
    for (const Row& r : rows) {
        SetBlock(0x1F4, r.v), SetBlock(0x1F8, r.l), SetBlock(0x1FC, r.i), SetBlock(0x204, r.p);
        SetBlock(0x208, r.t208), SetBlock(0x20C, r.t20c), SetBlock(0x1F0, r.flips), SetBlock(0x200, r.swaps);
        Timestamp() = (uint64_t{0x77} << 32) | r.now;
        swaps.clear();
        OnBlock(kSoftwareMethod, {2, 0xC0FFEE});
        const uint32_t s = r.swaps + 1;
        uint32_t missed = 0, shown, expected;
        const int32_t late = static_cast<int32_t>(r.v - r.l - r.i + 1);
        if (late > 0) {
            missed = static_cast<uint32_t>(late), shown = r.v + 1, expected = r.t208 + r.p;
        } else {
            const uint32_t k2 = s - r.flips;
            shown = r.l + k2 * r.i, expected = r.t20c + r.p * r.i * k2;
        }
        uint32_t until = static_cast<int32_t>(expected - r.now) >= 0 ? expected - r.now : 1;
        if (r.p == 0) until = 0;
        ASSERT_EQ(swaps, (std::vector<std::vector<uint32_t>>{{s, shown, missed, until, r.i * r.p}}))
            << r.v << ' ' << r.l << ' ' << r.i << ' ' << r.p;
        EXPECT_EQ(ReadWords(kGpu + 0x1B0 + 8 * (r.swaps & 1), 2), (std::vector<uint32_t>{1, 0xC0FFEE}));
    }
}

TEST_F(GpuInterruptsTest, Code2WithoutASwapCallbackOnlyQueuesTheFlip) {
    SetBlock(0x1C0, 0);
    SetBlock(0x1F0, 3), SetBlock(0x200, 3);
    WriteWords(kGpu + 0x1B0, {0, 0x5A5A5A5A, 0, 0x5A5A5A5A});
    OnBlock(kSoftwareMethod, {2, 0x3C4000});
    EXPECT_EQ(ReadWords(kGpu + 0x1B0, 4), (std::vector<uint32_t>{0, 0x5A5A5A5A, 1, 0x3C4000}));
    EXPECT_EQ(Block(0x200), 4u);
    EXPECT_EQ(Block(0x1F0), 3u);
    EXPECT_TRUE(swaps.empty());
}

TEST_F(GpuInterruptsTest, LateRequestReportsMissedAndShown) {
    SetBlock(0x1C0, swap_callback);
    SetBlock(0x1F4, 30), SetBlock(0x1F8, 26), SetBlock(0x1FC, 2), SetBlock(0x204, 0x1000);
    SetBlock(0x208, 0x9000), SetBlock(0x20C, 0x3000), SetBlock(0x1F0, 5), SetBlock(0x200, 5);
    Timestamp() = 0x9800;
    OnBlock(kSoftwareMethod, {2, 0xAB000});
    EXPECT_EQ(swaps, (std::vector<std::vector<uint32_t>>{{6, 31, 3, 0x800, 0x2000}}));
    Timestamp() = 0xA001;
    OnBlock(kSoftwareMethod, {2, 0xAB000});
    EXPECT_EQ(swaps.back(), (std::vector<uint32_t>{7, 31, 3, 1, 0x2000}));
}

TEST_F(GpuInterruptsTest, FixupsCopyThenStoreTheJumpBack) {
    const uint32_t buffer = AllocData(0x100), list = AllocData(0x40), fixups = AllocData(16);
    WriteWords(buffer, {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666});
    WriteWords(list, {6, 4, 0xA1A2A3A4, 0x0000B1B2, 0xFFFFFFFF});  // 6 bytes at +4
    std::vector<uint8_t> second = {3, 0, 0, 0, 0x10, 0, 0, 0, 0xC1, 0xC2, 0xC3, 0xFF, 0xFF, 0xFF, 0xFF};
    WriteBytes(list + 14, second.data(), second.size());  // 3 bytes at +0x10, then the end
    WriteWords(fixups, {list, buffer, 0x14, 0x8ABCDEF0});
    SetBlock(0x84C, 0x300);
    Trap(3, fixups);
    Deliver();
    EXPECT_EQ(ReadWords(buffer, 6),
              (std::vector<uint32_t>{0x11111111, 0xA1A2A3A4, 0x3333B1B2, 0x44444444, 0x55C3C2C1, 0x0ABCDEF1}));
    EXPECT_EQ(WritesTo(0x324C), (std::vector<uint32_t>{0x14}));
    EXPECT_EQ(Block(0x84C), 0x314u);
    EXPECT_EQ(write_back_flushes, 1);

    // A list that ends at once, code 4: only the jump back.
    WriteWords(list, {0xFFFFFFFF});
    WriteWords(fixups, {list, buffer, 0x8, 0x00000100});
    accesses.clear();
    Trap(4, fixups);
    Deliver();
    EXPECT_EQ(ReadWords(buffer, 4), (std::vector<uint32_t>{0x11111111, 0xA1A2A3A4, 0x101, 0x44444444}));
    EXPECT_TRUE(WritesTo(0x324C).empty());
    EXPECT_EQ(Block(0x84C), 0x314u);
    EXPECT_EQ(write_back_flushes, 2);
    // No list at all.
    WriteWords(fixups, {0, buffer, 0x0, 0xF0000200});
    OnBlock(kFixups, {fixups, 4});
    EXPECT_EQ(ReadGuestU32(buffer), 0x201u);
}

TEST_F(GpuInterruptsTest, EventCallAndGpuWriteActionsFollowTheTable) {
    Trap(5, 0x99);
    Deliver();
    EXPECT_EQ(calls[kKeSetEvent], (std::vector<std::vector<uint32_t>>{{kGpu + 0x1D8, 1, 0}}));

    std::vector<uint32_t> called;
    const uint32_t function = FakeAt(Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        called.push_back(a[0]);
        return 0u;
    }));
    Trap(6, function, 0x6A6B);
    Deliver();
    EXPECT_EQ(called, (std::vector<uint32_t>{0x6A6B}));

    accesses.clear();
    Trap(8, 0x00C0FF00);
    Deliver();
    const std::vector<std::pair<uint32_t, uint32_t>> ram{
        {0x400750, 0xE00050}, {0x400754, 0xC0FF00}, {0x400750, 0xDF0008}, {0x400754, 0xC0FF00}};
    auto writes = Writes();
    EXPECT_NE(std::search(writes.begin(), writes.end(), ram.begin(), ram.end()), writes.end());

    Trap(9, 0x8234, 0x5EED);
    Deliver();
    EXPECT_EQ(registers[0x8234], 0x5EEDu);

    // The table is read from the image: code 1 may as well set the event.
    WriteWords(kActionTable + 4, {kSetEvent});
    Trap(1, 0x1000);
    Deliver();
    EXPECT_EQ(calls[kKeSetEvent].size(), 2u);
    EXPECT_EQ(Block(0x1F0), 0u);
}

TEST_F(GpuInterruptsTest, UnknownActionNotifyBit6AndForeignMethods) {
    WriteWords(kActionTable + 4 * 7, {0x1B7CE8});
    EXPECT_DEATH(OnBlock(kSoftwareMethod, {7, 0}), "jump table at 001B7CE0 went to unknown target 001B7CE8");
    // Notify bit 6: acknowledged, nothing performed.
    Trap(1, 0x1000);
    registers[0x400108] = 0x51;
    Deliver();
    EXPECT_TRUE(WritesTo(0x600800).empty());
    EXPECT_EQ(registers[0x400100], 0u);
    // Another method trapped without bit 6: the diagnostics, then the stop.
    Fake(kDbgPrint, Cdecl(7, [](GuestContext*, const std::vector<uint32_t>& a) {
             std::fprintf(stderr, "print %x %x %x %x %x %x %x\n", a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
             return 0u;
         }));
    Trap(1, 0x1000);
    registers[0x400704] = 0x1D94 | 3, registers[0x40014C] = 0x3C7, registers[0x3244] = 0x00123450;
    EXPECT_DEATH(Deliver(), "print 1bd340 11 0 c7 1d94 1 80123450\n(.|\n)*reached code at 001B8012");
}

// The trapped no-operation is performed only for a notify word without bit 6 and a
// status with bit 0 or bit 20; the method is the trapped address's bits 2-12.
TEST_F(GpuInterruptsTest, ServicePerformsTheTrapOnlyForItsNotifyAndStatusBits) {
    struct Case {
        uint32_t status, notify, method;
        bool performed;
    };
    const Case cases[] = {
        {0x100000, 0x11, 0x100, true},  {0x1, 0x11, 0x100, true},    {0x100001, 0x1, 0xE103, true},
        {0x200, 0x11, 0x100, false},    {0x100000, 0, 0x100, false}, {0x100000, 0x51, 0x100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << ' ' << c.notify << ' ' << c.method);
        const size_t events = calls[kKeSetEvent].size();
        Trap(5, 0x99);
        registers[0x400100] = c.status, registers[0x400108] = c.notify, registers[0x400704] = c.method;
        accesses.clear();
        EXPECT_EQ(OnBlock(kService), 0u);
        EXPECT_EQ(calls[kKeSetEvent].size() - events, c.performed ? 1u : 0u);
        EXPECT_EQ(WritesTo(0x400100), (std::vector<uint32_t>{c.status}));
        EXPECT_EQ(WritesTo(0x400720), (std::vector<uint32_t>{0, 1}));
        EXPECT_TRUE(prints.empty());
    }
}

TEST_F(GpuInterruptsTest, ContextSwitchServicesTheTrapThroughTheChannelReload) {
    SetBlock(0x130, 0);  // channel 0's context is current: no save
    SetBlock(0x1C0, swap_callback);
    Trap(1, 0x4D000);
    registers[0x400100] |= 0x1000;
    OnBlock(kService);
    EXPECT_EQ(swaps.size(), 1u);
    EXPECT_EQ(WritesTo(0x600800), (std::vector<uint32_t>{0x4D000}));
    // The switch acknowledged the rest on its own call of the service.
    EXPECT_EQ(WritesTo(0x400100), (std::vector<uint32_t>{0x1000, 0x100000}));
    EXPECT_EQ(WritesTo(0x400720).back(), 1u);
    EXPECT_EQ(registers[0x400100], 0u);
}

TEST_F(GpuInterruptsTest, DpcPassesAgainWhileASourceReportsWork) {
    // The timer still reads back pending once; the FIFO service then reports 0x2080 bit 0.
    registers[0x9100] = 1;
    scripted[0x9100] = {4};
    CallStdcall(kDpc, {kGpu + 0x84, kGpu, 0, 0});
    EXPECT_EQ(CountReads(0x100), 2u);
    EXPECT_EQ(registers[0x140], 0x15u);

    // Graphics status non-zero after its acknowledgement keeps the loop going.
    accesses.clear();
    clear_on_write.erase(0x400100);
    registers[0x400100] = 0x200;
    int passes = 0;
    after_write = [&](uint32_t offset, uint32_t) {
        if (offset == 0x400720 && registers[0x400720] == 1 && ++passes == 3) registers[0x400100] = 0;
    };
    CallStdcall(kDpc, {kGpu + 0x84, kGpu, 0, 0});
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(CountReads(0x100), 3u);
}

// The timer and the source whose status is register 0x8100 are each handed only their own
// pending bit; the 0x8100 source is acknowledged only when its status byte has bit 0.
TEST_F(GpuInterruptsTest, DpcHandsTheTimerAndThe8100SourceOnlyTheirOwnBits) {
    derive_pending = false;
    clear_on_write.erase(0x8100);
    struct Case {
        uint32_t pending, status;
        bool acknowledged, timer;
    };
    const Case cases[] = {{0x10000, 0x103, true, false},
                          {0x10000, 0x102, false, false},
                          {0x100000, 0x101, false, true},
                          {0x1000E, 0x101, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pending << ' ' << c.status);
        registers[0x100] = c.pending, registers[0x8100] = c.status;
        accesses.clear();
        CallStdcall(kDpc, {kGpu + 0x84, kGpu, 0, 0});
        EXPECT_EQ(WritesTo(0x8100), c.acknowledged ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        EXPECT_EQ(WritesTo(0x9100), c.timer ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        EXPECT_EQ(CountReads(0x100), 1u);
        EXPECT_EQ(registers[0x140], 0x15u);
    }
}

TEST_F(GpuInterruptsTest, InterlacedVerticalBlankReprogramsTheStartForTheField) {
    SetBlock(0x8, 0x80000000), SetBlock(0x1E8, 0x200000);
    SetBlock(0x1F0, 1), SetBlock(0x1F4, 40), SetBlock(0x1F8, 38), SetBlock(0x1FC, 3);
    WriteWords(kGpu + 0x1B0, {0, 0x111000, 1, 0x222000});
    WriteWords(kInterlacedStart, {0x0A0000});
    registers[0x600100] = 1;
    CallStdcall(kIsr, {0, kGpu});
    EXPECT_EQ(WritesTo(0x600800), (std::vector<uint32_t>{0x222000 - 0x500}));
    EXPECT_EQ(ReadGuestU32(kInterlacedStart), 0x222000u);
    EXPECT_EQ(Block(0x1B8), 1u);  // the routine only reads the record
    // Not yet due: the last choice again.
    SetBlock(0x1FC, 4);
    WriteWords(kInterlacedStart, {0x0A0000});
    registers[0x140] = 0x15;
    accesses.clear();
    PortByte() = 0x20;
    CallStdcall(kIsr, {0, kGpu});
    EXPECT_EQ(WritesTo(0x600800), (std::vector<uint32_t>{0x0A0000}));
    // Without the display interrupt, bit 21 of the video flags or the interlaced mode,
    // the start is left alone.
    struct Case {
        uint32_t mode, flags, vblank;
    };
    for (const Case& c : {Case{0x80000000, 0x200000, 0}, Case{0x80000000, 0x1000000, 1}, Case{0xC0000000, 0x200000, 1},
                          Case{0x40000000, 0x200000, 1}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mode << ' ' << c.flags << ' ' << c.vblank);
        SetBlock(0x8, c.mode), SetBlock(0x1E8, c.flags);
        registers[0x600100] = c.vblank, registers[0x2100] = 0x40;  // some interrupt pending
        registers[0x140] = 0x15;
        accesses.clear();
        EXPECT_EQ(CallStdcall(kIsr, {0, kGpu}), 1u);
        EXPECT_TRUE(WritesTo(0x600800).empty());
    }
}

TEST_F(GpuInterruptsTest, FifoServiceBoundedPollAndResult) {
    registers[0x2100] = 0x1100001;
    registers[0x3250] = 0x1000;
    clear_on_write.erase(0x3250);
    after_write = [this](uint32_t offset, uint32_t value) {
        if (offset == 0x3250 && value == 0) registers[0x3250] = 0x1000;  // the puller stays busy
    };
    registers[0x2080] = 0x3;
    EXPECT_EQ(OnBlock(kPfifo), 1u);
    EXPECT_EQ(CountReads(0x3250), 1u + 0xFFFF);
    EXPECT_EQ(WritesTo(0x2100), (std::vector<uint32_t>{0x100000, 0x1000000, 1}));
    EXPECT_EQ(WritesTo(0x3258), (std::vector<uint32_t>{0}));
    EXPECT_EQ(WritesTo(0x2500), (std::vector<uint32_t>{0, 1, 1}));

    // The cache pusher suspended: waits for the pull side, then clears bit 12.
    accesses.clear();
    after_write = nullptr;
    registers[0x2100] = 0, registers[0x2080] = 0, registers[0x3220] = 0x1011, registers[0x3214] = 0;
    scripted[0x3214] = {0, 0, 0x10, 0x10};
    scripted[0x2500] = {0x10};
    EXPECT_EQ(OnBlock(kPfifo), 0u);
    EXPECT_EQ(registers[0x3220], 0x11u);
    EXPECT_EQ(CountReads(0x2500), 2u);
    EXPECT_TRUE(calls[kKeSetEvent].empty());  // no vertical blank pending: not serviced

    // A cache error while the puller is not busy: no poll.
    accesses.clear();
    registers[0x2100] = 1, registers[0x3250] = 0xEFFF, registers[0x3220] = 0;
    EXPECT_EQ(OnBlock(kPfifo), 0u);
    EXPECT_EQ(CountReads(0x3250), 1u);
    EXPECT_EQ(WritesTo(0x3250), (std::vector<uint32_t>{0, 1, 1}));

    // Bit 12: the two diagnostic lines, then the stop.
    registers[0x2100] = 0x1000, registers[0x3244] = 0x2468;
    Fake(kDbgPrint, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
             std::fprintf(stderr, "print %x %x\n", a[0], a[1]);
             return 0u;
         }));
    EXPECT_DEATH(OnBlock(kPfifo), "print 1bd3d0 [0-9a-f]+\nprint 1bd3c0 80002468\n(.|\n)*reached code at 001B8105");
}

// While the cache pusher waits, the FIFO service drains pending graphics and display
// interrupts itself, and stops waiting once the FIFO reports an interrupt of its own.
TEST_F(GpuInterruptsTest, SuspendedPusherServicesInterruptsUntilTheFifoReports) {
    registers[0x2100] = 0, registers[0x2080] = 0, registers[0x3220] = 0x1000, registers[0x3214] = 0;
    registers[0x400100] = 0x200;  // a graphics-engine interrupt without a trap
    registers[0x600100] = 1;      // a vertical blank
    after_write = [this](uint32_t offset, uint32_t value) {
        if (offset == 0x600100 && value == 1) registers[0x2100] = 0x40;  // the FIFO's own, meanwhile
    };
    EXPECT_EQ(OnBlock(kPfifo), 0x40u);
    EXPECT_EQ(WritesTo(0x400100), (std::vector<uint32_t>{0x200}));
    EXPECT_EQ(WritesTo(0x400720), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(calls[kKeSetEvent], (std::vector<std::vector<uint32_t>>{{kGpu + 0x1C8, 1, 0}}));
    EXPECT_EQ(CountReads(0x3214), 3u);     // before the wait, after the one pass, after the wait
    EXPECT_EQ(registers[0x3220], 0x1000u);  // the pusher still waits: bit 12 stays
    EXPECT_TRUE(WritesTo(0x3250).empty());
    EXPECT_TRUE(WritesTo(0x2500).empty());
}

TEST_F(GpuInterruptsTest, TimestampIsTheCounterInEdxEax) {
    Timestamp() = 0x0123456789ABCDEFull;
    EXPECT_EQ(CallStdcall(kReadTimestamp), 0x89ABCDEFu);
    EXPECT_EQ(ctx.edx, 0x01234567u);
}

}  // namespace TW_TEST_FILE_ID
