// The movement basics: the mode setter's transitions and its native, the downward base
// probe, the event thunks, the class getter, the step native, the bounding-object query,
// the offset restore and relaxation, and the angle turn step against a model written
// from its rules. The level's line check, the function lookup and the base setter are
// recording fakes; every image constant and name index has a value of its own.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "float_words.h"
#include "movement_fixture.h"

namespace TW_TEST_FILE_ID {

// Entry addresses of the routines under test, handed to CallThiscall or CallCdecl. The digits
// after kEvent are the last three hex digits of the global whose word that thunk looks up:
// kEvent624 reads 0x448624.
constexpr uint32_t kSetMode = 0xd2a30, kModeNative = 0xd38d0, kProbe = 0xd0b80, kNotify = 0xd2810,
                   kEvent624 = 0xd2980, kEvent638 = 0xd2930, kRestore = 0xd29d0, kRelax = 0xd2dd0,
                   kEvent670 = 0xd09d0, kEvent5E4 = 0xd0a00, kEvent5F4 = 0xd0a20, kGet1140 = 0xd0a40,
                   kEvent658 = 0xd0a70, kStepNative = 0xd0a90, kTurn = 0xd0ca0;
// Routines that the code under test calls; the tests replace them with fakes at these addresses,
// so their own code does not run here.
constexpr uint32_t kFind = 0x37290, kSetBase = 0x6aae0, kDefaultsGet = 0x11e50, kRegister1140 = 0x73080,
                   kLink1140 = 0x79930;
// The native table holds one four-byte handler address per opcode, so opcode 0x93 is found at
// kNativeTable + 4 * 0x93. The class global receives the record that the getter at kGet1140
// registers.
constexpr uint32_t kNativeTable = 0x2f5b80, kClassGlobal1140 = 0x447fe4;
// Image constants, filled by SetUp. They are read as 32-bit floats, except kNoHit, which is a
// double.
constexpr uint32_t kMeasureDepth = 0x23e390, kLandingDepth = 0x24fefc, kProbeDrop = 0x23d974, kEps = 0x22a038,
                   kGridScale = 0x23d978, kGridStep = 0x246a64, kNoHit = 0x22f438;
constexpr float kNoHitTime = 0.9375f;   // also D(0x22f438), exactly


// One recorded check. The result record and the end point lie in the caller's stack frame, so what
// they hold is copied during the call; afterwards the addresses in args are good only for
// comparing positions.
struct LineCheck {
    std::vector<uint32_t> args;   // result, actor, end, start, flags, extent x y z, 0
    float end[3];
    // What the caller had put at +36 and +40 of the result before the fake overwrote them.
    uint32_t result_time, result_item;
    uint32_t handler = 0, try_state = 0, frame = 0;   // the innermost guard registration; its ebp
};
// One event sent through the actor's vtable slot at +16. block_words stays empty when the block
// address is 0.
struct Event {
    uint32_t receiver, function, block, third;
    std::vector<uint32_t> block_words;
};
// What the line check fake reports: the time goes to +36 of the result, the actor to +4 and the z
// of the hit to +16.
struct Outcome {
    float time;
    uint32_t actor;
    float z;
};

// Builds one actor, its class and its level in guest memory and logs each call that leaves the
// routine under test. The logs and the actor live as long as one test, so tests that loop over
// rows clear the logs they compare and reset the fields they depend on.
class MovementBasicsTest : public MovementFixture {
protected:
    void SetUp() override {
        MovementFixture::SetUp();
        // Each global gets a different name index, so a thunk that reads the wrong global shows up
        // as a wrong entry in names.
        for (auto [global, name] : std::vector<std::pair<uint32_t, uint32_t>>{{0x4485f4, 0x5f4a},
                                                                              {0x448624, 0x624b},
                                                                              {0x448638, 0x638c},
                                                                              {0x448670, 0x670d},
                                                                              {0x4485e4, 0x5e4e},
                                                                              {0x448658, 0x658f}})
            WriteWords(global, {name});
        // These values are exact binary fractions, so the decimal literals in the expected results
        // denote the same numbers and no rounding slips in before the final cast to float.
        WriteFloat(kMeasureDepth, 3.375f);
        WriteFloat(kLandingDepth, 5.625f);
        WriteFloat(kProbeDrop, 7.8125f);
        WriteFloat(kEps, 0.046875f);
        WriteFloat(kGridScale, 12.5f);
        WriteFloat(kGridStep, 0.0791015625f);
        WriteDouble(kNoHit, kNoHitTime);
        // The assert expectation compares texts by address, not by content, so one short string
        // serves for them all.
        for (uint32_t text : {0x24fed4u, 0x24fd70u, 0x24fea8u, 0x229994u, 0x229c20u, 0x229bfcu})
            WriteText(text, "t");

        // Large enough for the highest field used here, the byte at +2304.
        actor = AllocData(2400);
        vtable = AllocData(256);
        WriteWords(actor, {vtable});
        WriteWords(vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       Event e{c->ecx, a[0], a[1], a[2], {}};
                       // Sixteen bytes are read even if the block is shorter. The thunk at
                       // kEvent670 passes a single word, which is why its test looks at
                       // block_words[0] alone.
                       if (a[1] != 0)
                           for (uint32_t i = 0; i < 16; i += 4) e.block_words.push_back(ReadGuestU32(a[1] + i));
                       events.push_back(e);
                       return 0u;
                   }))});
        // Slot 30 (120 / 4). The setter calls it before it measures the height, so the counter
        // must equal the number of measuring checks.
        WriteWords(vtable + 120, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       EXPECT_EQ(c->ecx, actor);
                       ++before_measure;
                       return 0u;
                   }))});
        // The step native passes its evaluated parameter here, unless the mode is 0.
        WriteWords(vtable + 184, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       movement_calls.push_back(a[0]);
                       return 0u;
                   }))});
        level = AllocData(64);
        uint32_t level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        // The line check. It reports through the result record alone: the return value is 0x51
        // whether or not something was hit, so a routine cannot learn the outcome from it.
        WriteWords(level_vtable + 192, {FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, level);
                       // The last two values must be read here, before the outcome is written over
                       // them below.
                       LineCheck k{a, {}, ReadGuestU32(a[0] + 36), ReadGuestU32(a[0] + 40)};
                       for (int i = 0; i < 3; ++i) k.end[i] = F(ReadGuestU32(a[2] + 4 * i));
                       // The word at kpcr heads the chain of exception registrations. In the usual
                       // 32-bit Windows frame the record starts at ebp-0xc, with the handler at
                       // ebp-8 and the try state at ebp-4, so adding 0xc to its address gives the
                       // ebp of the guarded routine.
                       const uint32_t registration = ReadGuestU32(kpcr);
                       k.handler = ReadGuestU32(registration + 4);
                       k.try_state = ReadGuestU32(registration + 8);
                       k.frame = registration + 0xc;
                       // The nine words before the time must arrive cleared, since the fake fills
                       // in only two of them.
                       for (uint32_t i = 0; i < 36; i += 4) EXPECT_EQ(ReadGuestU32(a[0] + i), 0u);
                       checks.push_back(k);
                       // Outcomes are used up in call order. Once the list is empty a check finds
                       // nothing: the time equals the no-hit constant and the actor is 0. An empty
                       // list therefore means empty space below.
                       Outcome o = outcomes.empty() ? Outcome{kNoHitTime, 0, 0} : outcomes.front();
                       if (!outcomes.empty()) outcomes.erase(outcomes.begin());
                       WriteGuestU32(a[0] + 36, W(o.time));
                       WriteGuestU32(a[0] + 4, o.actor);
                       WriteGuestU32(a[0] + 16, W(o.z));
                       return 0x51u;
                   }))});
        Fake(kFind, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, actor);
                 EXPECT_EQ(a[1], 0u);
                 names.push_back(a[0]);
                 // The result carries its name index: 0x5f4a gives 0xF0005f4a. An event's function
                 // thus shows which lookup it came from, and 0 stands for a failed lookup.
                 return missing_function ? 0u : 0xF0000000u | a[0];
             }));
        Fake(kSetBase, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, actor);
                 set_bases.push_back(a);
                 // The fake stores the base as well as recording it, so code that reads +536 after
                 // the call sees the new value.
                 WriteGuestU32(actor + 536, a[0]);
                 return 0u;
             }));
        // The class points to its defaults object at +1240. The word after it, 0x1244cc, is also
        // what the class's virtual call returns in the passing row of the restore test.
        klass = AllocData(1280);
        defaults = AllocData(1200);
        WriteWords(klass + 1240, {defaults, 0x1244cc});
        // The class default for +848, the value that both the restore and the relaxation work
        // from.
        WriteWords(defaults + 848, {W(2.71875f)});
        WriteWords(actor + 36, {klass});
        // Counts its calls, so a test can show that a routine did not even ask for the defaults.
        Fake(kDefaultsGet, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, klass);
                 ++defaults_calls;
                 return ReadGuestU32(c->ecx + 1240);
             }));

        WriteWords(actor + 508, {level});
        // The location at +620, then at +988 the horizontal and at +992 the vertical extent of the
        // actor. The base probe uses the first extent for both x and y.
        WriteWords(actor + 620, {W(10.5f), W(-20.25f), W(30.75f)});
        WriteWords(actor + 988, {W(12.25f), W(44.5f)});
    }

    // The actor's mode and switches before a call of the setter.
    void Prepare(uint8_t mode, bool special, bool measure, uint32_t base) {
        WriteGuestU8(actor + 452, mode);
        // The words only need to be nonzero. +784 and +788 are switched together here, and +780 is
        // not touched, so a test that wants other combinations writes them after this call.
        WriteWords(actor + 772, {special ? 0x7720u : 0u});
        WriteWords(actor + 784, {measure ? 0x7840u : 0u, measure ? 0x7880u : 0u});
        WriteWords(actor + 536, {base});
        // Marker values for the fields that the setter may write. If +292 is still -6.5, or +276
        // and +724 still hold 1 to 6, the setter left them alone.
        WriteWords(actor + 292, {W(-6.5f)});
        WriteWords(actor + 276, {1, 2, 3});
        WriteWords(actor + 724, {4, 5, 6});
    }
    uint8_t Mode() { return ReadGuestU8(actor + 452); }
    // The flags of the recorded checks in call order. Comparing the whole list checks their number
    // and their order as well as their kind.
    std::vector<uint32_t> Flags() {
        std::vector<uint32_t> f;
        for (const LineCheck& k : checks) f.push_back(k.args[4]);
        return f;
    }

    uint32_t actor = 0, vtable = 0, level = 0, klass = 0, defaults = 0;
    std::vector<LineCheck> checks;
    // Filled by a test before the call and consumed from the front by the line check.
    std::vector<Outcome> outcomes;
    std::vector<Event> events;
    std::vector<uint32_t> names, movement_calls;
    std::vector<std::vector<uint32_t>> set_bases;
    // Makes the function lookup return 0.
    bool missing_function = false;
    int before_measure = 0, defaults_calls = 0;
};

