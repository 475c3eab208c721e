// The enumeration's scheduling: arrivals together, unplugging while waiting, time-outs
// until the attempts run out, hub and root ports, re-enumeration of a composite device,
// and the timer's stages, over the real device tree and fakes of the ports, the requests
// and the kernel timer and clock.
#include "usb_fixture.h"

namespace {

constexpr uint32_t kAttached = 0x224a76, kDetached = 0x224d98, kAddDevice = 0x2248ac, kNext = 0x224bba,
                   kResetDone = 0x224995, kResetDone2 = 0x224aed, kTimerDpc = 0x225530, kArmTimeout = 0x224973,
                   kAddressSettle = 0x2249e6, kFail = 0x224dde, kPortDisabled = 0x224dab, kReenumerate = 0x224cd2;
constexpr uint32_t kRemove = 0x224b68, kAddressFree = 0x224a42, kCancel = 0x226bb2, kReadDevice = 0x22522f,
                   kReadConfiguration = 0x2253e5, kRootReset = 0x227a89, kRootDisable = 0x227ad6,
                   kHubCommand = 0x22711b;
constexpr uint32_t kSlotSetTimer = 0x229480, kSlotQueryTime = 0x22951c;
constexpr uint32_t kTimer = 0x47ca08, kDpc = 0x47c9ec, kTimerStage = 0x47ca30, kQueue = 0x47ca34,
                   kCurrent = 0x47ca38;

class EnumQueueTest : public UsbFixture {
protected:
    uint64_t now = 0x0000000500000000ull + 0xFFFF0000u;  // the carry into the high word is exercised
    std::vector<std::vector<uint32_t>> calls;             // {routine, args...}
    std::function<void(GuestContext*)> on_cancel, on_read_device;
    uint32_t host = 0, ohci = 0, root = 0;

    void Record(uint32_t routine, std::vector<uint32_t> args) {
        args.insert(args.begin(), routine);
        calls.push_back(args);
    }
    std::vector<std::vector<uint32_t>> CallsOf(uint32_t routine) const {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& c : calls)
            if (c[0] == routine) out.push_back(std::vector<uint32_t>(c.begin() + 1, c.end()));
        return out;
    }

    void SetUp() override {
        UsbFixture::SetUp();
        KernelSlot(kSlotSetTimer, 4);
        WriteGuestU32(kSlotQueryTime, FakeAt([this](GuestContext* c) {
                          c->eax = static_cast<uint32_t>(now);
                          c->edx = static_cast<uint32_t>(now >> 32);
                          c->esp += 4;
                      }));
        auto recorder = [this](uint32_t routine, int count) {
            return std::make_pair(routine, Stdcall(count, [this, routine](GuestContext*, const std::vector<uint32_t>& a) {
                                      Record(routine, a);
                                      return 0u;
                                  }));
        };
        FakeMany({recorder(kRemove, 1), recorder(kRootReset, 4), recorder(kRootDisable, 2), recorder(kHubCommand, 4),
                  {kAddressFree, [this](GuestContext* c) {
                       Record(kAddressFree, {c->ecx, c->edx & 0xFF});
                       c->esp += 4;
                   }},
                  {kCancel, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       Record(kCancel, a);
                       if (on_cancel) on_cancel(c);
                       return 0u;
                   })},
                  {kReadDevice, [this](GuestContext* c) {
                       Record(kReadDevice, {c->ecx});
                       if (on_read_device) on_read_device(c);
                       c->esp += 4;
                   }},
                  {kReadConfiguration, [this](GuestContext* c) {
                       Record(kReadConfiguration, {c->edx});
                       c->esp += 4;
                   }}});
        MakeSlots(8);
        WriteGuestU8(0x47c9b8 + 121, 1);
        WriteGuestU8(Slot(0) + 1, 0x80);
        host = AllocData(64);
        ohci = host + 24;
        root = Device(0, 0, 0);
        WriteGuestU32(root + 12, host);
        WriteGuestU32(host + 4, root);
        WriteGuestU8(0x47c9b8, 0);
        WriteGuestU32(kQueue, 0);
        WriteGuestU32(kCurrent, 0);
    }

    void Fire() { CallStdcall(kTimerDpc, {kDpc, 0, 0x11, 0x22}); }
    std::vector<uint32_t> LastTimer() const { return CallsTo(kSlotSetTimer).back().args; }
    uint32_t Busy() const { return ReadGuestU8(0x47c9b8); }
};

