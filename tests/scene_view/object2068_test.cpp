// The text output object: its life cycle, its output entry and the event each line raises.
#include "scene_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConstruct = 0x8e0b0, kDestroy = 0x8dbc0, kDelete = 0x8db90, kInit = 0x8e2e0,
                   kOutputText = 0x8e220, kEvent = 0x8e0c0, kFlagBit2Clear = 0x8d650, kElementDestroy = 0x8daf0;

// The routines under test run against fakes that log their calls to one list, so a test can check
// both the arguments and the order across different callees.
struct Object2068Test : SceneFixture {
    // For a faked routine this holds its address. For the two vtable fakes it holds the byte
    // offset of the slot, 16 or 60.
    struct Op {
        uint32_t routine;
        std::vector<uint32_t> args;
    };
    void SetUp() override {
        SceneFixture::SetUp();
        // With self set, ecx is put in front of the stack words and also returned, which shifts
        // the arguments by one: args[0] is the object and args[1] the first stack word. Without it
        // the fake returns 0.
        auto record = [this](uint32_t routine, int n, bool self) {
            return Stdcall(n, [this, routine, self](GuestContext* c, const std::vector<uint32_t>& a) {
                std::vector<uint32_t> args = a;
                if (self) args.insert(args.begin(), c->ecx);
                ops.push_back({routine, args});
                return self ? c->ecx : 0u;
            });
        };
        FakeMany({
            {0x18fc82, record(0x18fc82, 5, false)},
            {0x18fc22, record(0x18fc22, 4, false)},
            {0x12000, record(0x12000, 0, true)},
            {0x36cb0, record(0x36cb0, 0, true)},
            {0x39020, record(0x39020, 0, true)},
            {0x30330, record(0x30330, 1, true)},
            {0x11e90, record(0x11e90, 0, true)},
            {0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // This one is not logged. It stores its argument as the first word and fills the
                 // other two with a recognisable pattern.
                 WriteWords(c->ecx, {a[0], 0xC0C0, 0xC0C0});
                 return c->ecx;
             })},
            {0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The word behind the pointer is logged as well as copied, since the pointer
                 // alone would not show which text was passed on.
                 ops.push_back({0x948f0, {c->ecx, ReadGuestU32(a[0])}});
                 WriteWords(c->ecx, {ReadGuestU32(a[0])});
                 return c->ecx;
             })},
            {0x37290, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({0x37290, a});
                 // A value found nowhere else in the test, so that its arrival in the event shows
                 // the lookup's result was handed on.
                 return 0xF0F0F0F0u;
             })},
            {0x31960, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({0x31960, a});
                 // The flipped bit tells a translated value from a raw one: 0x247700 comes back as
                 // 0x10247700.
                 return a[0] ^ 0x10000000u;
             })},
            {0x2f910, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({0x2f910, a});
                 return 0u;
             })},
        });
        object = AllocData(2068);
        const uint32_t vt = AllocData(4 * 32);
        WriteWords(object, {vt});
        WriteWords(vt + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       // The block behind the second argument is read during the call, because it
                       // need not outlive it. Its words at offsets 8 and 12 are left out of the
                       // log.
                       ops.push_back({16, {c->ecx, a[0], a[2], ReadGuestU32(a[1]), ReadGuestU32(a[1] + 4),
                                           ReadGuestU32(a[1] + 16), ReadGuestU32(a[1] + 20)}});
                       return 0u;
                   }))});
        WriteWords(vt + 60, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       ops.push_back({60, {c->ecx}});
                       return 0u;
                   }))});
    }
    // Keeps the calls in the order they were made, so index 0 is the first call of that routine.
    std::vector<Op> Of(uint32_t routine) {
        std::vector<Op> r;
        for (auto& o : ops)
            if (o.routine == routine) r.push_back(o);
        return r;
    }
    uint32_t object = 0;
    std::vector<Op> ops;
};

TEST_F(Object2068Test, ALineReachesEvent823) {
    const uint32_t text = AllocData(16);
    WriteWideText(text, u"hello");
    // The call is made on the part of the object at offset 40, yet the event below must arrive at
    // the object itself, so the routine has to step back 40 bytes.
    CallThiscall(kOutputText, object + 40, {text, 760});
    auto event = Of(16);
    ASSERT_EQ(event.size(), 1u);
    // (object, function, 0) and the block (0, the line's text, 0, 760).
    EXPECT_EQ(event[0].args, (std::vector<uint32_t>{object, 0xF0F0F0F0, 0, 0, text, 0, 760}));
    // The event function is looked up by the number 823 on the whole object, not on the part at
    // offset 40.
    EXPECT_EQ(Of(0x37290)[0].args, (std::vector<uint32_t>{object, 823, 0}));
    // The copy is destroyed; the line is emptied and released.
    EXPECT_EQ(Of(0x12000).size(), 1u);
    ASSERT_EQ(Of(0x30330).size(), 1u);
    EXPECT_EQ(Of(0x30330)[0].args[1], 2u);
    EXPECT_EQ(Of(0x11e90).size(), 1u);
    // Both calls must name the same line object; emptying one and releasing another would still
    // satisfy the counts above.
    EXPECT_EQ(Of(0x30330)[0].args[0], Of(0x11e90)[0].args[0]);
}