// ---------------------------------------------------------------------------
// The mode setter

// The preparation of modes 15 and 16 runs before the test for the current mode. The
// location is saved before slot 30 runs and measured from after it (here it moves z).
TEST_F(MovementBasicsTest, ModeFifteenAndSixteenPreparation) {
    constexpr float kHitZ = 3.625f;
    // Replaces the slot-30 fake of SetUp. Moving z from 30.75 to 31.875 separates the two
    // readings: the saved location must show the first value and the end point must come from the
    // second.
    WriteWords(vtable + 120, {FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                   ++before_measure;
                   WriteWords(actor + 628, {W(31.875f)});
                   return 0u;
               }))});
    struct Row {
        const char* name;
        uint8_t old_mode, request;
        bool special, measure;
        std::vector<Outcome> found;
        uint8_t stored;
        bool saved;
        uint32_t height;   // +292 after the call
        int measured;      // checks (and slot-30 calls)
        std::vector<uint32_t> fields = {};   // +772, +776, +780, +784, +788 when given
    };
    // kKept is the marker written by Prepare, meaning that +292 was not written. kNone is the bit
    // pattern of -1000.0f, stored when nothing is found below or when +772 and +780 are both 0.
    const uint32_t kKept = W(-6.5f), kNone = 0xc47a0000;
    // Empty outcome lists use the fake's default time of 0.9375, which counts as no hit;
    // 0.9374999f is below it and counts as one. A request for 17 is stored as 15 but gets none of
    // the preparation: location, +276 and +292 all keep their markers.
    const std::vector<Row> rows = {
        {"15 in 15, something below", 15, 15, true, true, {{0.5f, 0, kHitZ}}, 15, true, W(kHitZ), 1},
        {"16 from 3, nothing below", 3, 16, true, true, {}, 16, true, kNone, 1},
        {"16, a time just below the no-hit one", 3, 16, true, true, {{0.9374999f, 0, kHitZ}}, 16, true, W(kHitZ), 1},
        {"15 without 784 and 788", 3, 15, true, false, {}, 15, true, kKept, 0},
        {"772 and 780 both 0, mode kept", 3, 3, false, true, {}, 3, false, kNone, 0},
        {"772 and 780 both 0, 15 asked", 4, 15, false, true, {}, 15, false, kNone, 0},
        {"17 in 15", 15, 17, true, true, {}, 15, false, kKept, 0},
        {"17 from 4", 4, 17, true, true, {}, 15, false, kKept, 0},
        {"other modes keep +292", 4, 3, true, true, {}, 3, false, kKept, 0},
        {"780 alone asks for it", 3, 16, true, true, {{0.5f, 0, kHitZ}}, 16, true, W(kHitZ), 1,
         {0, 0, 0x7800, 0x7840, 0x7880}},
        {"784 alone measures nothing", 3, 15, true, true, {}, 15, true, kKept, 0, {0x7720, 0, 0, 0x7840, 0}},
        {"788 alone measures nothing", 3, 16, true, true, {}, 16, true, kKept, 0, {0x7720, 0, 0, 0, 0x7880}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        checks.clear();
        before_measure = 0;
        outcomes = row.found;
        Prepare(row.old_mode, row.special, row.measure, 0);
        // The slot-30 fake of the previous row may have moved z, so the start value is put back.
        WriteWords(actor + 628, {W(30.75f)});
        // Prepare leaves +780 alone, and an earlier row may have set it.
        WriteWords(actor + 780, {0});
        // Writes consecutive words from +772 on, over the values from Prepare. With {0x7720, 0, 0,
        // 0, 0x7880}, only +772 and +788 remain set.
        for (size_t i = 0; i < row.fields.size(); ++i) WriteWords(actor + 772 + 4 * static_cast<uint32_t>(i), {row.fields[i]});
        // The mode is only the low byte of its argument. The junk above it must be ignored:
        // 0xABCDEF0F still asks for mode 15.
        CallThiscall(kSetMode, actor, {0xABCDEF00u | row.request, 0});
        EXPECT_EQ(Mode(), row.stored);
        EXPECT_EQ(ReadGuestU32(actor + 292), row.height);
        EXPECT_EQ(before_measure, row.measured);
        // Saving copies the location to +724 and clears the three words at +276; without it both
        // groups keep their markers.
        std::vector<uint32_t> saved = row.saved ? std::vector<uint32_t>{W(10.5f), W(-20.25f), W(30.75f), 0, 0, 0}
                                                : std::vector<uint32_t>{4, 5, 6, 1, 2, 3};
        EXPECT_EQ((std::vector<uint32_t>{ReadGuestU32(actor + 724), ReadGuestU32(actor + 728),
                                         ReadGuestU32(actor + 732), ReadGuestU32(actor + 276),
                                         ReadGuestU32(actor + 280), ReadGuestU32(actor + 284)}),
                  saved);
        // Only checks with flags 4 are measurements. Argument 2 is 0 here, so a mode that keeps a
        // base also runs the base probe with flags 0x114, which must not be counted.
        size_t measures = 0;
        for (const LineCheck& k : checks) measures += k.args[4] == 4;
        ASSERT_EQ(measures, static_cast<size_t>(row.measured));
        if (row.measured) {
            // The measurement comes before any base probe, so it is the first check recorded.
            const LineCheck& k = checks[0];
            EXPECT_EQ(k.args[1], actor);
            // The start is a pointer to the actor's own location field, not to a copy.
            EXPECT_EQ(k.args[3], actor + 620);
            // No extents: this is a thin line, unlike the base probe, which sweeps the actor's
            // full size.
            EXPECT_EQ((std::vector<uint32_t>(k.args.begin() + 5, k.args.end())), (std::vector<uint32_t>{0, 0, 0, 0}));
            // The caller starts the result with a time of 1.0 and an item of -1.
            EXPECT_EQ(k.result_time, 0x3f800000u);
            EXPECT_EQ(k.result_item, 0xFFFFFFFFu);
            EXPECT_EQ(W(k.end[0]), W(10.5f));
            EXPECT_EQ(W(k.end[1]), W(-20.25f));
            // From the z that slot 30 left: 31.875 - (44.5 + 3.375) = -16.0. Measuring from the
            // saved 30.75 would give -17.125.
            EXPECT_EQ(W(k.end[2]), W(static_cast<float>(31.875 - (44.5 + 3.375))));
        }
    }
}

