// Garbage collection over graphs of fake objects in the object table, with the real
// object iteration and the real output devices' formatting onto recording devices; the
// destroy, the root array's serialisation and the name deletion are recording fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "object_graph_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses that the tests call directly. kCollect takes the keep flags; kWalk takes the
// archive, the keep flags and the required flags; kPurge takes nothing and works on the marks
// already present in the object and name tables.
constexpr uint32_t kCollect = 0x3c080, kConstruct = 0x3bd80, kSerializeObject = 0x3bed0, kSerializeName = 0x3c060,
                   kWalk = 0x3bc60, kPurge = 0x37b90;
// kPurgeOff and kPurgeKept are guest words read as switches: non-zero in the first ends a
// collection after the walk, non-zero in the second lets kept objects be destroyed as well.
constexpr uint32_t kGcVtable = 0x234710, kVisitCounter = 0x3850b4, kPurgeOff = 0x2c5184, kPurgeKept = 0x2c518c;
// The same bit value in two different words: kKept belongs to an object's flags at offset 28,
// kPermanent to a name entry's flags at offset 4.
constexpr uint32_t kKept = 0x4000000, kPermanent = 0x4000000;

struct GarbageCollectionTest : ObjectGraphFixture {
    uint32_t log = 0, error = 0, third = 0;
    // Both lists are in call order, so comparing them whole also checks the order of the purge.
    // They grow until a test clears them.
    std::vector<uint32_t> destroyed, names_deleted;

    void SetUp() override {
        ObjectGraphFixture::SetUp();
        log = InstallOutputDevice(0x296190);
        error = InstallOutputDevice(0x296194);
        third = InstallOutputDevice(0x296198);
        // The expected lines are built from these exact words, so changing a text or the order of
        // its %d and %s means changing the expectations too.
        WriteWideText(0x234810, u"collecting");
        WriteWideText(0x2347a4, u"no base: %s");
        WriteWideText(0x234774, u"unmarked %s from %s");
        WriteWideText(0x233af0, u"purge off");
        WriteWideText(0x233ad0, u"purging");
        WriteWideText(0x233a90, u"purge %d %s");
        WriteWideText(0x2339a4, u"name %d %s");
        WriteWideText(0x233950, u"counted %d kept %d visits %d");
        // Slots 0 to 5 just return the archive and pop one argument. Slots 6 and 7 lead to the
        // real object and name operations, and the root array fake below dispatches through slot
        // 6.
        uint32_t other = FakeAt(Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
        WriteWords(kGcVtable, {other, other, other, other, other, other, kSerializeObject, kSerializeName});
        FakeMany({
            {0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {  // object_conditional_destroy
                 // Nothing in the object or the table changes here, so the deletion that follows
                 // still finds the object in its slot.
                 destroyed.push_back(c->ecx);
                 return 1u;
             })},
            {0x35960, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {  // name_delete
                 names_deleted.push_back(a[0]);
                 // Clearing the slot makes the name free in the table, which later scans have to
                 // pass over.
                 WriteGuestU32(name_entries + 4 * a[0], 0);
                 return 0u;
             })},
            {0x384e0, Cdecl(2, [](GuestContext* c, const std::vector<uint32_t>& a) {  // object_ref_array_serialize
                 // The array is a data pointer followed by a count. Each call passes the address
                 // of the element, not the object itself, because the operation works on a
                 // reference slot that it may also clear.
                 uint32_t data = ReadGuestU32(a[1]), n = ReadGuestU32(a[1] + 4);
                 for (uint32_t i = 0; i < n; ++i)
                     guest::CallThiscall(c, kFakeReturn, guest::VirtualTarget(a[0], 6), a[0], data + 4 * i);
                 return a[0];
             })},
        });
        // The permanent bit keeps these base names out of the name purge. Tests that compare the
        // whole names_deleted list rely on it.
        for (auto name : {u"None", u"Class", u"Object"}) Permanent(name);
        WriteWords(kPurgeOff, {0});
        WriteWords(kPurgeKept, {0});
        WriteWords(0x381020, {0});
    }
    // The name must already have been added, because its index is looked up by text. The bit is
    // ORed in so that other flags of the entry survive.
    void Permanent(std::u16string_view name) {
        uint32_t entry = ReadGuestU32(name_entries + 4 * names[std::u16string(name)]);
        WriteGuestU32(entry + 4, ReadGuestU32(entry + 4) | kPermanent);
    }
    std::vector<std::u16string> Lines(uint32_t device) {
        std::vector<std::u16string> out;
        for (auto& [text, event] : device_lines[device]) out.push_back(text);
        return out;
    }
    std::vector<uint32_t> Events(uint32_t device) {
        std::vector<uint32_t> out;
        for (auto& [text, event] : device_lines[device]) out.push_back(event);
        return out;
    }
    // The walk's reference visits: the top-level references and, per object walked into,
    // its reference words and the outer and class of its base serialisation.
    uint32_t Visits(uint32_t top_level) {
        // Must be called after the collection, since it sums over the objects serialised so far.
        // An object with three reference words adds 5, or 3 when it is in skips_base and so never
        // reaches the outer and class visits.
        uint32_t n = top_level;
        for (uint32_t o : serialized) n += ref_counts[o] + (skips_base.count(o) ? 0 : 2);
        return n;
    }
    static std::u16string D(uint32_t v) { return Digits(v); }
};

