// The level view file's drawing leaves over recording fakes of the render device, the
// materials, the canvas, the drawing object and its sub-objects, the memory cache and the
// level, with the engine's own vector, frame, matrix, square-root, minimum and
// float-to-integer routines and the host guard. The record sort is checked bit for bit
// against a model of its steps; the actor table's blended order against a stable sort;
// the fade, the pan matrix, the fade values of the query cache and the glow sprites
// against their formulas evaluated here on seeded random inputs, with the rows the
// description names. Image constants have distinctive values, one per address.
#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }
float F32(double v) { return static_cast<float>(v); }

// Routines under test.
constexpr uint32_t kRecordSort = 0x13df80, kActorTable = 0x13ea20, kUpdateQueries = 0x13f270,
                   kDrawGlows = 0x13f550, kApplyPan = 0x13fb70, kDestroyArray = 0x13fd50, kDrawElement = 0x13fe00;
// Fakes of the engine routines they call.
constexpr uint32_t kMemberCast = 0x5bb00, kLazyDestroy = 0x63ee0, kObjectIsValid = 0x38c50, kActorIndex = 0xa3ea0,
                   kTimeSeconds = 0x27420, kCacheGet = 0x62c90, kCacheCreate = 0x14680, kPlaneFromVector = 0x94590,
                   kRealloc = 0x30330, kRemove = 0x303e0;

// The image's constants.
constexpr float kOne = 0.96875f;                 // 0x22f1d4
constexpr double kFadeDistanceLimit = 1500.25;   // 0x2311d0
constexpr float kFadeFractionLimit = 0.0478515625f;  // 0x2456ec
constexpr double kTimeScale = 1.25;              // 0x23e8b0
constexpr float kFadeFloor = 0.0322265625f;      // 0x22a038
constexpr float kBoxHalf = 9.75f;                // 0x22f338
constexpr float kPanStep = 23.375f;              // 0x25ad90
constexpr float kPanScale = 0.0029296875f;       // 0x23f7b8
constexpr float kHueScale = 2.953125f;           // 0x25ad78
constexpr float kHueBlueScale = 3.0078125f;      // 0x25ad74
constexpr float kWhitenessScale = 0.0040283203125f;  // 0x246a80
constexpr float kSizeScale = 0.00171661376953125f;   // 0x23d29c
constexpr float kHalf = 0.49609375f;             // 0x22f334
constexpr double kFlareScale = 0.6015625;        // 0x245730
constexpr uint32_t kQueryBaseSolid = 7100, kQueryBaseBlended = 5300;  // 0x29b044, 0x29b048

constexpr uint32_t kSortCount = 0x449b08, kSortKeys = 0x449b10, kSortValues = 0x44b668, kFlushed = 0x44d2e4;
constexpr uint32_t kSlotGlobal = 0x29b04c, kPreviousTime = 0x44d610, kTimeFlag = 0x44d618, kZoneLists = 0x4753f4;

// One call of a virtual slot or of a faked routine: who, which slot, its stack arguments
// and return address.
struct Call {
    std::string who;
    uint32_t slot;
    std::vector<uint32_t> args;
    uint32_t ret;
    bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Call& c) {
    o << c.who << "." << c.slot << "(";
    for (uint32_t a : c.args) o << std::hex << "0x" << a << " ";
    return o << ") @0x" << std::hex << c.ret;
}

class LeavesTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(0x22f1d4, kOne);
        WriteDouble(0x2311d0, kFadeDistanceLimit);
        WriteFloat(0x2456ec, kFadeFractionLimit);
        WriteDouble(0x23e8b0, kTimeScale);
        WriteFloat(0x22a038, kFadeFloor);
        WriteFloat(0x22f338, kBoxHalf);
        WriteFloat(0x25ad90, kPanStep);
        WriteFloat(0x23f7b8, kPanScale);
        WriteFloat(0x25ad78, kHueScale);
        WriteFloat(0x25ad74, kHueBlueScale);
        WriteFloat(0x246a80, kWhitenessScale);
        WriteFloat(0x23d29c, kSizeScale);
        WriteFloat(0x22f334, kHalf);
        WriteDouble(0x245730, kFlareScale);
        WriteFloat(0x2353f8, 4294967296.0f);  // the unsigned conversion's correction
        WriteWords(0x29b044, {kQueryBaseSolid, kQueryBaseBlended});
        for (auto [address, text] : std::initializer_list<std::pair<uint32_t, const char*>>{
                 {0x25acd0, "view_frame_draw_actor_table"}, {0x25ad3c, "flush"}, {0x25ad00, "Value<0"},
                 {0x25ad10, "LevelView.cpp"}, {0x25ad7c, "Actor->IsValid()"}, {0x2295b8, "Records"},
                 {0x2298ac, "Index+Count<=ArrayNum"}, {0x2298c4, "Index>=0"}, {0x2298e0, "UnTemplate.h"},
                 {0x229994, "%s"}})
            WriteText(address, text);
        WriteWords(kSortCount, {0});
        WriteWords(kFlushed, {0, 0, 0});
        WriteWords(kSlotGlobal, {0});
        WriteWords(kTimeFlag, {0});
        WriteWords(kZoneLists, {0});
        FakeMany({{kMemberCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       log.push_back({"cast", 0, {c->ecx}, ReadGuestU32(c->esp)});
                       return ReadGuestU32(ReadGuestU32(c->ecx + 40));
                   })},
                  {kLazyDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       log.push_back({"lazy", ReadGuestU32(c->ecx), {c->ecx}, ReadGuestU32(c->esp)});
                       return 0u;
                   })},
                  {kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       const uint32_t array = c->ecx, size = ReadGuestU32(array + 8) * a[0];
                       const uint32_t block = size != 0 ? AllocData(size) : 0;
                       const uint32_t old = ReadGuestU32(array), keep = ReadGuestU32(array + 4) * a[0];
                       if (old != 0 && block != 0) std::memmove(GuestPtr(block), GuestPtr(old), std::min(size, keep));
                       WriteGuestU32(array, block);
                       log.push_back({"realloc", a[0], {array, ReadGuestU32(array + 4), ReadGuestU32(array + 8)},
                                      ReadGuestU32(c->esp)});
                       if (realloc_hook) realloc_hook(c);
                       return block;
                   })},
                  {kRemove, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({"remove", 0, {c->ecx, a[0], a[1], a[2]}, ReadGuestU32(c->esp)});
                       return 0u;
                   })}});
    }

    // ---- recording objects ----

    // An object of `size` bytes whose vtable slots record their calls under `who` and
    // answer through `answer` (0 when it gives nothing).
    uint32_t MakeObject(const std::string& who, uint32_t size, std::initializer_list<std::pair<uint32_t, int>> slots) {
        const uint32_t object = AllocData(size), vtable = AllocData(4 * 128);
        WriteWords(object, {vtable});
        names[object] = who;
        for (auto [slot, argc] : slots) WriteWords(vtable + 4 * slot, {SlotFake(slot, argc)});
        return object;
    }
    uint32_t SlotFake(uint32_t slot, int argc) {
        auto& address = slot_fakes[{slot, argc}];
        if (address == 0)
            address = FakeAt(Stdcall(argc, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                log.push_back({names[c->ecx], slot, a, ReadGuestU32(c->esp)});
                return answer ? answer(log.back(), c) : 0u;
            }));
        return address;
    }
    // The calls of the named objects and routines, in order.
    std::vector<Call> Calls(std::initializer_list<std::string> who) const {
        std::vector<Call> out;
        for (const Call& c : log)
            if (std::find(who.begin(), who.end(), c.who) != who.end()) out.push_back(c);
        return out;
    }
    std::vector<Call> Calls(const std::string& who) const { return Calls({who}); }

    std::vector<Call> log;
    std::map<uint32_t, std::string> names;
    std::map<std::pair<uint32_t, int>, uint32_t> slot_fakes;
    std::function<uint32_t(const Call&, GuestContext*)> answer;
    std::function<void(GuestContext*)> realloc_hook;
};

// ---- the record sort ----

// The sort's steps on host records {actor, key}, indices for pointers.
void ModelRecordSort(std::vector<std::pair<uint32_t, uint32_t>>& r) {
    const int n = static_cast<int>(r.size());
    if (n < 2) return;
    auto diff = [&](int a, int b) { return static_cast<int32_t>(r[a].second - r[b].second); };
    std::vector<std::pair<int, int>> stack = {{0, n - 1}};
    while (!stack.empty()) {
        auto [first, last] = stack.back();
        stack.pop_back();
        for (;;) {
            const int count = last - first + 1;
            if (count <= 8) {
                while (last > first) {
                    int best = first;
                    for (int c = first + 1; c <= last; ++c)
                        if (diff(c, best) > 0) best = c;
                    std::swap(r[best], r[last]);
                    --last;
                }
                break;
            }
            std::swap(r[first + count / 2], r[first]);
            int i = first, j = last + 1, c = 0;
            for (;;) {
                c = i + 1;
                while (c <= last && diff(c, first) <= 0) i = c, c = i + 1;
                --j;
                while (j > first && diff(j, first) >= 0) --j;
                if (c > j) break;
                std::swap(r[c], r[j]);
                i = c;
            }
            std::swap(r[first], r[j]);
            const int left = j - first, right = last - c + 1;
            const bool left_larger = left >= right;
            if ((left_larger ? left : right) >= 2) stack.push_back(left_larger ? std::pair{first, j - 1} : std::pair{c, last});
            if ((left_larger ? right : left) < 2) break;
            if (left_larger) first = c; else last = j - 1;
        }
        EXPECT_LE(stack.size(), 32u);
    }
}

