// The enumeration's requests: the address bitmap, the device-descriptor checks and the
// address it leads to, the configuration read and its limits, device-level classes, and
// the split of a composite device, over fakes of the router and the enumeration's steps.
#include <set>

#include "runtime/kit/markers.h"
#include "usb_fixture.h"

GUEST_EXTERN(0x2253e5, usb_enum_read_configuration_descriptor);

namespace {

// These are guest code addresses. They serve both to call a step directly and to recognise it in
// the completion field of a request, which is how the tests see which step comes next without
// running it.
constexpr uint32_t kAddressAlloc = 0x224a11, kAddressFree = 0x224a42, kReadDevice = 0x22522f,
                   kDeviceDone = 0x225017, kCloseSetup = 0x224e4b, kReadConfiguration = 0x2253e5,
                   kConfigurationDone = 0x22532c, kConfigured = 0x2250f2;
// The first three are replaced by fakes in SetUp. The address settle is never entered here and is
// only compared as the completion that follows a good close.
constexpr uint32_t kArmTimeout = 0x224973, kEnumFail = 0x224dde, kBind = 0x224fe3, kAddressSettle = 0x2249e6;
constexpr uint32_t kSlotCancelTimer = 0x229484;
// The guest buffers adjoin: the 8 descriptor bytes at 0x47ca3c end where the configuration begins
// at 0x47ca44, and its 80 bytes end at 0x47ca94, the interface pointer. A read past either end
// therefore lands in live data, which the search test at the end relies on.
constexpr uint32_t kRequest = 0x47c9bc, kDeviceDescriptor = 0x47ca3c, kConfiguration = 0x47ca44,
                   kInterfacePointer = 0x47ca94;

class EnumRequestTest : public UsbFixture {
protected:
    // The controller and device are guest addresses, not host pointers. The last counts calls to
    // the faked time-out arming.
    uint32_t controller = 0, device = 0, arms = 0;
    // One entry per call of the failure step, holding its two stack arguments in order; the tests
    // expect 0 and then the device.
    std::vector<std::vector<uint32_t>> fails;
    std::vector<std::pair<uint32_t, uint32_t>> binds;  // (device, key)
    // What the router saw: code, completion, endpoint, setup packet words, the context,
    // the stage code at the time, and an open's address, endpoint, type, interval, maximum
    // packet and low-speed bytes.
    struct Sent {
        uint32_t code, completion, endpoint, word20;
        std::vector<uint32_t> setup;
        uint32_t context = 0, stage = 0;
        std::vector<uint32_t> open = {};
    };
    std::vector<Sent> sent;
    // A nonzero open status makes the fake router refuse the next opens. The handle grows by one
    // with each granted open, so a handle identifies which open it came from.
    uint32_t open_status = 0, next_handle = 0x01E70000;

