// The tail of actor2044's source file: the class registration, the constructor and internal
// constructor, the guarded forwarding of the actor vector query with its funclets, the
// vertex influence serialiser with its second entry, and the funclets of object2004's
// blended points, entered as the runtime enters them.
#include <cstring>
#include <vector>

#include "engine/particles/actor_class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRegister = 0xb6a50, kConstruct = 0xb69c0, kInternalConstruct = 0xb6a40, kQuery = 0xb6b70,
                   kInfluence = 0xb6da0, kInfluenceAtSecond = 0xb6dbc;
constexpr uint32_t kGlobal = 0x448ba4, kRecordConstruct = 0x18980, kBaseConstruct = 0x36b00,
                   kVectorConstruct = 0x18fc82, kVectorsQuery = 0xe3980;

// The innermost guest frame registration at the moment of a call: its handler and state.
struct Frame {
    uint32_t handler, state;
    bool operator==(const Frame&) const = default;
};

struct Actor2044ConstructionTest : ActorClassFixture {
    Frame Innermost() {
        const uint32_t head = ReadGuestU32(kpcr);
        return {ReadGuestU32(head + 4), ReadGuestU32(head + 8)};
    }
    // An archive whose slot 1 (this-call (address, length), ret 8) saves into or loads from
    // `stream`, noting each transfer.
    uint32_t Archive() {
        const uint32_t archive = AllocData(16), vtable = AllocData(64);
        for (uint32_t i = 0; i < 16; ++i) WriteWords(vtable + 4 * i, {0xBAD00000 + i});
        WriteWords(archive, {vtable});
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       transfers.push_back({c->ecx, a[0], a[1]});
                       if (loading) {
                           std::memcpy(GuestPtr(a[0]), stream.data() + cursor, a[1]);
                           cursor += a[1];
                       } else {
                           const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(a[0]));
                           stream.insert(stream.end(), p, p + a[1]);
                       }
                       return 0x0BADBEEFu;
                   }))});
        return archive;
    }
    std::vector<std::vector<uint32_t>> transfers;
    std::vector<uint8_t> stream;
    size_t cursor = 0;
    bool loading = false;
};

// The class record from the class's row and the package text given; the caller stores the
// global. No record, or no memory for it, stops at line 279.
TEST_F(Actor2044ConstructionTest, RegistrationBuildsTheRecordFromItsRow) {
    std::vector<uint32_t> args;
    uint32_t memory = 0;
    Frame frame{};
    uint32_t record = 0x0A11C0DE;
    Fake(kRecordConstruct, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             args = a;
             memory = c->ecx;
             frame = Innermost();
             return record;
         }));
    WriteWords(kGlobal, {0x0615BA1D});
    EXPECT_EQ(CallCdecl(kRegister, {0x2304A4}), record);
    EXPECT_EQ(args, (std::vector<uint32_t>{0, 2044, 0x800, 0, 0, 0, 0, 0x24dc62, 0x2304A4, 0x229914, 0x4084004,
                                           0xb6a40, 0x4b140}));
    ASSERT_FALSE(allocator_calls.empty());
    EXPECT_EQ(allocator_calls.back().slot, 0);
    EXPECT_EQ(allocator_calls.back().size, 1280u);
    EXPECT_EQ(allocator_calls.back().tag, 0x2295b8u);
    EXPECT_EQ(memory, allocator_calls.back().result);
    EXPECT_EQ(frame, (Frame{0x1a144b, 0}));
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(ReadGuestU32(kGlobal), 0x0615BA1Du);

    record = 0;
    EXPECT_EQ(CallCdecl(kRegister, {0x230498}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x24dc34, 279}));
    InstallEmptyAllocator();
    asserts.clear();
    args.clear();
    EXPECT_EQ(CallCdecl(kRegister, {0x230498}), 0u);
    EXPECT_TRUE(args.empty());
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args[2], 279u);
}

