// The height-grid actor: the loader's constructor at 0 and on memory, destruction order,
// deletion with flags 0 and 1, the registration; and its serialiser at versions 75, 82 and
// 83 loading, saving, and visiting, over a recording archive and stand-ins of its callees.
#include <map>

#include "recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConstruct = 0x108d70, kDelete = 0x108a70, kRegister = 0x109130, kSerialize = 0x108020;
constexpr uint32_t kActorBytes = 2944;

struct HeightGridActorTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        WriteWords(0x448fb4, {0});
        // this-call stand-ins noting (routine, this, first stack word).
        for (auto [r, args] : std::initializer_list<std::pair<uint32_t, int>>{
                 {0x36b00, 0}, {0x36cb0, 0}, {0x102cf0, 0}, {0x105fa0, 0}, {0x105ef0, 0},
                 {0x58f60, 0}, {0x105e40, 0}, {0x4f090, 0}, {0x105b30, 0}, {0x69570, 1}})
            Fake(r, Stdcall(args, [this, r = r](GuestContext* c, const std::vector<uint32_t>& a) {
                     trace.push_back({r, c->ecx, a.empty() ? 0u : a[0]});
                     return c->ecx;
                 }));
        for (uint32_t r : {0x18fc82u, 0x18fc22u}) {
            const int args = r == 0x18fc82 ? 5 : 4;
            Fake(r, Stdcall(args, [this, r](GuestContext*, const std::vector<uint32_t>& a) {
                     trace.push_back({r, a[0]});
                     vector_calls.push_back(a);
                     return 0u;
                 }));
        }
        // cdecl (archive, address) stand-ins noted as archive ops with the routine as slot.
        for (uint32_t r : {0x1056e0u, 0xb2190u, 0x105810u, 0x105be0u, 0xf8450u, 0x646b0u, 0x105970u, 0x31a60u})
            Fake(r, Cdecl(2, [this, r](GuestContext*, const std::vector<uint32_t>& a) {
                     ops.push_back({int(r), a[1]});
                     return a[0];
                 }));
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({6, a[0]});
                       return c->ecx;
                   }))});
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({1, a[0], a[1]});
                       return 0u;
                   }))});
        for (uint32_t t : {0x253970u, 0x253868u, 0x229994u}) WriteText(t, "name");
    }
    uint32_t Actor() {
        const uint32_t a = AllocData(kActorBytes);
        for (uint32_t i = 0; i < kActorBytes; i += 4) WriteWords(a + i, {0xAC000000u + i});
        return a;
    }
    struct Step {
        uint32_t routine, self, arg = 0;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> trace;
    std::vector<std::vector<uint32_t>> vector_calls;
};

TEST_F(HeightGridActorTest, ConstructionAndDestruction) {
    ctx.eax = 0xEAEAEAEA;
    EXPECT_EQ(CallCdecl(kConstruct, {0}), 0xEAEAEAEAu);
    EXPECT_TRUE(trace.empty());

    const uint32_t a = Actor();
    EXPECT_EQ(CallCdecl(kConstruct, {a}), a);
    EXPECT_EQ(ReadGuestU32(a), 0x2539a8u);
    for (uint32_t off : {928u, 2120u, 2132u, 2160u, 2272u, 2292u})
        EXPECT_EQ(ReadWords(a + off, 3), std::vector<uint32_t>(3, 0)) << off;
    for (uint32_t off : {940u, 2144u, 2172u, 2284u, 2304u})  // the words after each array: untouched
        EXPECT_EQ(ReadGuestU32(a + off), 0xAC000000u + off) << off;
    EXPECT_EQ(trace, (std::vector<Step>{{0x36b00, a}, {0x18fc82, a + 2304}, {0x102cf0, a}}));
    EXPECT_EQ(vector_calls[0], (std::vector<uint32_t>{a + 2304, 40, 16, 0x13b430, 0x105d80}));

    heap_blocks[a] = kActorBytes;
    for (uint32_t flags : {0u, 1u}) {
        trace.clear();
        vector_calls.clear();
        WriteWords(a, {0x0DDC0DE});
        EXPECT_EQ(CallThiscall(kDelete, a, {flags | 0x20}), a);
        EXPECT_EQ(ReadGuestU32(a), 0x2539a8u);
        // The 2-byte array's destroyer is the built one: the heights array is checked by its
        // zeroed record below.
        EXPECT_EQ(trace, (std::vector<Step>{{0x36cb0, a}, {0x18fc22, a + 2304}, {0x105fa0, a + 2272}, {0x105ef0, a + 2160}, {0x58f60, a + 2132},
                                            {0x105e40, a + 2120}, {0x4f090, a}}));
        EXPECT_EQ(vector_calls[0], (std::vector<uint32_t>{a + 2304, 40, 16, 0x105d80}));
        EXPECT_EQ(heap_blocks.count(a), flags ? 0u : 1u);
        EXPECT_EQ(ReadWords(a + 2292, 3), std::vector<uint32_t>(3, 0));
    }
}