    void SetUp() override {
        UsbFixture::SetUp();
        KernelSlot(kSlotCancelTimer, 1);
        FakeMany({{kArmTimeout, [this](GuestContext* c) {
                       ++arms;
                       // The fake takes no stack arguments, so it pops just the 4-byte return
                       // address. Leaving this out would unbalance the guest stack for the caller.
                       c->esp += 4;
                   }},
                  {kEnumFail, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       fails.push_back(a);
                       return 0u;
                   })},
                  {kBind, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       binds.push_back({c->ecx, a[0]});
                       return 0u;
                   })}});
        // The enumeration reuses one request block for every step, so its fields are copied at the
        // moment of sending. By the time a test looks, a later send may have overwritten them: the
        // open's four bytes at offset 20 become the transfer length of the read that follows.
        route = [this](GuestContext*, const Routed& r) {
            EXPECT_EQ(r.request, kRequest);
            EXPECT_EQ(r.device_or_controller, controller + 24);
            // The eight setup bytes at offset 40 are split as the USB standard lays them out:
            // request type, request, then value, index and length as 16-bit words.
            sent.push_back({r.code, ReadGuestU32(kRequest + 8), ReadGuestU32(kRequest + 16),
                            ReadGuestU32(kRequest + 20),
                            {ReadGuestU8(kRequest + 40), ReadGuestU8(kRequest + 41), ReadGuestU16(kRequest + 42),
                             ReadGuestU16(kRequest + 44), ReadGuestU16(kRequest + 46)}});
            sent.back().context = ReadGuestU32(kRequest + 12);
            sent.back().stage = ReadGuestU8(0x47c9b8 + 3);
            // Code 2 is an open and finishes at once, handing its handle back in the endpoint
            // field at offset 16, where the next transfer finds it.
            if (r.code == 2) {
                sent.back().open = {ReadGuestU8(kRequest + 20), ReadGuestU8(kRequest + 21), ReadGuestU8(kRequest + 22),
                                    ReadGuestU8(kRequest + 23), ReadGuestU16(kRequest + 28), ReadGuestU8(kRequest + 30)};
                // A refusal returns before the handle is written, so offset 16 keeps its old
                // content. That lets a test see whether the caller goes on to use a stale handle.
                if (open_status != 0) return open_status;
                WriteGuestU32(kRequest + 16, next_handle++);
                return 0u;
            }
            // Other requests are left outstanding: no completion runs from here. Each test fills
            // in status and received length itself and then calls the completion routine.
            return 0x40000000u;
        };
        controller = AllocData(32);
        // Bit n stands for address n + 1, so 0x0B (bits 0, 1 and 3) leaves 3 as the lowest free
        // address. The SET_ADDRESS checks depend on that.
        WriteWords(controller + 8, {0x0000000B, 0, 0, 0});  // addresses 1, 2 and 4 in use
        MakeSlots(6);
        // Offset 121 is the head of the free slot list; it starts at 1 because slot 0 belongs to
        // the device.
        WriteGuestU8(0x47c9b8 + 121, 1);
        WriteGuestU8(Slot(0) + 1, 0x80);  // slot 0 taken by the device
        device = Device(0, 0xFD, 0x83, 0);
        WriteGuestU32(device + 12, controller);
        // Offset 1 is the abort flag that an unplug sets, and offset 2 counts the attempts left. A
        // failure that may be retried keeps the 4, while one that is final sets it to 0.
        WriteGuestU8(0x47c9b8 + 1, 0);
        WriteGuestU8(0x47c9b8 + 2, 4);
    }

    // Writes just the first 8 bytes of a device descriptor, which is as much as the enumeration
    // asks for. The fixed subclass 0x2D and protocol 0x3E turn up again in the bind key; class 0
    // leaves the class to the interfaces.
    void DeviceDescriptor(uint32_t length, uint32_t type, uint32_t max_packet, uint32_t device_class = 0) {
        WriteBytes(kDeviceDescriptor, std::vector<uint8_t>{uint8_t(length), uint8_t(type), 0x10, 0x01,
                                                           uint8_t(device_class), 0x2D, 0x3E, uint8_t(max_packet)}
                                          .data(), 8);
    }
};

// Runs random allocations and releases against a std::set as the model and compares the whole
// bitmap after each step, so a stray bit is caught at the step that caused it.
TEST_F(EnumRequestTest, AddressBitmapAgainstASet) {
    std::set<uint32_t> used = {1, 2, 4};
    // Address 0 is the default address and is never handed out, so 0 can stand for "none free"
    // once 1 to 127 are all taken.
    auto lowest_free = [&] {
        for (uint32_t a = 1; a < 128; ++a)
            if (!used.count(a)) return a;
        return 0u;
    };
    uint32_t seed = 12345;
    for (int step = 0; step < 600; ++step) {
        // A fixed seed and unsigned wrap-around make the sequence the same on each run, so the
        // step number printed on failure can be reproduced.
        seed = seed * 1103515245 + 12345;
        // About two steps in three allocate, so the set drifts towards full and the exhausted case
        // comes within reach. An empty set has to allocate, since there is nothing to release.
        if ((seed >> 16) % 3 != 0 || used.empty()) {
            const uint32_t expected = lowest_free();
            // The result is a byte, so the upper bits of the returned register are masked off.
            EXPECT_EQ(CallThiscall(kAddressAlloc, controller) & 0xFF, expected);
            if (expected != 0) used.insert(expected);
        } else {
            auto it = used.begin();
            std::advance(it, (seed >> 8) % used.size());
            // The address to free goes in the low byte of edx. The junk above it shows that the
            // routine does not take the full register as the address.
            ctx.edx = 0xABCDEF00 | *it;
            CallThiscall(kAddressFree, controller);
            used.erase(it);
        }
        for (uint32_t w = 0; w < 4; ++w) {
            uint32_t bits = 0;
            // Address 1 is bit 0 of word 0 and address 33 is bit 0 of word 1, since (33 - 1) / 32
            // is 1. Address 127 is bit 30 of word 3, so the top bit of the last word must stay
            // clear.
            for (uint32_t a : used)
                if ((a - 1) / 32 == w) bits |= 1u << ((a - 1) % 32);
            ASSERT_EQ(ReadGuestU32(controller + 8 + 4 * w), bits) << step;
        }
    }
}

