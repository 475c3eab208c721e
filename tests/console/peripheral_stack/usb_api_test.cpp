// The controller library's own entry points over the stack: presence masks and their
// changes, opening through the input driver, capabilities read from the device, state
// copies and output reports.
#include "usb_fixture.h"

#include "runtime/kit/markers.h"

// The tests reach each of these entry points as guest::replaced::name through CallStdcall, so
// arguments travel on the guest stack.
GUEST_REPLACED_EXTERN(0x222abd, usb_api_get_devices);
GUEST_REPLACED_EXTERN(0x222adf, usb_api_get_device_changes);
GUEST_REPLACED_EXTERN(0x222b4c, usb_api_open);
GUEST_REPLACED_EXTERN(0x222bc1, usb_api_close);
GUEST_REPLACED_EXTERN(0x222bcd, usb_api_get_capabilities);
GUEST_REPLACED_EXTERN(0x222dbf, usb_api_get_state);
GUEST_REPLACED_EXTERN(0x222e30, usb_api_set_state);

namespace {

// kSetPresent runs as guest code in the presence test; SetUp replaces the other four with
// recorders.
constexpr uint32_t kSetPresent = 0x222a96, kLastErrorSet = 0x17db26, kInputOpen = 0x2237b1, kInputClose = 0x223469,
                   kSendOutput = 0x22350e;
// The records lie 12 bytes apart, one word each for present, changed and last-seen slots. A
// record's position here is its type index, so opening kTypes[1] must hand the driver index 1.
constexpr uint32_t kTypes[] = {0x221cc0, 0x221ccc, 0x221cd8};
// Start of the 24-byte records, one per type index, that hold the report descriptors, default
// parameters and flags.
constexpr uint32_t kTypeInfo = 0x221e08;

class ApiTest : public UsbFixture {
protected:
    std::vector<uint32_t> last_errors;
    // What the fake driver open received: the type index in CL, the port slot in EDX and the
    // parameters as its second stack argument.
    struct OpenCall {
        uint32_t type_index, port_slot, params;
    };
    std::vector<OpenCall> opens;
    // The fake open hands these back by separate ways: the handle through the output pointer, the
    // error as the return value.
    uint32_t open_handle = 0, open_error = 0;
    std::vector<uint32_t> closed;
    std::vector<std::pair<uint32_t, uint32_t>> outputs;
    // A handle points to its input device, which points to the USB device; SetUp links all three
    // by the first word of each block.
    uint32_t handle = 0, input_device = 0, usb_device = 0;

    void SetUp() override {
        UsbFixture::SetUp();
        FakeMany({{kLastErrorSet, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       last_errors.push_back(a[0]);
                       return 0u;
                   })},
                  {kInputOpen, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       opens.push_back({c->ecx & 0xFF, c->edx, a[1]});
                       WriteGuestU32(a[0], open_handle);
                       return open_error;
                   })},
                  {kInputClose, [this](GuestContext* c) {
                       closed.push_back(c->ecx);
                       // The argument came in a register, so this raw fake pops just the 4-byte
                       // return address.
                       c->esp += 4;
                   }},
                  {kSendOutput, [this](GuestContext* c) {
                       outputs.push_back({c->ecx, c->edx});
                       // 997 is ERROR_IO_PENDING, a value that usb_api_set_state must pass through
                       // to its caller.
                       c->eax = 997;
                       c->esp += 4;
                   }}});
        // Per type: default parameters, input and output report descriptors, flags.
        for (uint32_t t = 0; t < 3; ++t) {
            const uint32_t info = kTypeInfo + 24 * t, in = AllocData(8), out = AllocData(8);
            // The sizes differ per type so that a result shows which record was used: type 2 has
            // 16 input and 7 output bytes, which the capability reads extend by a 2-byte header to
            // 18 and 9.
            WriteGuestU8(in, 14 + t);  // input report sizes 14, 15, 16
            WriteGuestU8(out, 5 + t);  // output report sizes 5, 6, 7
            WriteGuestU32(info + 4, in);
            WriteGuestU32(info + 8, out);
            WriteGuestU32(info + 12, 0x01E40000 + t);
            WriteGuestU8(info + 20, 0);
        }
        MakeSlots(2);
        usb_device = Device(1, 3, 2, 9);
        WriteGuestU32(usb_device + 12, 0x01F80000);
        input_device = AllocData(20);
        WriteGuestU32(input_device, usb_device);
        // Bit 1 of this flag byte marks removal: the tests change 0x09 to 0x0B to unplug the
        // device.
        WriteGuestU8(input_device + 4, 0x09);
        WriteGuestU8(input_device + 5, 0x3C);  // interface number
        WriteGuestU8(input_device + 11, 0x6D);  // subtype
        handle = AllocData(168);
        WriteGuestU32(handle, input_device);
        WriteGuestU32(handle + 8, 0x00ABCDEF);
        // Report byte i holds 0x40 + i, so a copy that starts at the wrong offset or has the wrong
        // length shows up.
        for (uint32_t i = 0; i < 30; ++i) WriteGuestU8(handle + 20 + i, 0x40 + i);
        // Byte +163 is the type index. Tests that need another type overwrite it.
        WriteGuestU8(handle + 163, 0);
    }
};

