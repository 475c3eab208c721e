// The skeletal mesh's classes: object716 and object120 constructed over garbage, their
// serialisers' streams through fakes that record every call and hand on an archive of their
// own (the byte transfer none; the +136 array emptied only in the archive's second mode),
// destruction with the unwind actions still open at each step and deletion with flags 0
// and 1; object120's lookups with duplicate keys and its payload count; the registrations
// with their assertions and the links of object236 and actor1172_d with the root class
// registered on demand first.
#include <gtest/gtest.h>

#include "engine/engine_object/class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the entry points under test. The constructors take the memory as a cdecl
// argument, the serialisers and deleters take the object in ecx, and the two register routines are
// cdecl with one word that they pass on.
constexpr uint32_t kSerialize716 = 0xfb720, kDelete716 = 0xfbd00, kConstruct716 = 0xfbe60, kRegister716 = 0xfbf10;
constexpr uint32_t kGroupSerialize = 0xfbb60, kFindKeyed = 0xfc230, kFindGroup = 0xfc270, kPayload = 0xfc2b0,
                   kSerialize120 = 0xfc310, kConstruct120 = 0xfc3d0, kDelete120 = 0xfc3e0, kRegister120 = 0xfc4a0;
constexpr uint32_t kLink236 = 0xfcad0, kLink1172D = 0xfcbe0;
// These three are not tested themselves. The fixtures replace them with recorders, so no real
// array storage is resized, destroyed or freed.
constexpr uint32_t kRealloc = 0x30330, kConditionalDestroy = 0x36cb0, kFree = 0x11a40;

class SkeletalClassesTest : public ClassFixture {
protected:
    // One recorded call. `callee` is a guest address for a faked routine, but the bare slot number
    // (1 or 6) for a call through the archive's vtable. `archive` and `address` are filled from
    // whichever of ecx and the stack carries them for that callee. The reallocation is the
    // exception: it puts the array in `archive` and its argument in `address`.
    struct Event {
        uint32_t callee, archive, address, extra;
        // Lets whole event lists be compared at once. An expected entry written with three values
        // has `extra` 0, which is what the recorders store for calls that have no fourth value.
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
    // The word on top of the guest stack when a fake is entered, which is the return address. It
    // shows that the call came from inside the routine under test.
    std::vector<uint32_t> returns;
    std::vector<uint32_t> archives;
    uint32_t stray = 0;  // what the byte transfer leaves in eax: an archive no call may go on with
    uint32_t next_archive = 0;
    // The archive a call hands on: each call one of its own.
    uint32_t Next() { return archives[++next_archive % archives.size()]; }

