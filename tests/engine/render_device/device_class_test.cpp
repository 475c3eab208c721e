// The render device's class routines: configuration declaration, base destructors, mode
// and cache forwarders, vtable forwarders, the empty and unsupported methods and the
// array destructors.
#include "texture_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// Calls the device class's guest routines one by one and checks what they pass on: to virtual
// slots of the object, to library fakes and to the allocator. SetUp links a context to the device
// at +416, and the mode, selector and cache tests work through that link. Tests build their
// vtables with MakeVtable, whose fakes record the slot, the object and the arguments in
// virtual_calls. Library calls go to a separate log, so the order between the two kinds is not
// checked.
constexpr uint32_t kDeclareConfig = 0x125170, kBaseDestruct = 0x125300, kEmpty = 0x125370, kForwardCall = 0x125380,
                   kJumpA = 0x1253b0, kWidened = 0x1253c0, kJumpB = 0x1253f0, kBaseDelete = 0x125400,
                   kUnsupported = 0x1258c0, kCallWithSelector = 0x1258e0, kSetMode = 0x125910,
                   kReleaseCachedForward = 0x125980;
constexpr uint32_t kObjectAllocate = 0x3e480, kNameFindOrAdd = 0x33280, kConstruct96 = 0x82940;

struct VirtualCall {
    uint32_t slot, self;
    std::vector<uint32_t> args;
    bool operator==(const VirtualCall&) const = default;
};

class DeviceClassTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        WriteWords(0x296194, {0xE770});
        c = MakeContext();
        // The context's current width and height, then the selector word that the sixth argument
        // of a mode change replaces.
        WriteWords(c + 380, {0x280, 0x1E0, 0x5E1});
        device = AllocData(928);
        WriteWords(device + 416, {c});
    }
    // A vtable whose slot s is a this-call fake popping `args[s]` words and answering 0x100 + s.
    uint32_t MakeVtable(std::map<uint32_t, int> slots) {
        // One hundred slots cover the highest one used, 95. The count given for a slot must equal
        // what the guest caller pushes, because the fake removes that many words from the stack; a
        // wrong count would leave the caller's stack pointer off.
        const uint32_t table = AllocData(4 * 100);
        for (const auto& [slot, count] : slots) {
            const uint32_t s = slot;
            WriteWords(table + 4 * s, {FakeAt(Stdcall(count, [this, s](GuestContext* g, const std::vector<uint32_t>& a) {
                           virtual_calls.push_back({s, g->ecx, a});
                           return 0x100 + s;
                       }))});
        }
        return table;
    }
    uint32_t c = 0, device = 0;
    std::vector<VirtualCall> virtual_calls;
};

TEST_F(DeviceClassTest, SetModeFillsZeroSizesFromTheContextAndFlagsFullScreen) {
    const uint32_t viewport = AllocData(16);
    WriteWords(viewport, {MakeVtable({{26, 4}})});
    struct Row {
        uint32_t width, height, full_screen, mode, used_width, used_height;
    };
    // The built display-mode routine resets the device with the sizes it is given.
    std::vector<uint32_t> reset_sizes;
    // The reset gets its sizes by address, so the eight words are copied while the call runs and
    // the block is sure to be valid.
    hooks[0x1af410] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        reset_sizes = ReadWords(a[0], 8);
        return 0u;
    };
    // A zero size is replaced on its own: 800 by 0 becomes 800 by 0x1E0. The mode is 0x10, plus 1
    // for a nonzero full-screen word; 0x100 has a zero low byte and still gives 0x11, so the whole
    // word counts, not one byte.
    for (const Row& r : {Row{0, 0, 0, 0x10, 0x280, 0x1E0}, Row{800, 0, 7, 0x11, 800, 0x1E0},
                         Row{0, 600, 0x100, 0x11, 0x280, 600}, Row{1024, 768, 1, 0x11, 1024, 768}}) {
        // The call stores the sizes it used, so without this reset a later zero would pick up the
        // previous row's size, 800 instead of 0x280.
        WriteWords(c + 380, {0x280, 0x1E0, 0x5E1});
        virtual_calls.clear();
        reset_sizes.clear();
        EXPECT_EQ(CallThiscall(kSetMode, device, {viewport, r.width, r.height, 0x3D, r.full_screen, 0x5E2}), 1u);
        EXPECT_EQ(virtual_calls, (std::vector<VirtualCall>{{26, viewport, {r.mode, r.used_width, r.used_height, 0x3D}}}));
        EXPECT_EQ(ReadWords(c + 380, 3), (std::vector<uint32_t>{r.used_width, r.used_height, 0x5E2}));
        ASSERT_EQ(reset_sizes.size(), 8u);
        EXPECT_EQ(reset_sizes[0], r.used_width);   // windowed byte 0: the sizes are given
        EXPECT_EQ(reset_sizes[1], r.used_height);
        EXPECT_EQ(reset_sizes[7], 0u);
    }
    // Without a render context nothing happens.
    WriteWords(device + 416, {0});
    calls.clear();
    virtual_calls.clear();
    EXPECT_EQ(CallThiscall(kSetMode, device, {viewport, 1, 2, 3, 4, 5}), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(virtual_calls.empty());
}

