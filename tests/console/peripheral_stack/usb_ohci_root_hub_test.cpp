// The root hub's ports: reset finished (full and low speed), reset time-out and a late
// change bit, replug and unplug reports, and the reset and disable commands' writes.
#include "usb_fixture.h"

namespace guest {
void usb_ohci_root_hub_change(GuestContext*);
void usb_ohci_root_hub_connect_changes(GuestContext*);
}  // namespace guest

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAttached = 0x224a76, kDetached = 0x224d98, kPortReset = 0x227a89, kPortDisable = 0x227ad6,
                   kResetTimeout = 0x227af3, kSetTimer = 0x229480, kCancelTimer = 0x229484;

class RootHubTest : public UsbFixture {
protected:
    uint32_t hc = 0, regs = 0, routine = 0;
    // Reports as +port (arrival) and -port (removal), and the reset routine's calls.
    std::vector<int> reports;
    std::vector<std::pair<uint32_t, uint32_t>> resets;

    void SetUp() override {
        UsbFixture::SetUp();
        // Zeroed, as the console has them: the controller's part of the stack's record
        // (cleared when it is created) and its register window (a port no test sets reads 0).
        hc = AllocZeroedData(1232);
        regs = AllocZeroedData(0x100);
        WriteGuestU32(hc, regs);
        WriteGuestU8(hc + 1120, 4);
        KernelSlot(kSetTimer, 4);
        KernelSlot(kCancelTimer, 1);
        FakeMany({{kAttached, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[0], hc);
                       reports.push_back(static_cast<int>(a[1]));
                       return 0u;
                   })},
                  {kDetached, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[0], hc);
                       reports.push_back(-static_cast<int>(a[1]));
                       return 0u;
                   })}});
        routine = FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            resets.push_back({a[0], a[1]});
            return 0u;
        }));
    }
    uint32_t Port(uint32_t n) const { return regs + 0x50 + 4 * n; }
    void Change() { CallFastcall(guest::usb_ohci_root_hub_change, hc, 0); }
};

TEST_F(RootHubTest, ResetStartsTimerAndFinishesAtFullOrLowSpeed) {
    for (const bool low_speed : {false, true}) {
        resets.clear();
        kernel_calls.clear();
        CallStdcall(kPortReset, {hc, 3, routine, 0xC7C7});
        EXPECT_EQ(ReadGuestU32(Port(3)), 0x10u);
        const auto timer = CallsTo(kSetTimer);
        ASSERT_EQ(timer.size(), 1u);
        EXPECT_EQ(timer[0].args, (std::vector<uint32_t>{hc + 1144, 0xFFF0BDC0u, 0xFFFFFFFFu, hc + 1184}));
        // The reset finishes with connect and change bits also set: all are acknowledged.
        const uint32_t status = 0x00110003u | (low_speed ? 0x200u : 0u);
        WriteGuestU32(Port(3), status);
        Change();
        ASSERT_EQ(resets.size(), 1u);
        EXPECT_EQ(resets[0], std::make_pair(low_speed ? 0x1000000u : 0u, 0xC7C7u));
        ASSERT_EQ(CallsTo(kCancelTimer).size(), 1u);
        EXPECT_EQ(CallsTo(kCancelTimer)[0].args[0], hc + 1144);
        EXPECT_EQ(ReadGuestU32(Port(3)), status & 0xFFFF0000u);
        EXPECT_EQ(ReadGuestU32(hc + 1136), 0u);
        EXPECT_EQ(ReadGuestU32(hc + 1140), 0u);
    }
}