// Leaving 15 for 1 or 2: nothing below sends the event (its function passed even when the
// lookup finds none) and stores 2; ground below keeps the request.
TEST_F(MovementBasicsTest, LeavingFifteenLooksBelow) {
    struct Row {
        const char* name;
        uint8_t request;
        bool missing;
        std::vector<Outcome> found;
        uint8_t stored;
        std::vector<uint32_t> flags;
    };
    constexpr uint32_t kGround = 0x6A0001;
    // The first outcome answers the look downwards (flags 4). When 1 is kept, argument 2 = 0 then
    // runs the base probe (0x114), which takes the second outcome; mode 2 has no base and makes no
    // second check. The NaN row shows the sense of the comparison: a time that is not ordered
    // against the no-hit constant must count as a hit.
    const std::vector<Row> rows = {
        {"1 over empty space", 1, false, {}, 2, {4}},
        {"1 over empty space, no function", 1, true, {}, 2, {4}},
        {"2 over empty space", 2, false, {}, 2, {4}},
        {"1 over ground", 1, false, {{0.25f, kGround, 1.0f}, {0.5f, kGround, 1.0f}}, 1, {4, 0x114}},
        {"2 over ground", 2, false, {{0.25f, kGround, 1.0f}}, 2, {4}},
        {"a NaN time counts as ground", 1, false, {{std::nanf(""), kGround, 1.0f}}, 1, {4, 0x114}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        checks.clear();
        events.clear();
        names.clear();
        outcomes = row.found;
        missing_function = row.missing;
        // Starts in 15 without a base, and with +784 and +788 at 0, so the check with flags 4 can
        // only be the look downwards and not a height measurement.
        Prepare(15, false, false, 0);
        CallThiscall(kSetMode, actor, {row.request, 0});
        EXPECT_EQ(Mode(), row.stored);
        EXPECT_EQ(Flags(), row.flags);
        ASSERT_FALSE(checks.empty());
        EXPECT_EQ(checks[0].args[1], actor);
        EXPECT_EQ(checks[0].args[3], actor + 620);
        // 30.75 - (44.5 + 5.625) = -19.375. The depth below the actor is the landing constant
        // here, not the one used for measuring the height.
        EXPECT_EQ(W(checks[0].end[2]), W(static_cast<float>(30.75 - (44.5 + 5.625))));
        const bool empty = row.found.empty();
        // Exactly one event over empty space and none over ground.
        ASSERT_EQ(events.size(), empty ? 1u : 0u);
        if (empty) {
            EXPECT_EQ(names, std::vector<uint32_t>{0x5f4a});
            EXPECT_EQ(events[0].function, row.missing ? 0u : 0xF0005f4au);
            EXPECT_EQ(events[0].block, 0u);
            EXPECT_EQ(events[0].third, 0u);
        }
    }
}

// The base for the new mode: argument 2, the downward probe for 0, or cleared.
TEST_F(MovementBasicsTest, BaseFollowsTheNewMode) {
    // The bases are plain tokens: the fakes only pass them around and compare them.
    constexpr uint32_t kOld = 0xBA5E01, kOther = 0xBA5E02, kBelow = 0xBA5E03;
    struct Row {
        const char* name;
        uint8_t old_mode, request;
        uint32_t base, argument;
        std::vector<std::vector<uint32_t>> set;
        bool probed;
    };
    // set lists the expected calls of the base setter as {base, 1}. A base that would not change
    // makes no call, as the row with the current base and the row without a base show. Asking for
    // 17 in 15 ends in 15, a mode without a base, so the base is cleared although the mode byte
    // stays the same.
    std::vector<Row> rows = {
        {"1, argument 0: the probe", 3, 1, kOld, 0, {{kBelow, 1}}, true},
        {"1, the current base", 3, 1, kOld, kOld, {}, false},
        {"1, another actor", 3, 1, kOld, kOther, {{kOther, 1}}, false},
        {"3 clears the base", 1, 3, kOld, kOther, {{0, 1}}, false},
        {"3 without a base", 1, 3, 0, kOther, {}, false},
        {"17 in 15 clears the base", 15, 17, kOld, kOther, {{0, 1}}, false},
        {"the current mode changes nothing", 7, 7, kOld, kOther, {}, false},
    };
    // These modes, like 1 above, take the base given in argument 2.
    for (uint8_t m : {0, 5, 7, 10, 16}) rows.push_back({"the base modes", 3, m, 0, kOther, {{kOther, 1}}, false});
    // With the rows above, this covers the modes 0 to 19, and 200 stands for values far beyond
    // them. The old mode is 1 here and 3 in the loop above, so none of these rows asks for the
    // mode already set.
    for (uint8_t m : {2, 4, 6, 8, 9, 11, 12, 13, 14, 15, 18, 19, 200})
        rows.push_back({"the other modes", 1, m, kOld, kOther, {{0, 1}}, false});
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.request));
        checks.clear();
        set_bases.clear();
        // Meant for the base probe. A row without a probe leaves it unused, and the next row
        // replaces the list.
        outcomes = {{0.5f, kBelow, 0.0f}};
        Prepare(row.old_mode, false, false, row.base);
        CallThiscall(kSetMode, actor, {row.request, row.argument});
        EXPECT_EQ(set_bases, row.set);
        EXPECT_EQ(Flags(), row.probed ? std::vector<uint32_t>{0x114} : std::vector<uint32_t>{});
    }
}

