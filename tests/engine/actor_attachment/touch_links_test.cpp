// Ending and beginning touches, the owner and the base, over recording fakes of the
// function lookup, the event slot (which may run a script effect), the path names, the log
// and the object check.
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "runtime/instructions.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFind = 0x37290, kPathName = 0x36b10, kLogf = 0x2f910, kIsValid = 0x38c50;
constexpr uint32_t kTimingFlag = 0x2c5180, kLogDeviceGlobal = 0x296190, kActor2148Global = 0x448bb8;
constexpr uint32_t kSourceFile = 0x23ff18;
// Event name globals and the distinctive name index each holds.
constexpr uint32_t kEnded = 0x448724, kOwnerLost = 0x448654, kOwnerGained = 0x448608, kOnFixedBase = 0x44873c,
                   kBaseLost = 0x4485c8, kBaseGained = 0x448594, kBaseChanged = 0x448598, kBegun = 0x448710;
// The low 12 bits of the eight event globals all differ, so an index can be turned back into its
// global: 0x448724 gives 0x5724. A further event global has to keep those bits distinct.
uint32_t NameIndexOf(uint32_t global) { return 0x5000 + (global & 0xFFF); }
// Stands for a null parameter pointer, so that an event without a block differs from one whose
// block holds 0.
constexpr uint32_t kNoParameter = 0xFFFFFFFF;

// The time-stamp counter steps by 1000 from just below a wrap of its low half.
uint64_t g_timestamp = 0;
uint64_t NextTimestamp() { return g_timestamp += 1000; }

// Runs guest routines on hand-built actors and levels while the fakes record outgoing calls in
// order; the tests then compare those records and guest memory. The sets missing and invalid and
// the callback on_event are inputs that steer the fakes, while the vectors are their output.
struct TouchLinksTest : EngineFixture {
    struct Event {
        uint32_t target, name_global, parameter;  // parameter: the block's word, or kNoParameter
        bool operator==(const Event& o) const {
            return std::tie(target, name_global, parameter) == std::tie(o.target, o.name_global, o.parameter);
        }
    };

