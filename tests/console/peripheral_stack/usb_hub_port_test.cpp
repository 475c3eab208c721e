// Hub port commands: the class request for a reset or a disable, the watchdog, the
// refusal of a port the hub lacks, and the completions that report to the enumeration.
#include "usb_fixture.h"

namespace {

constexpr uint32_t kCommand = 0x22711b, kResetDone = 0x226efe, kDisableDone = 0x226f2a, kSubmit = 0x2246ee,
                   kEnumResetDone = 0x224aed, kEnumDisabled = 0x224dab;
constexpr uint32_t kSlotSetTimer = 0x229480, kSlotCancelTimer = 0x229484;
// The request block is 48 bytes, so the context word at 0x47cb00 follows it directly. The timer,
// the DPC and the kind word come after that.
constexpr uint32_t kRequest = 0x47cad0, kContextWord = 0x47cb00, kTimer = 0x47cb08, kDpc = 0x47cb30,
                   kKindWord = 0x47cb4c;

// Submission is faked here and nothing completes a request on its own. A test therefore sees the
// command stop at the submitted request, and calls the completion routines itself.
class HubPortTest : public UsbFixture {
protected:
    std::vector<std::pair<uint32_t, uint32_t>> submitted;  // (hub in ecx, request)
    // Each entry holds the two stack arguments of one report: the status, then the context word
    // given with the command.
    std::vector<std::vector<uint32_t>> reset_reports, disable_reports;
    // Filled by both report fakes, so it keeps the order of resets and disables together.
    std::vector<uint32_t> report_ecx;
    uint32_t hub = 0;

    void SetUp() override {
        UsbFixture::SetUp();
        // Four argument words: the timer, the low and high halves of the 64-bit due time, and the
        // DPC.
        KernelSlot(kSlotSetTimer, 4);
        KernelSlot(kSlotCancelTimer, 1);
        FakeMany({{0x224347, [](GuestContext* c) {  // the class-driver context, +28
                       c->eax = ReadGuestU32(c->ecx + 28);
                       c->esp += 4;
                   }},
                  {kSubmit, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       submitted.push_back({c->ecx, a[0]});
                       // Pending, so the command must leave the outcome to a later completion.
                       return 0x40000000u;
                   })},
                  {kEnumResetDone, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       reset_reports.push_back(a);
                       report_ecx.push_back(c->ecx);
                       return 0u;
                   })},
                  {kEnumDisabled, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       disable_reports.push_back(a);
                       report_ecx.push_back(c->ecx);
                       return 0u;
                   })}});
        // Must come before Device, which finds its slot through the array allocated here.
        MakeSlots(4);
        hub = Device(1, 1, 2, 7);
        const uint32_t info = AllocData(8);
        WriteGuestU8(info + 2, 4);  // four downstream ports
        // Replaces the filler that MakeSlots left at +28. The command would otherwise take that
        // filler for the address of the hub's data.
        WriteGuestU32(hub + 28, info);
        // Stale contents that the command must overwrite.
        for (uint32_t i = 0; i < 48; i += 4) WriteGuestU32(kRequest + i, 0xA5A5A5A5);
    }
};