// Leaving 16 restores +848 from the class default when +448 has bit 0x40, and keeps the
// bit; velocity and acceleration are cleared for 0 and 5 only.
TEST_F(MovementBasicsTest, RestoreOnLeavingSixteenAndClearedMotion) {
    // Bit 0x1000 is set in both values, so the check of +448 below also shows that the setter
    // leaves the other bits alone.
    for (uint32_t flags : {0x1040u, 0x1000u}) {
        for (uint8_t from : {16, 15}) {
            defaults_calls = 0;
            Prepare(from, false, false, 0);
            WriteWords(actor + 448, {flags});
            WriteWords(actor + 848, {W(-9.25f)});
            CallThiscall(kSetMode, actor, {3, 0});
            // Both conditions are needed: the old mode is 16 and bit 0x40 is set. In the other
            // three combinations the defaults are not even fetched.
            const bool restored = from == 16 && flags == 0x1040u;
            EXPECT_EQ(ReadGuestU32(actor + 848), restored ? W(2.71875f) : W(-9.25f));
            EXPECT_EQ(defaults_calls, restored ? 1 : 0);
            EXPECT_EQ(ReadGuestU32(actor + 448), flags);
        }
    }
    for (uint32_t m = 0; m <= 20; ++m) {
        // The old mode must differ from the one asked for, as the current mode changes nothing.
        Prepare(m == 3 ? 4 : 3, false, false, 0);
        // Two vectors with a gap between them: i = 0 to 2 gives +684, +688 and +692, and the extra
        // 12 bytes take i = 3 to 5 to +708, +712 and +716. Each word gets its own marker.
        for (uint32_t i = 0; i < 6; ++i) WriteWords(actor + 684 + 4 * i + (i >= 3 ? 12 : 0), {0x100 + i});
        // A nonzero argument 2 keeps the base probe out of this loop.
        CallThiscall(kSetMode, actor, {m, 0x77});
        const bool cleared = m == 0 || m == 5;
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(ReadGuestU32(actor + 684 + 4 * i + (i >= 3 ? 12 : 0)), cleared ? 0u : 0x100 + i) << m;
    }
}

// The native evaluates its byte through the native table, steps over the end code and
// sets the mode with argument 2 = 0 (the probe chooses the base).
TEST_F(MovementBasicsTest, ModeNativeSetsTheEvaluatedMode) {
    // The script frame holds the object at +8 and the code pointer at +12. The object is a bare
    // token that the handler only compares.
    const uint32_t frame = AllocData(16), code = AllocData(8), object = 0x0B1EC7;
    WriteWords(frame, {0, 0, object, code});
    WriteGuestU8(code, 0x93);
    uint32_t handler_calls = 0;
    // The handler is called on the frame's object, not on the actor. By then the code pointer has
    // already passed the opcode, and the destination byte has been cleared.
    WriteWords(kNativeTable + 4 * 0x93, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(c->ecx, object);
                   EXPECT_EQ(a[0], frame);
                   EXPECT_EQ(ReadGuestU8(a[1]), 0u);
                   EXPECT_EQ(ReadGuestU32(frame + 12), code + 1);
                   WriteGuestU8(a[1], 7);
                   ++handler_calls;
                   return 0u;
               }))});
    const uint32_t result = AllocData(4);
    WriteWords(result, {0x5E5E5E5E});
    // The old base equals the actor that the probe will find, so the probe has nothing to change.
    Prepare(3, false, false, 0xBA5E01);
    outcomes = {{0.5f, 0xBA5E01, 0.0f}};
    CallThiscall(kModeNative, actor, {frame, result});
    EXPECT_EQ(handler_calls, 1u);
    // One step for the opcode and one for the end code after it.
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
    EXPECT_EQ(Mode(), 7u);
    // Mode 7 keeps a base, so a probe here proves that the native passed 0 as argument 2.
    EXPECT_EQ(Flags(), std::vector<uint32_t>{0x114});
    // The native returns nothing: the caller's result slot keeps its marker.
    EXPECT_EQ(ReadGuestU32(result), 0x5E5E5E5Eu);
}

// ---------------------------------------------------------------------------
// The base probe