    void SetUp() override {
        EngineFixture::SetUp();
        // Written before any routine runs, because a routine passes the index found here to the
        // lookup and the event fake turns that index back into the global.
        for (uint32_t g : {kEnded, kOwnerLost, kOwnerGained, kOnFixedBase, kBaseLost, kBaseGained, kBaseChanged, kBegun})
            WriteWords(g, {NameIndexOf(g)});
        WriteWords(kTimingFlag, {0});
        WriteWords(kLogDeviceGlobal, {0x106D0C});
        // The lookup gives 0x0F000000 + the name index, or 0 for a name marked missing.
        Fake(kFind, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 0u);
                 lookups.push_back({c->ecx, a[0]});
                 // For example kEnded, with index 0x5724, yields function 0x0F005724. The event
                 // fake recomputes this value to check what it was handed.
                 return missing.count(a[0]) ? 0u : 0x0F000000u + a[0];
             }));
        // Every actor from MakeActor shares this table, so ecx is what tells event targets apart.
        // The fake sits at byte offset 16, the fifth of eight slots.
        vtable = AllocData(4 * 8);
        WriteWords(vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                        EXPECT_EQ(a[2], 0u);
                        // The function given is the one the last lookup on this target returned.
                        EXPECT_FALSE(lookups.empty());
                        // The name is taken from the last lookup rather than from a[0], since a
                        // missing function arrives as 0 and would not identify the event. Each
                        // event must therefore directly follow its own lookup.
                        const uint32_t name = lookups.back().second;
                        EXPECT_EQ(lookups.back().first, c->ecx);
                        EXPECT_EQ(a[0], missing.count(name) ? 0u : 0x0F000000u + name);
                        // Stays 0 for an index outside the eight, which no expected event carries,
                        // so an unknown name surfaces as a mismatch.
                        uint32_t global = 0;
                        for (uint32_t g : {kEnded, kOwnerLost, kOwnerGained, kOnFixedBase, kBaseLost, kBaseGained,
                                           kBaseChanged, kBegun})
                            if (NameIndexOf(g) == name) global = g;
                        // The block's word is read during the call, before an effect or the
                        // resuming routine can change it.
                        events.push_back({c->ecx, global, a[1] != 0 ? ReadGuestU32(a[1]) : kNoParameter});
                        // Runs once the event is recorded but before the routine resumes, so an
                        // effect can change slots in the middle of a routine. The reference points
                        // into the vector and holds only until another event is appended.
                        if (on_event) on_event(events.back());
                        return 0u;
                    }))});
        Fake(kPathName, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a, (std::vector<uint32_t>{0, 0}));
                 path_names.push_back(c->ecx);
                 // The returned token depends on the object, which lets a test tell which actor's
                 // path went into which log argument.
                 return PathText(c->ecx);
             }));
        Fake(kLogf, Recorder(4, &logs));
        Fake(kIsValid, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 validity_checks.push_back(c->ecx);
                 // Objects count as valid unless a test lists their address in the invalid set.
                 return invalid.count(c->ecx) ? 0u : 1u;
             }));
        other_class = AllocData(64);
        actor2148_class = AllocData(64);
        actor2148_subclass = AllocData(64);
        // Root classes end the chain's walk with a parent link (+40) of 0.
        for (uint32_t k : {other_class, actor2148_class}) WriteWords(k + 40, {0});
        // One link below the root class, so a class test that compared the actor's own class
        // alone, without walking the parent link, would miss it.
        WriteWords(actor2148_subclass + 40, {actor2148_class});
        WriteWords(kActor2148Global, {actor2148_class});
        level_a = MakeLevel(0x40000000);
        level_b = MakeLevel(0x60000000);
    }
    void TearDown() override {
        // The override is a global outside the fixture; left in place, it would carry over into
        // the next test.
        GuestTimestampOverride = nullptr;
        EngineFixture::TearDown();
    }

    // XOR with a constant gives distinct objects distinct tokens. They are compared as numbers and
    // do not point at any text.
    static uint32_t PathText(uint32_t object) { return 0x7A000000 ^ object; }
    uint32_t MakeLevel(uint32_t counter) {
        const uint32_t level = AllocData(4460);
        WriteWords(level + 4448, {counter});
        return level;
    }
    // Sets the fields the tests rely on: the table at +0, class at +36, mode byte at +452, level
    // at +508, base at +536 and four touch slots from +576. A class of 0 selects other_class, and
    // the default mode is nonzero because mode 0 makes a touching actor removable when a full list
    // needs room.
    uint32_t MakeActor(uint32_t level, uint32_t cls = 0, uint8_t mode = 3) {
        const uint32_t actor = AllocData(2200);
        WriteWords(actor, {vtable});
        WriteWords(actor + 36, {cls ? cls : other_class});
        WriteWords(actor + 508, {level});
        WriteGuestU8(actor + 452, mode);
        // As a new actor stands: on no base, touching nothing.
        WriteWords(actor + 536, {0});
        SetSlots(actor, {0, 0, 0, 0});
        return actor;
    }
    // Writes just as many slots as it is given and leaves the rest untouched, so callers pass four
    // values to define the whole list.
    void SetSlots(uint32_t actor, std::initializer_list<uint32_t> slots) {
        uint32_t i = 0;
        for (uint32_t s : slots) WriteWords(actor + 576 + 4 * i++, {s});
    }
    std::vector<uint32_t> Slots(uint32_t actor) { return ReadWords(actor + 576, 4); }
    uint32_t Counter(uint32_t level) { return ReadGuestU32(level + 4448); }
    // Cycle counting on (the counter's readings stepping by 1000) or off; the change of a
    // level's counter after n timed sections.
    void SetTiming(bool on) {
        WriteWords(kTimingFlag, {on ? 0x00010000u : 0u});
        g_timestamp = 0x7FFFFFE00ull;  // the low half wraps during the sections
        // Installed even with timing off, so readings do not depend on the host's clock in either
        // setting.
        GuestTimestampOverride = NextTimestamp;
        timing_on = on;
    }
    // Each section adds its elapsed count less 34. Timed, that is 1000 - 34 = 966, so two sections
    // give 1932. Untimed, the elapsed part is 0 and two sections give -68, or 0xFFFFFFBC in the
    // unsigned arithmetic that the tests' counter differences also use.
    uint32_t Charged(uint32_t sections) const { return sections * (timing_on ? 1000u - 34u : 0u - 34u); }
    // Drops what the fakes recorded, including the base fixture's assertions. The inputs missing,
    // invalid and on_event survive and have to be reset separately.
    void ClearRecords() {
        events.clear();
        lookups.clear();
        path_names.clear();
        logs.clear();
        validity_checks.clear();
        asserts.clear();
    }
    // actor_touch_list_insert entered as actor_touch_begin calls it: the actor in edi, the
    // other pushed and popped by the caller.
    uint32_t Insert(uint32_t actor, uint32_t other) {
        PrepareCall({other});
        ctx.edi = actor;
        ctx.esi = 0x5E5E5E;
        ctx.ebx = 0xB0B0B0;
        const uint32_t head = ReadGuestU32(kpcr);
        LookupGuestFunction(0x6cdd0)(&ctx);
        // The return address is gone but the argument remains, as the caller pops it; hence 4
        // below the top.
        EXPECT_EQ(ctx.esp, kStackTop - 4);
        EXPECT_EQ(ctx.edi, actor);
        EXPECT_EQ(ctx.esi, 0x5E5E5Eu);
        EXPECT_EQ(ctx.ebx, 0xB0B0B0u);
        // The head of the frame handler list must be back where it was, or a later throw would
        // walk into a dead frame.
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        return ctx.eax;
    }

    uint32_t vtable = 0, other_class = 0, actor2148_class = 0, actor2148_subclass = 0, level_a = 0, level_b = 0;
    bool timing_on = false;
    std::set<uint32_t> missing, invalid;
    std::vector<std::pair<uint32_t, uint32_t>> lookups;  // (target, name index)
    std::vector<Event> events;
    std::function<void(const Event&)> on_event;
    std::vector<uint32_t> path_names, validity_checks;
    std::vector<RecordedCall> logs;
};