TEST_F(DeviceClassTest, ForwardersReachTheirVtableSlots) {
    WriteWords(device, {MakeVtable({{26, 6}, {27, 5}, {32, 2}, {94, 1}, {95, 3}})});
    // Six words go in and five come out: the log below has no 0xA6. The slot's own answer is
    // returned unchanged, here 0x100 + 27.
    EXPECT_EQ(CallThiscall(kForwardCall, device, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}), 0x100u + 27);
    EXPECT_EQ(CallThiscall(kJumpA, device, {0xB1, 0xB2}), 0x100u + 32);
    EXPECT_EQ(CallThiscall(kJumpB, device, {0xC1, 0xC2, 0xC3}), 0x100u + 95);
    uint32_t widened_pair_at = 0;
    std::vector<uint32_t> widened_pair;
    // Slot 94 receives the address of a pair rather than a value, so its fake is replaced by one
    // that reads the pair during the call.
    WriteWords(ReadWords(device, 1)[0] + 4 * 94,
               {FakeAt(Stdcall(1, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                   widened_pair_at = a[0];
                   widened_pair = ReadWords(a[0], 2);
                   virtual_calls.push_back({94, g->ecx, {}});
                   return 0x194u;
               }))});
    // Nonzero words near the stack top, where the pair is built: the upper word reads 0 only if
    // the routine writes it. 0x8000ABCD has its top bit set, so sign extension would give
    // 0xFFFFFFFF there.
    WriteWords(kStackTop - 0x20, std::initializer_list<uint32_t>(
                                     {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(CallThiscall(kWidened, device, {0x8000ABCD}), 0x194u);
    EXPECT_EQ(widened_pair, (std::vector<uint32_t>{0x8000ABCD, 0}));
    EXPECT_LT(widened_pair_at, kStackTop);
    // The selector is read from the context at the time of the call and goes after the five given
    // arguments as the sixth.
    WriteWords(c + 388, {0x5E1A});
    EXPECT_EQ(CallThiscall(kCallWithSelector, device, {0xD1, 0xD2, 0xD3, 0xD4, 0xD5}), 0x100u + 26);
    EXPECT_EQ(virtual_calls, (std::vector<VirtualCall>{{27, device, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
                                                       {32, device, {0xB1, 0xB2}},
                                                       {95, device, {0xC1, 0xC2, 0xC3}},
                                                       {94, device, {}},
                                                       {26, device, {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0x5E1A}}}));
    // The empty method pops its 56 bytes; the cache forwarder goes to the context.
    CallThiscall(kEmpty, device, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    const uint32_t cache_record = AllocData(8);
    WriteWords(cache_record, {0, 0});  // no buckets
    WriteWords(c + 308, {cache_record});
    calls.clear();
    CallThiscall(kReleaseCachedForward, device, {0xE1, 0xE2});
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_resource_cache_clear", {}, cache_record}}));
}

TEST_F(DeviceClassTest, UnsupportedMethodReportsItsAssertion) {
    // Throwing from the fake leaves the guest routine at the assertion, so nothing after it runs.
    // The word at esp is the return address, and the three arguments start at +4.
    Fake(kAssertFail, [this](GuestContext* g) {
        asserts.push_back({ReadWords(g->esp, 1)[0], ReadWords(g->esp + 4, 3)});
        throw GuestThrowReachedHost{0, 0, 0};
    });
    EXPECT_THROW(CallThiscall(kUnsupported, device), GuestThrowReachedHost);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2401E8, 0x256198, 679}));
}

TEST_F(DeviceClassTest, DeclareConfigAllocatesANamedDeclaration) {
    WriteWords(device + 36, {0xC1A55});
    WriteWords(0x385170, {0x96C1});
    // The name is returned through memory at ecx, not in the result; 0x4A3E must then turn up as
    // the third allocation argument.
    hooks[kNameFindOrAdd] = [](GuestContext* g, const std::vector<uint32_t>&) {
        WriteGuest<uint32_t>(g->ecx, 0x4A3E);
        return 0u;
    };
    hooks[kConstruct96] = [](GuestContext* g, const std::vector<uint32_t>&) { return g->ecx; };
    results[kObjectAllocate] = 0xDEC0;
    EXPECT_EQ(CallThiscall(kDeclareConfig, device), 0xDEC0u);
    // The declaration also clears the device's context link that SetUp had written.
    EXPECT_EQ(ReadWords(device + 416, 1)[0], 0u);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "name_find_or_add");
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{0x255CD4, 1}));
    EXPECT_EQ(calls[1], (LibraryCall{"object_allocate", {0x96C1, 0xC1A55, 0x4A3E, 4, 0, 0xE770, 0}}));
    EXPECT_EQ(calls[2], (LibraryCall{"object96_b_construct", {0, 116, 0x237BDC, 0x4000}, 0xDEC0}));
    // No object: nothing is constructed.
    calls.clear();
    results[kObjectAllocate] = 0;
    EXPECT_EQ(CallThiscall(kDeclareConfig, device), 0u);
    EXPECT_EQ(calls.size(), 2u);
    // The 96-byte class not yet registered: it is registered with the core package's
    // text and linked before the allocation, which gets the new class.
    WriteWords(0x385170, {0});
    std::vector<std::string> class_steps;
    Fake(0x48ef0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             class_steps.push_back("register " + std::to_string(a[0]));
             return 0x96C2u;
         }));
    // The link step reads the global while it runs, so this text proves that the new class was
    // stored before linking and not after.
    Fake(0x47550, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             class_steps.push_back("link " + std::to_string(ReadWords(0x385170, 1)[0]));
             return 0u;
         }));
    calls.clear();
    EXPECT_EQ(CallThiscall(kDeclareConfig, device), 0u);
    EXPECT_EQ(class_steps, (std::vector<std::string>{"register " + std::to_string(0x229908), "link " + std::to_string(0x96C2)}));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].args[0], 0x96C2u);
}

