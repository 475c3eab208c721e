// The log routines and the forwarding device.
#include "core_fixture.h"

namespace TW_TEST_FILE_ID {

// Drives four log routines and a forwarding device against a fake output device that collects text
// and event. The cases cover which events are dropped, which texts are formatted, where long lines
// are cut, and how the forwarder passes a call on. They share three guest texts, and LogEveryWay
// sends one line through each log routine so that a case can compare the whole list.
constexpr uint32_t kLogEvent = 0x2f850, kLog = 0x2f880, kLogfEvent = 0x2f8b0, kLogf = 0x2f910,
                   kLogEntry2f87b = 0x2f87b, kForwardSerialize = 0x30270, kForwardSlot1 = 0x30290;
constexpr uint32_t kForwardTarget = 0x2c5164;
constexpr uint32_t kSuppressed = 0x1000;

class OutputDevicesTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        device = InstallOutputDevice(0x296190);
        // The doubled percent sign tells the two paths apart: a formatted text has one left, a
        // ready text keeps both.
        WriteWideText(kText, u"50%% off %s");
        WriteWideText(kArgument, u"yes");
        WriteWideText(kPlainFormat, u"line %d of %s");
    }
    static constexpr uint32_t kText = 0x231e00, kArgument = 0x231e40, kPlainFormat = 0x231e80;
    uint32_t device = 0;
    // Every routine once: logf, logf_event (762), log, log_event (762).
    void LogEveryWay() {
        CallCdecl(kLogf, {device, kPlainFormat, 7, kArgument});
        CallCdecl(kLogfEvent, {device, 762, kPlainFormat, 8, kArgument});
        CallThiscall(kLog, device, {kArgument});
        CallThiscall(kLogEvent, device, {762, kArgument});
    }
};

TEST_F(OutputDevicesTest, SuppressionCountsOnlyOnceTheNameTableIsInitialised) {
    // The final 0 leaves the table uninitialised, so the 0x1000 flag on 760 has no effect yet and
    // four lines arrive. The flag 0x4000000 is on both events and suppresses neither.
    InstallNameTable({{760, kSuppressed | 0x4000000}, {762, 0x4000000}}, 0);
    LogEveryWay();
    EXPECT_EQ(LinesOf(device), (Lines{{u"line 7 of yes", 760}, {u"line 8 of yes", 762}, {u"yes", 760}, {u"yes", 762}}));

    device_lines.clear();
    // Non-zero is enough; the word need not be 1.
    WriteGuestU32(kNameTableInitialised, 0x5A17);
    LogEveryWay();
    EXPECT_EQ(LinesOf(device), (Lines{{u"line 8 of yes", 762}, {u"yes", 762}}));

    // A suppressed event kind is not formatted at all.
    device_lines.clear();
    InstallNameTable({{760, 0}, {762, kSuppressed}});
    format_calls = 0;
    LogEveryWay();
    EXPECT_EQ(LinesOf(device), (Lines{{u"line 7 of yes", 760}, {u"yes", 760}}));
    // Four calls, one formatting: the ready texts need none, and the suppressed 762 is dropped
    // before its format is used.
    EXPECT_EQ(format_calls, 1);
}

TEST_F(OutputDevicesTest, ReadyTextsPassUnchangedAndFormatsAreFormatted) {
    InstallNameTable({{760, 0}, {799, 0}});
    CallThiscall(kLog, device, {kText});
    CallThiscall(kLogEvent, device, {799, kText});  // event first, text second
    CallCdecl(kLogf, {device, kText, kArgument});
    EXPECT_EQ(LinesOf(device), (Lines{{u"50%% off %s", 760}, {u"50%% off %s", 799}, {u"50% off yes", 760}}));
}

TEST_F(OutputDevicesTest, LinesThatFillTheBufferAreCutAt4095Units) {
    InstallNameTable({{760, 0}, {776, 0}});
    uint32_t long_text = AllocData(2 * 5001);
    WriteWideText(long_text, std::u16string(5000, u'x'));
    WriteWideText(kPlainFormat, u"%s");
    // 4095 is the longest text that passes whole; 4096 and 5000 lose 1 and 905 characters.
    for (uint32_t length : {4095u, 4096u, 5000u}) {
        SCOPED_TRACE(length);
        WriteGuestU16(long_text + 2 * length, 0);
        device_lines.clear();
        CallCdecl(kLogf, {device, kPlainFormat, long_text});
        CallCdecl(kLogfEvent, {device, 776, kPlainFormat, long_text});
        ASSERT_EQ(LinesOf(device).size(), 2u);
        for (auto& [line, event] : LinesOf(device)) EXPECT_EQ(line, std::u16string(4095, u'x'));
        // Takes this round's terminator out again. Left in, it would end the next text at the
        // shorter length and the cut would not be tested.
        WriteGuestU16(long_text + 2 * length, 'x');
    }
}

TEST_F(OutputDevicesTest, TheEntryBehindLogEventTestsEax) {
    InstallNameTable({{760, kSuppressed}});
    for (uint32_t eax : {0u, 1u}) {
        device_lines.clear();
        PrepareCall({kArgument});
        ctx.ecx = device;
        // This entry lies inside the log-event routine, 5 bytes before kLog, past the point where
        // eax was set. The table is the same in both rounds, so eax alone decides: 0 writes the
        // line and 1 drops it.
        ctx.eax = eax;
        LookupGuestFunction(kLogEntry2f87b)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop) << "pops its argument";
        EXPECT_EQ(LinesOf(device).size(), eax == 0 ? 1u : 0u);
    }
}

TEST_F(OutputDevicesTest, TheForwardingDeviceJumpsToItsTargetWithTheCallersStack) {
    // No target: both slots return, slot 0 popping its 8 bytes.
    WriteGuestU32(kForwardTarget, 0);
    CallThiscall(kForwardSerialize, 0x01234560, {kArgument, 778});
    CallThiscall(kForwardSlot1, 0x01234560, {});
    EXPECT_TRUE(device_lines.empty());

    uint32_t target = InstallOutputDevice();
    std::vector<uint32_t> slot1_seen;
    uint32_t slot1 = FakeAt([&](GuestContext* c) {
        // At the entry of the slot, ecx must be the target instead of the forwarder, and the top
        // of the stack must still be the first caller's return address. A call in place of a jump
        // would have put an address inside the forwarder there.
        slot1_seen = {c->ecx, Word(c->esp)};
        c->esp += 4;
    });
    WriteGuestU32(Word(target) + 4, slot1);
    WriteGuestU32(kForwardTarget, target);
    CallThiscall(kForwardSerialize, 0x01234560, {kArgument, 778});
    CallThiscall(kForwardSlot1, 0x01234560, {});
    EXPECT_EQ(LinesOf(target), (Lines{{u"yes", 778}}));
    EXPECT_EQ(slot1_seen, (std::vector<uint32_t>{target, kHostCallReturnMarker}));
}

}  // namespace TW_TEST_FILE_ID
