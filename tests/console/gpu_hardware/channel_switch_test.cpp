// Idle wait and channel switches against a recording register window: the exact
// sequence of register accesses, with fakes of the interrupt services.
#include "gpu_window_fake.h"

namespace TW_TEST_FILE_ID {

// Addresses of the routines under test. The two service routines on the next line are replaced by
// fakes, so the log holds the register accesses of the routines themselves.
constexpr uint32_t kWaitIdle = 0x1BA93B, kSaveContext = 0x1BA97A, kSwitchFifo = 0x1BA9B3, kSwitchGraphics = 0x1BB7DC;
constexpr uint32_t kGpuService = 0x1B7F40, kVblankService = 0x1B7A90;
// Entry k is the register kept in word k of a channel's 64-byte FIFO context: entry 0 (0x3240)
// belongs at +0, entry 4 (0x3228) at +0x10. The sequence is also the order of the expected
// accesses, so sorting the table would break the FIFO switch test.
const uint32_t kRamfcOrder[13] = {0x3240, 0x3244, 0x3248, 0x322C, 0x3228, 0x3224, 0x3280,
                                  0x3254, 0x3268, 0x3264, 0x3260, 0x326C, 0x324C};

// Prepares the block at kGpu that the routines work from: the base of the FIFO contexts at +0x124,
// the current graphics channel at +0x130 and the context units from +0x134. For the graphics
// routines channel 2 means no channel. A test sets registers or scripted reads, runs Call and
// compares the log.
class ChannelSwitchTest : public GpuWindowFixture {
protected:
    std::vector<char> services;  // 'g' graphics, 'v' vertical blank
    // Runs inside the graphics fake, so a test can change registers in the middle of a switch, as
    // a service would.
    std::function<void()> on_gpu_service = [] {};
    void SetUp() override {
        GpuWindowFixture::SetUp();
        // The lambda below copies kind by an init-capture: it runs long after this loop has ended,
        // and a structured binding cannot be captured by its plain name before C++20.
        for (auto [address, kind] : {std::pair{kGpuService, 'g'}, std::pair{kVblankService, 'v'}})
            Fake(address, [this, kind = kind](GuestContext* c) {
                EXPECT_EQ(c->ecx, kGpu);
                services.push_back(kind);
                if (kind == 'g') on_gpu_service();
                // Overwrites the three registers an x86 callee is free to change, so a routine
                // that counts on one of them surviving the service call goes wrong here.
                c->eax = c->ecx = c->edx = 0x0BAD0BAD;
                // Pops the return address; the services take no stack arguments.
                c->esp += 4;
            });
        WriteWords(kGpu + 0x124, {0x701000});
        WriteWords(kGpu + 0x130, {0});
        // Just the low 16 bits of a unit reach 0x400784: 0xAB0C1234 is expected there as 0x1234,
        // and 0x00075678 as 0x5678.
        WriteWords(kGpu + 0x134, {0xAB0C1234, 0x00075678});  // context units of channels 0 and 1
    }
    // Empties the access log but keeps registers, services and the block, so a second call in one
    // test builds on the first. ecx is set again each time because the previous call may have
    // changed it.
    void Call(uint32_t routine, std::initializer_list<uint32_t> args = {}) {
        accesses.clear();
        ctx.ecx = kGpu;
        CallStdcall(routine, args);
    }
};

TEST_F(ChannelSwitchTest, IdleWaitServicesPendingInterruptsUntilIdle) {
    Call(kWaitIdle);
    EXPECT_EQ(accesses, std::vector<Access>{R(0x400700, 0)});
    EXPECT_TRUE(services.empty());

    // Successive reads take successive values. 5 and 3 are both non-zero, so each costs one look
    // at 0x100; the 0 ends the wait.
    scripted[0x400700] = {5, 3, 0};
    // 0x1000 asks for the graphics service; 0x1001100 has that bit and 0x1000000, so it asks for
    // graphics and then vertical blank, while its 0x100 bit adds no call. The third value stays
    // unread, since the wait is over by then.
    scripted[0x100] = {0x1000, 0x1001100, 0x100};
    Call(kWaitIdle);
    EXPECT_EQ(accesses, (std::vector<Access>{R(0x400700, 5), R(0x100, 0x1000), R(0x400700, 3), R(0x100, 0x1001100),
                                             R(0x400700, 0)}));
    EXPECT_EQ(services, (std::vector<char>{'g', 'g', 'v'}));
    // The fakes have spoilt ecx, so the routine must put kGpu back before it returns.
    EXPECT_EQ(ctx.ecx, kGpu);
}

TEST_F(ChannelSwitchTest, SavingAContextUnloadsItsUnitExceptForNoChannel) {
    Call(kSaveContext, {2});
    EXPECT_TRUE(accesses.empty());
    Call(kSaveContext, {0});
    // Writing 2 to 0x400788 goes with a save and 1 with a load, as the graphics switches below
    // show. The idle wait comes before the 0x400144 write, so the unload has finished by then.
    EXPECT_EQ(accesses, (std::vector<Access>{W(0x400784, 0x1234), W(0x400788, 2), R(0x400700, 0),
                                             W(0x400144, 0x10000000)}));
}

TEST_F(ChannelSwitchTest, FifoSwitchStoresTheOldChannelAndLoadsTheNew) {
    registers[0x2500] = 0x11, registers[0x3200] = 0x22, registers[0x3250] = 0x33;
    registers[0x3204] = 0x103;  // channel 3, a DMA channel
    registers[0x2508] = 0x5;
    for (uint32_t k = 0; k < 13; ++k) registers[kRamfcOrder[k]] = 0xC0DE0000 + k;
    // Overrides entry 1 of the loop above so that it equals 0x3240. The expected list repeats this
    // exception with k == 1.
    registers[0x3244] = 0xC0DE0000;  // get = put: channel 3 is idle
    for (uint32_t k = 0; k < 13; ++k) registers[0x701000 + 64 * 4 + 4 * k] = 0x4EAD0000 + k;
    // Bit 4 of the mode word makes channel 4 a DMA channel.
    WriteWords(kGpu + 0x100, {0x10});
    Call(kSwitchFifo, {4});

    // The three registers are read first, then zeroed in the same order; the end of the switch
    // puts the values back in reverse, 0x2500 last.
    std::vector<Access> expected{R(0x2500, 0x11), R(0x3200, 0x22), R(0x3250, 0x33), W(0x2500, 0), W(0x3200, 0),
                                 W(0x3250, 0), R(0x3204, 0x103)};
    for (uint32_t k = 0; k < 13; ++k) {
        const uint32_t v = k == 1 ? 0xC0DE0000 : 0xC0DE0000 + k;
        expected.push_back(R(kRamfcOrder[k], v));
        expected.push_back(W(0x701000 + 64 * 3 + 4 * k, v));
    }
    // Channel 3 is idle, so its bit is cleared: 0x5 & ~0x8 is still 0x5, yet the write happens.
    // The new number goes in bare, is read back, and then gets the 0x100 bit, all before the
    // context is loaded.
    expected.insert(expected.end(), {R(0x3204, 0x103), R(0x2508, 0x5), R(0x3240, 0xC0DE0000), R(0x3244, 0xC0DE0000),
                                     W(0x2508, 0x5 & ~0x8u), W(0x3204, 4), R(0x3204, 4), W(0x3204, 0x104)});
    for (uint32_t k = 0; k < 13; ++k) {
        expected.push_back(R(0x701000 + 64 * 4 + 4 * k, 0x4EAD0000 + k));
        expected.push_back(W(kRamfcOrder[k], 0x4EAD0000 + k));
    }
    expected.insert(expected.end(), {W(0x3220, 1), W(0x204C, 0x1FFFFF), W(0x3250, 0x33), W(0x3200, 0x22),
                                     W(0x2500, 0x11)});
    EXPECT_EQ(accesses, expected);
}

TEST_F(ChannelSwitchTest, FifoSwitchMarksABusyChannelAndNeverMakesChannelOneDma) {
    registers[0x3204] = 0x102;
    registers[0x3240] = 0x80;
    registers[0x3244] = 0x40;  // put and get differ: channel 2 is busy
    // Every mode bit is set, bit 1 included, so channel 1 stays without DMA by a rule of its own
    // and not for want of a bit.
    WriteWords(kGpu + 0x100, {0xFFFFFFFF});
    Call(kSwitchFifo, {1});
    const auto writes = Writes();
    // Channel 2 is busy, so its bit, 1 << 2 = 0x4, is added to a 0x2508 that held 0.
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::pair<uint32_t, uint32_t>{0x2508, 0x4}), writes.end());
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::pair<uint32_t, uint32_t>{0x3204, 1}), writes.end());
    for (const auto& [offset, value] : writes) {
        EXPECT_NE(offset, 0x3220u);
        if (offset == 0x3204) {
            EXPECT_EQ(value, 1u);
        }
    }
    // A channel that is not DMA keeps 0x2508 alone when the old channel was not DMA either.
    registers[0x3204] = 0x2;
    // The mode word still has every bit set, so it is the missing 0x100 in the old word 0x2 that
    // keeps 0x2508 unwritten.
    Call(kSwitchFifo, {0});
    for (const auto& [offset, value] : Writes()) EXPECT_NE(offset, 0x2508u);
}