    void SetUp() override {
        ClassFixture::SetUp();
        const uint32_t vtable = AllocData(64);
        for (uint32_t slot : {1u, 6u}) {
            // Slot 1 takes an address and a byte count, slot 6 an address alone. The count has to
            // be right because a stdcall routine removes its own arguments; a wrong one would
            // leave the caller's stack pointer off.
            const int args = slot == 1 ? 2 : 1;
            WriteGuestU32(vtable + 4 * slot,
                          FakeAt(Stdcall(args, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                              events.push_back({slot, c->ecx, a[0], a.size() > 1 ? a[1] : 0});
                              returns.push_back(ReadGuestU32(c->esp));
                              // eax gets `stray` here. Code that wrongly went on with this result
                              // would make its next call on `stray`, which shares the vtable, so
                              // the mistake is recorded as an event with the wrong archive.
                              return slot == 1 ? stray : Next();  // slot 1 returns no archive
                          })));
        }
        for (int i = 0; i < 7; ++i) {
            const uint32_t a = AllocData(32);
            // The last word, +20, is the mode word. It starts at 0, and the stream test of
            // object716 sets its top bit to have the +136 array emptied.
            WriteWords(a, {vtable, 0xA0A0A0A0, 0xA1A1A1A1, 25, 0, 0});
            archives.push_back(a);
        }
        stray = AllocData(32);
        WriteWords(stray, {vtable, 0xA0A0A0A0, 0xA1A1A1A1, 25, 0, 0});
        // The array serialisers (cdecl archive, array) and the parents' serialisers
        // (this-call archive) as recorders.
        for (uint32_t callee : {0x64930u, 0xfb940u, 0xf95b0u, 0xb2190u, 0xaf4b0u, 0xf8ee0u, 0xfb4c0u, 0xf9080u, 0xf9210u,
                                0xf9370u, 0xfbfd0u, 0xf8450u, 0xafcb0u})
            Fake(callee, Cdecl(2, [this, callee](GuestContext* c, const std::vector<uint32_t>& a) {
                     events.push_back({callee, a[0], a[1], 0});
                     returns.push_back(ReadGuestU32(c->esp));
                     return Next();
                 }));
        for (uint32_t callee : {0x65ab0u, 0x36fe0u})
            Fake(callee, Stdcall(1, [this, callee](GuestContext* c, const std::vector<uint32_t>& a) {
                     // The exception test sets `guard_pass_at` to this callee's address to make an
                     // exception pass here, at the parent's serialiser, which is the first faked
                     // call of both serialisers when the mode word is 0.
                     PassHostGuardsAt(c, callee);
                     events.push_back({callee, a[0], c->ecx, 0});
                     returns.push_back(ReadGuestU32(c->esp));
                     return Next();
                 }));
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Packs the array's count and capacity as they stand at the moment of the call.
                 // An expected 0 therefore proves that both were cleared beforehand; left as
                 // garbage, 0xCCCC008C and 0xCCCC0090 would pack to 0xCCCC0090.
                 events.push_back({kRealloc, c->ecx, a[0], ReadGuestU32(c->ecx + 4) << 16 | ReadGuestU32(c->ecx + 8)});
                 returns.push_back(ReadGuestU32(c->esp));
                 return 0u;
             }));
        // Fresh objects come from a base constructor that writes a vtable of its own.
        for (uint32_t base : {0x66bf0u, 0x36b00u})
            Fake(base, Stdcall(0, [base](GuestContext* c, const std::vector<uint32_t>&) {
                     // A vtable value that differs from both derived ones. If the derived
                     // constructor wrote its vtable before calling the base, or not at all, this
                     // value would remain and the vtable check would fail.
                     WriteGuestU32(c->ecx, base ^ 0xBA5E0000);
                     return c->ecx;
                 }));
        // Twelve different words, so a constructor that skips or swaps one while copying them into
        // the object is caught.
        WriteWords(0x2c51a8, {0x1D000001, 0x1D000002, 0x1D000003, 0x1D000004, 0x1D000005, 0x1D000006, 0x1D000007,
                              0x1D000008, 0x1D000009, 0x1D00000A, 0x1D00000B, 0x1D00000C});
    }
    uint32_t Garbage(uint32_t bytes) {
        const uint32_t o = AllocData(bytes + 4);
        // Each word holds its own offset, so a word that was left alone can be recognised: offset
        // 88 reads 0xCCCC0058. A zero in a constructed object must have been written.
        for (uint32_t i = 0; i < bytes; i += 4) WriteGuestU32(o + i, 0xCCCC0000 + i);
        return o;
    }
    // Both bounds are exclusive: `from` is the routine's entry, and a return address has to lie
    // after it and before `to`.
    void ExpectReturnsIn(uint32_t from, uint32_t to) {
        for (uint32_t r : returns) {
            EXPECT_GT(r, from);
            EXPECT_LT(r, to);
        }
    }
};

