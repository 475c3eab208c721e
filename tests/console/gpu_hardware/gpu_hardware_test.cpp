// GPU start-up and shut-down against the fake GPU and a recording kernel; the register
// programming of the low level is recorded by fakes (the channel switches are the real ones).
#include <random>

#include "gpu_low_fake.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kHardwareInit = 0x1B880D, kInitEngines = 0x1B83A6, kEnable = 0x1B84B0, kShutdown = 0x1B8C1F,
                   kShutdownNotify = 0x1B7F10;
// Guest table of month lengths, which SetUp replaces with values of its own.
constexpr uint32_t kDaysTable = 0x1BD3EC;

// Surrounds start-up and shut-down with fakes whose answers the members control: the clock, the
// date, the result of connecting the interrupt and the saved encoder data. Tests change a member
// before the call; the fakes read it when they run. Calls go to order, calls and pci_writes, and
// register accesses to the log of the base fixture.
class GpuHardwareTest : public GpuLowFixture {
protected:
    std::vector<uint32_t> order;  // the low-level routines called, by address
    uint32_t core_clock = 233333324;
    // Year, month, day, hour, minute, second, milliseconds and day of the week, the layout of the
    // kernel's time fields.
    uint16_t time_fields[8] = {2003, 7, 14, 21, 35, 52, 999, 1};
    std::vector<uint32_t> pci_writes;
    // A connect_result of 0 makes the connection fail; a non-zero saved_data makes shut-down leave
    // the encoder alone.
    uint32_t connect_result = 1, saved_data = 0;

    void SetUp() override {
        GpuLowFixture::SetUp();
        std::vector<std::pair<uint32_t, FakeFunction>> fakes;
        for (uint32_t routine : {0x1BA530u, 0x1BA697u, 0x1BA795u, 0x1BA864u, 0x1BA89Au, 0x1BA8CAu, 0x1BABB0u,
                                 0x1BB980u, 0x1BB8FFu})
            fakes.emplace_back(routine, Stdcall(0, [this, routine](GuestContext* c, const std::vector<uint32_t>&) {
                                   EXPECT_EQ(c->ecx, kGpu);
                                   order.push_back(routine);
                                   // This routine supplies the core clock at +0xC8, from which the
                                   // timer ratio is worked out later, so the fake must do the
                                   // same.
                                   if (routine == 0x1BA530) WriteGuestU32(kGpu + 0xC8, core_clock);
                                   // A meaningless result, so that start-up cannot depend on what
                                   // these routines return.
                                   return 0xBAD0u;
                               }));
        FakeMany(fakes);
        // Days per month, distinctive: month m has 40 + m.
        std::vector<uint8_t> days;
        // Thirteen entries, because the table is indexed by the month number from 1. Real lengths
        // repeat, so a wrong month could go unnoticed; here each sum gives it away.
        for (uint32_t m = 0; m <= 12; ++m) days.push_back(uint8_t(40 + m));
        WriteBytes(kDaysTable, days.data(), days.size());
        // The upper bytes of the level are filled with 0xEE. The interrupt must be initialised
        // with 0x17 alone, which fails if the whole word is passed on.
        Slot(kHalGetInterruptVector, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 3u);
                 WriteGuestU32(a[1], 0xEEEEEE17);  // the level is a byte
                 return 0x2Bu;
             }));
        Recorder(kKeInitializeInterrupt, 7);
        Slot(kKeConnectInterrupt, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls[kKeConnectInterrupt].push_back(a);
                 return connect_result;
             }));
        // One service for both directions: the last argument is 0 for a read into the buffer a[3]
        // and non-zero for a write from it.
        Slot(kHalReadWritePci, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ((std::vector<uint32_t>{a[0], a[1], a[2], a[4]}), (std::vector<uint32_t>{1, 0, 0x4C, 4}));
                 if (a[5] == 0) WriteGuestU32(a[3], 0x41020304);
                 else pci_writes.push_back(ReadGuestU32(a[3]));
                 return 0u;
             }));
        Slot(kKeQuerySystemTime, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWords(a[0], {0x12345678, 0x01C2B3A4});
                 return 0u;
             }));
        // Checks that the time just queried is the one converted, then hands out time_fields
        // whatever that time was.
        Slot(kRtlTimeToTimeFields, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadWords(a[0], 2), (std::vector<uint32_t>{0x12345678, 0x01C2B3A4}));
                 WriteBytes(a[1], time_fields, sizeof time_fields);
                 return 0u;
             }));
        Slot(kAvGetSavedDataAddress, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 return saved_data;
             }));
        Recorder(kAvSendTVEncoderOption, 4);
    }
    // The timer seed as the description gives it.
    uint32_t ExpectedSeed() const {
        int32_t y = time_fields[0];
        // The test is strict, so 1990 itself keeps its full value and counts 365 * 1990 days,
        // while 1991 becomes 1.
        if (y > 1990) y -= 1990;
        int32_t days = 365 * y + (y + 1) / 4;
        // True for 1992 (y = 2), 1996 and 2000. (y + 1) / 4 counts the leap days of earlier years,
        // and this adds the current year's once February is over.
        if (((y - 2) & 3) == 0 && time_fields[1] > 2) days += 1;
        // Adds the months before the current one. For July 2003, y is 13: 4745 + 3 days for the
        // years and 41 to 46, together 261, for the months, 5009 in all.
        for (int32_t m = time_fields[1] - 1; m >= 1; --m) days += 40 + m;
        // The multiplication binds tighter than the shift, so the nanoseconds are formed in 64
        // bits and then divided by 2^32. 35 minutes 52 seconds is 2152 seconds and gives 501.
        const uint64_t fraction = (uint64_t(time_fields[4]) * 60 + time_fields[5]) * 1000000000ull >> 32;
        return uint32_t(time_fields[2] + days) * 20117u + time_fields[3] * 838u + uint32_t(fraction) + 0x08C24D66u;
    }
};