// A removal clears one matching slot on each side, the lowest. With A holding {C, B, 0, B}, slot 1
// is emptied and the copy in slot 3 stays. Each side is handled by itself, so a side that does not
// list the other is neither changed nor told.
TEST_F(TouchLinksTest, EndingATouch) {
    struct Case {
        const char* name;
        std::vector<uint32_t> a_slots, b_slots;  // indices into {0, A, B, C}
        // When 1, A's own event is withheld; B is still told and A's slot is still cleared.
        uint32_t quiet;
        std::vector<uint32_t> a_after, b_after;
        std::vector<std::tuple<uint32_t, uint32_t>> events;  // (target, parameter), indices as above
        // Counts the sides where a slot was cleared, not the events sent: the quiet row has one
        // event but two sections.
        uint32_t sections;
    };
    const std::vector<Case> cases{
        {"none", {3, 0, 0, 0}, {0, 3, 0, 0}, 0, {3, 0, 0, 0}, {0, 3, 0, 0}, {}, 0},
        {"both sides, the second copy kept", {3, 2, 0, 2}, {1, 0, 0, 1}, 0, {3, 0, 0, 2}, {0, 0, 0, 1},
         {{1, 2}, {2, 1}}, 2},
        {"quiet", {3, 2, 0, 2}, {1, 0, 0, 0}, 1, {3, 0, 0, 2}, {0, 0, 0, 0}, {{2, 1}}, 2},
        {"one-sided", {0, 0, 0, 0}, {0, 3, 1, 1}, 0, {0, 0, 0, 0}, {0, 3, 0, 1}, {{2, 1}}, 1},
    };
    for (bool timing : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.name << (timing ? ", timed" : ""));
            SetTiming(timing);
            const uint32_t a = MakeActor(level_a), b = MakeActor(level_b), c = MakeActor(level_b);
            const uint32_t id[] = {0, a, b, c};
            auto ids = [&](const std::vector<uint32_t>& v) {
                std::vector<uint32_t> r;
                for (uint32_t i : v) r.push_back(id[i]);
                return r;
            };
            for (uint32_t s = 0; s < 4; ++s) {
                WriteWords(a + 576 + 4 * s, {id[k.a_slots[s]]});
                WriteWords(b + 576 + 4 * s, {id[k.b_slots[s]]});
            }
            // The levels are shared by all rows and keep accumulating, so each row measures a
            // difference from here.
            const uint32_t before_a = Counter(level_a), before_b = Counter(level_b);
            ClearRecords();
            CallThiscall(0x6a840, a, {b, k.quiet});
            EXPECT_EQ(Slots(a), ids(k.a_after));
            EXPECT_EQ(Slots(b), ids(k.b_after));
            std::vector<Event> want;
            for (auto [t, p] : k.events) want.push_back({id[t], kEnded, id[p]});
            EXPECT_EQ(events, want);
            // Both sides are charged to the actor's level.
            EXPECT_EQ(Counter(level_a) - before_a, Charged(k.sections));
            EXPECT_EQ(Counter(level_b), before_b);
            EXPECT_TRUE(asserts.empty());
        }
    }
    // The other actor being the actor itself is asserted; the routine goes on.
    const uint32_t a = MakeActor(level_a);
    ClearRecords();
    CallThiscall(0x6a840, a, {a, 0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23fffc, kSourceFile, 1317}));
}