TEST_F(SkeletalClassesTest, FreshObjectsHaveEmptyArraysAndTheirFixedMembers) {
    const uint32_t mesh = Garbage(716);
    EXPECT_EQ(CallCdecl(kConstruct716, {mesh}), mesh);
    EXPECT_EQ(ReadGuestU32(mesh), 0x252d08u);
    // 72 bytes, six arrays of three words each, at 492, 504, 516, 528, 540 and 552. The loop below
    // covers three more, at 624, 636 and 648.
    for (uint32_t at = 492; at < 564; at += 4) EXPECT_EQ(ReadGuestU32(mesh + at), 0u) << at;
    for (uint32_t at = 624; at < 660; at += 4) EXPECT_EQ(ReadGuestU32(mesh + at), 0u) << at;
    EXPECT_EQ(ReadWords(mesh + 568, 12), ReadWords(0x2c51a8, 12));
    // The words that are not set keep the storage's content.
    for (uint32_t at : {488u, 564u, 616u, 620u, 660u, 664u, 668u, 712u}) EXPECT_EQ(ReadGuestU32(mesh + at), 0xCCCC0000 + at);

    const uint32_t anim = Garbage(120);
    EXPECT_EQ(CallCdecl(kConstruct120, {anim}), anim);
    EXPECT_EQ(ReadGuestU32(anim), 0x252dd8u);
    // Six three-word arrays with a hole: those at 40, 52, 64 and 76 end at 88, that word is
    // skipped, and two more follow at 92 and 104. The constructor must leave the hole as it found
    // it.
    for (uint32_t at = 40; at < 116; at += 4)
        EXPECT_EQ(ReadGuestU32(anim + at), at == 88 ? 0xCCCC0058u : 0u) << at;
    // The bits of the float 1.0.
    EXPECT_EQ(ReadGuestU32(anim + 116), 0x3f800000u);
    EXPECT_EQ(ReadGuestU32(anim + 36), 0xCCCC0024u);
    // Memory 0 constructs nothing.
    for (uint32_t entry : {kConstruct716, kConstruct120}) {
        // eax is primed so that an entry that returns without writing it can be told from one that
        // returns 0. The constructor here must leave even the result register alone.
        ctx.eax = 0x5EED;
        PrepareCall({0});
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 0x5EEDu);
    }
}

TEST_F(SkeletalClassesTest, Object716StreamOrderWithAndWithoutTheModeWord) {
    for (uint32_t mode : {0u, 0x80000000u}) {
        const uint32_t mesh = Garbage(716), ar = archives[0];
        // The value 0x80000000 selects the mode in which the +136 array is emptied before anything
        // is streamed.
        WriteGuestU32(ar + 20, mode);
        events.clear();
        returns.clear();
        CallThiscall(kSerialize716, mesh, {ar});
        std::vector<Event> want;
        if (mode) want.push_back({kRealloc, mesh + 136, 36, 0});
        // The members do not go in address order: +616 and +620 come before +564. Every event is
        // on `ar`, although the fakes hand on other archives, so this routine ignores what its
        // calls return, unlike the group's serialiser.
        for (const Event& e : std::vector<Event>{{0x65ab0, ar, mesh},        {0xf8ee0, ar, mesh + 492},
                                                 {0xb2190, ar, mesh + 504},  {0xfb4c0, ar, mesh + 516},
                                                 {0xf9080, ar, mesh + 528},  {0xf9210, ar, mesh + 540},
                                                 {0xb2190, ar, mesh + 552},  {1, ar, mesh + 616, 4},
                                                 {6, ar, mesh + 620},        {1, ar, mesh + 564, 4},
                                                 {0xf8450, ar, mesh + 568}})
            want.push_back(e);
        EXPECT_EQ(events, want) << mode;
        // With the mode set, count and capacity become 0. The data pointer keeps its garbage
        // because the faked reallocation writes nothing; releasing the storage is left to that
        // call.
        EXPECT_EQ(ReadWords(mesh + 136, 3),
                  (std::vector<uint32_t>{0xCCCC0088, mode ? 0u : 0xCCCC008Cu, mode ? 0u : 0xCCCC0090u}));
        ExpectReturnsIn(kSerialize716, 0xfb82e);
        WriteGuestU32(ar + 20, 0);
    }
}

