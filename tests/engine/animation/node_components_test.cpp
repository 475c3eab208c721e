// object64_d: the destructor pair, the constructor's ordered insertion into the owner's
// list, the slot accessors with their assertions, and the entries inside them.
#include "coords_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kDestroy = 0x521b0, kDelete = 0x52200, kConstruct = 0x52330, kRotatorIndex = 0x52410,
                   kRotatorAddress = 0x524f0;
constexpr uint32_t kVtable = 0x23d118, kNodesFile = 0x23d254;

class NodeComponentsTest : public CoordsFixture {
protected:
    void SetUp() override {
        CoordsFixture::SetUp();
        Fake(kObjectBaseConstruct, [this](GuestContext* c) {
            base_constructs.push_back({ReadGuestU32(c->esp), {c->ecx}});
            WriteWords(c->ecx, {0x22AAC8});
            WriteWords(c->ecx + 48, {0xDEAD0048, 0xDEAD0052});
            WriteWords(c->ecx + 60, {0xDEAD0060});
            c->eax = c->ecx;
            c->esp += 4;
        });
    }

    // An object64_d of the given key and outer object.
    uint32_t MakeComponent(int32_t key, uint32_t outer) {
        uint32_t o = AllocData(64);
        WriteWords(o + 24, {outer});
        WriteWords(o + 56, {static_cast<uint32_t>(key)});
        return o;
    }
    // The owner's list as keys, from the head at +1936.
    std::vector<uint32_t> List(uint32_t owner) {
        std::vector<uint32_t> members;
        for (uint32_t m = ReadGuestU32(owner + 1936); m != 0 && members.size() < 20; m = ReadGuestU32(m + 48))
            members.push_back(m);
        return members;
    }

    // An owner with a node set and a node pose: slot 3 names node 5, whose rotator is 7.
    void MakeOwner() {
        owner = AllocData(800);
        node_set = AllocData(100);
        node_pose = AllocData(52);
        records = AllocData(20 * 8);
        rotators = AllocData(12 * 16);
        WriteWords(owner + 784, {node_set, node_pose});
        WriteWords(node_set + 40, {records, 8});
        WriteWords(node_set + 76, {0, 2, 4, 5, 1});
        for (uint32_t n = 0; n < 8; ++n) WriteWords(records + 20 * n + 16, {0xA5A5A500 | (n + 10)});
        WriteGuestU8(records + 20 * 5 + 16, 7);
        WriteWords(node_pose + 48, {rotators});
        component = MakeComponent(4, owner);
        WriteWords(component + 52, {owner});
    }
    uint32_t owner = 0, node_set = 0, node_pose = 0, records = 0, rotators = 0, component = 0;
    std::vector<RecordedCall> base_constructs;
};

TEST_F(NodeComponentsTest, ConstructionInsertsBehindEqualAndSmallerKeys) {
    struct Case {
        std::vector<int32_t> keys;
        int32_t key;
        size_t position;
    };
    const Case cases[] = {
        {{1, 3, 5}, 3, 2}, {{1, 3, 5}, 0, 0}, {{1, 3, 5}, 9, 3}, {{-5, 2}, -7, 0}, {{-5, 2}, 1, 1}, {{}, 4, 0},
    };
    for (const Case& c : cases) {
        uint32_t actor = AllocData(2048);
        std::vector<uint32_t> members;
        for (int32_t k : c.keys) members.push_back(MakeComponent(k, actor));
        for (size_t i = 0; i < members.size(); ++i)
            WriteWords(members[i] + 48, {i + 1 < members.size() ? members[i + 1] : 0});
        WriteWords(actor + 1936, {members.empty() ? 0 : members[0]});
        uint32_t o = MakeComponent(c.key, actor);
        base_constructs.clear();
        ASSERT_EQ(CallThiscall(kConstruct, o), o);
        members.insert(members.begin() + static_cast<long>(c.position), o);
        EXPECT_EQ(List(actor), members) << c.key;
        EXPECT_EQ(ReadWords(o, 1), (std::vector<uint32_t>{kVtable}));
        EXPECT_EQ(ReadGuestU32(o + 52), actor);
        EXPECT_EQ(ReadGuestU32(o + 60), 1u);
        ASSERT_EQ(base_constructs.size(), 1u);
        EXPECT_EQ(base_constructs[0].return_address, 0x5235bu);
        EXPECT_EQ(base_constructs[0].args[0], o);
    }
    EXPECT_TRUE(logs.empty());
}