// A slot's bit in the changed word stays set until a query takes it, even if the slot is back in
// its old state. The query then copies present into last-seen and clears changed.
TEST_F(ApiTest, PresenceMasksAndChanges) {
    const uint32_t type = kTypes[2];
    WriteWords(type, {0x5, 0, 0x5});  // slots 0 and 2 present and seen
    const uint32_t ins = AllocData(4), rem = AllocData(4);
    // Nothing changed.
    WriteGuestU32(ins, 0xEEEE);
    // Both outputs start nonzero, so reading 0 proves that they are written even when the call
    // reports no change.
    WriteGuestU32(rem, 0xEEEE);
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_device_changes, {type, ins, rem}), 0u);
    EXPECT_EQ(ReadGuestU32(ins) | ReadGuestU32(rem), 0u);
    // Slot 2 leaves and comes back, slot 0 leaves, slot 17 arrives.
    CallStdcall(kSetPresent, {type, 2, 0});
    // The argument is 7 here, yet only bit 2 may be set: nonzero means present and is not shifted
    // in as a value.
    CallStdcall(kSetPresent, {type, 2, 7});
    CallStdcall(kSetPresent, {type, 0, 0});
    CallStdcall(kSetPresent, {type, 17, 1});
    EXPECT_EQ(ReadWords(type, 3), (std::vector<uint32_t>{0x20004, 0x20005, 0x5}));
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_device_changes, {type, ins, rem}), 1u);
    // Slot 2 is in both masks, 0x4 of 0x20004 and 0x4 of 0x5, because it left and returned between
    // two queries. Slot 17 appears only as inserted and slot 0 only as removed.
    EXPECT_EQ(ReadGuestU32(ins), 0x20004u);
    EXPECT_EQ(ReadGuestU32(rem), 0x5u);
    EXPECT_EQ(ReadWords(type, 3), (std::vector<uint32_t>{0x20004, 0, 0x20004}));
    // XGetDevices clears the changes: the following query reports nothing.
    CallStdcall(kSetPresent, {type, 1, 1});
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_devices, {type}), 0x20006u);
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_device_changes, {type, ins, rem}), 0u);
    EXPECT_EQ(ReadWords(type, 3), (std::vector<uint32_t>{0x20006, 0, 0x20006}));
    // Exactly four entries, all 0, are expected over the whole test, so an extra or a lost one
    // also fails.
    EXPECT_EQ(lowered_to, (std::vector<uint32_t>(4, 0)));
}

// Slot 1 adds 16 to the port, so port 3 gives 3 + 16 = 19; port 2 with slot 2 stays 2. Null
// parameters are replaced by the type's default, 0x01E40001 for type 1, while given ones pass
// unchanged.
TEST_F(ApiTest, OpenPicksTypePortSlotAndParameters) {
    open_handle = 0x01E50000;
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_open, {kTypes[1], 3, 1, 0}), open_handle);
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_open, {kTypes[2], 2, 2, 0x01E60000}), open_handle);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].type_index, 1u);
    EXPECT_EQ(opens[0].port_slot, 19u);
    EXPECT_EQ(opens[0].params, 0x01E40001u);
    EXPECT_EQ(opens[1].type_index, 2u);
    EXPECT_EQ(opens[1].port_slot, 2u);
    EXPECT_EQ(opens[1].params, 0x01E60000u);
    EXPECT_TRUE(last_errors.empty());
    // The driver's error becomes the last error; an unknown type never reaches it.
    open_handle = 0;
    open_error = 32;
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_open, {kTypes[0], 0, 0, 0}), 0u);
    // This address lies inside the first record but is not its start, so it matches no type and
    // gives 87, ERROR_INVALID_PARAMETER.
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_open, {kTypes[0] + 4, 0, 0, 0}), 0u);
    EXPECT_EQ(opens.size(), 3u);
    EXPECT_EQ(last_errors, (std::vector<uint32_t>{32, 87}));
    CallStdcall(guest::replaced::usb_api_close, {0x01E50000});
    EXPECT_EQ(closed, (std::vector<uint32_t>{0x01E50000}));
}

