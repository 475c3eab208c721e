// Ending objects: conditional destroy, the root destructor and destroy part, validity,
// the root array, finishing registrations, the change tracker, and the shutdown after a
// fatal error through the try wrappers with their catches.
#include <gtest/gtest.h>

#include <string>

#include "runtime/guest_memory.h"
#include "runtime/guest_resume.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

// Drives routines at fixed guest addresses over hand-laid guest memory, then compares the words
// and recorded calls they leave behind. The fixture empties the object table, free list, hash and
// root array before each test and puts fakes in place of the callees, which append what they were
// given to shared vectors. A test lays out objects directly, or also enters them in the table when
// the routine needs an index, and calls the routine with the object in ecx. The shutdown tests go
// further: a fake throws from inside a routine by running its catch funclet and resuming at the
// address it answers.
constexpr uint32_t kConditionalDestroy = 0x36cb0, kBaseDestruct = 0x39020, kIsValid = 0x38c50,
                   kAddToRoot = 0x3a5b0, kRemoveFromRoot = 0x3a660, kDestroyBase = 0x3b650,
                   kDestroyProperties = 0x375b0, kDestroyProperties375ea = 0x375ea, kConditionalRegister = 0x36da0,
                   kNotify = 0x36f40, kSlot7 = 0x38e80, kShutdownOne = 0x36070, kShutdownAll = 0x37710,
                   kShutdownCatch = 0x360be, kShutdownAllCatch = 0x3779d, kTableAdd = 0x3a6e0;
// Callees of the routines under test. SetUp replaces each with a fake, so their real behaviour
// plays no part in the results.
constexpr uint32_t kFullName = 0x36be0, kLogfEvent = 0x2f8b0, kLogf = 0x2f910, kSetLoader = 0x38f10,
                   kAddItem = 0x28c10, kRemoveItem = 0x2ac50, kRealloc = 0x30330;
// The table, free list, root, pending and name arrays are three words each: data pointer, count,
// capacity. The hash is a plain run of 4096 bucket words, and the rest are single words.
constexpr uint32_t kTable = 0x38511c, kFreeList = 0x385128, kHash = 0x381050, kRoot = 0x38514c,
                   kPendingArray = 0x38510c, kInitialised = 0x385050, kUnwinding = 0x2c5138,
                   kShutdownDone = 0x385158, kTracker = 0x2c2f04, kNameArray = 0x381030;
// Words that hold a device pointer. SetUp stores a different made-up value in each, so the first
// argument of a recorded log call tells which device the routine picked.
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kThirdDevice = 0x296198;

