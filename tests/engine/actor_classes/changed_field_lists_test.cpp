// The subclass lists: the short forms, the parent's entries first, each list's gates and
// field kinds, the wide strings compared without case through two released copies, each
// chain's longest list, and the entries that join the bodies.
#include "changed_fields_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t k1304 = 0x7a3d0, k1484A = 0x7c190, k1572 = 0x7c6d0, k1332 = 0x7c940, k1360 = 0x7e900,
                   k1848 = 0x7d4b0, k1176A = 0x7d6f0, k1376 = 0x7e040;

struct SubclassListsTest : ChangedFieldsFixture {
    // Strings that differ at `offsets`: the actor's and the copy's texts.
    void Strings(std::initializer_list<uint32_t> offsets, std::u16string_view mine = u"Alpha",
                 std::u16string_view theirs = u"Beta") {
        for (uint32_t offset : offsets) {
            SetString(actor, offset, WideString(mine));
            SetString(saved, offset, WideString(theirs));
        }
    }
};

TEST_F(SubclassListsTest, ShortFormsListOnlyTheFlagBitAndSkipTheirParent) {
    const struct {
        uint32_t list, slot, own_offset;
    } lists[] = {{k1304, 0x448270, 1204}, {k1572, 0x4482b4, 1340}, {k1332, 0x4482c0, 1308}, {k1360, 0x448384, 1332}};
    for (const auto& l : lists) {
        SCOPED_TRACE(l.list);
        Reset();
        Both(392, 0x800);
        Both(1068, 0x2);
        WriteGuestU32(actor + 460, 0x0A11CE00);  // a base field
        WriteGuestU32(actor + l.own_offset, 0xFFFFFFFF);
        EXPECT_EQ(Run(l.list), output);  // +40 equal: nothing at all
        EXPECT_TRUE(lookups.empty());
        WriteGuestU32(actor + 40, 0x2);
        EXPECT_EQ(Run(l.list), output + 4);
        EXPECT_EQ(Written(), Indices({0x243d74}));
        const uint32_t field = FieldObject(0x243d74);
        EXPECT_EQ(ReadGuestU32(l.slot), field);
        EXPECT_EQ(getter_calls, std::vector<uint32_t>{0x4ff90});
        // +1068 bit 0x1: the full form, the parent's entries first.
        Both(1068, 0x3);
        Run(l.list);
        const std::vector<uint32_t> written = Written();
        ASSERT_GE(written.size(), 3u);
        EXPECT_EQ(written[0], Index(0x243dd4));
        EXPECT_EQ(written[1], Index(0x243d74));  // the base list's check 7
    }
}

