// The request layer: submission (asynchronous, synchronous at once and pending), the
// field work per code, completion, the status conversions, slot allocation and links,
// and the bandwidth of an endpoint.
#include <random>

#include "usb_fixture.h"

namespace TW_TEST_FILE_ID {

using RequestTest = UsbFixture;

// The entry points differ in how they are called: submission, device cancel, slot allocation and
// the three link lookups take the device or bus as this, while completion, both status conversions
// and the bit times take everything on the stack.
constexpr uint32_t kSubmit = 0x2246ee, kComplete = 0x22424c, kCancelDevice = 0x224334, kToWin32 = 0x224366,
                   kToNtstatus = 0x2243d4, kAlloc = 0x2241fc, kParent = 0x2242de, kFirstChild = 0x2242f5,
                   kNextSibling = 0x22430c, kBitTimes = 0x224260;

TEST_F(RequestTest, RequestWithCompletionIsAsynchronous) {
    MakeSlots(4);
    const uint32_t device = Device(1, 3, 0x82, 0x2B);
    WriteGuestU32(device + 12, 0x01F80000);
    const uint32_t request = AllocData(48), completion = 0x00345670;
    WriteGuestU8(request + 1, 0x41);
    WriteGuestU32(request + 8, completion);
    WriteGuestU32(request + 12, 0x7777);
    route = [](GuestContext*, const Routed&) { return 0x40000000u; };
    EXPECT_EQ(CallThiscall(kSubmit, device, {request}), 0x40000000u);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].routine, kRouter);
    // The router gets the pointer held at device + 12 advanced by 24, here 0x01F80018, not the
    // device.
    EXPECT_EQ(routed[0].device_or_controller, 0x01F80000u + 24);
    EXPECT_EQ(routed[0].request, request);
    EXPECT_TRUE(CallsTo(kSlotWait).empty());
    // With a routine of its own the request keeps both the routine and its context at +12, since a
    // later completion still needs them.
    EXPECT_EQ(ReadGuestU32(request + 8), completion);
    EXPECT_EQ(ReadGuestU32(request + 12), 0x7777u);
}

