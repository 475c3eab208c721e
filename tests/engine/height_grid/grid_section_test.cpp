// The grid section class over a recording archive and stand-ins of its base class, the
// stream classes and the arrays: construction with both streams (classes registered on
// demand, a failed allocation stores 0), the loader's constructor at 0, destruction and
// deletion, the serialiser at versions 69, 75 and 76 and when visiting, and the mask entry
// array's round trip.
#include "recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConstruct = 0x108df0, kInternalConstruct = 0x1092c0, kDestroy = 0x109250, kDelete = 0x109220,
                   kSerialize = 0x108fa0, kMaskSerialize = 0x108c10, kMaskDestroy = 0x108d80;
enum Callee : uint32_t {
    kBaseConstruct = 0x610a0, kBaseSerialize = 0xe2e80, kBaseDestroy = 0x5f6c0, kRootConstruct = 0x36b00,
    kObjectAllocate = 0x3e480, kConditionalDestroy = 0x36cb0, kBytesSerialize = 0x64030, kRecord32 = 0x1026b0,
    kEntryBytesDestroy = 0x104cf0,
};
constexpr uint32_t kVertexGlobal = 0x448c44, kColourGlobal = 0x448c3c;

struct GridSectionTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        // Both class pointers start at 0, so the first construction has to register the classes
        // itself.
        for (uint32_t g : {kVertexGlobal, kColourGlobal}) WriteWords(g, {0});
        // The constructor reads this word and passes it on as the sixth allocation argument; the
        // distinctive value lets the test recognise it there.
        WriteWords(0x296194, {0xE7707DE7});
        auto move = [this](uint32_t address, uint32_t size) { MoveBytes(address, size); };
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this, move](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({6, a[0]});
                       move(a[0], 4);
                       return c->ecx;
                   }))});
        for (uint32_t r : std::initializer_list<uint32_t>{kBaseConstruct, kRootConstruct, kConditionalDestroy, kBaseDestroy, kEntryBytesDestroy})
            Fake(r, Stdcall(0, [this, r](GuestContext* c, const std::vector<uint32_t>&) {
                     trace.push_back({r, c->ecx});
                     return c->ecx;
                 }));
        // The codes 40, 41 and 42 mark plain routines in the same list as the archive's slot
        // numbers, so one comparison checks the order of both kinds.
        Fake(kBaseSerialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ops.push_back({40, c->ecx});
                 return 0u;
             }));
        Fake(kBytesSerialize, Cdecl(2, [this, move](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({41, a[1]});
                 move(a[1], 12);  // the byte array's three words stand for its contents
                 return a[0];
             }));
        // No expected list contains 42: the layer array is empty wherever it is serialised here,
        // so a record call would make the comparison fail.
        Fake(kRecord32, Cdecl(2, [this, move](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({42, a[1]});
                 move(a[1], 32);
                 return a[0];
             }));
        Fake(kObjectAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 allocations.push_back(a);
                 if (fail_allocation) return 0u;
                 // 72 bytes just cover the last words checked, three from offset 60. The fill
                 // makes unwritten fields visible: offset 44 holds 0xA000002C until the
                 // constructor stores a size there.
                 const uint32_t object = AllocData(72);
                 for (uint32_t i = 0; i < 72; i += 4) WriteWords(object + i, {0xA0000000u + i});
                 return object;
             }));
        for (uint32_t t : {0x253aacu, 0x253b64u, 0x253a98u, 0x229994u, 0x2298e0u, 0x2537bcu}) WriteText(t, "name");
    }
    // Every word holds 0x5E000000 plus its own offset, so a field the routine left alone can be
    // told from one it wrote: offset 92 reads 0x5E00005C if untouched.
    uint32_t Section() {
        const uint32_t s = AllocData(252);
        for (uint32_t i = 0; i < 252; i += 4) WriteWords(s + i, {0x5E000000u + i});
        return s;
    }
    // One logged call: the routine's address and its this pointer. The defaulted comparison is
    // what lets whole traces be compared and single steps be searched for.
    struct Step {
        uint32_t routine, self, arg = 0;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> trace;
    std::vector<std::vector<uint32_t>> allocations;
    bool fail_allocation = false;
};