TEST_F(EnumRequestTest, DeviceDescriptorIsReadOnEndpointZeroAtAddressZero) {
    // Stale open fields from an earlier use of the request.
    WriteBytes(kRequest + 20, std::vector<uint8_t>{0x77, 0x8F, 0x02, 0x0A}.data(), 4);
    // Offset 28 holds the open's packet size; 0x0440 has both bytes wrong, so a store of only one
    // byte would show.
    WriteGuestU16(kRequest + 28, 0x0440);
    CallThiscall(kReadDevice, device);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 2u);
    EXPECT_EQ(sent[0].completion, 0u);
    // Address 0, endpoint 0, control, no interval, 8 bytes, low speed from the port's bit 7.
    EXPECT_EQ(sent[0].open, (std::vector<uint32_t>{0, 0, 0, 0, 8, 1}));
    EXPECT_EQ(sent[1].code, 0x40u);
    EXPECT_EQ(sent[1].completion, kDeviceDone);
    EXPECT_EQ(sent[1].context, device);
    for (const Sent& s : sent) EXPECT_EQ(s.stage, 1u);
    // The read must go out on the handle that the open has just returned; the same handle is kept
    // in the device at offset 8 for the later close.
    EXPECT_EQ(sent[1].endpoint, 0x01E70000u);
    EXPECT_EQ(sent[1].word20, 8u);
    // Request 6 is GET_DESCRIPTOR with type 1 and index 0 in the value word. Asking for 8 bytes
    // fits the smallest packet size, as the device's real one is not known until this answer
    // arrives.
    EXPECT_EQ(sent[1].setup, (std::vector<uint32_t>{0x80, 6, 0x100, 0, 8}));
    EXPECT_EQ(ReadGuestU32(kRequest + 24), kDeviceDescriptor);
    EXPECT_EQ(ReadGuestU8(kRequest + 30), 0u);
    EXPECT_EQ(ReadGuestU32(device + 8), 0x01E70000u);
    // One time-out covers the step; the open does not arm its own.
    EXPECT_EQ(arms, 1u);
    // A refused open: the step fails at once, nothing goes out on the stale handle.
    sent.clear();
    open_status = 0x80000100;
    CallThiscall(kReadDevice, device);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReadGuestU32(device + 8), 0u);
    EXPECT_EQ(fails, (std::vector<std::vector<uint32_t>>{{0, device}}));
    // Unplugged before the step: failed with nothing sent.
    sent.clear();
    fails.clear();
    // The junk stage shows that the step records its stage before it looks at the abort flag.
    WriteGuestU8(0x47c9b8 + 3, 0xEE);
    WriteGuestU8(0x47c9b8 + 1, 1);
    CallThiscall(kReadDevice, device);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(fails, (std::vector<std::vector<uint32_t>>{{0, device}}));
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 3), 1u);
}