TEST_F(SkeletalClassesTest, GroupStreamFollowsTheArchiveEachCallReturned) {
    // The members fill the 88 bytes without a gap: six words (24), two arrays (to 48), one word
    // (to 52) and three arrays (to 88).
    const uint32_t group = Garbage(88);
    events.clear();
    next_archive = 0;
    const uint32_t got = CallCdecl(kGroupSerialize, {archives[0], group});
    // The six words on the archive passed in; from the +24 array on each call is on the
    // archive the one before handed on, the embedded set's word (slot 1, which hands on
    // none) and its first array on the same one.
    std::vector<Event> want;
    // These six calls return `stray`, and still each following one must be on archives[0].
    for (uint32_t w = 0; w < 6; ++w) want.push_back({1, archives[0], group + 4 * w, 4});
    want.push_back({0x64930, archives[0], group + 24, 0});
    want.push_back({0xfb940, archives[1], group + 36, 0});
    want.push_back({1, archives[2], group + 48, 4});
    want.push_back({0xf95b0, archives[2], group + 52, 0});
    want.push_back({0xb2190, archives[3], group + 64, 0});
    want.push_back({0xaf4b0, archives[4], group + 76, 0});
    EXPECT_EQ(events, want);
    // Five calls hand on an archive, and the caller gets the last of them. Returning the archive
    // passed in would give archives[0] and fail.
    EXPECT_EQ(got, archives[5]);
}

TEST_F(SkeletalClassesTest, LookupsTakeTheFirstMatchAndPayloadCountsItems) {
    const uint32_t anim = Garbage(120);
    const uint32_t keyed = Garbage(32 * 4), groups = Garbage(88 * 4);
    // The name is the first word of a 32-byte record. Records 0 and 2 share 0x7001, so a scan from
    // the end or one that keeps the last match would return index 2.
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(keyed + 32 * i, std::vector<uint32_t>{0x7001, 0x7002, 0x7001, 0x7003}[i]);
    WriteWords(anim + 64, {keyed, 4, 4});
    // The groups hold garbage and no name. A group can therefore be found only through the index
    // of the matching keyed record: 0x7002 is record 1 and gives groups + 88.
    WriteWords(anim + 52, {groups, 4, 4});
    struct Row {
        uint32_t name;
        int index;
    };
    for (const Row& r : {Row{0x7001, 0}, Row{0x7002, 1}, Row{0x7003, 3}, Row{0x7004, -1}}) {
        EXPECT_EQ(CallThiscall(kFindKeyed, anim, {r.name}), r.index < 0 ? 0u : keyed + 32 * r.index) << r.name;
        EXPECT_EQ(CallThiscall(kFindGroup, anim, {r.name}), r.index < 0 ? 0u : groups + 88 * r.index) << r.name;
    }
    // The count at +68 is what limits the scan (signed): 3 hides 0x7003, -1 hides all.
    for (uint32_t count : {3u, 0u, 0xFFFFFFFFu}) {
        // Both lookups obey this count, although the group lookup returns an element of the other
        // array. With 3, 0x7002 at index 1 is still found. Read as unsigned, 0xFFFFFFFF would let
        // the scan run and find 0x7001 at once.
        WriteGuestU32(anim + 68, count);
        EXPECT_EQ(CallThiscall(kFindKeyed, anim, {0x7003}), 0u);
        EXPECT_EQ(CallThiscall(kFindGroup, anim, {count == 3 ? 0x7002u : 0x7001u}),
                  count == 3 ? groups + 88 : 0u);
    }

    // Payload: per set of +36, 4 + 16a + 12b + 4c; per embedded set 16a + 12b + 4c.
    const uint32_t sets = Garbage(40 * 2);
    // The counts are different primes, so swapping two arrays or their element sizes changes the
    // sum. The data pointers are 0: the payload is computed from counts without touching the
    // elements.
    WriteWords(sets + 4, {0, 3}), WriteWords(sets + 16, {0, 5}), WriteWords(sets + 28, {0, 7});
    WriteWords(sets + 44, {0, 0}), WriteWords(sets + 56, {0, 0}), WriteWords(sets + 68, {0, 0});
    WriteWords(groups + 36, {sets, 2});
    WriteWords(groups + 52, {0, 11}), WriteWords(groups + 64, {0, 13}), WriteWords(groups + 76, {0, 17});
    WriteWords(groups + 24, {0, 1000});  // not counted
    // The second group has no sets and empty arrays, so it adds 0. It shows that a group by itself
    // costs nothing, whereas an empty set still costs 4.
    WriteWords(groups + 88 + 36, {0, 0});
    WriteWords(groups + 88 + 52, {0, 0}), WriteWords(groups + 88 + 64, {0, 0}), WriteWords(groups + 88 + 76, {0, 0});
    // Limits the sum to two groups. The other two still hold garbage counts, which would spoil the
    // total if they were read.
    WriteGuestU32(anim + 56, 2);
    // Traced: the first set gives 4 + 48 + 60 + 28 = 140, the empty second set 4, the embedded set
    // 176 + 156 + 68 = 400, together 544.
    const uint32_t first = (4 + 16 * 3 + 12 * 5 + 4 * 7) + 4 + (16 * 11 + 12 * 13 + 4 * 17);
    EXPECT_EQ(CallThiscall(kPayload, anim), first);
    // 0xFFFFFFFE is -2 as a signed count and must behave like 0.
    for (uint32_t count : {0u, 0xFFFFFFFEu}) {
        WriteGuestU32(anim + 56, count);
        EXPECT_EQ(CallThiscall(kPayload, anim), 0u);
    }
}