// Object words the tests rely on: +0 vtable, +4 table index, +12 a block the destructor frees, +20
// the outer's key, +24 outer, +28 flags, +32 name index, +36 class.
struct ObjectLifetimeTest : EngineFixture {
    std::vector<RecordedCall> events, logs, loaders;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // (object, slot)
    // One vtable serves every object from MakeObject, so a test that overwrites a slot changes it
    // for all of them; a test that wants one odd object must give it a copy.
    uint32_t vtable = 0, name_entries = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        // The 4096 words end at 0x385050, exactly where kInitialised lies, so the count must not
        // grow past that.
        for (uint32_t b = 0; b < 4096; ++b) WriteGuestU32(kHash + 4 * b, 0);
        WriteWords(kTable, {0, 0, 0});
        WriteWords(kFreeList, {0, 0, 0});
        WriteWords(kRoot, {0, 0, 0});
        WriteWords(kInitialised, {1});
        WriteWords(kUnwinding, {0});
        WriteWords(kShutdownDone, {0});
        WriteWords(kTracker, {0});
        WriteWords(kLogDevice, {0x1f10001});
        WriteWords(kErrorDevice, {0x1f10002});
        WriteWords(kThirdDevice, {0x1f10003});
        // Only name index 1 gets an entry, with its text 12 bytes in. Tests pass higher indices
        // just to tell objects apart, so a routine that reads such a name's text would find no
        // entry.
        name_entries = AllocData(64);
        uint32_t entry = AllocData(32);
        WriteWideText(entry + 12, u"Stale");
        WriteWords(name_entries + 4, {entry});
        WriteWords(kNameArray, {name_entries, 2, 2});
        // Full names: a text naming the object's address.
        Fake(kFullName, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
            uint32_t b = AllocData(64);
            std::string s = std::to_string(c->ecx);
            WriteWideText(b, std::u16string(s.begin(), s.end()));
            return b;
        }));
        // The arguments are read back as device, event number, format address, then the values;
        // the plain log below has no event number, so its format is args[1].
        Fake(kLogfEvent, Recorder(5, &events));
        Fake(kLogf, Recorder(3, &logs));
        Fake(kSetLoader, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            loaders.push_back({c->ecx, a});
            return 0u;
        }));
        // Takes the new capacity from the array itself, so the caller must have stored it at +8
        // before the call. Only the data pointer is updated here; count and capacity stay the
        // caller's job.
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
            uint32_t block = AllocData(4 * ReadGuestU32(c->ecx + 8) + 16), old = ReadGuestU32(c->ecx);
            if (old) std::memcpy(GuestPtr(block), GuestPtr(old), 4 * ReadGuestU32(c->ecx + 4));
            WriteGuestU32(c->ecx, block);
            return 0u;
        }));
        // Grows to n + 33 when full: the first add to an empty array has 0 + 1 > 0 and leaves
        // capacity 33. Returns the index of the new item.
        Fake(kAddItem, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t n = ReadGuestU32(c->ecx + 4);
            if (n + 1 > ReadGuestU32(c->ecx + 8)) {
                uint32_t block = AllocData(4 * (n + 33)), old = ReadGuestU32(c->ecx);
                if (old) std::memcpy(GuestPtr(block), GuestPtr(old), 4 * n);
                WriteWords(c->ecx, {block, n, n + 33});
            }
            WriteGuestU32(ReadGuestU32(c->ecx) + 4 * n, ReadGuestU32(a[0]));  // the item by its address
            WriteGuestU32(c->ecx + 4, n + 1);
            return n;
        }));
        // Removes a[1] items from index a[0] and closes the gap: index 0, one item, on {5, 6, 7}
        // leaves {6, 7} with count 2. The capacity is untouched.
        Fake(0x28c60, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {  // dyn_array_remove_4
            uint32_t count = ReadGuestU32(c->ecx + 4), data = ReadGuestU32(c->ecx);
            for (uint32_t i = a[0]; i + a[1] < count; ++i) WriteGuestU32(data + 4 * i, ReadGuestU32(data + 4 * (i + a[1])));
            WriteGuestU32(c->ecx + 4, count - a[1]);
            return 0u;
        }));
        // Drops each item equal to the given one and keeps the order of the rest. The write
        // position k never passes the read position i, so compacting in place loses nothing:
        // removing a from {a, b, a} leaves {b}.
        Fake(kRemoveItem, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t v = ReadGuestU32(a[0]), data = ReadGuestU32(c->ecx), n = ReadGuestU32(c->ecx + 4), k = 0;
            for (uint32_t i = 0; i < n; ++i)
                if (ReadGuestU32(data + 4 * i) != v) WriteGuestU32(data + 4 * k++, ReadGuestU32(data + 4 * i));
            WriteGuestU32(c->ecx + 4, k);
            return 0u;
        }));
        // The objects' vtable: slots record their calls; slot 9 chains to the root's part.
        vtable = AllocData(4 * 32);
        // Slots 16 and 20 only record. Slot 7 answers an unusual value so that a test can see it
        // passed through unchanged.
        for (uint32_t slot : {7u, 9u, 16u, 20u}) {
            WriteGuestU32(vtable + 4 * slot, FakeAt(Stdcall(0, [this, slot](GuestContext* c, const std::vector<uint32_t>&) {
                calls.push_back({c->ecx, slot});
                // The mark that the root's destroy part sets. Without it, conditional destroy
                // would log that the chain to the root was broken.
                if (slot == 9) WriteGuestU32(c->ecx + 28, ReadGuestU32(c->ecx + 28) | 0x80000000);
                return slot == 7 ? 0x7E57u : 0u;
            })));
        }
    }
    // Index and outer key start at 0xFFFFFFFF, meaning not in the table. Flags and class are zero,
    // so a test that destroys properties must set the class first.
    uint32_t MakeObject(uint32_t outer = 0, uint32_t name = 1) {
        uint32_t o = AllocData(64);
        WriteWords(o, {vtable, 0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFF, outer, 0, name, 0});
        return o;
    }
    // Enters the object through the real table routine, which takes a freed index first and
    // otherwise the next one. The order of calls therefore fixes the indices: 0, 1, 2 on a fresh
    // fixture.
    uint32_t Added(uint32_t outer = 0, uint32_t name = 1) {
        uint32_t o = MakeObject(outer, name);
        CallThiscall(kTableAdd, o, {0xFFFFFFFF});
        return o;
    }
    std::u16string Text(uint32_t a) { return ReadWideText(a); }
    // The text the full-name fake gives for an object at address v, for comparing with logged
    // names.
    static std::u16string Digits(uint32_t v) {
        std::string s = std::to_string(v);
        return std::u16string(s.begin(), s.end());
    }
};

