// The level's actor spawn, destroy and actor-list compaction.
#include <algorithm>

#include "lifetime_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace level_lifetime;

// Entry addresses that CallThiscall runs with the level as the receiver.
constexpr uint32_t kSpawn = 0xa7820, kDestroy = 0xa7e80, kCompact = 0xa8330;
// The spawn sets kEventSwitch to 1 around event 4486b0 and then puts the old word back. A non-zero
// kReplacementGuard makes it skip the replacement walk, and a zero kBaseClassGlobal makes it
// register the base class first.
constexpr uint32_t kEventSwitch = 0x2c5128, kReplacementGuard = 0x448b80, kBaseClassGlobal = 0x447f68;

// Runs the real spawn routine over fakes of what it calls. Each fake adds a line to the events,
// keeps its arguments in a member, or does both, so a test can check order and values apart. The
// setup describes a spawn that is accepted: a class below the base, an all-zero default object, a
// fit that succeeds and an overlap test that finds nothing. A test then changes the few bytes it
// is about.
class SpawnTest : public LevelFixture {
protected:
    void SetUp() override {
        LevelFixture::SetUp();
        base = RootClass();
        // Stored up front so that the spawns here do not take the first-use registration path.
        WriteWords(kBaseClassGlobal, {base});
        // The class's default object: its parent's defaults and zero bytes, zero in every
        // field a test does not set.
        defaults = AllocZeroedData(1100);
        // Class copies the address of the default object into the record, so defaults must be
        // allocated before this call.
        cls = Class(base, 0x2A);
        uint32_t names = AllocData(4 * 64);
        // The name table maps an index to a name record, and the messages get the address 12 bytes
        // into it. Index 0x2A gives 0x00D00000 + 0x40 * 0x2A = 0x00D00A80, so the text address is
        // 0x00D00A8C.
        WriteWords(0x381030, {names});
        for (uint32_t i = 0; i < 64; ++i) WriteWords(names + 4 * i, {0x00D00000 + 0x40 * i});
        // Three classes the spawn compares against, each handed out by its own accessor fake. They
        // start as roots outside the base's chain, so a test that wants a spawned class to descend
        // from one must also set that one's +40 to the base.
        c2148 = RootClass(), c1116 = RootClass(), c1304 = RootClass();
        Fake(0x500b0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return c2148; }));
        Fake(0x78730, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return c1116; }));
        Fake(0x78760, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return c1304; }));
        // The class test on an object: it starts at the object's own class (+36) and climbs the
        // parent words (+40). The loop ends at a zero parent, so every chain must end in a record
        // whose +40 is 0, as RootClass writes it.
        Fake(0x11c60, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t k = ReadGuestU32(c->ecx + 36); k != 0; k = ReadGuestU32(k + 40))
                     if (k == a[0]) return 1u;
                 return 0u;
             }));
        Fake(0xa2830, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 return ReadGuestU32(c->ecx + 1240);
             }));
        // Adds slots by raising the count and returns the old count, which is the index of the
        // first new slot. With just the world in the array, adding one returns 1 and leaves a
        // count of 2. Nothing is reallocated, so a test has to stay within the 64 slots of the
        // fixture.
        Fake(0x964b0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, level + 40);
                 uint32_t old = ReadGuestU32(level + 44);
                 WriteWords(level + 44, {old + a[0]});
                 return old;
             }));
        // Stands for object construction. The bytes the spawn later branches on (+452, +453, +996)
        // come from the template, so a test steers the new actor by writing to defaults. The words
        // at +392, +454 and +820 get non-zero marks, which make it visible whether the spawn
        // changes, exchanges or clears them.
        Fake(0x3e960, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 construct_args = a;
                 uint32_t n = Actor("new");
                 WriteWords(n + 36, {a[0]});
                 const uint32_t from = a[4] != 0 ? a[4] : defaults;  // after a failed template assertion
                 WriteGuestU8(n + 453, ReadGuestU8(from + 453));
                 WriteGuestU8(n + 454, 0x34);
                 WriteGuestU8(n + 452, ReadGuestU8(from + 452));
                 WriteGuestU8(n + 996, ReadGuestU8(from + 996));
                 WriteWords(n + 392, {0x80000008});
                 WriteWords(n + 820, {0x7777});
                 spawned = n;
                 return n;
             }));
        // Records the owner but does not store it in the actor; the fake of the same address in
        // DestroyTest does store it.
        Fake(0x6aa10, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(0x6aa10, c->ecx, a[0]);
                 return 0u;
             }));
        // Fills a vector for the default object and returns its address. The three words are
        // distinct so that the room test's first three arguments can be traced back to this call.
        Fake(0x67010, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, defaults);
                 WriteWords(a[0], {0x41A00000, 0x41B00000, 0x41C00000});
                 return a[0];
             }));
        Fake(0xd0b80, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 Record(0xd0b80, c->ecx, 0);
                 return 0u;
             }));
        Fake(0x2f8b0, Recorder(4, &messages));
        FakeThunk(0xa1c80, 0x4486f0, 0);
        FakeThunk(0x94820, 0x4486b4, 0);
        FakeThunk(0x94840, 0x4485a0, 0);
        FakeThunk(0x94800, 0x448694, 0);
        FakeThunk(0x947e0, 0x4486e0, 0);
        // Takes its snapshot while the event runs, then sets a further bit in the world's word.
        // That bit must survive, which tells clearing one bit afterwards apart from writing back a
        // saved word.
        Fake(0xa1c30, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 Record(0x4486b0, c->ecx, 0);
                 during_4486b0 = {ReadGuestU32(kEventSwitch), ReadGuestU32(world + 1616)};
                 WriteWords(world + 1616, {ReadGuestU32(world + 1616) | 0x1000});  // a handler's own bit
                 return 0u;
             }));
        // With replacement_result at 0 the replacement hands back the actor it was given, so the
        // spawn's result is unchanged.
        Fake(0xa1dc0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(0x4486ec, c->ecx, a[0]);
                 return replacement_result ? replacement_result : a[0];
             }));
        // Virtual slots are recorded by byte offset in hex: 60 shows as "3c" and 136 as "88" in
        // the event lines.
        for (uint32_t slot : {60u, 136u}) {
            WriteWords(actor_vt + slot, {FakeAt(Stdcall(0, [this, slot](GuestContext* c, const std::vector<uint32_t>&) {
                           Record(slot, c->ecx, 0);
                           return 0u;
                       }))});
        }
        // A line holds one parameter at most, so the two arguments are kept aside; the line itself
        // reads "b4".
        WriteWords(actor_vt + 180, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       Record(180, c->ecx, 0);
                       slot180_args = a;
                       return 0u;
                   }))});
        // The fourth argument points to the location, and the fake overwrites it. An actor that
        // ends up at these words proves that the spawn uses the adjusted place and not the one it
        // was called with.
        WriteWords(level_vt + 176, {FakeAt(Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       fit_args = a;
                       WriteWords(a[3], {0x44800000, 0x44810000, 0x44820000});  // the fit moves the place
                       return fit_result;
                   }))});
        WriteWords(level_vt + 184, {FakeAt(Stdcall(8, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       encroach_args = a;
                       return encroach_result;
                   }))});
        // The level's own destroy operation, "98" in the lines. It sets bit 0 of +392, the
        // destroyed mark that the other tests also set by hand.
        WriteWords(level_vt + 152, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       Record(152, a[0], 0);
                       WriteWords(a[0] + 392, {ReadGuestU32(a[0] + 392) | 1});
                       return 1u;
                   }))});
        // "90" in the lines: the call that places the finished actor, with its location in
        // arguments 1 to 3.
        WriteWords(level_vt + 144, {FakeAt(Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       Record(144, a[0], 0);
                       place_args = a;
                       return 0u;
                   }))});
        // A collision query that a test attaches at level +236. Its slots 8 and 12 are recorded as
        // 9008 and 900c, clear of the small numbers of the actor and level slots. Each call also
        // copies the actor's zone record, so a test can tell whether the zone was set before the
        // insert.
        query = AllocData(16);
        uint32_t qvt = AllocData(64);
        WriteWords(query, {qvt});
        for (uint32_t slot : {8u, 12u})
            WriteWords(qvt + slot, {FakeAt(Stdcall(1, [this, slot](GuestContext*, const std::vector<uint32_t>& a) {
                           Record(0x9000 + slot, a[0], 0);
                           zone_at_query.push_back(ReadWords(a[0] + 540, 3));
                           return 0u;
                       }))});
        // Starting values that later checks rely on: 0x55 must be back in the event switch after a
        // spawn, 0x0DEF0616 must reach the actor's +616, and 3 at the world's +1680 keeps bit 7 of
        // +940 from asking for a room test.
        WriteWords(kReplacementGuard, {0});
        WriteWords(kEventSwitch, {0x55});
        WriteWords(world + 616, {0x0DEF0616});
        WriteWords(world + 1616, {0x100});
        WriteGuestU8(world + 1680, 3);
    }
    // A class record with its name index, parent and default object. Every class made here shares
    // the one default object, so a byte written to defaults affects all of them.
    uint32_t Class(uint32_t super, uint32_t name) {
        uint32_t c = AllocData(1300);
        WriteWords(c + 32, {name});
        WriteWords(c + 40, {super});
        WriteWords(c + 1160, {0});  // not flagged
        WriteWords(c + 1240, {defaults, 1});
        return c;
    }
    // A class record at the top of its chain.
    uint32_t RootClass() {
        // The parent word has to be written as 0, since the class walk stops there and nowhere
        // else.
        const uint32_t c = AllocData(1300);
        WriteWords(c + 40, {0});
        WriteWords(c + 1160, {0});
        return c;
    }
    // Calls the spawn with thirteen stack words. The fixed ones are distinct so that each can be
    // found again: 0x4E4D goes to construction, 0x1A57 to +524, the three location words to +620
    // and +648, and 0x111 to 0x333 to +632. A template of 0 makes the spawn use the class's
    // default object.
    uint32_t Spawn(uint32_t k, uint32_t templ = 0, uint32_t no_overlap = 0, uint32_t exchange = 0,
                   uint32_t owner = 0) {
        return CallThiscall(kSpawn, level, {k, 0x4E4D, owner, 0x1A57, 0x41100A11, 0x41200B22, 0x41300C33, 0x111,
                                            0x222, 0x333, templ, no_overlap, exchange});
    }
    uint32_t base = 0, defaults = 0, cls = 0, c2148 = 0, c1116 = 0, c1304 = 0, query = 0, spawned = 0;
    uint32_t fit_result = 1, encroach_result = 0, replacement_result = 0;
    std::vector<uint32_t> construct_args, slot180_args, fit_args, encroach_args, place_args;
    std::vector<uint32_t> during_4486b0;
    std::vector<std::vector<uint32_t>> zone_at_query;  // +540 at each call of the collision query
    std::vector<RecordedCall> messages;
};