// The row: instance size, class-name text and internal constructor (the kit's registration
// is tested with the kit).
TEST_F(HeightGridActorTest, Registrations) {
    std::vector<std::vector<uint32_t>> constructs;
    Fake(0x18980, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return c->ecx;
         }));
    EXPECT_NE(CallCdecl(kRegister, {0x230498}), 0u);
    EXPECT_NE(CallCdecl(0x1092d0, {0x230498}), 0u);
    ASSERT_EQ(constructs.size(), 2u);
    EXPECT_EQ((std::vector<uint32_t>{constructs[0][1], constructs[0][7], constructs[0][11]}),
              (std::vector<uint32_t>{2944, 0x253bc6, 0x108d70}));
    EXPECT_EQ((std::vector<uint32_t>{constructs[1][1], constructs[1][7], constructs[1][11]}),
              (std::vector<uint32_t>{252, 0x253be2, 0x1092c0}));
}

// Loading at 75: discarded array, legacy heights and legacy records; 82: only the
// discarded array; 83: none. Visiting at 83: the four visited fields after the grid size.
TEST_F(HeightGridActorTest, SerialiserGates) {
    struct Case {
        uint32_t version;
        uint32_t mode;  // 0 visiting, 16 loading, 20 saving
        bool discarded, heights, legacy;
    } cases[] = {
        {75, 16, true, true, true}, {82, 16, true, false, false}, {83, 16, false, false, false},
        {81, 20, true, false, true}, {83, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " mode " << c.mode);
        const uint32_t a = Actor();
        const uint32_t ar = Archive(c.mode == 16);
        WriteWords(ar + 4, {c.version});
        if (c.mode == 20) WriteWords(ar + 20, {1});
        trace.clear();
        CallThiscall(kSerialize, a, {ar});
        std::vector<ArchiveOp> want = {{0x1056e0, a + 2120}, {0xb2190, a + 2132}, {1, a + 2152, 4}, {1, a + 2156, 4},
                                       {0x105810, a + 2160}};
        if (c.discarded) want.push_back({0x105be0, 0});  // the local array: its address checked below
        want.insert(want.end(), {{0xf8450, a + 2172}, {0xf8450, a + 2220}});
        if (c.heights) want.push_back({0x646b0, a + 2292});
        want.insert(want.end(), {{1, a + 2144, 4}, {1, a + 2148, 4}});
        if (c.mode == 0) want.insert(want.end(), {{6, a + 2268}, {0x105970, a + 2272}, {1, a + 2284, 4}, {6, a + 2288}});
        if (c.legacy) {
            for (uint32_t k = 0; k < 16; ++k) {
                const uint32_t r = a + 2304 + 40 * k;
                want.insert(want.end(), {{6, r + 8}, {1, r + 24, 4}, {1, r + 16, 4}, {1, r + 12, 4}, {1, r + 20, 4},
                                         {0x31a60, r + 28}, {6, r + 4}, {1, r, 4}});
            }
        }
        if (c.discarded) {
            ASSERT_GT(ops.size(), 5u);
            const uint32_t local = ops[5].a;
            want[5].a = local;
            // Destroyed after it was read, and never the actor's.
            EXPECT_NE(std::find(trace.begin(), trace.end(), Step{0x105b30, local}), trace.end());
            EXPECT_TRUE(local < a || local >= a + kActorBytes);
        }
        EXPECT_EQ(ops, want);
        EXPECT_EQ(trace.front(), (Step{0x69570, a, ar}));
        EXPECT_EQ(ReadGuestU32(a + 2288), c.mode == 16 ? 0xAC000000u + 1080 : 0xAC000000u + 2288);
    }
}