using RecordSortTest = LeavesTest;

// Random record arrays (few distinct keys, keys that wrap, sizes around the selection
// limit) against the model, bit for bit; fewer than two records are left alone.
TEST_F(RecordSortTest, MatchesItsStepsBitForBit) {
    std::mt19937 rng(251);
    const uint32_t extremes[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 0x40000000, 0xC0000001};
    for (int round = 0; round < 600; ++round) {
        const int n = round < 40 ? round % 20 : static_cast<int>(rng() % 300);
        std::vector<std::pair<uint32_t, uint32_t>> records(n);
        const int mode = round % 3;  // few keys, extremes that wrap, any
        for (int i = 0; i < n; ++i) {
            const uint32_t key = mode == 0 ? rng() % 4 : mode == 1 ? extremes[rng() % 8] : rng();
            records[i] = {0x0A000000u + static_cast<uint32_t>(i), key};
        }
        const uint32_t block = AllocData(8 * n + 8);
        for (int i = 0; i < n; ++i) WriteWords(block + 8 * i, {records[i].first, records[i].second});
        WriteWords(block + 8 * n, {0x5E471E1u, 0x5E471E2u});
        CallCdecl(kRecordSort, {block, static_cast<uint32_t>(n)});
        ModelRecordSort(records);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(ReadWords(block + 8 * i, 2), (std::vector<uint32_t>{records[i].first, records[i].second}))
                << "round " << round << " record " << i;
        EXPECT_EQ(ReadWords(block + 8 * n, 2), (std::vector<uint32_t>{0x5E471E1u, 0x5E471E2u}));
        if (mode == 0)  // keys that do not wrap: ascending, the model a sort too
            for (int i = 1; i < n; ++i) ASSERT_LE(records[i - 1].second, records[i].second);
    }
    const uint32_t two = AllocData(16);
    WriteWords(two, {1, 9, 2, 3});
    CallCdecl(kRecordSort, {two, 0xFFFFFFFF});  // a negative count: nothing
    EXPECT_EQ(ReadWords(two, 4), (std::vector<uint32_t>{1, 9, 2, 3}));
}

// ---- the sorted actor table ----

// Actor fields the table reads.
constexpr uint32_t kFlags = 392, kKind = 756, kStyle = 757, kMaterial = 776, kFadeDistance = 856, kFraction = 892,
                   kFadeAlways = 896, kColour = 908, kAlpha = 911, kSubObject = 1076;
constexpr uint32_t kWorldFactor = 1676;
constexpr uint8_t kRestingStyle = 0x33;
constexpr uint32_t kRestingColour = 0x44A1B2C3;  // alpha byte 0x44