TEST_F(RequestTest, SynchronousRequestAtOnceAndPending) {
    MakeSlots(4);
    const uint32_t device = Device(2, 3, 1, 0x11);
    WriteGuestU32(device + 12, 0x01F80000);
    const uint32_t request = AllocData(48);
    // Completed by the router at once: no wait, the returned status, +8/+12 cleared.
    WriteGuestU8(request + 1, 0x41);
    WriteWords(request + 8, {0, 0});   // no completion routine: the caller waits
    uint32_t event_seen = 0;
    // This runs inside the submission, the one moment when the borrowed completion routine and
    // event address can be seen in +8 and +12; both are zero again when the call returns.
    route = [&](GuestContext*, const Routed& r) {
        EXPECT_EQ(ReadGuestU32(r.request + 8), kSignalEventCompletion);
        event_seen = ReadGuestU32(r.request + 12);
        return 0x0u;
    };
    EXPECT_EQ(CallThiscall(kSubmit, device, {request}), 0u);
    EXPECT_TRUE(CallsTo(kSlotWait).empty());
    EXPECT_EQ(ReadGuestU32(request + 8), 0u);
    EXPECT_EQ(ReadGuestU32(request + 12), 0u);
    // The event lies in the submitter's frame: a notification event, not signalled. The
    // router completed the request before returning, which signalled it.
    EXPECT_LT(event_seen, uint32_t(kStackTop));
    EXPECT_GT(event_seen, uint32_t(kStackTop - 0x100));
    ASSERT_EQ(CallsTo(kSlotSetEvent).size(), 1u);
    EXPECT_EQ(CallsTo(kSlotSetEvent)[0].args, (std::vector<uint32_t>{event_seen, 0, 0}));
    // The pending half also expects exactly one set-event call, so the log has to start empty.
    kernel_calls.clear();

    // Pending: the submitter waits on the event; completion signals it and the request's
    // own status becomes the result.
    route = [&](GuestContext*, const Routed& r) {
        event_seen = ReadGuestU32(r.request + 12);
        EXPECT_EQ(ReadGuestU8(event_seen), 0u);
        // The size byte of a kernel event header counts 32-bit words: 4 stands for the 16 bytes
        // checked here, from the type at +0 to the list link at +12.
        EXPECT_EQ(ReadGuestU8(event_seen + 2), 4u);
        EXPECT_EQ(ReadGuestU32(event_seen + 4), 0u);
        // Both links of the wait list point at the list head itself, which is how an empty list
        // looks; a zeroed head would not be a valid list.
        EXPECT_EQ(ReadGuestU32(event_seen + 8), event_seen + 8);
        EXPECT_EQ(ReadGuestU32(event_seen + 12), event_seen + 8);
        return 0x40000000u;
    };
    // The wait is where the test plays the controller: it completes the request from inside the
    // call, so nothing has to block.
    on_wait = [&](GuestContext* c, uint32_t object) {
        EXPECT_EQ(object, event_seen);
        Complete(c, request, 0xC0000004);
    };
    // The result is the status given at completion, not the 0x40000000 the router returned.
    EXPECT_EQ(CallThiscall(kSubmit, device, {request}), 0xC0000004u);
    ASSERT_EQ(CallsTo(kSlotWait).size(), 1u);
    EXPECT_EQ(CallsTo(kSlotWait)[0].args, (std::vector<uint32_t>{event_seen, 0, 0, 0, 0}));
    ASSERT_EQ(CallsTo(kSlotSetEvent).size(), 1u);
    EXPECT_EQ(CallsTo(kSlotSetEvent)[0].args, (std::vector<uint32_t>{event_seen, 0, 0}));
    EXPECT_EQ(ReadGuestU32(request + 8), 0u);
    EXPECT_EQ(ReadGuestU32(request + 12), 0u);

    // Pending is told by the top two bits alone; a failure returned at once is not waited for.
    struct Case {
        // The second member is the number of waits expected, and it also picks the expected result
        // below.
        uint32_t routed, waits;
    } cases[] = {{0x7FFF0000, 1}, {0x40000001, 1}, {0x80000200, 0}, {0xC0000004, 0}, {0x00000002, 0}};
    // Shifted right by 30 the statuses give 1, 1, 2, 3 and 0, and only the value 1 is waited for;
    // 0x7FFF0000 shows that the lower bits play no part.
    for (const Case& c : cases) {
        kernel_calls.clear();
        const uint32_t routed_status = c.routed;
        // A marker in the request's status field: a submission that read its result from there
        // without waiting would return this value instead of the routed one.
        WriteGuestU32(request + 4, 0x0BAD5747);
        route = [=](GuestContext*, const Routed&) { return routed_status; };
        on_wait = [&](GuestContext* ctx, uint32_t) { Complete(ctx, request, 0xC000000F); };
        EXPECT_EQ(CallThiscall(kSubmit, device, {request}), c.waits ? 0xC000000Fu : c.routed) << std::hex << c.routed;
        EXPECT_EQ(CallsTo(kSlotWait).size(), c.waits) << std::hex << c.routed;
        // The event lies in a stack frame that ends with the call, so its address must not stay in
        // the request on either path, waited for or not.
        EXPECT_EQ(ReadGuestU32(request + 8), 0u);
        EXPECT_EQ(ReadGuestU32(request + 12), 0u);
    }

    // A code without bit 0x40 and no completion routine is not waited for.
    kernel_calls.clear();
    WriteGuestU8(request + 1, 0x04);
    route = [](GuestContext*, const Routed&) { return 0x40000000u; };
    // The pending status itself reaches the caller here, although the request has no routine to
    // report its end.
    EXPECT_EQ(CallThiscall(kSubmit, device, {request}), 0x40000000u);
    EXPECT_TRUE(CallsTo(kSlotWait).empty());
    EXPECT_EQ(ReadGuestU32(request + 8), 0u);
}