TEST_F(GpuHardwareTest, StartUpConnectsTheInterruptAndBringsUpEveryEngineInOrder) {
    registers[0x1800] = 0x02A5A1DE, registers[0x1808] = 0x5AD4, registers[0x10020C] = 0x03070103;
    registers[0x1804] = 0x10, registers[0x184C] = 0xFFF;
    // This block word is expected in register 0x2140 at the end of start-up.
    SetBlock(0x118, 0x1111111);
    EXPECT_EQ(OnBlock(kHardwareInit), 1u);
    EXPECT_EQ(Block(0), 0xFD000000u);
    // The deferred call gets the block as its context, so its routine can find the state.
    EXPECT_EQ(calls[kKeInitializeDpc], (std::vector<std::vector<uint32_t>>{{kGpu + 0x84, 0x1B81B0, kGpu}}));
    for (uint32_t event : {0x1C8u, 0x1D8u}) {
        EXPECT_EQ(ReadGuestU8(kGpu + event), 0u);
        EXPECT_EQ(ReadGuestU8(kGpu + event + 2), 4u);
        // The state word is 1, so the event starts out signalled, and both links point at the list
        // head itself, which is an empty wait list.
        EXPECT_EQ(ReadWords(kGpu + event + 4, 3), (std::vector<uint32_t>{1, kGpu + event + 8, kGpu + event + 8}));
    }
    EXPECT_EQ(calls[kKeInitializeInterrupt],
              (std::vector<std::vector<uint32_t>>{{kGpu + 0x14, 0x1B79D0, kGpu, 0x2B, 0x17, 0, 1}}));
    EXPECT_EQ(calls[kKeConnectInterrupt], (std::vector<std::vector<uint32_t>>{{kGpu + 0x14}}));
    // The second argument is 1 to register and 0, in the shut-down test, to remove the same record
    // at +0x1A0.
    EXPECT_EQ(calls[kHalRegisterShutdown], (std::vector<std::vector<uint32_t>>{{kGpu + 0x1A0, 1}}));
    EXPECT_EQ(ReadWords(kGpu + 0x1A0, 2), (std::vector<uint32_t>{0x1B7F10, 0}));
    EXPECT_EQ(Block(0xA4), 0x02A4u);
    EXPECT_EQ(Block(0xBC), 0xD4u);
    EXPECT_EQ(Block(0xA8), 0x03070103u);
    EXPECT_EQ(Block(0xB8), 16666666u);
    EXPECT_EQ(Block(0xB0), 1u);
    // Start-up leaves no graphics channel current, for which the block has the number 2.
    EXPECT_EQ(Block(0x130), 2u);
    EXPECT_EQ(Block(0xA0), 1u);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x1BA530, 0x1BA697, 0x1BA795, 0x1BA864, 0x1BA89A, 0x1BA8CA, 0x1BABB0,
                                            0x1BB980, 0x1BB8FF}));
    // Two tables of 768 bytes, each holding 0 to 255 three times. The step of 97 takes eight
    // samples per table that fall in each of the three parts.
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t i = 0; i < 768; i += 97) EXPECT_EQ(ReadGuestU8(kGpu + 0x210 + 768 * r + i), i % 256);
    // The read gave 0x41020304: the top byte changes and the lower three are written back as they
    // were.
    EXPECT_EQ(pci_writes, (std::vector<uint32_t>{0x5F020304}));
    // Bit 2 is added to 0x10 here, and 0x184C below loses 0x300 from 0xFFF; the other bits stay.
    EXPECT_EQ(registers[0x1804], 0x14u);
    EXPECT_EQ(WritesTo(0x1830), (std::vector<uint32_t>{0}));
    EXPECT_EQ(WritesTo(0x180C), (std::vector<uint32_t>{0xF800}));
    EXPECT_EQ(registers[0x184C], 0xCFFu);
    EXPECT_EQ(WritesTo(0x600140), (std::vector<uint32_t>{0}));
    EXPECT_EQ(WritesTo(0x9140), (std::vector<uint32_t>{0}));
    EXPECT_EQ(registers[0x200], 0xFFFFFFFFu);
    EXPECT_EQ(registers[0x140], 1u);
    EXPECT_EQ(registers[0x9410], ExpectedSeed());
    EXPECT_EQ(registers[0x2140], 0x1111111u);
    EXPECT_EQ(WritesTo(0x400100), (std::vector<uint32_t>{0xFFFFFFFF}));
    EXPECT_EQ(WritesTo(0x400140), (std::vector<uint32_t>{0xFFFFFFFF}));
    EXPECT_EQ(WritesTo(0x2100), (std::vector<uint32_t>{0xFFFFFFFF}));
    // 233333324 and 31250000 share a factor of 4, leaving 58333331 and 7812500. Nine halvings
    // bring the first under 0x1FFFE, giving 113932 and 15258, and half of each, rounded up, is
    // 56966 and 7629.
    EXPECT_EQ(registers[0x9200], 56966u);
    EXPECT_EQ(registers[0x9210], 7629u);
    EXPECT_EQ(registers[0x9420], 0xFFFFFFFFu);
}

