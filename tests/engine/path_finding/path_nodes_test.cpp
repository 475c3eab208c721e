// The path-node file's list, chain and reset routines by table (the probes told apart by
// keys that only they see past), the link check by table over sizes, capabilities and
// what blocks the line, the flood's counts, and the sight test against a model evaluated
// here at its rounding points (the square root stored as f32, the height difference and
// the dot product of the differences in double) on seeded random candidate lists, with
// the threshold and height-window rows.
#include <algorithm>
#include <random>
#include <set>

#include "path_nodes_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kInsert = 0xe98d0, kRemove = 0xe99f0, kChainTable = 0xe9a40, kReverse = 0xe9a70,
                   kObjectScore = 0xe9ac0, kReset = 0xe9b10, kQuery = 0xe9ba0, kSightTest = 0xe9f00, kFlood = 0xea180;

class PathNodesTest : public PathNodesFixture {
protected:
    // `below`: bytes of room before the list, for a removal that wraps below its tables.
    uint32_t NewList(const std::vector<std::pair<uint32_t, int32_t>>& entries, uint32_t below = 0) {
        const uint32_t list = AllocData(below + 260) + below;
        for (uint32_t i = 0; i < 32; ++i) {
            WriteWords(list + 4 * i, {0x6A6A0000 + i});
            WriteWords(list + 128 + 4 * i, {0x7FFF0000 + i});
        }
        for (uint32_t i = 0; i < entries.size(); ++i) {
            WriteWords(list + 4 * i, {entries[i].first});
            WriteWords(list + 128 + 4 * i, {static_cast<uint32_t>(entries[i].second)});
        }
        WriteWords(list + 256, {static_cast<uint32_t>(entries.size())});
        return list;
    }
    std::vector<std::pair<uint32_t, int32_t>> ReadList(uint32_t list) {
        std::vector<std::pair<uint32_t, int32_t>> out;
        for (uint32_t i = 0; i < ReadGuestU32(list + 256); ++i)
            out.push_back({ReadGuestU32(list + 4 * i), static_cast<int32_t>(ReadGuestU32(list + 128 + 4 * i))});
        return out;
    }
};

// ---- the sorted list ----

TEST_F(PathNodesTest, InsertPlacesInFrontOfEqualKeys) {
    uint32_t list = NewList({});
    CallThiscall(kInsert, list, {0xA, 7});
    EXPECT_EQ(ReadList(list), (std::vector<std::pair<uint32_t, int32_t>>{{0xA, 7}}));
    list = NewList({{0xA, 1}, {0xB, 5}, {0xC, 9}});
    CallThiscall(kInsert, list, {0xD, 5});
    EXPECT_EQ(ReadList(list), (std::vector<std::pair<uint32_t, int32_t>>{{0xA, 1}, {0xD, 5}, {0xB, 5}, {0xC, 9}}));
    // Signed keys.
    list = NewList({{0xA, -7}, {0xB, 3}});
    CallThiscall(kInsert, list, {0xC, static_cast<uint32_t>(-2)});
    EXPECT_EQ(ReadList(list), (std::vector<std::pair<uint32_t, int32_t>>{{0xA, -7}, {0xC, -2}, {0xB, 3}}));
}

TEST_F(PathNodesTest, InsertIntoAFullListDropsTheLastOrChangesNothing) {
    std::vector<std::pair<uint32_t, int32_t>> full;
    for (int32_t i = 0; i < 32; ++i) full.push_back({0x100u + i, 10 * i});
    uint32_t list = NewList(full);
    CallThiscall(kInsert, list, {0xEE, 305});
    std::vector<std::pair<uint32_t, int32_t>> want(full.begin(), full.begin() + 31);
    want.push_back({0xEE, 305});
    EXPECT_EQ(ReadList(list), want);
    list = NewList(full);
    CallThiscall(kInsert, list, {0xEE, 15});
    want.assign(full.begin(), full.begin() + 2);
    want.push_back({0xEE, 15});
    want.insert(want.end(), full.begin() + 2, full.begin() + 31);
    EXPECT_EQ(ReadList(list), want);
    list = NewList(full);
    CallThiscall(kInsert, list, {0xEE, 311});
    EXPECT_EQ(ReadList(list), full);
}