// Which channel is DMA decides the 0x2508 update (the old channel's 0x100 bit in 0x3204)
// and the 0x100 bit and the 0x3220 write for the new one (its bit of the mode word).
TEST_F(ChannelSwitchTest, FifoSwitchTakesTheDmaBitsOfEachChannel) {
    struct Case {
        uint32_t old_channel_word, modes, next;
        bool busy_written;
        uint32_t new_channel_word;
        bool cache_started;
    };
    const Case cases[] = {
        {0x004, 0x08, 3, false, 0x103, true},   // the old channel is not DMA, the new one is
        {0x104, 0x10, 2, true, 0x002, false},   // the new channel's mode bit is clear
        {0x100, 0x01, 0, true, 0x100, true},
        {0x004, 0x02, 1, false, 0x001, false},  // channel 1 is never DMA
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        // With the map empty, put and get both read 0 and the old channel counts as idle. 0x2508
        // is then written with its bit cleared, 0x30 & ~0x10 = 0x20 in the second case, so
        // busy_written tells whether the write happened and not which value it had.
        registers.clear();
        registers[0x3204] = c.old_channel_word;
        registers[0x2508] = 0x30;
        WriteWords(kGpu + 0x100, {c.modes});
        Call(kSwitchFifo, {c.next});
        bool busy = false, started = false;
        for (const auto& [offset, value] : Writes()) busy |= offset == 0x2508, started |= offset == 0x3220;
        EXPECT_EQ(busy, c.busy_written);
        EXPECT_EQ(started, c.cache_started);
        EXPECT_EQ(registers[0x3204], c.new_channel_word);
    }
}