TEST_F(GpuHardwareTest, AnInterruptThatCannotBeConnectedStopsTheStartUp) {
    connect_result = 0;
    EXPECT_EQ(OnBlock(kHardwareInit), 0u);
    // The failure is noticed before the shut-down record is registered and before any low-level
    // routine runs, so neither has to be undone.
    EXPECT_TRUE(calls[kHalRegisterShutdown].empty());
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(Block(0xA0), 0u);
}

TEST_F(GpuHardwareTest, TimerRatioReducesTheCoreClockAgainst31250000) {
    // A fixed seed gives the same clocks on each run.
    std::mt19937 random(4099);
    // Limits of the reduction: 0x1FFFE is the largest value that needs no halving and 0x3FFFC is
    // twice that. Clock 0 divides by everything, so the loops end only because 31250000 is 2^4 *
    // 5^9 and comes down to 1; the registers then hold 0 and 1.
    std::vector<uint32_t> clocks = {233333324, 0, 31250000, 62500000, 200000000, 1, 0x1FFFE, 0x3FFFC};
    for (int k = 0; k < 2000; ++k) clocks.push_back(random() % 500000000);
    for (uint32_t clock : clocks) {
        core_clock = clock;
        OnBlock(kInitEngines);
        int32_t a = int32_t(clock), b = 31250000;
        while (a % 2 == 0 && b % 2 == 0) a /= 2, b /= 2;
        while (a % 5 == 0 && b % 5 == 0) a /= 5, b /= 5;
        while (a > 0x1FFFE || b > 0x1FFFE) a /= 2, b /= 2;
        // Half rounded up: the limit 0x1FFFE makes the largest possible result 0xFFFF.
        ASSERT_EQ(registers[0x9200], uint32_t((a + 1) / 2)) << clock;
        ASSERT_EQ(registers[0x9210], uint32_t((b + 1) / 2)) << clock;
    }
}