// The root part, the name pairs, the groups and the keyed records, all on the archive passed
// in.
TEST_F(SkeletalClassesTest, Object120StreamOrder) {
    const uint32_t anim = Garbage(120), ar = archives[0];
    events.clear();
    returns.clear();
    CallThiscall(kSerialize120, anim, {ar});
    // The arrays at +76, +92 and +104, which the constructor also empties, have no event: the
    // serialiser makes no faked call for them.
    EXPECT_EQ(events, (std::vector<Event>{{0x36fe0, ar, anim}, {0xf9370, ar, anim + 40}, {0xfbfd0, ar, anim + 52},
                                          {0xafcb0, ar, anim + 64}}));
    ExpectReturnsIn(kSerialize120, 0xfc380);
}

class SkeletalLifetimeTest : public SkeletalClassesTest {
protected:
    // The routine and the object or member it was called on, in call order. Comparing the pairs
    // checks both the order of destruction and the offsets.
    std::vector<std::pair<uint32_t, uint32_t>> destroyed;
    // `chains` holds, for each entry of `destroyed`, the unwind actions registered at that moment.
    // `frees` holds the arguments of each call to the free routine, the block and its size.
    std::vector<std::vector<uint32_t>> chains, frees;
    void SetUp() override {
        SkeletalClassesTest::SetUp();
        for (uint32_t r : {kConditionalDestroy, 0x11f40u, 0x1a5b0u, 0x58f60u, 0xf98b0u, 0xf9800u, 0xf9750u, 0xf9960u,
                           0x66ce0u, 0xf9b70u, 0xf9ac0u, 0xf9a10u, 0x669c0u, 0xfc140u, 0x39020u})
            Fake(r, Stdcall(0, [this, r](GuestContext* c, const std::vector<uint32_t>&) {
                     // The fake leaves the member as it is, so the object can still be read after
                     // the call, and its vtable compared.
                     destroyed.push_back({r, c->ecx});
                     chains.push_back(HostRegistrations(c));
                     return c->ecx;
                 }));
        Fake(kFree, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 frees.push_back(a);
                 return 0u;
             }));
    }
};