// One row for each ground of refusal: no class, a flagged class, a class outside the base's chain,
// and a default object with 1 or 4 in byte +40. Each must end before construction, with a single
// message and the array as it was.
TEST_F(SpawnTest, RefusalsLogOneMessageAndLeaveTheArray) {
    uint32_t flagged = Class(base, 0x2B);
    WriteWords(flagged + 1160, {1});
    // Its parent is a fresh root, so the walk up its chain ends without meeting the base.
    uint32_t stranger = Class(RootClass(), 0x2C);
    struct Row {
        uint32_t k, defaults_byte, format, name_text;
    } rows[] = {
        {0, 0, 0x24c3e0, 0},
        {flagged, 0, 0x24c380, 0x00D00000 + 0x40 * 0x2B + 12},
        {stranger, 0, 0x24c318, 0x00D00000 + 0x40 * 0x2C + 12},
        {cls, 1, 0x24c2a0, 0x00D00000 + 0x40 * 0x2A + 12},
        {cls, 4, 0x24c2a0, 0x00D00000 + 0x40 * 0x2A + 12},
    };
    for (const Row& row : rows) {
        messages.clear();
        WriteGuestU8(defaults + 40, row.defaults_byte);
        EXPECT_EQ(Spawn(row.k), 0u);
        ASSERT_EQ(messages.size(), 1u) << std::hex << row.format;
        EXPECT_EQ(messages[0].args[0], 0x01E01900u);
        EXPECT_EQ(messages[0].args[1], 767u);
        EXPECT_EQ(messages[0].args[2], row.format);
        // The row without a class has no name to print, so its fourth argument is not compared.
        if (row.name_text) { EXPECT_EQ(messages[0].args[3], row.name_text); }
        EXPECT_EQ(ActorArray(), std::vector<uint32_t>{world});
        EXPECT_TRUE(construct_args.empty());
    }
}

