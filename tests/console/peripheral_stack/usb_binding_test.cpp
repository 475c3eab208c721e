// Class-driver binding and device removal: the port slot index decides whether a driver
// is asked, the driver's report marks the device present and closes the enumeration's
// endpoint 0, composite devices are bound function by function and freed with their last
// function, and the memory-unit driver's deferred routine cancels its requests.
#include "usb_fixture.h"

namespace TW_TEST_FILE_ID {

// These routines run as guest code, while SetUp fakes the five below them. kEnumNext and kEnumFail
// can appear in two ways: called directly, or stored as the completion of the endpoint 0 close.
constexpr uint32_t kBind = 0x224fe3, kDone = 0x224eb0, kRemoveDevice = 0x224b68, kRelease = 0x224af2,
                   kCancelDpc = 0x226112;
constexpr uint32_t kFindDriver = 0x2242a9, kSetPresent = 0x222a96, kEnumNext = 0x224bba, kEnumFail = 0x224dde,
                   kAddressFree = 0x224a42;
// Stored at +12 of each child device. Requests are routed to this address plus 24.
constexpr uint32_t kController = 0x01F80000;

class BindingTest : public UsbFixture {
protected:
    std::vector<uint32_t> keys_asked;
    // The fake lookup goes by class alone; a class not in the map has no driver.
    std::map<uint32_t, uint32_t> driver_of_class;  // class byte -> driver record
    std::vector<std::vector<uint32_t>> present_calls, next_calls, fail_calls, added, removed;
    std::vector<std::pair<uint32_t, uint32_t>> addresses_freed;  // (controller, address)
    uint32_t driver = 0, type_table = 0;
    // A test sets these before binding. The index selects the type record, and the status decides
    // whether the add counts as a success.
    uint32_t add_index = 0, add_status = 0;  // what the driver's add routine reports

