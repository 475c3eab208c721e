// The controller ports: insertion and removal, the keep-port switch, the once-per-process
// no-controller text, the key-254 notification and the reopening of the active port.
#include "client_fakes.h"

namespace {

// Guest addresses of the controller routines, which the tests call as this-calls on the client.
constexpr uint32_t kInit = 0x16b9f0, kClose = 0x16bb00, kPoll = 0x16bef0, kOpen = 0x16c1e0;
// Addresses inside the routine at kOpen. They expect its half-built stack frame and live
// registers, so a test has to lay those out itself before jumping in.
constexpr uint32_t kOpenRightMotor = 0x16c2ff, kOpenRumbleLine = 0x16c311;
// Both are guest globals outside the client object, so allocating a fresh client does not reset
// them. The fixture writes them before each test.
constexpr uint32_t kNoControllerLogged = 0x477728, kBias = 0x2353f8;
// Guest addresses of format texts. The log checks compare these pointers, so they prove which
// message was chosen and in what order, not how it reads.
constexpr uint32_t kMissingText = 0x25ea60, kRumbleText = 0x25eb60, kOpenFailedText = 0x25eae0,
                   kNoControllerText = 0x25e9f8, kChangedText = 0x25e9b8, kReopenFailedText = 0x25ec70,
                   kNoGamepadText = 0x25eca8, kNoActiveText = 0x25ec28, kActiveText = 0x25ebb8;
// A bias that is not 2^32, so that a compiled-in constant shows.
constexpr float kBiasValue = 4294967296.0f * 2;

// Runs the port routines against the fake pads of ClientFixture. A test sets pads and change bits
// or writes handles straight into the port records, runs a routine, then reads the client's fields
// and the recorded calls, log lines and input events. Two client words recur: +232 is the active
// port, with -1 for none, and +204 becomes 1 when there is no usable active port.
class ControllerPortsTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        WriteFloat(kBias, kBiasValue);
        // The routine writes its text only while this byte is 0, so a 1 left over would hide the
        // message these tests expect.
        WriteGuestU8(kNoControllerLogged, 0);
    }
    void Poll() { CallThiscall(kPoll, client); }
    // Expected event value for port -1: a negative integer is converted as signed and the bias is
    // then added. The sum 8589934591 needs more than the 24 bits of a float and rounds to
    // 8589934592, whereas a fixed bias of 2^32 would give 4294967296.
    float UnsignedMinusOne() { return static_cast<float>(-1.0 + static_cast<double>(kBiasValue)); }
};

TEST_F(ControllerPortsTest, InsertionOpensThePortAndSeedsTheCentresFromTheCurrentBuffer) {
    pads[2].present = true;
    // Change masks hold one bit per port, so 4 is port 2.
    inserted = 4;
    SetPadState(2, 7, 0, {}, -1200, 3400, -32768, 32767);
    // A record holds the handle at +0, two 22-byte pad states at +4 (A) and +26 (B), this selector
    // at +48 and the rumble flag at +49. Selector 1 means A, so the state has to arrive at +4.
    WriteGuestU8(Record(2) + 48, 1);  // A is current
    Poll();
    EXPECT_EQ(Handle(2), kHandleBase + 2);
    EXPECT_EQ(ReadGuestU8(Record(2) + 49), 1u);
    ASSERT_EQ(state_reads.size(), 1u);
    EXPECT_EQ(state_reads[0], Record(2) + 4);
    // The 16-bit stick values are sign-extended to 32 bits when stored as centres: -1200 becomes
    // 0xFFFFFB50. A zero extension would leave 0x0000FB50 and fail here.
    EXPECT_EQ(ReadGuestU32(Record(2) + 240), static_cast<uint32_t>(-1200));
    EXPECT_EQ(ReadGuestU32(Record(2) + 256), 3400u);
    EXPECT_EQ(ReadGuestU32(Record(2) + 208), static_cast<uint32_t>(-32768));
    EXPECT_EQ(ReadGuestU32(Record(2) + 224), 32767u);
    // No active port: the no-controller text and the notification with -1 as unsigned.
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kRumbleText, kNoControllerText, kChangedText}));
    EXPECT_EQ(lines[0].args[0], 2u);
    EXPECT_EQ(lines[1].event, 762u);
    ASSERT_EQ(events.size(), 1u);
    // Opening a pad does not make its port active. The event therefore reports port -1, and +204
    // below goes from 0 to 1.
    EXPECT_EQ(events[0], (InputEvent{viewport, 254, 1, UnsignedMinusOne()}));
    EXPECT_EQ(ReadGuestU32(client + 204), 1u);
}