TEST_F(EnumQueueTest, TwoDevicesArrivingTogether) {
    // The second starts when the first ends: at its earliest time, or at once after it.
    for (uint64_t wait : {0ull, 99999ull, 100000ull, 100001ull}) {
        TearDown();
        SetUp();
        kernel_calls.clear();
        calls.clear();
        CallStdcall(kAttached, {ohci, 1});
        CallStdcall(kAttached, {ohci, 2});
        const uint32_t first = Slot(1), second = Slot(2);
        EXPECT_EQ(ReadGuestU32(kCurrent), first);
        EXPECT_EQ(ReadGuestU8(first), 0xFDu);
        EXPECT_EQ(ReadGuestU8(0x47c9b8 + 2), 5u);
        ASSERT_EQ(CallsTo(kSlotSetTimer).size(), 1u);
        EXPECT_EQ(LastTimer(), (std::vector<uint32_t>{kTimer, 0xFFF0BDC0, 0xFFFFFFFF, kDpc}));
        EXPECT_EQ(ReadGuestU8(second), 0xFEu);
        EXPECT_EQ(ReadGuestU8(second + 5), 5u);
        EXPECT_EQ(ReadGuestU32(kQueue), second);
        const uint64_t earliest = now + 100000;
        EXPECT_EQ(ReadGuestU32(second + 24), static_cast<uint32_t>(earliest));
        EXPECT_EQ(ReadGuestU32(second + 28), static_cast<uint32_t>(earliest >> 32));
        Fire();
        EXPECT_EQ(CallsOf(kRootReset), (std::vector<std::vector<uint32_t>>{{ohci, 1, kResetDone, first}}));
        now += wait;
        CallStdcall(kNext, {0, first});
        EXPECT_EQ(ReadGuestU32(kCurrent), second);
        EXPECT_EQ(ReadGuestU8(second), 0xFDu);
        EXPECT_EQ(ReadGuestU8(second + 5), 0u);
        EXPECT_EQ(ReadGuestU32(kQueue), 0u);
        if (wait <= 100000) {
            EXPECT_EQ(CallsOf(kRootReset).size(), 1u) << wait;
            EXPECT_EQ(LastTimer(), (std::vector<uint32_t>{kTimer, static_cast<uint32_t>(earliest),
                                                           static_cast<uint32_t>(earliest >> 32), kDpc}));
            EXPECT_EQ(ReadGuestU8(kTimerStage), 0u);
        } else {
            EXPECT_EQ(CallsOf(kRootReset).back(), (std::vector<uint32_t>{ohci, 2, kResetDone, second})) << wait;
        }
        CallStdcall(kNext, {0, second});
        EXPECT_EQ(Busy(), 0u);
        EXPECT_EQ(ReadGuestU32(kCurrent), 0u);
        EXPECT_TRUE(CallsOf(kRemove).empty());
    }
}

TEST_F(EnumQueueTest, UnpluggedWhileWaitingOrBeingEnumerated) {
    CallStdcall(kAttached, {ohci, 1});
    CallStdcall(kAttached, {ohci, 2});
    CallStdcall(kAttached, {ohci, 3});
    const uint32_t first = Slot(1), second = Slot(2), third = Slot(3);
    CallStdcall(kDetached, {ohci, 2});
    EXPECT_EQ(ReadGuestU8(second), 0xFFu);
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 121), 2u);  // its slot heads the free list
    EXPECT_EQ(ReadGuestU32(kQueue), third);
    EXPECT_EQ(ReadGuestU32(third + 16), 0u);
    // The one being enumerated: flagged, failed at its next stage without a retry or a
    // port disable, and the queue goes on.
    CallStdcall(kDetached, {ohci, 1});
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 1), 1u);
    EXPECT_EQ(ReadGuestU8(first), 0xFDu);
    Fire();
    EXPECT_TRUE(CallsOf(kRootReset).empty());
    EXPECT_TRUE(CallsOf(kRootDisable).empty());
    EXPECT_EQ(ReadGuestU8(first), 0xFFu);
    EXPECT_EQ(ReadGuestU32(kCurrent), third);
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 1), 0u);
    EXPECT_EQ(ReadGuestU32(kQueue), 0u);
    EXPECT_TRUE(CallsOf(kRemove).empty());
    EXPECT_EQ(ReadGuestU8(root + 2), 3u);  // only the third is still the root's child
    EXPECT_EQ(ReadGuestU8(third + 3), 0x80u);
    // A bound device that is not being enumerated is removed through its driver.
    WriteGuestU8(third, 3);
    WriteGuestU8(0x47c9b8, 0);
    CallStdcall(kDetached, {ohci, 3});
    EXPECT_EQ(CallsOf(kRemove), (std::vector<std::vector<uint32_t>>{{third}}));
    EXPECT_TRUE(CallsOf(kAddressFree).empty());
}