// The routine sends the loss to the old owner, then the gain to the new one, without comparing
// them. The second call passes the current owner and still expects both events.
TEST_F(TouchLinksTest, TheOwnerIsToldEvenWhenItStaysTheSame) {
    const uint32_t a = MakeActor(level_a), o1 = MakeActor(level_a), o2 = MakeActor(level_b);
    WriteWords(a + 460, {o1});
    missing.insert(NameIndexOf(kOwnerGained));  // sent all the same, with function 0
    CallThiscall(0x6aa10, a, {o2});
    EXPECT_EQ(events, (std::vector<Event>{{o1, kOwnerLost, a}, {o2, kOwnerGained, a}}));
    EXPECT_EQ(ReadGuestU32(a + 460), o2);
    ClearRecords();
    CallThiscall(0x6aa10, a, {o2});
    EXPECT_EQ(events, (std::vector<Event>{{o2, kOwnerLost, a}, {o2, kOwnerGained, a}}));
    ClearRecords();
    // Clearing the owner leaves nobody to receive a gain, so only the loss is sent.
    CallThiscall(0x6aa10, a, {0});
    EXPECT_EQ(events, (std::vector<Event>{{o2, kOwnerLost, a}}));
    EXPECT_EQ(ReadGuestU32(a + 460), 0u);
}

// Each row starts with A on B and D on C. The tables cover the refusals (same base, fixed actor,
// cycle) and the bookkeeping of real changes.
TEST_F(TouchLinksTest, SettingTheBase) {
    // Actors: A the actor, B its base, D a new base, C at the end of D's chain.
    struct Case {
        const char* name;
        uint32_t new_base;  // 0 none, 2 B, 3 D
        uint32_t notify;
        bool step1_flags, fixed, cycle;
        // Bit 0x200 decides whether a base is counted and told; bit 0x800000 is varied to show it
        // has no say. 0xFF7FFFFF lacks only 0x800000 and D takes part, while 0xFFFFFDFF lacks only
        // 0x200 and D is left alone.
        uint32_t b_flags392, d_flags392;
        uint32_t base_after;
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> events;  // (target, name global, parameter)
        // The byte at +556. B starts at 0 and D at 255, so losing an actor takes B to 255 and
        // gaining one takes D to 0: both directions must wrap without clamping.
        uint8_t b_count_after, d_count_after;
        bool logged;
    };
    // Table value for an event without a parameter. It is no index into id, so it has to be tested
    // before the lookup that builds the expected events.
    constexpr uint32_t kNone = 0xFF;
    const std::vector<Case> cases{
        {"the current base: step 1's event only", 2, 1, true, false, false, 0, 0, 2, {{1, kOnFixedBase, kNone}}, 0, 255,
         false},
        {"no base, count 0 wraps", 0, 0, false, false, false, 0x200, 0, 0, {{2, kBaseLost, 1}}, 255, 255, false},
        {"fixed", 3, 1, true, true, false, 0, 0, 2, {}, 0, 255, false},
        {"a cycle", 3, 1, false, false, true, 0, 0, 2, {}, 0, 255, false},
        {"a new base", 3, 1, false, false, false, 0x800200, 0xFF7FFFFF, 3,
         {{2, kBaseLost, 1}, {3, kBaseGained, 1}, {1, kBaseChanged, kNone}}, 255, 0, true},
        {"bases out of the bookkeeping", 3, 0, false, false, false, 0x800000, 0xFFFFFDFF, 3, {}, 0, 255, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint32_t a = MakeActor(level_a), b = MakeActor(level_a), c = MakeActor(level_a), d = MakeActor(level_a);
        const uint32_t id[] = {0, a, b, d};
        WriteWords(a + 536, {b});
        WriteWords(b + 392, {k.b_flags392});
        WriteWords(d + 392, {k.d_flags392});
        WriteGuestU8(b + 556, 0);
        WriteGuestU8(d + 556, 255);
        WriteWords(d + 536, {c});
        // Makes the chain D, C, A, so the cycle lies two links above the new base and a check of
        // D's direct base would not find it. In the other rows C has base 0 and ends the walk.
        if (k.cycle) WriteWords(c + 536, {a});
        // Step 1's event needs bit 0 of A's +394 and bit 0x8000 of the new base's +448.
        WriteGuestU8(a + 394, k.step1_flags ? 0xF1 : 0xF0);
        // The bases have every bit but 0x100, while a fixed A has 0x100 alone. Reading either flag
        // from the wrong actor would therefore change the fixed row, where A must be held and step
        // 1's event still sent.
        for (uint32_t base : {b, d}) WriteWords(base + 448, {0xFFFFFEFF});
        WriteWords(a + 448, {k.fixed ? 0x100u : 0xFFFF7EFFu});
        ClearRecords();
        CallThiscall(0x6aae0, a, {id[k.new_base], k.notify});
        EXPECT_EQ(ReadGuestU32(a + 536), id[k.base_after]);
        std::vector<Event> want;
        for (auto [t, n, p] : k.events) want.push_back({id[t], n, p == kNone ? kNoParameter : id[p]});
        // The fixed row's table entry lists no events; its single step 1 event is supplied here.
        if (k.fixed) want = {{a, kOnFixedBase, kNoParameter}};
        EXPECT_EQ(events, want);
        EXPECT_EQ(ReadGuestU8(b + 556), k.b_count_after);
        EXPECT_EQ(ReadGuestU8(d + 556), k.d_count_after);
        if (k.logged) {
            // The new base's path is fetched before the actor's, although the log call takes the
            // actor's text first.
            EXPECT_EQ(path_names, (std::vector<uint32_t>{d, a}));
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x106D0C, 0x24004c, PathText(a), PathText(d)}));
        } else {
            EXPECT_TRUE(logs.empty());
        }
    }
}

