// Index sets fed from object2004 entries: the four set routines against a model set on
// random lists, the expansion and collapse of entries against the same model, the stepping
// toward a target, the find-by-name native and the routines' entries and guard funclets.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include <unistd.h>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAdd152 = 0x6aca0, kAdd164 = 0x6ae60, kRemove152 = 0x6b020, kRemove164 = 0x6b200,
                   kExpand = 0x6d190, kCollapse = 0x6d340, kStep = 0x6dd30, kFindNative = 0x6de60;
constexpr uint32_t kObject2004Global = 0x448bac, kSourceFile = 0x23ff18, kHolderExpression = 0x240110;
constexpr uint32_t kNone = 0xFFFFFFFF;

// The set the routines keep, with the same add and remove steps.
struct ModelSet {
    std::vector<uint32_t> values;  // the used slots
    std::vector<uint32_t> position;
    uint32_t capacity = 0;
    bool asserted = false;
    void Add(uint32_t v) {
        if (position[v] != kNone) return;
        if (values.size() >= capacity) {
            asserted = true;
            return;
        }
        position[v] = static_cast<uint32_t>(values.size());
        values.push_back(v);
    }
    void Remove(uint32_t v) {
        const uint32_t p = position[v];
        if (p == kNone) return;
        position[values[p]] = kNone;
        if (p != values.size() - 1) {
            values[p] = values.back();
            position[values[p]] = p;
        }
        values.pop_back();
    }
};

struct IndexSetsTest : EngineFixture {
    static constexpr uint32_t kNumbers = 40;  // numbers 0..39 in the lists

    void SetUp() override {
        EngineFixture::SetUp();
        object2004_class = AllocData(64);
        subclass = AllocData(64);
        WriteWords(subclass + 40, {object2004_class});
        other_class = AllocData(64);
        // Root classes end the chain's walk with a parent link (+40) of 0.
        for (uint32_t k : {object2004_class, other_class}) WriteWords(k + 40, {0});
        WriteWords(kObject2004Global, {object2004_class});
    }
    // An object2004 record (of a subclass) with `n` entries, each naming two others.
    uint32_t MakeObject2004(uint32_t n, uint32_t bound = 100) {
        const uint32_t obj = AllocData(2004), entries = AllocData(n * 176);
        WriteWords(obj + 36, {subclass});
        WriteWords(obj + 412, {entries, n});
        WriteWords(obj + 472, {bound});
        return obj;
    }
    uint32_t Entry(uint32_t obj, uint32_t i) { return ReadGuestU32(obj + 412) + 176 * i; }
    // A list's numbers, in a buffer of its own that later lists of the same entry reuse.
    void SetList(uint32_t obj, uint32_t i, uint32_t list, const std::vector<uint32_t>& numbers) {
        auto& [at, room] = list_buffers[{obj, i, list}];
        if (room < numbers.size()) {
            room = static_cast<uint32_t>(numbers.size()) + 8;
            at = AllocData(4 * room);
        }
        for (size_t k = 0; k < numbers.size(); ++k) WriteGuestU32(at + 4 * static_cast<uint32_t>(k), numbers[k]);
        WriteWords(Entry(obj, i) + list, {at, static_cast<uint32_t>(numbers.size())});
        lists[{obj, i, list}] = numbers;
    }
    uint32_t MakeActor(uint32_t attached) {
        const uint32_t actor = AllocData(1200);
        WriteWords(actor + 772, {attached});
        return actor;
    }
    // A holder with an empty set of the given capacity and n entry flags.
    uint32_t MakeHolder(uint32_t capacity, uint32_t n) {
        const uint32_t holder = AllocData(3216), values = AllocData(4 * capacity + 8),
                       positions = AllocData(4 * kNumbers), flags = AllocData(4 * n);
        for (uint32_t v = 0; v < kNumbers; ++v) WriteGuestU32(positions + 4 * v, kNone);
        WriteWords(holder + 3164, {flags});
        WriteWords(holder + 3176, {values, capacity});
        WriteWords(holder + 3188, {positions});
        WriteWords(holder + 3200, {0});
        return holder;
    }
    ModelSet Model(uint32_t holder) {
        ModelSet m;
        m.capacity = ReadGuestU32(holder + 3180);
        m.values = ReadWords(ReadGuestU32(holder + 3176), ReadGuestU32(holder + 3200));
        m.position = ReadWords(ReadGuestU32(holder + 3188), kNumbers);
        return m;
    }
    void ExpectHolds(uint32_t holder, const ModelSet& m) {
        EXPECT_EQ(ReadGuestU32(holder + 3200), m.values.size());
        EXPECT_EQ(ReadWords(ReadGuestU32(holder + 3176), static_cast<uint32_t>(m.values.size())), m.values);
        EXPECT_EQ(ReadWords(ReadGuestU32(holder + 3188), kNumbers), m.position);
    }
    std::vector<uint32_t> RandomList(size_t max_length) {
        std::vector<uint32_t> l(std::uniform_int_distribution<size_t>(0, max_length)(rng));
        for (uint32_t& v : l) v = std::uniform_int_distribution<uint32_t>(0, kNumbers - 1)(rng);
        return l;
    }
    // After PrepareCall: the guard frame opened as the routines open it, with `locals`
    // bytes and sentinels saved for ebx, esi and edi; returns the caller's ebp.
    uint32_t OpenFrame(uint32_t handler, uint32_t locals) {
        const uint32_t ebp = ctx.ebp;
        head = ReadGuestU32(kpcr);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ebp);
        ctx.ebp = ctx.esp;
        WriteWords(ctx.ebp - 0xc, {head, handler, 0});
        WriteGuestU32(kpcr, ctx.ebp - 0xc);
        ctx.esp = ctx.ebp - 0xc - locals - 12;
        WriteWords(ctx.esp, {0xD1D1, 0x5151, 0xB1B1});
        WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
        return ebp;
    }
    // The routine's own return: its arguments popped, the frame and registers back.
    void ExpectLeft(uint32_t ebp) {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, ebp);
        EXPECT_EQ(ctx.edi, 0xD1D1u);
        EXPECT_EQ(ctx.esi, 0x5151u);
        EXPECT_EQ(ctx.ebx, 0xB1B1u);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }

    std::mt19937 rng{20261218};
    uint32_t object2004_class = 0, subclass = 0, other_class = 0, head = 0;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<uint32_t>> lists;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> list_buffers;
};