TEST_F(ObjectLifetimeTest, ConditionalDestroyRunsOnce) {
    uint32_t outside = MakeObject();
    // This object has no table index, so the call answers 0 and leaves it alone.
    EXPECT_EQ(CallThiscall(kConditionalDestroy, outside), 0u);
    uint32_t o = Added();
    WriteGuestU32(o + 28, 0x80000001);  // the root mark is cleared before slot 9 runs
    uint32_t flags_seen = 0;
    WriteGuestU32(vtable + 36, FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        flags_seen = ReadGuestU32(c->ecx + 28);
        return 0u;  // does not chain to the root's destroy part
    })));
    EXPECT_EQ(CallThiscall(kConditionalDestroy, o), 1u);
    // 0x80000000 has been cleared, 0x00800000 set to mark destroy as begun, and 0x1 left as it
    // was.
    EXPECT_EQ(flags_seen, 0x00800001u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], 0x1f10002u);
    EXPECT_EQ(logs[0].args[1], 0x2334acu);
    EXPECT_EQ(Text(logs[0].args[2]), Digits(o));
    // Slot 9 would store nonzero flags here, so a value still 0 after the second call proves that
    // it did not run.
    flags_seen = 0;
    EXPECT_EQ(CallThiscall(kConditionalDestroy, o), 0u);  // destroy begun already
    EXPECT_EQ(flags_seen, 0u);
    EXPECT_EQ(logs.size(), 1u);
}

TEST_F(ObjectLifetimeTest, BaseDestructReleasesTheIndexForReuse) {
    uint32_t a = Added(), b = Added(0, 2);
    uint32_t allocator = ReadGuestU32(0x2961a0);
    // Gets a real 40-byte block through the allocator's slot 0, so that the destructor has
    // something of the allocator's own to give back through slot 2.
    uint32_t frame = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {40, 0});
    WriteGuestU32(b + 12, frame);
    WriteGuestU32(b + 20, 0);  // the key the destroy part left: no outer
    WriteGuestU32(b, 0x1f60000);  // a derived vtable, restored to the root's
    WriteGuestU32(b + 28, 0x800000 | 0x80000000);  // destroyed before: no second slot 9
    CallThiscall(kBaseDestruct, b);
    EXPECT_EQ(ReadGuestU32(b), 0x233088u);
    // The freed place becomes a zero word, so the other objects keep their indices, and the index
    // itself goes on the free list.
    EXPECT_EQ(ReadWords(ReadGuestU32(kTable), 2), (std::vector<uint32_t>{a, 0}));
    EXPECT_EQ(Array(kFreeList)[1], 1u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(kFreeList)), 1u);
    EXPECT_EQ(ReadGuestU32(kHash + 4 * 2), 0u);
    EXPECT_EQ(ReadGuestU32(b + 12), 0u);
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, frame);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(asserts.empty());
    // Index 1 comes from the free list; without reuse this object would have got 2.
    uint32_t c = Added(0, 3);
    EXPECT_EQ(ReadGuestU32(c + 4), 1u);
}