TEST_F(SubclassListsTest, Actor1304GroupsAThenBOrC) {
    struct Row {
        const char* what;
        std::vector<std::tuple<uint32_t, uint32_t, int>> both;
        uint32_t offset, actor_value, saved_value;
        int width;
        std::vector<uint32_t> want;
    };
    const Row rows[] = {
        {"A: +1184 bit 0x1", {{1068, 0x2, 4}}, 1184, 1, 0, 4, {0x244570}},
        {"A: +1176", {{1068, 0x2, 4}}, 1176, 1, 0, 4, {0x244560}},
        {"A: +1084 bit 0x1", {{1068, 0x2, 4}}, 1084, 1, 0, 4, {0x244544}},
        {"A: +1084 bit 0x4", {{1068, 0x2, 4}}, 1084, 4, 0, 4, {0x244534}},
        {"A: +1132 by call", {{1068, 0x2, 4}}, 1140, 1, 0, 4, {0x244510}},
        {"A: +1144 reference", {{1068, 0x2, 4}}, 1144, 0x0C0C0000, 0, 4, {0x2444f0}},
        {"A: +1148", {{1068, 0x2, 4}}, 1148, 1, 0, 4, {0x2444d0}},
        {"A closed", {}, 1148, 1, 0, 4, {}},
        {"A closed: +1068 bit 0x1 only", {{1068, 0x1, 4}}, 1148, 1, 0, 4, {}},
        {"B: location by call", {{454, 2, 1}, {528, 0x0E00E000, 4}}, 620, 0, 0x80000000, 4, {0x243b4c}},
        {"B closed: +528 zero", {{454, 2, 1}}, 620, 0, 0x80000000, 4, {}},
        {"C: +1204", {}, 1204, 1, 0, 1, {0x2444b8}},
        {"C: +1200 bit 0x1", {}, 1200, 1, 0, 4, {0x244498}},
        {"C: +1160", {}, 1160, 1, 0, 4, {0x244474}},
        {"C: +408", {}, 408, 1, 0, 1, {0x24445c}},
        {"C: +409", {}, 409, 1, 0, 1, {0x244444}},
        {"C: +1300", {}, 1300, 1, 0, 1, {0x24442c}},
        {"C: +1301", {}, 1301, 1, 0, 1, {0x244410}},
        {"C: +1302", {}, 1302, 1, 0, 1, {0x244400}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        for (const auto& [offset, value, width] : row.both) Both(offset, value, width);
        Put(actor + row.offset, row.actor_value, row.width);
        Put(saved + row.offset, row.saved_value, row.width);
        Run(k1304);
        EXPECT_EQ(Written(), Indices(row.want));
        const uint32_t want_class = row.offset == 620 ? kBaseGlobal : 0x447fbc;
        for (const auto& l : lookups) EXPECT_EQ(l[0], class_records[want_class]);
    }
}

TEST_F(SubclassListsTest, Actor1484AParentOnlyUnderItsBitFourBytesOneEntryAndItsEnd) {
    WriteGuestU32(actor + 460, 0x0A11CE00);  // a base field
    for (uint32_t offset : {1220u, 1221u, 1222u, 1223u}) {
        Reset();
        WriteGuestU32(actor + 460, 0x0A11CE00);
        WriteGuestU8(actor + offset, 0x77);
        EXPECT_EQ(Run(k1484A), output + 4);  // bit 0x1 of +1068 clear: no parent
        EXPECT_EQ(Written(), Indices({0x244620}));
    }
    EXPECT_EQ(ReadGuestU32(kStackTop - 8), output);  // the cursor argument as passed
    WriteGuestU32(actor + 1220, 0x01020304);
    Both(1068, 0x1);
    Run(k1484A);
    EXPECT_EQ(Written(), Indices({0x243dd4, 0x244620}));
    EXPECT_EQ(ReadGuestU32(kStackTop - 8), output + 4);  // the parent's cursor stored back
    // +453 and +454 through this list's own slots, after the base list's.
    Reset();
    Both(1068, 0x1);
    WriteGuestU8(saved + 454, 9);
    Run(k1484A);
    EXPECT_EQ(Written(), Indices({0x2326a4, 0x2326a4}));
    const uint32_t field = FieldObject(0x2326a4);
    EXPECT_EQ(ReadGuestU32(0x448284), field);
    // The end: +1068 bit 0x2 and +392 bit 0x400000.
    Reset();
    WriteGuestU32(actor + 528, 0x0E00E000);
    WriteGuestU8(actor + 985, 1);
    Run(k1484A);
    EXPECT_EQ(Written(), Indices({0x243c20, 0x243bf0}));
    Both(1068, 0x2);
    Both(392, 0x400000);
    EXPECT_EQ(Run(k1484A), output);
    Both(392, 0);
    WriteGuestU32(actor + 528, 0);
    WriteGuestU32(saved + 528, 0x0E00E000);
    Run(k1484A);
    EXPECT_EQ(Written(), Indices({0x243c20}));  // +528 zero: +984 and +985 not compared
}

TEST_F(SubclassListsTest, Actor1572And1332And1360FieldsUnderBit0x2) {
    const struct {
        uint32_t list, offset, actor_value;
        std::vector<uint32_t> want;
        uint32_t own_class;
    } rows[] = {
        {k1572, 1336, 0x0C0C1000, {0x244720}, 0x447f78}, {k1572, 1340, 0x80, {0x24470c}, 0x447f78},
        {k1572, 1340, 0x4000, {0x2446f4}, 0x447f78},     {k1572, 1340, 0x8000, {}, 0x447f78},
        {k1332, 1308, 1, {0x244770}, 0x448024},          {k1360, 1332, 1, {0x244c74}, 0x448020},
        {k1360, 1308, 1, {0x244770}, 0x448024},  // the parent actor1332's field
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.offset);
        Reset();
        WriteGuestU32(actor + r.offset, r.actor_value);
        Run(r.list);
        EXPECT_TRUE(Written().empty());  // +1068 bit 0x2 clear
        Both(1068, 0x1);
        Run(r.list);
        EXPECT_TRUE(Written().empty());  // bit 0x1 alone: the full form, still not these fields
        Both(1068, 0x2);
        Run(r.list);
        EXPECT_EQ(Written(), Indices(r.want));
        for (const auto& l : lookups) EXPECT_EQ(l[0], class_records[r.own_class]);
        // The class's flag 0x800 clear: nothing beyond the parent.
        WriteGuestU32(class_records[0x447f78] + 1160, 0x4001);
        WriteGuestU32(class_records[0x448024] + 1160, 0x4001);
        WriteGuestU32(class_records[0x448020] + 1160, 0x4001);
        EXPECT_EQ(Run(r.list), output);
    }
}