// One draw of the drawing object's slot 31: the actor and its style and alpha then.
struct Draw {
    uint32_t actor;
    uint8_t style, alpha;
    bool operator==(const Draw&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Draw& d) {
    return o << std::hex << "{0x" << d.actor << " style " << +d.style << " alpha " << +d.alpha << "}";
}

class ActorTableTest : public LeavesTest {
protected:
    void SetUp() override {
        LeavesTest::SetUp();
        self = MakeObject("T", 400, {{31, 4}});
        device = MakeObject("D", 128, {{79, 1}});
        viewport = AllocData(256);
        WriteWords(viewport + 92, {device});
        level = AllocData(256);
        actor_array = AllocData(4 * 256);
        WriteWords(level + 40, {actor_array, 256});
        frame = AllocData(400);
        WriteWords(frame, {viewport, level});
        world = MakeActor(0, 0);
        WriteFloat(world + kWorldFactor, 1.375f);
        answer = [this](const Call& c, GuestContext* g) -> uint32_t {
            if (c.who == "T") {
                EXPECT_EQ(c.args[0], frame);
                EXPECT_EQ(c.args[2], 1u);
                EXPECT_EQ(c.args[3], 0u);
                draws.push_back({c.args[1], ReadGuestU8(c.args[1] + kStyle), ReadGuestU8(c.args[1] + kAlpha)});
                if (pass_at_draw && draws.size() == 1) PassHostGuards(g);
                return 0;
            }
            if (c.who == "D") {
                auto it = query_results.find(c.args[0]);
                return it == query_results.end() ? 1 : it->second;
            }
            if (c.who == "M" && c.slot == 25) cursor_at_next.push_back(ReadGuestU32(g->ecx + 44));
            if (c.who == "M" && c.slot == 26) return walk_left-- == 0 ? 1 : 0;
            if (c.who == "M" && c.slot == 27) return yielded.at(next_yield++);
            return 0;
        };
    }
    // An actor at `index` of the level's array: its kind, the resting style and colour, no
    // fade (distance below the limit, bit clear), a material key object.
    uint32_t MakeActor(uint32_t index, uint8_t kind) {
        const uint32_t a = AllocData(1700), material = AllocData(128);
        WriteGuestU8(a + kKind, kind);
        WriteGuestU8(a + kStyle, kRestingStyle);
        WriteWords(a + kColour, {kRestingColour});
        WriteFloat(a + kFadeDistance, 100.0f);
        WriteFloat(a + kFraction, 0.5f);
        WriteWords(a + kMaterial, {material});
        WriteWords(material + 84, {0x30000 + index});
        WriteWords(actor_array + 4 * index, {a});
        return a;
    }
    // The actor fades whatever its distance.
    void Fading(uint32_t a) { WriteGuestU8(a + kFadeAlways, 1); }
    // A sub-object that yields the given actors.
    uint32_t SubObject(uint32_t a, std::vector<uint32_t> actors) {
        const uint32_t m = MakeObject("M", 64, {{22, 1}, {25, 0}, {26, 0}, {27, 0}, {23, 0}});
        WriteWords(m + 44, {0xC0C0C0C0});
        WriteWords(a + kSubObject, {m});
        yielded = actors;
        walk_left = static_cast<int>(actors.size());
        return m;
    }
    void SetTable(const std::vector<std::pair<float, int32_t>>& entries) {
        WriteWords(kSortCount, {static_cast<uint32_t>(entries.size())});
        for (size_t i = 0; i < entries.size(); ++i) {
            WriteFloat(kSortKeys + 4 * static_cast<uint32_t>(i), entries[i].first);
            WriteWords(kSortValues + 4 * static_cast<uint32_t>(i), {static_cast<uint32_t>(entries[i].second)});
        }
    }
    enum Order { kBlended, kGrouped, kTable };
    void DrawTable(Order order) {
        WriteWords(self + 332, {order == kGrouped ? 0x0100u : 0u});
        CallThiscall(kActorTable, self, {frame, order == kBlended ? 0x10u : 0u});
    }
    std::vector<uint32_t> DrawnActors() const {
        std::vector<uint32_t> out;
        for (const Draw& d : draws) out.push_back(d.actor);
        return out;
    }