TEST_F(HubPortTest, ResetOfPortThreeSendsSetPortFeatureAndArmsTheWatchdog) {
    // The port byte is 3 and the last byte 0 selects a reset. The third argument is the context
    // and is kept as a whole word.
    CallStdcall(kCommand, {hub, 0xABCDEF03, 0x00C0FFEE, 0xFFFFFF00});  // only the low bytes count
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0], std::make_pair(hub, kRequest));
    EXPECT_EQ(ReadGuestU8(kRequest), 0x30u);
    EXPECT_EQ(ReadGuestU8(kRequest + 1), 0x40u);
    EXPECT_EQ(ReadGuestU32(kRequest + 8), kResetDone);
    EXPECT_EQ(ReadGuestU32(kRequest + 12), hub);
    for (uint32_t offset : {16u, 20u, 24u}) EXPECT_EQ(ReadGuestU32(kRequest + offset), 0u) << offset;
    EXPECT_EQ(ReadGuestU8(kRequest + 28) | ReadGuestU8(kRequest + 29) | ReadGuestU8(kRequest + 30), 0u);
    const std::vector<uint32_t> setup = {ReadGuestU8(kRequest + 40), ReadGuestU8(kRequest + 41),
                                         ReadGuestU16(kRequest + 42), ReadGuestU16(kRequest + 44),
                                         ReadGuestU16(kRequest + 46)};
    // 0x23 is a class request to a port, 3 is SET_FEATURE, 4 is PORT_RESET, then port 3 and no
    // data stage.
    EXPECT_EQ(setup, (std::vector<uint32_t>{0x23, 3, 4, 3, 0}));
    EXPECT_EQ(ReadGuestU32(kContextWord), 0x00C0FFEEu);
    EXPECT_EQ(ReadGuestU32(kKindWord), 1u);
    // 500 ms relative; the DPC is not passed while it has no routine.
    ASSERT_EQ(CallsTo(kSlotSetTimer).size(), 1u);
    // The due time is in 100 ns units and negative means relative: 500 ms is 5,000,000 units
    // (0x4C4B40), and its negation has the low word 0xFFB3B4C0 and the high word 0xFFFFFFFF.
    EXPECT_EQ(CallsTo(kSlotSetTimer)[0].args, (std::vector<uint32_t>{kTimer, 0xFFB3B4C0, 0xFFFFFFFF, 0}));

    // A disable: CLEAR_FEATURE(PORT_ENABLE), kind 2; a DPC with a routine is passed.
    WriteGuestU32(kDpc + 12, 0x00345678);
    CallStdcall(kCommand, {hub, 4, 0x1234, 1});
    EXPECT_EQ(ReadGuestU32(kRequest + 8), kDisableDone);
    EXPECT_EQ(ReadGuestU8(kRequest + 41), 1u);
    EXPECT_EQ(ReadGuestU16(kRequest + 42), 1u);
    EXPECT_EQ(ReadGuestU16(kRequest + 44), 4u);
    EXPECT_EQ(ReadGuestU32(kKindWord), 2u);
    // Index 1, because the call recorded for the reset is still in the list.
    EXPECT_EQ(CallsTo(kSlotSetTimer)[1].args[3], kDpc);
    EXPECT_TRUE(reset_reports.empty() && disable_reports.empty());
}

TEST_F(HubPortTest, PortBeyondTheHubOrHubWithoutContextFailsAtOnce) {
    // Port 5 is the first one past the hub's four. The differing context words show which call
    // produced which report.
    CallStdcall(kCommand, {hub, 5, 0x0BAD0005, 0});
    CallStdcall(kCommand, {hub, 5, 0x0BAD0006, 1});
    // With no hub data even port 1, valid until now, is refused.
    WriteGuestU32(hub + 28, 0);
    CallStdcall(kCommand, {hub, 1, 0x0BAD0007, 0});
    EXPECT_TRUE(submitted.empty());
    EXPECT_TRUE(CallsTo(kSlotSetTimer).empty());
    ASSERT_EQ(reset_reports.size(), 2u);
    EXPECT_EQ(reset_reports[0], (std::vector<uint32_t>{0x80000300, 0x0BAD0005}));
    EXPECT_EQ(reset_reports[1], (std::vector<uint32_t>{0x80000300, 0x0BAD0007}));
    ASSERT_EQ(disable_reports.size(), 1u);
    EXPECT_EQ(disable_reports[0], (std::vector<uint32_t>{0x80000300, 0x0BAD0006}));
}

TEST_F(HubPortTest, CompletionsCancelTheWatchdogAndReport) {
    // No command runs in this test, so the context is planted where the completions read it.
    WriteGuestU32(kContextWord, 0x00D0D0D0);
    const uint32_t request = AllocData(48);
    // A successful reset leaves the watchdog running and reports nothing.
    WriteGuestU32(request + 4, 0);
    CallStdcall(kResetDone, {request, hub});
    EXPECT_TRUE(CallsTo(kSlotCancelTimer).empty());
    EXPECT_TRUE(reset_reports.empty());
    // A failed reset.
    WriteGuestU32(request + 4, 0xC0000005);
    CallStdcall(kResetDone, {request, hub});
    ASSERT_EQ(reset_reports.size(), 1u);
    EXPECT_EQ(reset_reports[0], (std::vector<uint32_t>{0xC0000005, 0x00D0D0D0}));
    // A failed disable and a good one both reach the disable completion.
    WriteGuestU32(request + 4, 0xC0000004);
    CallStdcall(kDisableDone, {request, hub});
    WriteGuestU32(request + 4, 0);
    CallStdcall(kDisableDone, {request, hub});
    ASSERT_EQ(disable_reports.size(), 2u);
    EXPECT_EQ(disable_reports[0], (std::vector<uint32_t>{0xC0000004, 0x00D0D0D0}));
    EXPECT_EQ(disable_reports[1], (std::vector<uint32_t>{0, 0x00D0D0D0}));
    EXPECT_EQ(report_ecx, (std::vector<uint32_t>{hub, hub, hub}));
    // One cancel for the failed reset and one for each disable; the successful reset adds none.
    ASSERT_EQ(CallsTo(kSlotCancelTimer).size(), 3u);
    for (const KernelCall& k : CallsTo(kSlotCancelTimer)) EXPECT_EQ(k.args[0], kTimer);
}

}  // namespace