// One request and one device serve all the steps in turn, so each step first writes the fields
// whose change or survival it checks; moving a step changes what the next one starts from.
TEST_F(RequestTest, FieldWorkPerCode) {
    MakeSlots(4);
    const uint32_t device = Device(3, 3, 0x83, 0x2B);
    // The default endpoint at device + 8 is what a control transfer gets when its own endpoint
    // field at +16 is zero.
    WriteGuestU32(device + 8, 0x00E0D0C0);
    WriteGuestU32(device + 12, 0x01F80000);
    WriteGuestU32(device + 24, 0x00050003);
    const uint32_t request = AllocData(48);
    std::vector<uint32_t> completed;  // the status each completion saw
    const uint32_t completion = FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a, (std::vector<uint32_t>{request, 0x3C3C}));
        // The status is read while the completion runs, which shows that it was stored in the
        // request before the routine was called.
        completed.push_back(ReadGuestU32(request + 4));
        return 0u;
    }));
    // Without a routine, the codes with bit 0x40 would wait on the pending status that the router
    // returns below.
    WriteGuestU32(request + 8, completion);  // asynchronous throughout
    WriteGuestU32(request + 12, 0x3C3C);
    WriteGuestU32(request + 16, 0);          // no endpoint of its own
    route = [](GuestContext*, const Routed&) { return 0x40000000u; };

    // Control transfer on the default endpoint; bRequest 9 clears the toggles.
    WriteGuestU8(request + 1, 0x40);
    // The setup packet starts at request + 40, so its second byte, bRequest, is at +41.
    WriteGuestU8(request + 41, 9);
    CallThiscall(kSubmit, device, {request});
    EXPECT_EQ(ReadGuestU32(request + 16), 0x00E0D0C0u);
    EXPECT_EQ(ReadGuestU32(device + 24), 0u);
    // An explicit endpoint stays; another bRequest keeps the toggles.
    WriteGuestU32(device + 24, 0x00050003);
    WriteGuestU32(request + 16, 0x00ABC000);
    WriteGuestU8(request + 41, 8);
    CallThiscall(kSubmit, device, {request});
    EXPECT_EQ(ReadGuestU32(request + 16), 0x00ABC000u);
    EXPECT_EQ(ReadGuestU32(device + 24), 0x00050003u);
    // SET_CONFIGURATION on an explicit endpoint clears them too.
    WriteGuestU8(request + 41, 9);
    CallThiscall(kSubmit, device, {request});
    EXPECT_EQ(ReadGuestU32(request + 16), 0x00ABC000u);
    EXPECT_EQ(ReadGuestU32(device + 24), 0u);
    WriteGuestU32(device + 24, 0x00050003);

    // Endpoint open: address in the low byte, the toggle word's address, low speed.
    WriteGuestU8(request + 1, 0x02);
    // Only the low byte gives way to the device address: 0x030281FF becomes 0x0302812B.
    WriteGuestU32(request + 20, 0x030281FF);
    CallThiscall(kSubmit, device, {request});
    EXPECT_EQ(ReadGuestU32(request + 20), 0x0302812Bu);
    EXPECT_EQ(ReadGuestU32(request + 24), device + 24);
    EXPECT_EQ(ReadGuestU8(request + 30), 1u);
    // With the top bit of this byte gone the second open must write 0 over the 1 left by the
    // first, so the flag is stored on each open and not just set for low speed.
    WriteGuestU8(device + 4, 0x03);
    CallThiscall(kSubmit, device, {request});
    EXPECT_EQ(ReadGuestU8(request + 30), 0u);
    // Isochronous open: the address only.
    WriteGuestU8(request + 1, 0x09);
    WriteGuestU32(request + 20, 0x44332211);
    // A marker that the isochronous open must leave alone, where the open with code 0x02 stored
    // the toggle word's address.
    WriteGuestU32(request + 24, 0x5555);
    CallThiscall(kSubmit, device, {request});
    EXPECT_EQ(ReadGuestU32(request + 20), 0x4433222Bu);
    EXPECT_EQ(ReadGuestU32(request + 24), 0x5555u);
    // Close: the toggle word's address.
    WriteGuestU8(request + 1, 0x43);
    CallThiscall(kSubmit, device, {request});
    EXPECT_EQ(ReadGuestU32(request + 24), device + 24);
    // Three control transfers, two opens, one isochronous open and one close make the seven.
    ASSERT_EQ(routed.size(), 7u);
    for (const Routed& r : routed) EXPECT_EQ(r.routine, kRouter);
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(ReadGuestU32(request + 8), completion);

    // The default-endpoint codes go to their own routines with ecx = the device.
    routed.clear();
    // One code fails and the other succeeds, so the completions can be told apart by the status
    // they saw.
    route = [](GuestContext*, const Routed& r) { return r.code == 0x82 ? 0x80000100u : 0x0u; };
    WriteGuestU8(request + 1, 0x82);
    EXPECT_EQ(CallThiscall(kSubmit, device, {request}), 0x80000100u);
    WriteGuestU8(request + 1, 0xC3);
    EXPECT_EQ(CallThiscall(kSubmit, device, {request}), 0u);
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[0].routine, kOpenDefault);
    // These routines take the device itself, where the router takes the controller pointer plus
    // 24.
    EXPECT_EQ(routed[0].device_or_controller, device);
    EXPECT_EQ(routed[1].routine, kCloseDefault);
    EXPECT_EQ(routed[1].device_or_controller, device);
    // Finished at once, each was completed with its status before its routine returned.
    EXPECT_EQ(completed, (std::vector<uint32_t>{0x80000100, 0}));
}