    uint32_t self = 0, device = 0, viewport = 0, level = 0, actor_array = 0, frame = 0, world = 0;
    std::map<uint32_t, uint32_t> query_results;
    std::vector<Draw> draws;
    std::vector<uint32_t> yielded, cursor_at_next;
    int walk_left = 0;
    size_t next_yield = 0;
    bool pass_at_draw = false;
};

// An empty table draws nothing in any order; the blended pass still empties the array at
// 0x44d2e4 to its count as capacity and appends nothing, the grouped pass still allocates
// and frees its empty block.
TEST_F(ActorTableTest, EmptyTableInEveryOrder) {
    const uint32_t data = AllocData(64);
    WriteWords(kFlushed, {data, 5, 9});
    DrawTable(kBlended);
    EXPECT_EQ(ReadWords(kFlushed + 4, 2), (std::vector<uint32_t>{0, 5}));
    EXPECT_EQ(Calls("realloc"), (std::vector<Call>{{"realloc", 4, {kFlushed, 0, 5}, 0x13ed3c}}));
    DrawTable(kGrouped);
    ASSERT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(allocator_calls[0].slot, 0);
    EXPECT_EQ(allocator_calls[0].size, 0u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(allocator_calls[1].slot, 2);
    EXPECT_EQ(allocator_calls[1].block, allocator_calls[0].result);
    DrawTable(kTable);
    EXPECT_TRUE(draws.empty());
    EXPECT_TRUE(Calls("D").empty());
    EXPECT_TRUE(asserts.empty());
}

// The array at 0x44d2e4 after a blended pass: capacity its old count, then one 0 appended
// when entries are left (grown to 33 by the growth rule when the capacity is then 0).
TEST_F(ActorTableTest, BlendedPassRefillsTheFlushedArray) {
    struct Row {
        uint32_t count, max;
        std::vector<std::pair<float, int32_t>> table;
        uint32_t want_max, want_count;
        std::vector<uint32_t> realloc_returns;
    };
    MakeActor(4, 13);
    const std::vector<Row> rows = {
        {5, 8, {{3.0f, -4}, {2.0f, -4}}, 5, 1, {0x13ed3c}},
        {0, 0, {{3.0f, -4}}, 33, 1, {0x13ed3c, 0x13ed72}},
        {3, 4, {}, 3, 0, {0x13ed3c}},
        {2, 2, {{3.0f, 0}, {2.0f, 1}}, 2, 0, {0x13ed3c}},  // both queries answer 0: nothing left
    };
    query_results = {{kQueryBaseBlended, 0}, {kQueryBaseBlended + 1, 0}};
    for (const Row& r : rows) {
        log.clear();
        const uint32_t data = AllocData(64);
        WriteWords(data, {0xD1D1D1D1});
        WriteWords(kFlushed, {data, r.count, r.max});
        SetTable(r.table);
        DrawTable(kBlended);
        EXPECT_EQ(ReadWords(kFlushed + 4, 2), (std::vector<uint32_t>{r.want_count, r.want_max})) << r.count;
        if (r.want_count != 0) EXPECT_EQ(ReadGuestU32(ReadGuestU32(kFlushed)), 0u);
        std::vector<uint32_t> returns;
        for (const Call& c : Calls("realloc")) returns.push_back(c.ret);
        EXPECT_EQ(returns, r.realloc_returns) << r.count;
    }
}

// Blended: entries without a query taken as they are, queried ones (number i + 0x29b048)
// dropped on 0, the rest compacted and ordered farthest first with equal keys in their
// table order (a stable sort is the reference), and drawn in that order.
TEST_F(ActorTableTest, BlendedOrderIsFarthestFirstAndStable) {
    for (uint32_t i = 1; i <= 40; ++i) MakeActor(i, i % 2 ? 13 : 11);
    std::mt19937 rng(1750);
    for (int round = 0; round < 200; ++round) {
        log.clear();
        draws.clear();
        query_results.clear();
        const int n = static_cast<int>(rng() % 60);
        std::vector<std::pair<float, int32_t>> table;
        std::vector<Call> want_queries;
        std::vector<std::pair<float, int32_t>> kept;
        for (int i = 0; i < n; ++i) {
            const float key = static_cast<float>(rng() % 6) * 37.5f;
            const int32_t number = 1 + static_cast<int32_t>(rng() % 40);
            if (rng() % 3 == 0) {
                const uint32_t q = kQueryBaseBlended + static_cast<uint32_t>(i);
                const uint32_t result = rng() % 2 ? 0 : (rng() % 2 ? 1 : 0xFFFFFFFD);
                query_results[q] = result;
                want_queries.push_back({"D", 79, {q}, 0x13eaa6});
                table.push_back({key, number});
                if (result != 0) kept.push_back({key, number});
            } else {
                table.push_back({key, -number});
                kept.push_back({key, number});
            }
        }
        SetTable(table);
        DrawTable(kBlended);
        std::stable_sort(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.first > b.first; });
        EXPECT_EQ(Calls("D"), want_queries) << round;
        ASSERT_EQ(ReadGuestU32(kSortCount), kept.size()) << round;
        std::vector<uint32_t> want_drawn;
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(ReadGuestU32(kSortKeys + 4 * static_cast<uint32_t>(i)), Bits(kept[i].first)) << round;
            EXPECT_EQ(ReadGuestU32(kSortValues + 4 * static_cast<uint32_t>(i)), static_cast<uint32_t>(kept[i].second));
            want_drawn.push_back(ReadGuestU32(actor_array + 4 * static_cast<uint32_t>(kept[i].second)));
        }
        EXPECT_EQ(DrawnActors(), want_drawn) << round;
    }
    // A NaN key never swaps: it stays first, and the pass after it sorts the rest.
    log.clear();
    draws.clear();
    SetTable({{std::bit_cast<float>(0x7FC00000u), -1}, {5.0f, -2}, {7.0f, -3}});
    DrawTable(kBlended);
    EXPECT_EQ(ReadWords(kSortValues, 3), (std::vector<uint32_t>{1, 3, 2}));
}