TEST_F(MovementBasicsTest, BaseProbeSweepsTheCylinderDown) {
    constexpr uint32_t kBase = 0xBA5E01, kOther = 0xBA5E02;
    struct Row {
        const char* name;
        uint32_t base, hit;
        std::vector<std::vector<uint32_t>> set;
    };
    // The base setter is called only on a change. No hit counts as base 0, so an actor that
    // already has no base makes no call.
    const std::vector<Row> rows = {
        {"nothing hit with a base", kBase, 0, {{0, 1}}},
        {"nothing hit without a base", 0, 0, {}},
        {"the current base hit", kBase, kBase, {}},
        {"another actor hit", kBase, kOther, {{kOther, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        checks.clear();
        set_bases.clear();
        // With nothing hit, the fake leaves the time at 1.0 and the actor at 0.
        outcomes = {{row.hit ? 0.5f : 1.0f, row.hit, 0.0f}};
        WriteWords(actor + 536, {row.base});
        CallThiscall(kProbe, actor, {});
        EXPECT_EQ(set_bases, row.set);
        ASSERT_EQ(checks.size(), 1u);
        const LineCheck& k = checks[0];
        EXPECT_EQ(k.args[1], actor);
        EXPECT_EQ(k.args[3], actor + 620);
        EXPECT_EQ(k.args[4], 0x114u);
        // The horizontal extent stands for both x and y, followed by the vertical one: the whole
        // size of the actor is swept.
        EXPECT_EQ((std::vector<uint32_t>(k.args.begin() + 5, k.args.end())),
                  (std::vector<uint32_t>{W(12.25f), W(12.25f), W(44.5f), 0}));
        EXPECT_EQ(k.result_time, 0x3f800000u);
        EXPECT_EQ(k.result_item, 0xFFFFFFFFu);
        // Straight down by the drop constant: 30.75 - 7.8125 = 22.9375, with x and y unchanged.
        EXPECT_EQ((std::vector<uint32_t>{W(k.end[0]), W(k.end[1]), W(k.end[2])}),
                  (std::vector<uint32_t>{W(10.5f), W(-20.25f), W(static_cast<float>(30.75 - 7.8125))}));
    }
}

// The guarded routines' funclets: a thrown text rethrown, and the routine's name appended.
TEST_F(MovementBasicsTest, GuardFuncletsNameTheirRoutines) {
    // Each triple gives two funclet addresses and the address of the routine's name. The funclets
    // lie just behind the bodies of the base probe, the bounding-object query and the mode setter,
    // in that order.
    ExpectGuardFunclets({{0xd0c6d, 0xd0c81, 0x24fd70}, {0xd2900, 0xd2914, 0x24fea8}, {0xd2d96, 0xd2daa, 0x24fed4}});
}

// Each guarded routine registers its own handler with try state 0, and its locals lie
// below the frame's catch and throw slots (ebp-0x18, ebp-0x14) that its funclets use.
TEST_F(MovementBasicsTest, GuardFramesRegisterTheirHandlers) {
    const uint32_t bounding = AllocData(16), bvt = AllocData(128);
    WriteWords(bounding, {bvt});
    std::vector<LineCheck> tests;
    // The query does not reach the level's line check, so the bounding object's own check at +88
    // records the guard registration in the same way.
    WriteWords(bvt + 88, {FakeAt(Stdcall(9, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   const uint32_t registration = ReadGuestU32(kpcr);
                   LineCheck k{a, {}, 0, 0};
                   k.handler = ReadGuestU32(registration + 4);
                   k.try_state = ReadGuestU32(registration + 8);
                   k.frame = registration + 0xc;
                   tests.push_back(k);
                   return 1u;
               }))});
    WriteWords(actor + 820, {bounding});
    struct Row {
        const char* name;
        uint32_t entry, handler, request;   // the mode asked for (the probe takes no arguments)
    };
    for (const Row& row : {Row{"base probe", kProbe, 0x1a25d0, 0}, Row{"point query", kNotify, 0x1a2640, 0},
                           Row{"mode setter", kSetMode, 0x1a2650, 1}}) {
        SCOPED_TRACE(row.name);
        checks.clear();
        tests.clear();
        // Mode 15 makes the setter look downwards when it is asked for 1, so at least one check
        // happens inside its guarded frame. The default outcome finds nothing, which turns the
        // request into 2.
        Prepare(15, false, false, 0);
        if (row.entry == kNotify)
            CallThiscall(row.entry, actor, {W(1.5f), W(2.5f), W(3.5f)});
        else if (row.entry == kSetMode)
            CallThiscall(row.entry, actor, {row.request, 0});
        else
            CallThiscall(row.entry, actor, {});
        const std::vector<LineCheck>& seen = row.entry == kNotify ? tests : checks;
        ASSERT_FALSE(seen.empty());
        // For the setter the first check is its own; a nested base probe, which registers a frame
        // of its own, could only come later.
        const LineCheck& k = seen[0];
        EXPECT_EQ(k.handler, row.handler);
        EXPECT_EQ(k.try_state, 0u);
        // The word at ebp is the caller's saved ebp. Finding the sentinel there shows that the
        // frame belongs to the routine called directly by the test and not to one nested in it.
        EXPECT_EQ(ReadGuestU32(k.frame), kSentinelEbp);   // the routine's own frame
        // The result record ends at +44, behind the item at +40. If it reached past ebp-0x18,
        // writing the result would overwrite the slots that the funclets use.
        EXPECT_LE(k.args[0] + 44, k.frame - 0x18);         // the check result
        // The query passes its point by value, so args[2] is a coordinate there and not an
        // address.
        if (row.entry != kNotify) {
            EXPECT_LE(k.args[2] + 12, k.frame - 0x18);   // the end point
        }
    }
}

// ---------------------------------------------------------------------------
// Event thunks

TEST_F(MovementBasicsTest, EventThunksSendTheirEvents) {
    struct Row {
        uint32_t entry, name;
        bool vector_block;
    };
    // A failed lookup does not stop the event: it is still sent, with function 0.
    for (bool missing : {false, true}) {
        for (const Row& row : {Row{kEvent624, 0x624b, true}, Row{kEvent638, 0x638c, true},
                               Row{kEvent5E4, 0x5e4e, false}, Row{kEvent5F4, 0x5f4a, false},
                               Row{kEvent658, 0x658f, false}}) {
            events.clear();
            names.clear();
            missing_function = missing;
            // The three coordinates and the last word arrive as separate arguments and must reach
            // the receiver as one block of four consecutive words in the same order.
            if (row.vector_block)
                CallThiscall(row.entry, actor, {W(1.25f), W(-2.5f), W(3.75f), 0xAC7012});
            else
                CallThiscall(row.entry, actor, {});
            EXPECT_EQ(names, std::vector<uint32_t>{row.name});
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].receiver, actor);
            EXPECT_EQ(events[0].function, missing ? 0u : (0xF0000000u | row.name));
            EXPECT_EQ(events[0].third, 0u);
            if (row.vector_block)
                EXPECT_EQ(events[0].block_words, (std::vector<uint32_t>{W(1.25f), W(-2.5f), W(3.75f), 0xAC7012}));
            else
                EXPECT_EQ(events[0].block, 0u);
        }
    }
    // The parameter block of 448670 is its own argument slot, left as it was.
    missing_function = false;
    events.clear();
    CallThiscall(kEvent670, actor, {0x12345678});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].function, 0xF000670du);
    // The single argument is pushed at kStackTop - 4, and that very address is passed on as the
    // block, so a receiver that writes to the block changes the argument slot itself.
    EXPECT_EQ(events[0].block, kStackTop - 4);
    EXPECT_EQ(events[0].block_words[0], 0x12345678u);
    EXPECT_EQ(ReadGuestU32(kStackTop - 4), 0x12345678u);
}