TEST_F(ObjectLifetimeTest, BaseDestructLeavesTheTableWhileStartingOrUnwinding) {
    // State 0 is objects not up yet, state 1 is unwinding, and state 2 is an object that never
    // entered the table. The vtable is restored in each, but the free list must not grow.
    for (int state = 0; state < 3; ++state) {
        // The object is made before this round's flags are written, so only the destructor sees
        // them.
        uint32_t o = state == 2 ? MakeObject() : Added(0, 5 + state);
        WriteGuestU32(kInitialised, state == 0 ? 0 : 1);
        WriteGuestU32(kUnwinding, state == 1 ? 1 : 0);
        uint32_t count = Array(kFreeList)[1];
        CallThiscall(kBaseDestruct, o);
        EXPECT_EQ(ReadGuestU32(o), 0x233088u);
        EXPECT_EQ(Array(kFreeList)[1], count);
        // The table still points at the destructed object, since its index was not released. State
        // 2 has no index to look up.
        if (state != 2) EXPECT_EQ(ReadGuestU32(ReadGuestU32(kTable) + 4 * ReadGuestU32(o + 4)), o);
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(ObjectLifetimeTest, ValidityExplainsEveryMismatch) {
    uint32_t good = Added(), other = Added(0, 2);
    uint32_t stale = MakeObject(), out_of_range = MakeObject(), negative = MakeObject(), freed = MakeObject();
    WriteGuestU32(stale + 4, 1);  // slot 1 holds `other`
    WriteGuestU32(out_of_range + 4, 2);
    // An index with the top bit set must be refused by the same range check as one that is too
    // large, rather than be used to read below the table.
    WriteGuestU32(negative + 4, 0x80000000);
    uint32_t third = Added(0, 3);
    // Empties place 2 but leaves the count at 3, so `freed` has an index in range whose place
    // holds no object.
    WriteGuestU32(ReadGuestU32(kTable) + 8, 0);
    WriteGuestU32(freed + 4, 2);
    (void)third;
    struct Case {
        uint32_t object, expected;
        std::vector<uint32_t> formats;
    } cases[] = {
        {good, 1, {}},
        {0, 0, {0x233d4c}},
        {out_of_range, 0, {0x233d1c, 0x233d04}},
        {negative, 0, {0x233d1c, 0x233d04}},
        {freed, 0, {0x233cec, 0x233d04}},
        {stale, 0, {0x233cbc, 0x233ca0, 0x233c80, 0x233c60}},
    };
    for (const Case& c : cases) {
        // The table holds 3 places by now, so 3 is the first index out of range; the 2 written
        // earlier would land on the emptied place instead.
        if (c.object == out_of_range) WriteGuestU32(out_of_range + 4, 3);
        // Cleared for each case, so after the loop `events` holds the lines of the last one. The
        // checks below need the stale object to stay last in the list.
        events.clear();
        EXPECT_EQ(CallThiscall(kIsValid, c.object), c.expected);
        ASSERT_EQ(events.size(), c.formats.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].args[0], 0x1f10001u);
            EXPECT_EQ(events[i].args[1], 767u);
            EXPECT_EQ(events[i].args[2], c.formats[i]);
        }
    }
    // The stale object's four lines: index, the occupant's full name, its own name, its full name.
    EXPECT_EQ(events[0].args[3], 1u);
    EXPECT_EQ(Text(events[1].args[3]), Digits(other));
    EXPECT_EQ(Text(events[2].args[3]), u"Stale");
    EXPECT_EQ(Text(events[3].args[3]), Digits(stale));
}

TEST_F(ObjectLifetimeTest, RootArrayKeepsDuplicatesAndLosesThemTogether) {
    uint32_t a = MakeObject(), b = MakeObject();
    CallThiscall(kAddToRoot, a);
    // The add fake's growth from empty: 0 + 33.
    EXPECT_EQ(Array(kRoot)[2], 33u);
    CallThiscall(kAddToRoot, b);
    CallThiscall(kAddToRoot, a);
    EXPECT_EQ(ReadWords(ReadGuestU32(kRoot), 3), (std::vector<uint32_t>{a, b, a}));
    CallThiscall(kRemoveFromRoot, a);
    EXPECT_EQ(Array(kRoot)[1], 1u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(kRoot)), b);
    // Removing an object that is no longer there changes nothing.
    CallThiscall(kRemoveFromRoot, a);
    EXPECT_EQ(Array(kRoot)[1], 1u);
}