TEST_F(PathNodesTest, InsertProbesHalfwayAndAQuarterFurtherOnLongLists) {
    // Keys of 1000 everywhere but at the probe places: a scan from 0 stops at once, so
    // where the new entry lands shows where the scan began.
    struct Case {
        uint32_t count;
        int32_t key;
        uint32_t at;
    };
    for (const Case& k : {Case{20, 35, 16}, Case{20, 25, 11}, Case{20, 15, 6}, Case{20, 5, 0}, Case{9, 35, 5},
                          Case{8, 35, 0}, Case{16, 35, 9}, Case{17, 35, 9}, Case{17, 45, 13}}) {
        std::vector<std::pair<uint32_t, int32_t>> entries;
        for (uint32_t i = 0; i < k.count; ++i) entries.push_back({0x200 + i, 1000});
        const auto set = [&](uint32_t i, int32_t key) {
            if (i < k.count) entries[i].second = key;
        };
        if (k.count == 20) set(5, 10), set(10, 20), set(15, 30);
        if (k.count == 9 || k.count == 8) set(4, 30);
        if (k.count == 16 || k.count == 17) set(8, 30), set(12, 40);
        const uint32_t list = NewList(entries);
        CallThiscall(kInsert, list, {0xEE, static_cast<uint32_t>(k.key)});
        EXPECT_EQ(ReadGuestU32(list + 4 * k.at), 0xEEu) << k.count << " " << k.key;
        EXPECT_EQ(ReadGuestU32(list + 256), k.count + 1);
    }
}

TEST_F(PathNodesTest, RemoveMovesTheTailDownAndAlwaysLowersTheCount) {
    uint32_t list = NewList({{0xA, 1}, {0xB, 2}, {0xC, 3}});
    CallThiscall(kRemove, list, {0});
    EXPECT_EQ(ReadList(list), (std::vector<std::pair<uint32_t, int32_t>>{{0xB, 2}, {0xC, 3}}));
    list = NewList({{0xA, 1}, {0xB, 2}, {0xC, 3}});
    CallThiscall(kRemove, list, {2});
    EXPECT_EQ(ReadList(list), (std::vector<std::pair<uint32_t, int32_t>>{{0xA, 1}, {0xB, 2}}));
    list = NewList({{0xA, 1}, {0xB, 2}});
    CallThiscall(kRemove, list, {5});
    EXPECT_EQ(ReadList(list), (std::vector<std::pair<uint32_t, int32_t>>{{0xA, 1}}));
    // A damaged count and an index near the top of the word: the offsets 4k wrap as the
    // guest's do, to 16 and 12 bytes below each table, so the key slots there (the words of
    // entries 28 and 29) take their successors.
    list = NewList({}, 16);
    WriteWords(list + 256, {0x7FFFFFFF});
    CallThiscall(kRemove, list, {0x7FFFFFFC});
    EXPECT_EQ(ReadWords(list + 112, 3), (std::vector<uint32_t>{0x6A6A001D, 0x6A6A001E, 0x6A6A001E}));
    EXPECT_EQ(ReadGuestU32(list + 256), 0x7FFFFFFEu);
}

// ---- the chain ----

TEST_F(PathNodesTest, ChainReversalAndTable) {
    const uint32_t a = NewNode(), b = NewNode(), c = NewNode(), holder = AllocData(1720);
    WriteWords(a + kPathPrevious, {b});
    WriteWords(b + kPathPrevious, {c});
    WriteWords(c + kPathPrevious, {0});
    ctx.ecx = 0xECECECEC;
    EXPECT_EQ(CallStdcall(kReverse, {a}), c);
    EXPECT_EQ(ReadGuestU32(c + kPathPrevious), b);
    EXPECT_EQ(ReadGuestU32(b + kPathPrevious), a);
    EXPECT_EQ(ReadGuestU32(a + kPathPrevious), 0u);
    EXPECT_EQ(CallStdcall(kReverse, {0}), 0u);
    WriteWords(a + kPathPrevious, {0});
    EXPECT_EQ(CallStdcall(kReverse, {a}), a);
    EXPECT_EQ(ReadGuestU32(a + kPathPrevious), 0u);
    // The table: c -> b -> a, then zeros; sixteen zeros for no chain.
    for (uint32_t i = 0; i < 18; ++i) WriteWords(holder + 1648 + 4 * i, {0xBEEF0000 + i});
    CallThiscall(kChainTable, holder, {c});
    std::vector<uint32_t> want{c, b, a};
    want.resize(16, 0);
    EXPECT_EQ(ReadWords(holder + 1652, 16), want);
    EXPECT_EQ(ReadGuestU32(holder + 1648), 0xBEEF0000u);
    EXPECT_EQ(ReadGuestU32(holder + 1716), 0xBEEF0011u);
    CallThiscall(kChainTable, holder, {0});
    EXPECT_EQ(ReadWords(holder + 1652, 16), std::vector<uint32_t>(16, 0));
}

// ---- the score and the reset ----