TEST_F(SubclassListsTest, WideStringsCompareWithoutCaseThroughTwoReleasedCopies) {
    const struct {
        std::u16string_view mine, theirs;
        bool mine_counted, theirs_counted, listed;
    } cases[] = {
        {u"Window", u"wINDOW", true, true, false}, {u"Window", u"Windows", true, true, true},
        {u"", u"", false, true, false},            {u"", u"x", false, true, true},
        {u"Door", u"Door", true, true, false},
    };
    for (const auto& c : cases) {
        Reset();
        SetString(actor, 1600, WideString(c.mine, c.mine_counted));
        SetString(saved, 1600, WideString(c.theirs, c.theirs_counted));
        Run(k1848);
        EXPECT_EQ(Written(), c.listed ? Indices({0x244838}) : std::vector<uint32_t>{});
        EXPECT_EQ(copies, (std::vector<uint32_t>{saved + 1600, actor + 1600}));  // the copy's first
        EXPECT_TRUE(live_copies.empty());                                         // both released
    }
    // actor1848's other fields, behind actor1484_a's (its parent always runs).
    Reset();
    WriteGuestU32(actor + 1232, 1);
    WriteGuestU32(actor + 1484, 1);
    WriteGuestU32(actor + 1616, 0x600);
    Run(k1848);
    EXPECT_EQ(Written(), Indices({0x244668, 0x24481c, 0x244804, 0x2447f0}));
    EXPECT_EQ(ReadGuestU32(0x4482d8), 0xEu);
}

TEST_F(SubclassListsTest, Actor1376Rows5To17OnlyUnderBit0x1) {
    WriteGuestU32(actor + 1104, 0x5);  // rows 2 and 7
    WriteGuestU32(actor + 1116, 1);    // row 1
    Strings({1236, 1080, 1224});        // rows 3, 5, 17
    Run(k1376);
    EXPECT_EQ(Written(), Indices({0x244c1c, 0x244bfc, 0x244bd8}));
    Both(1068, 0x1);
    Run(k1376);
    EXPECT_EQ(Written(), Indices({0x244c1c, 0x244bfc, 0x244bd8, 0x244bac, 0x244b98, 0x244abc}));
    EXPECT_EQ(ReadGuestU32(0x44837c), 0x10057u);
    WriteGuestU32(actor + 1104, 0x2);  // another bit of the word: no entry
    WriteGuestU32(actor + 1116, 0);
    Strings({1236, 1080, 1224}, u"Same", u"same");
    EXPECT_EQ(Run(k1376), output);
    // actor1176_a: a rejected reference against 0 is no change; against itself it is.
    Reset();
    rejected = {0x0BADBAD0};
    WriteGuestU32(actor + 1136, 0x0BADBAD0);
    EXPECT_EQ(Run(k1176A), output);
    WriteGuestU32(saved + 1136, 0x0BADBAD0);
    Run(k1176A);
    EXPECT_EQ(Written(), Indices({0x2449c8}));
}