// Table indices follow creation: B 0, Cut 1, A 2, Root 3, C 4, Kept 5, V 6, U 7 and the second
// Root 8. The walk starts at Root, through the root array, and at Kept, through its flag, so 1, 6,
// 7 and 8 are purged.
TEST_F(GarbageCollectionTest, PurgesWhatTheWalkDoesNotReach) {
    uint32_t b = Object(u"B"), cut = Object(u"Cut"), a = Object(u"A", {b, cut, 0});
    uint32_t root = Object(u"Root", {a}), c = Object(u"C"), kept = Object(u"Kept", {c});
    uint32_t v = Object(u"V"), u = Object(u"U", {v, cut});
    // The object is lost, but the first Root still uses the name, so "Root" must be missing from
    // the deleted names.
    uint32_t named_only = Object(u"Root");  // shares a referenced name
    AddName(u"Orphan");
    AddName(u"Lasting");
    Permanent(u"Lasting");
    AddToRoot(root);
    // With 0x400 set, an object is purged although a reached object refers to it, and the walk
    // writes 0 into that reference.
    SetFlags(cut, 0x400);
    SetFlags(kept, kKept);
    // Either keep bit is enough to start a walk; Kept carries just the first of the two.
    CallCdecl(kCollect, {kKept | 0x80000});
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{cut, v, u, named_only}));
    EXPECT_EQ(deleted, destroyed);
    // Bit 0x2 is the mark for "not reached yet". The walk clears it, and what still has it is what
    // the purge takes.
    for (uint32_t o : {b, a, root, c, kept}) EXPECT_EQ(Flags(o) & 0x2, 0u) << o;
    EXPECT_EQ(Ref(a, 0), b);
    EXPECT_EQ(Ref(a, 1), 0u);  // the reference to the cut object is gone
    EXPECT_EQ(Ref(u, 1), cut);  // not walked: left alone
    std::vector<std::pair<uint32_t, std::u16string>> expected_names;
    for (auto name : {u"Cut", u"V", u"U", u"Orphan"}) expected_names.push_back({names[name], name});
    // Names are purged in index order, which need not be the order of the list above, so the
    // expectation is sorted by index.
    std::sort(expected_names.begin(), expected_names.end());
    std::vector<uint32_t> expected_indices;
    std::vector<std::u16string> expected_lines;
    for (auto& [i, text] : expected_names) {
        expected_indices.push_back(i);
        expected_lines.push_back(u"name " + D(i) + u" " + text);
    }
    EXPECT_EQ(names_deleted, expected_indices);
    EXPECT_EQ(Lines(third), expected_lines);
    EXPECT_EQ(Events(third), (std::vector<uint32_t>{778, 778, 778, 778}));
    const uint32_t count = 9;
    // Two top-level references: Root from the root array and Kept as a walk start of its own.
    EXPECT_EQ(ReadGuestU32(kVisitCounter), Visits(2));
    EXPECT_EQ(Lines(log),
              (std::vector<std::u16string>{u"collecting", u"purging", u"purge 1 " + D(cut), u"purge 6 " + D(v),
                                           u"purge 7 " + D(u), u"purge 8 " + D(named_only),
                                           u"counted 9 kept 5 visits " + D(Visits(2))}));
    EXPECT_EQ(Events(log), (std::vector<uint32_t>{760, 760, 778, 778, 778, 778, 760}));
    EXPECT_TRUE(Lines(error).empty());
    // Deleting objects empties their slots but does not shrink the table: the count stays at 9,
    // the same number the last log line reports.
    EXPECT_EQ(count, ReadGuestU32(kTableCount));
}