TEST_F(PathNodesTest, ObjectScoreIsWhatItsScriptWrites) {
    const uint32_t object = NewObject(64);
    std::vector<uint32_t> block;
    bool writes = true;
    SetSlot(object, 4, FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                calls.push_back({"event", c->ecx, ReadGuestU32(c->esp), {a[0], a[2]}});
                block = ReadWords(a[1], 2);
                if (writes) WriteFloat(a[1] + 4, 12.345678f);
                return 0u;
            })));
    GarbleStack();
    CallThiscall(kObjectScore, object, {actor});
    EXPECT_EQ(guest::FpuPop(&ctx), static_cast<double>(12.345678f));
    EXPECT_EQ(block, (std::vector<uint32_t>{actor, 0}));
    EXPECT_EQ(Calls("find")[0].self, object);
    EXPECT_EQ(Calls("find")[0].args, (std::vector<uint32_t>{0x85A4, 0}));
    EXPECT_EQ(Calls("event")[0].args, (std::vector<uint32_t>{0xF00085A4, 0}));
    for (const Seen& s : calls) {
        EXPECT_GT(s.return_address, kObjectScore);
        EXPECT_LT(s.return_address, kReset);
    }
    writes = false;
    GarbleStack();
    CallThiscall(kObjectScore, object, {actor});
    EXPECT_EQ(guest::FpuPop(&ctx), 0.0);
}

TEST_F(PathNodesTest, ResetKeepsTheOtherFlagsAndTakesTheEntryCost) {
    const uint32_t node = NewNode();
    WriteWords(node + kBaseEntryCost, {0x00BA5E00});
    WriteWords(node + kEntryCost, {0xDEADDEAD});
    WriteWords(node + kOpenNext, {0x11111111});
    WriteWords(node + kOpenPrevious, {0x22222222});
    WriteWords(node + kCost, {0x33333333});
    WriteWords(node + kFirstStep, {0x44444444});
    WriteWords(node + kPathPrevious, {0x55555555});
    WriteWords(node + kNodeFlags, {0xA0000003});  // blocked and marked
    CallThiscall(kReset, actor, {node});
    EXPECT_EQ(ReadGuestU32(node + kNodeFlags), 0xA0000001u);
    EXPECT_EQ(ReadGuestU32(node + kCost), 10000000u);
    EXPECT_EQ(ReadGuestU32(node + kOpenNext), 0u);
    EXPECT_EQ(ReadGuestU32(node + kOpenPrevious), 0u);
    EXPECT_EQ(ReadGuestU32(node + kEntryCost), 0x00BA5E00u);
    EXPECT_EQ(ReadGuestU32(node + kFirstStep), 0x44444444u);
    EXPECT_EQ(ReadGuestU32(node + kPathPrevious), 0x55555555u);
    EXPECT_TRUE(calls.empty());
    // Bit 3: the node's script function gives the entry cost (0 when it writes nothing).
    std::vector<uint32_t> block;
    uint32_t answer = 0x0000C057;
    SetSlot(node, 4, FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                calls.push_back({"event", c->ecx, ReadGuestU32(c->esp), {a[0], a[2]}});
                block = ReadWords(a[1], 2);
                if (answer != 0) WriteGuestU32(a[1] + 4, answer);
                return 0u;
            })));
    WriteWords(node + kNodeFlags, {0x0000000E});
    GarbleStack();
    CallThiscall(kReset, actor, {node});
    EXPECT_EQ(ReadGuestU32(node + kNodeFlags), 0x0000000Cu);
    EXPECT_EQ(ReadGuestU32(node + kEntryCost), 0x0000C057u);
    EXPECT_EQ(block, (std::vector<uint32_t>{actor, 0}));
    EXPECT_EQ(Calls("find")[0].self, node);
    EXPECT_EQ(Calls("find")[0].args, (std::vector<uint32_t>{0x86F4, 0}));
    EXPECT_EQ(Calls("event")[0].self, node);
    answer = 0;
    GarbleStack();
    CallThiscall(kReset, actor, {node});
    EXPECT_EQ(ReadGuestU32(node + kEntryCost), 0u);
    // Bit 2 is not bit 3: the base entry cost.
    calls.clear();
    WriteWords(node + kNodeFlags, {0x00000004});
    CallThiscall(kReset, actor, {node});
    EXPECT_EQ(ReadGuestU32(node + kEntryCost), 0x00BA5E00u);
    EXPECT_TRUE(calls.empty());
}