TEST_F(RequestTest, CompletionAndCancellation) {
    const uint32_t request = AllocData(48);
    std::vector<std::vector<uint32_t>> calls;
    const uint32_t routine = FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        calls.push_back(a);
        return 0u;
    }));
    WriteGuestU32(request + 8, routine);
    WriteGuestU32(request + 12, 0x6A6A);
    CallStdcall(kComplete, {request});
    // A request without a routine completes silently: the second call adds nothing to the list,
    // which still holds one entry.
    WriteGuestU32(request + 8, 0);
    CallStdcall(kComplete, {request});
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{request, 0x6A6A}}));

    std::vector<uint32_t> cancel_args;
    Fake(kCancelRequest, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             cancel_args = a;
             return 0x40020000u;
         }));
    const uint32_t device = AllocData(32);
    WriteGuestU32(device + 12, 0x01F90000);
    // The status of the cancel routine comes back unchanged, and its first argument is 0x01F90000
    // + 24, the same offset that submission uses.
    EXPECT_EQ(CallThiscall(kCancelDevice, device, {request}), 0x40020000u);
    EXPECT_EQ(cancel_args, (std::vector<uint32_t>{0x01F90018, request}));
}

// Whole values are matched, not ranges: 0x80000000 is an I/O device error (1117), while its
// neighbour 0x80000001 falls to the general failure (31). The Win32 side keeps 0x80000100 and
// 0x80000800 apart as 14 and 1450; the NTSTATUS side gives both 0xC000009A.
TEST_F(RequestTest, StatusConversions) {
    struct Row {
        uint32_t status, win32, ntstatus;
    } rows[] = {
        {0x00000000, 0, 0},
        {0x40000000, 997, 0x103},
        {0x80000000, 1117, 0xC0000185},
        {0x80000100, 14, 0xC000009A},
        {0x80000800, 1450, 0xC000009A},
        {0xC000000F, 1223, 0xC0000120},
        {0xC0000010, 1117, 0xC0000185},
        {0xC0000000, 1117, 0xC0000185},
        {0xC0000004, 1117, 0xC0000185},
        {0xC000000E, 1117, 0xC0000185},
        {0xC0000011, 31, 0xC0000001},
        {0x80000001, 31, 0xC0000001},
        {0x800000FF, 31, 0xC0000001},
        {0x80000101, 31, 0xC0000001},
        {0x80000200, 31, 0xC0000001},
        {0x80000700, 31, 0xC0000001},
        {0xBFFFFFFF, 31, 0xC0000001},
        {0x00000001, 31, 0xC0000001},
        {0x3FFFFFFF, 31, 0xC0000001},
        {0x40000001, 31, 0xC0000001},
        {0x7FFFFFFF, 31, 0xC0000001},
        {0xFFFFFFFF, 31, 0xC0000001},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CallStdcall(kToWin32, {r.status}), r.win32) << std::hex << r.status;
        EXPECT_EQ(CallStdcall(kToNtstatus, {r.status}), r.ntstatus) << std::hex << r.status;
    }
}

