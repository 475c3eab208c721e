// The constructors (the shared tables built once, the clamp table against its formula,
// each class's defaults over memory that shows every byte written) and the destructor
// chains with the deleting destructors and the element array's destructor.
#include <cstring>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Runs the guest constructors and destructors of the texture classes over prefilled memory, with
// the base class, the virtual destroy and the allocator's free replaced by recorders. Constructor
// tests compare the bytes that were written and those left alone. Destructor tests compare the
// order of the recorded steps, and one of them also reads the exception chain at each step. The
// flag at kBuilt decides whether a constructor fills the shared tables, so each test starts with
// it at 0 or sets it to 1.
constexpr uint32_t kBuilt = 0x4495d8, kIndex = 0x449478;

struct ConstructionTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(0x10ba50, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 base_constructs.push_back(c->ecx);
                 // Read while the base constructor runs, this is the word behind the handler in
                 // the innermost exception registration. Both plane constructors must show the
                 // same one.
                 guard_names.push_back(ReadGuestU32(ReadGuestU32(c->fs_base) + 8));
                 WriteWords(c->ecx, {0x23f168});
                 return c->ecx;
             }));
        // The result is returned on the x87 stack, not in eax, so this fake works on the context
        // directly and pops its own return address.
        Fake(0x13430, [](GuestContext* c) {
            guest::FpuPush(c, 0.25);
            c->esp += 4;
        });
        Fake(0x134e0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return ++rand_calls; }));
        Fake(0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // A destructor stores its own class's vtable before it destroys, so the vtable
                 // found in the object at this moment tells which level of the chain is running.
                 chain.push_back({0x36cb0, ReadGuestU32(c->ecx)});
                 return 0u;
             }));
        Fake(0x64290, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 chain.push_back({0x64290, c->ecx});
                 return 0u;
             }));
        // The allocator's free records the block and the byte count that mem_free_guarded
        // was given (its frame's second argument).
        const uint32_t allocator = AllocData(4), vtable = AllocData(12);
        WriteWords(vtable, {0xDEAD0000, 0xDEAD0001, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                return chain.push_back({a[0], ReadGuestU32(c->ebp + 12)}), 0u;
                            }))});
        WriteWords(allocator, {vtable});
        WriteWords(0x2961a0, {allocator});
        WriteFloat(0x23f7b8, 0.0123f);
        WriteFloat(0x254c5c, 1.5f);
        WriteFloat(0x253c9c, 99.0f);
        WriteFloat(0x254c58, 101.0f);
        WriteWords(kBuilt, {0});
    }
    // Bytes that a constructor leaves alone still read 0xCD afterwards: a word of 0xCDCD0000 means
    // that its two low bytes were cleared and the upper two were not touched.
    uint32_t Memory(uint32_t bytes) {
        uint32_t m = AllocData(bytes);
        std::vector<uint8_t> fill(bytes, 0xCD);
        WriteBytes(m, fill.data(), bytes);
        return m;
    }
    std::vector<uint32_t> base_constructs, guard_names;
    std::vector<std::pair<uint32_t, uint32_t>> chain;
    uint32_t rand_calls = 0;
};

// The extra 1 stops at entry 768, so the ramp pauses there. Entry 767 gives 383 + 1 = 384 and
// entry 768 gives 384 + 0, both 128 after 256 is taken off; entries 766 to 769 are all 128. Up to
// 511 the result is 0, from 1022 on it is 255.
uint8_t ClampEntry(uint32_t i) {
    const uint32_t s = i / 2 + (i < 768 ? 1 : 0);
    return static_cast<uint8_t>(s < 256 ? 0 : s < 511 ? s - 256 : 255);
}