TEST_F(GpuHardwareTest, TimerSeedFromTheDate) {
    struct Date {
        uint16_t year, month, day, hour, minute, second;
    };
    // Chosen around the branches of the seed: years on both sides of 1990, dates before and after
    // the end of February in leap years, and first and last days of a year.
    std::vector<Date> dates = {
        {1990, 6, 1, 0, 0, 0},    {1989, 12, 31, 23, 59, 59}, {1991, 1, 1, 0, 0, 1},  {1992, 2, 29, 12, 0, 0},
        {1992, 3, 1, 12, 0, 0},   {1996, 3, 1, 0, 1, 0},     {2000, 3, 5, 6, 7, 8},   {2000, 2, 5, 6, 7, 8},
        {2001, 12, 31, 23, 59, 59}, {2003, 1, 1, 0, 0, 0},
    };
    std::mt19937 random(77);
    // The day runs to 31 in any month, since the formula merely adds it and does not check the
    // date.
    for (int k = 0; k < 500; ++k)
        dates.push_back({uint16_t(1980 + random() % 80), uint16_t(1 + random() % 12), uint16_t(1 + random() % 31),
                         uint16_t(random() % 24), uint16_t(random() % 60), uint16_t(random() % 60)});
    for (const Date& d : dates) {
        // The last two fields, milliseconds and day of the week, take no part in the seed.
        const uint16_t fields[8] = {d.year, d.month, d.day, d.hour, d.minute, d.second, 500, 3};
        std::copy(fields, fields + 8, time_fields);
        OnBlock(kEnable);
        ASSERT_EQ(registers[0x9410], ExpectedSeed()) << d.year << '-' << d.month << '-' << d.day;
    }
    // Written out: 1992-03-01 12:00 is day 2 x 365 + 0 + 1 (leap) + 41 + 42 = 814 of the count.
    time_fields[0] = 1992, time_fields[1] = 3, time_fields[2] = 1, time_fields[3] = 12, time_fields[4] = 0,
    time_fields[5] = 0;
    OnBlock(kEnable);
    EXPECT_EQ(registers[0x9410], (1u + 814u) * 20117u + 12u * 838u + 0x08C24D66u);
}