// The block holds the subtype at +0, the 18-byte input read at +1 and the 9-byte output read at
// +19. The output half is read first, and the final result then overwrites the two header bytes at
// +1.
TEST_F(ApiTest, CapabilitiesReadOutputThenInputReport) {
    const uint32_t caps = AllocData(32);
    std::vector<std::vector<uint32_t>> setups;
    route = [&](GuestContext* c, const Routed& r) {
        const uint32_t q = r.request;
        // A 48-byte control transfer (code 0x40) that signals the event beside it in the frame.
        setups.push_back({ReadGuestU8(q), ReadGuestU8(q + 1), ReadGuestU32(q + 8), ReadGuestU32(q + 12) - q,
                          ReadGuestU8(q + 40), ReadGuestU8(q + 41), ReadGuestU16(q + 42), ReadGuestU16(q + 44),
                          ReadGuestU16(q + 46), ReadGuestU32(q + 20), ReadGuestU32(q + 24), ReadGuestU8(q + 28),
                          ReadGuestU8(q + 29)});
        const uint32_t buffer = ReadGuestU32(q + 24);
        // Byte i of each transfer is 0x90 + i, so the 18th byte of the input read, at caps + 18,
        // must be 0x90 + 17 = 0xA1.
        for (uint32_t i = 0; i < ReadGuestU32(q + 20); ++i) WriteGuestU8(buffer + i, 0x90 + i);
        Complete(c, q, 0);
        // The request is already complete, but the pending status makes the caller go on to its
        // wait, hence one wait per read.
        return 0x40000000u;
    };
    WriteGuestU8(handle + 163, 2);
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_capabilities, {handle, caps}), 0u);
    ASSERT_EQ(setups.size(), 2u);
    // 0xC1 is a device-to-host vendor request to an interface. 0x200 selects the output report and
    // 0x100 in the next one the input report; 0x3C is the interface number set on the input
    // device.
    EXPECT_EQ(setups[0], (std::vector<uint32_t>{48, 0x40, kSignalEventCompletion, 48, 0xC1, 1, 0x200, 0x3C, 9, 9,
                                                caps + 19, 2, 1}));
    EXPECT_EQ(setups[1], (std::vector<uint32_t>{48, 0x40, kSignalEventCompletion, 48, 0xC1, 1, 0x100, 0x3C, 18, 18,
                                                caps + 1, 2, 1}));
    EXPECT_EQ(ReadGuestU8(caps), 0x6Du);
    EXPECT_EQ(ReadGuestU16(caps + 1), 0u);  // the result over the input read's header
    EXPECT_EQ(ReadGuestU8(caps + 3), 0x92u);
    EXPECT_EQ(ReadGuestU8(caps + 18), 0xA1u);
    EXPECT_EQ(ReadGuestU8(caps + 19), 0x90u);  // the output read's header and report from +21
    EXPECT_EQ(ReadGuestU8(caps + 21), 0x92u);
    EXPECT_EQ(CallsTo(kSlotWait).size(), 2u);
    // A failed output read stops there with the converted status.
    setups.clear();
    route = [&](GuestContext* c, const Routed& r) {
        setups.push_back({});
        Complete(c, r.request, 0xC0000004);
        return 0x40000000u;
    };
    // Status 0xC0000004 becomes 1117, ERROR_IO_DEVICE, and the input read is not attempted.
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_capabilities, {handle, caps}), 1117u);
    EXPECT_EQ(setups.size(), 1u);
    EXPECT_EQ(ReadGuestU16(caps + 1), 1117u);
    // A type without the query: 5; a removed device: 1167, the block untouched but +1.
    WriteGuestU8(kTypeInfo + 48 + 20, 1);
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_capabilities, {handle, caps}), 5u);
    EXPECT_EQ(ReadGuestU8(caps), 0x6Du);
    EXPECT_EQ(setups.size(), 1u);
    WriteGuestU8(caps, 0x77);
    WriteGuestU8(input_device + 4, 0x0B);
    // The type's flag is still set here, so 1167 rather than 5 shows that removal is checked
    // before the type.
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_capabilities, {handle, caps}), 1167u);
    EXPECT_EQ(ReadGuestU8(caps), 0x77u);
    EXPECT_EQ(ReadGuestU16(caps + 1), 1167u);
}