// ---------------------------------------------------------------------------
// Class getter and step native

TEST_F(MovementBasicsTest, ClassGetterRegistersAndLinksOnce) {
    // The record is only an address to recognise. The first call registers the class and links it;
    // the second must return the stored record without doing either again.
    const uint32_t record = AllocData(16);
    int registered = 0, linked = 0;
    Fake(kRegister1140, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0x230498u);
             ++registered;
             return record;
         }));
    Fake(kLink1140, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             // The order matters: the global must already hold the record when the link routine
             // runs.
             EXPECT_EQ(ReadGuestU32(kClassGlobal1140), record);
             ++linked;
             return 0u;
         }));
    EXPECT_EQ(CallCdecl(kGet1140), record);
    EXPECT_EQ(CallCdecl(kGet1140), record);
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(linked, 1);
}

TEST_F(MovementBasicsTest, StepNativeSnapsTheAccelerationToTheGrid) {
    const uint32_t frame = AllocData(16), code = AllocData(8), object = 0x0B1EC8, result = AllocData(4);
    WriteGuestU8(code, 0x2c);
    uint32_t parameter = 0;
    // When false, the handler leaves its destination untouched, and the native must then pass on
    // the 0 that it stored there beforehand.
    bool write_parameter = true;
    WriteWords(kNativeTable + 4 * 0x2c, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(c->ecx, object);
                   EXPECT_EQ(a[0], frame);
                   EXPECT_EQ(ReadGuestU32(a[1]), 0u);
                   if (write_parameter) WriteGuestU32(a[1], parameter);
                   return 0u;
               }))});
    // The same values that SetUp stores at kGridScale and kGridStep.
    const double s = 12.5, g = 0.0791015625;
    // Works out one component: scale, round to float, round to an integer in the given mode, then
    // multiply by the grid step. The cast to float before the integer rounding is part of the
    // rule, as the input for i = 4 shows.
    auto model = [&](float v, uint32_t rounding) {
        const double p = static_cast<float>(v * s);
        double r = p;
        // The codes are those of the x87 rounding control: 0 nearest with ties to even, 1 down, 2
        // up, 3 towards zero.
        switch (rounding) {
            case 0: r = std::nearbyint(p); break;
            case 1: r = std::floor(p); break;
            case 2: r = std::ceil(p); break;
            default: r = std::trunc(p); break;
        }
        // Through the integer: -0.0 comes back as +0.0.
        const int32_t n = (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<int32_t>(r) : INT32_MIN;
        // A value that does not fit becomes INT32_MIN whatever its sign, so 3e9 ends up at
        // -2147483648 x 0.0791015625 = -169869312.
        return W(static_cast<float>(static_cast<double>(n) * g));
    };
    // A fixed seed makes the generator's words repeat from run to run.
    std::mt19937 rng(190);
    std::uniform_real_distribution<float> value(-500.0f, 500.0f);
    for (int i = 0; i < 400; ++i) {
        const uint32_t rounding = static_cast<uint32_t>(i) & 3;
        // Rounding control occupies bits 10 and 11 of the control word; the other bits are kept.
        // The four modes take turns with i.
        ctx.fpu_control = static_cast<uint16_t>((ctx.fpu_control & ~0xC00u) | (rounding << 10));
        float a[3] = {value(rng), value(rng), value(rng)};
        if (i == 0) a[1] = 3e9f, a[2] = -1e12f;   // out of range: the integer indefinite
        if (i == 1) a[0] = 0.04f, a[1] = -0.04f;  // 0.5 and -0.5 units: ties
        // The exact product is 4194304.6875. Floats of this size are 0.5 apart, so it becomes
        // 4194304.5 and the tie goes to the even 4194304. Rounding the exact product directly
        // would give 4194305.
        if (i == 4) a[0] = 335544.375f;           // the product rounded to f32 first: 4194304.5, a tie
        WriteWords(actor + 708, {W(a[0]), W(a[1]), W(a[2])});
        // Every fifth round uses mode 0, where the vector is still snapped but slot +184 must not
        // be called. Round 7, which leaves the parameter unwritten, runs in mode 3, so its 0 can
        // be observed.
        const uint8_t mode = i % 5 == 0 ? 0 : 3;
        WriteGuestU8(actor + 452, mode);
        // Each call moves the code pointer, so the frame is written afresh.
        WriteWords(frame, {0, 0, object, code});
        parameter = 0xD70000u + static_cast<uint32_t>(i);
        write_parameter = i != 7;
        movement_calls.clear();
        WriteWords(result, {0x5E5E5E5E});
        CallThiscall(kStepNative, actor, {frame, result});
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(ReadGuestU32(actor + 708 + 4 * k), model(a[k], rounding)) << i << " " << k;
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
        EXPECT_EQ(ReadGuestU32(result), 0x5E5E5E5Eu);
        if (mode == 0) {
            EXPECT_TRUE(movement_calls.empty());
        } else {
            EXPECT_EQ(movement_calls, std::vector<uint32_t>{write_parameter ? parameter : 0u});
        }
    }
    // Checks the model itself on the out-of-range case, so that the model and the routine cannot
    // agree on a wrong value there.
    EXPECT_EQ(model(3e9f, 0), W(static_cast<float>(-2147483648.0 * g)));
}

// ---------------------------------------------------------------------------
// The bounding-object query, the restore and the relaxation