    void SetUp() override {
        UsbFixture::SetUp();
        FakeMany({{kFindDriver, Stdcall(1,
                                        [this](GuestContext*, const std::vector<uint32_t>& a) {
                                            keys_asked.push_back(a[0]);
                                            // The key packs the interface's class bytes above a
                                            // low byte: class 0x58, then 0x42 and 0x24, make
                                            // 0x24425882, so bits 8 to 15 give 0x58.
                                            auto it = driver_of_class.find((a[0] >> 8) & 0xFF);
                                            return it == driver_of_class.end() ? 0u : it->second;
                                        })},
                  {kSetPresent, Stdcall(3,
                                        [this](GuestContext*, const std::vector<uint32_t>& a) {
                                            present_calls.push_back(a);
                                            return 0u;
                                        })},
                  {kEnumNext, Stdcall(2,
                                      [this](GuestContext*, const std::vector<uint32_t>& a) {
                                          next_calls.push_back(a);
                                          return 0u;
                                      })},
                  {kEnumFail, Stdcall(2,
                                      [this](GuestContext*, const std::vector<uint32_t>& a) {
                                          fail_calls.push_back(a);
                                          return 0u;
                                      })},
                  {kAddressFree, [this](GuestContext* c) {
                       addresses_freed.push_back({c->ecx, c->edx & 0xFF});
                       c->esp += 4;
                   }}});
        // A driver whose add routine sets the device's type index and reports at once, and
        // whose remove routine releases the device.
        driver = AllocData(24);
        type_table = AllocData(16);
        WriteWords(type_table, {0x01E10000, 0x01E20000, 0});
        WriteGuestU32(driver + 20, type_table);
        WriteGuestU32(driver + 8, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          added.push_back(a);
                          // The index must be in place before kDone runs, because kDone uses it to
                          // choose the type it marks present.
                          WriteGuestU8(a[0] + 7, add_index);
                          // Reporting from inside the add routine nests kDone in kBind, so for a
                          // composite device the next function is bound before this call returns.
                          CallGuestThis(c, kDone, a[0], {add_status});
                          return 0u;
                      })));
        WriteGuestU32(driver + 12, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          removed.push_back(a);
                          // The release also happens inside the driver's call, so the slot may be
                          // free again when the remove routine returns.
                          CallGuestThis(c, kRelease, a[0]);
                          return 0u;
                      })));
        const uint32_t kernel_data = AllocData(4);
        WriteGuestU32(kernel_data, 0);   // bit 0 clear: a hub on root port 1 is no root
        WriteGuestU32(0x229518, kernel_data);
        MakeSlots(12);
        // kBus + 121 is the head of the free slot list and byte +1 of a free slot links to the
        // next. Only slot 11 starts there, so slots freed by a test stack up in front of it.
        WriteGuestU8(kBus + 121, 11);
        WriteGuestU8(Slot(11) + 1, 0x80);
        // Slot 0 is the root that the tests hang their devices under.
        Device(0, 0, 0);
    }

    uint32_t Child(uint32_t parent, uint32_t index, uint32_t kind, uint32_t port, uint32_t address = 0) {
        const uint32_t d = Device(index, kind, port, address);
        WriteGuestU32(d + 12, kController);
        // Device fills in the slot only; the guest routine, called with the parent as its object,
        // ties the child to it.
        CallThiscall(0x2245e3, parent, {d});
        return d;
    }
    // Configuration buffer at 0x47ca44 (80 bytes): configuration, interface 0x30 (class
    // 0x58, no driver), endpoint, interface 0x31 (class 3) or a descriptor of another type
    // there; the interface pointer at the first interface.
    void WriteConfiguration(bool second_interface) {
        const uint8_t bytes[] = {9, 2, 0x30, 0, 2, 1, 0, 0x80, 50,                                      //
                                 9, 4, 0x30, 0, 1, 0x58, 0x42, 0x24, 0,                                 //
                                 7, 5, 0x81, 3, 8, 0, 10,                                               //
                                 9, uint8_t(second_interface ? 4 : 0x24), 0x31, 0, 1, 3, 0x47, 0x11, 0,  //
                                 9, 0x24, 0, 0, 0, 0, 0, 0, 0};
        WriteBytes(0x47ca44, bytes, sizeof bytes);
        // The pointer word lies right behind the 80-byte buffer, at 0x47ca44 + 80 = 0x47ca94. The
        // search for the next interface starts from what it points to.
        WriteGuestU32(0x47ca94, 0x47ca44 + 9);
    }
    // A composite device on root port 1 with `count` functions, each holding endpoint 0.
    std::vector<uint32_t> Composite(uint32_t count) {
        std::vector<uint32_t> out{Child(Slot(0), 2, 4, 1, 0x21)};
        for (uint32_t i = 0; i < count; ++i) {
            out.push_back(Child(out[0], 3 + i, 5, i + 1, 0x21));
            // Each function has its own endpoint word, so the close request shows whose endpoint
            // was used. The driver word below starts nonzero, so that clearing it can be seen.
            WriteGuestU32(out.back() + 8, 0x00E0E000 + i);
            WriteGuestU32(out.back() + 16, 0x00D0D000 + i);
        }
        return out;
    }

    // The enumeration request as the router saw it: {+0, +1, +8, +12, +16}.
    std::vector<uint32_t> CloseRequest() {
        const uint32_t r = kBus + 4;
        return {ReadGuestU8(r), ReadGuestU8(r + 1), ReadGuestU32(r + 8), ReadGuestU32(r + 12), ReadGuestU32(r + 16)};
    }
};