// The text catch of each guarded routine throws the caught text (ebp-0x18) again from
// ebp-0x14; its name funclet adds the routine's name and rethrows.
TEST_F(PathNodesTest, GuardFuncletsRethrowTheTextOrAddTheName) {
    struct Funclets {
        uint32_t rethrow, unwind, name;
    };
    for (const Funclets& f : {Funclets{0xe9eb0, 0xe9ec4, 0x2516f4}, Funclets{0xea143, 0xea157, 0x251718},
                              Funclets{0xea2c3, 0xea2d7, 0x251764}}) {
        SCOPED_TRACE(testing::Message() << std::hex << f.rethrow);
        const uint32_t ebp = kStackTop - 0x80;
        WriteWords(ebp - 0x18, {0x7E470000 + (f.rethrow & 0xFFFF)});
        GuestThrowReachedHost t = EnterUntilThrow(f.rethrow, ebp, ebp - 0x40);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E470000 + (f.rethrow & 0xFFFF));
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, f.rethrow + 0x14);
        history.clear();
        t = EnterUntilThrow(f.unwind, ebp, ebp - 0x40);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, f.unwind + 0x1b);
    }
}

// ---- the link check ----

class LinkQueryTest : public PathNodesTest {
protected:
    void SetUp() override {
        PathNodesTest::SetUp();
        start = NewNode({1, 2, 3});
        end = NewNode({4, 5, 6});
        SetSlot(level, 48, FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                    calls.push_back({"line", c->ecx, ReadGuestU32(c->esp), a});
                    // The level fills the whole record; the routine reads its actor.
                    for (uint32_t i = 0; i < 44; i += 4) WriteGuestU32(a[0] + i, 0x4E5E0000 + i);
                    WriteGuestU32(a[0] + 4, blocker);
                    return 1u;
                })));
    }
    uint32_t Query() {
        calls.clear();
        GarbleStack();
        return CallThiscall(kQuery, actor, {start, end});
    }
    uint32_t start = 0, end = 0, blocker = 0;
};

TEST_F(LinkQueryTest, SizesAndCapabilitiesDecideWhetherALinkSuits) {
    struct Case {
        float radius, height;
        uint32_t link_radius, link_height, link_flags, class_flags, move_flags, suits;
    };
    const Case cases[] = {
        {30.4f, 20.4f, 15, 10, 0, 0, 0, 1},         {31.0f, 20.4f, 15, 10, 0, 0, 0, 0},
        {30.4f, 21.0f, 15, 10, 0, 0, 0, 0},         {30.5f, 20.5f, 15, 10, 0, 0, 0, 1},  // halves round to even
        {31.5f, 20.4f, 16, 10, 0, 0, 0, 1},         {31.5f, 20.4f, 15, 10, 0, 0, 0, 0},
        {30.4f, 20.4f, 15, 10, 2, 0x80, 0, 1},      {30.4f, 20.4f, 15, 10, 2, 0x40, 0, 0},  // bit 1 needs bit 7
        {30.4f, 20.4f, 15, 10, 0x40, 0, 2, 1},      {30.4f, 20.4f, 15, 10, 0x41, 0, 2, 0},
        {30.4f, 20.4f, 0x80000000, 10, 0, 0, 0, 0},  // twice it is 0
    };
    for (const Case& k : cases) {
        SetSize(k.radius, k.height);
        WriteWords(actor + kClassFlags, {k.class_flags});
        WriteWords(actor + kMoveFlags, {k.move_flags});
        SetLink(7, {0x1D157, start, end, k.link_radius, k.link_height, k.link_flags});
        WriteWords(start + kOutgoing, {7, 0xFFFFFFFF});
        EXPECT_EQ(Query(), k.suits) << k.radius << " " << k.height << " " << k.link_flags;
        EXPECT_EQ(Calls("line").size(), k.suits);
    }
    // The line check's arguments: the record, the actor, the end's and the start's
    // locations, trace flags 6, a zero extent and 0.
    SetSize(1, 1);
    WriteWords(actor + kClassFlags, {0});
    SetLink(7, {0, start, end, 15, 10, 0});
    Query();
    const Seen line = Calls("line")[0];
    EXPECT_EQ(line.self, level);
    EXPECT_EQ(std::vector<uint32_t>(line.args.begin() + 1, line.args.end()),
              (std::vector<uint32_t>{actor, end + kLocation, start + kLocation, 6, 0, 0, 0, 0}));
    EXPECT_GT(line.args[0], kStackTop - 0x100);
    EXPECT_GT(line.return_address, kQuery);
    EXPECT_LT(line.return_address, kSightTest);
    EXPECT_EQ(Calls("reach").size(), 1u);
}