TEST_F(NodeComponentsTest, ConstructionWithoutOwnerLogsOnceAndLinksNothing) {
    uint32_t o = MakeComponent(3, 0);
    EXPECT_EQ(CallThiscall(kConstruct, o), o);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{kLogDevice, 0x23d1b0}));
    EXPECT_EQ(logs[0].return_address, 0x52394u);
    EXPECT_EQ(ReadWords(o + 48, 4), (std::vector<uint32_t>{0, 0, 3, 1}));
    EXPECT_EQ(ReadGuestU32(o), kVtable);
}

// Every guarded routine of the unit: the rethrow funclet copies the caught text pointer
// from its catch slot into its throw slot and throws that copy; its throw returns to the
// entry of the unwind funclet behind it, also where a slot beyond 128 bytes from ebp
// widens it. The unwind funclet appends the routine's name and rethrows.
TEST_F(NodeComponentsTest, GuardFuncletsOfEveryRoutine) {
    constexpr uint32_t kFrame = 0x03E00200;
    struct Funclets {
        uint32_t rethrow, unwind, name_text;
        int32_t catch_slot, throw_slot;
    };
    const Funclets rows[] = {
        {0x523aa, 0x523be, 0x23d174, -28, -20},      // object64_d_construct
        {0x524ab, 0x524bf, 0x23d1f4, -24, -20},      // node_slot_rotator_index
        {0x531af, 0x531c3, 0x23d2a4, -72, -68},      // node_frames_build
        {0x5366f, 0x53683, 0x23d2f8, -0x4c, -0x44},  // node_frames_build_relative
        {0x539f0, 0x53a04, 0x23d390, -0x60, -0x20},  // attach_frame_from_owner
        {0x53b03, 0x53b17, 0x23d3d8, -0x18, -0x14},  // attach_frame_from_owner_b
        {0x53f8a, 0x53f9e, 0x23d53c, -0x1c, -0x18},  // object104_d_rotator_step
        {0x54a1e, 0x54a35, 0x23d57c, -0x84, -0x74},  // node_look_at_update
        {0x55899, 0x558b0, 0x23d648, -0xa0, -0x14},  // pose_node_update
        {0x5696f, 0x5698c, 0x23d6f4, -264, -208},    // float_state_update_huge
    };
    for (const Funclets& f : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << f.rethrow);
        // A word of its own in every frame slot, so that a neighbouring slot shows.
        for (uint32_t off = 4; off <= 0x120; off += 4) WriteGuestU32(kFrame - off, 0x5100D000 + off);
        const uint32_t caught = ReadGuestU32(kFrame + static_cast<uint32_t>(f.catch_slot));
        GuestThrowReachedHost t = EnterUntilThrow(f.rethrow, kFrame, kFrame - 0x140);
        EXPECT_EQ(t.object, kFrame + static_cast<uint32_t>(f.throw_slot));
        EXPECT_EQ(ReadGuestU32(kFrame + static_cast<uint32_t>(f.throw_slot)), caught);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, f.unwind);
        history.clear();
        t = EnterUntilThrow(f.unwind, kFrame, kFrame - 0x140);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].return_address, f.unwind + 0xf);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name_text);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0u);
        EXPECT_EQ(t.return_address, f.unwind + 0x1b);
    }
    // attach_frame_from_owner's unwind funclet entered at its last call: the throw takes
    // the two words on the stack as they are.
    WriteGuestU32(kFrame - 0x140, 0x0B1EC700);
    WriteGuestU32(kFrame - 0x13c, 0x0001AF00);
    GuestThrowReachedHost t = EnterUntilThrow(0x53a1a, kFrame, kFrame - 0x140);
    EXPECT_EQ(t.object, 0x0B1EC700u);
    EXPECT_EQ(t.throw_info, 0x0001AF00u);
    EXPECT_EQ(t.return_address, 0x53a1fu);
}