TEST_F(ControllerPortsTest, SelectorZeroReadsBufferBAndOneMotorMeansNoRumble) {
    // No insertion bit is set here. A listed pad whose record has no handle is opened all the
    // same.
    pads[0].present = true;
    pads[0].right_motor = 0;
    // The flag starts at 1, so the 0 expected below shows that the poll clears it when one of the
    // two motors reports zero.
    WriteGuestU8(Record(0) + 49, 1);
    Poll();
    ASSERT_EQ(state_reads.size(), 1u);
    EXPECT_EQ(state_reads[0], Record(0) + 26);
    EXPECT_EQ(ReadGuestU8(Record(0) + 49), 0u);
}

// Port 1 is active and gets a removal report. The port is closed in each case, but it stays active
// only when the keep switch is on and another pad is still open.
TEST_F(ControllerPortsTest, RemovalOfTheActivePortWithAndWithoutTheKeepSwitch) {
    struct Case {
        uint32_t keep;
        bool other_pad_open;
        int32_t active_after;
        uint32_t unusable_after;
    };
    // The cases share one client, so the loop rewrites the records, the active port, +204 and the
    // switch before each poll. With keep 1 and pad 3 open, port 1 stays active although its handle
    // is now 0. With pad 3 gone, the same switch no longer helps and the active port becomes -1.
    for (Case c : {Case{0, true, -1, 1}, Case{1, true, 1, 0}, Case{1, false, -1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.keep << c.other_pad_open);
        for (auto& p : pads) p = FakePad{};
        events.clear();
        lines.clear();
        calls.clear();
        pads[1].present = false;  // pulled out
        pads[3].present = c.other_pad_open;
        WriteWords(Record(1), {kHandleBase + 1});
        WriteWords(Record(3), {c.other_pad_open ? kHandleBase + 3 : 0});
        WriteWords(client + 232, {1});
        WriteWords(client + 204, {0});
        WriteWords(client + 1308, {c.keep});
        removed = 2;
        Poll();
        EXPECT_EQ(Handle(1), 0u);
        EXPECT_EQ(static_cast<int32_t>(ActivePort()), c.active_after);
        EXPECT_EQ(ReadGuestU32(client + 204), c.unusable_after);
        // The removed port is closed before the list of devices is asked for, since "devices"
        // would otherwise be the first call.
        EXPECT_EQ(calls.front(), "close 1");
        ASSERT_EQ(events.size(), 1u);  // the removal bit alone makes it a change
        // The event value is the active port after the poll, so a kept port 1 is reported as 1.0.
        EXPECT_EQ(events[0].delta, c.active_after == 1 ? 1.0f : UnsignedMinusOne());
    }
}

// The counterpart of a reported removal: the record of port 1 still holds a handle, but the pad is
// not listed and no removal bit is set. The poll finds the mismatch itself and drops the active
// port, although the switch is on and pad 0 is open, a setting that keeps the port after a
// reported removal.
TEST_F(ControllerPortsTest, AVanishedPadIsClosedEvenWithTheKeepSwitch) {
    pads[0].present = true;
    WriteWords(Record(0), {kHandleBase});
    WriteWords(Record(1), {kHandleBase + 1});
    WriteWords(client + 232, {1});
    WriteWords(client + 1308, {1});
    Poll();
    EXPECT_EQ(Handle(1), 0u);
    EXPECT_EQ(ActivePort(), 0xFFFFFFFFu);
    EXPECT_EQ(LoggedTexts().front(), kMissingText);
    EXPECT_EQ(lines.front().args[0], 1u);
    EXPECT_EQ(lines.front().event, 762u);
}

// The client starts zero-filled, so the first poll turns +204 from 0 to 1 and sends an event. The
// second finds it already 1 and no change bits, and stays silent.
TEST_F(ControllerPortsTest, TheNoControllerTextIsWrittenOncePerProcess) {
    Poll();
    Poll();
    std::vector<uint32_t> texts = LoggedTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kNoControllerText), 1);
    EXPECT_EQ(ReadGuestU8(kNoControllerLogged), 1u);
    EXPECT_EQ(ReadGuestU32(client + 204), 1u);
    EXPECT_EQ(events.size(), 1u);  // only the first poll changed +204
}