// What each order does with each draw kind: the sub-object walk (kinds 1 and 8 in the
// blended and the table order), the fade (2 everywhere, 11 in the solid orders), a plain
// draw, or nothing (the grouped order's record of another kind is {0, 0}).
TEST_F(ActorTableTest, KindsDrawnByOrder) {
    enum How { kNone, kPlain, kSub, kFaded };
    auto expected = [](Order order, uint32_t kind) {
        switch (kind) {
            case 1:
            case 8: return order == kGrouped ? kPlain : kSub;
            case 2: return kFaded;
            case 11: return order == kBlended ? kPlain : kFaded;
            case 13: return kPlain;
            default: return kNone;
        }
    };
    for (Order order : {kBlended, kGrouped, kTable}) {
        for (uint32_t kind = 0; kind < 16; ++kind) {
            log.clear();
            draws.clear();
            next_yield = 0;
            const uint32_t a = MakeActor(7, static_cast<uint8_t>(kind));
            Fading(a);
            const uint32_t x = MakeActor(8, 13);
            SubObject(a, {x});
            SetTable({{8100.0f, -7}});  // distance 90 beyond R (1 - fraction): alpha 0x44 x 10 / 50
            DrawTable(order);
            std::vector<Draw> want;
            switch (expected(order, kind)) {
                case kNone: break;
                case kPlain: want = {{a, kRestingStyle, 0x44}}; break;
                case kSub: want = {{x, kRestingStyle, 0x44}}; break;
                case kFaded: want = {{a, 5, 13}}; break;
            }
            EXPECT_EQ(draws, want) << order << " kind " << kind;
            EXPECT_EQ(ReadGuestU8(a + kStyle), kRestingStyle);
            EXPECT_EQ(ReadGuestU32(a + kColour), kRestingColour);
            EXPECT_EQ(ReadGuestU32(kSortValues), 7u);
        }
    }
}