// The tail behind the constructor's funclets: a frame-pointer frame with ebx and esi
// saved under it.
TEST_F(NodeComponentsTest, TheTailEntriesUnwindAFramePointerFrame) {
    struct Case {
        uint32_t entry;
        bool esi_saved, ebx_saved;
        uint32_t fs_head, at_zero, additions;  // additions: of al to the byte at eax
    };
    const uint32_t head = 0x03EFFF00, zero_word = 0x77777777, byte = 0x31;
    const Case cases[] = {
        {0x52400, true, true, 0x0BADC0DE, zero_word, 0}, {0x52403, false, true, head, zero_word, 0},
        {0x52404, false, true, head, zero_word, 2},
        {0x52406, false, true, head, zero_word, 1},      {0x52408, false, true, head, zero_word, 0},
        {0x52409, false, false, head, zero_word, 0},
    };
    const uint32_t target = AllocData(16) + 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        WriteGuestU32(0, zero_word);
        WriteGuestU8(target, byte);
        WriteGuestU32(kpcr, head);
        PrepareCall({});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        ctx.ebp = ctx.esp;
        ctx.esp -= 0x20;
        if (c.ebx_saved) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, kSentinelEbx);
        }
        if (c.esi_saved) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, kSentinelEsi);
        }
        ctx.ebx = c.ebx_saved ? 0x0EB0EB0E : kSentinelEbx;
        ctx.esi = c.esi_saved ? 0x0E510E51 : kSentinelEsi;
        ctx.ecx = 0x0BADC0DE;
        ctx.eax = target;
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ReadGuestU32(kpcr), c.fs_head);
        EXPECT_EQ(ReadGuestU32(0), c.at_zero);
        EXPECT_EQ(ReadGuestU8(target), (byte + c.additions * (target & 0xFF)) & 0xFF);
    }
    // 0x52402 would store ecx at guest address 0, where the console faults: the program stops.
    PrepareCall({});
    EXPECT_DEATH(LookupGuestFunction(0x52402)(&ctx), "stores ecx through guest address 0");
    WriteGuestU32(0, 0);
    WriteGuestU32(kpcr, 0xFFFFFFFF);
    // The filler byte falls into the index accessor.
    MakeOwner();
    PrepareCall({3});
    ctx.ecx = component;
    LookupGuestFunction(0x5240f)(&ctx);
    EXPECT_EQ(ctx.eax, 7u);
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(NodeComponentsTest, SlotAccessorsGiveTheRotatorOfTheSlotsNode) {
    MakeOwner();
    EXPECT_EQ(CallThiscall(kRotatorIndex, component, {3}), 7u);
    EXPECT_EQ(CallThiscall(kRotatorAddress, component, {3}), rotators + 84);
    EXPECT_EQ(CallThiscall(kRotatorIndex, component, {1}), 12u);  // slot 1: node 2
    EXPECT_TRUE(asserts.empty());
    // No node set: -1, and the address 12 bytes in front of the table.
    WriteWords(owner + 784, {0});
    EXPECT_EQ(CallThiscall(kRotatorIndex, component, {3}), 0xFFFFFFFFu);
    EXPECT_EQ(CallThiscall(kRotatorAddress, component, {3}), rotators - 12);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(NodeComponentsTest, SlotAccessorsAssertOnAMissingPoseAndANodeWithoutRotator) {
    MakeOwner();
    WriteGuestU8(records + 20 * 5 + 16, 255);
    EXPECT_EQ(CallThiscall(kRotatorIndex, component, {3}), 255u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23d22c, kNodesFile, 72}));
    EXPECT_EQ(asserts[0].return_address, 0x52493u);
    asserts.clear();
    WriteGuestU8(records + 20 * 5 + 16, 7);
    WriteWords(owner + 788, {0});
    EXPECT_EQ(CallThiscall(kRotatorIndex, component, {3}), 7u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23d23c, kNodesFile, 66}));
    EXPECT_EQ(asserts[0].return_address, 0x52458u);
    asserts.clear();
    WriteWords(48, {0x01E7C000});  // the pose's table word as read through a pose of 0
    EXPECT_EQ(CallThiscall(kRotatorAddress, component, {3}), 0x01E7C000u + 84);
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23d284, kNodesFile, 83}));
    EXPECT_EQ(asserts[0].return_address, 0x52511u);
    EXPECT_EQ(asserts[1].return_address, 0x52458u);
    WriteWords(48, {0});
}