TEST_F(ControllerPortsTest, NoNotificationWhileSuppressedOrWithoutViewports) {
    pads[0].present = true;
    // Variant 0 sets the suppress word at +1600 with one viewport. Variant 1 clears it but sets
    // the viewport count at +48 to 0. The pad must be opened in both, so only the event is held
    // back.
    for (int variant = 0; variant < 2; ++variant) {
        for (auto& p : pads) p.open_handle = 0;
        // Without a zero handle the second variant would find the port already open, and its
        // insertion would not be tested.
        WriteWords(Record(0), {0});
        WriteWords(client + 1600, {variant == 0 ? 1u : 0u});
        WriteWords(client + 48, {variant == 0 ? 1u : 0u});
        inserted = 1;
        Poll();
        EXPECT_EQ(Handle(0), kHandleBase);
    }
    EXPECT_TRUE(events.empty());
}

// A refused open leaves the handle at 0, so the next poll again sees a listed pad on a closed port
// and tries once more. The fake records an attempt before refusing it, which is why two opens are
// counted.
TEST_F(ControllerPortsTest, AFailedOpenIsLoggedAndRetried) {
    pads[1].present = true;
    refuse_open = true;
    Poll();
    Poll();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open 1"), 2);
    EXPECT_EQ(LoggedTexts().front(), kOpenFailedText);
    EXPECT_EQ(Handle(1), 0u);
}

TEST_F(ControllerPortsTest, CloseClosesEveryOpenPortAndForgetsTheActivePort) {
    WriteWords(Record(0), {kHandleBase});
    WriteWords(Record(2), {kHandleBase + 2});
    WriteWords(client + 232, {2});
    CallThiscall(kClose, client);
    // Ports 1 and 3 have zero handles and are skipped, and the exact list also shows that closing
    // does not query the devices.
    EXPECT_EQ(calls, (std::vector<std::string>{"close 0", "close 2"}));
    EXPECT_EQ(Handle(0) | Handle(2), 0u);
    EXPECT_EQ(ActivePort(), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(client + 204), 1u);
}

// Pad 0 is present but not active, and this routine leaves it closed: it works on the active port
// alone, while the poll opens other listed pads too.
TEST_F(ControllerPortsTest, OpenPortsWithNoActivePortOnlyNotifies) {
    pads[0].present = true;
    // Starting at 0 makes the change to 1 visible; that change is what brings the event here.
    WriteWords(client + 204, {0});
    CallThiscall(kOpen, client);
    EXPECT_EQ(calls, (std::vector<std::string>{"devices"}));
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kNoActiveText}));
    EXPECT_EQ(ReadGuestU32(client + 204), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (InputEvent{viewport, 254, 1, UnsignedMinusOne()}));
}

// The active port comes from the player's configuration: the settings check after its
// load keeps -1 and 0 to 3 and makes any other value -1, so that reopening the ports then
// touches no record past the four (the keep-port switch lies where a fifth would begin).
TEST_F(ControllerPortsTest, AConfiguredPortOutsideTheFourIsNoneOnceTheSettingsAreChecked) {
    // The settings check calls a base routine first, which is replaced by a trace. The log line
    // below proves one call with the client in ecx.
    Trace(0x86ae0, "base check", 0, true, true);
    for (uint32_t port : {0u, 3u, 0xFFFFFFFFu}) {
        WriteWords(client + 232, {port});
        CallThiscall(0x16bd10, client);
        EXPECT_EQ(ActivePort(), port);
    }
    // Pad 0 is listed so that a wrong port could find a pad. An x86 shift takes its count modulo
    // 32, so testing bit 32 of the list would really test bit 0 and succeed.
    pads[0].present = true;
    // The values take in the first ports past the range, -2 next to the permitted -1, and both
    // signed extremes, so a comparison that checks one end or treats the sign wrongly fails on at
    // least one of them.
    for (uint32_t port : {4u, 5u, 6u, 0xFFFFFFFEu, 32u, 0x80000000u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << port);
        log.clear();
        calls.clear();
        lines.clear();
        WriteWords(client + 232, {port});
        // Records start at +236 and are 268 bytes long, so a record for port 4 would start at 236
        // + 4 * 268 = 1308. The marker written here must survive the reopening.
        WriteWords(client + 1308, {0x5EED1308});
        CallThiscall(0x16bd10, client);
        EXPECT_EQ(log, (std::vector<std::string>{"base check@" + Hex(client)}));
        EXPECT_EQ(ActivePort(), 0xFFFFFFFFu);
        CallThiscall(kOpen, client);
        EXPECT_EQ(calls, (std::vector<std::string>{"devices"}));
        EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kNoActiveText}));
        EXPECT_EQ(ReadGuestU32(client + 1308), 0x5EED1308u);
    }
}