// The root object part, the actor base's array emptied, the vtable, and the eight strings
// handed to the runtime's vector constructor under state 0 of the constructor's frame; the
// internal constructor runs it on its memory and does nothing with 0.
TEST_F(Actor2044ConstructionTest, ConstructionBuildsTheStringsThroughTheVectorConstructor) {
    std::vector<std::vector<uint32_t>> seen;
    Fake(kBaseConstruct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             seen.push_back({kBaseConstruct, c->ecx, ReadGuestU32(c->ecx), Innermost().handler});
             WriteGuestU32(c->ecx, 0x233088);
             return c->ecx;
         }));
    Fake(kVectorConstruct, Stdcall(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
             std::vector<uint32_t> v{kVectorConstruct};
             v.insert(v.end(), a.begin(), a.end());
             const Frame f = Innermost();
             v.push_back(f.handler);
             v.push_back(f.state);
             seen.push_back(v);
             return 0u;
         }));
    ctx.eax = 0x0EA0EA0E;
    CallCdecl(kInternalConstruct, {0});
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(allocator_calls.empty());

    for (bool internal : {false, true}) {
        SCOPED_TRACE(internal);
        seen.clear();
        const uint32_t o = AllocData(2048);
        for (uint32_t i = 0; i < 2044; i += 4) WriteWords(o + i, {0x20440000 + i});
        for (uint32_t i = 1916; i < 2012; i += 4) WriteWords(o + i, {0});  // the object system's zeroes
        EXPECT_EQ(internal ? CallCdecl(kInternalConstruct, {o}) : CallThiscall(kConstruct, o), o);
        EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{
                            {kBaseConstruct, o, 0x20440000, 0x1a1436},
                            {kVectorConstruct, o + 1916, 12, 8, 0x13b430, 0x1af90, 0x1a1436, 0}}));
        EXPECT_EQ(ReadGuestU32(o), 0x2472f0u);
        EXPECT_EQ(ReadWords(o + 928, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadWords(o + 1916, 24), std::vector<uint32_t>(24, 0));
        for (uint32_t at : {4u, 924u, 940u, 1912u, 2012u, 2040u}) EXPECT_EQ(ReadGuestU32(o + at), 0x20440000 + at) << at;
    }
}

// The twelve argument words handed on in order with the same object, which the frame keeps
// for the name funclet under try level 0; the query's answer comes back and 48 bytes are
// popped (the fixture checks the stack).
TEST_F(Actor2044ConstructionTest, GuardedQueryHandsItsWordsOn) {
    std::vector<uint32_t> got;
    uint32_t self = 0, kept = 0;
    Frame frame{};
    Fake(kVectorsQuery, Stdcall(12, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             got = a;
             self = c->ecx;
             kept = ReadGuestU32(c->ebp - 24);
             frame = Innermost();
             return 0x5EC7095Eu;
         }));
    const uint32_t actor = 0x0AC70A00;
    EXPECT_EQ(CallThiscall(kQuery, actor, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC}),
              0x5EC7095Eu);
    EXPECT_EQ(got, (std::vector<uint32_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC}));
    EXPECT_EQ(self, actor);
    EXPECT_EQ(kept, actor);
    EXPECT_EQ(frame, (Frame{0x1a1460, 0}));
}

// The rethrow funclets, as the runtime enters them (ebp = the guarded frame): the caught
// text copied from its catch slot to the throw slot and thrown from there with the text's
// throw information, returning to the name funclet behind; 0xb7f50 begins after the load
// and the push of that information, with the text in eax.
TEST_F(Actor2044ConstructionTest, RethrowFunclets) {
    const uint32_t ebp = kStackTop - 0x40;
    struct Row {
        uint32_t entry, catch_slot, throw_slot, return_address;
        bool info_pushed;
    } rows[] = {{0xb6c01, 28, 20, 0xb6c15, false}, {0xb7f45, 360, 244, 0xb7f62, false},
                {0xb7f50, 0, 244, 0xb7f62, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        for (uint32_t slot : {20u, 24u, 28u, 244u, 248u, 360u}) WriteWords(ebp - slot, {0x51070000 + slot});
        uint32_t esp = ebp - 0x200;
        if (r.catch_slot != 0) WriteWords(ebp - r.catch_slot, {0x7E470000 + r.entry});
        if (r.info_pushed) {
            esp -= 4;
            WriteWords(esp, {0x26950c});
        }
        ctx.eax = r.info_pushed ? 0x7E470000 + r.entry : 0xBAD0EAA0;
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(r.entry, ebp, esp);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(t.object, ebp - r.throw_slot);
        EXPECT_EQ(ReadGuestU32(ebp - r.throw_slot), 0x7E470000 + r.entry);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, r.return_address);
    }
}