// The walk of a sub-object: slot 22 (frame), its cursor +44 cleared, then per actor slots
// 25, 26 and 27 and the actor's draw, until 26 answers non-zero; slot 23 last. Without a
// sub-object the actor itself is drawn.
TEST_F(ActorTableTest, SubObjectWalk) {
    struct Row {
        Order order;
        std::vector<uint32_t> returns;  // 22, 25, 26, 27, draw, 23
        uint32_t plain;
    };
    const std::vector<Row> rows = {{kBlended, {0x13eb6a, 0x13eb7d, 0x13eb86, 0x13eb91, 0x13eba6, 0x13ebb7}, 0x13eb58},
                                   {kTable, {0x13f10e, 0x13f121, 0x13f12a, 0x13f135, 0x13f14a, 0x13f15b}, 0x13f0fc}};
    for (const Row& r : rows) {
        log.clear();
        draws.clear();
        next_yield = 0;
        cursor_at_next.clear();
        const uint32_t a = MakeActor(3, 1), b = MakeActor(4, 8);
        const uint32_t x1 = MakeActor(5, 2), x2 = MakeActor(6, 0);
        const uint32_t m = SubObject(a, {x1, x2});
        SetTable({{9.0f, -3}, {4.0f, -4}});
        DrawTable(r.order);
        const auto& t = r.returns;
        std::vector<Call> want = {{"M", 22, {frame}, t[0]},        {"M", 25, {}, t[1]},
                                  {"M", 26, {}, t[2]},             {"M", 27, {}, t[3]},
                                  {"T", 31, {frame, x1, 1, 0}, t[4]}, {"M", 25, {}, t[1]},
                                  {"M", 26, {}, t[2]},             {"M", 27, {}, t[3]},
                                  {"T", 31, {frame, x2, 1, 0}, t[4]}, {"M", 25, {}, t[1]},
                                  {"M", 26, {}, t[2]},             {"M", 23, {}, t[5]},
                                  {"T", 31, {frame, b, 1, 0}, r.plain}};
        EXPECT_EQ(Calls({"M", "T"}), want) << r.order;
        EXPECT_EQ(cursor_at_next, (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(m + 44), 0u);
    }
}

// The fade against its formula on random actors, in the table order (kinds 2 and 11 with
// the entry's key) and, for kind 2, the blended order; the rows the description names:
// unchanged near, linear beyond, 0 at R, the world factor, a fraction at the limit, the
// fade distance at and above its limit.
TEST_F(ActorTableTest, FadeFollowsItsFormula) {
    struct Case {
        float radius, fraction, squared;
        uint8_t alpha;
        bool always, world;
    };
    auto want = [](const Case& c, double factor) {
        const float distance = F32(std::sqrt(static_cast<double>(c.squared)));
        double r = c.radius;
        if (c.world) r = factor * r;
        const bool fades = c.always || static_cast<double>(c.radius) > kFadeDistanceLimit;
        if (!fades || !(c.fraction > kFadeFractionLimit && r * (kOne - static_cast<double>(c.fraction)) < distance))
            return Draw{0, kRestingStyle, c.alpha};
        const double x = c.alpha * ((r - distance) / (static_cast<double>(c.fraction) * r));
        return Draw{0, 5, static_cast<uint8_t>(static_cast<int64_t>(std::trunc(x)))};
    };
    std::vector<Case> cases = {
        {100.0f, 0.5f, 40.0f * 40.0f, 200, true, false},    // near: unchanged
        {100.0f, 0.5f, 60.0f * 60.0f, 200, true, false},    // beyond: 200 x 40 / 50
        {100.0f, 0.5f, 80.0f * 80.0f, 200, true, false},    // 200 x 20 / 50
        {100.0f, 0.5f, 100.0f * 100.0f, 200, true, false},  // at R: 0
        {100.0f, 0.5f, 60.0f * 60.0f, 200, true, true},     // R x 1.375
        {100.0f, kFadeFractionLimit, 99.0f * 99.0f, 200, true, false},  // fraction not above the limit
        {1500.25f, 0.5f, 1400.0f * 1400.0f, 200, false, false},         // distance at the limit: plain
        {1500.375f, 0.5f, 1400.0f * 1400.0f, 200, false, false},        // above it: fades
        {std::bit_cast<float>(0x7FC00000u), 0.5f, 1.0f, 200, false, false},  // unordered: plain
    };
    std::mt19937 rng(2979);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 1500; ++i) {
        const float radius = 1.0f + 3000.0f * unit(rng);
        cases.push_back({radius, unit(rng), F32(std::pow(1.3f * radius * unit(rng), 2)),
                         static_cast<uint8_t>(rng()), rng() % 2 == 0, rng() % 3 == 0});
    }
    const uint32_t a = MakeActor(9, 2), b = MakeActor(10, 11);
    for (const Case& c : cases) {
        for (uint32_t actor : {a, b}) {
            WriteFloat(actor + kFadeDistance, c.radius);
            WriteFloat(actor + kFraction, c.fraction);
            WriteGuestU8(actor + kFadeAlways, c.always ? 0xFF : 0xFE);
            WriteWords(actor + kFlags, {c.world ? 0x2000000u : 0xFDFFFFFFu});
            WriteGuestU8(actor + kAlpha, c.alpha);
        }
        for (Order order : {kTable, kBlended}) {
            draws.clear();
            SetTable({{c.squared, -9}, {c.squared, -10}});
            DrawTable(order);
            Draw w = want(c, 1.375);
            w.actor = a;
            std::vector<Draw> expect = {w};
            if (order == kTable) {
                w.actor = b;
                expect.push_back(w);
            } else {
                expect.push_back({b, kRestingStyle, c.alpha});
            }
            ASSERT_EQ(draws, expect) << c.radius << " " << c.fraction << " " << c.squared << " " << order;
            EXPECT_EQ(ReadGuestU8(a + kAlpha), c.alpha);
            EXPECT_EQ(ReadGuestU8(a + kStyle), kRestingStyle);
        }
    }
}

// The fade's calls: the square root of the key (as its f32 word), the level's world actor
// when the factor applies, the conversion, the draw, each at its order's return address.
TEST_F(ActorTableTest, FadeCallsReturnInsideEachOrder) {
    const uint32_t a = MakeActor(2, 2);
    Fading(a);
    WriteWords(a + kFlags, {0x2000000});
    struct Row {
        Order order;
        uint32_t cast, draw;
    };
    for (const Row& r : std::vector<Row>{{kBlended, 0x13ec3e, 0x13ecc1}, {kGrouped, 0x13efb9, 0x13f03c},
                                         {kTable, 0x13f1e2, 0x13f21d}}) {
        log.clear();
        SetTable({{8100.0f, -2}});
        DrawTable(r.order);
        EXPECT_EQ(Calls({"cast", "T"}), (std::vector<Call>{{"cast", 0, {level}, r.cast}, {"T", 31, {frame, a, 1, 0}, r.draw}}))
            << r.order;
    }
}