TEST_F(ControllerPortsTest, OpenPortsReopensTheActivePort) {
    pads[3].present = true;
    WriteWords(Record(3), {kHandleBase + 3});
    WriteWords(client + 232, {3});
    WriteWords(client + 204, {1});
    CallThiscall(kOpen, client);
    // The open handle is given up before a new one is requested, and the device list is read ahead
    // of both.
    EXPECT_EQ(calls, (std::vector<std::string>{"devices", "close 3", "open 3"}));
    EXPECT_EQ(Handle(3), kHandleBase + 3);
    EXPECT_EQ(ReadGuestU8(Record(3) + 49), 1u);
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kRumbleText, kActiveText}));
    EXPECT_EQ(lines[1].args[0], 3u);
    EXPECT_EQ(ReadGuestU32(client + 204), 0u);
    // Success sends no event even though +204 goes from 1 to 0. In this routine the missing port
    // is what gets reported.
    EXPECT_TRUE(events.empty());
}

// Both failures end with port -1 and the no-active text after the specific one. A pad that is not
// listed still has its old handle closed, but no open is attempted.
TEST_F(ControllerPortsTest, OpenPortsFailures) {
    // The active port's pad is missing, then its open fails.
    WriteWords(Record(2), {kHandleBase + 2});
    WriteWords(client + 232, {2});
    WriteWords(client + 1600, {1});
    CallThiscall(kOpen, client);
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kNoGamepadText, kNoActiveText}));
    EXPECT_EQ(calls, (std::vector<std::string>{"devices", "close 2"}));
    EXPECT_EQ(Handle(2), 0u);
    EXPECT_EQ(ActivePort(), 0xFFFFFFFFu);
    EXPECT_TRUE(events.empty());  // suppressed

    lines.clear();
    pads[2].present = true;
    refuse_open = true;
    // The first failure has set the active port to -1, so it is chosen again; otherwise the second
    // call would never reach the open.
    WriteWords(client + 232, {2});
    CallThiscall(kOpen, client);
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kReopenFailedText, kNoActiveText}));
    EXPECT_EQ(ActivePort(), 0xFFFFFFFFu);
}

// Enters the reopening routine midway for port 1. From kOpenRightMotor the right motor decides the
// rumble flag; kOpenRumbleLine lies past both motor tests and sets it unconditionally.
TEST_F(ControllerPortsTest, SecondaryEntriesContinueWithTheCapabilitiesFrame) {
    for (uint32_t entry : {kOpenRightMotor, kOpenRumbleLine}) {
        for (uint16_t right : {uint16_t{0}, uint16_t{0x1234}}) {
            lines.clear();
            WriteGuestU8(Record(1) + 49, 0);
            WriteWords(client + 232, {1});
            PrepareCall({});
            const uint32_t top = ctx.esp + 4;
            // Layout from esp upwards: 28 bytes of capabilities, then edi, esi, ebx, then the
            // return address at +40. A correct return removes all of it and leaves esp at top,
            // which is 4 above its value before this line.
            ctx.esp -= 12 + 28;  // ebx, esi, edi pushed, then the capabilities record
            WriteGuestU32(ctx.esp + 28, kSentinelEdi);
            WriteGuestU32(ctx.esp + 32, kSentinelEsi);
            WriteGuestU32(ctx.esp + 36, kSentinelEbx);
            WriteGuestU16(ctx.esp + 21, 0);  // the left motor word is not read again
            // The motor words sit at odd offsets in the record, left at +21 and right at +23, the
            // same places the capabilities fake fills.
            WriteGuestU16(ctx.esp + 23, right);
            ctx.esi = client;
            ctx.ebx = 1;
            ctx.edi = Record(1);
            // Junk in the scratch registers shows that these entries take their state from ebx,
            // esi, edi and the stack.
            ctx.eax = ctx.ecx = ctx.edx = 0xBAD0BAD0;
            LookupGuestFunction(entry)(&ctx);
            EXPECT_EQ(ctx.esp, top);
            EXPECT_EQ(ctx.esi, kSentinelEsi);
            EXPECT_EQ(ctx.ebx, kSentinelEbx);
            // Of the four combinations one gives no rumble: kOpenRightMotor with a right motor of
            // 0.
            bool rumble = entry == kOpenRumbleLine || right != 0;
            EXPECT_EQ(ReadGuestU8(Record(1) + 49), rumble ? 1u : 0u);
            EXPECT_EQ(LoggedTexts(), rumble ? (std::vector<uint32_t>{kRumbleText, kActiveText})
                                            : (std::vector<uint32_t>{kActiveText}));
        }
    }
}