TEST_F(RequestTest, SlotAllocationAndLinks) {
    MakeSlots(3);
    WriteGuestU32(kBus + 224, slot_array);
    // The free list runs through slot indices: the bus byte at +121 names the first free slot, and
    // byte 1 of a free slot names the next, with 0x80 as the end. Here it goes 2, 0, end.
    WriteGuestU8(kBus + 121, 2);
    WriteGuestU8(Slot(2) + 1, 0);
    WriteGuestU8(Slot(0) + 1, 0x80);
    EXPECT_EQ(CallThiscall(kAlloc, kBus), Slot(2));
    EXPECT_EQ(ReadGuestU8(kBus + 121), 0u);
    // Allocation resets byte 1, which held the free-list link, to 0x80 together with the child and
    // sibling bytes; a leftover 0 would read as slot 0 being the parent.
    EXPECT_EQ(ReadGuestU32(Slot(2)), 0x808080FFu);  // kind kept, links empty
    EXPECT_EQ(ReadGuestU8(Slot(2) + 7), 0xFFu);
    EXPECT_EQ(ReadGuestU32(Slot(2) + 28), 0u);
    EXPECT_EQ(CallThiscall(kAlloc, kBus), Slot(0));
    EXPECT_EQ(ReadGuestU8(kBus + 121), 0x80u);
    // An empty list gives a null slot.
    EXPECT_EQ(CallThiscall(kAlloc, kBus), 0u);

    // Links go through the word at 0x47ca98, not the bus field.
    const uint32_t other = AllocData(32 * 8);
    // A second array makes the base visible: had the lookups used the bus field, the results would
    // lie in the first array.
    WriteGuestU32(kSlotArrayWord, other);
    const uint32_t device = Slot(1);
    WriteGuestU32(device, 0x80050700);  // kind 0, parent 7, child 5, sibling none
    EXPECT_EQ(CallThiscall(kParent, device), other + 7 * 32);
    EXPECT_EQ(CallThiscall(kFirstChild, device), other + 5 * 32);
    EXPECT_EQ(CallThiscall(kNextSibling, device), 0u);
    // In the parent byte too, 0x80 means none and gives null, not the address of slot 128.
    WriteGuestU8(device + 1, 0x80);
    EXPECT_EQ(CallThiscall(kParent, device), 0u);

    // This call stores a word at slot + 28 and the one at 0x224347 reads it back; allocation
    // cleared the same word above.
    CallThiscall(0x22434b, device, {0x13572468});
    EXPECT_EQ(ReadGuestU32(device + 28), 0x13572468u);
    EXPECT_EQ(CallThiscall(0x224347, device), 0x13572468u);
}

TEST_F(RequestTest, BitTimesFollowTheFormula) {
    // Indexed by endpoint type. The zeros for types 0 and 2, control and bulk, give no bit times
    // at all, whatever the length.
    const uint32_t overhead[4] = {0, 9, 0, 13};
    // Worked through: (13 + 8) * 56 / 6 = 196, times 8 for low speed is 1568.
    EXPECT_EQ(CallStdcall(kBitTimes, {8, 3, 1}), 1568u);
    std::mt19937 rng(106);
    for (int i = 0; i < 2000; ++i) {
        // Noise above the bits that count: the length is cut to 16 bits, the type is taken from
        // its low bits, and a low-speed argument of 0x100 has a zero low byte and so means full
        // speed.
        const uint32_t length = rng(), type_high = rng() & ~0xFFu, type = type_high | (rng() & 3), low = rng() & 0x101;
        uint32_t expected = 0;
        if (overhead[type & 3] != 0) {
            // The order of the integer steps matters. For type 1 and one byte, 10 * 56 / 6 is 93
            // and low speed gives 744; multiplying by 8 before the division would give 746.
            expected = (overhead[type & 3] + (length & 0xFFFF)) * 56 / 6;
            if ((low & 0xFF) != 0) expected *= 8;
        }
        ASSERT_EQ(CallStdcall(kBitTimes, {length, type, low}), expected) << length << " " << type << " " << low;
    }
}

}  // namespace TW_TEST_FILE_ID