TEST_F(LinkQueryTest, ListsAndWhatBlocksTheLine) {
    SetSize(10, 10);
    const uint32_t other = NewNode();
    SetLink(1, {0, start, other, 50, 50, 0});  // to another node: skipped
    SetLink(2, {0, start, end, 50, 50, 0});
    SetLink(3, {0, start, end, 50, 50, 0});
    // Both lists empty: 0 without a line check.
    EXPECT_EQ(Query(), 0u);
    EXPECT_TRUE(calls.empty());
    // An empty first list goes on with the second.
    WriteWords(start + kSecondLinks, {1, 2, 0xFFFFFFFF});
    EXPECT_EQ(Query(), 1u);
    EXPECT_EQ(Calls("line").size(), 1u);
    // A blocker of another class passes; an actor2044 stops only an actor with bit 8 of
    // +1104 and without bit 1 of +1092, and only while its +1844 has bit 3.
    const uint32_t h = NewObject(2048);
    SetClass(h, NewClass(NewClass(0)));
    blocker = h;
    EXPECT_EQ(Query(), 1u);
    SetClass(h, NewClass(class2044));
    struct Case {
        uint32_t class_flags, move_flags, blocker_flags, result, lines;
    };
    for (const Case& k : {Case{0, 0, 0, 0, 1}, Case{0x100, 0, 0x8, 0, 1}, Case{0x100, 0, 0xF7, 1, 1},
                          Case{0x100, 2, 0x8, 1, 1}, Case{0x2FF, 0, 0x8, 0, 1}}) {
        WriteWords(actor + kClassFlags, {k.class_flags});
        WriteWords(actor + kMoveFlags, {k.move_flags});
        WriteWords(h + 1844, {k.blocker_flags});
        EXPECT_EQ(Query(), k.result) << std::hex << k.class_flags << " " << k.move_flags << " " << k.blocker_flags;
        EXPECT_EQ(Calls("line").size(), k.lines);
    }
    // A link the actor2044 stops moves on to the next one, even across the lists.
    WriteWords(actor + kClassFlags, {0x100});
    WriteWords(actor + kMoveFlags, {0});
    WriteWords(h + 1844, {0x8});
    WriteWords(start + kOutgoing, {3, 0xFFFFFFFF});
    EXPECT_EQ(Query(), 0u);
    EXPECT_EQ(Calls("line").size(), 2u);
    blocker = 0;
    EXPECT_EQ(Query(), 1u);
    EXPECT_EQ(Calls("line").size(), 1u);
}

TEST_F(LinkQueryTest, ActorClassRegistersOnFirstUse) {
    SetSize(10, 10);
    SetLink(2, {0, start, end, 50, 50, 0});
    WriteWords(start + kOutgoing, {2, 0xFFFFFFFF});
    const uint32_t h = NewObject(2048);
    blocker = h;
    WriteWords(k2044Global, {0});
    const uint32_t fresh = NewClass(0);
    SetClass(h, NewClass(fresh));
    WriteWords(h + 1844, {0x8});
    WriteWords(actor + kClassFlags, {0x100});
    Fake(0xb6a50,
         RecordingCdecl("register", 1, [fresh](GuestContext*, const std::vector<uint32_t>&) { return fresh; }));
    Fake(0xb68b0, RecordingCdecl("link", 0));
    EXPECT_EQ(Query(), 0u);
    EXPECT_EQ(Calls("register")[0].args, (std::vector<uint32_t>{0x230498}));
    EXPECT_EQ(Calls("link").size(), 1u);
    EXPECT_EQ(ReadGuestU32(k2044Global), fresh);
}

// ---- the flood ----