TEST_F(RootHubTest, TimeoutReportsAndALateResetChangeIsOnlyCleared) {
    CallStdcall(kPortReset, {hc, 1, routine, 0xABCD});
    CallStdcall(kResetTimeout, {0x1234, hc, 0x55, 0x66});
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0], std::make_pair(0x80000600u, 0xABCDu));
    // Nothing pending: nothing happens, not even to a context left behind.
    WriteGuestU32(hc + 1140, 0xC0DE1140);
    CallStdcall(kResetTimeout, {0x1234, hc, 0x55, 0x66});
    EXPECT_EQ(ReadGuestU32(hc + 1140), 0xC0DE1140u);
    EXPECT_EQ(ReadGuestU32(hc + 1136), 0u);
    WriteGuestU32(Port(1), 0x00100203);
    Change();
    EXPECT_EQ(resets.size(), 1u);
    EXPECT_TRUE(CallsTo(kCancelTimer).empty());
    EXPECT_EQ(ReadGuestU32(Port(1)), 0x00100000u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(RootHubTest, ConnectChangesBecomeReports) {
    // Port 2 arrives; then it is unplugged and plugged back between two scans.
    WriteGuestU32(Port(2), 0x00010001);
    WriteGuestU32(Port(4), 0x00000001);  // connected, no change: nothing
    Change();
    EXPECT_EQ(reports, (std::vector<int>{2}));
    EXPECT_EQ(ReadGuestU8(hc + 1121), 0x2u);
    EXPECT_EQ(ReadGuestU32(Port(2)), 0x00010000u);
    reports.clear();
    WriteGuestU32(Port(2), 0x00010001);
    Change();
    EXPECT_EQ(reports, (std::vector<int>{-2, 2}));
    // Port 2 goes; port 3, never reported, goes too: one removal.
    reports.clear();
    WriteGuestU32(Port(2), 0x00010000);
    WriteGuestU32(Port(3), 0x00010000);
    Change();
    EXPECT_EQ(reports, (std::vector<int>{-2}));
    EXPECT_EQ(ReadGuestU8(hc + 1121), 0u);
    // The bring-up scan: change = connected = the connected ports, each reported once; a
    // port beyond the port count is not looked at.
    reports.clear();
    WriteGuestU8(hc + 1120, 3);
    const uint32_t record = AllocData(4);
    WriteGuestU32(record, 0x000D000D);
    CallFastcall(guest::usb_ohci_root_hub_connect_changes, hc, record);
    EXPECT_EQ(reports, (std::vector<int>{1, 3}));
    EXPECT_EQ(ReadGuestU8(hc + 1121), 0x5u);
}

// A port count past 32: each port's bit is 1 << ((port - 1) mod 32), so port 33 reads
// port 1's change and connect bits: attached already, it is reported removed first.
TEST_F(RootHubTest, PortBitsPastThirtyTwoWrapAsTheShiftDoes) {
    WriteGuestU8(hc + 1120, 33);
    const uint32_t record = AllocData(4);
    WriteGuestU32(record, 0x00010001);
    CallFastcall(guest::usb_ohci_root_hub_connect_changes, hc, record);
    EXPECT_EQ(reports, (std::vector<int>{1, -33, 33}));
    EXPECT_EQ(ReadGuestU8(hc + 1121), 0x1u);
}

TEST_F(RootHubTest, DisableClearsThePortEnable) {
    WriteGuestU32(Port(4), 0x0303);
    CallStdcall(kPortDisable, {hc, 4});
    EXPECT_EQ(ReadGuestU32(Port(4)), 1u);
    EXPECT_EQ(ReadGuestU32(Port(3)), 0u);
}

// The enumeration sees the attached bits as they stand after each report's change: set
// before an arrival, still set during a replug's removal, cleared before an unplug's.
TEST_F(RootHubTest, AttachedBitsAsTheReportsSeeThem) {
    std::vector<uint32_t> seen;
    FakeMany({{kAttached, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>&) {
                   seen.push_back(ReadGuestU8(hc + 1121));
                   return 0u;
               })},
              {kDetached, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>&) {
                   seen.push_back(0x100 | ReadGuestU8(hc + 1121));
                   return 0u;
               })}});
    WriteGuestU8(hc + 1121, 0x8);
    for (const uint32_t status : {0x00010001u, 0x00010001u, 0x00010000u}) {
        WriteGuestU32(Port(2), status);
        Change();
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xA, 0x10A, 0xA, 0x108}));
}

}  // namespace TW_TEST_FILE_ID