TEST_F(DeviceClassTest, BaseDestructorsRestoreTheBaseVtablesAndFree) {
    CallThiscall(kBaseDestruct, device);
    EXPECT_EQ(ReadWords(device, 1)[0], 0x255CF0u);
    EXPECT_EQ(ReadWords(device + 40, 1)[0], 0x255CECu);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"object_conditional_destroy", {}, device},
                                               {"wide_string_destroy", {}, device + 60},
                                               {"object_with_second_interface_destruct", {}, device}}));
    for (uint32_t flags : {2u, 1u}) {
        calls.clear();
        allocator_calls.clear();
        // The block must come from the guest allocator since flag 1 hands it back; clearing the
        // log afterwards leaves only the free to be counted.
        const uint32_t object = CallCdecl(0x11000, {196});
        allocator_calls.clear();
        // Bit 0 alone decides the free: 2 destroys and keeps the block, 1 destroys and frees it.
        // Both return the object's address.
        EXPECT_EQ(CallThiscall(kBaseDelete, object, {flags}), object);
        EXPECT_EQ(calls.size(), 3u);
        EXPECT_EQ(allocator_calls.size(), flags & 1);
        if (flags & 1) {
            EXPECT_EQ(allocator_calls[0].block, object);
        }
    }
}

// The image gives no frame handler for the destructors' frames: they register the host one.
TEST_F(DeviceClassTest, DestructorFramesNameTheHostFrameHandler) {
    // The three array rows use empty headers, so those routines run to their end with nothing to
    // free; only the frame they register matters.
    ExpectGuardFrames({
        {"render_device_base_destruct", 0, 0x36cb0, [&] { CallThiscall(kBaseDestruct, device); }},
        {"dyn_array_destroy_elem4_d", 0, 0x303e0, [&] { CallThiscall(0x125430, MakeArray(0, 0, 0)); }},
        {"dyn_array_destroy_elem12_b", 0, 0x303e0, [&] { CallThiscall(0x1254e0, MakeArray(0, 0, 0)); }},
        {"dyn_array_destroy_elem144", 0, 0x303e0, [&] { CallThiscall(0x125590, MakeArray(0, 0, 0)); }},
    });
}

TEST_F(DeviceClassTest, ArrayDestructorsRemoveFreeAndZero) {
    struct Row {
        uint32_t routine, element_size;
    };
    for (const Row& r : {Row{0x125430, 4}, Row{0x1254e0, 12}, Row{0x125590, 144}}) {
        SCOPED_TRACE(r.element_size);
        // Empty: nothing to free, the header stays all zero.
        calls.clear();
        allocator_calls.clear();
        asserts.clear();
        const uint32_t empty = MakeArray(0, 0, 0);
        CallThiscall(r.routine, empty);
        EXPECT_EQ(Array(empty), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_TRUE(allocator_calls.empty());
        EXPECT_EQ(calls, (std::vector<LibraryCall>{{"dyn_array_remove", {0, 0, r.element_size}, empty}}));
        EXPECT_TRUE(asserts.empty());
        // A negative count is reported, then removed and freed all the same.
        const uint32_t data = CallCdecl(0x11000, {64});
        // 0xFFFFFFFE is -2: the routine asserts, yet passes the count on as it stands and still
        // frees the block, because the assert fake returns here. The 9 in the third word is there
        // to be zeroed.
        const uint32_t negative = MakeArray(data, 0xFFFFFFFE, 9);
        calls.clear();
        allocator_calls.clear();
        CallThiscall(r.routine, negative);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298C4, 0x2298E0, 502}));
        EXPECT_EQ(calls, (std::vector<LibraryCall>{{"dyn_array_remove", {0, 0xFFFFFFFE, r.element_size}, negative}}));
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].slot, 2);
        EXPECT_EQ(allocator_calls[0].block, data);
        EXPECT_EQ(Array(negative), (std::vector<uint32_t>{0, 0, 0}));
    }
}

}  // namespace TW_TEST_FILE_ID