// Port 1 of the root gives port slot index 2, which is what the present call carries. Type index 1
// selects 0x01E20000 from the driver's table.
TEST_F(BindingTest, DeviceOnRootPortOneIsBoundAndMarkedPresent) {
    driver_of_class[0x58] = driver;
    add_index = 1;
    const uint32_t pad = Child(Slot(0), 2, 3, 1, 0x2A);
    WriteGuestU32(pad + 8, 0x00E0E0E0);
    CallThiscall(kBind, pad, {0x01025882});
    EXPECT_EQ(keys_asked, std::vector<uint32_t>{0x01025882});
    EXPECT_EQ(ReadGuestU32(pad + 20), 2u);
    EXPECT_EQ(ReadGuestU32(pad + 16), driver);
    EXPECT_EQ(added, (std::vector<std::vector<uint32_t>>{{pad}}));
    EXPECT_EQ(present_calls, (std::vector<std::vector<uint32_t>>{{0x01E20000, 2, 1}}));
    EXPECT_EQ(ReadGuestU8(kBus + 3), 7u);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].device_or_controller, kController + 24);
    EXPECT_EQ(routed[0].request, kBus + 4);
    // The device is the completion's context, and its endpoint word moves into the request; the
    // device's own copy is then 0.
    EXPECT_EQ(CloseRequest(), (std::vector<uint32_t>{0x1C, 0x43, kEnumNext, pad, 0x00E0E0E0}));
    EXPECT_EQ(ReadGuestU32(pad + 8), 0u);
}

// The device sits on port 5 of a hub on root port 2 and has no port slot, which is stored as 32. A
// matching driver exists, so the empty key list shows that the refusal comes before any lookup.
TEST_F(BindingTest, DeviceWithoutPortSlotIsNotOffered) {
    driver_of_class[0x58] = driver;
    WriteGuestU8(kBus + 2, 3);
    const uint32_t hub = Child(Slot(0), 2, 1, 2);
    const uint32_t device = Child(hub, 3, 3, 5);
    WriteGuestU32(device + 16, 0x1234);
    CallThiscall(kBind, device, {0x00005882});
    EXPECT_EQ(ReadGuestU32(device + 20), 32u);
    EXPECT_TRUE(keys_asked.empty());
    EXPECT_EQ(ReadGuestU32(device + 16), 0u);
    EXPECT_TRUE(present_calls.empty());
    // Dropping the attempts from 3 to 0 makes the failure final, yet endpoint 0 is still closed
    // before the fail step.
    EXPECT_EQ(ReadGuestU8(kBus + 2), 0u);  // no retry
    EXPECT_EQ(CloseRequest()[2], kEnumFail);
    EXPECT_EQ(CloseRequest()[3], device);
}

// Kinds 1 and 2 call the next or the fail step directly and route no request. The status is judged
// by its top bit: 0x7FFFFFFF still goes on, 0x80000000 fails.
TEST_F(BindingTest, DeviceClassKindsGoOnWithoutClosing) {
    const uint32_t hub = Child(Slot(0), 2, 1, 3);
    struct Case {
        uint32_t kind, status, driver_word, attempts_after;
        // Selects which of the two steps must be called; the other must stay silent.
        bool failed;
    } cases[] = {{1, 0, 0x4444, 5, false}, {2, 0x80000000, 0x4444, 5, true}, {2, 0x80000400, 0x4444, 0, true},
                 {1, 0x7FFFFFFF, 0x4444, 5, false}};
    for (const Case& c : cases) {
        next_calls.clear();
        fail_calls.clear();
        WriteGuestU8(hub, c.kind);
        WriteGuestU8(kBus + 2, 5);
        WriteGuestU32(hub + 16, c.driver_word);
        // 0xFF means that no type index was set, so no present call is made, here or for the
        // device below.
        WriteGuestU8(hub + 7, 0xFF);
        CallThiscall(kDone, hub, {c.status});
        EXPECT_EQ(ReadGuestU8(kBus + 2), c.attempts_after) << c.status;
        using Calls = std::vector<std::vector<uint32_t>>;
        EXPECT_EQ(c.failed ? fail_calls : next_calls, (Calls{{0, hub}}));
        EXPECT_TRUE((c.failed ? next_calls : fail_calls).empty());
    }
    EXPECT_TRUE(routed.empty());
    // A single-interface device whose driver failed: retried (attempts kept), closed into the fail step.
    const uint32_t device = Child(Slot(0), 3, 3, 4);
    WriteGuestU32(device + 16, driver);
    WriteGuestU8(device + 7, 0xFF);
    WriteGuestU8(kBus + 2, 5);
    CallThiscall(kDone, device, {0xC0000004});
    EXPECT_EQ(ReadGuestU8(kBus + 2), 5u);
    // Unlike the kinds above, this device reaches the fail step as the completion of its endpoint
    // close.
    EXPECT_EQ(CloseRequest()[2], kEnumFail);
    EXPECT_TRUE(present_calls.empty());
}