// Both destructors: the members go in their order, then the parent part; while each runs,
// the ones still to go (and the parent part) are open unwind actions, innermost first.
TEST_F(SkeletalLifetimeTest, DestructionAndDeletion) {
    struct Row {
        uint32_t del, bytes, vtable;
        std::vector<std::pair<uint32_t, uint32_t>> order;  // offsets from the object
    };
    const std::vector<Row> rows{
        {kDelete716, 716, 0x252d08,
         {{kConditionalDestroy, 0}, {0x11f40, 648}, {0x1a5b0, 636}, {0x58f60, 624}, {0x58f60, 552}, {0xf98b0, 540},
          {0xf9800, 528}, {0xf9750, 516}, {0x58f60, 504}, {0xf9960, 492}, {0x66ce0, 0}}},
        {kDelete120, 120, 0x252dd8,
         {{kConditionalDestroy, 0}, {0xf9b70, 104}, {0xf9ac0, 92}, {0xf9a10, 76}, {0x669c0, 64}, {0xfc140, 52},
          {0xf9960, 40}, {0x39020, 0}}},
    };
    for (const Row& row : rows) {
        // 0xFFFFFFFE has every bit but the lowest set and must not free, so a test for any nonzero
        // value would fail here.
        for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu}) {
            SCOPED_TRACE(testing::Message() << row.bytes << " " << flags);
            const uint32_t object = Garbage(row.bytes);
            destroyed.clear();
            chains.clear();
            frees.clear();
            // The object's address comes back even when its memory has been given to the free
            // routine.
            EXPECT_EQ(CallThiscall(row.del, object, {flags}), object);
            EXPECT_EQ(ReadGuestU32(object), row.vtable);
            std::vector<std::pair<uint32_t, uint32_t>> order;
            for (auto [routine, offset] : row.order) order.push_back({routine, object + offset});
            EXPECT_EQ(destroyed, order);
            ASSERT_EQ(chains.size(), order.size());
            for (size_t i = 0; i < order.size(); ++i) {
                std::vector<uint32_t> innermost_first;
                // Everything after step i must be registered while step i runs, and step i itself
                // no longer. For object120 the first of eight steps sees seven pairs and the
                // closing 0, and the last sees just the 0.
                for (size_t j = i + 1; j < order.size(); ++j) {
                    innermost_first.push_back(order[j].first);
                    innermost_first.push_back(order[j].second);
                }
                innermost_first.push_back(0);  // the guard, without a name
                // The snapshot may go on with registrations made outside the deleter, so just its
                // beginning is compared.
                ASSERT_GE(chains[i].size(), innermost_first.size());
                EXPECT_EQ(std::vector<uint32_t>(chains[i].begin(), chains[i].begin() + innermost_first.size()),
                          innermost_first)
                    << i;
            }
            // One free of exactly the object's size when bit 0 is set, none otherwise.
            EXPECT_EQ(frees, (flags & 1 ? std::vector<std::vector<uint32_t>>{{object, row.bytes}}
                                        : std::vector<std::vector<uint32_t>>{}));
        }
    }
}

TEST_F(SkeletalClassesTest, RegistrationsAndTheirAssertions) {
    std::vector<std::vector<uint32_t>> constructs;
    // Takes the place of the routine that builds the class record and keeps its 13 arguments. It
    // returns 0, which the register routines pass back.
    Fake(0x18980, Stdcall(13, [&](GuestContext*, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return 0u;
         }));
    EXPECT_EQ(CallCdecl(kRegister716, {0x2304A0}), 0u);
    EXPECT_EQ(CallCdecl(kRegister120, {0x2304A4}), 0u);
    ASSERT_EQ(constructs.size(), 2u);
    // The second argument is the object's size, the ninth the word given to the register routine
    // and the twelfth the constructor tested above, so the record and the constructor have to
    // agree.
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, 716, 0, 0, 0, 0, 0, 0x252da6, 0x2304A0, 0x229914, 0x4084004,
                                                    0xfbe60, 0x4b140}));
    EXPECT_EQ(constructs[1], (std::vector<uint32_t>{0, 120, 0, 0, 0, 0, 0, 0x252e72, 0x2304A4, 0x229914, 0x4084004,
                                                    0xfc3d0, 0x4b140}));
    // Each registration raises one assertion and still makes its construct call, since the
    // assertion returns here.
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x252c74, 96}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x229bf0, 0x252c74, 48}));
}