// A waiting device behind another leaves the queue through its predecessor's link.
TEST_F(EnumQueueTest, UnpluggedInTheMiddleOfTheQueue) {
    for (uint32_t port : {1u, 2u, 3u, 4u}) CallStdcall(kAttached, {ohci, port});
    const uint32_t second = Slot(2), third = Slot(3), fourth = Slot(4);
    ASSERT_EQ(ReadGuestU32(kQueue), second);
    ASSERT_EQ(ReadGuestU32(second + 16), third);
    CallStdcall(kDetached, {ohci, 3});
    EXPECT_EQ(ReadGuestU32(kQueue), second);
    EXPECT_EQ(ReadGuestU32(second + 16), fourth);
    EXPECT_EQ(ReadGuestU32(fourth + 16), 0u);
    EXPECT_EQ(ReadGuestU32(third + 16), 0u);
    EXPECT_EQ(ReadGuestU8(third), 0xFFu);
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 121), 3u);
    EXPECT_TRUE(CallsOf(kRemove).empty());
}

TEST_F(EnumQueueTest, TimeOutsUntilTheAttemptsRunOut) {
    // Every device-descriptor read times out; the cancelled request fails the step.
    on_cancel = [this](GuestContext* c) { CallGuest2(c, kFail, 0, ReadGuestU32(kCurrent)); };
    on_read_device = [this](GuestContext* c) {
        c->esp -= 4;
        WriteGuestU32(c->esp, 0xFE00FFF4);
        CallGuestIndirect(c, kArmTimeout);
    };
    CallStdcall(kAttached, {ohci, 2});
    uint32_t tries = 0;
    while (Busy() != 0 && tries < 10) {
        const uint32_t device = ReadGuestU32(kCurrent);
        now += 200000;
        Fire();  // stage 0: port reset
        ASSERT_EQ(CallsOf(kRootReset).size(), tries + 1);
        CallStdcall(kResetDone, {0, device});
        EXPECT_EQ(ReadGuestU8(kTimerStage), 2u);
        EXPECT_EQ(LastTimer(), (std::vector<uint32_t>{kTimer, 0xFFFE7960, 0xFFFFFFFF, kDpc}));
        Fire();  // stage 2: the descriptor read, which arms the time-out
        EXPECT_EQ(LastTimer(), (std::vector<uint32_t>{kTimer, 0xFD050F80, 0xFFFFFFFF, kDpc}));
        Fire();  // stage 1: the time-out
        EXPECT_EQ(CallsOf(kCancel).back(), (std::vector<uint32_t>{ohci, 0x47c9bc}));
        EXPECT_EQ(CallsOf(kRootDisable).back(), (std::vector<uint32_t>{ohci, 2}));
        ++tries;
    }
    EXPECT_EQ(tries, 6u);
    EXPECT_EQ(ReadGuestU32(kCurrent), 0u);
    EXPECT_TRUE(CallsOf(kAddressFree).empty());
    EXPECT_EQ(ReadGuestU8(root + 2), 0x80u);
    for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(ReadGuestU8(Slot(i)), 0xFFu) << i;
}

TEST_F(EnumQueueTest, HubPortsByCommandRootPortsDirectly) {
    // A hub on root port 1 with a device arriving on its port 4.
    const uint32_t hub = Slot(1);
    WriteGuestU8(0x47c9b8 + 121, 2);
    Device(1, 1, 1, 9);
    WriteGuestU32(hub + 12, host);
    CallThiscall(0x2245e3, root, {hub});
    CallThiscall(kAddDevice, hub, {0xFFFFFF04, 0xFFFFFF03});
    const uint32_t device = ReadGuestU32(kCurrent);
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 2), 3u);
    Fire();
    EXPECT_EQ(CallsOf(kHubCommand), (std::vector<std::vector<uint32_t>>{{hub, 4, device, 0}}));
    // The hub's reset completion comes in at the second entry; a low-speed device.
    CallStdcall(kResetDone2, {0x01000000, device});
    EXPECT_EQ(ReadGuestU8(device + 4), 0x84u);
    EXPECT_EQ(ReadGuestU8(kTimerStage), 2u);
    // A failure disables the hub's port by command, and nothing more until it completes.
    CallStdcall(kFail, {0, device});
    EXPECT_EQ(CallsOf(kHubCommand).back(), (std::vector<uint32_t>{hub, 4, device, 1}));
    EXPECT_EQ(ReadGuestU32(kCurrent), device);
    // A failed disable keeps the address marked in use; the retry is queued and started.
    WriteGuestU8(device + 5, 0x21);
    CallStdcall(kPortDisabled, {0xC0000005, device});
    EXPECT_TRUE(CallsOf(kAddressFree).empty());
    EXPECT_EQ(ReadGuestU8(ReadGuestU32(kCurrent) + 4), 4u);
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 2), 2u);
    EXPECT_TRUE(CallsOf(kRootDisable).empty());
    // A good disable frees the address.
    const uint32_t again = ReadGuestU32(kCurrent);
    WriteGuestU8(again + 5, 0x22);
    CallStdcall(kPortDisabled, {0, again});
    EXPECT_EQ(CallsOf(kAddressFree), (std::vector<std::vector<uint32_t>>{{host, 0x22}}));
    // A negative reset status fails at once.
    const uint32_t third = ReadGuestU32(kCurrent);
    CallStdcall(kResetDone, {0x80000300, third});
    EXPECT_EQ(CallsOf(kHubCommand).back(), (std::vector<uint32_t>{hub, 4, third, 1}));
}