// Class 0x58 has no driver, so the first function is left with driver word 0 and the walk moves on
// to interface 0x31, whose bytes 3, 0x47 and 0x11 give the key 0x11470382.
TEST_F(BindingTest, CompositeIsBoundOnItsSecondFunction) {
    driver_of_class[3] = driver;
    add_index = 0;
    WriteConfiguration(true);
    const std::vector<uint32_t> c = Composite(2);
    CallThiscall(kBind, c[1], {0x24425882});
    EXPECT_EQ(keys_asked, (std::vector<uint32_t>{0x24425882, 0x11470382}));
    EXPECT_EQ(ReadGuestU32(c[1] + 16), 0u);  // unbound
    EXPECT_EQ(ReadGuestU32(c[2] + 16), driver);
    // The second function takes over the interface number found by the walk, and the interface
    // pointer advances by 25 - 9 = 16 bytes.
    EXPECT_EQ(ReadGuestU8(c[2] + 2), 0x31u);
    EXPECT_EQ(ReadGuestU32(0x47ca94), 0x47ca44u + 25);
    // A function gets the port slot of its composite device: root port 1 gives 2 again.
    EXPECT_EQ(ReadGuestU32(c[2] + 20), 2u);
    EXPECT_EQ(added, (std::vector<std::vector<uint32_t>>{{c[2]}}));
    EXPECT_EQ(present_calls, (std::vector<std::vector<uint32_t>>{{0x01E10000, 2, 1}}));
    ASSERT_EQ(routed.size(), 1u);  // closed once, after the second, for the composite device
    // The context is the composite device, but the endpoint word is that of the second function,
    // the last one handled.
    EXPECT_EQ(CloseRequest(), (std::vector<uint32_t>{0x1C, 0x43, kEnumNext, c[0], 0x00E0E001}));
    EXPECT_EQ(ReadGuestU32(c[1] + 8), 0u);
    EXPECT_EQ(ReadGuestU32(c[2] + 8), 0u);
}

// A function whose driver fails keeps its driver word and is not failed like a single
// device: the next function is bound, and the end goes on to the next step.
TEST_F(BindingTest, CompositeFunctionWhoseDriverFailsIsPassedOver) {
    driver_of_class[0x58] = driver;
    driver_of_class[3] = driver;
    add_index = 1;
    // A failure status, which for a single device would lead to the fail step.
    add_status = 0xC0000004;
    WriteGuestU8(kBus + 2, 5);
    WriteConfiguration(true);
    const std::vector<uint32_t> c = Composite(2);
    CallThiscall(kBind, c[1], {0x24425882});
    EXPECT_EQ(added, (std::vector<std::vector<uint32_t>>{{c[1]}, {c[2]}}));
    EXPECT_EQ(ReadGuestU32(c[1] + 16), driver);
    // The attempts are untouched, and the close below completes into kEnumNext, so one failing
    // function does not end the enumeration.
    EXPECT_EQ(ReadGuestU8(kBus + 2), 5u);
    EXPECT_EQ(present_calls.size(), 2u);  // the driver set the type index before it failed
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(CloseRequest(), (std::vector<uint32_t>{0x1C, 0x43, kEnumNext, c[0], 0x00E0E001}));
}