TEST_F(GridSectionTest, ConstructionWithStreams) {
    FakeClass(kVertexGlobal, 0xe9140, 0xe6630);
    FakeClass(kColourGlobal, 0xe8fe0, 0xe6410);
    const uint32_t s = Section();
    EXPECT_EQ(CallThiscall(kConstruct, s, {0x0E0, 0xC01, 0xB0B, 15, 16}), s);
    EXPECT_EQ(ReadGuestU32(s), 0x253af0u);
    // These six words are two empty arrays of three words each, at 96 and 108.
    EXPECT_EQ(ReadWords(s + 96, 6), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(ReadGuestU32(s + 120), 0x0E0u);
    // The arguments are not stored in call order: the fourth and fifth (15, 16) land at 220 and
    // 224, ahead of the second and third at 228 and 232.
    EXPECT_EQ(ReadWords(s + 220, 4), (std::vector<uint32_t>{15, 16, 0xC01, 0xB0B}));
    EXPECT_EQ(ReadGuestU32(s + 92), 0x5E00005Cu);  // untouched
    // Each class takes two calls, the second receiving the pointer that the global holds by then;
    // the vertex class is finished before the colour class begins.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0xe9140, 0x230498}, {0xe6630, ReadGuestU32(kVertexGlobal)},
                                                                 {0xe8fe0, 0x230498}, {0xe6410, ReadGuestU32(kColourGlobal)}}));
    ASSERT_EQ(allocations.size(), 2u);
    // The section itself is the second argument of the allocation.
    EXPECT_EQ(allocations[0], (std::vector<uint32_t>{ReadGuestU32(kVertexGlobal), s, 0, 0, 0, 0xE7707DE7, 0}));
    EXPECT_EQ(allocations[1][0], ReadGuestU32(kColourGlobal));
    struct Want {
        uint32_t slot, vtable, size, code;
    } wants[] = {{84, 0x250e68, 40, 5}, {88, 0x249b40, 4, 2}};
    for (const Want& w : wants) {
        const uint32_t stream_object = ReadGuestU32(s + w.slot);
        ASSERT_NE(stream_object, 0u);
        EXPECT_EQ(ReadGuestU32(stream_object), w.vtable);
        EXPECT_EQ(ReadWords(stream_object + 44, 3), (std::vector<uint32_t>{w.size, 0, w.code}));
        EXPECT_EQ(ReadGuestU8(stream_object + 56), 0u);
        EXPECT_EQ(ReadWords(stream_object + 60, 3), std::vector<uint32_t>(3, 0));
        // The search accepts the root constructor's call anywhere in the trace, so its order
        // against the other steps is not fixed here.
        EXPECT_NE(std::find(trace.begin(), trace.end(), Step{kRootConstruct, stream_object}), trace.end());
    }
    // Classes registered already, allocation failing: both pointers 0, no registration.
    calls.clear();
    // The globals keep their values from the first construction, so only the allocation differs
    // now. The constructor must not initialise fields through the 0 it gets back.
    fail_allocation = true;
    const uint32_t t = Section();
    CallThiscall(kConstruct, t, {1, 2, 3, 4, 5});
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadWords(t + 84, 2), (std::vector<uint32_t>{0, 0}));
}

TEST_F(GridSectionTest, LoaderConstructorDestroyAndDelete) {
    // On a null address the routine returns without setting eax, so the caller sees whatever was
    // there before; the marker makes that visible.
    ctx.eax = 0xEAEAEAEA;
    EXPECT_EQ(CallCdecl(kInternalConstruct, {0}), 0xEAEAEAEAu);
    EXPECT_TRUE(trace.empty());
    const uint32_t s = Section();
    EXPECT_EQ(CallCdecl(kInternalConstruct, {s}), s);
    EXPECT_EQ(ReadGuestU32(s), 0x253af0u);
    EXPECT_EQ(ReadWords(s + 84, 2), (std::vector<uint32_t>{0x5E000054, 0x5E000058}));  // no streams
    EXPECT_EQ(ReadWords(s + 96, 6), std::vector<uint32_t>(6, 0));

    // The section's memory freed through the allocator only with bit 0.
    heap_blocks[s] = 252;
    // Flags 0 must run first, since it leaves the block allocated for the second pass. The extra
    // 0x10 shows that bit 0 alone decides: 0x10 is nonzero and still must not free.
    for (uint32_t flags : {0u, 1u}) {
        trace.clear();
        allocator_calls.clear();
        // The vtable word is spoiled so that the later check proves the destructor stores its own
        // again.
        WriteWords(s, {0x0DDC0DE});
        EXPECT_EQ(CallThiscall(kDelete, s, {flags | 0x10}), s);
        EXPECT_EQ(ReadGuestU32(s), 0x253af0u);
        // No entry destructor appears, because the loader's constructor left both arrays empty.
        EXPECT_EQ(trace, (std::vector<Step>{{kConditionalDestroy, s}, {kBaseDestroy, s}}));
        EXPECT_EQ(heap_blocks.count(s), flags ? 0u : 1u);
    }
}