struct SetRoutine {
    uint32_t entry, list;
    bool adds;
    uint32_t lines[4];
};
constexpr SetRoutine kRoutines[] = {{kAdd152, 152, true, {1609, 1616, 1617, 1651}},
                                    {kAdd164, 164, true, {1664, 1671, 1672, 1706}},
                                    {kRemove152, 152, false, {1719, 1726, 1727, 1753}},
                                    {kRemove164, 164, false, {1766, 1773, 1774, 1800}}};

TEST_F(IndexSetsTest, SetRoutinesFollowTheModelOnRandomLists) {
    constexpr uint32_t kEntries = 24;
    const uint32_t obj = MakeObject2004(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) {
        SetList(obj, i, 152, RandomList(i == 0 ? 0 : 7));  // entry 0: lists of length 0
        SetList(obj, i, 164, RandomList(i == 0 ? 0 : 7));
    }
    const uint32_t actor = MakeActor(obj), holder = MakeHolder(kNumbers, kEntries);
    ModelSet model = Model(holder);
    for (int step = 0; step < 3000; ++step) {
        const SetRoutine& r = kRoutines[rng() % 4];
        const uint32_t i = rng() % kEntries;
        CallThiscall(r.entry, actor, {i, holder});
        for (uint32_t v : lists[{obj, i, r.list}]) {
            if (r.adds) {
                model.Add(v);
            } else {
                model.Remove(v);
            }
        }
        ExpectHolds(holder, model);
        if (HasFailure()) {
            ADD_FAILURE() << "step " << step << " routine " << std::hex << r.entry << " entry " << std::dec << i;
            break;
        }
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(IndexSetsTest, SetRoutineEdges) {
    const uint32_t obj = MakeObject2004(3);
    SetList(obj, 0, 152, {7, 7, 9, 7});      // duplicates
    SetList(obj, 0, 164, {11, 12, 13});
    SetList(obj, 1, 152, {21, 22, 23, 24});
    SetList(obj, 1, 164, {});
    SetList(obj, 2, 152, {5});
    SetList(obj, 2, 164, {5, 6});
    const uint32_t actor = MakeActor(obj);
    // A list holding a number twice adds it once; removing such a list takes it out once.
    uint32_t holder = MakeHolder(8, 3);
    CallThiscall(kAdd152, actor, {0, holder});
    EXPECT_EQ(ReadWords(ReadGuestU32(holder + 3176), 2), (std::vector<uint32_t>{7, 9}));
    CallThiscall(kRemove152, actor, {0, holder});
    EXPECT_EQ(ReadGuestU32(holder + 3200), 0u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(holder + 3188) + 4 * 7), kNone);
    // The value in the last slot: its position cleared and the count lowered only.
    CallThiscall(kAdd164, actor, {2, holder});  // 5, 6
    CallThiscall(kRemove152, actor, {2, holder});  // 5 was first: 6 moves into slot 0
    EXPECT_EQ(ReadWords(ReadGuestU32(holder + 3176), 2), (std::vector<uint32_t>{6, 6}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(holder + 3188) + 4 * 6), 0u);
    CallThiscall(kAdd152, actor, {2, holder});  // 5 into slot 1
    CallThiscall(kRemove164, actor, {2, holder});  // 5 (the last slot), then 6
    EXPECT_EQ(ReadGuestU32(holder + 3200), 0u);
    EXPECT_TRUE(asserts.empty());
    // Exactly enough room fills the set; one number more is asserted and left out.
    holder = MakeHolder(4, 3);
    CallThiscall(kAdd152, actor, {1, holder});
    EXPECT_EQ(ReadGuestU32(holder + 3200), 4u);
    EXPECT_TRUE(asserts.empty());
    holder = MakeHolder(3, 3);
    const uint32_t values = ReadGuestU32(holder + 3176);
    WriteGuestU32(values + 12, 0xABCDEF01);
    CallThiscall(kAdd152, actor, {1, holder});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0, kSourceFile, 1651}));
    EXPECT_EQ(ReadGuestU32(holder + 3200), 3u);
    EXPECT_EQ(ReadGuestU32(values + 12), 0xABCDEF01u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(holder + 3188) + 4 * 24), kNone);
    // Broken sets that list 5 at position 0: a count of 0 stays 0 without an assertion; a
    // count that is already negative is asserted.
    for (const auto& [count, asserted] : {std::pair{0u, false}, std::pair{kNone, true}}) {
        holder = MakeHolder(4, 3);
        WriteGuestU32(ReadGuestU32(holder + 3176), 5);
        WriteGuestU32(ReadGuestU32(holder + 3188) + 4 * 5, 0);
        WriteGuestU32(holder + 3200, count);
        asserts.clear();
        CallThiscall(kRemove164, actor, {2, holder});
        EXPECT_EQ(ReadGuestU32(holder + 3200), count);
        // The position of the value at 0 is cleared before the count is looked at.
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(holder + 3188) + 4 * 5), kNone);
        ASSERT_EQ(asserts.size(), asserted ? 1u : 0u);
        if (asserted) EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0, kSourceFile, 1800}));
    }

    // Assertions of each routine, and the actors that are left alone.
    const uint32_t plain = AllocData(2004);
    WriteWords(plain + 36, {other_class});
    // A negative entry count: every index is out of range (a signed comparison).
    const uint32_t broken = MakeObject2004(3);
    WriteWords(broken + 416, {0xFFFFFFFE});
    for (const SetRoutine& r : kRoutines) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        struct Row {
            uint32_t actor, index, holder;
            std::vector<uint32_t> lines;  // the assertions made
        };
        holder = MakeHolder(8, 3);
        for (const Row& row : {Row{actor, 0, 0, {r.lines[0]}}, Row{MakeActor(0), 0, 0, {r.lines[0]}},
                               Row{actor, kNone, holder, {r.lines[1]}}, Row{actor, 3, holder, {r.lines[2]}},
                               Row{MakeActor(broken), 0, holder, {r.lines[2]}},
                               Row{MakeActor(0), 0, holder, {}}, Row{MakeActor(plain), 0, holder, {}}}) {
            asserts.clear();
            CallThiscall(r.entry, row.actor, {row.index, row.holder});
            std::vector<uint32_t> lines;
            for (const RecordedCall& a : asserts) {
                EXPECT_EQ(a.args[1], kSourceFile);
                lines.push_back(a.args[2]);
            }
            EXPECT_EQ(lines, row.lines);
            EXPECT_EQ(ReadGuestU32(holder + 3200), 0u);
        }
    }
}