TEST_F(ChannelSwitchTest, GraphicsSwitchToTheCurrentChannelReloadsWithoutSaving) {
    registers[0x400720] = 0x40;
    registers[0x400084] = 0x2;
    registers[0x400148] = 0x1F0000FF;
    registers[0x400764] = 0xFFFFFFFF;
    WriteWords(kGpu + 0x130, {1});
    Call(kSwitchGraphics, {1});
    // The requested channel is already current, so no unload (2 to 0x400788) appears. The channel
    // number goes into the top byte of 0x400148, 1 << 24, replacing the old value unread; 0x400764
    // loses 0x30000000 and keeps its other bits.
    EXPECT_EQ(accesses, (std::vector<Access>{
                            R(0x400100, 0), R(0x400720, 0x40), W(0x400720, 0), R(0x400700, 0),
                            R(0x400084, 0x2), W(0x400084, 0x1000002), W(0x400148, 0x1000000),
                            W(0x400784, 0x5678), W(0x400788, 1), R(0x400700, 0),
                            R(0x400148, 0x1000000), W(0x400148, 0x1000000), W(0x400144, 0x10010100),
                            R(0x400764, 0xFFFFFFFF), W(0x400764, 0xCFFFFFFF)}));
    EXPECT_EQ(registers[0x400720], 0u);
    EXPECT_TRUE(services.empty());
}

TEST_F(ChannelSwitchTest, GraphicsSwitchSavesTheOldContextAndClearsWhenAsked) {
    registers[0x400100] = 0x100000;
    // Changes the map directly, so clearing the pending bit leaves no entry in the access log.
    on_gpu_service = [this] { registers[0x400100] = 0; };
    WriteWords(kGpu + 0x130, {1});
    WriteWords(kGpu + 0x140, {0x1});  // channel 0's context is cleared on load
    Call(kSwitchGraphics, {0});
    EXPECT_EQ(services, std::vector<char>{'g'});
    EXPECT_EQ(ReadGuestU32(kGpu + 0x130), 0u);
    // Channel 1 is unloaded before anything of channel 0 is touched. The reset through 0x400080
    // and the fifteen zeros, all to one offset, appear because bit 0 of +0x140 is set.
    std::vector<Access> expected{R(0x400100, 0x100000), R(0x400720, 0), W(0x400720, 0), R(0x400700, 0),
                                 W(0x400784, 0x5678), W(0x400788, 2), R(0x400700, 0), W(0x400144, 0x10000000),
                                 W(0x400080, 0x70000), R(0x400080, 0x70000), W(0x400080, 0), R(0x400080, 0),
                                 W(0x400750, 0x3D0000)};
    for (int i = 0; i < 15; ++i) expected.push_back(W(0x400754, 0));
    expected.insert(expected.end(), {R(0x400084, 0), W(0x400084, 0x1000000), W(0x400148, 0), W(0x400784, 0x1234),
                                     W(0x400788, 1), R(0x400700, 0), R(0x400148, 0), W(0x400148, 0),
                                     W(0x400144, 0x10010100), R(0x400764, 0), W(0x400764, 0)});
    EXPECT_EQ(accesses, expected);
}

TEST_F(ChannelSwitchTest, GraphicsSwitchToNoChannelRestoresFifoAccessWithBitZero) {
    registers[0x400720] = 0x40;
    WriteWords(kGpu + 0x130, {0});
    Call(kSwitchGraphics, {2});
    // After the save there is nothing to load. 0x400720 gets its earlier value back with bit 0
    // added, 0x40 | 1 = 0x41, whereas the switches to a real channel leave it at 0.
    EXPECT_EQ(accesses, (std::vector<Access>{R(0x400100, 0), R(0x400720, 0x40), W(0x400720, 0), R(0x400700, 0),
                                             W(0x400784, 0x1234), W(0x400788, 2), R(0x400700, 0),
                                             W(0x400144, 0x10000000), W(0x400144, 0x10000100),
                                             W(0x400764, 0x8000000), W(0x400720, 0x41)}));
    EXPECT_EQ(ReadGuestU32(kGpu + 0x130), 2u);
}

}  // namespace TW_TEST_FILE_ID