// A touch is inserted on A's side, then on O's, with an event after each. When A's list is full,
// up to three passes look for an actor to drop: those in mode 0, then one of another class, then
// one without bit 1.
TEST_F(TouchLinksTest, BeginningATouch) {
    // Actors: 1 A (the actor), 2 O (the other), 3-6 P Q R S (A's touching actors), 7 X.
    enum { A = 1, O, P, Q, R, S, X };
    struct Case {
        const char* name;
        std::vector<uint32_t> a_slots, o_slots;
        std::set<uint32_t> mode0, actor2148, bit1, invalid;
        std::function<void(TouchLinksTest&, const uint32_t* id, const Event&)> effect;
        // 1 even when A had no room for O, since O's side still goes ahead. It is 0 where A's
        // handler removed the new link, and then O is neither changed nor told.
        uint32_t result;
        std::vector<uint32_t> a_after, o_after;
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> events;  // (target, name global, parameter)
        // A removal costs two sections on A's level, one per side, and A's own insertion one more.
        // Dropping both Q and S thus gives 2 + 2 + 1 = 5, and a single removal gives 3.
        uint32_t sections_a, sections_o;
        std::vector<uint32_t> checked;  // the actors whose validity pass 1 checks
    };
    const std::vector<Case> cases{
        {"present", {X, O, 0, 0}, {0, 0, 0, 0}, {}, {}, {}, {}, nullptr, 1, {X, O, 0, 0}, {0, 0, 0, A},
         {{O, kBegun, A}}, 0, 1, {}},
        {"the highest empty slot", {X, 0, P, 0}, {0, Q, 0, R}, {}, {}, {}, {}, nullptr, 1, {X, 0, P, O},
         {0, Q, A, R}, {{A, kBegun, O}, {O, kBegun, A}}, 1, 1, {}},
        {"slots 1 and 3 in mode 0", {P, Q, R, S}, {0, 0, 0, 0}, {Q, S}, {}, {}, {}, nullptr, 1, {P, 0, R, O},
         {0, 0, 0, A}, {{A, kEnded, Q}, {A, kEnded, S}, {A, kBegun, O}, {O, kBegun, A}}, 5, 1, {P, Q, R, S}},
        {"no mode 0, other not an actor2148_b", {P, Q, R, S}, {0, 0, 0, 0}, {}, {P, Q, R, S}, {}, {}, nullptr, 1,
         {P, Q, R, S}, {0, 0, 0, A}, {{O, kBegun, A}}, 0, 1, {P, Q, R, S}},
        {"pass 2: the first that is not an actor2148_b", {P, Q, R, S}, {0, 0, 0, 0}, {}, {O, P, S}, {}, {}, nullptr,
         1, {P, O, R, S}, {0, 0, 0, A}, {{A, kEnded, Q}, {A, kBegun, O}, {O, kBegun, A}}, 3, 1, {P, Q, R, S}},
        {"pass 3: the first without bit 1", {P, Q, R, S}, {0, 0, 0, 0}, {}, {O, P, Q, R, S}, {O, P, Q, S}, {},
         nullptr, 1, {P, Q, O, S}, {0, 0, 0, A}, {{A, kEnded, R}, {A, kBegun, O}, {O, kBegun, A}}, 3, 1,
         {P, Q, R, S}},
        {"pass 3 refused: other without bit 1", {P, Q, R, S}, {0, 0, 0, 0}, {}, {O, P, Q, R, S}, {P, Q, R, S}, {},
         nullptr, 1, {P, Q, R, S}, {0, 0, 0, A}, {{O, kBegun, A}}, 0, 1, {P, Q, R, S}},
        {"a handler ending the touch", {0, 0, 0, 0}, {0, 0, 0, 0}, {}, {}, {}, {},
         [](TouchLinksTest&, const uint32_t* id, const Event& e) {
             // Slot 3 is where O has just been placed, as an empty list is filled from the highest
             // slot.
             if (e.target == id[A]) WriteGuestU32(id[A] + 576 + 12, 0);
         },
         0, {0, 0, 0, 0}, {0, 0, 0, 0}, {{A, kBegun, O}}, 1, 0, {}},
        {"an event emptying a later slot in pass 1", {P, Q, R, S}, {0, 0, 0, 0}, {P}, {}, {}, {},
         [](TouchLinksTest&, const uint32_t* id, const Event& e) {
             // Empties R's slot 2 while pass 1 is still at slot 0. R is then not checked, so slots
             // are read as the pass reaches them, and O goes into slot 0, which the pass itself
             // freed, rather than slot 2.
             if (e.name_global == kEnded && e.parameter == id[P]) WriteGuestU32(id[A] + 576 + 8, 0);
         },
         1, {O, Q, 0, S}, {0, 0, 0, A}, {{A, kEnded, P}, {A, kBegun, O}, {O, kBegun, A}}, 3, 1, {P, Q, S}},
        {"an invalid touching actor is asserted", {P, Q, R, S}, {0, 0, 0, 0}, {}, {}, {}, {Q}, nullptr, 1,
         {P, Q, R, S}, {0, 0, 0, A}, {{O, kBegun, A}}, 0, 1, {P, Q, R, S}},
    };
    for (bool timing : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.name << (timing ? ", timed" : ""));
            SetTiming(timing);
            // Entry 0 stays 0, so index 0 in the tables means an empty slot.
            uint32_t id[8] = {};
            for (uint32_t i = A; i <= X; ++i) {
                // Odd indices get the class itself and even ones its subclass, so both a direct
                // match and one through the parent link are exercised.
                uint32_t cls = k.actor2148.count(i) ? (i % 2 ? actor2148_class : actor2148_subclass) : 0;
                // Actors outside the mode0 set get 4 to 10, so any nonzero mode has to count as
                // not 0.
                id[i] = MakeActor(i == O ? level_b : level_a, cls, k.mode0.count(i) ? 0 : 3 + i);
                // 0xF2 has bit 1 set and 0xFD has every bit but that one, so testing a
                // neighbouring bit or the whole byte would fail.
                WriteGuestU8(id[i] + 1092, k.bit1.count(i) ? 0xF2 : 0xFD);
                if (k.invalid.count(i)) invalid.insert(id[i]);
            }
            // A's touching actors list A back, so their removals tell both sides.
            for (uint32_t i = P; i <= S; ++i) SetSlots(id[i], {0, id[A], 0, 0});
            auto ids = [&](const std::vector<uint32_t>& v) {
                std::vector<uint32_t> r;
                for (uint32_t i : v) r.push_back(id[i]);
                return r;
            };
            SetSlots(id[A], {id[k.a_slots[0]], id[k.a_slots[1]], id[k.a_slots[2]], id[k.a_slots[3]]});
            SetSlots(id[O], {id[k.o_slots[0]], id[k.o_slots[1]], id[k.o_slots[2]], id[k.o_slots[3]]});
            on_event = k.effect ? std::function<void(const Event&)>([&](const Event& e) { k.effect(*this, id, e); })
                                : nullptr;
            const uint32_t before_a = Counter(level_a), before_b = Counter(level_b);
            ClearRecords();
            EXPECT_EQ(CallThiscall(0x6d100, id[A], {id[O]}), k.result);
            EXPECT_EQ(Slots(id[A]), ids(k.a_after));
            EXPECT_EQ(Slots(id[O]), ids(k.o_after));
            // A removal also tells the removed actor: expected events list A's side, the
            // removed actor's own event follows each of them.
            std::vector<Event> want;
            for (auto [t, n, p] : k.events) {
                want.push_back({id[t], n, id[p]});
                if (n == kEnded) want.push_back({id[p], kEnded, id[t]});
            }
            EXPECT_EQ(events, want);
            // Checks both the order and that empty slots are skipped. The list is empty when A
            // already lists O or has a free slot, because the passes do not run then.
            EXPECT_EQ(validity_checks, ids(k.checked));
            EXPECT_EQ(Counter(level_a) - before_a, Charged(k.sections_a));
            EXPECT_EQ(Counter(level_b) - before_b, Charged(k.sections_o));
            if (k.invalid.empty()) {
                EXPECT_TRUE(asserts.empty());
            } else {
                ASSERT_EQ(asserts.size(), 1u);
                EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x240348, kSourceFile, 1237}));
            }
            invalid.clear();
            // The callback captures this row's id and k by reference, so it must not outlive the
            // iteration.
            on_event = nullptr;
        }
    }
}