// The root removal's frame registers the routine's own frame-handler stub (0x19ae00), whose
// funclets name it.
TEST_F(ObjectLifetimeTest, RootRemovalRegistersItsOwnFrameHandler) {
    std::vector<uint32_t> open;
    // The frame is open only while the routine runs, so the list is taken from inside its callee.
    Fake(kRemoveItem, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
        open = OpenFrames(c);
        return 0u;
    }));
    CallThiscall(kRemoveFromRoot, MakeObject());
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(open[0], 0x19ae00u);
}

TEST_F(ObjectLifetimeTest, DestroyBaseReleasesPropertiesAndKeepsTheOuterKey) {
    // Two properties on the construction list, each releasing at its offset.
    std::vector<std::pair<uint32_t, uint32_t>> released;
    uint32_t prop_vt = AllocData(4 * 40);
    std::vector<uint32_t> named;  // what the routine's name funclet would name at each release
    // Slot 38 of a property takes the address of its value: the object's address plus the offset
    // kept at +72 of the property.
    WriteGuestU32(prop_vt + 4 * 38, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        released.push_back({c->ecx, a[0]});
        // The fake opens no guest frame, so ebp is still that of the calling routine.
        named.push_back(ReadGuestU32(c->ebp - 0x1c));
        return 0u;
    })));
    uint32_t p1 = AllocData(96), p2 = AllocData(96), cls = AllocData(1280);
    WriteGuestU32(p1, prop_vt);
    WriteGuestU32(p2, prop_vt);
    WriteGuestU32(p1 + 72, 44);
    WriteGuestU32(p1 + 84, p2);
    WriteGuestU32(p2 + 72, 52);
    WriteGuestU32(p2 + 84, 0);  // the list's end
    // The class holds the head of the construction list at +108, and each property links to the
    // next at +84.
    WriteGuestU32(cls + 108, p1);
    uint32_t pkg = Added(), o = Added(pkg, 2);
    WriteGuestU32(o + 36, cls);
    CallThiscall(kDestroyBase, o);
    EXPECT_EQ(ReadGuestU32(o + 28) & 0x80000000, 0x80000000u);
    EXPECT_EQ(released, (std::vector<std::pair<uint32_t, uint32_t>>{{p1, o + 44}, {p2, o + 52}}));
    EXPECT_EQ(named, (std::vector<uint32_t>{p1, p2}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[0], 0x1f10003u);
    EXPECT_EQ(events[0].args[1], 779u);
    EXPECT_EQ(events[0].args[2], 0x2345a8u);
    ASSERT_EQ(loaders.size(), 1u);
    EXPECT_EQ(loaders[0].args, (std::vector<uint32_t>{0, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(o + 20), ReadGuestU32(pkg + 4));
    // No outer: key 0; no log line while unwinding or before objects are up.
    for (int state = 0; state < 2; ++state) {
        events.clear();
        WriteGuestU32(kUnwinding, state == 0);
        WriteGuestU32(kInitialised, state == 1 ? 0 : 1);
        WriteGuestU32(pkg + 36, cls);
        // A value that is neither an index here nor 0, so the 0 expected below must have been
        // written by the call.
        WriteGuestU32(pkg + 20, 77);
        CallThiscall(kDestroyBase, pkg);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(ReadGuestU32(pkg + 20), 0u);
    }
    // The loop's top, entered with esi = the property and edi = the data.
    released.clear();
    // Entering in the middle skips the routine's start, so its arguments and guard frame are set
    // up by hand. The routine's own exit must then put the sentinel esi and edi back.
    PrepareCall({o, cls});
    guest::GuardFrameEnter(&ctx, 0x19ac30, 16);
    ctx.esi = p2;
    // Not the object's own address: a release at o + 1052, which is 1000 + 52, shows that the loop
    // takes the data from edi and not from the stack argument.
    ctx.edi = o + 1000;
    LookupGuestFunction(kDestroyProperties375ea)(&ctx);
    EXPECT_EQ(ctx.esi, GuestFixture::kSentinelEsi);
    EXPECT_EQ(ctx.edi, GuestFixture::kSentinelEdi);
    EXPECT_EQ(released, (std::vector<std::pair<uint32_t, uint32_t>>{{p2, o + 1052}}));
}

TEST_F(ObjectLifetimeTest, ConditionalRegisterCallsSlot20ForPendingObjects) {
    uint32_t registered = Added(), pending = MakeObject(), stray = MakeObject();
    uint32_t data = AllocData(16);
    // The first item differs from stray by one, so stray is not pending, and finding `pending`
    // takes a search past the first place.
    WriteWords(data, {stray + 1, pending});
    WriteWords(kPendingArray, {data, 2, 4});
    CallThiscall(kConditionalRegister, registered);
    EXPECT_TRUE(calls.empty());
    CallThiscall(kConditionalRegister, pending);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{pending, 20}}));
    EXPECT_TRUE(asserts.empty());
    // An object neither registered nor pending raises the assertion, yet slot 20 is still called
    // afterwards.
    CallThiscall(kConditionalRegister, stray);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x233520, 0x2331b0, 363}));
    EXPECT_EQ(calls.back(), (std::pair<uint32_t, uint32_t>{stray, 20}));
}