// Grouped: every value negated (one of 0 or more reported, line 912, its record {0, 0}),
// records keyed -2 for kind 13, -1 for 1 and 8, 0 for 2 and the material's word for 11,
// drawn in the order of the record sort (its model here), each fading kind with the
// distance of its own entry.
TEST_F(ActorTableTest, GroupedOrderFollowsTheRecordSort) {
    const uint8_t kinds[] = {13, 1, 8, 2, 11, 11, 11, 4};
    std::vector<uint32_t> actors;
    for (uint32_t i = 1; i <= 48; ++i) {
        actors.push_back(MakeActor(i, kinds[i % 8]));
        WriteWords(ReadGuestU32(actors.back() + kMaterial) + 84, {(i * 0x9E3779B9u) % 5 - 2});
    }
    std::mt19937 rng(912);
    for (int round = 0; round < 60; ++round) {
        draws.clear();
        asserts.clear();
        allocator_calls.clear();
        const int n = 1 + static_cast<int>(rng() % 50);
        std::vector<std::pair<float, int32_t>> table;
        std::vector<std::pair<uint32_t, uint32_t>> records;
        std::vector<RecordedCall> want_asserts;
        for (int i = 0; i < n; ++i) {
            const int32_t number = 1 + static_cast<int32_t>(rng() % 48);
            const bool stray = rng() % 10 == 0;
            table.push_back({static_cast<float>(i), stray ? number : -number});
            uint32_t actor = 0, key = 0;
            if (stray) {
                want_asserts.push_back({0x13ee5f, {0x25ad00, 0x25ad10, 912}});
            } else {
                const uint32_t x = actors[number - 1];
                switch (ReadGuestU8(x + kKind)) {
                    case 13: actor = x, key = 0xFFFFFFFE; break;
                    case 1:
                    case 8: actor = x, key = 0xFFFFFFFF; break;
                    case 2: actor = x, key = 0; break;
                    case 11: actor = x, key = ReadGuestU32(ReadGuestU32(x + kMaterial) + 84); break;
                    default: break;
                }
            }
            records.push_back({actor, key});
        }
        SetTable(table);
        DrawTable(kGrouped);
        ModelRecordSort(records);
        std::vector<uint32_t> want_drawn;
        for (auto [actor, key] : records)
            if (actor != 0) want_drawn.push_back(actor);
        EXPECT_EQ(DrawnActors(), want_drawn) << round;
        ASSERT_EQ(asserts.size(), want_asserts.size());
        for (size_t i = 0; i < asserts.size(); ++i) {
            EXPECT_EQ(asserts[i].return_address, want_asserts[i].return_address);
            EXPECT_EQ(asserts[i].args, want_asserts[i].args);
        }
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(ReadGuestU32(kSortValues + 4 * static_cast<uint32_t>(i)), 0u - static_cast<uint32_t>(table[i].second));
        ASSERT_EQ(allocator_calls.size(), 2u);
        EXPECT_EQ(allocator_calls[0].size, 8u * n);
        EXPECT_EQ(allocator_calls[1].block, allocator_calls[0].result);
    }
    // Two fading actors, each with its own entry's distance: 60 and 80 from R = 100.
    draws.clear();
    const uint32_t near = MakeActor(60, 2), far = MakeActor(61, 11);
    WriteWords(ReadGuestU32(far + kMaterial) + 84, {0x7FFFFFFF});
    Fading(near);
    Fading(far);
    WriteGuestU8(near + kAlpha, 200);
    WriteGuestU8(far + kAlpha, 200);
    SetTable({{80.0f * 80.0f, -61}, {60.0f * 60.0f, -60}});
    DrawTable(kGrouped);
    EXPECT_EQ(draws, (std::vector<Draw>{{near, 5, 160}, {far, 5, 80}}));
}

// An exception passing the nested scope adds its name and then the routine's; one passing
// a draw only the routine's; a thrown text neither. The guards are gone afterwards.
TEST_F(ActorTableTest, GuardsNameTheirScopes) {
    MakeActor(1, 13);
    const uint32_t chain = ReadGuestU32(kpcr);
    for (bool text : {false, true}) {
        history.clear();
        realloc_hook = [&](GuestContext* c) {
            EXPECT_EQ(OpenFrames(c), (std::vector<uint32_t>{kHostGuardHandler, 0x25ad3c, kHostGuardHandler, 0x25acd0}));
            PassHostGuards(c, text);
            realloc_hook = nullptr;
        };
        SetTable({{1.0f, -1}});
        DrawTable(kBlended);
        if (text) {
            EXPECT_TRUE(history.empty());
        } else {
            ExpectLines(history, {{0x229994, 0x25ad3c}, {0x229994, 0x25acd0}});
        }
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
    }
    history.clear();
    draws.clear();
    pass_at_draw = true;
    SetTable({{1.0f, -1}});
    DrawTable(kTable);
    ExpectLines(history, {{0x229994, 0x25acd0}});
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

}  // namespace TW_TEST_FILE_ID