TEST_F(PathNodesTest, FloodCountsAndMarksWhatTheActorReaches) {
    SetSize(10, 10);
    const uint32_t a = NewNode(), b = NewNode(), c = NewNode(), d = NewNode(), e = NewNode();
    // A lone node: 1, itself marked, even when it was marked already.
    EXPECT_EQ(CallThiscall(kFlood, actor, {a, 0x7F}), 1u);
    EXPECT_EQ(ReadGuestU32(a + kNodeFlags) & 2, 2u);
    EXPECT_EQ(CallThiscall(kFlood, actor, {a, 0x7F}), 1u);
    // Two nodes linked both ways: 2, and no way back.
    WriteWords(a + kNodeFlags, {0xF0F0F0F0});
    Connect(a, b, 1);
    Connect(b, a, 1);
    calls.clear();
    EXPECT_EQ(CallThiscall(kFlood, actor, {a, 0x7F}), 2u);
    EXPECT_EQ(ReadGuestU32(b + kNodeFlags), 0xF0F0F0F2u);
    // More links from b: to a blocked node (skipped unless +1092 bit 1), to one whose
    // link needs a capability outside the mask, to one whose link is too small, to a
    // non-node actor and to 0; then c onwards to d.
    const uint32_t stranger = NewObject(1400);
    SetClass(stranger, NewClass(NewClass(0)));
    WriteWords(stranger + kNodeFlags, {0});
    Connect(b, c, 1);
    Connect(c, d, 1);
    WriteWords(c + kNodeFlags, {0x01});
    Connect(b, e, 1, 0x4);
    SetLink(link_count, {1, b, d, 4, 100, 0});
    AddToList(b, kOutgoing, link_count++);
    SetLink(link_count, {1, b, stranger, 100, 100, 0});
    AddToList(b, kOutgoing, link_count++);
    SetLink(link_count, {1, b, 0, 100, 100, 0});
    AddToList(b, kOutgoing, link_count++);
    const auto clear = [&] {
        for (uint32_t n : {a, b, c, d, e}) WriteWords(n + kNodeFlags, {ReadGuestU32(n + kNodeFlags) & ~2u});
    };
    clear();
    EXPECT_EQ(CallThiscall(kFlood, actor, {a, 0x3}), 2u);
    EXPECT_EQ(ReadGuestU32(c + kNodeFlags), 0x01u);
    clear();
    WriteWords(actor + kMoveFlags, {2});
    EXPECT_EQ(CallThiscall(kFlood, actor, {a, 0x3}), 4u);  // a, b, c, d
    EXPECT_EQ(ReadGuestU32(e + kNodeFlags) & 2, 0u);
    clear();
    EXPECT_EQ(CallThiscall(kFlood, actor, {a, 0x7}), 5u);  // and e
    EXPECT_EQ(ReadGuestU32(stranger + kNodeFlags) & 2, 0u);
}

TEST_F(PathNodesTest, FloodRegistersTheNodeClassOnFirstUse) {
    const uint32_t a = NewNode(), b = NewNode();
    Connect(a, b, 1);
    WriteWords(k1392Global, {0});
    Fake(0x72180,
         RecordingCdecl("register", 1, [this](GuestContext*, const std::vector<uint32_t>&) { return class1392; }));
    Fake(0x74520, RecordingCdecl("link", 0));
    EXPECT_EQ(CallThiscall(kFlood, actor, {a, 0x7F}), 2u);
    EXPECT_EQ(Calls("register").size(), 1u);
    EXPECT_EQ(Calls("register")[0].args, (std::vector<uint32_t>{0x230498}));
    for (const Seen& s : calls) {
        EXPECT_GT(s.return_address, kFlood);
        EXPECT_LT(s.return_address, 0xea2c3u);
    }
}

// ---- the sight test ----

class SightTest : public PathNodesTest {
protected:
    void SetUp() override {
        PathNodesTest::SetUp();
        viewer = actor;
        FakeSquareRoot();
        Fake(0x10c740, Recording("bsp", 6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t node = by_location[a[0]];
                 return clear_lines.count(node) ? 0xABCDEF01u : 0xABCDEF00u;
             }));
        Fake(0xca630, Recording("sight", 4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return seen.count(by_location[a[0]]) ? 0x100u : 0u;
             }));
    }
    uint32_t Node(std::array<float, 3> at, uint32_t cost) {
        const uint32_t n = NewNode(at);
        WriteWords(n + kCost, {cost});
        by_location[Bits(at[0])] = n;
        return n;
    }
    uint32_t Run(uint32_t candidates, uint32_t chosen) {
        const uint32_t out = AllocData(4);
        WriteWords(out, {chosen});
        calls.clear();
        GarbleStack();
        CallThiscall(kSightTest, candidates, {viewer, out});
        return ReadGuestU32(out);
    }
    // The model: the candidates kept and sorted as the step keeps them, then the first
    // with a clear line that the viewer sees.
    uint32_t Model(const std::vector<std::pair<uint32_t, int32_t>>& c, uint32_t chosen) {
        if (c.size() < 2) return chosen;
        const auto loc = [&](uint32_t n, int k) { return Float(ReadGuestU32(n + kLocation + 4 * k)); };
        const int32_t limit = c[0].second + static_cast<int32_t>(ReadGuestU32(c[0].first + kCost));
        std::vector<std::pair<uint32_t, int32_t>> d;
        const auto insert = [&](uint32_t n, int32_t key) {
            auto it = std::find_if(d.begin(), d.end(), [&](const auto& e) { return e.second >= key; });
            d.insert(it, {n, key});
            if (d.size() > 32) d.pop_back();
        };
        for (size_t t = 1; t < c.size(); ++t) {
            const uint32_t e = c[t].first;
            const float root = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(c[t].second))));
            const int32_t cost = static_cast<int32_t>(RoundToInt(root) + ReadGuestU32(e + kCost));
            if (cost >= limit) continue;
            double dz = static_cast<double>(loc(e, 2)) - loc(viewer, 2);
            if (dz < kReference) dz = -dz;
            if (!(dz < kHeightWindow)) continue;
            double dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += (static_cast<double>(loc(e, k)) - loc(viewer, k)) * (static_cast<double>(loc(chosen, k)) - loc(viewer, k));
            if (dot < kReference) {
                insert(e, cost);
                continue;
            }
            const int32_t w =
                static_cast<int32_t>(RoundToInt(static_cast<float>(static_cast<double>(limit) * kCloseness)));
            if (cost < std::max(w, limit - 150)) insert(e, cost);
        }
        for (const auto& [e, key] : d)
            if (clear_lines.count(e) && seen.count(e)) return e;
        return chosen;
    }
    uint32_t viewer = 0;
    std::map<uint32_t, uint32_t> by_location;
    std::set<uint32_t> clear_lines, seen;
};