// Version 69: no masks; 75: the old reference and the layer records, no stream references;
// 76: masks and the colour stream only; visiting at 76: everything.
TEST_F(GridSectionTest, SerialiserVersionGates) {
    struct Case {
        uint32_t version;
        bool visiting;
        bool old_reference, layers, masks, colour, vertex;
    } cases[] = {
        {69, false, true, true, false, false, false},
        {75, false, true, true, true, false, false},
        {76, false, false, false, true, true, false},
        {76, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " visiting " << c.visiting);
        const uint32_t s = Section();
        // Both arrays must be emptied by hand, as the marker fill would otherwise be taken for a
        // data pointer and a huge count.
        WriteWords(s + 96, {0, 0, 0});
        WriteWords(s + 108, {0, 0, 0});
        const uint32_t ar = Archive(false);
        WriteWords(ar + 4, {c.version});
        // Without this bit the serialiser takes the archive as visiting and passes over the
        // version gates for the references and layers.
        if (!c.visiting) WriteWords(ar + 20, {0x20});
        CallThiscall(kSerialize, s, {ar});
        std::vector<ArchiveOp> want = {{40, s}, {6, s + 120}};
        if (c.old_reference) want.push_back({6, s + 92});
        for (uint32_t off : {220u, 224u, 228u, 232u}) want.push_back({1, s + off, 4});
        // An empty array still produces two operations: slot 5 with its used and reserved bytes,
        // both 0, then the count at the array's second word, 100 for the array at 96.
        if (c.layers) want.insert(want.end(), {{5, 0, 0}, {kCompact, s + 100, 0}});
        // 24 words from 124 end at 219, directly before the four values at 220 that were already
        // written above.
        for (uint32_t i = 0; i < 24; ++i) want.push_back({1, s + 124 + 4 * i, 4});
        if (c.masks) want.insert(want.end(), {{5, 0, 0}, {kCompact, s + 112, 0}});
        // The colour stream at 88 comes before the vertex stream at 84, the reverse of their order
        // in memory.
        if (c.colour) want.push_back({6, s + 88});
        if (c.vertex) want.push_back({6, s + 84});
        EXPECT_EQ(ops, want);
    }
}

// Saved and loaded back: each entry's light reference then its bytes; the load empties the
// old entries first and reserves exactly the count; a count of 0 leaves max 0.
TEST_F(GridSectionTest, MaskArrayRoundTrip) {
    for (uint32_t n : {0u, 2u}) {
        SCOPED_TRACE(n);
        // The maximum is one above the count so the two can be told apart: for n = 2 slot 5 must
        // report 32 bytes used and 48 reserved.
        const uint32_t source = MakeArray(n ? AllocData(16 * n) : 0, n, n + 1);
        // An entry is 16 bytes: the reference word, then the byte array's three words from offset
        // 4.
        for (uint32_t i = 0; i < n; ++i)
            WriteWords(ReadGuestU32(source) + 16 * i, {0x1A000 + i, 0xB0000 + i, 3 + i, 7 + i});
        uint32_t ar = Archive(false);
        EXPECT_EQ(CallCdecl(kMaskSerialize, {ar, source}), ar);
        std::vector<ArchiveOp> want = {{5, 16 * n, 16 * (n + 1)}, {kCompact, source + 4, n}};
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = ReadGuestU32(source) + 16 * i;
            want.insert(want.end(), {{6, e}, {41, e + 4}});
        }
        EXPECT_EQ(ops, want);

        const uint32_t old = AllocData(32);
        heap_blocks[old] = 32;
        const uint32_t target = MakeArray(old, 2, 2);
        trace.clear();
        ar = Archive(true);
        CallCdecl(kMaskSerialize, {ar, target});
        // Both old entries are destroyed even when the stored count is 0, and the destructor
        // receives the entry's start, not the address of its byte array.
        EXPECT_EQ(trace, (std::vector<Step>{{kEntryBytesDestroy, old}, {kEntryBytesDestroy, old + 16}}));
        // The source's spare room is not carried over: saved with count 2 and maximum 3, the array
        // comes back with 2 and 2.
        EXPECT_EQ(ReadWords(target + 4, 2), (std::vector<uint32_t>{n, n}));
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(ReadWords(ReadGuestU32(target) + 16 * i, 4),
                      (std::vector<uint32_t>{0x1A000 + i, 0xB0000 + i, 3 + i, 7 + i}));
        // The load consumed exactly what the save wrote, with nothing left over.
        EXPECT_EQ(cursor, stream.size());
    }
}