TEST_F(TouchLinksTest, InsertAssertionsAndItsOwnEntry) {
    const uint32_t a = MakeActor(level_a), o = MakeActor(level_b);
    // The other being the actor itself is asserted, and the routine goes on.
    EXPECT_EQ(Insert(a, a), 1u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x240368, kSourceFile, 1216}));
    // An actor or other of 0 would have the insert write near address 0: it stops there.
    EXPECT_DEATH(Insert(0, o), "0006CDD0");
    EXPECT_DEATH(Insert(a, 0), "0006CDD0");
    // 0x6d01a: steps 5 to 9 with the frame open, edi = the actor, ebx = the free slot.
    SetSlots(a, {0, 0, 0, 0});
    ClearRecords();
    PrepareCall({o});
    const uint32_t head = ReadGuestU32(kpcr), ebp = ctx.ebp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ebp);
    ctx.ebp = ctx.esp;
    // A registration is three words: the previous head, the handler and the state. Storing its
    // address in kpcr below links it, which the routine's exit undoes by restoring the first word.
    WriteWords(ctx.ebp - 0xc, {head, 0x19d270, 0});
    WriteGuestU32(kpcr, ctx.ebp - 0xc);
    // Below the saved esp at ebp - 0x10 lie 12 bytes of locals and 12 of saved registers, putting
    // esp at ebp - 0x28. The three markers are in pop order: edi, esi, ebx.
    ctx.esp = ctx.ebp - 0x10 - 12 - 12;
    WriteWords(ctx.esp, {0xD1D1, 0x5151, 0xB1B1});
    WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
    ctx.edi = a;
    // A search would pick slot 3 in an empty list, so finding the other in slot 2 shows that the
    // given slot is used.
    ctx.ebx = 2;
    ctx.esi = 0xE5E5;  // not read
    LookupGuestFunction(0x6d01a)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(Slots(a), (std::vector<uint32_t>{0, 0, o, 0}));
    EXPECT_EQ(events, (std::vector<Event>{{a, kBegun, o}}));
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_EQ(ctx.ebp, ebp);
    EXPECT_EQ(ctx.edi, 0xD1D1u);
    EXPECT_EQ(ctx.esi, 0x5151u);
    EXPECT_EQ(ctx.ebx, 0xB1B1u);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