TEST_F(SubclassListsTest, EachChainsLongestList) {
    // The list's own guard word then holds the bit of each of its fields looked up (field n:
    // bit n-1), and a second call looks nothing up.
    const struct {
        uint32_t list, count;
        std::initializer_list<uint32_t> strings;
        uint32_t guard, bits;
    } lists[] = {
        {k1304, 80, {}, 0x448274, 0x1FEFE},  // group A and C: fields 2-8 and 10-17
        {k1572, 83, {}, 0x4482b8, 0xE},
        {k1332, 81, {}, 0x4482c4, 0x2},
        {k1360, 82, {}, 0x448388, 0x2},
        {k1484A, 76, {}, 0x4482a4, 0x7FF},
        {k1848, 80, {1600}, 0x4482d8, 0xF},
        {k1176A, 87, {1080, 1092, 1108}, 0x448334, 0x3FFFFF},
        {k1376, 82, {1236, 1080, 1092, 1136, 1148, 1160, 1172, 1188, 1200, 1212, 1224}, 0x44837c, 0x1FFFF},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.list);
        Reset();
        AllDifferent();
        Strings(l.strings);
        EXPECT_EQ(Run(l.list), output + 4 * l.count);
        EXPECT_EQ(Written().size(), l.count);
        EXPECT_EQ(ReadGuestU32(output + 4 * kOutputWords), kGuardWord);
        EXPECT_EQ(ReadGuestU32(l.guard), l.bits);
        const std::vector<uint32_t> first = Written();
        lookups.clear();
        EXPECT_EQ(Run(l.list), output + 4 * l.count);
        EXPECT_EQ(Written(), first);
        EXPECT_TRUE(lookups.empty());
        // The same actor with +453 not 4: no list of the chain appends anything.
        Reset();
        AllDifferent();
        Strings(l.strings);
        Both(453, 5, 1);
        EXPECT_EQ(Run(l.list), output);
    }
}