// object236's link registers the root class first when it is missing; actor1172_d's its
// parent actor1172_b (with the game's package text).
TEST_F(SkeletalClassesTest, LinksRegisterTheirParentsFirst) {
    struct Row {
        uint32_t link, global, parent_global, parent_register, parent_link, package;
    };
    const uint32_t meta = Record(0, 0);
    WriteWords(kMetaclassGlobal, {meta});
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(0x448554, 0x8fc20, 0x8fab0);
    for (const Row& row : {Row{kLink236, 0x448fa4, kRootGlobal, 0x39c20, 0x37340, 0x229908},
                           Row{kLink1172D, 0x448fa8, 0x448554, 0x8fc20, 0x8fab0, 0x230498}}) {
        for (bool parent_registered : {false, true}) {
            for (uint32_t objects_initialised : {0u, 1u}) {
                SCOPED_TRACE(testing::Message() << std::hex << row.link << parent_registered << objects_initialised);
                const uint32_t own_class = Record(meta, 0);
                WriteWords(row.global, {own_class});
                // 0 means the parent is not registered yet. The link then has to call the register
                // routine, after which the global must hold a record.
                WriteWords(row.parent_global, {parent_registered ? Record(meta, 0) : 0});
                // For actor1172_d the root class is already present, so the one registration
                // expected is that of actor1172_b.
                if (row.parent_global != kRootGlobal) WriteWords(kRootGlobal, {Record(meta, 0)});
                initialised = objects_initialised;
                calls.clear();
                registered.clear();
                CallCdecl(row.link);
                // Read after the call, because the link itself may have caused the parent's record
                // to be stored.
                const uint32_t parent = ReadGuestU32(row.parent_global);
                ASSERT_NE(parent, 0u);
                using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
                // The parent is registered with the package text first and then linked, since its
                // link works on the record the registration produced. A parent already there gets
                // neither call.
                const Calls want = parent_registered ? Calls{}
                                                     : Calls{{row.parent_register, row.package}, {row.parent_link, parent}};
                EXPECT_EQ(calls, want);
                EXPECT_EQ(ReadGuestU32(own_class + 40), parent);
                EXPECT_EQ(ReadGuestU32(own_class + 1184), ReadGuestU32(kRootGlobal));
                EXPECT_EQ(ReadGuestU32(own_class + 36), meta);
                // The class object itself is registered only when the object system is already
                // running; before that, the link just fills in the record's fields.
                EXPECT_EQ(registered, objects_initialised ? std::vector<uint32_t>{own_class} : std::vector<uint32_t>{});
            }
        }
    }
}

// An exception passing the serialisers adds their name and the object's full name; a thrown
// text passes without lines.
TEST_F(SkeletalClassesTest, SerialisersNameThemselvesAndTheirObject) {
    // Makes the full name depend on the object in ecx, so the second history line proves that the
    // name was asked of the right object and not of the archive.
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0x00FA0000u + (c->ecx & 0xFFFF); }));
    const uint32_t mesh = Garbage(716), anim = Garbage(120);
    for (bool text : {false, true}) {
        guard_pass_text = text;
        history.clear();
        guard_pass_at = 0x65ab0;
        CallThiscall(kSerialize716, mesh, {archives[0]});
        // Zero shows that the exception really passed at the chosen call; otherwise an empty
        // history could mean that nothing was thrown.
        EXPECT_EQ(guard_pass_at, 0u);
        if (text) {
            EXPECT_TRUE(history.empty());
        } else {
            ExpectLines(history, {{0x229994, 0x252cbc}, {0x22a69c, 0x00FA0000 + (mesh & 0xFFFF)}});
        }
        history.clear();
        guard_pass_at = 0x36fe0;
        CallThiscall(kSerialize120, anim, {archives[0]});
        EXPECT_EQ(guard_pass_at, 0u);
        if (text) {
            EXPECT_TRUE(history.empty());
        } else {
            ExpectLines(history, {{0x229994, 0x252e44}, {0x22a69c, 0x00FA0000 + (anim & 0xFFFF)}});
        }
    }
}

}  // namespace TW_TEST_FILE_ID