TEST_F(Object2068Test, InitKeepsTheOwnerAndWritesFourLines) {
    // Init asks this record for the class size through slot 26, at byte offset 104, and finds the
    // record through the global word at 0x4483d0.
    const uint32_t record = AllocData(64), rvt = AllocData(4 * 32);
    WriteWords(record, {rvt});
    WriteWords(rvt + 104, {FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 2068u; }))});
    WriteWords(0x4483d0, {record});
    CallThiscall(kInit, object, {0x0A0E0001});
    EXPECT_EQ(ReadGuestU32(object + 44), 0x0A0E0001u);
    EXPECT_EQ(ReadGuestU32(object + 272), 63u);
    EXPECT_EQ(ReadGuestU32(object + 1824), 1u);
    EXPECT_EQ(Of(60).size(), 1u);
    auto lines = Of(0x2f910);
    ASSERT_EQ(lines.size(), 4u);
    // The first two lines carry the flipped bit, so they went through 0x31960 first. The last two
    // pass 0x229fe4 straight on.
    EXPECT_EQ(lines[0].args, (std::vector<uint32_t>{object + 40, 0x247700 ^ 0x10000000u}));
    EXPECT_EQ(lines[1].args, (std::vector<uint32_t>{object + 40, 0x2476f4 ^ 0x10000000u}));
    EXPECT_EQ(lines[2].args, (std::vector<uint32_t>{object + 40, 0x229fe4}));
    EXPECT_EQ(lines[3].args, (std::vector<uint32_t>{object + 40, 0x229fe4}));
    EXPECT_EQ(Of(0x31960)[0].args, (std::vector<uint32_t>{0x247700, 0x229908, 0}));
    EXPECT_TRUE(asserts.empty());
    // A class of another size asserts and goes on.
    WriteWords(rvt + 104, {FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 2064u; }))});
    // The assert list was empty up to here, so the single entry below belongs to this second run.
    CallThiscall(kInit, object, {1});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x247708, 0x247670, 31}));
}

TEST_F(Object2068Test, FlagAccessorAndElementString) {
    // The result is 1 when bit 2 is clear. 0xFFFFFFFB has every bit but that one set, which shows
    // that the other bits have no influence.
    for (auto [flags, want] : {std::pair<uint32_t, uint32_t>{0, 1}, {4, 0}, {0xFFFFFFFB, 1}}) {
        WriteWords(object + 1864, {flags});
        EXPECT_EQ(CallThiscall(kFlagBit2Clear, object), want) << flags;
    }
    // The routine works on an element whose string lies 4 bytes in, and the test's object merely
    // lends it the memory.
    CallThiscall(kElementDestroy, object);
    ASSERT_EQ(Of(0x12000).size(), 1u);
    EXPECT_EQ(Of(0x12000)[0].args[0], object + 4);
}

TEST_F(Object2068Test, ConstructionAndDestruction) {
    // A null address comes straight back, with none of the logged callees reached.
    EXPECT_EQ(CallCdecl(kConstruct, {0}), 0u);
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(CallCdecl(kConstruct, {object}), object);
    // Construction replaces the fixture's vtable and writes a second one at offset 40, the address
    // the output entry is called on.
    EXPECT_EQ(ReadWords(object, 1)[0], 0x247588u);
    EXPECT_EQ(ReadGuestU32(object + 40), 0x247580u);
    auto arrays = Of(0x18fc82);
    ASSERT_EQ(arrays.size(), 2u);
    // Elements are 12 bytes long: 16 of them fill offsets 72 to 264, and 64 fill 288 to 1056. The
    // last address is the routine that destruction passes again for the same arrays.
    EXPECT_EQ(arrays[0].args, (std::vector<uint32_t>{object + 72, 12, 16, 0x13b430, 0x1af90}));
    EXPECT_EQ(arrays[1].args, (std::vector<uint32_t>{object + 288, 12, 64, 0x13b430, 0x1af90}));
    ops.clear();
    // Clearing the vtable word lets the last read show that the destructor itself wrote it back.
    WriteWords(object, {0});
    CallThiscall(kDestroy, object);
    std::vector<uint32_t> order;
    // Calls to 0x12000 appear as offsets into the object, the others as routine addresses. The 60
    // near the end is therefore the member at offset 60, not the vtable slot, whose fake is out of
    // reach once the word is cleared.
    for (auto& o : ops) order.push_back(o.routine == 0x12000 ? o.args[0] - object : o.routine);
    std::vector<uint32_t> want{0x36cb0};
    // The 13 members go from last to first, offsets 2052 down to 1908. The arrays follow, also
    // from the higher offset to the lower, so teardown runs backwards through the object.
    for (uint32_t i = 13; i-- > 0;) want.push_back(1908 + 12 * i);
    want.insert(want.end(), {0x18fc22, 0x18fc22, 60, 0x39020});
    EXPECT_EQ(order, want);
    EXPECT_EQ(Of(0x18fc22)[0].args, (std::vector<uint32_t>{object + 288, 12, 64, 0x1af90}));
    EXPECT_EQ(Of(0x18fc22)[1].args, (std::vector<uint32_t>{object + 72, 12, 16, 0x1af90}));
    EXPECT_EQ(ReadGuestU32(object), 0x247588u);
    // The deleting destructor frees only with bit 0.
    allocator_calls.clear();
    // The argument 2 has bit 0 clear, so the object is destroyed and its address returned, but the
    // allocator must not be called.
    EXPECT_EQ(CallThiscall(kDelete, object, {2}), object);
    EXPECT_TRUE(allocator_calls.empty());
}

}  // namespace TW_TEST_FILE_ID