TEST_F(EnumRequestTest, DeviceDescriptorChecks) {
    struct Case {
        uint32_t length, type, max_packet, received;
        // Lengths 18 and 8 pass and 9 does not, the type must be 1, the packet size may be at most
        // 64 (0 passes), and at least 8 bytes must have arrived. Each refused row breaks a single
        // one of these.
        bool accepted;
    } cases[] = {{18, 1, 64, 8, true}, {8, 1, 8, 8, true},   {18, 1, 65, 8, false}, {18, 2, 64, 8, false},
                 {9, 1, 64, 8, false}, {18, 1, 64, 7, false}, {18, 1, 0, 18, true}};
    for (const Case& k : cases) {
        sent.clear();
        // The bitmap is reset for each case, so every accepted one takes address 3 and turns 0x0B
        // into 0x0F.
        WriteWords(controller + 8, {0x0000000B, 0, 0, 0});
        WriteGuestU8(device + 5, 0);
        DeviceDescriptor(k.length, k.type, k.max_packet);
        WriteGuestU8(kRequest + 1, 0x40);  // as the descriptor read left it
        WriteGuestU32(kRequest + 4, 0);
        // Offset 20 carries the requested length on the way out and the received length on
        // completion.
        WriteGuestU32(kRequest + 20, k.received);
        WriteGuestU32(kRequest + 24, kDeviceDescriptor);  // the read's buffer
        CallStdcall(kDeviceDone, {kRequest, device});
        ASSERT_EQ(sent.size(), 1u);
        if (k.accepted) {
            // SET_ADDRESS has no data stage: no length and no buffer.
            EXPECT_EQ(sent[0].word20, 0u);
            EXPECT_EQ(ReadGuestU32(kRequest + 24), 0u);
            EXPECT_EQ(sent[0].code, 0x40u);  // SET_ADDRESS on the request's own code
            EXPECT_EQ(sent[0].stage, 2u);
            // The new address is already stored in the device when SET_ADDRESS goes out, before
            // the device has confirmed it.
            EXPECT_EQ(ReadGuestU8(device + 5), 3u);
            EXPECT_EQ(ReadGuestU8(device + 6), k.max_packet);
            EXPECT_EQ(sent[0].completion, kCloseSetup);
            EXPECT_EQ(sent[0].setup, (std::vector<uint32_t>{0, 5, 3, 0, 0}));
            EXPECT_EQ(ReadGuestU32(controller + 8), 0x0Fu);
        } else {
            // Every refusal replaces the good status with the same error, a short read included,
            // so the failure step sees a failed request although the transfer itself succeeded.
            EXPECT_EQ(ReadGuestU32(kRequest + 4), 0x80000600u) << k.length << " " << k.max_packet;
            EXPECT_EQ(sent[0].code, 0x43u);
            EXPECT_EQ(sent[0].completion, kEnumFail);
            EXPECT_EQ(sent[0].stage, 3u);
            EXPECT_EQ(ReadGuestU8(kRequest), 0x1Cu);
            // The checks come before the allocation, so a refused descriptor uses up no address.
            EXPECT_EQ(ReadGuestU8(device + 5), 0u);
            EXPECT_EQ(ReadGuestU8(0x47c9b8 + 2), 4u);  // retried
        }
    }
    // A good close goes on to the address settle; every close lets the device's handle go.
    sent.clear();
    WriteGuestU32(kRequest + 4, 0);
    WriteGuestU32(device + 8, 0x01E7C105);
    CallStdcall(kCloseSetup, {kRequest, device});
    EXPECT_EQ(sent[0].completion, kAddressSettle);
    EXPECT_EQ(ReadGuestU32(device + 8), 0u);
    // Every completion cancels the time-out first (seven, four closes after them, one).
    ASSERT_EQ(CallsTo(kSlotCancelTimer).size(), 12u);
    // A refused descriptor cancels twice, once on entry and once on its way into the close: 7
    // completions, 4 refusals and the direct close make 12. All of them name the same timer.
    for (const KernelCall& k : CallsTo(kSlotCancelTimer)) EXPECT_EQ(k.args[0], 0x47ca08u);
}