TEST_F(SpawnTest, BaseActorClassIsRegisteredAndLinkedOnFirstUse) {
    WriteWords(kBaseClassGlobal, {0});
    std::vector<RecordedCall> registrations, links;
    // Written on the raw context because the caller removes the argument here: the fake pops just
    // the return address and leaves the one argument word on the stack.
    Fake(0x71940, [this, &registrations](GuestContext* c) {
        registrations.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
        c->eax = base;
        c->esp += 4;
    });
    // Reads the global at the moment of the call. If linking ran before the store, the recorded
    // word would be 0 and not the base.
    Fake(0x69c80, [&links](GuestContext* c) {
        links.push_back({ReadGuestU32(c->esp), {ReadGuestU32(kBaseClassGlobal)}});
        c->esp += 4;
    });
    EXPECT_EQ(Spawn(cls), spawned);
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].args, std::vector<uint32_t>{0x230498});
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].args, std::vector<uint32_t>{base}) << "linked after the global is stored";
    for (const RecordedCall& call : {registrations[0], links[0]}) {
        // The return address shows which code made the call: it has to lie between the spawn's
        // entry and 0xa7974.
        EXPECT_GT(call.return_address, 0xa7820u);
        EXPECT_LT(call.return_address, 0xa7974u);
    }
    // The first spawn left the global non-zero, so the second must not register again.
    Spawn(cls);
    EXPECT_EQ(registrations.size(), 1u);
}

TEST_F(SpawnTest, MissingTemplateFailsTheAssertionOfLine72AndGoesOn) {
    // With this switch on, a default object's byte +40 does not refuse the spawn; here there is no
    // default object to take that byte from.
    WriteWords(kWideSwitch, {1});
    WriteWords(cls + 1240, {0});
    EXPECT_EQ(Spawn(cls, 0, 1), spawned);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24c290, 0x24bb5c, 72}));
    EXPECT_GT(asserts[0].return_address, 0xa7974u);
    EXPECT_LT(asserts[0].return_address, 0xa7e34u);
    // The spawn goes on with a template of 0, which is why the construction fake falls back to
    // defaults for its bytes.
    EXPECT_EQ(construct_args[4], 0u);
}

// The probe (d0b80) needs bit 1 of +996 and a class below one of the three; below c2148 a +452 of
// 4 also prevents it. The two extra zone records depend on the class alone and appear below c2148
// even where the probe does not run. The value 0xFD has every bit but bit 1, so it shows that no
// other bit will do.
TEST_F(SpawnTest, ExtraZoneRecordsAndTheDownwardProbeByClass) {
    for (uint32_t k : {c2148, c1116, c1304}) WriteWords(k + 40, {base});
    struct Row {
        uint32_t super;
        uint8_t bits996, mode;
        bool probe, extra_records;
    } rows[] = {
        {c2148, 2, 0, true, true},  {c1116, 2, 5, true, false}, {c1304, 2, 0, true, false},
        {c2148, 2, 4, false, true}, {c1116, 0, 0, false, false}, {c1116, 0xFD, 0, false, false},
        {base, 2, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.super << " " << int(row.mode));
        WriteGuestU8(defaults + 996, row.bits996);
        WriteGuestU8(defaults + 452, row.mode);
        events.clear();
        // The spawned class is a new one under the row's class, so a match has to come from
        // climbing the chain and not from comparing the class itself. The third argument turns the
        // overlap test off.
        uint32_t a = Spawn(Class(row.super, 0x2E), 0, 1);
        ASSERT_EQ(a, spawned);
        EXPECT_EQ(std::count(events.begin(), events.end(), std::string("d0b80 new")), row.probe ? 1 : 0);
        // Two records of three words, each holding the world, -1 and 0. In the other classes the
        // six words keep the zeros they were allocated with.
        std::vector<uint32_t> fresh{world, 0xFFFFFFFF, 0, world, 0xFFFFFFFF, 0}, untouched(6, 0);
        EXPECT_EQ(ReadWords(a + 1136, 6), row.extra_records ? fresh : untouched);
    }
}