TEST_F(GarbageCollectionTest, KeptObjectsAreDestroyedOnlyByTheImageSwitchAndNeverDeleted) {
    // The second value is a large word rather than 1, so the switch has to be taken as zero or
    // non-zero.
    for (uint32_t purge_kept : {0u, 0x5a5a0001u}) {
        destroyed.clear();
        deleted.clear();
        WriteGuestU32(kPurgeKept, purge_kept);
        // A zero count hides the objects of the previous pass from the collection; the digits in
        // the names keep the two passes' names apart.
        WriteWords(kTableCount, {0});
        uint32_t inner = Object(u"Inner" + D(purge_kept)), kept = Object(u"Kept" + D(purge_kept), {inner});
        SetFlags(kept, kKept);
        CallCdecl(kCollect, {0});  // no keep flags: the kept object is no walk start
        // Inner is lost because its one referencer is never walked. The kept object stays out of
        // the deletions under both settings of the switch.
        EXPECT_EQ(deleted, (std::vector<uint32_t>{inner}));
        EXPECT_EQ(destroyed, purge_kept ? (std::vector<uint32_t>{inner, kept}) : (std::vector<uint32_t>{inner}));
        EXPECT_TRUE(InTable(kept));
    }
}

TEST_F(GarbageCollectionTest, SwitchedOffPurgeStillMarksAndWalks) {
    uint32_t lost = Object(u"Lost"), held = Object(u"Held"), root = Object(u"Root", {held});
    AddToRoot(root);
    WriteGuestU32(kPurgeOff, 0x2b2b0001);
    CallCdecl(kCollect, {kKept});
    EXPECT_TRUE(destroyed.empty());
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(names_deleted.empty());
    EXPECT_EQ(Lines(log), (std::vector<std::u16string>{u"collecting", u"purge off"}));
    // 0x42 is the pair of marks given before the walk. An object the walk reaches loses 0x2 and
    // keeps 0x40, as Held shows next.
    EXPECT_EQ(Flags(lost), 0x42u);
    EXPECT_EQ(Flags(held), 0x40u | kSerialized);
    EXPECT_EQ(ReadGuestU32(kVisitCounter), Visits(1));
}

TEST_F(GarbageCollectionTest, PerObjectLinesFollowTheSuppressionOfEvent778) {
    // Counts the requests for an object's full name. The name is needed to format a per-object
    // line, so a count of 0 means the line was suppressed before formatting.
    int full_names = 0;
    Fake(0x36be0, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>&) {
        ++full_names;
        return 0x22a69cu;
    }));
    WriteGuestU32(0x381020, 0x1b1b0001);  // the name table is up: event 778's flags are read
    uint32_t e778 = ReadGuestU32(name_entries + 4 * 778), e760 = ReadGuestU32(name_entries + 4 * 760);
    ASSERT_EQ(e778 + e760, 0u);
    e778 = AllocData(16);
    e760 = AllocData(16);
    WriteGuestU32(name_entries + 4 * 778, e778);
    WriteGuestU32(name_entries + 4 * 760, e760);
    // Event numbers are name indices, so the table has to hold more than 778 entries for event 778
    // to have flags. Count and capacity both become 800.
    WriteWords(kNameArray + 4, {800, 800});
    uint32_t bigger = AllocData(4 * 800);
    // The first 256 entries are carried over and the rest start out free, before the two event
    // entries are put in place.
    for (uint32_t i = 0; i < 800; ++i) WriteGuestU32(bigger + 4 * i, i < 256 ? ReadGuestU32(name_entries + 4 * i) : 0);
    WriteGuestU32(bigger + 4 * 778, e778);
    WriteGuestU32(bigger + 4 * 760, e760);
    WriteGuestU32(kNameArray, bigger);
    // The fixture's pointer has to follow the move, or names added from here on would go into the
    // old array.
    name_entries = bigger;
    for (uint32_t e : {e778, e760}) WriteGuestU32(e + 4, kPermanent);
    // Flag 0x1000 alone decides: every other flag set leaves the lines on.
    for (uint32_t flags : {kPermanent | 0x1000u, ~0x1000u}) {
        full_names = 0;
        // Both flag values contain the permanent bit, ~0x1000 included, so the purge leaves the
        // entry of event 778 in place for the next pass.
        WriteGuestU32(e778 + 4, flags);
        Object(u"Gone");
        // Construction sets the marks on objects and names. No walk follows, so Gone is still
        // marked when the purge runs and is destroyed.
        CallThiscall(kConstruct, AllocData(52));
        CallCdecl(kPurge);
        EXPECT_EQ(full_names, (flags & 0x1000) ? 0 : 1) << std::hex << flags;
    }
    // One object per pass: suppressing the line does not suppress the destruction.
    EXPECT_EQ(destroyed.size(), 2u);
}