TEST_F(EnumRequestTest, ConfigurationReadAndItsLimits) {
    DeviceDescriptor(18, 1, 32);
    WriteGuestU8(device + 5, 0x2A);
    // The device is the second register argument; the first holds junk that the step must not
    // depend on.
    CallFastcall(guest::usb_enum_read_configuration_descriptor, 0xDEAD, device);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 2u);
    EXPECT_EQ(sent[0].open, (std::vector<uint32_t>{0x2A, 0, 0, 0, 32, 1}));  // the new address, bMaxPacketSize0
    EXPECT_EQ(ReadGuestU16(kRequest + 28) & 0xFF, 2u);  // the read's direction over the open's packet size
    EXPECT_EQ(sent[1].completion, kConfigurationDone);
    EXPECT_EQ(sent[1].context, device);
    for (const Sent& s : sent) EXPECT_EQ(s.stage, 4u);
    EXPECT_EQ(sent[1].word20, 80u);
    // Type 2, index 0 asks for the first configuration. The length is the full 80-byte buffer,
    // because the real total is not known before the read.
    EXPECT_EQ(sent[1].setup, (std::vector<uint32_t>{0x80, 6, 0x200, 0, 80}));
    // The open's packet size of 32 left this byte 0, so the 1 was written by the read.
    EXPECT_EQ(ReadGuestU8(kRequest + 29), 1u);
    struct Case {
        uint32_t total, received, status, attempts;
        // A total of 81 exceeds the buffer and would do so again, so the attempts drop to 0.
        // Receiving 60 of 80 bytes may be a passing fault, so that case keeps its 4 attempts.
        bool set;
    } cases[] = {{80, 80, 0, 4, true}, {81, 81, 0x80000400, 0, false}, {80, 60, 0x80000000, 4, false},
                 {12, 12, 0, 4, true}};
    for (const Case& k : cases) {
        sent.clear();
        WriteGuestU8(0x47c9b8 + 2, 4);
        WriteGuestU16(kConfiguration + 2, k.total);
        // Byte 5 is the configuration's own value, which must come back as the value word of
        // SET_CONFIGURATION (request 9).
        WriteGuestU8(kConfiguration + 5, 0x5C);
        WriteGuestU32(kRequest + 4, 0);
        WriteGuestU32(kRequest + 20, k.received);
        WriteGuestU32(kRequest + 24, kConfiguration);
        CallStdcall(kConfigurationDone, {kRequest, device});
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(ReadGuestU8(0x47c9b8 + 2), k.attempts) << k.total;
        if (k.set) {
            EXPECT_EQ(sent[0].word20, 0u);
            EXPECT_EQ(ReadGuestU32(kRequest + 24), 0u);
            EXPECT_EQ(sent[0].stage, 5u);
            EXPECT_EQ(sent[0].completion, kConfigured);
            EXPECT_EQ(sent[0].setup, (std::vector<uint32_t>{0, 9, 0x5C, 0, 0}));
        } else {
            EXPECT_EQ(ReadGuestU32(kRequest + 4), k.status);
            EXPECT_EQ(sent[0].code, 0x43u);
            EXPECT_EQ(sent[0].completion, kEnumFail);
        }
    }
}

TEST_F(EnumRequestTest, DeviceLevelClassIsBoundWithoutItsConfiguration) {
    // Class 9 is the USB hub class and gets kind 1; the other device-level class gets kind 2.
    for (uint32_t device_class : {9u, 0xFFu}) {
        DeviceDescriptor(18, 1, 64, device_class);
        CallFastcall(guest::usb_enum_read_configuration_descriptor, 0, device);
        EXPECT_EQ(ReadGuestU8(device), device_class == 9 ? 1u : 2u);
    }
    EXPECT_TRUE(sent.empty());
    // The key packs protocol, subclass, class and a level byte from high to low: 0x3E, 0x2D, 0x09
    // and 0x81 give 0x3E2D0981. The level is 0x81 for a device and 0x82 for an interface.
    EXPECT_EQ(binds, (std::vector<std::pair<uint32_t, uint32_t>>{{device, 0x3E2D0981}, {device, 0x3E2DFF81}}));
    // Unplugged meanwhile: failed.
    WriteGuestU8(0x47c9b8 + 1, 1);
    CallFastcall(guest::usb_enum_read_configuration_descriptor, 0, device);
    EXPECT_EQ(fails, (std::vector<std::vector<uint32_t>>{{0, device}}));
    // Entered at that failure call with (0, device) already pushed above the return.
    PrepareCall({});
    ctx.esp -= 8;
    WriteGuestU32(ctx.esp, 0);
    // A different device address tells this failure from the one recorded just before.
    WriteGuestU32(ctx.esp + 4, device + 32);
    CallGuestIndirect(&ctx, 0x225400);
    // The failure step pops its two arguments and the return pops the address, so a balanced stack
    // ends exactly at the top.
    EXPECT_EQ(ctx.esp, uint32_t(kStackTop));
    EXPECT_EQ(fails.back(), (std::vector<uint32_t>{0, device + 32}));
}