// The entries inside the index accessor, each with the frame as far as the routine has
// built it: ebp pushed and set; the registration; 12 bytes of locals and ebx, esi, edi.
TEST_F(NodeComponentsTest, EntriesInsideTheIndexAccessor) {
    MakeOwner();
    enum Stage { kAfterEbp, kAfterRegistration, kBuilt };
    struct Case {
        uint32_t entry;
        Stage stage;
        uint32_t esi, eax, edi;
        std::vector<uint32_t> pushed;  // the assertion arguments already on the stack
        uint32_t result;
        std::vector<uint32_t> assert_args;
        uint32_t assert_return;
    };
    WriteWords(owner + 788, {0});  // so the line-66 test shows
    std::vector<uint32_t> chain_heads;  // fs:[0] at each assertion: the routine's registration
    Fake(kAssertFail, [this, &chain_heads](GuestContext* c) {
        chain_heads.push_back(ReadGuestU32(kpcr));
        Recorder(3, &asserts)(c);
    });
    const Case cases[] = {
        {0x52413, kAfterEbp, 0, 0, 0, {}, 7, {0x23d23c, kNodesFile, 66}, 0x52458},
        {0x52419, kAfterRegistration, 0, 0, 0, {}, 7, {0x23d23c, kNodesFile, 66}, 0x52458},
        {0x52430, kBuilt, component - 1, owner ^ 0x8B, 0, {}, 7, {0x23d23c, kNodesFile, 66}, 0x52458},
        {0x52441, kBuilt, component, owner, 0, {}, 7, {0x23d23c, kNodesFile, 66}, 0x52458},
        {0x52443, kBuilt, component, owner, 0, {}, 7, {0x23d23c, kNodesFile, 66}, 0x52458},
        {0x5244f, kBuilt, component, 0, 0, {66, kNodesFile}, 7, {kNodesFile, 66, 0x5EED0000}, 0x52458},
        {0x52482, kBuilt, component, 0, 0x99, {}, 0x99, {0x23d22c, kNodesFile, 72}, 0x52493},
        {0x5248c, kBuilt, component, 0, 0x99, {72, kNodesFile}, 0x99, {kNodesFile, 72, 0x5EED0000}, 0x52493},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        asserts.clear();
        chain_heads.clear();
        const uint32_t head = ReadGuestU32(kpcr);
        PrepareCall({3});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        ctx.ebp = ctx.esp;
        const uint32_t frame = ctx.ebp;
        if (c.stage != kAfterEbp) {
            for (uint32_t w : {0xFFFFFFFFu, 0x19c1b0u, head}) {
                ctx.esp -= 4;
                WriteGuestU32(ctx.esp, w);
            }
            WriteGuestU32(kpcr, ctx.esp);
        }
        if (c.stage == kBuilt) {
            ctx.esp -= 12;
            for (uint32_t w : {kSentinelEbx, kSentinelEsi, 0x5EED0000u}) {  // the saved edi last
                ctx.esp -= 4;
                WriteGuestU32(ctx.esp, w);
            }
            WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
            WriteGuestU32(ctx.ebp - 4, 0);
        }
        for (uint32_t w : c.pushed) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
        ctx.ecx = component;
        ctx.esi = c.esi;
        ctx.eax = c.eax;
        ctx.edi = c.edi;
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(ctx.eax, c.result);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, c.assert_args);
        EXPECT_EQ(asserts[0].return_address, c.assert_return);
        EXPECT_EQ(chain_heads[0], frame - 12);
    }
    // The address accessor's decode joins at the index call with esi = this.
    WriteWords(owner + 788, {node_pose});
    asserts.clear();
    PrepareCall({3});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.esi = component;
    ctx.ecx = ctx.eax = 0x0BADF00D;
    LookupGuestFunction(0x52506)(&ctx);
    EXPECT_EQ(ctx.eax, rotators + 84);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(NodeComponentsTest, DestructorPairRunsUnderItsFrameAndFreesOnBitZero) {
    std::vector<std::string> steps;
    auto step = [&](const char* name, uint32_t return_address) {
        return [&steps, name, return_address, this](GuestContext* c) {
            uint32_t reg = ReadGuestU32(kpcr);
            EXPECT_EQ(ReadGuestU32(c->esp), return_address) << name;
            EXPECT_EQ(ReadGuestU32(reg + 4), 0x19c178u) << name;
            steps.push_back(std::string(name) + " " + std::to_string(c->ecx == component) + " " +
                            std::to_string(static_cast<int32_t>(ReadGuestU32(reg + 8))) + " " +
                            std::to_string(ReadGuestU32(c->ecx) == kVtable));
            c->esp += 4;
        };
    };
    Fake(kConditionalDestroy, step("conditional", 0x521e0));
    Fake(kObject48ADestruct, step("object48_a", 0x521ef));
    // The guarded free's own frame holds its caller's return address and arguments when it
    // calls the allocator's free (slot 2).
    std::vector<RecordedCall> frees;
    WriteGuestU32(ReadGuestU32(ReadGuestU32(0x2961a0)) + 8, FakeAt([this, &frees](GuestContext* c) {
                      frees.push_back({ReadGuestU32(c->ebp + 4), ReadWords(c->ebp + 8, 2)});
                      c->esp += 8;
                  }));
    MakeOwner();
    CallThiscall(kDestroy, component);
    EXPECT_EQ(steps, (std::vector<std::string>{"conditional 1 0 1", "object48_a 1 -1 1"}));
    for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu, 3u}) {
        steps.clear();
        frees.clear();
        WriteWords(component, {0x12345678});
        EXPECT_EQ(CallThiscall(kDelete, component, {flags}), component);
        EXPECT_EQ(steps.size(), 2u);
        if (flags & 1) {
            ASSERT_EQ(frees.size(), 1u);
            EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{component, 64}));
            EXPECT_EQ(frees[0].return_address, 0x52217u);
        } else {
            EXPECT_TRUE(frees.empty());
        }
    }
}

}  // namespace TW_TEST_FILE_ID
