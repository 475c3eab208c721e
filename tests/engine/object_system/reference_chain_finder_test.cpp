// The reference-chain finder over fake object graphs: the real walk of the garbage
// collection, the real finder operation, object map, array copies and storage.
#include <gtest/gtest.h>

#include "object_graph_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFindChain = 0x3e2c0, kFinderConstruct = 0x3d370, kFinderVtable = 0x234928;
// An object with this flag starts a walk just as a rooted one does, so a test can choose either
// way to make an object reachable.
constexpr uint32_t kKept = 0x4000000;

struct ReferenceChainTest : ObjectGraphFixture {
    void SetUp() override {
        ObjectGraphFixture::SetUp();
        uint32_t other = FakeAt(Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
        // Slot 6, at byte offset 24, is the real operation on one object reference; the other
        // seven slots share a fake that takes one argument and returns ecx.
        WriteWords(kFinderVtable, {other, other, other, other, other, other, 0x3d520, other});
        Fake(0x384e0, Cdecl(2, [](GuestContext* c, const std::vector<uint32_t>& a) {  // object_ref_array_serialize
            uint32_t data = ReadGuestU32(a[1]), n = ReadGuestU32(a[1] + 4);
            // Each element is passed by address through slot 6, so references held in arrays reach
            // the finder's real operation too.
            for (uint32_t i = 0; i < n; ++i)
                guest::CallThiscall(c, kFakeReturn, guest::VirtualTarget(a[0], 6), a[0], data + 4 * i);
            return a[0];
        }));
    }
    std::vector<uint32_t> Chain(uint32_t target) {
        // The caller supplies the three words: data, count and capacity. For an empty chain the
        // count is 0 and the last read yields an empty vector.
        uint32_t result = AllocData(12);
        EXPECT_EQ(CallCdecl(kFindChain, {result, target}), result);
        std::vector<uint32_t> words = ReadWords(result, 3);
        EXPECT_EQ(words[1], words[2]);  // a copy: capacity = count
        return ReadWords(words[0], words[1]);
    }
};

TEST_F(ReferenceChainTest, WalkStartsGiveThemselves) {
    uint32_t root = Object(u"Root"), kept = Object(u"Kept"), alone = Object(u"Alone");
    AddToRoot(root);
    SetFlags(kept, kKept);
    EXPECT_EQ(Chain(root), (std::vector<uint32_t>{root}));
    EXPECT_EQ(Chain(kept), (std::vector<uint32_t>{kept}));
    // Neither rooted nor flagged, so no walk reaches it and the chain is empty, without even the
    // target itself.
    EXPECT_EQ(Chain(alone), (std::vector<uint32_t>{}));
}

TEST_F(ReferenceChainTest, TheSmallestDepthWinsAndTheMarkIsClearedEverywhere) {
    uint32_t target = Object(u"Target"), b = Object(u"B", {target}), a = Object(u"A", {b});
    // Target is one step from the root directly and three steps through a and b, though a is
    // listed first. The 0 is a null reference amid the list, and stray refers to target but starts
    // no walk.
    uint32_t root = Object(u"Root", {a, 0, target}), stray = Object(u"Stray", {target});
    AddToRoot(root);
    SetFlags(stray, 0x10 | 0x8);
    // The mark is set beforehand on a reachable object and an unreachable one; both must end
    // without it.
    SetFlags(b, 0x10);
    EXPECT_EQ(Chain(target), (std::vector<uint32_t>{root, target}));
    EXPECT_EQ(Chain(b), (std::vector<uint32_t>{root, a, b}));
    for (uint32_t o : {target, b, a, root}) EXPECT_EQ(Flags(o) & 0x10, 0u);
    // Only 0x10 is removed: 0x18 becomes 0x8.
    EXPECT_EQ(Flags(stray), 0x8u);
    // The map's buckets are freed and the pair array released: only the results remain.
    size_t frees = 0;
    for (const AllocatorCall& c : allocator_calls) frees += c.slot == 2;
    EXPECT_GE(frees, 2u);
}

TEST_F(ReferenceChainTest, LongChainsGrowTheArray) {
    std::vector<uint32_t> links;
    uint32_t next = 0;
    // Each new link refers to the one before it and goes to the front, so links runs from head to
    // tail and next ends as the head; the first link made holds a null reference.
    for (int i = 0; i < 40; ++i) links.insert(links.begin(), next = Object(u"Link", {next}));
    SetFlags(next, kKept);
    EXPECT_EQ(Chain(links.back()), links);
}

TEST_F(ReferenceChainTest, FinderConstructorFillsTheMap) {
    uint32_t child = Object(u"Child"), root = Object(u"Root", {child});
    AddToRoot(root);
    uint32_t map = AllocData(20), finder = AllocData(60);
    WriteWords(map, {0, 0, 0, 0, 8});
    // The map is set up before the constructor runs, because construction itself performs the walk
    // that fills it.
    CallThiscall(0x38990, map);
    EXPECT_EQ(CallThiscall(kFinderConstruct, finder, {map}), finder);
    // Word 12, at offset 48, is the address of the caller's map, so the finder works on that map
    // and not on a copy.
    EXPECT_EQ(ReadWords(finder, 15),
              (std::vector<uint32_t>{kFinderVtable, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0, map, 0, 0}));
    EXPECT_EQ(serialized, (std::vector<uint32_t>{root, child}));
    EXPECT_EQ(ReadGuestU32(map + 4), 3u);  // root, child and the root class met as a class
}

TEST_F(ReferenceChainTest, GuardFunclets) {
    uint32_t frame = kStackTop - 0x400;
    EnterUntilThrow(0x3e460, frame, frame - 0x40);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[1], 0x234a48u);
    // The rethrow funclet must throw the word kept at frame - 0x18.
    WriteGuestU32(frame - 0x18, 0x7e7e7e00);
    EXPECT_EQ(ReadGuestU32(EnterUntilThrow(0x3e44c, frame, frame - 0x40).object), 0x7e7e7e00u);
}

}  // namespace TW_TEST_FILE_ID