// A load passes the archive that the light reference's slot returns to the bytes' serialiser;
// a stored count of -1 ends the load naming the routine.
TEST_F(GridSectionTest, MaskArrayLoadTakesTheReferenceSlotsArchive) {
    const uint32_t other = AllocData(64);
    WriteWords(other, {vtable});
    std::vector<uint32_t> byte_archives;
    // This slot returns a different archive from the one it was called on, so the log shows which
    // of the two the next call was given.
    WriteWords(vtable + 24, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   WriteWords(a[0], {0x1A000});
                   return other;
               }))});
    std::vector<std::vector<uint32_t>> byte_arrays;  // each entry's byte array as the load hands it on
    Fake(kBytesSerialize, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             byte_archives.push_back(a[0]);
             byte_arrays.push_back(ReadWords(a[1], 3));
             return a[0];
         }));
    stream.clear();
    Put32(stream, 2);
    // The old storage holds stale words, which the reallocation keeps: each appended entry's
    // byte array is zeroed before the bytes are read into it.
    const uint32_t stale = AllocData(64);
    for (uint32_t o = 0; o < 64; o += 4) WriteWords(stale + o, {0x57A1E000u + o});
    heap_blocks[stale] = 64;
    // Count 0 with room for four entries: there is nothing to destroy, yet the storage is full of
    // old words.
    const uint32_t ar = Archive(true), target = MakeArray(stale, 0, 4);
    EXPECT_EQ(CallCdecl(kMaskSerialize, {ar, target}), ar);
    EXPECT_EQ(byte_archives, (std::vector<uint32_t>{other, other}));
    EXPECT_EQ(byte_arrays, std::vector<std::vector<uint32_t>>(2, {0, 0, 0}));

    // In this style the death test's child process runs the test again from its start instead of
    // continuing from a fork.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    stream.clear();
    Put32(stream, 0xFFFFFFFF);
    const uint32_t refused = Archive(true);
    EXPECT_DEATH(CallCdecl(kMaskSerialize, {refused, MakeArray(0, 0, 0)}), "00108C10.*grid_mask_array_serialize: stored count -1");
}

// The destructor: every entry's byte array destroyed, the storage freed, the record zeroed;
// no storage, no allocator call.
TEST_F(GridSectionTest, MaskArrayDestroy) {
    const uint32_t data = AllocData(48);
    heap_blocks[data] = 48;
    const uint32_t array = MakeArray(data, 3, 3);
    allocator_calls.clear();
    CallThiscall(kMaskDestroy, array, {});
    EXPECT_EQ(trace, (std::vector<Step>{{kEntryBytesDestroy, data}, {kEntryBytesDestroy, data + 16},
                                        {kEntryBytesDestroy, data + 32}}));
    // Either sign of the release is accepted: the block reported as released, or a last allocator
    // call through slot 2.
    EXPECT_TRUE(Released(data) || (!allocator_calls.empty() && allocator_calls.back().slot == 2));
    EXPECT_EQ(ReadWords(array, 3), std::vector<uint32_t>(3, 0));
    // A maximum of 9 without storage shows that the record is reset even when there is nothing to
    // free.
    const uint32_t empty = MakeArray(0, 0, 9);
    allocator_calls.clear();
    CallThiscall(kMaskDestroy, empty, {});
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(ReadGuestU32(empty + 8), 0u);
}

}  // namespace TW_TEST_FILE_ID