// The full path of a successful spawn, with an owner, a collision query and the exchange switch.
// It pins down both the values left in the actor and the order of the calls, so a step moved in
// the routine shows up here first.
TEST_F(SpawnTest, SpawnsWithStartValuesAndEventsInOrder) {
    uint32_t owner = Actor("owner");
    WriteWords(level + 236, {query});
    // Bit 0 alone puts the actor into the collision query without asking for the room test, which
    // bit 1 would do.
    WriteGuestU8(defaults + 996, 1);
    WriteGuestU8(defaults + 453, 0x21);
    uint32_t a = Spawn(cls, 0, 0, 1, owner);
    ASSERT_EQ(a, spawned);
    EXPECT_EQ(construct_args,
              (std::vector<uint32_t>{cls, ReadGuestU32(level + 24), 0x4E4D, 0, defaults, 0x01E01904}));
    EXPECT_EQ(ActorArray(), (std::vector<uint32_t>{world, a}));
    EXPECT_EQ(ReadGuestU32(a + 512), 0x2Au);
    EXPECT_EQ(ReadGuestU32(a + 28) & 1, 1u);
    EXPECT_EQ(ReadWords(a + 540, 3), (std::vector<uint32_t>{world, 0xFFFFFFFF, 0}));
    ASSERT_FALSE(zone_at_query.empty());
    EXPECT_EQ(zone_at_query[0], (std::vector<uint32_t>{world, 0xFFFFFFFF, 0})) << "set before the first insert";
    EXPECT_EQ(ReadGuestU32(a + 504), world);
    EXPECT_EQ(ReadGuestU32(a + 392), 0x8000000Cu) << "bit 2 set for a level word +260 of 0";
    // Construction left 0x21 in +453 and 0x34 in +454; the exchange argument of 1 has swapped
    // them.
    EXPECT_EQ(ReadGuestU8(a + 453), 0x34u);
    EXPECT_EQ(ReadGuestU8(a + 454), 0x21u);
    EXPECT_EQ(ReadGuestU32(a + 820), 0u);
    EXPECT_EQ(ReadWords(a + 620, 3), (std::vector<uint32_t>{0x41100A11, 0x41200B22, 0x41300C33}));
    EXPECT_EQ(ReadWords(a + 648, 3), (std::vector<uint32_t>{0x41100A11, 0x41200B22, 0x41300C33}));
    EXPECT_EQ(ReadWords(a + 632, 3), (std::vector<uint32_t>{0x111, 0x222, 0x333}));
    EXPECT_EQ(ReadGuestU32(a + 616), 0x0DEF0616u);
    EXPECT_EQ(ReadGuestU32(a + 524), 0x1A57u);
    EXPECT_EQ(ReadGuestU32(a + 1068) & 1, 1u);
    // The actor is in the query (9008) before its first events run. After them it is taken out
    // (900c), inserted again and finally placed (90). The removal must come before the second
    // insert, and the owner is set before any event can look at it.
    EXPECT_EQ(events, (std::vector<std::string>{"9008 new", "6aa10 new owner", "3c new", "4486f0 new", "88 new",
                                                "4486b4 new", "4485a0 new", "b4 new", "448694 new", "900c new",
                                                "9008 new", "90 new"}));
    EXPECT_EQ(place_args, (std::vector<uint32_t>{a, 0x41100A11, 0x41200B22, 0x41300C33, 0, 0}));
    // The first word is 0 because the new actor sits in slot 1;
    // FirstSlotGetsOneAtTheActorsOperation180 covers slot 0.
    EXPECT_EQ(slot180_args, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(encroach_args, (std::vector<uint32_t>{a, 0x41100A11, 0x41200B22, 0x41300C33, 0x111, 0x222, 0x333, 0}));
    EXPECT_TRUE(fit_args.empty()) << "no room test without the collision bits";
}

TEST_F(SpawnTest, LevelWideSwitchSpawnsRefusedDefaultsAndRaisesTheWorldBitAroundItsEvent) {
    WriteWords(kWideSwitch, {0x9});
    // 5 holds both values that refuse a spawn in RefusalsLogOneMessageAndLeaveTheArray, 1 and 4,
    // so the spawn succeeds here because of the switch.
    WriteGuestU8(defaults + 40, 5);
    WriteWords(level + 260, {1});
    WriteGuestU8(defaults + 453, 4);
    uint32_t a = Spawn(cls);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(ReadGuestU32(a + 392), 0x80000008u) << "bit 2 cleared for a non-zero level word +260";
    // During the event the switch reads 1 and the world's word is 0x100 with bit 1 added, 0x102.
    EXPECT_EQ(during_4486b0, (std::vector<uint32_t>{1, 0x102}));
    EXPECT_EQ(ReadGuestU32(kEventSwitch), 0x55u);
    // The handler added 0x1000, giving 0x1102; clearing bit 1 alone leaves 0x1100. Writing back
    // the word saved before the event would have given 0x100 and lost the handler's bit.
    EXPECT_EQ(ReadGuestU32(world + 1616), 0x1100u);
    std::vector<std::string> want{"6aa10 new", "3c new", "4486f0 new", "88 new", "4486b4 new", "4486b0 new",
                                  "4485a0 new", "b4 new", "448694 new", "4486e0 new"};
    EXPECT_EQ(events, want) << "byte +453 of 4 sends the last event";
}

TEST_F(SpawnTest, HandlerThatDestroysTheActorGivesZero) {
    on_event = [this](GuestContext*, uint32_t global, uint32_t receiver) {
        // Marks the actor destroyed while the event is still running, as a script that destroys
        // itself would. The spawn has to look at the mark after the event, return 0 and not go on
        // to operation 180.
        if (global == 0x4485a0) WriteWords(receiver + 392, {ReadGuestU32(receiver + 392) | 1});
    };
    EXPECT_EQ(Spawn(cls), 0u);
    EXPECT_TRUE(slot180_args.empty());
    EXPECT_EQ(ActorArray().size(), 2u) << "the slot stays";
}

TEST_F(SpawnTest, FirstSlotGetsOneAtTheActorsOperation180) {
    // An empty array makes the add return index 0, and for that index the first argument is 1.
    WriteWords(level + 44, {0});
    Spawn(cls);
    EXPECT_EQ(slot180_args, (std::vector<uint32_t>{1, 1}));
}

TEST_F(SpawnTest, FailingOverlapTestDestroysTheActor) {
    WriteWords(level + 236, {query});
    WriteGuestU8(defaults + 996, 1);
    encroach_result = 1;
    EXPECT_EQ(Spawn(cls), 0u);
    std::vector<std::string> tail(events.end() - 3, events.end());
    // The actor has already had its events when the overlap test fails, so it is taken out of the
    // query and then destroyed through the level, not merely dropped.
    EXPECT_EQ(tail, (std::vector<std::string>{"448694 new", "900c new", "98 new"}));
    events.clear();
    encroach_args.clear();
    // encroach_result is still 1 here, so a spawn that did run the test would fail again.
    EXPECT_NE(Spawn(cls, 0, 1), 0u) << "the no-overlap switch skips the test";
    EXPECT_TRUE(encroach_args.empty());
}

TEST_F(SpawnTest, RoomTestPassesTheLocationWordsAndRefusesSilently) {
    WriteGuestU8(defaults + 996, 2);
    uint32_t a = Spawn(cls);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(fit_args.size(), 6u);
    EXPECT_EQ(fit_args[0], 0x41A00000u);
    EXPECT_EQ(fit_args[2], 0x41C00000u);
    EXPECT_EQ((std::vector<uint32_t>{fit_args[4], fit_args[5]}), (std::vector<uint32_t>{0, 1}));
    // These are the words the fit wrote through its pointer, not the location passed to Spawn.
    EXPECT_EQ(ReadWords(a + 620, 3), (std::vector<uint32_t>{0x44800000, 0x44810000, 0x44820000}));
    // Bit 7 of +940 asks for the test only where the world's byte +1680 is not 3.
    WriteGuestU8(defaults + 996, 0);
    WriteGuestU8(defaults + 940, 0x80);
    fit_args.clear();
    Spawn(cls);
    EXPECT_TRUE(fit_args.empty());
    WriteGuestU8(world + 1680, 2);
    fit_result = 0;
    uint32_t count = ActorArray().size();
    messages.clear();
    EXPECT_EQ(Spawn(cls), 0u);
    EXPECT_EQ(fit_args.size(), 6u);
    // The refusal comes before a slot is taken, so the count stays the same; unlike the class
    // refusals it logs nothing.
    EXPECT_EQ(ActorArray().size(), count);
    EXPECT_TRUE(messages.empty());
}

// The walk starts at the world's +1804 and follows +1084. The first entry has no class at +1080
// and is passed over; the second is asked with the new actor. Its answer takes the new actor's
// place as the spawn's result.
TEST_F(SpawnTest, ReplacementResultIsReturnedAndPlacedAndNestedSpawnsSkipTheWalk) {
    uint32_t rep = AllocData(1100), other = Actor("other");
    WriteWords(rep + 1080, {cls, 0});
    uint32_t empty_rep = AllocData(1100);
    WriteWords(empty_rep + 1080, {0, rep});
    WriteWords(world + 1804, {empty_rep});
    labels[rep] = "rep";
    replacement_result = other;
    // The new actor's +996 is 0 and this one's is not, so the "90 other" line and its location
    // show that placing works on the returned actor.
    WriteGuestU8(other + 996, 0x10);
    WriteWords(other + 620, {0xA1, 0xA2, 0xA3});
    EXPECT_EQ(Spawn(cls), other);
    EXPECT_EQ(events[events.size() - 2], "4486ec rep new");
    EXPECT_EQ(events.back(), "90 other");
    EXPECT_EQ(place_args, (std::vector<uint32_t>{other, 0xA1, 0xA2, 0xA3, 0, 0}));
    EXPECT_EQ(ReadGuestU32(kReplacementGuard), 0u);
    events.clear();
    // With the guard already raised, as within a replacement's own spawn, the new actor is
    // returned unasked. The guard must keep its 1, since it belongs to the outer call.
    WriteWords(kReplacementGuard, {1});
    EXPECT_EQ(Spawn(cls), spawned);
    EXPECT_EQ(events.back(), "448694 new");
    EXPECT_EQ(ReadGuestU32(kReplacementGuard), 1u);
}

TEST_F(SpawnTest, SpawnListAndDownwardProbe) {
    // The node comes from the memory stack's array push, called with (size, stack, count, alignment).
    std::vector<RecordedCall> pushes;
    const uint32_t block = AllocData(16) + 8;
    // Copies the four arguments and pops the return address alone, because the caller clears the
    // arguments. It hands back a block prepared in advance, so the node's address is known.
    Fake(0x66fc0, [&pushes, block](GuestContext* c) {
        RecordedCall call{ReadGuestU32(c->esp), {}};
        for (uint32_t i = 1; i <= 4; ++i) call.args.push_back(ReadGuestU32(c->esp + 4 * i));
        pushes.push_back(call);
        c->eax = block;
        c->esp += 4;
    });
    // A marked head word: it must stay while the switch at +256 is 0, and later turn up as the
    // next pointer of the new node.
    WriteWords(level + 252, {0x0CAFE252});
    Spawn(cls);
    EXPECT_EQ(ReadGuestU32(level + 252), 0x0CAFE252u) << "no node while the switch is 0";
    EXPECT_TRUE(pushes.empty());
    WriteWords(level + 256, {1});
    WriteGuestU8(defaults + 996, 2);
    WriteGuestU8(defaults + 452, 5);
    uint32_t k = Class(c1304, 0x2D);
    WriteWords(c1304 + 40, {base});
    uint32_t a = Spawn(k, 0, 1);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].args, (std::vector<uint32_t>{8, 0x3855c0, 1, 8}));
    EXPECT_GT(pushes[0].return_address, 0xa7974u);
    EXPECT_LT(pushes[0].return_address, 0xa7e34u);
    uint32_t node = ReadGuestU32(level + 252);
    EXPECT_EQ(node, block);
    // A node is the actor followed by the former head, so the newest spawn comes first in the
    // list.
    EXPECT_EQ(ReadWords(node, 2), (std::vector<uint32_t>{a, 0x0CAFE252}));
    EXPECT_EQ(events.back(), "d0b80 new");
}