TEST_F(SubclassListsTest, EntriesJoinTheirBodiesAndEndLikeTheRoutine) {
    // actor1304 after the prologue's store: the short form from the registers it sets.
    Both(392, 0x800);
    WriteGuestU32(actor + 40, 0x2);
    EnterBody(0x19e6f2, output);
    const uint32_t frame = ctx.ebp, frame_esp = ctx.esp;
    WriteGuestU32(frame - 0x10, 0x0BAD0010);  // the store the entry begins with
    ctx.esi = ctx.edi = ctx.ebx = 0x0BAD0000;
    ctx.ecx = actor;
    RunEntry(0x7a3fb, output + 4);
    EXPECT_EQ(ReadGuestU32(frame - 0x10), frame_esp);
    // actor1304 at field 8's append: field 8, then group C.
    Both(392, 0);
    WriteGuestU32(actor + 40, 0);
    WriteGuestU32(0x448254, FieldObject(0x2444d0));
    WriteGuestU8(actor + 1302, 1);
    EnterBody(0x19e6f2, output);
    RunEntry(0x7a76a, output + 8);
    EXPECT_EQ(Written(), Indices({0x2444d0, 0x244400}));

    // actor1176_a at the parent's branch: +1068 bit 0x1 runs the base list.
    Reset();
    Both(1068, 0x1);
    WriteGuestU32(actor + 460, 0x0A11CE00);
    WriteGuestU32(actor + 1168, 1);  // row 22
    EnterBody(0x19ea0a, output);
    RunEntry(0x7d727, output + 8);
    EXPECT_EQ(Written(), Indices({0x243dd4, 0x2448a0}));
    // Row 1's string copies with the map pushed.
    Reset();
    Strings({1080});
    EnterBody(0x19ea0a, output);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, map);
    RunEntry(0x7d78f, output + 4);
    EXPECT_EQ(Written(), Indices({0x244a4c}));
    EXPECT_TRUE(live_copies.empty());
    // Row 5's lookup after its guard test, and row 8's at its guard bit: both set the bit.
    for (const auto& [entry, row, name] : {std::tuple{0x7d960u, 5u, 0x244a08u}, std::tuple{0x7da65u, 8u, 0x2449dcu}}) {
        Reset();
        EnterBody(0x19ea0a, output);
        RunEntry(entry, output + 4);
        EXPECT_EQ(Written(), Indices({name}));
        EXPECT_EQ(ReadGuestU32(0x448334), 1u << (row - 1));
        EXPECT_EQ(LookedUpNames(), std::vector<uint32_t>{name});
    }
    // The advance after row 8 (the index already stored), from each of its three entries.
    for (uint32_t entry : {0x7da8eu, 0x7da91u, 0x7da98u}) {
        Reset();
        WriteGuestU32(actor + 1144, 1);  // row 11
        EnterBody(0x19ea0a, output);
        WriteGuestU32(output, 0x0E8);
        RunEntry(entry, output + 8);
        EXPECT_EQ(ReadWords(output, 2), (std::vector<uint32_t>{0x0E8, Index(0x2449ac)}));
    }
    // The end of row 10's and row 15's lookups: state 0 and the append.
    for (const auto& [entry, slot, name] :
         {std::tuple{0x7db61u, 0x44830cu, 0x2449b8u}, std::tuple{0x7dd30u, 0x4482f8u, 0x244950u}}) {
        Reset();
        WriteGuestU32(slot, FieldObject(name));
        EnterBody(0x19ea0a, output);
        const uint32_t state_word = ctx.ebp - 4;
        WriteGuestU32(state_word, 10);
        RunEntry(entry, output + 4);
        EXPECT_EQ(Written(), Indices({name}));
        EXPECT_TRUE(lookups.empty());
        EXPECT_EQ(ReadGuestU32(state_word), 0u);  // the lookup's state ended
    }

    // actor1376: row 7's guard test (bit set: no lookup), row 8's append.
    Reset();
    Both(1068, 0x1);
    WriteGuestU32(0x44837c, 0x40);
    WriteGuestU32(0x448360, FieldObject(0x244b98));
    EnterBody(0x19eb7a, output);
    RunEntry(0x7e388, output + 4);
    EXPECT_EQ(Written(), Indices({0x244b98}));
    EXPECT_TRUE(lookups.empty());
    WriteGuestU32(0x44835c, FieldObject(0x244b7c));
    EnterBody(0x19eb7a, output);
    RunEntry(0x7e414, output + 4);
    EXPECT_EQ(Written(), Indices({0x244b7c}));
    // Row 14's first copy (the map pushed) and second copy (the copy's string made).
    Strings({1188}, u"Key", u"Lock");
    EnterBody(0x19eb7a, output);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, map);
    RunEntry(0x7e69f, output + 4);
    EXPECT_EQ(Written(), Indices({0x244af8}));
    copies.clear();
    EnterBody(0x19eb7a, output);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, map);
    ctx.esp -= 12;
    for (uint32_t i = 0; i < 12; i += 4) WriteGuestU32(ctx.esp + i, ReadGuestU32(saved + 1188 + i));
    live_copies.push_back(ctx.esp);
    RunEntry(0x7e6a7, output + 4);
    ASSERT_EQ(copies.size(), 7u);  // this row's second copy, then rows 15 to 17
    EXPECT_EQ(copies[0], actor + 1188);
    EXPECT_TRUE(live_copies.empty());
    // Row 17's lookup at the getter's call: the class, the lookup, the append. The call lies
    // at the entry and returns behind its five bytes, from the entry and from the routine.
    Reset();
    Both(1068, 0x1);
    lookups.clear();
    EnterBody(0x19eb7a, output);
    WriteGuestU32(ctx.ebp - 4, 0x17A);  // stored before the entry: the lookup runs under it as it is
    RunEntry(0x7e885, output + 4);
    EXPECT_EQ(lookup_states, std::vector<uint32_t>{0x17A});
    EXPECT_EQ(LookedUpNames(), std::vector<uint32_t>{0x244abc});
    EXPECT_EQ(lookups[0][0], class_records[0x448008]);
    EXPECT_EQ(Written(), Indices({0x244abc}));
    EXPECT_EQ(getter_returns, std::vector<uint32_t>{0x7e88a});
    Reset();
    Both(1068, 0x1);
    Strings({1224});
    Run(k1376);
    EXPECT_EQ(getter_returns, std::vector<uint32_t>{0x7e88a});
}

TEST_F(SubclassListsTest, Actor1848NameFuncletsRethrowAfterTheAppend) {
    // 0x7d6e1: the rethrow of the exception in flight, returning to 0x7d6ed.
    EnterBody(0x19e890, output);
    ctx.esp -= 8;
    WriteGuestU32(ctx.esp, 0x229994);
    WriteGuestU32(ctx.esp + 4, 0x2447b0);
    const GuestThrowReachedHost t = EnterUntilThrow(0x7d6e1, ctx.ebp, ctx.esp);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x7d6edu);
    // The name funclet appends the list's name first.
    history.clear();
    EnterBody(0x19e890, output);
    EnterUntilThrow(0x7d6d2, ctx.ebp, ctx.esp);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x2447b0u);
    EXPECT_EQ(history[0].return_address, 0x7d6e1u);
}