TEST_F(ObjectLifetimeTest, ChangeTrackerAndSlot7) {
    uint32_t o = MakeObject();
    std::vector<uint32_t> told;
    uint32_t tracker = AllocData(8), tvt = AllocData(8);
    WriteGuestU32(tvt, FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        told.push_back(a[0]);
        return 0u;
    })));
    WriteGuestU32(tracker, tvt);
    WriteGuestU32(o + 28, 1);
    CallThiscall(kNotify, o);  // no tracker
    WriteGuestU32(kTracker, tracker);
    // Every flag but 0x1, so only that bit can be what lets the notification through.
    WriteGuestU32(o + 28, 0xFFFFFFFE);
    CallThiscall(kNotify, o);  // no flag 0x1
    EXPECT_TRUE(told.empty());
    WriteGuestU32(o + 28, 1);
    CallThiscall(kNotify, o);
    EXPECT_EQ(told, (std::vector<uint32_t>{o}));
    EXPECT_EQ(CallThiscall(kSlot7, o), 0x7E57u);
}

TEST_F(ObjectLifetimeTest, NameFuncletsNameTheKeptObject) {
    // Each appends its routine's text, then the full name of the object (or, for the
    // property loop, the property) kept at [ebp-0x1c], and rethrows.
    const std::pair<uint32_t, uint32_t> funclets[] = {{0x36d56, 0x233474}, {0x38e27, 0x233c3c}, {0x3b71d, 0x234584},
                                                      {0x37611, 0x2336f0}, {0x36e34, 0x2334e4}, {0x36fa7, 0x2335b0},
                                                      {0x38ed5, 0x233d64}};
    for (auto [entry, text] : funclets) {
        SCOPED_TRACE(entry);
        history.clear();
        // A made-up frame with the kept pointer in place. A plain object also serves for the
        // property funclet, because the full-name fake uses nothing but the address in ecx.
        uint32_t frame = kStackTop - 0x200, kept = MakeObject();
        WriteGuestU32(frame - 0x1c, kept);
        GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x40);
        // A null thrown object is how a rethrow of the current exception reaches the host.
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, entry + 0x30);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ((std::vector<uint32_t>{history[0].args[0], history[0].args[1]}),
                  (std::vector<uint32_t>{0x229994, text}));
        EXPECT_EQ(history[1].args[0], 0x22a69cu);
        EXPECT_EQ(Text(history[1].args[1]), Digits(kept));
    }
}

// A slot-16 operation that throws: the runtime runs the catch funclet with the frame of
// the routine it belongs to and resumes at the continuation it answers.
struct ShutdownTest : ObjectLifetimeTest {
    // Runs the funclet on the given routine's frame with a pushed return address, and takes the
    // continuation from eax. The stack pointer is then reloaded from [ebp-0x10], where the routine
    // saved it, which drops whatever was pushed since. It never returns, so a fake ending in it
    // need not pop its own return address.
    [[noreturn]] static void CatchIn(GuestContext* c, uint32_t frame_ebp, uint32_t funclet) {
        c->ebp = frame_ebp;
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x1f7f000);
        LookupGuestFunction(funclet)(c);
        const uint32_t continuation = c->eax;
        c->esp = ReadGuestU32(frame_ebp - 0x10);
        throw GuestResume{continuation};
    }
};