TEST_F(ControllerPortsTest, ChangesOfEitherTypeNotifyAndRemovalsElsewhereKeepTheActivePort) {
    // Port 2 is active and stays listed; port 0's pad is pulled out, port 1's removal bit
    // comes for a port that is already closed.
    pads[2].present = true;
    WriteWords(Record(0), {kHandleBase});
    WriteWords(Record(2), {kHandleBase + 2});
    WriteWords(client + 232, {2});
    WriteWords(client + 204, {0});
    // Bits 0 and 1. Port 0 has a handle and is closed; port 1 has none, so no "close 1" may appear
    // in the calls.
    removed = 3;
    Poll();
    EXPECT_EQ(calls, (std::vector<std::string>{"close 0", "devices"}));
    EXPECT_EQ(ActivePort(), 2u);
    EXPECT_EQ(ReadGuestU32(client + 204), 0u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].delta, 2.0f);
    // Nothing changed: no notification.
    Poll();
    EXPECT_EQ(events.size(), 1u);
    // A change of the second device type alone is a change too, either way round.
    second_inserted = 8;
    // The fake clears its change bits once reported, so this poll sees bit 3 of the second type
    // and nothing else.
    Poll();
    EXPECT_EQ(events.size(), 2u);
    second_removed = 1;
    Poll();
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kChangedText, kChangedText, kChangedText}));
}

// Port 1 is closed as missing while port 0 stays active and +204 stays 0. In the same poll pad 3
// is opened, and its left motor of 0 clears a flag that was 1. No change bits were reported, so
// the changed text is absent.
TEST_F(ControllerPortsTest, AVanishedPadElsewhereKeepsTheActivePortAndALeftMotorOfZeroMeansNoRumble) {
    pads[0].present = true;
    pads[3].present = true;
    pads[3].left_motor = 0;
    WriteWords(Record(0), {kHandleBase});
    WriteWords(Record(1), {kHandleBase + 1});  // vanished, no removal report
    WriteGuestU8(Record(3) + 49, 1);
    WriteWords(client + 232, {0});
    WriteWords(client + 204, {0});
    Poll();
    EXPECT_EQ(Handle(1), 0u);
    EXPECT_EQ(ActivePort(), 0u);
    EXPECT_EQ(ReadGuestU32(client + 204), 0u);
    EXPECT_EQ(Handle(3), kHandleBase + 3);
    EXPECT_EQ(ReadGuestU8(Record(3) + 49), 0u);
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kMissingText}));
}

// Differs from the poll, which clears the flag when a motor is zero: reopening only ever sets it.
// The record's handle is 0, so the open is not preceded by a close.
TEST_F(ControllerPortsTest, OpenPortsKeepsTheRumbleFlagOnAZeroMotorAndClosesNothingClosed) {
    pads[1].present = true;
    pads[1].left_motor = 0;
    WriteGuestU8(Record(1) + 49, 1);
    WriteWords(client + 232, {1});
    CallThiscall(kOpen, client);
    EXPECT_EQ(calls, (std::vector<std::string>{"devices", "open 1"}));
    EXPECT_EQ(Handle(1), kHandleBase + 1);
    EXPECT_EQ(ReadGuestU8(Record(1) + 49), 1u) << "a zero answer leaves the flag as it was";
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kActiveText}));
    EXPECT_EQ(lines[0].args[0], 1u);
    EXPECT_EQ(ReadGuestU32(client + 204), 0u);
}

}  // namespace