// The expansion and the collapse against the model: the three set calls in order, the
// level, the flags and the cursors; then a collapse after an expansion restores them.
TEST_F(IndexSetsTest, ExpandAndCollapseAgainstTheModel) {
    constexpr uint32_t kEntries = 16;
    const uint32_t obj = MakeObject2004(kEntries);
    const uint32_t actor = MakeActor(obj), holder = MakeHolder(kNumbers, kEntries);
    const uint32_t flags = ReadGuestU32(holder + 3164);
    for (int round = 0; round < 300; ++round) {
        WriteWords(obj + 472, {static_cast<uint32_t>(rng() % 20 - 4)});
        std::vector<std::pair<uint32_t, uint32_t>> named(kEntries);
        for (uint32_t i = 0; i < kEntries; ++i) {
            SetList(obj, i, 152, RandomList(5));
            SetList(obj, i, 164, RandomList(5));
            named[i] = {rng() % kEntries, rng() % kEntries};
            WriteWords(Entry(obj, i) + 144, {named[i].first, named[i].second});
        }
        ModelSet model;
        model.capacity = kNumbers;
        model.position.assign(kNumbers, kNone);
        for (uint32_t k = 0; k < 6; ++k) {
            for (uint32_t v : RandomList(6)) model.Add(v);
        }
        for (size_t k = 0; k < model.values.size(); ++k)
            WriteGuestU32(ReadGuestU32(holder + 3176) + 4 * static_cast<uint32_t>(k), model.values[k]);
        for (uint32_t v = 0; v < kNumbers; ++v) WriteGuestU32(ReadGuestU32(holder + 3188) + 4 * v, model.position[v]);
        WriteGuestU32(holder + 3200, static_cast<uint32_t>(model.values.size()));
        std::vector<uint32_t> flag_values(kEntries);
        for (uint32_t i = 0; i < kEntries; ++i) WriteGuestU32(flags + 4 * i, flag_values[i] = rng() % 2);
        const uint32_t c = rng() % kEntries, level = rng() % 9 - 3;
        WriteWords(holder + 3204, {level, c, static_cast<uint32_t>(rng() % kEntries)});
        const uint32_t bound = ReadGuestU32(obj + 472);

        CallThiscall(kExpand, actor, {holder});
        const auto [s1, s2] = named[c];
        for (uint32_t v : lists[{obj, c, 152}]) model.Remove(v);
        for (uint32_t v : lists[{obj, s1, 164}]) model.Add(v);
        for (uint32_t v : lists[{obj, s2, 164}]) model.Add(v);
        ExpectHolds(holder, model);
        flag_values[c] = 0;
        flag_values[s1] = 1;
        flag_values[s2] = 1;
        EXPECT_EQ(ReadWords(flags, kEntries), flag_values);
        const uint32_t expand_after = static_cast<int32_t>(c) > static_cast<int32_t>(bound) + 1 ? c - 1 : c;
        EXPECT_EQ(ReadWords(holder + 3204, 3), (std::vector<uint32_t>{level + 1, expand_after, c}));

        CallThiscall(kCollapse, actor, {holder});
        for (uint32_t v : lists[{obj, s1, 164}]) model.Remove(v);
        for (uint32_t v : lists[{obj, s2, 164}]) model.Remove(v);
        for (uint32_t v : lists[{obj, c, 152}]) model.Add(v);
        ExpectHolds(holder, model);
        flag_values[s1] = 0;
        flag_values[s2] = 0;
        flag_values[c] = 1;
        EXPECT_EQ(ReadWords(flags, kEntries), flag_values);
        EXPECT_EQ(ReadWords(holder + 3204, 3),
                  (std::vector<uint32_t>{level, c, static_cast<int32_t>(c) < static_cast<int32_t>(kEntries) - 2 ? c + 1 : c}));
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            break;
        }
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(IndexSetsTest, ExpandCollapseEdges) {
    // Disjoint lists: a collapse after an expansion gives back the same set.
    const uint32_t obj = MakeObject2004(12, 5);
    for (uint32_t i = 0; i < 12; ++i) {
        SetList(obj, i, 152, {i, i + 12});
        SetList(obj, i, 164, {i + 24});
        WriteWords(Entry(obj, i) + 144, {(i + 1) % 12, (i + 2) % 12});
    }
    const uint32_t actor = MakeActor(obj), holder = MakeHolder(kNumbers, 12);
    CallThiscall(kAdd152, actor, {10, holder});
    CallThiscall(kAdd152, actor, {3, holder});
    const ModelSet before = Model(holder);
    const uint32_t flags = ReadGuestU32(holder + 3164);
    WriteWords(flags + 40, {1, 0});
    WriteWords(flags, {0});
    const std::vector<uint32_t> flags_before = ReadWords(flags, 12);
    // The cursor examples: expand cursor 10 with a bound of 5 steps to 9, with 9 stays.
    WriteWords(holder + 3204, {7, 10, 2});
    CallThiscall(kExpand, actor, {holder});
    EXPECT_EQ(ReadWords(holder + 3204, 3), (std::vector<uint32_t>{8, 9, 10}));
    CallThiscall(kCollapse, actor, {holder});
    EXPECT_EQ(ReadWords(holder + 3204, 3), (std::vector<uint32_t>{7, 10, 10}));
    std::set<uint32_t> got, want(before.values.begin(), before.values.end());
    const ModelSet after = Model(holder);
    got.insert(after.values.begin(), after.values.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(ReadWords(flags, 12), flags_before);   // the collapse gives every flag back
    WriteWords(obj + 472, {9});
    WriteWords(holder + 3208, {10});
    CallThiscall(kExpand, actor, {holder});
    EXPECT_EQ(ReadGuestU32(holder + 3208), 10u);
    // Collapse cursor 3 with 10 entries steps to 4; with 5 entries it stays.
    WriteWords(obj + 416, {10});
    WriteWords(holder + 3212, {3});
    CallThiscall(kCollapse, actor, {holder});
    EXPECT_EQ(ReadWords(holder + 3208, 2), (std::vector<uint32_t>{3, 4}));
    WriteWords(obj + 416, {5});
    WriteWords(Entry(obj, 3) + 144, {0, 1});  // entries within the five
    WriteWords(holder + 3212, {3});
    CallThiscall(kCollapse, actor, {holder});
    EXPECT_EQ(ReadWords(holder + 3208, 2), (std::vector<uint32_t>{3, 3}));
    // With one entry the bound is -1: collapse cursor 0 stays (a signed comparison).
    WriteWords(obj + 416, {1});
    WriteWords(Entry(obj, 0) + 144, {0, 0});
    WriteWords(holder + 3212, {0});
    CallThiscall(kCollapse, actor, {holder});
    EXPECT_EQ(ReadWords(holder + 3208, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(asserts.empty());

    // Cursors of -1, an actor without an object2004 record and a holder of 0 change nothing.
    const uint32_t plain = AllocData(2004);
    WriteWords(plain + 36, {other_class});
    for (uint32_t routine : {kExpand, kCollapse}) {
        const ModelSet set = Model(holder);
        const std::vector<uint32_t> state = ReadWords(holder + 3204, 3), flag_words = ReadWords(flags, 12);
        WriteWords(holder + (routine == kExpand ? 3208 : 3212), {kNone});
        const std::vector<uint32_t> cursors = ReadWords(holder + 3204, 3);
        CallThiscall(routine, actor, {holder});
        CallThiscall(routine, MakeActor(0), {holder});
        CallThiscall(routine, MakeActor(plain), {holder});
        EXPECT_EQ(ReadWords(holder + 3204, 3), cursors);
        ExpectHolds(holder, set);
        EXPECT_EQ(ReadWords(flags, 12), flag_words);
        EXPECT_TRUE(asserts.empty());
        CallThiscall(routine, actor, {0});
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args,
                  (std::vector<uint32_t>{kHolderExpression, kSourceFile, routine == kExpand ? 1522u : 1565u}));
        asserts.clear();
        WriteWords(holder + 3204, {state[0], state[1], state[2]});
    }
}

TEST_F(IndexSetsTest, SteppingTowardATarget) {
    // 12 entries with empty lists: each expansion and collapse only moves the level and
    // the cursors.
    struct Case {
        const char* name;
        int32_t target, bound, level, expand_cursor, collapse_cursor;
        int32_t level_after;
    };
    const Case cases[] = {
        {"a target above the bound stops at the bound", 7, 3, 0, 10, 10, 3},
        {"already at the target", 3, 5, 3, 10, 10, 3},
        {"two above the target", 3, 5, 5, 10, 10, 3},
        {"a collapse cursor of -1 ends the collapses", 3, 5, 5, 10, -1, 5},
        {"a negative target", -2, 5, 2, 10, 4, -2},
        {"a level that cannot expand", 4, 5, 0, -1, 4, 0},
        {"the bound below the target", 9, -1, -3, 6, 4, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint32_t obj = MakeObject2004(12, static_cast<uint32_t>(k.bound));
        for (uint32_t i = 0; i < 12; ++i) {
            SetList(obj, i, 152, {});
            SetList(obj, i, 164, {});
            WriteWords(Entry(obj, i) + 144, {(i + 5) % 12, (i + 7) % 12});
        }
        const uint32_t actor = MakeActor(obj), holder = MakeHolder(8, 12);
        WriteWords(holder + 3204, {static_cast<uint32_t>(k.level), static_cast<uint32_t>(k.expand_cursor),
                                   static_cast<uint32_t>(k.collapse_cursor)});
        const std::vector<uint32_t> before = ReadWords(holder + 3204, 3);
        // In a child process with an alarm: a loop that fails to end fails the case instead
        // of hanging the test (exit code 2: the level is wrong, 3: other words changed).
        EXPECT_EXIT(
            {
                alarm(5);
                CallThiscall(kStep, actor, {static_cast<uint32_t>(k.target), holder});
                if (static_cast<int32_t>(ReadGuestU32(holder + 3204)) != k.level_after) std::_Exit(2);
                if (k.level == k.level_after && ReadWords(holder + 3204, 3) != before) std::_Exit(3);
                std::_Exit(asserts.empty() ? 0 : 4);
            },
            testing::ExitedWithCode(0), "");
    }
    // No object2004 record: nothing; a holder of 0: the assertion.
    const uint32_t holder = MakeHolder(8, 12);
    WriteWords(holder + 3204, {0, 3, 3});
    CallThiscall(kStep, MakeActor(0), {5, holder});
    EXPECT_EQ(ReadGuestU32(holder + 3204), 0u);
    CallThiscall(kStep, MakeActor(MakeObject2004(12, 9)), {5, 0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{kHolderExpression, kSourceFile, 1483}));
}

TEST_F(IndexSetsTest, FindByNameNative) {
    // The string handler fills S with a text of its own; the lookup answers for the copy.
    const uint32_t text = AllocData(16), frame = AllocData(16), context = AllocData(8), code = AllocData(8),
                   result = AllocData(4), actor = MakeActor(0);
    WriteWords(frame + 8, {context, code});
    WriteGuestU8(code, 0x3b);
    // The stack below the call holds leftovers, so a local string not emptied first shows.
    for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) WriteGuestU32(at, 0x5A5A0000 + (at & 0xFFFF));
    uint32_t s = 0;
    std::vector<std::string> steps;
    const uint32_t handler = FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(c->ecx, context);
        EXPECT_EQ(a[0], frame);
        EXPECT_EQ(ReadWords(a[1], 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 1);
        s = a[1];
        WriteWords(s, {text, 3, 5});
        steps.push_back("parameter");
        return 0u;
    }));
    WriteWords(0x2f5b80 + 4 * 0x3b, {handler});
    Fake(0x1a7a0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], s);
             WriteWords(c->ecx, {0xC0B1, 3, 3});
             steps.push_back("copy");
             return c->ecx;
         }));
    Fake(0x6d6b0, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, actor);
             EXPECT_EQ(a, (std::vector<uint32_t>{0xC0B1, 3, 3}));
             EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
             steps.push_back("find");
             return 0x7E57u;
         }));
    Fake(0x30330, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, s);
             EXPECT_EQ(a[0], 2u);
             EXPECT_EQ(ReadWords(s, 3), (std::vector<uint32_t>{text, 0, 0}));
             steps.push_back("realloc");
             return 0u;
         }));
    Fake(0x11e90, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             EXPECT_EQ(c->ecx, s);
             steps.push_back("destroy");
             return 0u;
         }));
    CallThiscall(kFindNative, actor, {frame, result});
    EXPECT_EQ(steps, (std::vector<std::string>{"parameter", "copy", "find", "realloc", "destroy"}));
    EXPECT_EQ(ReadGuestU32(result), 0x7E57u);
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
}