TEST_F(EnumRequestTest, InterfacesMakeSingleOrCompositeDevices) {
    // Configuration (9 bytes), a class descriptor, then three interfaces.
    const std::vector<uint8_t> configuration = {9, 2, 50, 0, 3, 1, 0, 0x80, 50,
                                                5, 0x24, 0, 0, 0,
                                                9, 4, 0x11, 0, 1, 0x03, 0x42, 0x51, 0,
                                                9, 4, 0x12, 0, 1, 0x08, 0x06, 0x50, 0,
                                                9, 4, 0x13, 0, 1, 0xFF, 0x01, 0x02, 0};
    // Three interfaces with a limit of 2 give two function nodes; a limit of 0 rules out
    // splitting, and the device stays single.
    for (uint32_t most : {2u, 0u}) {
        MakeSlots(6);
        WriteGuestU8(0x47c9b8 + 121, 1);
        WriteGuestU8(Slot(0) + 1, 0x80);
        device = Device(0, 0xFD, 0x83, 0x2A);
        WriteGuestU32(device + 12, controller);
        WriteGuestU32(device + 8, 0x01E7ABCD);
        WriteGuestU8(device + 6, 16);
        // Junk in this field shows that the step clears it.
        WriteGuestU32(device + 24, 0xFFFF);
        WriteBytes(kConfiguration, configuration.data(), configuration.size());
        WriteGuestU8(0x47c9b8 + 123, most);
        binds.clear();
        WriteGuestU32(kRequest + 4, 0);
        CallStdcall(kConfigured, {kRequest, device});
        EXPECT_EQ(ReadGuestU32(device + 24), 0u);
        // The search steps over the 9-byte configuration and the 5-byte class descriptor by their
        // length bytes, so the first interface is at 9 + 5 = 14.
        EXPECT_EQ(ReadGuestU32(kInterfacePointer), kConfiguration + 14);
        // Only the first interface is bound here, even when several nodes were made.
        ASSERT_EQ(binds.size(), 1u);
        EXPECT_EQ(binds[0].second, 0x51420382u);
        EXPECT_EQ(ReadGuestU8(0x47c9b8 + 3), 6u);
        if (most == 2) {
            EXPECT_EQ(ReadGuestU8(device), 4u);
            // The open endpoint handle passes from the composite device to its functions, so the
            // parent must no longer hold it.
            EXPECT_EQ(ReadGuestU32(device + 8), 0u);
            const uint32_t first = Slot(1), second = Slot(2);
            // In a composite device offset 2 is the slot of the first function, and offset 3 of
            // each function leads to the next, with 0x80 as the end of the list.
            EXPECT_EQ(ReadGuestU8(device + 2), 1u);
            EXPECT_EQ(ReadGuestU8(first + 3), 2u);
            EXPECT_EQ(ReadGuestU8(second + 3), 0x80u);
            for (uint32_t f : {first, second}) {
                EXPECT_EQ(ReadGuestU8(f), 5u);
                EXPECT_EQ(ReadGuestU8(f + 5), 0x2Au);
                EXPECT_EQ(ReadGuestU8(f + 6), 16u);
                EXPECT_EQ(ReadGuestU32(f + 8), 0x01E7ABCDu);
                EXPECT_EQ(ReadGuestU32(f + 12), controller);
            }
            // The low bits number the functions from 1; bit 7 is set as it is in the device's own
            // 0x83.
            EXPECT_EQ(ReadGuestU8(first + 4), 0x81u);
            EXPECT_EQ(ReadGuestU8(second + 4), 0x82u);
            EXPECT_EQ(binds[0].first, first);
            // In a function, as in a single device, offset 2 holds the interface number instead of
            // a slot.
            EXPECT_EQ(ReadGuestU8(first + 2), 0x11u);
        } else {
            EXPECT_EQ(ReadGuestU8(device), 3u);
            EXPECT_EQ(binds[0].first, device);
            EXPECT_EQ(ReadGuestU8(device + 2), 0x11u);
            EXPECT_EQ(ReadGuestU32(device + 8), 0x01E7ABCDu);
        }
    }
    EXPECT_TRUE(sent.empty());
}