TEST_F(ConstructionTest, PlaneTexturesGetTheClampTableAndTheTablesAreBuiltOnce) {
    const uint32_t a = Memory(4872), b = Memory(4880);
    // The word must end as 0x1000000D: the constructor adds bits 2 and 3 and keeps those already
    // set.
    WriteWords(a + 144, {0x10000001});
    EXPECT_EQ(CallCdecl(0x1195c0, {a}), a);
    EXPECT_EQ(rand_calls, 512u);
    // A value planted between the two constructions. A second build of the tables would show here
    // as well as in the draw count, which must stay at 512.
    WriteWords(kIndex, {0x5C});
    EXPECT_EQ(CallCdecl(0x1195d0, {b}), b);
    EXPECT_EQ(rand_calls, 512u);
    EXPECT_EQ(ReadWords(kIndex, 1)[0], 0x5Cu);
    EXPECT_EQ(base_constructs, (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(guard_names, (std::vector<uint32_t>{0x255288, 0x255288}));
    for (uint32_t t : {a, b})
        for (uint32_t i = 0; i < 1536; ++i) ASSERT_EQ(ReadGuestU8(t + 3324 + i), ClampEntry(i)) << i;
    for (auto [i, want] : {std::pair<uint32_t, uint8_t>{511, 0}, {512, 1}, {514, 2}, {766, 128}, {767, 128}, {768, 128},
                           {769, 128}, {770, 129}, {1021, 254}, {1022, 255}})
        EXPECT_EQ(ReadGuestU8(a + 3324 + i), want) << i;
    EXPECT_EQ(ReadWords(a, 1)[0], 0x255358u);
    EXPECT_EQ(ReadWords(b, 1)[0], 0x2553e0u);
    EXPECT_EQ(ReadWords(a + 144, 1)[0], 0x1000000Du);
    EXPECT_EQ(ReadWords(a + 220, 2), (std::vector<uint32_t>{0, 0xCDCD0000}));
    // The byte just below the clamp table must be untouched. The table's 1536 bytes start at 3324
    // and end before 4860, where the next cleared byte sits.
    EXPECT_EQ(ReadGuestU8(a + 3323), 0xCD);
    EXPECT_EQ(ReadWords(a + 4860, 3), (std::vector<uint32_t>{0xCDCDCD00, 0xFFFFFFFF, 0xCDCDCDCD}));
    EXPECT_EQ(ReadWords(b + 4868, 3), (std::vector<uint32_t>{0xCDCDCDCD, 0, 0}));
}

TEST_F(ConstructionTest, ElementAndWarpTexturesGetTheirDefaults) {
    // With the flag already set the constructors skip the tables, which the draw count of 0
    // confirms below.
    WriteWords(kBuilt, {1});
    const uint32_t e = Memory(1304), w = Memory(296);
    EXPECT_EQ(CallCdecl(0x1195b0, {e}), e);
    EXPECT_EQ(ReadWords(e, 1)[0], 0x2552d0u);
    EXPECT_EQ(ReadWords(e + 256, 4), (std::vector<uint32_t>{0, 0, 0, 0xFFFFFFFF}));
    EXPECT_EQ(ReadWords(e + 224, 1)[0], 0xCDCD0000u);
    EXPECT_EQ(ReadWords(e + 1300, 1)[0], 0xCDCDCD01u);
    EXPECT_EQ(CallCdecl(0x1195e0, {w}), w);
    EXPECT_EQ(ReadWords(w, 1)[0], 0x255468u);
    EXPECT_EQ(ReadWords(w + 244, 13), (std::vector<uint32_t>{0xCDCDCDCD, 0, 0xCDCDCDCD, 0xCDCDCDCD, 0xCDCDCDCD,
                                                             0xCDCDCDCD, 0xCDCDCDCD, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 1}));
    EXPECT_EQ(rand_calls, 0u);
    // Memory 0 constructs nothing and leaves eax as it was.
    base_constructs.clear();
    for (uint32_t entry : {0x1195b0u, 0x1195c0u, 0x1195d0u, 0x1195e0u}) {
        // Each entry gets its own value in eax, so a result left over from the call before cannot
        // pass.
        ctx.eax = 0xEA000000u | entry;
        EXPECT_EQ(CallCdecl(entry, {0}), 0xEA000000u | entry) << std::hex << entry;
    }
    EXPECT_TRUE(base_constructs.empty());
}

TEST_F(ConstructionTest, DestructorChainsAndDeletingDestructors) {
    using Chain = std::vector<std::pair<uint32_t, uint32_t>>;
    const uint32_t t = Memory(296);
    EXPECT_EQ(CallThiscall(0x119530, t, {0}), t);
    EXPECT_EQ(chain, (Chain{{0x36cb0, 0x255468}, {0x36cb0, 0x255178}, {0x64290, t}}));
    chain.clear();
    EXPECT_EQ(CallThiscall(0x119530, t, {0xFFFFFFFE}), t);  // only bit 0 returns the memory
    EXPECT_EQ(chain, (Chain{{0x36cb0, 0x255468}, {0x36cb0, 0x255178}, {0x64290, t}}));
    chain.clear();
    EXPECT_EQ(CallThiscall(0x119530, t, {0xFFFFFF01}), t);
    EXPECT_EQ(chain, (Chain{{0x36cb0, 0x255468}, {0x36cb0, 0x255178}, {0x64290, t}, {t, 296}}));
    struct Row {
        uint32_t delete_entry, bytes;
        std::vector<uint32_t> vtables;
    } rows[] = {{0x118f40, 228, {0x255178}},
                {0x118fc0, 4868, {0x255200, 0x255178}},
                {0x119260, 4872, {0x255358, 0x255200, 0x255178}},
                {0x1193a0, 4880, {0x2553e0, 0x255200, 0x255178}}};
    // The first vtable is the class's own and the last is the family base's. The byte count given
    // to the free must be the whole object's size, whichever parents' destructors ran before it.
    for (const Row& r : rows) {
        chain.clear();
        CallThiscall(r.delete_entry, t, {1});
        Chain want;
        for (uint32_t v : r.vtables) want.push_back({0x36cb0, v});
        want.push_back({0x64290, t});
        want.push_back({t, r.bytes});
        EXPECT_EQ(chain, want) << std::hex << r.delete_entry;
    }
}

// While each destructor runs the virtual destroy, its parent's destructor waits on the
// chain as an unwind action {routine, this}; the element texture's array destructor waits
// inside it, and only the parent's while the array goes. The array destructor's own frame
// names a handler that passes exceptions on.
TEST_F(ConstructionTest, DestructorsHoldTheirUnwindActionsWhileTheyDestroy) {
    using Actions = std::vector<std::vector<uint32_t>>;
    Actions seen;
    // Walks the chain outward from the innermost registration, up to 16 deep, until a 0 or -1
    // link. A handler of 0x10fe0 marks an unwind action, so the two words behind it, the routine
    // and its object, are added too.
    auto registrations = [this](GuestContext* c) {
        std::vector<uint32_t> found;
        uint32_t r = ReadGuestU32(c->fs_base);
        for (int i = 0; i < 16 && r != 0 && r != 0xFFFFFFFF; ++i, r = ReadGuestU32(r)) {
            const uint32_t handler = ReadGuestU32(r + 4);
            found.push_back(handler);
            if (handler == 0x10fe0) {
                found.push_back(ReadGuestU32(r + 8));
                found.push_back(ReadGuestU32(r + 12));
            }
        }
        return found;
    };
    Fake(0x36cb0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             auto r = registrations(c);
             r.insert(r.begin(), ReadGuestU32(c->ecx));
             seen.push_back(r);
             return 0u;
         }));
    Fake(0x64290, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             auto r = registrations(c);
             r.insert(r.begin(), 0x64290);
             seen.push_back(r);
             return 0u;
         }));
    Fake(0x303e0, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>&) {
             auto r = registrations(c);
             r.insert(r.begin(), 0x303e0);
             seen.push_back(r);
             return 0u;
         }));
    const uint32_t t = Memory(4880);
    // The element destructor reads an array at +256, and the 0xCD fill would look like a huge one.
    WriteWords(t + 256, {0, 0, 0});
    struct Row {
        uint32_t destructor;
        Actions want;
    } rows[] = {
        {0x118ee0, {{0x255178, 0x10fe0, 0x64290, t}, {0x64290}}},
        {0x118f70, {{0x255200, 0x10fe0, 0x118ee0, t}, {0x255178, 0x10fe0, 0x64290, t}, {0x64290}}},
        {0x119290, {{0x255358, 0x10fe0, 0x118f70, t}, {0x255200, 0x10fe0, 0x118ee0, t}, {0x255178, 0x10fe0, 0x64290, t},
                    {0x64290}}},
        {0x1193d0, {{0x2553e0, 0x10fe0, 0x118f70, t}, {0x255200, 0x10fe0, 0x118ee0, t}, {0x255178, 0x10fe0, 0x64290, t},
                    {0x64290}}},
        {0x119560, {{0x255468, 0x10fe0, 0x118ee0, t}, {0x255178, 0x10fe0, 0x64290, t}, {0x64290}}},
        {0x119110, {{0x2552d0, 0x10fe0, 0x118bd0, t + 256, 0x10fe0, 0x118ee0, t},
                    {0x303e0, 0x10fb0, 0x10fe0, 0x118ee0, t},
                    {0x255178, 0x10fe0, 0x64290, t},
                    {0x64290}}},
    };
    for (const Row& r : rows) {
        seen.clear();
        CallThiscall(r.destructor, t);
        EXPECT_EQ(seen, r.want) << std::hex << r.destructor;
    }
}

TEST_F(ConstructionTest, TheElementTextureFreesItsArrayBetweenDestroyAndParent) {
    std::vector<std::vector<uint32_t>> removes;
    Fake(0x303e0, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             removes.push_back({c->ecx, a[0], a[1], a[2]});
             chain.push_back({0x303e0, c->ecx});
             return 0u;
         }));
    const uint32_t t = Memory(1304);
    // The maximum of 5 must also end as 0, although there is no storage to give back. The removal
    // still runs, with index 0, count 0 and element size 8.
    WriteWords(t + 256, {0, 0, 5});   // an empty array: nothing to free
    CallThiscall(0x1190e0, t, {0});
    EXPECT_EQ(removes, (std::vector<std::vector<uint32_t>>{{t + 256, 0, 0, 8}}));
    EXPECT_EQ(ReadWords(t + 256, 3), (std::vector<uint32_t>{0, 0, 0}));
    using Chain = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(chain, (Chain{{0x36cb0, 0x2552d0}, {0x303e0, t + 256}, {0x36cb0, 0x255178}, {0x64290, t}}));
}

}  // namespace TW_TEST_FILE_ID