TEST_F(MovementBasicsTest, BoundingObjectQuery) {
    WriteWords(actor + 820, {0});  // no bounding object yet
    // Without a bounding object the answer is 0, the same as when the object's check returns a
    // nonzero value.
    EXPECT_EQ(CallThiscall(kNotify, actor, {W(1.5f), W(2.5f), W(3.5f)}), 0u);   // no object, no call
    const uint32_t bounding = AllocData(16), bvt = AllocData(128);
    WriteWords(bounding, {bvt});
    WriteWords(actor + 820, {bounding});
    uint32_t answer = 0;
    std::vector<std::vector<uint32_t>> tests;
    // The fake also verifies the start values of the result record: nine cleared words, a time of
    // 1.0 and an item of -1.
    WriteWords(bvt + 88, {FakeAt(Stdcall(9, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(c->ecx, bounding);
                   tests.push_back(a);
                   for (uint32_t i = 0; i < 36; i += 4) EXPECT_EQ(ReadGuestU32(a[0] + i), 0u);
                   EXPECT_EQ(ReadGuestU32(a[0] + 36), 0x3f800000u);
                   EXPECT_EQ(ReadGuestU32(a[0] + 40), 0xFFFFFFFFu);
                   return answer;
               }))});
    // 0x100 has a zero low byte, so it shows that the whole returned word is tested and not just
    // its low byte.
    for (uint32_t a : {0u, 1u, 0x100u}) {
        answer = a;
        tests.clear();
        // The answer is inverted: the query returns 1 when the object's check returns 0, and 0
        // otherwise.
        EXPECT_EQ(CallThiscall(kNotify, actor, {W(1.5f), W(2.5f), W(3.5f)}), a == 0 ? 1u : 0u);
        ASSERT_EQ(tests.size(), 1u);
        // The actor, the point by value, no extents and a final 0.
        EXPECT_EQ((std::vector<uint32_t>(tests[0].begin() + 1, tests[0].end())),
                  (std::vector<uint32_t>{actor, W(1.5f), W(2.5f), W(3.5f), 0, 0, 0, 0}));
    }
}

TEST_F(MovementBasicsTest, FlagFortyRestoreClearsTheBitOnce) {
    const uint32_t cvt = AllocData(128);
    // The restore makes a virtual call on the class, so the class needs a vtable in this test
    // only.
    WriteWords(klass, {cvt});
    uint32_t check_value = 0x1244cc;
    int checked = 0;
    WriteWords(cvt + 104, {FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   EXPECT_EQ(c->ecx, klass);
                   ++checked;
                   return check_value;
               }))});
    // The first value matches the word at +1244 of the class and passes; the second is off by one
    // and must raise the assertion.
    for (uint32_t value : {0x1244ccu, 0x1244cdu}) {
        check_value = value;
        asserts.clear();
        checked = 0;
        // Bit 0x40 together with two others: 0x2041 must become 0x2001, with the others kept.
        WriteWords(actor + 448, {0x2041});
        WriteWords(actor + 848, {W(-9.25f)});
        CallThiscall(kRestore, actor, {1, 2, 3});
        EXPECT_EQ(ReadGuestU32(actor + 448), 0x2001u);
        // The default is restored even in the row where the assertion fires.
        EXPECT_EQ(ReadGuestU32(actor + 848), W(2.71875f));
        EXPECT_EQ(checked, 1);
        if (value == 0x1244cc) {
            EXPECT_TRUE(asserts.empty());
        } else {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bfc, 0x229c20, 491}));
        }
        WriteWords(actor + 848, {W(-9.25f)});
        CallThiscall(kRestore, actor, {1, 2, 3});   // the bit is clear now: nothing
        EXPECT_EQ(ReadGuestU32(actor + 848), W(-9.25f));
        EXPECT_EQ(checked, 1);
    }
}

TEST_F(MovementBasicsTest, OffsetRelaxesTowardsTheDefaultWithoutPassingIt) {
    const double def = 2.71875, eps = 0.046875;
    // The offset is measured from the class default, and the target is eps above it, from either
    // side. For offset -1, dt 0.5 and rise 2, diff is -3.71875, v is -2.71875 and the new offset
    // is 0.
    auto model = [&](float offset, float dt, float rise, float fall) {
        const double diff = static_cast<double>(offset) - def;
        double v;
        if (diff < eps) {
            v = diff + static_cast<double>(dt) * rise;
            // Written as a negation so that a NaN also ends at eps. The test in the other branch
            // is plain, so a NaN passes through it unchanged.
            if (!(v <= eps)) v = eps;
        } else {
            v = diff - static_cast<double>(dt) * fall;
            if (v < eps) v = eps;
        }
        return W(static_cast<float>(def + v));
    };
    std::mt19937 rng(1900);
    std::uniform_real_distribution<float> offset(-8.0f, 12.0f), rate(0.0f, 9.0f), step(0.0f, 0.5f);
    // The relaxation runs only with bit 0x200 in +1092 and bit 0x8000000 in +392 set, and with bit
    // 0 of the byte at +2304 clear; 0xFE shows that the other bits of that byte do not stop it.
    WriteWords(actor + 1092, {0x200});
    WriteWords(actor + 392, {0x8000000});
    WriteGuestU8(actor + 2304, 0xFE);
    for (int i = 0; i < 1500; ++i) {
        float o = offset(rng), dt = step(rng), rise = rate(rng), fall = rate(rng);
        if (i == 0) o = std::nanf("");
        // Exactly at the target, diff is not below eps, so the step from above is taken and the
        // limit brings it back to the same value.
        if (i == 1) o = static_cast<float>(def + eps);
        if (i == 2) o = static_cast<float>(def + eps), fall = 0.0f;
        if (i == 3) o = 1.0f, rise = std::nanf("");   // a NaN step from below stops at def + eps
        // Exactly at def + eps the step from above is taken: a negative fall rate lifts it.
        if (i == 4) o = static_cast<float>(def + eps), dt = 0.5f, rise = 3.0f, fall = -2.0f;
        WriteWords(actor + 848, {W(o)});
        WriteWords(actor + 1096, {W(rise), W(fall)});
        CallThiscall(kRelax, actor, {W(dt)});
        const uint32_t got = ReadGuestU32(actor + 848);
        // Only the fact of a NaN is compared, not its bits.
        if (std::isnan(o)) {
            EXPECT_TRUE(std::isnan(F(got)));
        } else {
            EXPECT_EQ(got, model(o, dt, rise, fall)) << i;
        }
    }
    // From far below: by dt x rise per call, up to default + eps, and there it stays.
    WriteWords(actor + 848, {W(-1.0f)});
    // With dt 0.5 each call adds 1.0: the offset goes 0, 1, 2 and then stops at 2.765625. The last
    // two of the six calls start at the target and must stay there.
    WriteWords(actor + 1096, {W(2.0f), W(3.0f)});
    float expected = -1.0f;
    for (int i = 0; i < 6; ++i) {
        CallThiscall(kRelax, actor, {W(0.5f)});
        expected = F(model(expected, 0.5f, 2.0f, 3.0f));
        EXPECT_EQ(ReadGuestU32(actor + 848), W(expected)) << i;
        EXPECT_LE(F(ReadGuestU32(actor + 848)), static_cast<float>(def + eps));
    }
    EXPECT_EQ(ReadGuestU32(actor + 848), W(static_cast<float>(def + eps)));
    // Each switch stops it.
    for (int k = 0; k < 3; ++k) {
        // The blocking values have the surrounding bits set and only the tested one clear, so a
        // routine that tested the wrong bit would still move the offset.
        WriteWords(actor + 1092, {k == 0 ? 0xFDFFu : 0x200u});
        WriteWords(actor + 392, {k == 1 ? 0xF7FFFFFFu : 0x8000000u});
        WriteGuestU8(actor + 2304, k == 2 ? 1 : 0);
        WriteWords(actor + 848, {W(-1.0f)});
        defaults_calls = 0;
        CallThiscall(kRelax, actor, {W(0.5f)});
        EXPECT_EQ(ReadGuestU32(actor + 848), W(-1.0f)) << k;
        // The switches are tested before the class defaults are fetched.
        EXPECT_EQ(defaults_calls, 0);
    }
}