TEST_F(EnumQueueTest, FunctionReenumeratesItsCompositeDevice) {
    WriteGuestU8(0x47c9b8 + 121, 4);
    const uint32_t composite = Device(1, 4, 3, 7), f1 = Device(2, 5, 0x81, 7), f2 = Device(3, 5, 0x82, 7);
    for (uint32_t d : {composite, f1, f2}) WriteGuestU32(d + 12, host);
    CallThiscall(0x2245e3, root, {composite});
    CallThiscall(0x2245e3, composite, {f1});
    CallThiscall(0x2245e3, composite, {f2});
    CallThiscall(kReenumerate, f2);
    EXPECT_EQ(CallsOf(kRemove), (std::vector<std::vector<uint32_t>>{{composite}}));
    const uint32_t device = ReadGuestU32(kCurrent);
    EXPECT_EQ(device, Slot(4));
    EXPECT_EQ(ReadGuestU8(device + 4), 3u);
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 2), 5u);
    EXPECT_EQ(ReadGuestU8(root + 2), 4u);
}

// An arrival without a free slot is ignored; an enumeration that ends with the abort flag
// set removes its device; a disable that reports back after an unplug neither keeps the
// address nor retries.
TEST_F(EnumQueueTest, NoSlotAbortedEndAndDisableAfterUnplug) {
    WriteGuestU8(0x47c9b8 + 121, 0x80);
    CallStdcall(kAttached, {ohci, 1});
    EXPECT_EQ(Busy(), 0u);
    EXPECT_TRUE(CallsTo(kSlotSetTimer).empty());
    EXPECT_EQ(ReadGuestU8(root + 2), 0x80u);

    WriteGuestU8(0x47c9b8 + 121, 1);
    CallStdcall(kAttached, {ohci, 1});
    const uint32_t bound = ReadGuestU32(kCurrent);
    WriteGuestU8(0x47c9b8 + 1, 1);
    CallStdcall(kNext, {0, bound});
    EXPECT_EQ(CallsOf(kRemove), (std::vector<std::vector<uint32_t>>{{bound}}));
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 1), 0u);
    EXPECT_EQ(Busy(), 0u);

    CallStdcall(kAttached, {ohci, 3});
    const uint32_t device = ReadGuestU32(kCurrent);
    WriteGuestU8(device + 5, 0x23);
    WriteGuestU8(0x47c9b8 + 1, 1);
    CallStdcall(kPortDisabled, {0xC0000005, device});
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 3), 10u);
    EXPECT_EQ(CallsOf(kAddressFree), (std::vector<std::vector<uint32_t>>{{host, 0x23}}));
    EXPECT_EQ(ReadGuestU8(device), 0xFFu);
    EXPECT_EQ(Busy(), 0u);  // no retry queued
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 2), 0u);
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 1), 0u);
    EXPECT_EQ(CallsOf(kRemove).size(), 1u);
}

TEST_F(EnumQueueTest, TimerStagesAndTheAddressSettle) {
    CallStdcall(kAttached, {ohci, 1});
    const uint32_t device = ReadGuestU32(kCurrent);
    CallStdcall(kAddressSettle, {0, 0});
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 3), 0x84u);
    EXPECT_EQ(LastTimer(), (std::vector<uint32_t>{kTimer, 0xFFFFB1E0, 0xFFFFFFFF, kDpc}));
    Fire();
    CallThiscall(kArmTimeout, 0);
    WriteGuestU8(kTimerStage, 2);
    Fire();
    WriteGuestU8(kTimerStage, 7);
    Fire();
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{kReadConfiguration, device}, {kReadDevice, device}}));
}

}  // namespace