TEST_F(SightTest, ShortListsLeaveTheChoice) {
    const uint32_t m = Node({1, 1, 1}, 5);
    EXPECT_EQ(Run(NewList({}), m), m);
    EXPECT_EQ(Run(NewList({{Node({2, 2, 2}, 1), 1}}), m), m);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SightTest, ThresholdInFrontOfTheViewer) {
    // Viewer at the origin, the chosen node ahead on +x; candidates ahead too (dot > 0).
    for (int i = 0; i < 3; ++i) WriteFloat(viewer + kLocation + 4 * i, 0.0f);
    WriteFloat(viewer + kEyeHeight, 50.0f);
    const uint32_t m = Node({100, 0, 0}, 900);
    struct Case {
        float closeness;
        int32_t limit_key;
        uint32_t cost, picked;
    };
    // Limit 1000 (key 100 + cost 900): max(500, 850) = 850; limit 100: max(50, -50) = 50.
    // Limit 163 x 0.604294479 is 98.50000006, stored as f32 98.5 and rounded to the even 98
    // (unstored it would round to 99 and keep the cost 98).
    for (const Case& k : {Case{kCloseness, 100, 849, 1}, Case{kCloseness, 100, 850, 0}, Case{kCloseness, -800, 49, 1},
                          Case{kCloseness, -800, 50, 0}, Case{0.604294479f, -737, 97, 1},
                          Case{0.604294479f, -737, 98, 0}}) {
        WriteFloat(0x25175c, k.closeness);
        const uint32_t e = Node({50.0f + static_cast<float>(k.cost), 0, 0}, k.cost);
        clear_lines = {e};
        seen = {e};
        EXPECT_EQ(Run(NewList({{m, k.limit_key}, {e, 0}}), m), k.picked ? e : m) << k.limit_key << " " << k.cost;
    }
}

// The square root of the key is stored as f32 before it is rounded: the root of 9009002 is
// 3001.49996, 3001.5 in f32, rounded to the even 3002; with the node's cost 0 that is F, which
// the limit 3002 skips and 3003 keeps (the unstored root would give 3001 and keep it in both).
TEST_F(SightTest, TheSquareRootIsStoredAsF32) {
    for (int i = 0; i < 3; ++i) WriteFloat(viewer + kLocation + 4 * i, 0.0f);
    const uint32_t m = Node({100, 0, 0}, 1000), e = Node({-20, 0, 0}, 0);  // e behind the viewer
    clear_lines = {e};
    seen = {e};
    for (const auto& [limit_key, picked] : {std::pair{2002, false}, std::pair{2003, true}}) {
        EXPECT_EQ(Run(NewList({{m, limit_key}, {e, 9009002}}), m), picked ? e : m) << limit_key;
    }
}

TEST_F(SightTest, HeightWindowAndTheEyePoint) {
    for (int i = 0; i < 3; ++i) WriteFloat(viewer + kLocation + 4 * i, 10.0f);
    WriteFloat(viewer + kEyeHeight, 1.5000001f);
    const uint32_t m = Node({-100, 10, 10}, 900);
    // Behind the viewer (dot < 0): only the height window decides.
    const uint32_t inside = Node({20, 10, 10 - (kHeightWindow - 1)}, 1), at = Node({21, 10, 10 + kHeightWindow}, 1);
    clear_lines = {inside, at};
    seen = {inside, at};
    EXPECT_EQ(Run(NewList({{m, 100}, {at, 0}}), m), m);
    EXPECT_EQ(Run(NewList({{m, 100}, {at, 0}, {inside, 0}}), m), inside);
    // The line check: the node's location first, then the eye point by value.
    const Seen bsp = Calls("bsp")[0];
    EXPECT_EQ(bsp.self, model);
    EXPECT_EQ(bsp.args, (std::vector<uint32_t>{Bits(20), Bits(10), Bits(10 - (kHeightWindow - 1)), Bits(10), Bits(10),
                                               Bits(10.0f + 1.5000001f)}));
    const Seen sight = Calls("sight")[0];
    EXPECT_EQ(sight.self, viewer);
    EXPECT_EQ(sight.args[3], 1u);
    for (const Seen& s : calls) {
        EXPECT_GT(s.return_address, kSightTest) << s.what;
        EXPECT_LT(s.return_address, 0xea143u) << s.what;
    }
}