// Three functions share one usable interface. Once the walk finds no other, the remaining
// functions lose their driver and endpoint words without a lookup.
TEST_F(BindingTest, CompositeWithNoInterfaceLeftFinishesAsAfterTheLast) {
    driver_of_class[0x58] = driver;
    WriteConfiguration(false);
    const std::vector<uint32_t> c = Composite(3);
    CallThiscall(kBind, c[1], {0x24425882});
    EXPECT_EQ(keys_asked.size(), 1u);
    EXPECT_EQ(ReadGuestU32(c[1] + 16), driver);
    for (int i : {2, 3}) {
        EXPECT_EQ(ReadGuestU32(c[i] + 16), 0u) << i;
        EXPECT_EQ(ReadGuestU32(c[i] + 8), 0u) << i;
    }
    // A walk that finds nothing leaves the interface pointer at the first interface.
    EXPECT_EQ(ReadGuestU32(0x47ca94), 0x47ca44u + 9);
    // The endpoint word is the first function's, since no later function was reached.
    EXPECT_EQ(CloseRequest(), (std::vector<uint32_t>{0x1C, 0x43, kEnumNext, c[0], 0x00E0E000}));
    EXPECT_TRUE(fail_calls.empty());
    EXPECT_EQ(ReadGuestU8(c[0]), 4u);  // the composite device stays
}

// The walk stops where a length leads past the configuration buffer: an interface
// descriptor look-alike beyond it is not taken.
TEST_F(BindingTest, InterfaceWalkStopsAtTheBufferEnd) {
    driver_of_class[0x58] = driver;
    driver_of_class[3] = driver;
    WriteConfiguration(false);
    // Class 3 has a driver in this test, so taking this descriptor would show up as a second key.
    const uint8_t beyond[] = {9, 4, 0x32, 0, 1, 3, 0x47, 0x11, 0};
    WriteBytes(0x47ca9c, beyond, sizeof beyond);
    // The last descriptor, at offset 34, now claims 0x58 - 34 = 54 bytes. The next step would land
    // on offset 88, past the 80-byte buffer and exactly on the look-alike.
    WriteGuestU8(0x47ca44 + 34, 0x47ca9c - (0x47ca44 + 34));
    const std::vector<uint32_t> c = Composite(2);
    CallThiscall(kBind, c[1], {0x24425882});
    EXPECT_EQ(keys_asked, std::vector<uint32_t>{0x24425882});
    EXPECT_EQ(ReadGuestU32(c[2] + 16), 0u);
    EXPECT_EQ(ReadGuestU32(0x47ca94), 0x47ca44u + 9);
    EXPECT_EQ(CloseRequest(), (std::vector<uint32_t>{0x1C, 0x43, kEnumNext, c[0], 0x00E0E000}));
}