// ---------------------------------------------------------------------------

class DestroyTest : public LevelFixture {
protected:
    // Fakes the steps of the destroy routine so that each leaves a line. The fakes that detach
    // actors also change the actor's fields, as later steps and checks read those. One actor that
    // may be destroyed is already in the array, in slot 1 after the world.
    void SetUp() override {
        LevelFixture::SetUp();
        Fake(0x38c50, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
        // Answers 1 for 317 and 0 for any other number. The call that belongs to it, at 0x1bcf0,
        // is recorded under the same number, "13d" in hex.
        Fake(0x35e50, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0] == 317 ? 1u : 0u; }));
        Fake(0x1bcf0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 Record(317, c->ecx, 0);
                 return 0u;
             }));
        Fake(0x6aae0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a, (std::vector<uint32_t>{0, 1}));
                 Record(0x6aae0, c->ecx, 0);
                 return 0u;
             }));
        // Stores the new owner, so a test can see that an owned actor's +460 goes to 0.
        Fake(0x6aa10, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(0x6aa10, c->ecx, a[0]);
                 WriteWords(c->ecx + 460, {a[0]});
                 return 0u;
             }));
        // Ends a touch on the other actor's side: of its four words from +576 to +588, those that
        // hold the receiver are zeroed. The word at +592 is not one of them.
        Fake(0x6a840, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 1u);
                 Record(0x6a840, c->ecx, a[0]);
                 for (uint32_t j = 0; j < 4; ++j) {
                     if (ReadGuestU32(a[0] + 576 + 4 * j) == c->ecx) WriteWords(a[0] + 576 + 4 * j, {0});
                 }
                 return 0u;
             }));
        Fake(0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 Record(0x36cb0, c->ecx, 0);
                 return 0u;
             }));
        Fake(0x2f910, Recorder(3, &logs));
        Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0x0F000000 | c->ecx; }));
        // "9c" in the lines: the level's purge, which runs in place of queueing when the wide
        // switch is set.
        WriteWords(level_vt + 156, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       Record(156, a[0], 0);
                       return 0u;
                   }))});
        WriteWords(actor_vt + 28, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       Record(28, c->ecx, 0);
                       return 0u;
                   }))});
        // The notifier is reached from the level through +56 and then +72; its slot 128 appears as
        // "80 notifier".
        uint32_t engine = AllocData(128);
        WriteWords(level + 56, {engine});
        notifier = AllocData(16);
        uint32_t nvt = AllocData(256);
        WriteWords(notifier, {nvt});
        labels[notifier] = "notifier";
        WriteWords(nvt + 128, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       Record(128, c->ecx, a[0]);
                       return 0u;
                   }))});
        WriteWords(engine + 72, {notifier});
        victim = Victim("victim");
    }
    // An actor the destroy accepts without force: 4 in byte +453, where 3 would refuse it, and a
    // slot in the array so that the search finds it.
    uint32_t Victim(const std::string& label) {
        uint32_t v = Actor(label);
        WriteGuestU8(v + 453, 4);
        Slot(v);
        return v;
    }
    uint32_t Destroy(uint32_t a, uint32_t force = 0) { return CallThiscall(kDestroy, level, {a, force}); }
    uint32_t victim = 0, notifier = 0;
    std::vector<RecordedCall> logs;
};