TEST_F(GarbageCollectionTest, ObjectOperationReportsWhatItCannotWalk) {
    uint32_t archive = AllocData(52);
    WriteGuestU32(kVisitCounter, 0x3c3c0005);  // left by an earlier collection
    EXPECT_EQ(CallThiscall(kConstruct, archive), archive);
    EXPECT_EQ(ReadGuestU32(kVisitCounter), 0u);
    EXPECT_EQ(ReadWords(archive, 13),
              (std::vector<uint32_t>{kGcVtable, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0, 0}));
    uint32_t referencer = Object(u"Referencer"), unmarked = Object(u"Unmarked"), short_one = Object(u"Short");
    // This object has 0x2 but not 0x40, and the high bit 0x40000000 must not be mistaken for it.
    // Without 0x40 the operation reports the object and clears 0x2, but does not serialise it.
    SetFlags(unmarked, 0x40000002 | 0x100);
    SetFlags(short_one, 0x42);
    // An object in skips_base does not run its base serialisation, which the operation reports on
    // the error device afterwards.
    skips_base.insert(short_one);
    uint32_t ref = AllocData(4);
    // Word 12 of the archive, at offset 48, holds the object whose references are being visited.
    // The operation must hand it back unchanged, even after walking into another object.
    auto pass = [&](uint32_t o, uint32_t by) {
        WriteWords(archive + 48, {by});
        WriteWords(ref, {o});
        EXPECT_EQ(CallThiscall(kSerializeObject, archive, {ref}), archive);
        EXPECT_EQ(ReadGuestU32(archive + 48), by);
    };
    pass(unmarked, referencer);
    pass(unmarked, 0);  // reached now: nothing more
    WriteWords(unmarked + 28, {0x2});
    pass(unmarked, 0);
    pass(short_one, 0);
    EXPECT_EQ(Flags(unmarked), 0u);
    EXPECT_EQ(Flags(short_one), 0x40u);
    EXPECT_EQ(serialized, (std::vector<uint32_t>{short_one}));
    EXPECT_EQ(Lines(third), (std::vector<std::u16string>{u"unmarked " + D(unmarked) + u" from " + D(referencer),
                                                         u"unmarked " + D(unmarked) + u" from (null)"}));
    EXPECT_EQ(Lines(error), (std::vector<std::u16string>{u"no base: " + D(short_one)}));
    // All four passes count, including the second one, which met an object already reached and did
    // nothing else.
    EXPECT_EQ(ReadGuestU32(kVisitCounter), 4u);
}

TEST_F(GarbageCollectionTest, NamesReferencedByTheWalkAreKept) {
    uint32_t archive = AllocData(52);
    uint32_t index = AddName(u"Mentioned"), other = AddName(u"Quiet"), gone = AddName(u"Gone");
    const uint32_t entry = ReadGuestU32(name_entries + 4 * index);
    WriteWords(entry, {0x5a5a0001, 0x10});  // the word before the flags differs from them
    WriteGuestU32(name_entries + 4 * gone, 0);  // a free slot of the name table is passed over
    // A free slot holds 0, so writing its flags without a check would land at guest address 4. The
    // value placed there shows that construction does not touch it.
    WriteGuestU32(4, 0x5eed0004);
    CallThiscall(kConstruct, archive);
    EXPECT_EQ(ReadGuestU32(4), 0x5eed0004u);
    uint32_t slot = AllocData(4);
    WriteWords(slot, {index});
    EXPECT_EQ(CallThiscall(kSerializeName, archive, {slot}), archive);
    // Construction adds 0x2 to the flags, making 0x12, and the name operation takes it off again,
    // leaving 0x10. Quiet, which is never visited, keeps its 0x2 and would be purged.
    EXPECT_EQ(ReadWords(entry, 2), (std::vector<uint32_t>{0x5a5a0001, 0x10}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(name_entries + 4 * other) + 4), 2u);
}