// A failed request or an unplug stops each completion at the close, into the failure
// step, with the request's own status and the attempts kept.
TEST_F(EnumRequestTest, CompletionsCloseOnFailureOrAbort) {
    // Both descriptors are valid and the received length of 80 meets every minimum, so only the
    // status or the abort flag can stop the completions below.
    DeviceDescriptor(18, 1, 64);
    WriteGuestU16(kConfiguration + 2, 80);
    WriteGuestU8(kConfiguration, 9);
    WriteBytes(kConfiguration + 9, std::vector<uint8_t>{9, 4, 0x11, 0, 1, 3, 0, 0, 0}.data(), 9);
    for (uint32_t routine : {kDeviceDone, kConfigurationDone, kConfigured}) {
        for (const auto [status, abort] : {std::pair<uint32_t, uint32_t>{0xC0000006, 0}, {0, 1}}) {
            sent.clear();
            WriteGuestU8(0x47c9b8 + 1, abort);
            WriteGuestU32(kRequest + 4, status);
            WriteGuestU32(kRequest + 20, 80);
            WriteGuestU8(device + 5, 0);
            CallStdcall(routine, {kRequest, device});
            ASSERT_EQ(sent.size(), 1u) << std::hex << routine << " " << status;
            EXPECT_EQ(sent[0].code, 0x43u);
            EXPECT_EQ(sent[0].completion, kEnumFail);
            // In the abort case the status stays 0: the unplug alone leads to the close, and no
            // error is made up for it.
            EXPECT_EQ(ReadGuestU32(kRequest + 4), status);
            EXPECT_EQ(ReadGuestU8(0x47c9b8 + 2), 4u);
            EXPECT_EQ(ReadGuestU8(device + 5), 0u);
        }
    }
    EXPECT_TRUE(binds.empty());
}

// One interface stays a single device whatever the node limit; fewer interfaces than the
// limit make one node per interface.
TEST_F(EnumRequestTest, NodeCountFollowsTheInterfaceCountAndTheLimit) {
    const struct {
        uint32_t interfaces, most, kind, functions;
    } cases[] = {{1, 2, 3, 0}, {2, 3, 4, 2}};
    for (const auto& t : cases) {
        MakeSlots(6);
        WriteGuestU8(0x47c9b8 + 121, 1);
        WriteGuestU8(Slot(0) + 1, 0x80);
        device = Device(0, 0xFD, 0x03, 0x2A);
        WriteGuestU32(device + 12, controller);
        // Both interface descriptors are present in each case, so the count in byte 4 alone
        // decides how many nodes are made.
        const std::vector<uint8_t> configuration = {9, 2, 27, 0, uint8_t(t.interfaces), 1, 0, 0x80, 50,
                                                    9, 4, 0x21, 0, 1, 0x03, 0x42, 0x51, 0,
                                                    9, 4, 0x22, 0, 1, 0x08, 0x06, 0x50, 0};
        WriteBytes(kConfiguration, configuration.data(), configuration.size());
        WriteGuestU8(0x47c9b8 + 123, t.most);
        WriteGuestU32(kRequest + 4, 0);
        CallStdcall(kConfigured, {kRequest, device});
        EXPECT_EQ(ReadGuestU8(device), t.kind) << t.interfaces;
        uint32_t functions = 0;
        for (uint32_t i = 1; i < 6; ++i) functions += ReadGuestU8(Slot(i)) == 5 ? 1 : 0;
        EXPECT_EQ(functions, t.functions) << t.interfaces;
        // Slots are taken from the head in order: two functions use slots 1 and 2 and leave the
        // head at 3, while a single device leaves it at 1.
        EXPECT_EQ(ReadGuestU8(0x47c9b8 + 121), t.functions + 1) << t.interfaces;  // the free head moved on
    }
}