TEST_F(SubclassListsTest, EachLookupRunsUnderItsFieldsFrameState) {
    // Every field different: the states of the list's own lookups, behind its parents'. actor1848's
    // fields are one state above their numbers (state 1 covers its string copy).
    auto range = [](uint32_t first, uint32_t last) {
        std::vector<uint32_t> v;
        for (uint32_t n = first; n <= last; ++n) v.push_back(n);
        return v;
    };
    auto join = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        uint32_t list;
        std::initializer_list<uint32_t> strings;
        std::vector<uint32_t> states;
        uint32_t handler;  // the frame handler the list registers
    } lists[] = {
        {kBaseList, {}, join(join(range(1, 39), range(42, 59)), {64}), 0x19e334},
        {k1304, {}, join(range(2, 8), range(10, 17)), 0x19e6f2},
        {k1484A, {}, range(1, 11), 0x19e7b2},
        {k1572, {}, range(2, 4), 0x19e7f8},
        {k1332, {}, {2}, 0x19e82c},
        {k1360, {}, {2}, 0x19ebac},
        {k1848, {1600}, range(2, 5), 0x19e890},
        {k1176A, {1080, 1092, 1108}, range(1, 22), 0x19ea0a},
        {k1376, {1236, 1080, 1092, 1136, 1148, 1160, 1172, 1188, 1200, 1212, 1224}, range(1, 17), 0x19eb7a},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.list);
        Reset();
        AllDifferent();
        Strings(l.strings);
        Run(l.list);
        ASSERT_GE(lookup_states.size(), l.states.size());
        EXPECT_EQ(std::vector<uint32_t>(lookup_states.end() - static_cast<ptrdiff_t>(l.states.size()),
                                        lookup_states.end()),
                  l.states);
        EXPECT_EQ(std::vector<uint32_t>(lookup_handlers.end() - static_cast<ptrdiff_t>(l.states.size()),
                                        lookup_handlers.end()),
                  std::vector<uint32_t>(l.states.size(), l.handler));
        // Each lookup sets the state back to 0: the comparisons after it run under 0.
        auto all_zero = [](const std::vector<uint32_t>& v) {
            return std::all_of(v.begin(), v.end(), [](uint32_t s) { return s == 0; });
        };
        EXPECT_TRUE(all_zero(map_states));
        if (l.list != k1848) EXPECT_TRUE(all_zero(copy_states));
    }
    // actor1848's string copies: the copy's under state 0, the actor's under state 1, then 0 again.
    Reset();
    Strings({1600});
    Run(k1848);
    EXPECT_EQ(copy_states, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(lookup_states, std::vector<uint32_t>{2});
}

TEST_F(SubclassListsTest, EntriesPastAGroupsTestDoNotTestItAgain) {
    // actor1304 at field 8's append (group A): then group C, never group B, even when B's
    // condition holds and the location differs.
    Both(454, 2, 1);
    Both(528, 0x0E00E000);
    WriteGuestU32(actor + 620, 0x80000000);
    WriteGuestU32(0x448254, FieldObject(0x2444d0));
    WriteGuestU8(actor + 1300, 1);
    EnterBody(0x19e6f2, output);
    RunEntry(0x7a76a, output + 8);
    EXPECT_EQ(Written(), Indices({0x2444d0, 0x24442c}));

    // actor1376 behind its +1068 bit 0x1 test: with the bit clear, the rows after each entry
    // still run (rows 14 and 17's strings differ).
    const struct {
        uint32_t entry;
        int pushed;  // 0: nothing, 1: the map, 2: the map and the copy's string
        std::vector<uint32_t> want;
    } entries[] = {{0x7e388, 0, {0x244b98, 0x244af8, 0x244abc}},
                   {0x7e414, 0, {0x244b7c, 0x244af8, 0x244abc}},
                   {0x7e69f, 1, {0x244af8, 0x244abc}},
                   {0x7e6a7, 2, {0x244af8, 0x244abc}}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.entry);
        Reset();
        WriteGuestU32(0x44837c, 0x40);
        WriteGuestU32(0x448360, FieldObject(0x244b98));
        WriteGuestU32(0x44835c, FieldObject(0x244b7c));
        Strings({1188}, u"Key", u"Lock");
        Strings({1224}, u"Open", u"Shut");
        EnterBody(0x19eb7a, output);
        if (e.pushed >= 1) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, map);
        }
        if (e.pushed == 2) {
            ctx.esp -= 12;
            for (uint32_t i = 0; i < 12; i += 4) WriteGuestU32(ctx.esp + i, ReadGuestU32(saved + 1188 + i));
            live_copies.push_back(ctx.esp);
        }
        RunEntry(e.entry, output + 4 * static_cast<uint32_t>(e.want.size()));
        EXPECT_EQ(Written(), Indices(e.want));
        EXPECT_TRUE(live_copies.empty());
    }
}