// An exception passing the object operation names the object in hand.
TEST_F(GarbageCollectionTest, AnExceptionPassingTheObjectOperationNamesTheObject) {
    uint32_t archive = AllocData(52);
    CallThiscall(kConstruct, archive);
    uint32_t o = Object(u"Deep");
    // Both marks are needed: without 0x40 the object would be reported instead of serialised, and
    // the throwing slot would not be called.
    SetFlags(o, 0x42);
    uint32_t throwing_vtable = AllocData(4 * 24);
    // The table is copied so that replacing slot 10 affects this one object and leaves the
    // fixture's shared table as it is.
    for (uint32_t i = 0; i < 24; ++i) WriteGuestU32(throwing_vtable + 4 * i, ReadGuestU32(vtable + 4 * i));
    WriteGuestU32(throwing_vtable + 4 * 10, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
        PassHostGuards(c);
        return 0u;
    })));
    WriteGuestU32(o, throwing_vtable);
    uint32_t ref = AllocData(4);
    WriteWords(ref, {o});
    CallThiscall(kSerializeObject, archive, {ref});
    ExpectLines(history, {{0x229994, 0x234760}, {0x22a69c}});
    EXPECT_EQ(ReadWideText(history[1].args[1]), D(o));
}

TEST_F(GarbageCollectionTest, WalkStartsAtObjectsWithAKeepBitAndAllRequiredBits) {
    uint32_t archive = AllocData(52);
    CallThiscall(kConstruct, archive);
    uint32_t both = Object(u"Both"), keep_only = Object(u"KeepOnly"), other_bit = Object(u"OtherBit");
    SetFlags(both, 0x80000 | 0x42);
    SetFlags(keep_only, 0x80000 | 0x2);
    SetFlags(other_bit, 0x100 | 0x42);
    // One of the keep bits is enough, while the required bits must all be there. Both has 0x80000
    // and 0x40 and starts a walk; KeepOnly lacks 0x40, and OtherBit has neither keep bit.
    CallCdecl(kWalk, {archive, 0x4080000, 0x40});
    EXPECT_EQ(serialized, (std::vector<uint32_t>{both}));
    EXPECT_EQ(Flags(keep_only), 0x80002u);  // no walk mark: no walk start
    EXPECT_EQ(Flags(other_bit), 0x142u);
}

TEST_F(GarbageCollectionTest, DeepChainStackUse) {
    // A chain of 200 objects from the root array: the walk recurses once per object.
    const int depth = 200;
    uint32_t next = 0, lowest = kStackTop;
    std::vector<uint32_t> chain;
    // Each new object refers to the one before it, and the first refers to 0. The last one made is
    // therefore the head, the one the root array must hold.
    for (int i = 0; i < depth; ++i) chain.push_back(next = Object(u"Link", {next}));
    AddToRoot(next);
    Fake(0x36fe0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
        // This fake replaces the base serialisation, so it has to set the flag itself; an object
        // without it is reported as having skipped its base.
        WriteGuestU32(c->ecx + 28, ReadGuestU32(c->ecx + 28) | kSerialized);
        lowest = std::min(lowest, c->esp);
        return 0u;
    }));
    CallCdecl(kCollect, {0});
    EXPECT_TRUE(destroyed.empty());
    // The fixed frames of the collection are spread over the 200 levels as well. A result below
    // 128 means that the whole chain used less than 25,600 bytes.
    const uint32_t per_level = (kStackTop - lowest) / depth;
    RecordProperty("guest_stack_bytes_per_level", static_cast<int>(per_level));
    EXPECT_LT(per_level, 128u);
    std::printf("guest stack per reference level: %u bytes (fake serialise operation included)\n", per_level);
}