TEST_F(GpuHardwareTest, ShutDownAcknowledgesDisplayInterruptsWhileMaskedAndRestores) {
    // The register values kept in the block. At the end they must be found in 0x100200, 0x100204,
    // 0x200 and 0x140, in this order.
    SetBlock(0x148, 0x5A100200), SetBlock(0x14C, 0x5A100204), SetBlock(0x150, 0x5A000200), SetBlock(0x154, 0x5A000140);
    // Channel 0 is marked as created, so the FIFO contexts are reset; the graphics channel is 2,
    // so none is current.
    SetBlock(0x104, 1), SetBlock(0x124, 0x701000), SetBlock(0x130, 2);
    // The FIFO switch saves channel 0's pointers (0x3240 at +0, 0x3228 at +0x10) first.
    registers[0x3240] = 0x1230, registers[0x3228] = 0x77, registers[0x701040] = 0x4560, registers[0x701050] = 0x88;
    registers[0x140] = 0;
    registers[0x600100] = 1;  // a vertical blank waiting
    registers[0x2400] = 0x10, registers[0x3220] = 0x1;
    registers[0x3214] = 0x10;
    scripted[0x3214] = {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0};  // the eight tiles drained, then once not
    // What the FIFO switch leaves in the pusher, cache and puller registers, held off and
    // put back around the context reset.
    size_t reset_from = 0;
    // The first write to 0x3270 marks where the context reset begins. Fresh values planted in the
    // three registers here show that the reset saves what it finds at that moment, and the number
    // of writes so far gives the index of the next one.
    after_write = [&](uint32_t offset, uint32_t) {
        if (offset != 0x3270 || reset_from != 0) return;
        registers[0x2500] = 0xA2500, registers[0x3200] = 0xA3200, registers[0x3250] = 0xA3250;
        reset_from = Writes().size();
    };
    OnBlock(kShutdown);
    // Must hold before the slice below is taken; 0 would mean that the marker write never came.
    ASSERT_NE(reset_from, 0u);
    {
        const auto all = Writes();
        const std::vector<std::pair<uint32_t, uint32_t>> reset(all.begin() + reset_from, all.begin() + reset_from + 13);
        // For each of the first two contexts the word at +0 is copied to +4, which makes get equal
        // to put and the channel idle, and +0x10 is zeroed. The three registers are held at 0
        // around this and get the planted values back in reverse order.
        EXPECT_EQ(reset, (std::vector<std::pair<uint32_t, uint32_t>>{{0x2500, 0},
                                                                     {0x3200, 0},
                                                                     {0x3250, 0},
                                                                     {0x701004, 0x1230},
                                                                     {0x701010, 0},
                                                                     {0x701044, 0x4560},
                                                                     {0x701050, 0},
                                                                     {0x3250, 0xA3250},
                                                                     {0x3200, 0xA3200},
                                                                     {0x2500, 0xA2500},
                                                                     {0x2508, 0},
                                                                     {0x2140, 0},
                                                                     {0x400720, 0}}));
    }
    EXPECT_TRUE(WritesTo(0x1002C0).empty());  // eight regions only
    // With saved_data at 0 the encoder is called, using the register base as its first argument.
    EXPECT_EQ(calls[kAvSendTVEncoderOption], (std::vector<std::vector<uint32_t>>{{0xFD000000, 9, 1, 0}}));
    EXPECT_EQ(registers[0x600100], 0u);  // acknowledged by the polling
    // The waiting vertical blank is serviced by shut-down itself and signals one event.
    EXPECT_EQ(calls[kKeSetEvent].size(), 1u);
    EXPECT_EQ(WritesTo(0x100240), (std::vector<uint32_t>{0}));
    // Regions are 16 bytes apart: 0x100240 + 7 * 0x10 is the last, and 0x1002C0 above would be an
    // eighth step beyond the first.
    EXPECT_EQ(WritesTo(0x1002B0), (std::vector<uint32_t>{0}));  // region 7
    EXPECT_EQ(WritesTo(0x2044), (std::vector<uint32_t>{0}));
    EXPECT_EQ(registers[0x701004], 0x1230u);
    EXPECT_EQ(registers[0x701010], 0u);
    EXPECT_EQ(registers[0x701044], 0x4560u);
    EXPECT_EQ(registers[0x701050], 0u);
    EXPECT_EQ(WritesTo(0x2508).back(), 0u);
    EXPECT_EQ(WritesTo(0x2140), (std::vector<uint32_t>{0}));
    EXPECT_EQ(registers[0x100200], 0x5A100200u);
    EXPECT_EQ(registers[0x100204], 0x5A100204u);
    EXPECT_EQ(registers[0x200], 0x5A000200u);
    EXPECT_EQ(registers[0x140], 0x5A000140u);
    EXPECT_EQ(calls[kHalRegisterShutdown], (std::vector<std::vector<uint32_t>>{{kGpu + 0x1A0, 0}}));
    EXPECT_EQ(calls[kKeDisconnectInterrupt], (std::vector<std::vector<uint32_t>>{{kGpu + 0x14}}));
    // The registers restored last, after the channel reload; the FIFO contexts untouched
    // when no channel used them.
    const auto writes = Writes();
    // The interrupt mask comes back after every other register write.
    EXPECT_EQ(writes.back(), (std::pair<uint32_t, uint32_t>{0x140, 0x5A000140}));
}

TEST_F(GpuHardwareTest, NotificationMasksFirstAndSavedEncoderDataSkipsTheEncoder) {
    saved_data = 0x80001000;
    registers[0x3214] = 0x10, registers[0x2400] = 0x10, registers[0x140] = 1;
    // No channel was created, so the reset of the FIFO contexts is skipped.
    SetBlock(0x104, 0);
    SetBlock(0x124, 0x701000);
    registers[0x3228] = 0x77;
    SetBlock(0x154, 0x33);
    // The notification receives the address of its registration record and not of the block; the
    // block begins 0x1A0 bytes lower.
    CallStdcall(kShutdownNotify, {kGpu + 0x1A0});
    EXPECT_EQ(accesses.front(), W(0x140, 0));
    EXPECT_TRUE(calls[kAvSendTVEncoderOption].empty());
    // The FIFO switch stored 0x3228 here, and the value survives. In the previous test the reset
    // turned the same word into 0.
    EXPECT_EQ(registers[0x701010], 0x77u);
    EXPECT_EQ(registers[0x140], 0x33u);
    EXPECT_EQ(calls[kKeDisconnectInterrupt], (std::vector<std::vector<uint32_t>>{{kGpu + 0x14}}));
}

}  // namespace TW_TEST_FILE_ID