// Removing the composite device runs each function's remove routine. Their releases free the
// slots, and the last one takes the composite device and the shared address with it.
TEST_F(BindingTest, RemovingCompositeFreesItWithItsLastFunction) {
    const std::vector<uint32_t> c = Composite(2);
    for (int i : {1, 2}) {
        WriteGuestU32(c[i] + 16, driver);
        WriteGuestU8(c[i] + 7, i - 1);
        // Port slots 17 and 18 differ, so the present calls show that each function clears its own
        // slot under its own type.
        WriteGuestU32(c[i] + 20, 16 + i);
    }
    std::vector<uint32_t> free_heads;
    CallStdcall(kRemoveDevice, {c[0]});
    EXPECT_EQ(removed, (std::vector<std::vector<uint32_t>>{{c[1]}, {c[2]}}));
    EXPECT_EQ(present_calls, (std::vector<std::vector<uint32_t>>{{0x01E10000, 17, 0}, {0x01E20000, 18, 0}}));
    EXPECT_EQ(addresses_freed, (std::vector<std::pair<uint32_t, uint32_t>>{{kController, 0x21}}));
    // A kind byte of 0xFF marks a freed slot.
    for (uint32_t d : c) EXPECT_EQ(ReadGuestU8(d), 0xFFu);
    // Freed in the order function 1, composite (with function 2's release), function 2.
    EXPECT_EQ(ReadGuestU8(kBus + 121), 4u);
    // Read from the head, the list is 4, 2, 3, 11: the functions had slots 3 and 4 and the
    // composite device slot 2. Each freed slot goes to the front, so this is the reverse of the
    // order of release.
    EXPECT_EQ(ReadGuestU8(c[2] + 1), 2u);
    EXPECT_EQ(ReadGuestU8(c[0] + 1), 3u);
    EXPECT_EQ(ReadGuestU8(c[1] + 1), 11u);

    // A device without a driver is released at once: its own address and slot.
    removed.clear();
    addresses_freed.clear();
    const uint32_t device = Child(Slot(0), 6, 3, 2, 0x33);
    CallStdcall(kRemoveDevice, {device});
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(addresses_freed, (std::vector<std::pair<uint32_t, uint32_t>>{{kController, 0x33}}));
    EXPECT_EQ(ReadGuestU8(kBus + 121), 6u);
    // Without an address only the slot.
    addresses_freed.clear();
    // Address 0 means that none was assigned, so there is nothing to give back.
    const uint32_t bare = Child(Slot(0), 7, 3, 2, 0);
    CallStdcall(kRemoveDevice, {bare});
    EXPECT_TRUE(addresses_freed.empty());
    EXPECT_EQ(ReadGuestU8(kBus + 121), 7u);
}

// The routine finds the controller by way of record + 8, the port entry and the device's word +12,
// then cancels at that address plus 24: 0x01F90000 gives 0x01F90018.
TEST_F(BindingTest, DeferredRoutineCancelsTheRequestsInFlight) {
    std::vector<std::vector<uint32_t>> cancels;
    Fake(kCancelRequest, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             cancels.push_back(a);
             return 0u;
         }));
    const uint32_t device = AllocData(32), port_entry = AllocData(12), record = AllocData(368);
    WriteGuestU32(device + 12, 0x01F90000);
    WriteGuestU32(port_entry, device);
    WriteGuestU32(record + 8, port_entry);
    WriteGuestU8(record + 13, 7);
    // A marker in the byte before the flags shows that the update is one byte wide.
    WriteGuestU8(record + 12, 0x5A);
    // The record is the second argument; the other three are arbitrary values.
    CallStdcall(kCancelDpc, {0x01F00F00, record, 0x11, 0x22});
    EXPECT_EQ(cancels, (std::vector<std::vector<uint32_t>>{{0x01F90018, record + 184}, {0x01F90018, record + 232}}));
    // Bit 0 is cleared, so 7 becomes 6. Bits 1 and 2 stay set after their requests are cancelled.
    EXPECT_EQ(ReadGuestU8(record + 13), 6u);
    EXPECT_EQ(ReadGuestU8(record + 12), 0x5Au);
    // Each flag bit names its own request.
    using Cancels = std::vector<std::vector<uint32_t>>;
    const struct {
        uint32_t flags_in, flags_out;
        Cancels expected;
    } cases[] = {{1, 0, {}}, {2, 2, {{0x01F90018, record + 184}}}, {0xFC, 0xFC, {{0x01F90018, record + 232}}}};
    // Bit 1 stands for the request at +184 and bit 2 for the one at +232. With 0xFC only bit 2 has
    // an effect, and the higher bits come back unchanged.
    for (const auto& t : cases) {
        cancels.clear();
        WriteGuestU8(record + 13, t.flags_in);
        CallStdcall(kCancelDpc, {0x01F00F00, record, 0x11, 0x22});
        EXPECT_EQ(cancels, t.expected) << t.flags_in;
        EXPECT_EQ(ReadGuestU8(record + 13), t.flags_out) << t.flags_in;
    }
}

}  // namespace TW_TEST_FILE_ID