TEST_F(EnumRequestTest, ConfigurationWithoutUsableInterfacesIsGivenUp) {
    // No interface descriptor within the 80 bytes; then a composite without a free slot.
    std::vector<uint8_t> configuration(80, 0);
    configuration[0] = 9;
    // The 7-byte descriptors start at offsets 9 to 72, so a walk by lengths comes to byte 79,
    // which is zero, and still has to end.
    for (uint32_t p = 9; p + 7 < 80; p += 7) configuration[p] = 7, configuration[p + 1] = 0x21;
    WriteBytes(kConfiguration, configuration.data(), configuration.size());
    WriteGuestU32(kRequest + 4, 0);
    CallStdcall(kConfigured, {kRequest, device});
    const std::vector<uint8_t> composite = {9, 2, 18, 0, 2, 1, 0, 0x80, 50, 9, 4, 7, 0, 1, 3, 0, 0, 0};
    WriteBytes(kConfiguration, composite.data(), composite.size());
    WriteGuestU8(0x47c9b8 + 123, 4);
    WriteGuestU8(0x47c9b8 + 121, 0x80);  // no free slot
    WriteGuestU32(device + 8, 0x01E7ABCD);
    // The count is set again so that the 0 at the end comes from the lack of a slot and not from
    // the earlier run.
    WriteGuestU8(0x47c9b8 + 2, 3);
    WriteGuestU32(kRequest + 4, 0);
    WriteGuestU32(kRequest + 16, 0x01E7ABCD);
    CallStdcall(kConfigured, {kRequest, device});
    EXPECT_TRUE(binds.empty());
    ASSERT_EQ(sent.size(), 2u);
    for (const Sent& s : sent) {
        EXPECT_EQ(s.code, 0x43u);
        EXPECT_EQ(s.completion, kEnumFail);
    }
    // The close goes out on the device's own endpoint handle even though the split failed.
    EXPECT_EQ(sent[1].endpoint, 0x01E7ABCDu);
    EXPECT_EQ(ReadGuestU32(kRequest + 4), 0x80000400u);
    EXPECT_EQ(ReadGuestU8(0x47c9b8 + 2), 0u);
}

// The search for the first interface stops at the end of the 80-byte buffer: a descriptor
// that would begin there (on the interface pointer's own bytes) is not read, one that
// begins before it is.
TEST_F(EnumRequestTest, InterfaceSearchStopsAtTheEndOfTheBuffer) {
    std::vector<uint8_t> configuration(80, 0);
    // A length of 80 takes the search from offset 0 straight to the end of the buffer.
    configuration[0] = 80;
    configuration[4] = 1;  // one interface: a found one is bound at once
    WriteBytes(kConfiguration, configuration.data(), configuration.size());
    // A plausible interface header is planted just past the buffer; reading it would lead to a
    // bind, which the empty list rules out.
    WriteBytes(kInterfacePointer, std::vector<uint8_t>{9, 4, 0x11, 0}.data(), 4);
    WriteGuestU32(kRequest + 4, 0);
    CallStdcall(kConfigured, {kRequest, device});
    EXPECT_TRUE(binds.empty());
    EXPECT_EQ(ReadGuestU32(kRequest + 4), 0x80000400u);
    // The descriptor now starts at 71 and its 9 bytes end exactly at 80, the last place where a
    // whole one fits.
    configuration[0] = 71;
    const uint8_t last[] = {9, 4, 0x11, 0, 1, 3, 0x42, 0x51, 0};
    std::copy(std::begin(last), std::end(last), configuration.begin() + 71);
    WriteBytes(kConfiguration, configuration.data(), configuration.size());
    WriteGuestU32(kRequest + 4, 0);
    CallStdcall(kConfigured, {kRequest, device});
    EXPECT_EQ(ReadGuestU32(kInterfacePointer), kConfiguration + 71);
    EXPECT_EQ(binds, (std::vector<std::pair<uint32_t, uint32_t>>{{device, 0x51420382}}));
}

}  // namespace