// The name funclets: the routine's name, then the full name of the object its frame keeps
// (24 bytes below ebp, and the far 248 of the blended points), then the rethrow.
TEST_F(Actor2044ConstructionTest, NameFuncletsAppendTheNameAndTheObjectsFullName) {
    const uint32_t ebp = kStackTop - 0x40;
    WriteWords(ebp - 24, {0x0B1E0024});
    WriteWords(ebp - 248, {0x0B1E0248});
    ExpectObjectNameFunclet(0xb6c15, ebp, 0x24dc70, 0x0B1E0024, 0);
    ExpectObjectNameFunclet(0xb7f62, ebp, 0x24dca8, 0x0B1E0248, 3);
}

// Exactly 29 bytes: the frame index byte and seven words, the three bytes after the index
// left; a load puts back what a save took. eax = the archive.
TEST_F(Actor2044ConstructionTest, VertexInfluenceMovesTwentyNineBytes) {
    const uint32_t source = AllocData(32), target = AllocData(32), archive = Archive();
    uint8_t bytes[32];
    for (uint32_t i = 0; i < 32; ++i) bytes[i] = uint8_t(0x40 + i);
    WriteBytes(source, bytes, sizeof bytes);
    EXPECT_EQ(CallCdecl(kInfluence, {archive, source}), archive);
    std::vector<std::vector<uint32_t>> want;
    want.push_back({archive, source, 1});
    for (uint32_t at = 4; at < 32; at += 4) want.push_back({archive, source + at, 4});
    EXPECT_EQ(transfers, want);
    ASSERT_EQ(stream.size(), 29u);

    for (uint32_t i = 0; i < 32; i += 4) WriteWords(target + i, {0xCCCCCCCC});
    loading = true;
    EXPECT_EQ(CallCdecl(kInfluence, {archive, target}), archive);
    EXPECT_EQ(cursor, 29u);
    EXPECT_EQ(ReadGuestU8(target), 0x40u);
    for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(ReadGuestU8(target + i), 0xCCu);
    EXPECT_EQ(std::memcmp(GuestPtr(target + 4), GuestPtr(source + 4), 28), 0);
}

// Entered inside the second transfer (its two arguments pushed over the saved registers,
// esi = the influence, edi = the archive): that transfer and the six after it, then the
// saved registers back and eax = the archive.
TEST_F(Actor2044ConstructionTest, VertexInfluenceJoinedAtTheSecondTransfer) {
    const uint32_t rec = AllocData(32), archive = Archive();
    PrepareCall({0xBAD0A4C1, 0xBAD0A4C2});
    ctx.esp -= 16;
    WriteWords(ctx.esp, {rec + 4, 4, kSentinelEdi, kSentinelEsi});
    ctx.esi = rec;
    ctx.edi = archive;
    ctx.eax = 0xBADC0DE1;
    ctx.ecx = 0xBADC0DE2;
    ctx.edx = 0xBADC0DE3;
    LookupGuestFunction(kInfluenceAtSecond)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    EXPECT_EQ(ctx.eax, archive);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    std::vector<std::vector<uint32_t>> want;
    for (uint32_t at = 4; at < 32; at += 4) want.push_back({archive, rec + at, 4});
    EXPECT_EQ(transfers, want);
}

}  // namespace TW_TEST_FILE_ID