// Each array serialiser returns the archive that the call after it takes; the other calls
// take the argument. Each stand-in returns its own copy of the archive, so a call that keeps
// the argument, or keeps a returned archive past its next call, names the wrong one.
TEST_F(HeightGridActorTest, ArraySerialisersHandTheirArchiveToTheNextCall) {
    const uint32_t a = Actor();
    const uint32_t ar = Archive(false);
    WriteWords(ar + 4, {75});
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // (routine or slot, archive)
    std::map<uint32_t, uint32_t> returned;
    for (uint32_t r : {0x1056e0u, 0xb2190u, 0x105810u, 0x105be0u, 0x646b0u, 0x105970u}) {
        returned[r] = AllocData(64);
        WriteWords(returned[r], {vtable});
        WriteWords(returned[r] + 4, {75});
    }
    std::vector<uint32_t> return_addresses, discarded_words;
    for (uint32_t r : {0x1056e0u, 0xb2190u, 0x105810u, 0x105be0u, 0x646b0u, 0x105970u, 0xf8450u, 0x31a60u})
        Fake(r, Cdecl(2, [&, r](GuestContext* c, const std::vector<uint32_t>& v) {
                 calls.push_back({r, v[0]});
                 return_addresses.push_back(ReadGuestU32(c->esp));
                 if (r == 0x105be0) discarded_words = ReadWords(v[1], 3);
                 return returned.count(r) ? returned[r] : v[0];
             }));
    Fake(0x105b30, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             calls.push_back({0x105b30, 0});
             return c->ecx;
         }));
    for (uint32_t slot : {1u, 6u})
        WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(slot == 1 ? 2 : 1, [&, slot](GuestContext* c, const std::vector<uint32_t>&) {
                       calls.push_back({slot, c->ecx});
                       return_addresses.push_back(ReadGuestU32(c->esp));
                       return c->ecx;
                   }))});
    // What the stack held before: the discarded array's record is cleared, not found empty.
    for (uint32_t w = kStackTop - 0x400; w < kStackTop; w += 4) WriteGuestU32(w, 0xDEADBEEF);
    CallThiscall(kSerialize, a, {ar});
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x1056e0, ar}, {0xb2190, returned[0x1056e0]}, {1, returned[0xb2190]}, {1, ar},
        {0x105810, ar}, {0x105be0, returned[0x105810]}, {0x105b30, 0}, {0xf8450, ar}, {0xf8450, ar},
        {0x646b0, ar}, {1, returned[0x646b0]}, {1, ar},
        {6, ar}, {0x105970, ar}, {1, returned[0x105970]}, {6, ar}};
    for (uint32_t k = 0; k < 16; ++k)
        want.insert(want.end(), {{6, ar}, {1, ar}, {1, ar}, {1, ar}, {1, ar}, {0x31a60, ar}, {6, ar}, {1, ar}});
    EXPECT_EQ(calls, want);
    // The discarded array starts empty; every call returns inside the routine (up to its
    // funclets).
    EXPECT_EQ(discarded_words, std::vector<uint32_t>(3, 0));
    for (uint32_t r : return_addresses) EXPECT_TRUE(r > kSerialize && r < 0x10825c) << std::hex << r;
}

// An exception passing the serialiser gains its name; one passing the discarded array's
// serialiser destroys that local array first (and only that one), then gains the name.
TEST_F(HeightGridActorTest, SerialiserGuardAndTheDiscardedArraysUnwind) {
    const uint32_t a = Actor();
    const uint32_t ar = Archive(true);
    WriteWords(ar + 4, {82});
    Fake(0x1056e0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& v) {
             PassHostGuardsAt(c, 0x1056e0);
             return v[0];
         }));
    ExpectGuardedRoutinesNameThemselves({{"serialise", 0x253868, 0x1056e0, [&] { CallThiscall(kSerialize, a, {ar}); }}});

    uint32_t local = 0;
    std::vector<Step> released_in_pass;
    Fake(0x105be0, Cdecl(2, [&](GuestContext* c, const std::vector<uint32_t>& v) {
             local = v[1];
             trace.clear();
             history.clear();
             PassHostGuards(c, false, true);
             released_in_pass = trace;
             return v[0];
         }));
    CallThiscall(kSerialize, a, {ar});
    ASSERT_NE(local, 0u);
    EXPECT_EQ(released_in_pass, (std::vector<Step>{{0x105b30, local}}));
    ExpectLines(history, {{0x229994, 0x253868}});
}

}  // namespace TW_TEST_FILE_ID