// The entries that begin inside the routines, each with the frame and registers its
// comment gives and the registers it does not read set to values that would show.
TEST_F(IndexSetsTest, SecondaryEntries) {
    const uint32_t obj = MakeObject2004(4);
    SetList(obj, 1, 152, {3, 4, 5});
    SetList(obj, 1, 164, {6, 7});
    const uint32_t actor = MakeActor(obj);
    // 0x6adac: the list loop of the adding routine from k = 1.
    uint32_t holder = MakeHolder(8, 4);
    const uint32_t third = ReadGuestU32(ReadGuestU32(holder + 3176) + 8);   // beyond the two added
    PrepareCall({1, holder});
    uint32_t ebp = OpenFrame(0x19d1b0, 8);
    ctx.esi = actor;
    ctx.edi = obj;
    ctx.ebx = 1;
    ctx.ecx = 0xEC;
    LookupGuestFunction(0x6adac)(&ctx);
    EXPECT_EQ(ReadWords(ReadGuestU32(holder + 3176), 3), (std::vector<uint32_t>{4, 5, third}));
    ExpectLeft(ebp);
    // 0x6b07e: the removal from the class-global test (the class registered on demand).
    CallThiscall(kAdd152, actor, {1, holder});
    WriteWords(kObject2004Global, {0});
    std::vector<uint32_t> class_calls;
    Fake(0xbb3b0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             class_calls.push_back(a[0]);
             return object2004_class;
         }));
    Fake(0xb8360, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             class_calls.push_back(ReadGuestU32(kObject2004Global));
             return 0u;
         }));
    PrepareCall({1, holder});
    ebp = OpenFrame(0x19d1d0, 8);
    ctx.esi = actor;
    ctx.edi = obj;
    ctx.ebx = 0xBB;
    LookupGuestFunction(0x6b07e)(&ctx);
    EXPECT_EQ(class_calls, (std::vector<uint32_t>{0x230498, object2004_class}));
    EXPECT_EQ(ReadGuestU32(holder + 3200), 0u);
    ExpectLeft(ebp);
    // 0x6b27d: the removal of the second list from the class walk, eax = the class.
    CallThiscall(kAdd164, actor, {1, holder});
    for (uint32_t cls : {other_class, object2004_class}) {
        PrepareCall({1, holder});
        ebp = OpenFrame(0x19d1e0, 8);
        ctx.esi = actor;
        ctx.edi = obj;
        ctx.eax = cls;
        LookupGuestFunction(0x6b27d)(&ctx);
        EXPECT_EQ(ReadGuestU32(holder + 3200), cls == other_class ? 2u : 0u);
        ExpectLeft(ebp);
    }
    // 0x6d210: the expansion from the class walk, ecx = the class, edi = the actor.
    WriteWords(Entry(obj, 1) + 144, {2, 3});
    SetList(obj, 2, 164, {8});
    SetList(obj, 3, 164, {9});
    holder = MakeHolder(8, 4);
    WriteWords(holder + 3204, {0, 1, kNone});
    PrepareCall({holder});
    ebp = OpenFrame(0x19d290, 20);
    ctx.edi = actor;
    ctx.ecx = object2004_class;
    ctx.esi = 0x5E;
    ctx.ebx = 0xB0;
    LookupGuestFunction(0x6d210)(&ctx);
    EXPECT_EQ(ReadWords(ReadGuestU32(holder + 3176), 2), (std::vector<uint32_t>{8, 9}));
    EXPECT_EQ(ReadWords(holder + 3204, 3), (std::vector<uint32_t>{1, 1, 1}));
    ExpectLeft(ebp);
    // 0x6d400 and 0x6d414: the collapse from step 5 with the two named entries in the frame.
    for (uint32_t entry : {0x6d400u, 0x6d414u}) {
        CallThiscall(kAdd164, actor, {2, holder});
        CallThiscall(kAdd164, actor, {3, holder});
        WriteWords(holder + 3204, {1, kNone, 1});
        PrepareCall({holder});
        ebp = OpenFrame(0x19d2a0, 20);
        ctx.edi = actor;
        ctx.esi = holder;
        ctx.ebx = 1;
        WriteWords(ctx.ebp - 0x20, {3, 2});
        ctx.ecx = 0xEC;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ReadWords(ReadGuestU32(holder + 3176), 3), (std::vector<uint32_t>{3, 4, 5}));
        EXPECT_EQ(ReadWords(holder + 3204, 3), (std::vector<uint32_t>{0, 1, 2}));
        ExpectLeft(ebp);
        CallThiscall(kRemove152, actor, {1, holder});
    }
    EXPECT_TRUE(asserts.empty());
}