// Byte +40 with 1 or 4 refuses even a forced call. An actor already marked destroyed gives 1
// without any work. A +453 of 3 refuses unless the force argument or bit 0x20000 of +392 is set.
TEST_F(DestroyTest, RefusalsUnlessTheLevelWideSwitchIsSet) {
    struct Row {
        uint32_t byte40, flags392, byte453, force, result;
    } rows[] = {
        {1, 0, 4, 1, 0}, {4, 0, 4, 1, 0}, {0, 1, 0, 0, 1}, {0, 0, 3, 0, 0}, {0, 0x20000, 3, 0, 1}, {0, 0, 3, 1, 1},
    };
    for (const Row& row : rows) {
        uint32_t a = Victim("a");
        WriteGuestU8(a + 40, row.byte40);
        WriteWords(a + 392, {row.flags392});
        WriteGuestU8(a + 453, row.byte453);
        events.clear();
        EXPECT_EQ(Destroy(a, row.force), row.result);
        // A result of 1 also covers the actor that was destroyed beforehand, so the events have to
        // show whether this call did the work.
        bool destroyed_here = row.result == 1 && row.flags392 != 1;
        EXPECT_EQ(events.empty(), !destroyed_here);
    }
    EXPECT_EQ(Destroy(0), 0u);
}

TEST_F(DestroyTest, LevelWideSwitchPurgesInsteadOfQueueing) {
    WriteWords(kWideSwitch, {1});
    WriteGuestU8(victim + 40, 5);
    WriteGuestU8(victim + 453, 0);
    WriteWords(level + 244, {0x0BAD0244});
    EXPECT_EQ(Destroy(victim), 1u);
    EXPECT_EQ(events.back(), "9c 1");
    // The destroyed list keeps its marked head: under the switch the actor is purged at once and
    // never linked in.
    EXPECT_EQ(ReadGuestU32(level + 244), 0x0BAD0244u);
    EXPECT_EQ(ReadGuestU32(victim + 392) & 1, 1u);
}

// Sets up every relation the routine has to undo, with the actors in slots 0 to 4: world, victim,
// owned, toucher, based. The array is walked in that order, so the lines for the world, owned and
// toucher follow each other in the same way.
TEST_F(DestroyTest, DetachesOwnedBasedAndTouchingActorsInOrder) {
    uint32_t owner = Actor("owner"), owned = Victim("owned"), toucher = Victim("toucher"),
             based = Victim("based");
    WriteWords(victim + 460, {owner});
    WriteWords(owned + 460, {victim});
    WriteWords(owned + 576, {victim});  // owned actors are not examined for touching
    WriteWords(toucher + 584, {victim});
    WriteWords(world + 588, {victim});  // slot 0 is walked too
    WriteWords(based + 592, {victim});  // the word after the four touches is no touch
    WriteWords(based + 536, {victim});
    WriteWords(victim + 536, {owner});
    WriteGuestU8(victim + 556, 1);
    WriteWords(victim + 12, {AllocData(64)});
    // Both tests that expect the "13d" line set this word.
    WriteWords(ReadGuestU32(victim + 12) + 24, {1});
    uint32_t recorder = AllocData(16), rvt = AllocData(16);
    WriteWords(recorder, {rvt});
    std::vector<uint32_t> recorded;
    WriteWords(rvt + 4, {FakeAt(Stdcall(8, [&recorded](GuestContext*, const std::vector<uint32_t>& a) {
                   recorded = a;
                   return 0u;
               }))});
    WriteWords(kChangeRecorder, {recorder});
    EXPECT_EQ(Destroy(victim), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"1c victim", "13d victim", "6aae0 victim", "6aae0 based",
                                                "4485c4 victim", "6a840 victim world", "6aa10 owned",
                                                "6a840 victim toucher",
                                                "448654 owner victim", "80 notifier victim", "36cb0 victim"}));
    // The change is recorded for one slot at index 1, with 0 as the fifth word; compaction, which
    // takes slots out, passes -1 there.
    EXPECT_EQ(recorded, (std::vector<uint32_t>{0x0A0B0C52, level + 40, 1, 1, 0, 4, 0x95080, 0x4b140}));
    // The slot is zeroed and the count kept, so the other actors keep their indices until
    // compaction.
    EXPECT_EQ(ReadGuestU32(actors + 4), 0u);
    EXPECT_EQ(ReadGuestU32(owned + 460), 0u);
    EXPECT_EQ(ReadGuestU32(owned + 576), victim);
    EXPECT_EQ(ReadGuestU32(level + 244), victim);
}