// 0x6a855: the removal entered with the registration pushed but not linked.
TEST_F(TouchLinksTest, RemovalEntryBeforeTheFrameLink) {
    const uint32_t a = MakeActor(level_a), b = MakeActor(level_b);
    SetSlots(a, {0, b, 0, 0});
    SetSlots(b, {a, 0, 0, 0});
    // The second argument is the quiet flag, so of the two sides only b is told.
    PrepareCall({b, 1});
    const uint32_t head = ReadGuestU32(kpcr), ebp = ctx.ebp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ebp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 12;
    // The same three words as a linked registration, but kpcr still holds the old head: linking is
    // left to the code being entered.
    WriteWords(ctx.esp, {head, 0x19d180, 0xFFFFFFFF});
    ctx.ecx = a;
    // At this entry the callee-saved registers have not been pushed, so the markers go in the
    // registers themselves and not on the stack.
    ctx.ebx = 0xB1B1;
    ctx.esi = 0x5151;
    ctx.edi = 0xD1D1;
    LookupGuestFunction(0x6a855)(&ctx);
    EXPECT_EQ(Slots(a), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(Slots(b), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(events, (std::vector<Event>{{b, kEnded, a}}));
    // Both arguments are popped by the routine, unlike the insert, which leaves its one to the
    // caller.
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, ebp);
    EXPECT_EQ(ctx.edi, 0xD1D1u);
    EXPECT_EQ(ctx.esi, 0x5151u);
    EXPECT_EQ(ctx.ebx, 0xB1B1u);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

// Each routine registers its own frame handler: the open frames, innermost first, seen
// from its first assertion or event.
TEST_F(TouchLinksTest, EachRoutineRegistersItsOwnFrameHandler) {
    std::vector<uint32_t> seen;
    Fake(kAssertFail, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>&) {
             // Keeps the first sighting only; later events may come from other points of the
             // routine.
             if (seen.empty()) seen = OpenFrames(c);
             return 0u;
         }));
    on_event = [&](const Event&) {
        if (seen.empty()) seen = OpenFrames(&ctx);
    };
    const uint32_t a = MakeActor(level_a), o = MakeActor(level_b);
    // Gives the owner change an old owner, so that it has a loss event to send and the frames can
    // be seen.
    WriteWords(a + 460, {o});
    // The base change sends its first event at once: bit 0 of A's +394, bit 0x8000 of O's +448.
    WriteGuestU8(a + 394, 0xF1);
    WriteWords(o + 448, {0xFFFFFEFF});
    struct Row {
        uint32_t routine, other, flag;
        std::vector<uint32_t> frames;
    };
    // Passing a as its own other trips an assertion at once. For 0x6d100 that happens inside the
    // insert it calls, so the insert's handler 0x19d270 is expected ahead of its own 0x19d280.
    for (const Row& row : {Row{0x6a840, a, 0, {0x19d180}}, Row{0x6aa10, o, 0, {0x19d190}},
                           Row{0x6aae0, o, 1, {0x19d1a0}}, Row{0x6d100, a, 0, {0x19d270, 0x19d280}}}) {
        SCOPED_TRACE(testing::Message() << std::hex << row.routine);
        seen.clear();
        const std::vector<uint32_t> outside = OpenFrames(&ctx);
        // These two routines take one argument and the others two. As the callee pops them, a
        // wrong count would leave the stack pointer off.
        if (row.routine == 0x6aa10 || row.routine == 0x6d100) {
            CallThiscall(row.routine, a, {row.other});
        } else {
            CallThiscall(row.routine, a, {row.other, row.flag});
        }
        std::vector<uint32_t> want = row.frames;
        want.insert(want.end(), outside.begin(), outside.end());
        EXPECT_EQ(seen, want);
        // The list must match the one taken before the call, which shows that the routine unlinked
        // its frames on the way out.
        EXPECT_EQ(OpenFrames(&ctx), outside);
    }
}