// Each routine registers its own frame handler: seen from the callee it reaches first (the
// holder's assertion, or the native's lookup), the innermost open frame.
TEST_F(IndexSetsTest, EachRoutineRegistersItsOwnFrameHandler) {
    std::vector<uint32_t> seen;
    const auto record_frames = [&](GuestContext* c, const std::vector<uint32_t>&) {
        seen = OpenFrames(c);
        return 0u;
    };
    Fake(kAssertFail, Cdecl(3, record_frames));
    Fake(0x6d6b0, Stdcall(3, record_frames));
    const uint32_t code = AllocData(4), frame = AllocData(16), actor = MakeActor(MakeObject2004(4));
    WriteWords(frame + 8, {AllocData(8), code});
    WriteGuestU8(code, 0x3b);   // the parameter's expression code and its handler
    WriteWords(0x2f5b80 + 4 * 0x3b, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    Fake(0x1a7a0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
    Fake(0x30330, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x11e90, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    struct Row {
        uint32_t routine;
        std::vector<uint32_t> args;
        uint32_t handler;
    };
    for (const Row& row : {Row{kAdd152, {0, 0}, 0x19d1b0}, Row{kAdd164, {0, 0}, 0x19d1c0},
                           Row{kRemove152, {0, 0}, 0x19d1d0}, Row{kRemove164, {0, 0}, 0x19d1e0},
                           Row{kExpand, {0}, 0x19d290}, Row{kCollapse, {0}, 0x19d2a0},
                           Row{kStep, {5, 0}, 0x19d3b0}, Row{kFindNative, {frame, AllocData(4)}, 0x19d3d0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << row.routine);
        seen.clear();
        const uint32_t head = ReadGuestU32(kpcr);
        if (row.args.size() == 1) {
            CallThiscall(row.routine, actor, {row.args[0]});
        } else {
            CallThiscall(row.routine, actor, {row.args[0], row.args[1]});
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0], row.handler);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
}

TEST_F(IndexSetsTest, ATextPassesOnAndAnythingElseAddsTheNameOnce) {
    struct Guard {
        uint32_t rethrow, unwind, name;
    };
    for (const Guard& g : {Guard{0x6ae17, 0x6ae2b, 0x240074}, Guard{0x6afd7, 0x6afeb, 0x240128},
                           Guard{0x6b1bd, 0x6b1d1, 0x24015c}, Guard{0x6b39d, 0x6b3b1, 0x2401b0},
                           Guard{0x6d301, 0x6d315, 0x2403b0}, Guard{0x6d4b3, 0x6d4c7, 0x2403d4},
                           Guard{0x6de2e, 0x6de42, 0x240518}, Guard{0x6df07, 0x6df1b, 0x240544}}) {
        SCOPED_TRACE(testing::Message() << std::hex << g.unwind);
        const uint32_t ebp = kStackTop - 0x100;
        WriteGuestU32(ebp - 0x18, 0x7E470000 + g.rethrow);
        WriteGuestU32(ebp - 0x14, 0);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(g.rethrow, ebp, ebp - 0x80);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E470000 + g.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_TRUE(history.empty());
        t = EnterUntilThrow(g.unwind, ebp, ebp - 0x80);
        EXPECT_EQ(t.object, 0u);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], g.name);
    }
}

}  // namespace TW_TEST_FILE_ID
