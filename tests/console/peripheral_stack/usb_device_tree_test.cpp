// The device tree: slot constructor and free list, child find, append and removal, and
// the port slot index with the kernel's root-hub bit clear and set.
#include "usb_fixture.h"

namespace TW_TEST_FILE_ID {

using TreeTest = UsbFixture;

constexpr uint32_t kSlotInit = 0x224868, kSlotFree = 0x22487a, kFindChild = 0x2245b2, kAppend = 0x2245e3,
                   kRemove = 0x22462b, kGetPortSlot = 0x2244bc, kAssignPortSlot = 0x22481d;

TEST_F(TreeTest, SlotInitAndFree) {
    MakeSlots(6);
    WriteGuestU32(kBus + 224, slot_array);
    const uint32_t s = Slot(4);
    WriteGuestU32(s, 0x01020304);
    WriteGuestU32(s + 4, 0x55667788);
    CallThiscall(kSlotInit, s);
    EXPECT_EQ(ReadGuestU32(s), 0x808080FFu);
    EXPECT_EQ(ReadGuestU32(s + 4), 0x55667788u);
    WriteGuestU32(s, 0x03020103);
    WriteGuestU8(kBus + 121, 2);
    CallThiscall(kSlotFree, kBus, {s});
    EXPECT_EQ(ReadGuestU32(s), 0x030202FFu);  // kind free, next free 2, child and sibling kept
    EXPECT_EQ(ReadGuestU8(kBus + 121), 4u);
}

TEST_F(TreeTest, ChildrenFoundAppendedAndRemoved) {
    MakeSlots(8);
    const uint32_t parent = Device(1, 1);
    uint32_t children[4];
    const uint32_t ports[4] = {0x83, 2, 0x81, 4};
    for (int i = 0; i < 4; ++i) {
        children[i] = Device(3 + i, 3, ports[i]);
        CallThiscall(kAppend, parent, {children[i]});
        EXPECT_EQ(ReadGuestU8(children[i] + 1), 1u);
        EXPECT_EQ(ReadGuestU8(children[i] + 3), 0x80u);
    }
    // The order of the list: 3, 4, 5, 6 (the fourth appended last).
    EXPECT_EQ(ReadGuestU8(parent + 2), 3u);
    EXPECT_EQ(ReadGuestU8(children[0] + 3), 4u);
    EXPECT_EQ(ReadGuestU8(children[1] + 3), 5u);
    EXPECT_EQ(ReadGuestU8(children[2] + 3), 6u);
    // Found by the low 7 bits of the port, whatever bit 7 of either.
    EXPECT_EQ(CallThiscall(kFindChild, parent, {3}), children[0]);
    EXPECT_EQ(CallThiscall(kFindChild, parent, {0x101}), children[2]);
    EXPECT_EQ(CallThiscall(kFindChild, parent, {0x84}), children[3]);
    EXPECT_EQ(CallThiscall(kFindChild, parent, {5}), 0u);

    // A middle child, then a child not in the list, then the first of two, then the only one.
    EXPECT_EQ(CallThiscall(kRemove, parent, {children[1]}) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU8(children[0] + 3), 5u);
    EXPECT_EQ(ReadGuestU16(children[1] + 2), 0x8080u);  // child link untouched, sibling 0x80
    EXPECT_EQ(ReadGuestU8(children[1] + 1), 0x80u);
    const uint32_t stranger = Device(7, 3, 9);
    WriteGuestU8(stranger + 1, 1);
    WriteGuestU8(stranger + 3, 2);
    EXPECT_EQ(CallThiscall(kRemove, parent, {stranger}) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU8(stranger + 1), 0x80u);
    EXPECT_EQ(ReadGuestU8(stranger + 3), 0x80u);
    EXPECT_EQ(ReadGuestU8(parent + 2), 3u);
    EXPECT_EQ(CallThiscall(kRemove, parent, {children[3]}) & 0xFF, 1u);
    EXPECT_EQ(CallThiscall(kRemove, parent, {children[0]}) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU8(parent + 2), 5u);
    EXPECT_EQ(CallThiscall(kRemove, parent, {children[2]}) & 0xFF, 0u);
    EXPECT_EQ(ReadGuestU8(parent + 2), 0x80u);
    EXPECT_EQ(CallThiscall(kFindChild, parent, {1}), 0u);
}

// A chain below a root device: each level {kind, port byte}; the last is the device.
struct Level {
    uint32_t kind, port;
};
struct PortCase {
    bool inner_hub_bit;
    std::vector<Level> chain;
    uint32_t expected;
};

TEST_F(TreeTest, PortSlotIndex) {
    const uint32_t kernel_data = AllocData(8);
    WriteGuestU32(0x229518, kernel_data);
    const PortCase cases[] = {
        {false, {{3, 1}}, 2},
        {false, {{3, 0x83}}, 0},
        {false, {{3, 4}}, 1},
        {false, {{1, 2}, {3, 3}}, 19},
        {false, {{1, 2}, {3, 0x82}}, 3},
        {false, {{1, 2}, {3, 5}}, 32},
        {false, {{3, 5}}, 32},
        {false, {{1, 4}}, 1},
        {false, {{1, 4}, {1, 1}}, 32},
        {false, {{1, 2}, {1, 3}, {3, 1}}, 19},
        {false, {{1, 2}, {3, 4}}, 3},                          // the last port that keeps the index
        {false, {{1, 2}, {3, 0x80}}, 32},                      // port 0 below the root port
        {false, {{1, 2}, {1, 3}, {1, 1}, {1, 1}, {3, 1}}, 19},  // five levels: the whole path
        {false, {{3, 0x80}}, 0xFFFFFFFDu},                   // root port 0: -1 passes the signed bound
        {true, {{1, 1}}, 0},
        {true, {{1, 1}, {3, 2}}, 3},
        {true, {{1, 1}, {1, 3}, {3, 2}}, 0},
        {true, {{1, 1}, {1, 2}, {3, 3}}, 19},
        {true, {{3, 1}}, 32},
        {true, {{1, 2}, {3, 1}}, 32},
        {true, {{3, 4}}, 32},
    };
    for (const PortCase& c : cases) {
        MakeSlots(8);
        WriteGuestU8(kernel_data, c.inner_hub_bit ? 0xA1 : 0xA0);
        uint32_t parent = Device(0, 0, 0);
        uint32_t device = 0;
        for (size_t i = 0; i < c.chain.size(); ++i) {
            device = Device(2 + static_cast<uint32_t>(i), c.chain[i].kind, c.chain[i].port);
            CallThiscall(kAppend, parent, {device});
            parent = device;
        }
        WriteGuestU32(device + 20, 0x77);
        CallThiscall(kAssignPortSlot, device);
        EXPECT_EQ(ReadGuestU32(device + 20), c.expected) << c.inner_hub_bit << " depth " << c.chain.size();
        EXPECT_EQ(CallThiscall(kGetPortSlot, device), c.expected);
    }
}

TEST_F(TreeTest, ChainWithoutRootGetsNoIndex) {
    const uint32_t kernel_data = AllocData(8);
    WriteGuestU32(kernel_data, 0);   // bit 0 clear
    WriteGuestU32(0x229518, kernel_data);
    MakeSlots(8);
    uint32_t parent = Device(0, 3, 1);  // not a root device: the chain never ends at kind 0
    uint32_t device = parent;
    for (uint32_t i = 1; i < 8; ++i) {
        device = Device(i, 1, 1);
        CallThiscall(kAppend, parent, {device});
        parent = device;
    }
    // A mark below the six path words, written once the call's stack is set up.
    PrepareCall({});
    const uint32_t entry_esp = ctx.esp;
    WriteGuestU32(kStackTop - 0x40, 0x5E1F5E1F);
    ctx.ecx = device;
    LookupGuestFunction(kAssignPortSlot)(&ctx);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    EXPECT_EQ(ReadGuestU32(device + 20), 32u);
    EXPECT_EQ(ReadGuestU32(kStackTop - 0x40), 0x5E1F5E1Fu);
    CallThiscall(kAssignPortSlot, Slot(3));  // three levels below a non-root slot: parent 0 at last
    EXPECT_EQ(ReadGuestU32(Slot(3) + 20), 32u);
}

}  // namespace TW_TEST_FILE_ID