// Each way the two reads can end: the device gone after the output read, the input read
// failing, and a refusal at submission, completed at once and not waited for.
TEST_F(ApiTest, CapabilitiesEndAfterEitherRead) {
    const uint32_t caps = AllocData(32);
    struct Case {
        const char* name;
        bool unplug_during_first;
        uint32_t first_status, second_status;  // the completion's status, or the refusal's
        // When set, the second status is the router's return value instead of the completion's, so
        // no wait follows.
        bool refuse_second;
        uint32_t result, reads, waits;
    };
    const Case cases[] = {
        {"unplugged during the output read", true, 0, 0, false, 1167, 1, 1},
        {"input read fails", false, 0, 0xC000000F, false, 1223, 2, 2},
        {"input read refused at once", false, 0, 0x80000100, true, 14, 2, 1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // The unplug case leaves 0x0B behind, which would end the next case before its first read.
        WriteGuestU8(input_device + 4, 0x09);
        uint32_t reads = 0;
        // Recorded calls add up over the cases, so each one compares only its own increase.
        const size_t waits_before = CallsTo(kSlotWait).size();
        route = [&](GuestContext* c, const Routed& r) {
            ++reads;
            if (reads == 1) {
                // The flag changes before a successful completion, so only a new removal check
                // after the wait can give 1167.
                if (t.unplug_during_first) WriteGuestU8(input_device + 4, 0x0B);
                Complete(c, r.request, t.first_status);
                return 0x40000000u;
            }
            // A refusal the fake router completes before it returns, as the real one does.
            if (t.refuse_second) return t.second_status;
            Complete(c, r.request, t.second_status);
            return 0x40000000u;
        };
        EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_capabilities, {handle, caps}), t.result);
        EXPECT_EQ(reads, t.reads);
        EXPECT_EQ(CallsTo(kSlotWait).size() - waits_before, t.waits);
        EXPECT_EQ(ReadGuestU16(caps + 1), t.result);
        EXPECT_EQ(ReadGuestU8(caps), 0x6Du);
    }
}

// Removal changes the result to 1167 but does not stop the copy: the word at handle + 8, then as
// many bytes from handle + 20 as the type's input size.
TEST_F(ApiTest, StateOfAnUnpluggedHandleIsStillCopied) {
    const uint32_t state = AllocData(40);
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_state, {handle, state}), 0u);
    WriteGuestU8(input_device + 4, 0x0B);  // removed
    for (uint32_t i = 0; i < 40; ++i) WriteGuestU8(state + i, 0xEE);
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_state, {handle, state}), 1167u);
    EXPECT_EQ(ReadGuestU32(state), 0x00ABCDEFu);
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(ReadGuestU8(state + 4 + i), 0x40 + i) << i;
    EXPECT_EQ(ReadGuestU8(state + 18), 0xEEu);  // type 0 reads 14 bytes
    // Type index 1: 87 without a copy, for the state and for output.
    WriteGuestU8(handle + 163, 1);
    WriteGuestU8(state, 0xEE);
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_get_state, {handle, state}), 87u);
    EXPECT_EQ(ReadGuestU8(state), 0xEEu);
    const uint32_t feedback = AllocData(96);
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_set_state, {handle, feedback}), 87u);
    WriteGuestU8(handle + 163, 2);
    WriteGuestU8(feedback + 64, 0x33);
    // The input device is still marked removed, yet the call reaches the sender and returns its
    // 997.
    EXPECT_EQ(CallStdcall(guest::replaced::usb_api_set_state, {handle, feedback}), 997u);
    EXPECT_EQ(outputs, (std::vector<std::pair<uint32_t, uint32_t>>{{handle, feedback}}));
    EXPECT_EQ(ReadGuestU8(feedback + 64), 0u);
    // The length is the output report size plus the 2-byte header, 7 + 2 = 9.
    EXPECT_EQ(ReadGuestU8(feedback + 65), 9u);
}

}  // namespace