TEST_F(SightTest, DotProductSumsXAndYFirst) {
    // x: 2^27 x 2^26 = 2^53, y: 1 x 1, z: 1 x -2^53. (2^53 + 1) - 2^53 is 0 in double, behind
    // the viewer; any other order gives 1, in front, where the cost 900 misses the 850.
    for (int i = 0; i < 3; ++i) WriteFloat(viewer + kLocation + 4 * i, 0.0f);
    const uint32_t m = Node({67108864.0f, 1, -9007199254740992.0f}, 1000);
    const uint32_t e = Node({134217728.0f, 1, 1}, 900);
    clear_lines = {e};
    seen = {e};
    EXPECT_EQ(Run(NewList({{m, 0}, {e, 0}}), m), e);
}

// The differences stay in double: rounded to f32 each of these rows would end the other way.
// The viewer 2^-30 off the node along one axis: E.z - V.z just under the height window
// (in f32 the window itself, skipped); the dot product just under the reference (in f32
// exactly the reference, in front, where the cost 900 misses the threshold 850).
TEST_F(SightTest, DifferencesAreNotRoundedToF32) {
    const float t = 1.0f / 1073741824.0f;
    struct Row {
        const char* what;
        std::array<float, 3> viewer, e, m;
    };
    for (const Row& r : {Row{"height", {0, 0, t}, {20, 0, kHeightWindow}, {-100, 0, 0}},
                         Row{"dot", {t, 0, 0}, {1, 1, 0}, {2, -(2 - kReference), 0}}}) {
        SCOPED_TRACE(r.what);
        for (int i = 0; i < 3; ++i) WriteFloat(viewer + kLocation + 4 * i, r.viewer[i]);
        const uint32_t m = Node(r.m, 900), e = Node(r.e, 900);
        clear_lines = {e};
        seen = {e};
        const std::vector<std::pair<uint32_t, int32_t>> entries{{m, 100}, {e, 0}};
        EXPECT_EQ(Run(NewList(entries), m), e);
        EXPECT_EQ(Model(entries, m), e);
    }
}

TEST_F(SightTest, ChoiceMatchesTheModelOnRandomLists) {
    std::mt19937 rng(0x53696768);
    const auto full = [&](float scale) {
        return scale * (static_cast<float>(rng() & 0xFFFFFF) / 16777216.0f - 0.5f) * 2.0f;
    };
    std::vector<uint32_t> pool;
    for (int i = 0; i < 16; ++i) pool.push_back(Node({0, 0, 0}, 0));
    for (int n = 0; n < 1500; ++n) {
        SCOPED_TRACE(n);
        by_location.clear();
        clear_lines.clear();
        seen.clear();
        for (int i = 0; i < 3; ++i) WriteFloat(viewer + kLocation + 4 * i, full(100));
        WriteFloat(viewer + kEyeHeight, full(60));
        const size_t count = 1 + rng() % 14;
        std::vector<std::pair<uint32_t, int32_t>> entries;
        for (size_t i = 0; i < count + 1; ++i) {
            const uint32_t node = pool[i];
            for (int k = 0; k < 3; ++k) WriteFloat(node + kLocation + 4 * k, full(k == 2 ? 60 : 400));
            by_location[ReadGuestU32(node + kLocation)] = node;
            WriteWords(node + kCost, {static_cast<uint32_t>(rng() % 2000)});
            if (rng() % 3) clear_lines.insert(node);
            if (rng() % 3) seen.insert(node);
            if (i > 0) entries.push_back({node, static_cast<int32_t>(rng() % 250000)});
        }
        const uint32_t chosen = pool[0];
        std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
        entries.insert(entries.begin(), {pool[1 + rng() % count], static_cast<int32_t>(rng() % 3000)});
        const uint32_t want = Model(entries, chosen);
        ASSERT_EQ(Run(NewList(entries), chosen), want);
    }
}

}  // namespace TW_TEST_FILE_ID