// Bit 0 of +996 decides whether the actor is removed from the query (900c). The call at slot 44
// (902c) is made for both actors, with the bit or without it.
TEST_F(DestroyTest, CollisionQueryForgetsTheActorAndRemovesItOnlyWithItsBit) {
    uint32_t query = AllocData(16), qvt = AllocData(64);
    WriteWords(query, {qvt});
    for (uint32_t slot : {12u, 44u})
        WriteWords(qvt + slot, {FakeAt(Stdcall(1, [this, slot](GuestContext*, const std::vector<uint32_t>& a) {
                       Record(0x9000 + slot, a[0], 0);
                       return 0u;
                   }))});
    WriteWords(level + 236, {query});
    uint32_t plain = Victim("plain");
    WriteGuestU8(victim + 996, 1);
    for (uint32_t a : {victim, plain}) {
        events.clear();
        EXPECT_EQ(Destroy(a), 1u);
        std::vector<std::string> got;
        for (const std::string& e : events)
            if (e.rfind("90", 0) == 0) got.push_back(e);
        if (a == victim) {
            EXPECT_EQ(got, (std::vector<std::string>{"900c victim", "902c victim"}));
        } else {
            EXPECT_EQ(got, std::vector<std::string>{"902c plain"});
        }
    }
}

// The handler destroys the same actor from inside its own destroy event. The nested call does the
// whole job and links the actor; the outer one must notice the mark and return 1 without linking
// it a second time, which would make its +592 point to itself.
TEST_F(DestroyTest, HandlerThatDestroysAgainGivesOneAndTheListIsNewestFirst) {
    uint32_t second = Victim("second");
    WriteWords(level + 244, {0x0BAD0244});
    bool again = true;
    on_event = [this, second, &again](GuestContext* c, uint32_t global, uint32_t receiver) {
        if (global == 0x4485c4 && receiver == second && again) {
            // Cleared before the nested call, because that call sends the same event and would
            // enter this branch again.
            again = false;
            guest::CallThiscall(c, 0x31d90, kDestroy, level, second, 0u);
            EXPECT_EQ(c->eax, 1u);
        }
    };
    EXPECT_EQ(Destroy(victim), 1u);
    EXPECT_EQ(Destroy(second), 1u);
    // The list runs from level +244 through +592: second, then victim, then the old head.
    EXPECT_EQ(ReadGuestU32(level + 244), second);
    EXPECT_EQ(ReadGuestU32(second + 592), victim);
    EXPECT_EQ(ReadGuestU32(victim + 592), 0x0BAD0244u);
    long conditional = std::count(events.begin(), events.end(), std::string("36cb0 second"));
    EXPECT_EQ(conditional, 1) << "the outer call stops at its next destroyed check";
}

TEST_F(DestroyTest, HandlerThatDestroysTheActorStopsItAtTheNextCheck) {
    // Each row: the call after which a handler has marked the actor destroyed. The call
    // returns 1 there: no later step runs, the slot and the destroyed list stay.
    for (const char* stage : {"13d victim", "6aae0 victim", "6aa10 owned", "6a840 victim toucher",
                              "448654 owner victim"}) {
        SCOPED_TRACE(stage);
        uint32_t v = Victim("victim"), owner = Actor("owner"), owned = Victim("owned"), toucher = Victim("toucher");
        // The last three slots hold v, owned and toucher, as the owner gets no slot. In the first
        // round the count is 5, so v is in slot 2.
        uint32_t slot = ReadGuestU32(level + 44) - 3;
        WriteWords(v + 460, {owner});
        WriteWords(v + 536, {owner});
        WriteWords(owned + 460, {v});
        WriteWords(toucher + 576, {v});
        WriteWords(v + 12, {AllocData(64)});
        WriteWords(ReadGuestU32(v + 12) + 24, {1});
        WriteWords(level + 244, {0x0BAD0244});
        events.clear();
        // Runs as soon as the line is recorded and before the fake returns, so the mark is there
        // when the routine resumes. It also reaches calls that are not events, such as 6aae0,
        // which on_event would miss.
        on_record = [this, v, stage](const std::string& line) {
            if (line == stage) WriteWords(v + 392, {ReadGuestU32(v + 392) | 1});
        };
        EXPECT_EQ(Destroy(v), 1u);
        EXPECT_EQ(events.back(), stage);
        EXPECT_EQ(ReadGuestU32(actors + 4 * slot), v);
        EXPECT_EQ(ReadGuestU32(level + 244), 0x0BAD0244u);
        // Empties the three slots of this round, so that the next round's walk does not meet these
        // actors. The count still grows by three each time.
        WriteWords(actors + 4 * slot, {0, 0, 0});
    }
}

TEST_F(DestroyTest, UnknownObjectFailsTheAssertionOfLine240AndGoesOn) {
    Fake(0x38c50, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             EXPECT_EQ(c->ecx, victim);
             return 0u;
         }));
    // The failed assertion does not stop the call: the actor is still destroyed and queued.
    EXPECT_EQ(Destroy(victim), 1u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24c56c, 0x24bb5c, 240}));
    EXPECT_EQ(ReadGuestU32(level + 244), victim);
}