// ---------------------------------------------------------------------------
// The angle turn step, against a model of its rules

uint32_t TurnModel(uint32_t flags, uint32_t current, uint32_t desired, int32_t r) {
    // The angles are 16-bit and wrap at 0x10000. The 64-bit type leaves room for sums and
    // differences, and wrap reduces the result at the end.
    const int64_t c = current & 0xFFFF, d = desired & 0xFFFF;
    // The guest's magnitude: negation wraps, so 0x80000000 stays negative.
    const int64_t a = r < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(r)) : r;
    auto wrap = [](int64_t v) { return static_cast<uint32_t>(v) & 0xFFFF; };
    if (r == 0) return static_cast<uint32_t>(c);
    // Bit 0x20 lets the sign of the step choose the direction; bit 0x40 makes the turn stop at the
    // desired angle.
    const bool spin = flags & 0x20, towards = flags & 0x40;
    // Free spin: the desired angle plays no part.
    if (spin && !towards) return wrap(c + r);
    if (spin && towards) {
        // Turns the way the sign says, even if that is the long way round, but not past the
        // target. From 0x100 to 0x80 upwards the distance is 0xFF80, so a step of 0x20000 is cut
        // to that and lands on 0x80.
        if (r > 0) return wrap(c + std::min<int64_t>(r, c <= d ? d - c : d + 0x10000 - c));
        return wrap(c - std::min<int64_t>(a, c >= d ? c - d : c + 0x10000 - d));
    }
    if (towards) {
        // With 0x40 alone the shorter way is taken and only the size of the step counts. At a
        // distance of exactly 0x8000 the comparison decides: with c above d the angle goes up
        // through the wrap, otherwise it goes down through it.
        if (c > d) return c - d < 0x8000 ? wrap(c - std::min(c - d, a)) : wrap(c + std::min(d + 0x10000 - c, a));
        return d - c < 0x8000 ? wrap(c + std::min(d - c, a)) : wrap(c - std::min(c + 0x10000 - d, a));
    }
    return static_cast<uint32_t>(c);
}

TEST_F(MovementBasicsTest, TurnAngleFollowsItsFlags) {
    std::mt19937 rng(0xd0ca0);
    std::uniform_int_distribution<uint32_t> word;
    const uint32_t flag_sets[] = {0, 0x20, 0x40, 0x60};
    for (int i = 0; i < 4000; ++i) {
        // The remaining flag bits are random, which shows that the routine ignores them.
        const uint32_t flags = flag_sets[i & 3] | (word(rng) & ~0x60u);
        const uint32_t c = word(rng), d = word(rng);
        int32_t r;
        // The shift by two keeps the step range the same for four rounds, so each range meets all
        // four flag sets. The ranges are about one full turn either way, small steps, and any
        // 32-bit value.
        switch ((i >> 2) % 3) {
            case 0: r = static_cast<int32_t>(word(rng) % 0x20000) - 0x10000; break;
            case 1: r = static_cast<int32_t>(word(rng) % 0x400) - 0x200; break;
            default: r = static_cast<int32_t>(word(rng)); break;
        }
        WriteWords(actor + 1012, {flags});
        EXPECT_EQ(CallThiscall(kTurn, actor, {c, d, static_cast<uint32_t>(r)}), TurnModel(flags, c, d, r))
            << std::hex << flags << " " << c << " " << d << " " << r;
    }
    struct Row {
        uint32_t flags, c, d, r, want;
    };
    // Cases at the edges, which random input would seldom reach. For a step of 0x80000000 the
    // magnitude stays negative, min picks it, and its low 16 bits are 0, so the angle does not
    // change.
    const Row rows[] = {
        {0x60, 0x1FFFF, 0x5, 0, 0xFFFF},          // a step of 0: the current angle masked
        {0x00, 0x100, 0x9000, 0x40, 0x100},       // both bits clear: no change
        {0x40, 0x9000, 0x1000, 0x100, 0x9100},    // c - d = 0x8000: upwards
        {0x40, 0x8FFF, 0x1000, 0x100, 0x8EFF},    // c - d = 0x7FFF: downwards
        {0x40, 0x1000, 0x9000, 0x100, 0x0F00},    // d - c = 0x8000: downwards
        {0x40, 0x1000, 0x8FFF, 0x100, 0x1100},    // d - c = 0x7FFF: upwards
        {0x40, 0x1000, 0x1010, 0x100, 0x1010},    // a long step lands on d
        {0x40, 0x1010, 0x1000, 0xFFFFFF00, 0x1000},
        {0x60, 0x100, 0x80, 0x40, 0x140},         // directional, upwards through 0xFFFF
        {0x60, 0x100, 0x80, 0x20000, 0x80},
        {0x60, 0x80, 0x100, 0xFFFFFFC0, 0x40},
        {0x20, 0xFFF0, 0x5, 0x20, 0x10},          // free spin wraps
        {0x40, 0x1FFFF, 0x1FFF0, 0x4, 0xFFFB},   // inputs reduced to 16 bits first
        {0x40, 0x100, 0x200, 0x80000000, 0x100},  // |0x80000000| stays negative: min takes it
        {0x40, 0x200, 0x100, 0x80000000, 0x200},
        {0x60, 0x200, 0x100, 0x80000000, 0x200},
        {0x20, 0x1234, 0, 0x80000000, 0x1234},
    };
    for (const Row& row : rows) {
        WriteWords(actor + 1012, {row.flags});
        EXPECT_EQ(CallThiscall(kTurn, actor, {row.c, row.d, row.r}), row.want) << std::hex << row.c << " " << row.d;
        // The model must match the hand-written numbers too, so the random comparison above rests
        // on a model checked at its limits.
        EXPECT_EQ(TurnModel(row.flags, row.c, row.d, static_cast<int32_t>(row.r)), row.want);
    }
}

}  // namespace TW_TEST_FILE_ID