TEST_F(ShutdownTest, EveryObjectOnceAndAThrowingObjectDoesNotStopTheWalk) {
    uint32_t a = Added(), b = Added(0, 2), c = Added(0, 3);
    WriteGuestU32(b, AllocData(4 * 32));
    // A copy of the shared vtable, so that only b gets the throwing slot 16.
    for (uint32_t slot = 0; slot < 32; ++slot) WriteGuestU32(ReadGuestU32(b) + 4 * slot, ReadGuestU32(vtable + 4 * slot));
    WriteGuestU32(ReadGuestU32(b) + 64, FakeAt([this, b](GuestContext* cx) {
        calls.push_back({b, 16});
        // Re-entered from inside the walk: returns at once.
        cx->esp -= 4;
        WriteGuestU32(cx->esp, 0x1f7f000);
        LookupGuestFunction(kShutdownAll)(cx);
        // Slot 16 is called straight from the per-object routine, so the current ebp is the frame
        // whose catch must run.
        CatchIn(cx, cx->ebp, kShutdownCatch);
    }));
    WriteGuestU32(c + 28, 0x10000000);  // had its call already
    // An object in the storage past the table's count is not in the table.
    ASSERT_GT(Array(kTable)[2], 3u);
    const uint32_t past_count = MakeObject();
    // Within the capacity but at index 3 with a count of 3: a walk bounded by the capacity would
    // call it.
    WriteGuestU32(ReadGuestU32(kTable) + 4 * 3, past_count);
    CallCdecl(kShutdownAll);
    // c is missing because its flag 0x10000000 was set already, and b's exception ended only b's
    // own call.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{a, 16}, {b, 16}}));
    EXPECT_EQ(ReadGuestU32(a + 28) & 0x10000000, 0x10000000u);
    std::vector<uint32_t> formats;
    for (auto& e : events) {
        EXPECT_EQ(e.args[0], 0x1f10001u);
        EXPECT_EQ(e.args[1], 763u);
        formats.push_back(e.args[2]);
    }
    EXPECT_EQ(formats, (std::vector<uint32_t>{0x233810, 0x2331d8}));
    CallCdecl(kShutdownAll);
    EXPECT_EQ(calls.size(), 2u);
    // Before objects are up nothing runs (and the done flag stays).
    WriteGuestU32(kShutdownDone, 0);
    WriteGuestU32(kInitialised, 0);
    CallCdecl(kShutdownAll);
    EXPECT_EQ(ReadGuestU32(kShutdownDone), 0u);
}

// Each object's call runs in its routine's try (state 0), inside the walk's try (state 1):
// the states that send an exception to the catch of the one or of the other.
TEST_F(ShutdownTest, TryStatesOfTheWalkAndOfEachCall) {
    std::vector<uint32_t> states;
    WriteGuestU32(vtable + 64, FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        // The try state lies at [ebp-4]. The first is that of the calling routine, and the saved
        // ebp at [ebp] leads to the walk's frame for the second.
        states = {ReadGuestU32(c->ebp - 4), ReadGuestU32(ReadGuestU32(c->ebp) - 4)};
        return 0u;
    })));
    Added();
    CallCdecl(kShutdownAll);
    EXPECT_EQ(states, (std::vector<uint32_t>{0, 1}));
}

TEST_F(ShutdownTest, AnExceptionLeavingTheWalkEndsItLogged) {
    uint32_t a = Added(), b = Added(0, 2);
    WriteGuestU32(vtable + 64, FakeAt([this](GuestContext* cx) {
        calls.push_back({cx->ecx, 16});
        CatchIn(cx, ReadGuestU32(cx->ebp), kShutdownAllCatch);  // the walk's frame is the caller's
    }));
    CallCdecl(kShutdownAll);
    // The walk's own catch lies outside its loop, so b is never reached, unlike an exception
    // caught per object.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{a, 16}}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].args[2], 0x2337a8u);
    (void)b;
}

}  // namespace
