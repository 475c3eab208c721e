// The base actor's changed-field list: one table of single-field changes over every kind
// and gate, the array check's log lines, the entry tests, the once-per-process lookups,
// the longest list and the entries that join the body.
#include <bit>
#include <functional>

#include "changed_fields_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the list routine on an actor and its saved copy, then compares the index words it writes,
// the end pointer it returns and the lookups it makes with what each test expects. SetUp leaves
// the two records equal, so the fields a test changes decide the result. Run clears the output but
// leaves the routine's statics alone: field slots and guard bits live on from one Run to the next
// within a test. Tests that count lookups rely on that order, and the table test calls Reset
// between rows to undo it.
struct BaseListTest : ChangedFieldsFixture {};

// These bit patterns tell a bitwise comparison from a float one. As floats, -0.0 equals 0.0 and a
// NaN differs from itself; the rows expect the opposite, an entry for 0 against kNeg0 and none for
// kNaN against kNaN.
constexpr uint32_t kNeg0 = 0x80000000u, kNaN = 0x7FC01234u;

TEST_F(BaseListTest, SingleFieldChangesListTheirFieldUnderTheirGates) {
    struct Row {
        const char* what;
        // Each tuple is offset, value, width in bytes. The value goes to both records, so it opens
        // or closes a gate without being a change itself.
        std::vector<std::tuple<uint32_t, uint32_t, int>> both;  // steering fields on both
        uint32_t offset;
        // Written after the steering fields, so a row that steers and changes the same word must
        // repeat the steering bits here: 0x42 against 0x2 keeps bit 0x2 set on both sides and
        // changes bit 0x40 alone.
        uint32_t actor_value, saved_value;
        int width;
        std::vector<uint32_t> want;  // name texts
        uint32_t slot = 0;           // the slot that must hold the field object
    };
    // Open gates are paired with closed ones where the same change must list nothing. An expected
    // name text becomes its index word through Index: for +996 bit 0x1, 0x243db4 keeps its low 15
    // bits 0x3db4 and gains the top bit, so the output must hold 0xBDB4.
    const Row rows[] = {
        {"owner reference", {}, 460, 0x0A11CE00, 0, 4, {0x243dd4}, 0x448180},
        {"+453 of the copy", {}, 453, 4, 3, 1, {0x2326bc}, 0x44817c},
        {"+454", {}, 454, 0, 1, 1, {0x2326a4}},
        {"+996 bit 0x1 (W4 opens, its fields equal)", {}, 996, 0x1, 0, 4, {0x243db4}},
        {"+996 bit 0x2", {}, 996, 0x2, 0, 4, {0x243d98}},
        {"+1000 (W9 opens)", {}, 1000, 1, 0, 1, {0x243d84}},
        {"+40 bit 0x2", {}, 40, 0x2, 0, 4, {0x243d74}},
        {"+40 another bit", {}, 40, 0x1, 0, 4, {}},
        {"+392 bit 0x100", {}, 392, 0x100, 0, 4, {0x243d58}},
        {"+764 reference", {}, 764, 0x0BEEF000, 0, 4, {0x2322d0}},
        {"+824 +0.0 against -0.0", {}, 824, 0, kNeg0, 4, {0x243d44}},
        {"+824 equal NaN bits", {}, 824, kNaN, kNaN, 4, {}},
        {"+756", {}, 756, 0, 7, 1, {0x243d30}},
        {"+757", {}, 757, 9, 0, 1, {0x243d24}},
        {"+856", {}, 856, 0x3F800001, 0x3F800000, 4, {0x243d00}},
        {"+860", {}, 860, 1, 0, 4, {0x243cdc}},
        {"+904", {}, 904, 1, 0, 4, {0x243cb8}},
        {"+760 bit 0x1", {}, 760, 0x1, 0, 4, {0x243ca4}},
        {"+760 another bit", {}, 760, 0x2, 0, 4, {}},
        {"+1072 reference", {}, 1072, 0x0CAB0000, 0, 4, {0x243c7c}},
        {"+532 reference", {}, 532, 0x0CAB1000, 0, 4, {0x243c68}},
        {"check 19: set in the actor only", {}, 1068, 0x2, 0, 4, {0x243c54}},
        {"check 19: set in the copy only", {}, 1068, 0, 0x2, 4, {}},
        {"W1: +524 by call", {{392, 0x80000, 4}, {454, 3, 1}}, 524, 0x0D00D000, 0, 4, {0x243c3c}},
        {"W1 closed: +454 below 2", {{392, 0x80000, 4}, {454, 1, 1}}, 524, 0x0D00D000, 0, 4, {}},
        {"W2: +528 (W3 opens, its fields equal)", {}, 528, 0x0E00E000, 0, 4, {0x243c20}},
        {"W2 closed", {{1068, 0x2, 4}, {392, 0x400000, 4}}, 528, 0x0E00E000, 0, 4, {}},
        {"W3: +984", {{528, 0x0E00E000, 4}}, 984, 1, 0, 1, {0x243c08}},
        {"W3: +985", {{528, 0x0E00E000, 4}}, 985, 1, 0, 1, {0x243bf0}},
        {"W3 closed: +528 zero", {}, 985, 1, 0, 1, {}},
        {"W4: +996 bit 0x40", {{996, 0x2, 4}}, 996, 0x42, 0x2, 4, {0x243bd8}},
        {"W4: +996 bit 0x10", {{996, 0x1, 4}}, 996, 0x11, 0x1, 4, {0x243bbc}},
        {"W4: +996 bit 0x20", {{996, 0x1, 4}}, 996, 0x21, 0x1, 4, {0x243ba0}},
        {"W4: radius", {{996, 0x1, 4}}, 988, 0, kNeg0, 4, {0x243b80}},
        {"W4: height", {{996, 0x3, 4}}, 992, 0x41200000, 0, 4, {0x243b60}},
        {"W4 closed", {{996, 0x40, 4}}, 988, 1, 0, 4, {}},
        {"W5: location z", {}, 628, kNeg0, 0, 4, {0x243b4c}},
        {"W5 closed: +940 bit 0x4", {{940, 0x4, 1}}, 620, kNeg0, 0, 4, {}},
        {"W5 with +454 2 and +1068 bit 0x40", {{454, 2, 1}, {1068, 0x40, 4}}, 624, 1, 0, 4, {0x243b4c}},
        {"W6: rotation by call (+756 4)", {{756, 4, 1}}, 636, 1, 0, 4, {0x243b38}},
        {"W6: rotation by call (+644 bit 0x1)", {{644, 0x1, 1}}, 640, 1, 0, 4, {0x243b38}},
        {"W6 closed", {}, 632, 1, 0, 4, {}},
        {"W6 closed by W5", {{940, 0x4, 1}, {756, 4, 1}}, 636, 1, 0, 4, {}},
        {"W7: +900", {{756, 2, 1}}, 900, 1, 0, 1, {0x243b20}},
        {"W7: +852", {{756, 2, 1}}, 852, 1, 0, 4, {0x243b0c}},
        {"W7: +916 bit 0x1", {{756, 2, 1}}, 916, 1, 0, 4, {0x243afc}},
        {"W7: +901", {{756, 2, 1}}, 901, 1, 0, 1, {0x243aec}},
        {"W7: +840", {{756, 2, 1}}, 848, 1, 0, 4, {0x243ad8}, 0x4480f4},
        {"W7: mesh reference", {{756, 2, 1}}, 772, 0x0F00F000, 0, 4, {0x2300fc}},
        {"W7: +916 bit 0x40", {{756, 2, 1}}, 916, 0x40, 0, 4, {0x243ab8}},
        {"W7: +768 reference", {{756, 2, 1}}, 768, 0x0F00F100, 0, 4, {0x243aac}},
        {"W8: +840 by call", {{756, 4, 1}}, 840, 1, 0, 4, {0x243ad8}, 0x4480e0},
        {"W8: +820 by call", {{756, 4, 1}}, 820, 0x0F00F200, 0, 4, {0x243a40}},
        {"W8 closed", {}, 820, 0x0F00F200, 0, 4, {}},
        {"W9: +1001", {{1000, 1, 1}}, 1001, 1, 0, 1, {0x243a28}},
        {"W9: +1007", {{1000, 1, 1}}, 1007, 1, 0, 1, {0x24398c}},
        {"W9: +1008 is not compared", {{1000, 1, 1}}, 1008, 1, 0, 1, {}},
        {"W9: +1009", {{1000, 1, 1}}, 1009, 1, 0, 1, {0x243968}},
        {"W9: +1010", {{1000, 1, 1}}, 1010, 1, 0, 1, {0x24394c}},
        {"W9: +1012 bit 0x1", {{1000, 1, 1}}, 1012, 1, 0, 4, {0x243934}},
        {"W9 closed", {}, 1001, 1, 0, 1, {}},
        {"W10: base reference", {{454, 2, 1}}, 536, 0x0F00F300, 0, 4, {0x243928}},
        {"W11: movement mode", {{454, 2, 1}, {1068, 0x1, 4}}, 452, 1, 0, 1, {0x243918}, 0x4480ac},
        {"W11: +708 by call", {{454, 2, 1}, {1068, 0x1, 4}}, 712, 1, 0, 4, {0x2438fc}, 0x4480a8},
        {"W11: +1012 bit 0x10", {{454, 2, 1}, {1068, 0x1, 4}}, 1012, 0x10, 0, 4, {0x2438ec}, 0x4480a4},
        {"W12 without W11: +1012 bit 0x10", {{454, 2, 1}, {1068, 0x41, 4}, {452, 5, 1}}, 1012, 0x10, 0, 4, {}},
        {"W12: +1012 bit 0x20", {{454, 2, 1}, {1068, 0x41, 4}, {452, 5, 1}}, 1012, 0x20, 0, 4, {0x2438c8}},
        {"W12: +1012 bit 0x40", {{454, 2, 1}, {1068, 0x1, 4}, {452, 5, 1}}, 1012, 0x40, 0, 4, {0x2438a4}},
        {"W12: +1028 by call", {{454, 2, 1}, {1068, 0x1, 4}, {452, 5, 1}}, 1036, 1, 0, 4, {0x243888}},
        {"W12: +1040 by call", {{454, 2, 1}, {1068, 0x1, 4}, {452, 5, 1}}, 1040, 1, 0, 4, {0x243868}},
        {"W13: movement mode", {{454, 2, 1}, {392, 0x1000000, 4}}, 452, 1, 0, 1, {0x243918}, 0x448090},
        {"W13 closed by +1068 bit 0x1 (W11 lists it)", {{454, 2, 1}, {1068, 0x1, 4}, {392, 0x1000000, 4}}, 452, 1, 0, 1,
         {0x243918}, 0x4480ac},
        {"W14: movement mode", {{454, 1, 1}, {392, 0x1000000, 4}}, 452, 1, 0, 1, {0x243918}, 0x44808c},
        {"W14: +708", {{454, 0, 1}, {392, 0x1000000, 4}}, 716, 1, 0, 4, {0x2438fc}, 0x448088},
        {"W14: +1012 bit 0x10", {{392, 0x1000000, 4}}, 1012, 0x10, 0, 4, {0x2438ec}, 0x448084},
        {"W13 and W14 closed", {{454, 2, 1}}, 452, 1, 0, 1, {}},
        {"W15: +684 (+392 bit 0x200)", {{392, 0x200, 4}}, 684, 1, 0, 4, {0x2437e0}, 0x448080},
        {"W15: +684 (+454 2, +1068 bit 0x40)", {{454, 2, 1}, {1068, 0x40, 4}}, 692, 1, 0, 4, {0x2437e0}},
        {"W15 closed", {}, 684, 1, 0, 4, {}},
        {"W15 closed: +454 2 alone", {{454, 2, 1}, {1068, 0x3E, 4}}, 684, 1, 0, 4, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Without fresh statics, a field found for an earlier row would stay in its slot and the
        // lookup expected below would not happen.
        Reset();
        // Steering values go in first so that the row's own values win where the offsets coincide.
        for (const auto& [offset, value, width] : row.both) Both(offset, value, width);
        Put(actor + row.offset, row.actor_value, row.width);
        Put(saved + row.offset, row.saved_value, row.width);
        const uint32_t end = Run(kBaseList);
        EXPECT_EQ(Written(), Indices(row.want));
        // The routine returns the address behind its last entry: output itself for an empty list,
        // output + 4 for one entry.
        EXPECT_EQ(end, output + 4 * static_cast<uint32_t>(row.want.size()));
        // One lookup per entry, each under actor_base with flag 0 (W7 adds check 39's).
        std::vector<uint32_t> looked = row.want;
        if (ReadGuestU8(actor + 756) == 2) looked.push_back(0x243a94);
        std::vector<uint32_t> got = LookedUpNames();
        // Both lists are sorted because check 39's name is appended last here, wherever its lookup
        // falls among the others; the order of lookups is not tested by this table.
        std::sort(looked.begin(), looked.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, looked);
        for (const auto& l : lookups) {
            EXPECT_EQ(l[0], class_records[kBaseGlobal]);
            EXPECT_EQ(l[2], 0u);
        }
        // The slot tells apart checks that list the same name. 0x243918 is expected through
        // 0x4480ac, 0x448090 or 0x44808c depending on the gates, and the output word alone would
        // be the same for all three.
        if (row.slot != 0) {
            const uint32_t field = FieldObject(row.want[0]);
            EXPECT_EQ(ReadGuestU32(row.slot), field);
        }
    }
}

// The rejection applies to the actor's side alone: its reference is taken as 0 and then compared
// with the raw saved value.
TEST_F(BaseListTest, ARejectedReferenceCountsAsNull) {
    rejected = {0x0BADBAD0};
    WriteGuestU32(actor + 460, 0x0BADBAD0);
    EXPECT_EQ(Run(kBaseList), output);  // against a saved 0: nothing
    // Equal raw values still differ here, because the actor's side counts as 0 and the saved side
    // stays 0x0BADBAD0.
    WriteGuestU32(saved + 460, 0x0BADBAD0);
    Run(kBaseList);  // against itself: listed
    EXPECT_EQ(Written(), Indices({0x243dd4}));
    // The reference compared by call takes the same view.
    Both(392, 0x80000);
    // Together with +392 bit 0x80000 this opens W1, without which the +524 comparison would not be
    // reached and the empty result would prove nothing.
    Both(454, 2, 1);
    WriteGuestU32(actor + 524, 0x0BADBAD0);
    // Puts check 1 back to 0 against 0, so an entry could come only from +524.
    WriteGuestU32(saved + 460, 0);
    EXPECT_EQ(Run(kBaseList), output);
}

TEST_F(BaseListTest, TheArrayLogsEachChangedElementBeforeItsEntry) {
    // Opens W7, the gate the array check sits behind.
    Both(756, 2, 1);
    // With no element changed, the first call still looks the array's field up, once.
    EXPECT_EQ(Run(kBaseList), output);
    EXPECT_EQ(LookedUpNames(), std::vector<uint32_t>{0x243a94});
    const uint32_t field = FieldObject(0x243a94);
    EXPECT_EQ(ReadGuestU32(0x4480e4), field);
    // The elements are four bytes each from +944, so offset 8 is element 2 and offset 20 is
    // element 5. One is changed in the actor and the other in the copy, since a difference counts
    // from either side.
    WriteGuestU32(actor + 944 + 8, 0x0E1E0002);
    WriteGuestU32(saved + 944 + 20, 0x0E1E0005);
    Run(kBaseList);
    const uint32_t index = Index(0x243a94);
    // An element's entry is the field's index plus the element number: 0xBA94 gives 0xBA96 and
    // 0xBA99.
    EXPECT_EQ(Written(), (std::vector<uint32_t>{index + 2, index + 5}));
    const uint32_t device = 0x0DE71CE0;
    // The last value in each row is added by the log fake: how many entries were in the output
    // when the line went out. 0 and then 1 show that each line precedes its own entry.
    EXPECT_EQ(log_lines, (std::vector<std::vector<uint32_t>>{
                             {device, kElementFormat, NameTextOf(field), 2, NameTextOf(actor), 0},
                             {device, kElementFormat, NameTextOf(field), 5, NameTextOf(actor), 1}}));
    // The count covers both runs: the second used the slot filled by the first.
    EXPECT_EQ(lookups.size(), 1u);
}

TEST_F(BaseListTest, MovementModeThroughChecks60And61FindsOneObjectTwice) {
    Both(392, 0x1000000);
    // With +454 at 2 the change goes through W13, and with 1 below through W14; each check has a
    // slot and a guard bit of its own, hence two lookups of one name.
    Both(454, 2, 1);
    WriteGuestU8(actor + 452, 7);
    Run(kBaseList);
    Both(454, 1, 1);
    Run(kBaseList);
    // Run clears the output first, so this is the second run's entry alone.
    EXPECT_EQ(Written(), Indices({0x243918}));
    EXPECT_EQ(LookedUpNames(), (std::vector<uint32_t>{0x243918, 0x243918}));
    // The fixture keeps one object per name text, so two separate lookups must leave the same
    // address in both slots.
    EXPECT_EQ(ReadGuestU32(0x448090), ReadGuestU32(0x44808c));
    const uint32_t field = FieldObject(0x243918);
    EXPECT_EQ(ReadGuestU32(0x448090), field);
}

TEST_F(BaseListTest, EntryTestsAndAnUnchangedActorWriteNothing) {
    EXPECT_EQ(Run(kBaseList), output);  // identical: no lookup
    EXPECT_TRUE(lookups.empty());
    // A change that would be listed, so the empty results that follow come from the entry tests
    // and not from equal records.
    WriteGuestU32(actor + 460, 0x0A11CE00);
    // All other bits are set, which shows that none of them can stand in for 0x800; the value
    // 0x800 alone then passes that test again.
    WriteGuestU32(class_records[kBaseGlobal] + 1160, 0xFFFFF7FF);  // flag 0x800 clear
    EXPECT_EQ(Run(kBaseList), output);
    WriteGuestU32(class_records[kBaseGlobal] + 1160, 0x800);
    // The actor's +453 must be 4 for the list to run. The copy's is not tested this way: the table
    // has a row with 3 there that still lists its change.
    WriteGuestU8(actor + 453, 5);
    EXPECT_EQ(Run(kBaseList), output);
    EXPECT_TRUE(lookups.empty());
    EXPECT_TRUE(getter_calls.empty());
    // A class global of 0: registered and linked in line, not through the getter.
    WriteGuestU8(actor + 453, 4);
    // The registration fake returns the record in eax and does not store it in the global.
    WriteGuestU32(kBaseGlobal, 0);
    EXPECT_EQ(Run(kBaseList), output + 4);
    EXPECT_EQ(registered, std::vector<uint32_t>{kBaseGlobal});
    EXPECT_EQ(linked, std::vector<uint32_t>{kBaseGlobal});
    EXPECT_EQ(getter_calls, std::vector<uint32_t>{0x4ff90});  // check 1's lookup
}

TEST_F(BaseListTest, LookupsRunOncePerProcessAndAZeroResultAppendsNothing) {
    WriteGuestU32(actor + 460, 0x0A11CE00);
    Run(kBaseList);
    const uint32_t second = AllocData(4000);
    std::memcpy(GuestPtr(second), GuestPtr(actor), 4000);
    // Another actor with another reference, so the check fires again while the statics are still
    // those of the first run.
    WriteGuestU32(second + 460, 0x0A11CE01);
    EXPECT_EQ(Run(kBaseList, second), output + 4);
    EXPECT_EQ(Written(), Indices({0x243dd4}));
    EXPECT_EQ(lookups.size(), 1u);
    // Check n owns bit (n - 1) % 32 of its guard word; check 1 is bit 0 of the low word.
    EXPECT_EQ(ReadGuestU32(0x448184), 0x1u);
    // Check 64 takes its class from the global in line, not from the getter.
    Both(392, 0x200);
    WriteGuestU32(actor + 684, 1);
    getter_calls.clear();
    Run(kBaseList);
    EXPECT_EQ(Written(), Indices({0x243dd4, 0x2437e0}));
    EXPECT_TRUE(getter_calls.empty());
    // Check 64 is bit 31 of the high guard word, as (64 - 1) % 32 = 31.
    EXPECT_EQ(ReadGuestU32(0x448100), 0x80000000u);
    // A lookup that returns 0: nothing now, nothing later, no second lookup.
    lookup_result_zero = true;
    WriteGuestU32(actor + 764, 0x0BEEF000);
    // The guard bit is set even though the lookup found nothing, so the slot stays 0 and the
    // change at +764 is skipped from here on.
    Run(kBaseList);
    EXPECT_EQ(Written(), Indices({0x243dd4, 0x2437e0}));
    lookup_result_zero = false;
    Run(kBaseList);
    EXPECT_EQ(Written(), Indices({0x243dd4, 0x2437e0}));
    const std::vector<uint32_t> names_looked_up = LookedUpNames();
    // One call for check 9 over both runs: a working lookup later does not make the routine try
    // again.
    EXPECT_EQ(std::count(names_looked_up.begin(), names_looked_up.end(), 0x2322d0u), 1);
}

TEST_F(BaseListTest, TheLongestListHas65Entries) {
    AllDifferent();
    EXPECT_EQ(Run(kBaseList), output + 4 * 65);
    // The guard word lies behind all 120 output words and catches a write far past the end; the
    // zero at word 65 rules out a 66th entry.
    EXPECT_EQ(ReadGuestU32(output + 4 * kOutputWords), kGuardWord);
    EXPECT_EQ(ReadGuestU32(output + 4 * 65), 0u);
}

TEST_F(BaseListTest, EntriesJoinTheChecksAndEndLikeTheRoutine) {
    // This change serves as the proof that an entry runs on into the later checks: each run below
    // must end with its index, 0xA2D0.
    WriteGuestU32(actor + 764, 0x0BEEF000);  // check 9 differs
    // 0x756e5: the append of check 1 from its slot, then checks 2 on.
    WriteGuestU32(0x448180, FieldObject(0x243dd4));
    // The entries start inside the body, so the frame, the exception registration and the kept
    // registers must be set up by hand first.
    EnterBody(0x19e334, output);
    // Two entries of four bytes end at output + 8. Check 1's own fields are equal; its entry
    // appears because the comparison and the lookup lie before this address, which is why the slot
    // had to be filled above.
    RunEntry(0x756e5, output + 8);
    EXPECT_EQ(Written(), Indices({0x243dd4, 0x2322d0}));
    // 0x7588e: the append of check 6, then 7 on.
    WriteGuestU32(0x44816c, FieldObject(0x243d84));
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(output + 4 * i, 0);
    EnterBody(0x19e334, output);
    RunEntry(0x7588e, output + 8);
    EXPECT_EQ(Written(), Indices({0x243d84, 0x2322d0}));
    // 0x758b6: check 7's lookup at its state, its append, then the rest.
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(output + 4 * i, 0);
    lookups.clear();
    lookup_states.clear();
    EnterBody(0x19e334, output);
    RunEntry(0x758b6, output + 8);
    EXPECT_EQ(Written(), Indices({0x243d74, 0x2322d0}));
    // Check 9 is missing here because its slot was filled by the first entry's run and the statics
    // were not reset.
    EXPECT_EQ(LookedUpNames(), std::vector<uint32_t>{0x243d74});
    // The frame starts at state 0, so the 7 seen during the lookup was set by the entry itself;
    // the state is the check's number.
    EXPECT_EQ(lookup_states, std::vector<uint32_t>{7});
    const uint32_t field = FieldObject(0x243d74);
    EXPECT_EQ(ReadGuestU32(0x448168), field);
}

}  // namespace TW_TEST_FILE_ID