TEST_F(GarbageCollectionTest, GuardFunclets) {
    uint32_t frame = kStackTop - 0x400, object = Object(u"Named");
    // The funclet at 0x3c025 reads the object in hand from this frame slot and adds its name as a
    // second history line. The ones in the loop add just their own name.
    WriteGuestU32(frame - 0x1c, object);
    EnterUntilThrow(0x3c025, frame, frame - 0x40);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[1], 0x234760u);
    EXPECT_EQ(history[1].args[0], 0x22a69cu);
    for (auto [entry, name] : {std::pair{0x3c108u, 0x2347e0u}, std::pair{0x3be7au, 0x2346c8u},
                               std::pair{0x3bd53u, 0x234690u}, std::pair{0x37cd0u, 0x233a6cu},
                               std::pair{0x37d25u, 0x233a34u}, std::pair{0x37d95u, 0x233a18u},
                               std::pair{0x37dc9u, 0x2339f0u}, std::pair{0x37e83u, 0x233998u},
                               std::pair{0x37edcu, 0x233924u}}) {
        history.clear();
        EnterUntilThrow(entry, frame, frame - 0x40);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[1], name);
    }
    // Each rethrow's throw returns inside its own bytes: at entry + 0x14, and the 17-byte
    // one at 0x37e72 (which jumps to a throw call elsewhere) at its own end.
    for (auto [entry, throw_return] :
         {std::pair{0x3c0f4u, 0x3c108u}, std::pair{0x3be66u, 0x3be7au}, std::pair{0x3c011u, 0x3c025u},
          std::pair{0x3bd3fu, 0x3bd53u}, std::pair{0x37cbcu, 0x37cd0u}, std::pair{0x37d11u, 0x37d25u},
          std::pair{0x37d81u, 0x37d95u}, std::pair{0x37db5u, 0x37dc9u}, std::pair{0x37e72u, 0x37e83u},
          std::pair{0x37ec8u, 0x37edcu}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << entry);
        // The word at frame - 0x18 is the value each rethrow has to throw again. It is written
        // anew for each entry, and the thrown object must point at a copy of it or at the word
        // itself.
        WriteGuestU32(frame - 0x18, 0x7e7e7e00);
        GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x40);
        EXPECT_EQ(ReadGuestU32(t.object), 0x7e7e7e00u);
        EXPECT_EQ(t.return_address, throw_return);
    }
}

// An exception passing the purge's guards: a destruction's guard adds the table index and
// the object's name, a deletion's the class's name (the empty text for a null class) and
// the object's name, each deletion step's the index; then the passes' and the purge's names.
TEST_F(GarbageCollectionTest, PurgeGuardsAddTheIndexAndTheNamesOfWhatTheyHandle) {
    Object(u"Keep");
    uint32_t lost = Object(u"Lost"), bare = Object(u"Bare");
    SetFlags(lost, 0x2);
    SetFlags(bare, 0x2);
    // Lost lets the pending guards run during its destruction, then returns normally so that the
    // purge goes on. Bare adds nothing here and just loses its class word, which its later
    // deletion guard reads.
    Fake(0x36cb0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        destroyed.push_back(c->ecx);
        if (c->ecx == lost) PassHostGuards(c);
        if (c->ecx == bare) WriteGuestU32(bare + 36, 0);  // its deletion meets a null class
        return 1u;
    }));
    uint32_t throwing_vtable = AllocData(4 * 24);
    for (uint32_t i = 0; i < 24; ++i) WriteGuestU32(throwing_vtable + 4 * i, ReadGuestU32(vtable + 4 * i));
    WriteGuestU32(throwing_vtable + 4 * 3, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
        PassHostGuards(c);
        // The replaced deletion has to empty the object's table slot itself, using the index at
        // offset 4.
        WriteGuestU32(table + 4 * ReadGuestU32(c->ecx + 4), 0);
        return 0u;
    })));
    WriteGuestU32(lost, throwing_vtable);
    WriteGuestU32(bare, throwing_vtable);
    auto name_text = [this](uint32_t name) { return ReadGuestU32(name_entries + 4 * name) + 12; };
    // Indices and name addresses are taken before the purge, because Bare's class is cleared and
    // both table slots are emptied while it runs.
    const uint32_t lost_index = ReadGuestU32(lost + 4), bare_index = ReadGuestU32(bare + 4);
    const uint32_t lost_name = name_text(ReadGuestU32(lost + 32)), bare_name = name_text(ReadGuestU32(bare + 32));
    const uint32_t class_name = name_text(ReadGuestU32(root_class + 32));
    CallCdecl(kPurge);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{lost, bare}));
    // The first four lines come from destroying Lost. Then each deletion adds five: the step's
    // guard, the class and object names, the pass, the index and the purge. For Bare, 0x2298a8
    // takes the place of the class name.
    ExpectLines(history, {{0x229994, 0x233a6c},
                          {0x233a58, lost_index, lost_name},
                          {0x229994, 0x233a34},
                          {0x229994, 0x233924},
                          {0x229994, 0x2339f0},
                          {0x2339e0, class_name, lost_name},
                          {0x229994, 0x233a18},
                          {0x233a0c, lost_index},
                          {0x229994, 0x233924},
                          {0x229994, 0x2339f0},
                          {0x2339e0, 0x2298a8, bare_name},
                          {0x229994, 0x233a18},
                          {0x233a0c, bare_index},
                          {0x229994, 0x233924}});
}

}  // namespace TW_TEST_FILE_ID