TEST_F(SubclassListsTest, EachListsCatchBlocksPassATextOnOrNameTheList) {
    const struct {
        uint32_t handler, rethrow, unwind, name_text;
    } lists[] = {
        {0x19e334, 0x7704f, 0x77063, 0x2437a8}, {0x19e6f2, 0x7aaae, 0x7aac2, 0x2443c0},
        {0x19e7b2, 0x7c698, 0x7c6ac, 0x2445e0}, {0x19e7f8, 0x7c90f, 0x7c923, 0x2446b8},
        {0x19e82c, 0x7caba, 0x7cace, 0x244734}, {0x19e890, 0x7d6be, 0x7d6d2, 0x2447b0},
        {0x19ebac, 0x7ea7a, 0x7ea8e, 0x244c3c}, {0x19ea0a, 0x7e00f, 0x7e023, 0x244848},
        {0x19eb7a, 0x7e8c3, 0x7e8d7, 0x244a68},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.rethrow);
        EnterBody(l.handler, output);
        const uint32_t object = 0x7E470000 | (l.rethrow & 0xFFFF);
        WriteGuestU32(ctx.ebp - 0x18, object);
        WriteGuestU32(ctx.ebp - 0x14, 0x0BAD0014);
        const uint32_t ebp = ctx.ebp;
        const GuestThrowReachedHost text = EnterUntilThrow(l.rethrow, ctx.ebp, ctx.esp);
        EXPECT_EQ(text.object, ebp - 0x14);  // the throw slot, holding the caught text
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), object);
        EXPECT_EQ(text.throw_info, 0x26950cu);
        EXPECT_EQ(text.return_address, l.rethrow + 0x14);
        history.clear();
        EnterBody(l.handler, output);
        const GuestThrowReachedHost other = EnterUntilThrow(l.unwind, ctx.ebp, ctx.esp);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], l.name_text);
        EXPECT_EQ(other.object, 0u);
        EXPECT_EQ(other.throw_info, 0u);
    }
}

TEST_F(SubclassListsTest, AListRegistersAndLinksItsOwnClassInLineWhenItsGlobalIsZero) {
    const struct {
        uint32_t list, global, offset;  // a field of the list's own, listed behind the class test
        uint32_t name_text;
    } lists[] = {
        {k1304, 0x447fbc, 1204, 0x2444b8}, {k1484A, 0x447f88, 1232, 0x244668}, {k1572, 0x447f78, 1336, 0x244720},
        {k1332, 0x448024, 1308, 0x244770}, {k1360, 0x448020, 1332, 0x244c74}, {k1848, 0x447f7c, 1484, 0x24481c},
        {k1176A, 0x447ff8, 1168, 0x2448a0}, {k1376, 0x448008, 1116, 0x244c1c},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.list);
        Reset();
        Both(1068, 0x2);
        WriteGuestU32(actor + l.offset, 0x0001F00D);
        WriteGuestU32(l.global, 0);
        Run(l.list);
        EXPECT_EQ(registered, std::vector<uint32_t>{l.global});
        EXPECT_EQ(linked, std::vector<uint32_t>{l.global});
        EXPECT_EQ(ReadGuestU32(l.global), class_records[l.global]);
        EXPECT_EQ(Written(), Indices({l.name_text}));
    }
}

}  // namespace TW_TEST_FILE_ID