// Enters each routine's two catch paths directly. A caught text is thrown on with nothing added,
// while the other path records the routine's name and rethrows.
TEST_F(TouchLinksTest, ATextPassesOnAndAnythingElseAddsTheNameOnce) {
    struct Guard {
        uint32_t rethrow, unwind, name;
    };
    for (const Guard& g : {Guard{0x6a9d6, 0x6a9ea, 0x23ffd8}, Guard{0x6aaa5, 0x6aab9, 0x240008},
                           Guard{0x6ac6f, 0x6ac83, 0x24002c}, Guard{0x6d0b4, 0x6d0c8, 0x240338},
                           Guard{0x6d158, 0x6d16c, 0x240388}}) {
        SCOPED_TRACE(testing::Message() << std::hex << g.unwind);
        const uint32_t ebp = kStackTop - 0x100;
        // A marker unique to the row, such as 0x7E4DA9D6 for the first, stands where the caught
        // text pointer lies. The word at ebp - 0x14 is zeroed so that the copy made there before
        // the throw is visible.
        WriteGuestU32(ebp - 0x18, 0x7E470000 + g.rethrow);
        WriteGuestU32(ebp - 0x14, 0);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(g.rethrow, ebp, ebp - 0x80);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E470000 + g.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_TRUE(history.empty());
        t = EnterUntilThrow(g.unwind, ebp, ebp - 0x80);
        // A null object means rethrowing the exception in flight, so its original type is kept.
        EXPECT_EQ(t.object, 0u);
        // History was last cleared before the first entry, so one record here covers both paths.
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], g.name);
    }
}

}  // namespace TW_TEST_FILE_ID