TEST_F(DestroyTest, SlotFoundBeforeTheEventsIsClearedUnlessMissing) {
    // The slot of the search is cleared as it is where a handler has put it past the count;
    // -1 for an actor the array does not hold (after the assertion) writes nothing before
    // the array's data.
    const uint32_t storage = AllocData(4 * 64 + 8);
    // Moves the array so that two known words lie directly before it. Index -1 would fall on the
    // second of them, at storage + 4. The fixture's helpers go through actors, so they follow the
    // move.
    actors = storage + 8;
    WriteWords(storage, {0x5EED0000, 0x5EED0004});
    WriteWords(level + 40, {actors, 0});
    Slot(world);
    uint32_t stranger = Actor("stranger");
    WriteGuestU8(stranger + 453, 4);
    EXPECT_EQ(Destroy(stranger), 1u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24c4f4, 0x24bb5c, 394}));
    // Both words before the array and the world's slot are intact, although the actor was not
    // found.
    EXPECT_EQ(ReadWords(storage, 3), (std::vector<uint32_t>{0x5EED0000, 0x5EED0004, world}));
    EXPECT_EQ(ReadGuestU32(stranger + 392) & 1, 1u);

    asserts.clear();
    uint32_t late = Victim("late");
    on_event = [this](GuestContext*, uint32_t global, uint32_t) {
        // Lowers the count to 1 while the actor is in slot 1. A second search after the event
        // would stop at the count and miss it; the index found earlier still leads to the slot.
        if (global == 0x4485c4) WriteWords(level + 44, {1});  // a handler packs the list
    };
    EXPECT_EQ(Destroy(late), 1u);
    EXPECT_TRUE(asserts.empty()) << "the slot still holds the actor";
    EXPECT_EQ(ReadGuestU32(actors + 4), 0u);
}

TEST_F(DestroyTest, FrameKeepsItsSavedStackWordAcrossTheEvents) {
    uint32_t owner = Actor("owner");
    WriteWords(victim + 460, {owner});
    std::vector<uint32_t> saved;
    on_event = [&saved](GuestContext* c, uint32_t, uint32_t) {
        uint32_t word = ReadGuestU32(c->ebp - 0x10);  // the stack pointer the frame saved after its prologue
        // The saved word has to point into the frame's own area, above the current stack pointer
        // and below the place it is stored in.
        EXPECT_TRUE(word > c->esp && word < c->ebp - 0x10) << std::hex << word;
        saved.push_back(word);
    };
    EXPECT_EQ(Destroy(victim), 1u);
    // Two events reach the handler, and a call made between them must not have changed the saved
    // word.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], saved[1]);
}

// ---------------------------------------------------------------------------

class CompactTest : public DestroyTest {
protected:
    // Adds to the destroy setup what compaction needs: the array's remove call and a change
    // recorder, which a test turns on through kChangeRecorder.
    void SetUp() override {
        DestroyTest::SetUp();
        // Keeps the index and count of the removal and lowers the count at +4, but moves no
        // entries. The survivors must therefore have been packed to the front already, with the
        // removed range at the end.
        Fake(0x28c60, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 removed = a;
                 WriteWords(c->ecx + 4, {ReadGuestU32(c->ecx + 4) - a[1]});
                 return 0u;
             }));
        recorder = AllocData(16);
        uint32_t rvt = AllocData(16);
        WriteWords(recorder, {rvt});
        WriteWords(rvt + 4, {FakeAt(Stdcall(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       recorded = a;
                       // Makes the recorder the point where the exception test breaks out of the
                       // routine.
                       if (pass_guard) PassHostGuards(c);
                       return 0u;
                   }))});
    }
    // Refills the array from slot 0 and sets level +264, the index from which compaction may move
    // or drop entries.
    void List(std::initializer_list<uint32_t> entries, uint32_t first) {
        WriteWords(level + 44, {0});
        for (uint32_t e : entries) Slot(e);
        WriteWords(level + 264, {first});
    }
    uint32_t recorder = 0;
    bool pass_guard = false;
    std::vector<uint32_t> removed, recorded;
};

// From index 1 on, x stays while the null entry and the destroyed y go. Two entries remain, so the
// removal is of 2 slots at index 2. The null entry has no object to name, so the log has a line
// for y alone.
TEST_F(CompactTest, DropsNullAndDeletedEntriesFromTheFirstPackableIndex) {
    uint32_t x = Actor("x"), y = Actor("y");
    WriteWords(y + 392, {1});
    WriteWords(kChangeRecorder, {recorder});
    List({world, x, 0, y}, 1);
    CallThiscall(kCompact, level);
    EXPECT_EQ(ActorArray(), (std::vector<uint32_t>{world, x}));
    EXPECT_EQ(removed, (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(recorded, (std::vector<uint32_t>{0x0A0B0C52, level + 40, 2, 2, 0xFFFFFFFF, 4, 0x95080, 0x4b140}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x01E01900, 0x24c5b0, 0x0F000000 | y}));
}

TEST_F(CompactTest, AllLiveOrBelowTheFirstIndexStaysAndNothingIsRecorded) {
    uint32_t x = Actor("x"), y = Actor("y"), dead = Actor("dead");
    WriteWords(dead + 392, {1});
    WriteWords(kChangeRecorder, {recorder});
    // The null and destroyed entries lie below the first index 2, so they stay; everything from
    // there on is live, so there is nothing to remove or record.
    List({0, dead, x, y}, 2);
    CallThiscall(kCompact, level);
    EXPECT_EQ(ActorArray(), (std::vector<uint32_t>{0, dead, x, y}));
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(logs.empty());
    WriteWords(kChangeRecorder, {0});
    // Here x moves down from slot 2 to slot 1 over the null entry, and with no recorder set the
    // packing still has to work.
    List({world, 0, x}, 1);
    CallThiscall(kCompact, level);
    EXPECT_EQ(ActorArray(), (std::vector<uint32_t>{world, x}));
    EXPECT_TRUE(recorded.empty());
}

TEST_F(CompactTest, ExceptionNamesTheRoutine) {
    // The null entry is needed: without something to remove, the recorder would not be called and
    // nothing would be raised.
    List({world, 0}, 1);
    WriteWords(kChangeRecorder, {recorder});
    pass_guard = true;
    const uint32_t chain = ReadGuestU32(kpcr);
    CallThiscall(kCompact, level);
    ExpectLines(history, {{0x229994, 0x24c584}});
    // The head of the handler chain is back to what it was before the call, so the routine's frame
    // has been unlinked.
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

}  // namespace TW_TEST_FILE_ID
