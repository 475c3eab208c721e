// The level view file's drawing leaves over recording fakes of the render device, the
// materials, the canvas, the drawing object and its sub-objects, the memory cache and the
// level, with the engine's own vector, frame, matrix, square-root, minimum and
// float-to-integer routines and the host guard. The record sort, the actor table (its
// draws, queries and fade), the query cache's update and entry issue, the glow sprites and
// the pan matrix against the models written from their descriptions
// (level_drawing_leaves_model.h), each call also checked for the words it leaves alone, on
// seeded random inputs, inputs that separate the rounding points, and the rows the
// description names. Image constants have distinctive values, one per address.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "level_drawing_leaves_model.h"
#include "support/engine_fakes.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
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
constexpr float kPanScale = 0.00293106772f;      // 0x23f7b8
constexpr float kHueScale = 2.95313740f;         // 0x25ad78
constexpr float kHueBlueScale = 3.00791121f;     // 0x25ad74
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
                       const uint32_t block = size == 0 ? 0 : realloc_block != 0 ? realloc_block : AllocData(size);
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
    uint32_t realloc_block = 0;  // where dyn_array_realloc's fake puts the storage (0: a new block)

};

// The word a model leaves at `address` (each of its bytes given).
uint32_t ModelledWord(const ModelledWrites& writes, uint32_t address) {
    uint32_t w = 0;
    for (uint32_t b = 0; b < 4; ++b) w |= uint32_t{writes.bytes.at(address + b).value()} << (8 * b);
    return w;
}

// ---- the record sort ----

// The description's record sort (the model's) on host records {actor, key}.
void ModelRecordSort(std::vector<std::pair<uint32_t, uint32_t>>& r) {
    std::vector<models::ActorDrawRecord> records;
    for (const auto& [actor, key] : r)
        records.push_back({actor, static_cast<int32_t>(key), static_cast<int32_t>(records.size())});
    models::ModelActorDrawRecordSort(records);
    for (size_t i = 0; i < r.size(); ++i) r[i] = {records[i].actor, static_cast<uint32_t>(records[i].key)};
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
        actor_array = AllocData(4 + 4 * 256) + 4;  // a word before it, where a negated index points
        WriteWords(level + 40, {actor_array, 256});
        frame = AllocData(400);
        WriteWords(frame, {viewport, level});
        realloc_block = AllocData(4 * 64);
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
    // fade (distance below the limit, bit clear, no world factor), no sub-object, a material
    // key object.
    uint32_t MakeActor(uint32_t index, uint8_t kind) {
        const uint32_t a = AllocData(1700), material = AllocData(128);
        WriteGuestU8(a + kKind, kind);
        WriteWords(a + kFlags, {0x00400101u});
        WriteGuestU8(a + kFadeAlways, 0xFE);
        WriteWords(a + kSubObject, {0});
        WriteGuestU8(a + kStyle, kRestingStyle);
        WriteWords(a + kColour, {kRestingColour});
        WriteFloat(a + kFadeDistance, 100.0f);
        WriteFloat(a + kFraction, 0.5f);
        WriteWords(a + kMaterial, {material});
        WriteWords(material + 84, {0x30000 + index});
        WriteWords(actor_array + 4 * index, {a});
        actors_made.push_back(a);
        return a;
    }
    // The actor fades whatever its distance.
    void Fading(uint32_t a) { WriteGuestU8(a + kFadeAlways, 1); }
    // A sub-object that yields the given actors.
    uint32_t SubObject(uint32_t a, std::vector<uint32_t> actors) {
        const uint32_t m = MakeObject("M", 64, {{22, 1}, {25, 0}, {26, 0}, {27, 0}, {23, 0}});
        WriteWords(m + 44, {0xC0C0C0C0});
        WriteWords(a + kSubObject, {m});
        sub_objects.push_back(m);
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
    // The call against the description's model: the draws with the style and alpha at each,
    // the queries asked, and every word of the table, the flushed array, the actors, the
    // sub-objects and the records that the call changed. A grouped table with a value of 0
    // or more or an actor of another kind is not compared: the description leaves those
    // records unwritten, and what the model would sort is the block's old contents.
    void DrawTable(Order order) {
        WriteWords(self + 332, {order == kGrouped ? 0x0100u : 0u});
        const uint32_t pass = order == kBlended ? 0x10u : 0u;
        bool modelled = true;
        if (order == kGrouped) {
            for (uint32_t i = 0; i < ReadGuestU32(kSortCount); ++i) {
                const int32_t v = static_cast<int32_t>(ReadGuestU32(kSortValues + 4 * i));
                const uint8_t kind = v < 0 ? ReadGuestU8(ReadGuestU32(actor_array + 4 * static_cast<uint32_t>(-v)) + kKind) : 0;
                modelled = modelled && v < 0 && (kind == 1 || kind == 2 || kind == 8 || kind == 11 || kind == 13);
            }
        }
        if (!modelled) {
            CallThiscall(kActorTable, self, {frame, pass});
            return;
        }
        models::ActorTableInputs in;
        in.query_result = [this](uint32_t q) {
            auto it = query_results.find(q);
            return static_cast<int32_t>(it == query_results.end() ? 1 : it->second);
        };
        in.sub_object_actors = [this](uint32_t) { return yielded; };
        in.world_actor = ReadGuestU32(actor_array);
        if (order == kGrouped) in.record_block = NextHeapBlock();
        in.array_data_after_realloc = realloc_block;
        models::ActorTableModel want = models::ModelViewFrameDrawActorTable(self, frame, pass, in);
        // The flushed array's storage: none when neither reallocation asks for bytes (its
        // max 0 at the end).
        if (order == kBlended && ModelledWord(want.call.writes, kFlushed + 8) == 0) {
            in.array_data_after_realloc = 0u;
            want = models::ModelViewFrameDrawActorTable(self, frame, pass, in);
        }
        std::vector<GuestRange> ranges = {{kSortCount - 4, kSortValues + 4 * 1751 - (kSortCount - 4)},
                                          {kFlushed - 4, 16},
                                          {self - 4, 400 + 8},
                                          {frame, 400},
                                          {actor_array - 4, 4 * 257},
                                          {realloc_block, 4 * 64}};
        for (uint32_t a : actors_made) ranges.push_back({a, 1700});
        for (uint32_t m : sub_objects) ranges.push_back({m, 64});
        const GuestSnapshot before = SnapshotGuest(ranges);
        const size_t first_draw = draws.size(), first_call = log.size();
        CallThiscall(kActorTable, self, {frame, pass});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.call.writes));
        std::vector<Draw> modelled_draws;
        for (const models::ActorDraw& d : want.draws)
            modelled_draws.push_back({d.actor, d.style, static_cast<uint8_t>(d.colour >> 24)});
        EXPECT_EQ(std::vector<Draw>(draws.begin() + static_cast<std::ptrdiff_t>(first_draw), draws.end()), modelled_draws);
        std::vector<uint32_t> queries;
        for (size_t k = first_call; k < log.size(); ++k)
            if (log[k].who == "D" && log[k].slot == 79) queries.push_back(log[k].args[0]);
        EXPECT_EQ(queries, want.queries);
    }
    std::vector<uint32_t> DrawnActors() const {
        std::vector<uint32_t> out;
        for (const Draw& d : draws) out.push_back(d.actor);
        return out;
    }

    uint32_t self = 0, device = 0, viewport = 0, level = 0, actor_array = 0, frame = 0, world = 0;
    std::vector<uint32_t> actors_made, sub_objects;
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
// Without memory for the grouped records the pass stops where the guest would write them
// at the bottom of guest memory.
TEST_F(ActorTableTest, GroupedPassWithoutMemoryForItsRecordsStops) {
    MakeActor(7, 13);
    SetTable({{8100.0f, -7}});
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator), barren = AllocData(16);
    WriteWords(barren, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })),
                        ReadGuestU32(vtable + 4), ReadGuestU32(vtable + 8)});
    WriteGuestU32(allocator, barren);
    EXPECT_DEATH(DrawTable(kGrouped), "0013EE0E.*no memory for the grouped records");
}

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
        {1, 4, {{3.0f, -4}}, 1, 1, {0x13ed3c}},  // room for exactly the one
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

// Where each order's draw of one actor returns: a plain draw by kind, the draw of a fading
// kind that does not fade (nearer than its limit's test, bit 0 of +896 clear, the distance
// under the f64 limit) and of one that does. The sub-object's draws are pinned by the walk.
TEST_F(ActorTableTest, DrawsReturnInsideTheirOrder) {
    struct Row {
        Order order;
        uint8_t kind;
        bool fading;
        uint32_t ret;
    };
    const std::vector<Row> rows = {
        {kBlended, 11, false, 0x13ecf4}, {kBlended, 13, false, 0x13ecf4}, {kBlended, 2, false, 0x13ebe9},
        {kBlended, 2, true, 0x13ecc1},   {kGrouped, 1, false, 0x13ef3b},  {kGrouped, 8, false, 0x13ef3b},
        {kGrouped, 13, false, 0x13ef3b}, {kGrouped, 2, false, 0x13ef50},  {kGrouped, 11, false, 0x13ef50},
        {kGrouped, 11, true, 0x13f03c},  {kTable, 13, false, 0x13f236},   {kTable, 2, false, 0x13f18d},
        {kTable, 11, false, 0x13f18d},   {kTable, 11, true, 0x13f21d},
    };
    for (const Row& r : rows) {
        log.clear();
        const uint32_t a = MakeActor(7, r.kind);
        if (r.fading) Fading(a);
        SetTable({{8100.0f, -7}});
        DrawTable(r.order);
        EXPECT_EQ(Calls("T"), (std::vector<Call>{{"T", 31, {frame, a, 1, 0}, r.ret}}))
            << r.order << " kind " << +r.kind << " fading " << r.fading;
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

// The fade against the description's model (DrawTable compares every draw) on random
// actors, in the table order (kinds 2 and 11 with the entry's key) and, for kind 2, the
// blended order; the rows the description names: unchanged near, linear beyond, 0 at R,
// the world factor, a fraction at the limit, the fade distance at and above its limit; and
// squared distances whose root lies within an f32 unit of R x (1 - fraction), so that a
// root or a product rounded to f32 would decide the compare the other way.
TEST_F(ActorTableTest, FadeFollowsItsDescription) {
    struct Case {
        float radius, fraction, squared;
        uint8_t alpha;
        bool always, world;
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
        {200.0f, 0.25f, 24558.46484375f, 149, true, false},  // the root at x87 precision: 129, not 128
    };
    std::mt19937 rng(2979);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 1500; ++i) {
        const float radius = 1.0f + 3000.0f * unit(rng);
        cases.push_back({radius, unit(rng), F32(std::pow(1.3f * radius * unit(rng), 2)),
                         static_cast<uint8_t>(rng()), rng() % 2 == 0, rng() % 3 == 0});
    }
    SeparatingInputs gen(0x13ea20);
    for (int i = 0; i < 400; ++i) {
        const float radius = std::fabs(gen.Ordinary(0, 11)), fraction = gen.Between(0.06f, 0.95f);
        const bool world = gen.Coin();
        const double reach = (world ? 1.375 : 1.0) * radius * (static_cast<double>(kOne) - fraction);
        for (float squared : SeparatingInputs::AroundF32(F32(reach * reach)))
            cases.push_back({radius, fraction, squared, static_cast<uint8_t>(gen.Index(256)), true, world});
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
            ASSERT_FALSE(HasFailure()) << c.radius << " " << c.fraction << " " << c.squared << " " << order;
            ASSERT_EQ(draws.size(), 2u);
            if (order == kBlended) EXPECT_EQ(draws[1], (Draw{b, kRestingStyle, c.alpha}));  // 11 plain there
        }
    }
    // The rows' own values.
    const std::pair<float, Draw> rows[] = {{40.0f * 40.0f, {a, kRestingStyle, 200}},
                                           {60.0f * 60.0f, {a, 5, 160}},
                                           {100.0f * 100.0f, {a, 5, 0}}};
    WriteFloat(a + kFadeDistance, 100.0f);
    WriteFloat(a + kFraction, 0.5f);
    WriteGuestU8(a + kFadeAlways, 0xFF);
    WriteWords(a + kFlags, {0xFDFFFFFFu});
    for (const auto& [squared, want] : rows) {
        WriteGuestU8(a + kAlpha, 200);
        draws.clear();
        SetTable({{squared, -9}});
        DrawTable(kTable);
        EXPECT_EQ(draws, (std::vector<Draw>{want})) << squared;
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
    asserts.clear();
    const uint32_t near = MakeActor(60, 2), far = MakeActor(61, 11);
    WriteWords(ReadGuestU32(far + kMaterial) + 84, {0x7FFFFFFF});
    Fading(near);
    Fading(far);
    WriteGuestU8(near + kAlpha, 200);
    WriteGuestU8(far + kAlpha, 200);
    // A value of 0 or more lends no distance, though the word before the actor array
    // (where its negation would point) holds the far actor.
    WriteWords(actor_array - 4, {far});
    SetTable({{10.0f, 1}, {80.0f * 80.0f, -61}, {20.0f, 0}, {60.0f * 60.0f, -60}});
    DrawTable(kGrouped);
    EXPECT_EQ(draws, (std::vector<Draw>{{near, 5, 160}, {far, 5, 80}}));
    EXPECT_EQ(asserts.size(), 2u);  // the 1 and the 0
}

// Table order: an entry without a query drawn as it is, a queried one (number i + 0x29b044)
// skipped on 0 and drawn on any other result; values left as actor numbers.
TEST_F(ActorTableTest, TableOrderReadsItsQueries) {
    const uint32_t a1 = MakeActor(1, 13), a3 = MakeActor(3, 13), a4 = MakeActor(4, 13);
    MakeActor(2, 13);
    query_results = {{kQueryBaseSolid + 1, 0}, {kQueryBaseSolid + 2, 0xFFFFFFFD}, {kQueryBaseSolid + 3, 5}};
    SetTable({{1.0f, -1}, {2.0f, 2}, {3.0f, 3}, {4.0f, 4}});
    DrawTable(kTable);
    EXPECT_EQ(Calls("D"), (std::vector<Call>{{"D", 79, {kQueryBaseSolid + 1}, 0x13f0c5},
                                             {"D", 79, {kQueryBaseSolid + 2}, 0x13f0c5},
                                             {"D", 79, {kQueryBaseSolid + 3}, 0x13f0c5}}));
    EXPECT_EQ(DrawnActors(), (std::vector<uint32_t>{a1, a3, a4}));
    EXPECT_EQ(ReadWords(kSortValues, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Calls("T")[0].ret, 0x13f236u);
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

// The name funclets entered as the runtime enters them: the routine's appends its name and
// rethrows; the nested scope's appends its own and runs the routine's tail, so that its
// calls return inside the routine's funclet.
TEST_F(ActorTableTest, NameFuncletsAppendTheirScopeAndRethrow) {
    const uint32_t frame_base = kStackTop - 0x200;
    for (const auto& [entry, name] : std::vector<std::pair<uint32_t, uint32_t>>{{0x13f254, 0x25acd0}, {0x13eda8, 0x25ad3c}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(entry, frame_base, frame_base - 0x100);
        ExpectLines(history, {{0x229994, name}});
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].return_address, 0x13f254u + 0xf);
        EXPECT_EQ(t.return_address, 0x13f254u + 0x1b);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0u);
    }
}

// ---- the actor query cache and the glow sprites ----

constexpr uint32_t kLevelOf = 508, kZoneObject = 540, kZoneNumber = 544, kZoneByte = 548, kLocation = 620,
                   kSprite = 768, kSpriteSize = 824, kHue = 1003, kWhiteness = 1004, kGlowFlags = 1012;
constexpr uint32_t kEntryGarbage = 0xEEEEEEEE;

class QueryCacheTest : public LeavesTest {
protected:
    void SetUp() override {
        LeavesTest::SetUp();
        device = MakeObject("D", 128, {{75, 1}, {76, 0}, {77, 0}, {78, 1}, {79, 1}, {81, 3}});
        WriteWords(device + 104, {1});
        canvas = MakeObject("C", 128, {{25, 16}});
        WriteFloat(canvas + 60, 640.0f);
        WriteFloat(canvas + 64, 480.0f);
        WriteWords(canvas + 96, {640, 480});
        viewport = AllocData(256);
        view_actor = AllocData(600);
        level = AllocData(256);
        model = AllocData(400);
        actor_array = AllocData(4 * 64);
        zone_records = AllocData(20 * 8);
        slots = AllocData(4 * 32);
        frame = AllocData(400);
        WriteWords(viewport + 48, {view_actor});
        WriteWords(viewport + 84, {canvas});
        WriteWords(viewport + 92, {device});
        WriteWords(view_actor + kLevelOf, {level});
        WriteWords(view_actor + kZoneObject, {AllocData(16)});
        WriteWords(view_actor + kZoneNumber, {kZone});
        WriteWords(level + 40, {actor_array, 40});
        WriteWords(level + 140, {model});
        WriteWords(model + 288, {zone_records});
        WriteWords(model + 300, {slots});
        for (uint32_t z = 0; z < 8; ++z) WriteWords(zone_records + 20 * z + 4, {0xFFFFFFFF});
        WriteWords(frame, {viewport, level});
        WriteWords(frame + 28, {0});  // the view allows queries and glows
        // The view: its frame's origin (exact small offsets), unit axes; a 512 x 448 view
        // centred at (300, 200) with projection factor 160.
        WriteFloat(frame + 52, 0.5f);
        WriteFloat(frame + 56, -0.25f);
        WriteFloat(frame + 60, 0.125f);
        for (uint32_t axis = 0; axis < 3; ++axis) WriteWords(frame + 64 + 12 * axis, {0, 0, 0});
        for (uint32_t axis = 0; axis < 3; ++axis) WriteFloat(frame + 64 + 12 * axis + 4 * axis, 1.0f);
        WriteWords(frame + 168, {512, 448});
        WriteFloat(frame + 200, 300.0f);
        WriteFloat(frame + 204, 200.0f);
        WriteFloat(frame + 220, 160.0f);
        times = {100.0, 100.0625, 100.125, 100.25, 100.5, 101.0, 102.0, 104.0};
        FakeMany(
            {{kCacheGet, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                  log.push_back({"get", c->ecx, a, ReadGuestU32(c->esp)});
                  if (item == 0) return 0u;
                  WriteWords(item + 16, {ReadGuestU32(item + 16) + 0x1000000});
                  WriteWords(a[2], {item});
                  return item_data;
              })},
             {kCacheCreate, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                  log.push_back({"create", c->ecx, a, ReadGuestU32(c->esp)});
                  if (!creation_works) return 0u;
                  MakeItem(a[3]);
                  WriteWords(item + 16, {a[3] + 0x1000000});
                  WriteWords(a[2], {item});
                  return item_data;
              })},
             {kTimeSeconds, [this](GuestContext* c) {
                  const std::vector<uint32_t> frames = OpenFrames(c);
                  log.push_back({"time", static_cast<uint32_t>(frames.size()), frames, ReadGuestU32(c->esp)});
                  if (pass_at_time_base && !frames.empty()) PassHostGuards(c);
                  guest::FpuPush(c, times.at(next_time++));
                  c->esp += 4;
              }},
             {kActorIndex, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                  log.push_back({"index", c->ecx, a, ReadGuestU32(c->esp)});
                  for (uint32_t i = 0; i < ReadGuestU32(c->ecx + 44); ++i)
                      if (ReadGuestU32(ReadGuestU32(c->ecx + 40) + 4 * i) == a[0]) return i;
                  return 0xFFFFFFFFu;
              })},
             {kObjectIsValid, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                  log.push_back({"valid", c->ecx, {}, ReadGuestU32(c->esp)});
                  return invalid.count(c->ecx) ? 0u : 1u;
              })},
             {kPlaneFromVector, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                  WriteGuestU32(c->ecx, ReadGuestU32(a[0]));
                  WriteGuestU32(c->ecx + 4, ReadGuestU32(a[0] + 4));
                  WriteGuestU32(c->ecx + 8, ReadGuestU32(a[0] + 8));
                  WriteGuestU32(c->ecx + 12, 0);
                  return c->ecx;
              })}});
        answer = [this](const Call& c, GuestContext* g) -> uint32_t {
            if (c.who == "D" && c.slot == 77) {
                // The query routine's caller as the stack shows it: its return address into
                // the update (the first of the two above the device's) and the four words
                // it pushed (frame, block, elapsed time, slot).
                for (uint32_t at = g->esp + 4; at < g->esp + 256; at += 4) {
                    const uint32_t word = ReadGuestU32(at);
                    if (word == 0x13f4f4 || word == 0x13f52a) {
                        issues.push_back(ReadWords(at, 5));
                        break;
                    }
                }
            }
            if (c.who == "D" && c.slot == 81) {
                std::vector<uint32_t> box = ReadWords(c.args[1], 6);
                box.push_back(ReadGuestU8(c.args[1] + 24));
                boxes.push_back(box);
            }
            if (c.who == "D" && c.slot == 79) {
                auto it = query_results.find(c.args[0]);
                return it == query_results.end() ? 1 : it->second;
            }
            return 0;
        };
    }
    // The item with `size` data bytes: garbage in every word, its block ending `size` bytes
    // on (one record and data area, made again for each item).
    void MakeItem(uint32_t size) {
        if (item_room == 0) {
            item_room = AllocData(64);
            item_room_data = AllocData(4096 + 16) + 8;
        }
        item = item_room;
        const uint32_t next = item_room + 32;
        item_data = item_room_data;
        for (uint32_t w = 0; w < 4096; w += 4) WriteWords(item_data + w, {kEntryGarbage});
        WriteWords(item + 8, {item_data});
        WriteWords(item + 16, {size});
        WriteWords(item + 20, {next});
        WriteWords(next + 8, {item_data + size});
    }
    uint32_t Entry(uint32_t block, uint32_t j) const { return item_data + 512 * block + 16 * j; }
    void SetEntry(uint32_t block, uint32_t j, uint32_t actor, uint32_t index, float fade, uint32_t slot) {
        WriteWords(Entry(block, j), {actor, index, Bits(fade), slot});
    }
    // An actor of the level at `index` that passes the query gates, at a location of
    // exact small values.
    uint32_t MakeActor(uint32_t index) {
        const uint32_t a = AllocData(1100);
        WriteWords(a + kLevelOf, {level});
        WriteFloat(a + kLocation, 10.0f + index);
        WriteFloat(a + kLocation + 4, -20.5f + index);
        WriteFloat(a + kLocation + 8, 30.25f + index);
        WriteWords(a + kSprite, {0x7E070000 + index});
        WriteGuestU8(a + kGlowFlags, 0xF4 & ~8);
        WriteGuestU8(a + 392, 0xFE);
        WriteGuestU8(a + kZoneByte, kZone);
        WriteWords(a + kZoneObject, {AllocData(1500)});
        if (index != kNotInLevel) WriteWords(actor_array + 4 * index, {a});
        actors_made.push_back(a);
        zone_objects.push_back(ReadGuestU32(a + kZoneObject));
        return a;
    }

    // The cache item as mem_cache_get and mem_cache_create_item leave it, for the models: the
    // item's lock word set as the fake callee sets it while the model reads, then put back.
    // Nothing for a view the description leaves open (a creation that gives 0, an item
    // shorter than 4,096 bytes, a block index outside -1 .. 7): the unit's sound steps there
    // are the tests' own.
    std::optional<models::QueryCacheInputs> ModelledCache() {
        const int32_t slot = static_cast<int32_t>(ReadGuestU32(kSlotGlobal));
        if (slot < -1 || slot > 7) return std::nullopt;
        models::QueryCacheInputs cache;
        if (item != 0) {
            if (ReadGuestU32(ReadGuestU32(item + 20) + 8) - item_data < 4096) return std::nullopt;
            cache.cached_data = item_data;
            cache.cached_record = item;
        } else {
            if (!creation_works) return std::nullopt;
            // The item as the creation's fake makes it (its words garbage), before the model
            // reads it.
            MakeItem(4096);
            item = 0;
            cache.created_data = item_room_data;
            cache.created_record = item_room;
        }
        return cache;
    }
    template <class M>
    auto WithLockedItem(const models::QueryCacheInputs& cache, M model) {
        const uint32_t record = cache.cached_data != 0 ? cache.cached_record : cache.created_record;
        const uint32_t saved = ReadGuestU32(record + 16);
        WriteWords(record + 16, {cache.cached_data != 0 ? saved + 0x1000000 : 4096 + 0x1000000});
        auto result = model();
        WriteWords(record + 16, {saved});
        return result;
    }
    GuestSnapshot SnapshotView() {
        std::vector<GuestRange> ranges = {{kSlotGlobal - 4, 12},     {kPreviousTime - 4, 16},
                                          {kZoneLists - 4, 12},      {device, 128},
                                          {viewport, 256},           {view_actor, 600},
                                          {level, 256},              {model, 400},
                                          {actor_array, 4 * 64},     {zone_records, 20 * 8},
                                          {slots, 4 * 32},           {frame, 400},
                                          {item_room, 64},           {item_room_data - 8, 4096 + 16}};
        for (uint32_t a : actors_made) ranges.push_back({a, 1100});
        for (uint32_t z : zone_objects) ranges.push_back({z, 1500});
        return SnapshotGuest(ranges);
    }

    // The update against the description's model: the results read, the queries issued with
    // their boxes and numbers, and every word of the view's records and the item changed.
    void Update() {
        const std::optional<models::QueryCacheInputs> cache = ModelledCache();
        if (!cache) {
            CallThiscall(kUpdateQueries, 0xECECECEC, {frame, 0xFFFFFFFD});
            return;
        }
        models::QueryUpdateInputs in;
        in.cache = *cache;
        in.times.assign(times.begin() + static_cast<std::ptrdiff_t>(next_time), times.end());
        in.query_result = [this](uint32_t q) {
            auto it = query_results.find(q);
            return static_cast<int32_t>(it == query_results.end() ? 1 : it->second);
        };
        in.issue.level_actor_index = [](uint32_t level_of, uint32_t actor) {
            for (uint32_t i = 0; i < ReadGuestU32(level_of + 44); ++i)
                if (ReadGuestU32(ReadGuestU32(level_of + 40) + 4 * i) == actor) return i;
            return 0xFFFFFFFFu;
        };
        const models::QueryUpdateModel want =
            WithLockedItem(*cache, [&] { return models::ModelViewFrameUpdateActorQueries(frame, in); });
        const GuestSnapshot before = SnapshotView();
        const size_t first_call = log.size(), first_box = boxes.size();
        CallThiscall(kUpdateQueries, 0xECECECEC, {frame, 0xFFFFFFFD});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.call.writes));
        std::vector<uint32_t> results, numbers;
        for (size_t k = first_call; k < log.size(); ++k) {
            if (log[k].who == "D" && log[k].slot == 79) results.push_back(log[k].args[0]);
            if (log[k].who == "D" && log[k].slot == 78) numbers.push_back(log[k].args[0]);
        }
        EXPECT_EQ(results, want.results_read);
        std::vector<uint32_t> want_numbers;
        std::vector<std::vector<uint32_t>> want_boxes;
        for (const models::IssuedQuery& q : want.issued) {
            want_numbers.push_back(q.query_number);
            want_boxes.push_back({Bits(q.box.min.x), Bits(q.box.min.y), Bits(q.box.min.z), Bits(q.box.max.x),
                                  Bits(q.box.max.y), Bits(q.box.max.z), 1});
        }
        EXPECT_EQ(numbers, want_numbers);
        EXPECT_EQ(std::vector<std::vector<uint32_t>>(boxes.begin() + static_cast<std::ptrdiff_t>(first_box), boxes.end()),
                  want_boxes);
    }
    // The glows against the description's model: the canvas's sixteen words of each sprite,
    // and every word changed.
    void Glows(int32_t selector) {
        const std::optional<models::QueryCacheInputs> cache = ModelledCache();
        if (!cache) {
            CallThiscall(kDrawGlows, 0xECECECEC, {frame, static_cast<uint32_t>(selector)});
            return;
        }
        const models::GlowModel want =
            WithLockedItem(*cache, [&] { return models::ModelViewFrameDrawActorGlows(frame, selector, *cache); });
        const GuestSnapshot before = SnapshotView();
        const size_t first_call = log.size();
        CallThiscall(kDrawGlows, 0xECECECEC, {frame, static_cast<uint32_t>(selector)});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.call.writes));
        std::vector<std::vector<uint32_t>> sprites, want_sprites;
        for (size_t k = first_call; k < log.size(); ++k)
            if (log[k].who == "C") sprites.push_back(log[k].args);
        for (const models::GlowSprite& s : want.sprites) want_sprites.push_back({s.words.begin(), s.words.end()});
        EXPECT_EQ(sprites, want_sprites);
    }
    std::vector<Call> DeviceCalls() const { return Calls("D"); }
    std::vector<std::vector<uint32_t>> Sprites() const {
        std::vector<std::vector<uint32_t>> out;
        for (const Call& c : Calls("C")) out.push_back(c.args);
        return out;
    }

    static constexpr uint32_t kZone = 2, kNotInLevel = 99;
    uint32_t device = 0, canvas = 0, viewport = 0, view_actor = 0, level = 0, model = 0, actor_array = 0,
             zone_records = 0, slots = 0, frame = 0, item = 0, item_data = 0, item_room = 0,
             item_room_data = 0;
    bool creation_works = true, pass_at_time_base = false;
    std::vector<double> times;
    size_t next_time = 0;
    std::map<uint32_t, uint32_t> query_results;
    std::set<uint32_t> invalid;
    std::vector<std::vector<uint32_t>> boxes, issues;
    std::vector<uint32_t> actors_made, zone_objects;
};

// A view without a zone, without a zone object, with a device that runs no queries, or a
// frame that holds them off: neither routine touches anything.
TEST_F(QueryCacheTest, GatesLeaveTheViewAlone) {
    MakeItem(4096);
    WriteWords(kSlotGlobal, {3});
    const std::vector<std::pair<uint32_t, uint32_t>> gates = {
        {view_actor + kZoneNumber, 0xFFFFFFFF}, {view_actor + kZoneObject, 0}, {device + 104, 0}, {frame + 28, 1}};
    for (auto [field, value] : gates) {
        const uint32_t saved = ReadGuestU32(field);
        WriteWords(field, {value});
        Update();
        Glows(0);
        EXPECT_TRUE(log.empty()) << std::hex << field;
        EXPECT_EQ(ReadGuestU32(kSlotGlobal), 3u);
        EXPECT_EQ(ReadGuestU32(kTimeFlag), 0u);
        WriteWords(field, {saved});
    }
}

// The results of the current slot's queries: a visible entry's fade raised by the elapsed
// time to 1.0 at most while below the limit, a hidden or older one's lowered and its slot
// -1, freed below the floor; free entries untouched. The block is then copied to the next
// slot's. The time base is read once, under a guard that names nothing.
TEST_F(QueryCacheTest, ResultsMoveTheFadeValues) {
    MakeItem(4096);
    WriteWords(kSlotGlobal, {3});
    WriteWords(kTimeFlag, {0x5A});
    const float dt = F32((100.0625 - 100.0) * kTimeScale);
    struct Row {
        uint32_t actor, slot;
        float fade;
        uint32_t result;  // of its query, when it has one
    };
    const float nan = std::bit_cast<float>(0x7FC00000u);
    std::vector<Row> rows = {
        {0, 3, 0.5f, 1},                   // free
        {0xA1, 3, 0.5f, 1},                // visible
        {0xA2, 3, 0.95f, 1},               // visible near the limit: min(1.0, fade + dt)
        {0xA3, 3, kOne, 1},                // at the limit: kept
        {0xA4, 3, 1.25f, 7},               // above it: kept
        {0xA5, 3, 0.5f, 0},                // hidden
        {0xA6, 3, 0.5f, 0xFFFFFFFE},       // not known yet
        {0xA7, 5, 0.5f, 1},                // an older slot's: no query
        {0xA8, 3, 0.1f, 0},                // below the floor: freed
        {0xA9, 0xFFFFFFFF, kFadeFloor + dt, 1},  // exactly at the floor after: kept
        {0xAA, 3, nan, 1},                 // unordered: not below the limit, kept
    };
    std::mt19937 rng(39);
    std::uniform_real_distribution<float> fade(-0.1f, 1.1f);
    while (rows.size() < 32)
        rows.push_back({0xB0u + static_cast<uint32_t>(rows.size()), rng() % 4 ? 3u : static_cast<uint32_t>(rng() % 8), fade(rng),
                        static_cast<uint32_t>(rng() % 3) - 1});
    std::vector<Call> want_queries;
    for (uint32_t j = 0; j < 32; ++j) {
        const Row& r = rows[j];
        SetEntry(3, j, r.actor, 0x1D000 + j, r.fade, r.slot);
        if (r.actor != 0 && r.slot == 3) {
            query_results[3 * 32 + j + 3800] = r.result;
            want_queries.push_back({"D", 79, {3 * 32 + j + 3800}, 0x13f40f});
        }
    }
    Update();  // each entry and its copy against the model
    EXPECT_EQ(ReadWords(Entry(3, 1), 4), (std::vector<uint32_t>{0xA1, 0x1D001, Bits(F32(0.5 + dt)), 3}));
    EXPECT_EQ(ReadWords(Entry(4, 8), 4), (std::vector<uint32_t>{0, 0x1D008, Bits(F32(static_cast<double>(0.1f) - dt)), 0xFFFFFFFF}));
    EXPECT_EQ(ReadWords(Entry(2, 0), 4), std::vector<uint32_t>(4, kEntryGarbage));
    want_queries.push_back({"D", 75, {0}, 0x13f4a6});  // then the zone's (no) new queries
    want_queries.push_back({"D", 76, {}, 0x13f53a});
    EXPECT_EQ(DeviceCalls(), want_queries);
    // The time base: read first under a guard without a name, then twice more.
    EXPECT_EQ(Calls("time"), (std::vector<Call>{{"time", 2, {kHostGuardHandler, 0}, 0x13f377},
                                                {"time", 0, {}, 0x13f38d},
                                                {"time", 0, {}, 0x13f3a5}}));
    EXPECT_EQ(ReadGuestU8(kTimeFlag), 0x5Bu);
    EXPECT_EQ(std::bit_cast<uint64_t>(ReadGuest<double>(kPreviousTime)), std::bit_cast<uint64_t>(100.125));
    EXPECT_EQ(ReadGuestU32(item + 16), 4096u);  // unlocked
    EXPECT_EQ(ReadGuestU32(kSlotGlobal), 3u);  // the glows advance it, not this

    // A second view: the base is kept; the elapsed time runs from the last reading.
    log.clear();
    WriteWords(kSlotGlobal, {4});
    SetEntry(4, 0, 0xC1, 0, 0.5f, 0xFFFFFFFF);
    Update();
    EXPECT_EQ(Calls("time"), (std::vector<Call>{{"time", 0, {}, 0x13f38d}, {"time", 0, {}, 0x13f3a5}}));
    EXPECT_EQ(ReadWords(Entry(5, 0), 4),
              (std::vector<uint32_t>{0xC1, 0, Bits(F32(0.5 - F32((100.25 - 100.125) * kTimeScale))), 0xFFFFFFFF}));
}

// Fade values at their compares, against the model: a hidden entry whose fade less dt lies
// within half an f32 unit of the floor (the compare reads the stored field, rounded onto
// the floor or off it), a visible one whose fade plus dt lies within half a unit of 1.0
// (float_min's f32 argument), and fades one unit either side of the limit. dt is a few f32
// units of the floor here, so that the sums fall between the f32 values.
TEST_F(QueryCacheTest, FadeValuesAtTheirCompares) {
    SeparatingInputs gen(0x13f270);
    WriteWords(kTimeFlag, {1});
    for (int round = 0; round < 60; ++round) {
        log.clear();
        MakeItem(4096);
        WriteWords(kSlotGlobal, {5});
        WriteGuest<double>(kPreviousTime, 0.0);
        // Hidden entries near the floor: fade + (-dt) within half a unit of it.
        std::pair<float, float> near_floor;
        do near_floor = gen.SumNear(kFadeFloor, gen.Coin());
        while (!(near_floor.second < 0 && near_floor.second > -1e-3f) &&
               !(near_floor.first < 0 && near_floor.first > -1e-3f));
        const float fade = near_floor.second < 0 ? near_floor.first : near_floor.second;
        const float dt = -(near_floor.second < 0 ? near_floor.second : near_floor.first);
        times = {static_cast<double>(dt) / kTimeScale, 300.0};
        next_time = 0;
        ASSERT_EQ(F32(times[0] * kTimeScale), dt);
        for (uint32_t j = 0; j < 32; ++j) SetEntry(5, j, 0, 0x1DD, 0.5f, 0x5A5A);
        SetEntry(5, 0, 0xA1, 1, fade, 5);
        query_results[5 * 32 + 0 + 3800] = 0;
        // Visible entries: fade + dt near 1.0, and fades around the limit.
        const float below_one = F32(1.0 - static_cast<double>(dt));
        for (int k = 0; k < 5; ++k) {
            SetEntry(5, 1 + k, 0xB0 + k, 2 + k, SeparatingInputs::StepF32(below_one, k - 2), 5);
            SetEntry(5, 6 + k, 0xC0 + k, 7 + k, SeparatingInputs::AroundF32(kOne)[k], 5);
        }
        Update();
        if (HasFailure()) FAIL() << "seed " << gen.seed << " round " << round;
    }
}

// One entry's query, entered as the update calls it (eax the actor, ebx the cursor's
// address), against the description's model on random blocks, cursors and gates: the
// entry found or taken, the cursor's skips, the box about the location and the number.
TEST_F(QueryCacheTest, EntryIssueAgainstItsModel) {
    MakeItem(4096);
    const uint32_t cursor = AllocData(4 + 8) + 4;
    std::vector<uint32_t> actors;
    for (uint32_t i = 0; i < 6; ++i) actors.push_back(MakeActor(11 + i));
    SeparatingInputs gen(0x13e110);
    int issued = 0;
    for (int round = 0; round < 400; ++round) {
        log.clear();
        const size_t first_box = boxes.size();
        const uint32_t actor = actors[gen.Index(6)], slot = static_cast<uint32_t>(gen.Index(8));
        const uint32_t block = item_data + 512 * static_cast<uint32_t>(gen.Index(8));
        for (uint32_t c = 0; c < 12; c += 4) WriteFloat(actor + kLocation + c, gen.Ordinary(-4, 14));
        WriteGuestU8(actor + kGlowFlags, gen.Index(8) == 0 ? 0xFB : 0xF4);
        WriteWords(actor + kSprite, {gen.Index(8) == 0 ? 0u : 0x7E070000u});
        WriteGuestU8(actor + 392, gen.Index(8) == 0 ? 0xFF : 0xFE);
        for (uint32_t j = 0; j < 32; ++j) {
            const bool free_entry = gen.Index(3) == 0;
            const uint32_t other = actors[gen.Index(6)];
            const uint32_t near_miss = gen.Coin() ? 0 : 1;  // another actor's address, or one next to it
            SetEntry((block - item_data) / 512, j, free_entry ? 0 : other ^ near_miss, j, 0.25f, 0x5A5A);
        }
        WriteWords(cursor, {static_cast<uint32_t>(gen.Index(34))});
        models::QueryIssueInputs in;
        in.level_actor_index = [](uint32_t level_of, uint32_t a) {
            for (uint32_t i = 0; i < ReadGuestU32(level_of + 44); ++i)
                if (ReadGuestU32(ReadGuestU32(level_of + 40) + 4 * i) == a) return i;
            return 0xFFFFFFFFu;
        };
        const models::QueryIssueModel want = models::ModelActorQueryEntryIssue(actor, cursor, block, slot, in);
        GuestSnapshot before = SnapshotView();
        AddToSnapshot(before, {cursor - 4, 12});
        PrepareCall({frame, block, 0x7777AAAA, slot});
        ctx.eax = actor;
        ctx.ebx = cursor;
        LookupGuestFunction(0x13e110)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 16);
        EXPECT_EQ(ctx.ebx, cursor);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.call.writes));
        std::vector<std::vector<uint32_t>> want_boxes;
        std::vector<uint32_t> numbers, want_numbers;
        if (want.issued) {
            const models::QueryBox& b = want.issued->box;
            want_boxes.push_back({Bits(b.min.x), Bits(b.min.y), Bits(b.min.z), Bits(b.max.x), Bits(b.max.y),
                                  Bits(b.max.z), 1});
            want_numbers.push_back(want.issued->query_number);
            ++issued;
        }
        for (const Call& c : DeviceCalls())
            if (c.slot == 78) numbers.push_back(c.args[0]);
        EXPECT_EQ(std::vector<std::vector<uint32_t>>(boxes.begin() + static_cast<std::ptrdiff_t>(first_box), boxes.end()),
                  want_boxes);
        EXPECT_EQ(numbers, want_numbers);
        if (HasFailure()) FAIL() << "seed " << gen.seed << " round " << round;
    }
    EXPECT_GT(issued, 100);
}

// The time base's guard lets an exception pass without a line of its own.
TEST_F(QueryCacheTest, TimeBaseGuardNamesNothing) {
    MakeItem(4096);
    pass_at_time_base = true;
    Update();
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// New queries go into the next slot's block for the zone's actors in the model's slots,
// then those on its list: an actor keeps its entry or takes the first free one from the
// cursor on (its level index, fade 0); a query per actor reached, twice for one reached
// twice, under the entry's number; actors that do not glow, have no sprite or are
// excluded get none. With slot -1 no result is read and nothing copied.
TEST_F(QueryCacheTest, NewQueriesGoIntoTheNextBlock) {
    MakeItem(4096);
    WriteWords(kSlotGlobal, {0xFFFFFFFF});
    const uint32_t a1 = MakeActor(5), a2 = MakeActor(6), a3 = MakeActor(7), a4 = MakeActor(8), a5 = MakeActor(9),
                   a6 = MakeActor(kNotInLevel), other = MakeActor(10);
    WriteGuestU8(a3 + 392, 0x01);                   // excluded
    WriteGuestU8(a4 + kGlowFlags, 0xFF & ~4);       // no query bit
    WriteWords(a5 + kSprite, {0});                  // no sprite
    WriteWords(zone_records + 20 * kZone + 4, {3});
    WriteWords(slots + 12, {a1, a2, a3, a4, a5, a1, 0, a6});
    const uint32_t heads = AllocData(32), n1 = AllocData(20), n2 = AllocData(20);
    WriteWords(kZoneLists, {heads});
    WriteWords(heads + 4 * kZone, {n1});
    WriteWords(n1 + 12, {a6, n2});
    WriteWords(n2 + 12, {a2, 0});
    for (uint32_t b = 0; b < 8; ++b)
        for (uint32_t j = 0; j < 32; ++j) SetEntry(b, j, 0, 0x1DD, 0.75f, 0x5A5A);
    SetEntry(0, 0, other, 10, 0.75f, 7);
    SetEntry(0, 2, a2, 6, 0.5f, 0xFFFFFFFF);
    // The stack below the caller's holds the fill pattern: the free-entry cursor starts at 0
    // all the same.
    Update();
    const uint32_t dt = Bits(F32((100.0625 - 100.0) * kTimeScale));
    std::vector<std::vector<uint32_t>> want_issues;
    for (uint32_t ret : {0x13f4f4u, 0x13f4f4u, 0x13f4f4u, 0x13f52au, 0x13f52au})
        want_issues.push_back({ret, frame, item_data, dt, 0});
    EXPECT_EQ(issues, want_issues);
    EXPECT_EQ(ReadWords(Entry(0, 0), 4), (std::vector<uint32_t>{other, 10, Bits(0.75f), 7}));
    EXPECT_EQ(ReadWords(Entry(0, 1), 4), (std::vector<uint32_t>{a1, 5, 0, 0}));
    EXPECT_EQ(ReadWords(Entry(0, 2), 4), (std::vector<uint32_t>{a2, 6, Bits(0.5f), 0}));
    EXPECT_EQ(ReadWords(Entry(0, 3), 4), (std::vector<uint32_t>{a6, 0xFFFFFFFF, 0, 0}));
    EXPECT_EQ(ReadWords(Entry(0, 4), 4), (std::vector<uint32_t>{0, 0x1DD, Bits(0.75f), 0x5A5A}));
    auto query = [&](uint32_t number) {
        return std::vector<Call>{{"D", 77, {}, 0x13e237}, {"D", 81, {frame, 0, 0xFF0000FF}, 0x13e24c},
                                 {"D", 78, {number}, 0x13e25f}};
    };
    std::vector<Call> want = {{"D", 75, {0}, 0x13f4a6}};
    for (uint32_t number : {3801u, 3802u, 3801u, 3803u, 3802u})
        for (const Call& c : query(number)) want.push_back(c);
    want.push_back({"D", 76, {}, 0x13f53a});
    std::vector<Call> got = DeviceCalls();
    for (Call& c : got)
        if (c.slot == 81) c.args[1] = 0;  // the box lies on the stack
    EXPECT_EQ(got, want);
    std::vector<std::vector<uint32_t>> want_boxes;
    for (uint32_t a : {a1, a2, a1, a6, a2}) {
        std::vector<uint32_t> box;
        for (uint32_t sign : {0, 1})
            for (uint32_t c = 0; c < 3; ++c) {
                const double v = ReadGuest<float>(a + kLocation + 4 * c);
                box.push_back(Bits(F32(sign ? v + kBoxHalf : v - kBoxHalf)));
            }
        box.push_back(1);
        want_boxes.push_back(box);
    }
    EXPECT_EQ(boxes, want_boxes);
    EXPECT_EQ(Calls("index"), (std::vector<Call>{{"index", level, {a1}, 0x13e1c0}, {"index", level, {a6}, 0x13e1c0}}));
    // Nothing read, nothing copied: the other blocks as they were.
    EXPECT_EQ(ReadWords(Entry(1, 0), 4), (std::vector<uint32_t>{0, 0x1DD, Bits(0.75f), 0x5A5A}));
}

// A full block takes no new entry and issues no query for a new actor; an actor with an
// entry (the last) is still queried. From slot 7 the next block is 0.
TEST_F(QueryCacheTest, FullBlockGetsNoNewEntry) {
    MakeItem(4096);
    WriteWords(kSlotGlobal, {7});
    const uint32_t known = MakeActor(3), fresh = MakeActor(4);
    WriteWords(zone_records + 20 * kZone + 4, {0});
    WriteWords(slots, {fresh, known, 0});
    for (uint32_t j = 0; j < 32; ++j) SetEntry(7, j, 0xF0 + j, j, 2.0f, 0xFFFFFFFF);
    SetEntry(7, 31, known, 3, 2.0f, 0xFFFFFFFF);  // the search's last entry
    Update();
    std::vector<uint32_t> numbers;
    for (const Call& c : DeviceCalls())
        if (c.slot == 78) numbers.push_back(c.args[0]);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{3800 + 31}));
    EXPECT_TRUE(Calls("index").empty());
    EXPECT_EQ(ReadGuestU32(Entry(0, 31) + 12), 0u);

    // Only the last entry free: the new actor takes it.
    log.clear();
    for (uint32_t j = 0; j < 31; ++j) SetEntry(7, j, 0xF0 + j, j, 2.0f, 0xFFFFFFFF);
    SetEntry(7, 31, 0, 0, 2.0f, 0xFFFFFFFF);
    WriteWords(slots, {fresh, 0});
    Update();
    EXPECT_EQ(ReadWords(Entry(0, 31), 4), (std::vector<uint32_t>{fresh, 4, 0, 0}));
    EXPECT_EQ(Calls("D")[Calls("D").size() - 2], (Call{"D", 78, {3800 + 31}, 0x13e25f}));
}

// A zone whose first actor slot is -1 walks no slots (though a glowing actor lies just
// before the slot array), and without the list table at 0x4753f4 no list is walked (though
// the zone's word of a table at 0 names one): the batch opens and closes empty.
TEST_F(QueryCacheTest, NoSlotsAndNoListsIssueNothing) {
    MakeItem(4096);
    WriteWords(kSlotGlobal, {0xFFFFFFFF});
    for (uint32_t j = 0; j < 32; ++j) SetEntry(0, j, 0, 0x1DD, 0.75f, 0x5A5A);  // block 0 free
    const uint32_t before = AllocData(4 * 4) + 4, node = AllocData(20);
    WriteWords(before - 4, {MakeActor(3)});
    WriteWords(model + 300, {before});
    WriteWords(node + 12, {MakeActor(4), 0});
    const uint32_t saved = ReadGuestU32(4 * kZone);
    WriteWords(4 * kZone, {node});
    Update();
    WriteWords(4 * kZone, {saved});
    EXPECT_EQ(DeviceCalls(), (std::vector<Call>{{"D", 75, {0}, 0x13f4a6}, {"D", 76, {}, 0x13f53a}}));
    EXPECT_EQ(ReadWords(Entry(0, 0), 4), (std::vector<uint32_t>{0, 0x1DD, Bits(0.75f), 0x5A5A}));
}

// An evicted item is made again (4,096 bytes, aligned to 8) with every entry's actor word
// cleared and queried into; a creation that gives 0 leaves the view without a device call.
TEST_F(QueryCacheTest, EvictedItemIsMadeAgainEmpty) {
    WriteWords(kSlotGlobal, {1});
    const uint32_t a = MakeActor(4);
    WriteWords(zone_records + 20 * kZone + 4, {0});
    WriteWords(slots, {a, 0});
    Update();
    const std::vector<Call> cache = Calls({"get", "create"});
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache[0].slot, 0x3855d0u);
    EXPECT_EQ(cache[0].ret, 0x13f2f0u);
    EXPECT_EQ(cache[1], (Call{"create", 0x3855d0, {39, 0, cache[0].args[2], 4096, 8, 0}, 0x13f31a}));
    EXPECT_EQ(cache[0].args, (std::vector<uint32_t>{39, 0, cache[0].args[2], 8}));
    for (uint32_t e = 0; e < 256; ++e) {
        if (e == 64) continue;  // block 2, entry 0: the new query's
        EXPECT_EQ(ReadWords(item_data + 16 * e, 4), (std::vector<uint32_t>{0, kEntryGarbage, kEntryGarbage, kEntryGarbage}))
            << e;
    }
    EXPECT_EQ(ReadWords(Entry(2, 0), 4), (std::vector<uint32_t>{a, 4, 0, 2}));
    EXPECT_EQ(ReadGuestU32(item + 16), 4096u);

    log.clear();
    item = 0;
    creation_works = false;
    Update();
    Glows(0);
    EXPECT_EQ(Calls({"get", "create"}).size(), 4u);
    EXPECT_TRUE(DeviceCalls().empty());
    EXPECT_TRUE(Calls("time").empty());
    EXPECT_EQ(ReadGuestU32(kSlotGlobal), 1u);
}

// Item 39 made first by the view tree pass (its sprite table, 384 bytes) or any block that
// ends less than 4,096 bytes past the data: unlocked again, the view skipped by both
// routines (no time read, no device call, the block index kept).
TEST_F(QueryCacheTest, ShortItemSkipsTheView) {
    WriteWords(kSlotGlobal, {2});
    for (uint32_t size : {384u, 4092u, 4096u}) {
        log.clear();
        MakeItem(size);
        Update();
        Glows(0);
        const bool runs = size == 4096;
        EXPECT_EQ(!DeviceCalls().empty(), runs) << size;
        EXPECT_EQ(!Calls("time").empty(), runs) << size;
        EXPECT_EQ(ReadGuestU32(item + 16), size) << size;
        EXPECT_EQ(ReadGuestU32(item_data), kEntryGarbage) << size;
        EXPECT_EQ(ReadGuestU32(kSlotGlobal), runs ? 3u : 2u) << size;
        WriteWords(kSlotGlobal, {2});
    }
}

// A block index outside -1 .. 7 is taken as -1: no result read, nothing copied, queries
// into block 0, no glow drawn, and the index becomes 0.
TEST_F(QueryCacheTest, BlockIndexOutsideItsRange) {
    const uint32_t a = MakeActor(4);
    WriteWords(zone_records + 20 * kZone + 4, {0});
    WriteWords(slots, {a, 0});
    for (uint32_t index : {0xFFFFFFFBu, 8u, 0x80000000u}) {
        log.clear();
        MakeItem(4096);
        for (uint32_t b = 0; b < 8; ++b) SetEntry(b, 0, a, 4, 0.5f, b);
        WriteWords(kSlotGlobal, {index});
        Update();
        std::vector<uint32_t> slots_called;
        for (const Call& c : DeviceCalls()) slots_called.push_back(c.slot);
        EXPECT_EQ(slots_called, (std::vector<uint32_t>{75, 77, 81, 78, 76})) << index;
        EXPECT_EQ(ReadWords(Entry(0, 0), 4), (std::vector<uint32_t>{a, 4, Bits(0.5f), 0})) << index;
        EXPECT_EQ(ReadWords(Entry(1, 0), 4), (std::vector<uint32_t>{a, 4, Bits(0.5f), 1})) << index;
        WriteWords(kSlotGlobal, {index});
        Glows(0);
        EXPECT_TRUE(Sprites().empty());
        EXPECT_EQ(ReadGuestU32(kSlotGlobal), 0u) << index;
    }
}

using GlowTest = QueryCacheTest;

// A freshly made item draws nothing: each entry of the current block gets slot -1, the
// other blocks' entries only their cleared actor word; the index advances, -1 and 7 to 0.
TEST_F(GlowTest, FreshItemRejectsTheCurrentBlock) {
    for (int32_t g : {-1, 0, 3, 7}) {
        log.clear();
        item = 0;
        WriteWords(kSlotGlobal, {static_cast<uint32_t>(g)});
        Glows(0);
        EXPECT_EQ(Calls("create").size(), 1u);
        for (uint32_t b = 0; b < 8; ++b)
            for (uint32_t j = 0; j < 32; ++j)
                ASSERT_EQ(ReadWords(Entry(b, j), 4),
                          (std::vector<uint32_t>{0, kEntryGarbage, kEntryGarbage,
                                                 static_cast<int32_t>(b) == g ? 0xFFFFFFFF : kEntryGarbage}))
                    << g << " " << b << " " << j;
        EXPECT_TRUE(Sprites().empty());
        EXPECT_EQ(ReadGuestU32(kSlotGlobal), static_cast<uint32_t>((g + 1) % 8));
        EXPECT_EQ(ReadGuestU32(item + 16), 4096u);
    }
}

// Stale entries (no actor, an index outside the level's array, another actor at the
// index) get slot -1, as do the actors the zone selector turns away: a selector K > 0
// takes zone K only, 0 every zone (zone 0 too), -K every zone but K. Index 0 is inside the
// array.
TEST_F(GlowTest, StaleEntriesAndTheZoneSelector) {
    const uint32_t in2 = MakeActor(4), in3 = MakeActor(5), also2 = MakeActor(6), moved = MakeActor(7),
                   first = MakeActor(0), in0 = MakeActor(8);
    WriteGuestU8(in3 + kZoneByte, 3);
    WriteGuestU8(in0 + kZoneByte, 0);  // 0 takes zone 0 too
    struct Row {
        int32_t selector;
        std::vector<uint32_t> drawn;
    };
    for (const Row& r : std::vector<Row>{{2, {in2, also2, first}}, {3, {in3}}, {0, {in2, in3, also2, first, in0}},
                                         {-2, {in3, in0}}, {-3, {in2, also2, first, in0}}, {300, {}},
                                         {-300, {in2, in3, also2, first, in0}}}) {
        log.clear();
        MakeItem(4096);
        WriteWords(kSlotGlobal, {5});
        SetEntry(5, 0, 0, 4, 0.5f, 0x77);
        SetEntry(5, 1, in2, 0xFFFFFFFF, 0.5f, 0x77);
        SetEntry(5, 2, in2, 40, 0.5f, 0x77);  // the level's count
        SetEntry(5, 3, moved, 4, 0.5f, 0x77);
        SetEntry(5, 4, in2, 4, 0.5f, 0x77);
        SetEntry(5, 5, in3, 5, 0.5f, 0x77);
        SetEntry(5, 6, also2, 6, 0.5f, 0x77);
        SetEntry(5, 7, first, 0, 0.5f, 0x77);
        SetEntry(5, 8, in0, 8, 0.5f, 0x77);
        Glows(r.selector);
        std::vector<uint32_t> drawn;
        for (const auto& sprite : Sprites()) drawn.push_back(sprite[0] - 0x7E070000);
        std::vector<uint32_t> want;
        for (uint32_t a : r.drawn) want.push_back(ReadGuestU32(a + kSprite) - 0x7E070000);
        EXPECT_EQ(drawn, want) << r.selector;
        const uint32_t actors[] = {0, in2, in2, moved, in2, in3, also2, first, in0};
        for (uint32_t j = 0; j < 9; ++j) {
            const bool kept = j >= 4 && std::count(r.drawn.begin(), r.drawn.end(), actors[j]) != 0;
            EXPECT_EQ(ReadGuestU32(Entry(5, j) + 12), kept ? 0x77u : 0xFFFFFFFFu) << r.selector << " " << j;
        }
    }
}

// An actor at or behind the near limit (or at an unordered depth) is skipped with its
// entry unchanged; one that is not valid is reported (line 2979) and still drawn.
TEST_F(GlowTest, NearLimitAndValidity) {
    const uint32_t a = MakeActor(4);
    struct Row {
        float z;
        bool valid, drawn;
    };
    const float above = std::nextafter(kOne, 2.0f);
    for (const Row& r : std::vector<Row>{{kOne, true, false}, {above, true, true},
                                         {std::bit_cast<float>(0x7FC00000u), true, false}, {5.0f, false, true}}) {
        log.clear();
        asserts.clear();
        MakeItem(4096);
        WriteWords(kSlotGlobal, {0});
        WriteFloat(frame + 60, 0.0f);
        WriteFloat(a + kLocation + 8, r.z);
        if (!r.valid) invalid.insert(a);
        SetEntry(0, 0, a, 4, 0.5f, 0x66);
        Glows(0);
        EXPECT_EQ(Sprites().size(), r.drawn ? 1u : 0u) << r.z;
        EXPECT_EQ(ReadWords(Entry(0, 0), 4), (std::vector<uint32_t>{a, 4, Bits(0.5f), 0x66}));
        EXPECT_EQ(Calls("valid"), (std::vector<Call>{{"valid", a, {}, 0x13f6a8}}));
        ASSERT_EQ(asserts.size(), r.valid ? 0u : 1u);
        if (!r.valid) {
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x25ad7c, 0x25ad10, 2979}));
            EXPECT_EQ(asserts[0].return_address, 0x13f6c3u);
        }
        invalid.clear();
    }
}

// The main sprite against its formula on random actors and views: the hue's colour
// (k1 x (85 - H), k1 x H, 0 and so on) whitened, the projection, size R and half size,
// the fade value as strength. Hue 0, 85, 86, 170, 171 and 255 are among them.
TEST_F(GlowTest, SpriteFollowsItsFormula) {
    const uint32_t a = MakeActor(4);
    std::mt19937 rng(1003);
    SeparatingInputs separating(0x13f550);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const uint32_t edges[] = {0, 85, 86, 170, 171, 255};
    for (int i = 0; i < 2000; ++i) {
        log.clear();
        MakeItem(4096);
        WriteWords(kSlotGlobal, {6});
        const uint32_t hue = i < 6 ? edges[i] : rng() % 256, whiteness = rng() % 256;
        const float px = 64.0f * unit(rng) - 32.0f, py = 64.0f * unit(rng) - 32.0f, pz = 1.0f + 100.0f * unit(rng);
        WriteFloat(a + kLocation, F32(px + 0.5));
        WriteFloat(a + kLocation + 4, F32(py - 0.25));
        WriteFloat(a + kLocation + 8, F32(pz + 0.125));
        float factor = 10.0f * unit(rng), fade = unit(rng), projection = 50.0f + 400.0f * unit(rng);
        if (i >= 1700) {
            // The strength E+8 x Q within half an f32 unit of a boundary: P.z is 1, so Q is
            // the projection factor itself.
            WriteFloat(a + kLocation + 8, 1.125f);
            const float boundary = separating.Ordinary(-3, 3);
            const bool below = separating.Coin();
            std::tie(fade, projection) = separating.ProductNear(boundary, below);
        }
        const int32_t width = 100 + static_cast<int32_t>(rng() % 1000);
        WriteGuestU8(a + kHue, static_cast<uint8_t>(hue));
        WriteGuestU8(a + kWhiteness, static_cast<uint8_t>(whiteness));
        WriteFloat(a + kSpriteSize, factor);
        WriteWords(frame + 168, {static_cast<uint32_t>(width)});
        WriteFloat(frame + 220, projection);
        SetEntry(6, 9, a, 4, fade, 6);
        Glows(0);
        ASSERT_FALSE(HasFailure()) << i << " hue " << hue;
        ASSERT_EQ(Sprites().size(), 1u);
        ASSERT_EQ(Calls("C")[0].ret, 0x13fae7u);
    }
    // The description's hue rows, drawn: 85 gives (0, 85 k1, 0), 170 (0, 0, 85 k1), 0 and
    // 255 red scaled by 85 k1 (blue 0); 171 the first that takes k2. No whitening
    // (whiteness 0) and strength 1 (fade 1/16 at Q = 160 / 10), so the canvas gets the hue's
    // colour itself.
    const float k85 = F32(85.0 * kHueScale);
    struct HueRow {
        uint32_t hue;
        std::array<float, 3> colour;
    };
    for (const HueRow& r : std::vector<HueRow>{{85, {0.0f, k85, 0.0f}},
                                               {170, {0.0f, 0.0f, k85}},
                                               {0, {k85, 0.0f, 0.0f}},
                                               {255, {k85, 0.0f, 0.0f}},
                                               {171, {kHueScale, 0.0f, F32(84.0 * kHueBlueScale)}}}) {
        log.clear();
        MakeItem(4096);
        WriteWords(kSlotGlobal, {6});
        WriteFloat(a + kLocation, 0.5f);
        WriteFloat(a + kLocation + 4, -0.25f);
        WriteFloat(a + kLocation + 8, 10.125f);
        WriteFloat(frame + 220, 160.0f);
        WriteGuestU8(a + kHue, static_cast<uint8_t>(r.hue));
        WriteGuestU8(a + kWhiteness, 0);
        SetEntry(6, 0, a, 4, 0.0625f, 6);
        Glows(0);
        const std::vector<std::vector<uint32_t>> sprites = Sprites();
        ASSERT_EQ(sprites.size(), 1u) << r.hue;
        EXPECT_EQ((std::vector<uint32_t>(sprites[0].begin() + 7, sprites[0].begin() + 11)),
                  (std::vector<uint32_t>{Bits(r.colour[0]), Bits(r.colour[1]), Bits(r.colour[2]), 0}))
            << r.hue;
    }
}

// The flare chain: up to twelve flares (a 0 texture ends it; the field after the twelfth
// is not a texture), each at f along the line to the canvas centre with size s; dropped
// whole when the first lies outside the canvas inset by the half size and the margin
// (equal is inside), the main sprite drawn either way. The margin's inset (width -
// height) / 2 truncates toward zero on a view taller than wide.
TEST_F(GlowTest, FlareChain) {
    const uint32_t a = MakeActor(4);
    const uint32_t zone = ReadGuestU32(a + kZoneObject);
    WriteFloat(a + kSpriteSize, 64.0f);  // R = k x 64 x 512 = 56.25 exactly, h = 27.9052734375
    WriteFloat(a + kLocation, 0.5f);     // at the view's centre (300, 200)
    WriteFloat(a + kLocation + 4, -0.25f);
    WriteFloat(a + kLocation + 8, 10.125f);
    WriteGuestU8(a + kGlowFlags, 0xFF);
    const float size = 56.25f, half = 27.9052734375f;
    ASSERT_EQ(F32(static_cast<double>(kSizeScale) * 64.0 * 512), size);
    ASSERT_EQ(F32(static_cast<double>(kHalf) * size), half);
    struct Row {
        const char* what;
        uint32_t textures;
        bool flag;
        float f0;
        float right, bottom;
        int32_t height, canvas_width, canvas_height;
        uint32_t flares;
    };
    // x = 300, y = 200; fx = 300 - f (cx - 300), fy = 200 - f (cy - 200) with the canvas
    // centre (cx, cy); the 512 x 448 view's margin is k (R - 32).
    const float m = F32(static_cast<double>(kHalf) * (56.25 - 32));
    const std::vector<Row> rows = {
        {"twelve", 12, true, 0.5f, 640.0f, 480.0f, 448, 640, 480, 12},
        {"three", 3, true, 0.5f, 640.0f, 480.0f, 448, 640, 480, 3},
        {"none", 0, true, 0.5f, 640.0f, 480.0f, 448, 640, 480, 0},
        {"flag clear", 12, false, 0.5f, 640.0f, 480.0f, 448, 640, 480, 0},
        {"left of h", 12, true, 13.625f, 640.0f, 480.0f, 448, 640, 400, 0},                // fx = 27.5
        {"at h", 12, true, (300.0f - half) / 20.0f, 640.0f, 480.0f, 448, 640, 400, 12},    // fx = h
        {"above m", 12, true, 0.5f, 640.0f, 480.0f, 448, 600, 1200, 0},                    // fy = 0
        {"right edge", 12, true, 0.5f, 290.0f + half, 480.0f, 448, 640, 480, 12},          // right - h = fx
        {"past right", 12, true, 0.5f, std::nextafter(290.0f + half, 0.0f), 480.0f, 448, 640, 480, 0},
        {"bottom edge", 12, true, 0.5f, 640.0f, 180.0f + m, 448, 640, 480, 12},
        {"past bottom", 12, true, 0.5f, 640.0f, std::nextafter(180.0f + m, 0.0f), 448, 640, 480, 0},
        // 512 x 701: the inset is -94 (not -95), m = k (56.25 + 94) = 74.54, and fy = 75.
        {"tall view", 12, true, 0.5f, 640.0f, 480.0f, 701, 640, 900, 12},
    };
    ASSERT_EQ(290.0f + half - half, 290.0f);
    ASSERT_EQ(300.0f - (300.0f - half) / 20.0f * 20.0f, half);
    for (const Row& r : rows) {
        log.clear();
        MakeItem(4096);
        WriteWords(kSlotGlobal, {1});
        WriteWords(frame + 172, {static_cast<uint32_t>(r.height)});
        WriteWords(canvas + 96, {static_cast<uint32_t>(r.canvas_width), static_cast<uint32_t>(r.canvas_height)});
        WriteFloat(canvas + 60, r.right);
        WriteFloat(canvas + 64, r.bottom);
        WriteGuestU8(a + kGlowFlags, r.flag ? 0xFF : 0xF7);
        for (uint32_t i = 0; i < 12; ++i) {
            WriteWords(zone + 1320 + 4 * i, {i < r.textures ? 0xF1A00000 + i : 0});
            WriteFloat(zone + 1368 + 4 * i, i == 0 ? r.f0 : 0.25f * i - 1.0f);
            WriteFloat(zone + 1416 + 4 * i, 0.5f + 0.125f * i);
        }
        SetEntry(1, 0, a, 4, 0.75f, 1);
        Glows(0);  // against the model, sprite by sprite
        const std::vector<std::vector<uint32_t>> sprites = Sprites();
        ASSERT_EQ(sprites.size(), r.flares + 1u) << r.what;
        for (uint32_t i = 0; i < r.flares; ++i) EXPECT_EQ(sprites[i][0], 0xF1A00000 + i) << r.what;
        EXPECT_EQ(sprites.back()[0], 0x7E070004u);
        EXPECT_EQ(sprites.back()[3], Bits(size));
        std::vector<uint32_t> returns;
        for (const Call& c : Calls("C")) returns.push_back(c.ret);
        std::vector<uint32_t> want_returns(r.flares, 0x13f9f6);
        want_returns.push_back(0x13fae7);
        EXPECT_EQ(returns, want_returns) << r.what;
    }
    // The tall view's row is on the edge: with the inset floored it would drop the chain.
    ASSERT_LT(75.0, static_cast<double>(kHalf) * (56.25 + 95));
    ASSERT_GE(75.0, static_cast<double>(kHalf) * (56.25 + 94));
}

// The half size, the margin and the flare centre are stored nowhere: the first flare's test
// and the flare's corner take them unrounded. A screen point on the half size (or the
// margin) rounded to f32, which lies below the unrounded value, drops the chain; a flare
// centre whose rounding would move its corner by a bit is drawn where the unrounded one
// puts it. The factor gives R = 56.25099..., off the float grid, with h and m a bit above
// their roundings; R itself is rounded only where it is pushed.
TEST_F(GlowTest, TheFlareTestAndTheFlaresTakeTheirValuesUnrounded) {
    const uint32_t a = MakeActor(4);
    const uint32_t zone = ReadGuestU32(a + kZoneObject);
    const float factor = 64.00112915039062f;
    WriteFloat(a + kSpriteSize, factor);
    WriteFloat(a + kLocation + 8, 10.125f);  // P.z = 10, Q = 16
    WriteGuestU8(a + kGlowFlags, 0xFF);
    const double size = static_cast<double>(kSizeScale) * factor * 512;
    const double half = static_cast<double>(kHalf) * size, margin = static_cast<double>(kHalf) * (size - 32.0);
    ASSERT_GT(half, static_cast<double>(F32(half)));
    ASSERT_GT(margin, static_cast<double>(F32(margin)));
    // Rounded first, R would give the flare another size.
    ASSERT_NE(Bits(F32(kFlareScale * (static_cast<double>(F32(size)) * 0.5))), Bits(F32(kFlareScale * (size * 0.5))));
    struct Row {
        const char* what;
        float centre_x, centre_y, location_x, location_y, f0;
        bool drops;
    };
    const std::vector<Row> rows = {
        {"x on the rounded half size", F32(half), 200.0f, 0.5f, -0.25f, 0.0f, true},
        {"y on the rounded margin", 300.0f, F32(margin), 0.5f, -0.25f, 0.0f, true},
        {"a centre off the float grid", 300.0f, 200.0f, 0.6000076532363892f, -0.049993325024843216f, 0.3f, false},
    };
    for (const Row& r : rows) {
        log.clear();
        MakeItem(4096);
        WriteWords(kSlotGlobal, {2});
        WriteFloat(frame + 200, r.centre_x);
        WriteFloat(frame + 204, r.centre_y);
        WriteFloat(a + kLocation, r.location_x);
        WriteFloat(a + kLocation + 4, r.location_y);
        WriteWords(zone + 1320, {0xF1A00000, 0});
        WriteFloat(zone + 1368, r.f0);
        WriteFloat(zone + 1416, 0.5f);
        SetEntry(2, 0, a, 4, 0.75f, 2);
        Glows(0);
        const double px = F32(static_cast<double>(r.location_x) - 0.5), py = F32(static_cast<double>(r.location_y) + 0.25);
        const double x = r.centre_x + 16.0 * px, y = r.centre_y + 16.0 * py;
        const double fx = x - r.f0 * (320.0 - x), fy = y - r.f0 * (240.0 - y);
        ASSERT_EQ(fx < half || fy < margin, r.drops) << r.what;
        if (!r.drops) {
            // Rounded, the centre would move the corner by a bit.
            const double h2 = static_cast<double>(kHalf) * F32(kFlareScale * (size * 0.5));
            ASSERT_NE(Bits(F32(fx - h2)), Bits(F32(F32(fx) - h2))) << r.what;
            ASSERT_NE(Bits(F32(fy - h2)), Bits(F32(F32(fy) - h2))) << r.what;
        }
        EXPECT_EQ(Sprites().size(), r.drops ? 1u : 2u) << r.what;  // each against the model
    }
}

// ---- the zone surface elements ----

constexpr uint32_t kPattern = 0xA5A5A5A5;  // marks the descriptor's words left as they were

class SurfaceTest : public LeavesTest {
protected:
    void SetUp() override {
        LeavesTest::SetUp();
        device = MakeObject("D", 64, {{86, 4}, {93, 1}, {96, 1}, {98, 10}});
        own = MakeObject("own", 200, {{31, 2}, {22, 5}, {23, 1}});
        standin = MakeObject("standin", 200, {{31, 2}, {22, 5}, {23, 1}});
        fallback = MakeObject("default", 200, {{31, 2}, {22, 5}, {23, 1}});
        viewport = AllocData(256);
        view_actor = AllocData(2600);
        level = AllocData(256);
        world = AllocData(1700);
        model = AllocData(2000);
        lightmaps = AllocData(20 * 4);
        streams = AllocData(4 * 8);
        frame = AllocData(400);
        texture = AllocData(16);
        element = AllocData(32);
        WriteWords(viewport + 48, {view_actor});
        WriteWords(viewport + 92, {device});
        WriteWords(viewport + 200, {0x7A200, 0x7A204});
        WriteWords(level + 40, {AllocData(16), 1});
        WriteWords(ReadGuestU32(level + 40), {world});
        WriteWords(level + 140, {model});
        WriteWords(world + 1652, {fallback});
        WriteFloat(world + 1496, 12.625f);  // the pan time
        WriteWords(model + 332, {0});       // zone 0 has no zone actor
        WriteWords(model + 1868, {lightmaps});
        WriteWords(model + 1896, {streams});
        for (uint32_t i = 0; i < 8; ++i) WriteWords(streams + 4 * i, {0x57E0 + i});
        for (uint32_t i = 0; i < 20; ++i) WriteWords(lightmaps + 4 * i, {0x119A0 + i});
        WriteWords(frame, {viewport, level});
        WriteWords(texture + 4, {256, 128});
        answer = [this](const Call& c, GuestContext*) -> uint32_t {
            if (c.slot == 22 && c.who != "D") {
                WriteFloat(c.args[0] + 40, info_scale[0]);
                WriteFloat(c.args[0] + 44, info_scale[1]);
                WriteWords(c.args[0] + 96, {texture});
            }
            if (c.who == "D" && c.slot == 98) descriptor_at_draw = ReadWords(c.args[1], 54);
            if (c.who == "D" && c.slot == 86 && c.args[1] != 0) matrices.push_back(ReadWords(c.args[1], 16));
            return 0;
        };
    }
    uint32_t device = 0, own = 0, standin = 0, fallback = 0, viewport = 0, view_actor = 0, level = 0, world = 0,
             model = 0, lightmaps = 0, streams = 0, frame = 0, texture = 0, element = 0;
    float info_scale[2] = {1.5f, 0.75f};
    std::vector<uint32_t> descriptor_at_draw;
    std::vector<std::vector<uint32_t>> matrices;
};

// The element's draw, step by step, for each material (none: the world's default without
// slot 31; its own; its own with a stand-in at +156, which fills and releases the info),
// with and without the lightmap path (view mode 5 and a lightmap index) and panning; the
// descriptor as the device sees it, its other words left as they were.
TEST_F(SurfaceTest, ElementDrawFollowsItsSteps) {
    enum Material { kNone, kOwn, kStandIn };
    for (Material material : {kNone, kOwn, kStandIn}) {
        for (int light = 0; light < 3; ++light) {
            for (uint32_t pan : {0u, 0x200u, 0x400u, 0x600u}) {
                log.clear();
                matrices.clear();
                const bool lit = light == 0;
                WriteWords(view_actor + 2524, {light == 2 ? 4u : 5u});
                WriteWords(own + 156, {material == kStandIn ? standin : 0});
                const uint32_t flags = 0x00A00041 | pan;
                WriteWords(element, {material == kNone ? 0 : own, light == 1 ? 0xFFFFFFFF : 2, 5, 0, flags});
                WriteGuestU16(element + 20, 0x1234);
                WriteGuestU16(element + 22, 0x5678);
                WriteGuestU16(element + 24, 0x9ABC);
                WriteGuestU16(element + 26, 0xDEF0);
                WriteWords(element + 28, {0x1C0DE});
                CallThiscall(kDrawElement, 0xD0B1EC7, {frame, element, 0xFFFF0017});
                const std::vector<Call> draw = Calls("D");
                ASSERT_FALSE(draw.empty());
                uint32_t descriptor = 0;
                for (const Call& c : draw)
                    if (c.slot == 98) descriptor = c.args[1];
                const uint32_t info = descriptor + 216;
                const std::string filler = material == kNone ? "default" : material == kOwn ? "own" : "standin";
                std::vector<Call> want;
                if (material == kNone) {
                    want.push_back({"cast", 0, {level}, 0x13fe52});
                } else {
                    want.push_back({"own", 31, {0x7A200, 0x7A204}, 0x13fe3a});
                }
                want.push_back({"realloc", 1, {descriptor + 52, 0, 0}, 0x13fe8e});
                want.push_back({filler, 22, {info, 0x7A200, 0x7A204, 0xFFFFFFFF, device}, 0x13ff9c});
                if (pan != 0) {
                    want.push_back({"cast", 0, {level}, 0x13fbd6});
                    want.push_back({"D", 86, {0, 0, 0, 0xFFFFFFFF}, 0x13fd3a});
                }
                want.push_back({"D", 93, {0x57E5}, 0x13ffc4});
                want.push_back({"D", 96, {0x1C0DE}, 0x13ffd3});
                want.push_back({"D", 98, {0, descriptor, flags | (lit ? 0x1000000u : 0u), 0x9ABC, 0xDEF0, 0x5678,
                                          0x1234, 11, 11, 17},
                                0x14000a});
                want.push_back({filler, 23, {info}, 0x14001e});
                if (pan != 0) want.push_back({"D", 86, {0, 0, 0, 0xFFFFFFFF}, 0x140039});
                want.push_back({"lazy", 0x23f0fc, {descriptor + 32}, 0x140047});
                std::vector<Call> got = Calls({"cast", "own", "standin", "default", "realloc", "D", "lazy"});
                for (Call& c : got)
                    if (c.who == "D" && c.slot == 86 && c.ret == 0x13fd3a) c.args[1] = 0;  // the matrix on the stack
                EXPECT_EQ(got, want) << material << " " << light << " " << pan;
                // The descriptor. The words the routine leaves as they were still hold the
                // fill pattern the call's frame got (kPattern marks them here); +156 keeps
                // its pattern bits but bits 2-4.
                const std::vector<uint32_t>& d = descriptor_at_draw;
                ASSERT_EQ(d.size(), 54u);
                std::vector<uint32_t> w(54, kPattern);
                w[0] = info;
                w[1] = lit ? descriptor + 64 : 0;
                w[2] = w[3] = 0;
                w[8] = 0x23f0fc;
                for (int i = 9; i <= 15; ++i) w[i] = 0;
                if (lit) {
                    const uint32_t r = 0x119A0 + 10;  // lightmap record 2's five words
                    w[4] = r + 4, w[5] = r, w[6] = r + 1, w[16] = 0, w[17] = r + 2, w[18] = r + 3, w[25] = 133;
                    w[28] = r, w[29] = r + 1, w[32] = 1, w[33] = 0, w[40] = descriptor + 16;
                }
                auto pattern = [](uint32_t v) { return (v & ~0x003F3F3Eu) == 0x7D808081u; };
                for (uint32_t i = 0; i < 54; ++i) {
                    if (lit && i == 39) {
                        EXPECT_TRUE(pattern(d[i]) && (d[i] & 0x1cu) == 0) << i << " " << std::hex << d[i];
                    } else if (lit && i == 52) {
                        EXPECT_TRUE((d[i] & 0xFFFFu) == 0x0101 && pattern((d[i] & 0xFFFF0000u) | 0x8081u))
                            << i << " " << std::hex << d[i];
                    } else if (w[i] == kPattern) {
                        EXPECT_TRUE(pattern(d[i])) << i << " " << std::hex << d[i];
                    } else {
                        EXPECT_EQ(d[i], w[i]) << i;
                    }
                }
                if (HasFailure()) FAIL() << material << " " << light << " " << pan;
            }
        }
    }
}

// The pan matrix against its formula on random elements: identity, with row 2 holding
// The matrix handed to the device against the description's model (u = k2 x (trunc(k1 x
// (T x s)) AND 0x3ffff) x (c / (U scale x width)) and the same for v, s the zone actor's
// speed or 1.0 without one, the texture's sizes unsigned), nothing written in the records
// it reads. Without a pan flag nothing is called.
TEST_F(SurfaceTest, PanMatrixFollowsItsDescription) {
    const uint32_t zone_actor = AllocData(1300), info = AllocData(152);
    WriteWords(info + 96, {texture});
    WriteWords(element + 12, {7});
    std::mt19937 rng(0x3ffff);
    SeparatingInputs gen(0x13fb70);
    std::uniform_real_distribution<float> wide(-60000.0f, 60000.0f), scale(0.01f, 8.0f);
    for (int i = 0; i < 2300; ++i) {
        log.clear();
        matrices.clear();
        const uint32_t flags = (i % 3 + 1) << 9 | 0x41;
        bool has_zone = i % 4 != 0;
        float t = wide(rng), su = wide(rng) / 1000.0f, sv = wide(rng) / 1000.0f;
        if (i >= 2000) {
            // T x s within half an f32 unit of a multiple of 8, whose product with the step
            // (23.375) is a whole number: rounded, the truncation would give one step more.
            has_zone = true;
            const float boundary = 8.0f * static_cast<float>(1 + gen.Index(4000));
            const bool below = gen.Coin();
            std::tie(t, su) = gen.ProductNear(boundary, below);
            sv = su;
        }
        const float scale_u = scale(rng), scale_v = scale(rng);
        const uint32_t width = i % 5 == 0 ? 0x80000000u + (rng() % 1000) : 1 + rng() % 4096;
        const uint32_t height = i % 7 == 0 ? 0xFFFFFF00u : 1 + rng() % 4096;
        WriteFloat(world + 1496, t);
        WriteFloat(zone_actor + 1232, su);
        WriteFloat(zone_actor + 1236, sv);
        WriteWords(model + 332 + 24 * 7, {has_zone ? zone_actor : 0});
        WriteWords(element + 16, {flags});
        WriteFloat(info + 40, scale_u);
        WriteFloat(info + 44, scale_v);
        WriteWords(texture + 4, {width, height});
        const models::PanModel want = models::ModelSurfaceElementApplyPan(frame, element, info, {world});
        const GuestSnapshot before = SnapshotGuest({{element, 32}, {info, 152}, {texture, 16}, {zone_actor, 1300},
                                                    {world, 1700}, {model, 2000}, {frame, 400}, {level, 256}});
        CallThiscall(kApplyPan, 0xD0B1EC7, {frame, element, info});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.call.writes));
        ASSERT_TRUE(want.matrix.has_value());
        std::vector<uint32_t> words;
        for (float f : *want.matrix) words.push_back(Bits(f));
        ASSERT_EQ(matrices, (std::vector<std::vector<uint32_t>>{words})) << i;
    }
    log.clear();
    WriteWords(element + 16, {0xFFFFF9FF});
    EXPECT_FALSE(models::ModelSurfaceElementApplyPan(frame, element, info, {world}).matrix.has_value());
    CallThiscall(kApplyPan, 0xD0B1EC7, {frame, element, info});
    EXPECT_TRUE(log.empty());
}

// The array destructor at 0x13fd50: the count checked (line 502 for a negative one), every
// element removed with size 4, the storage freed, the record zeroed, each call returning
// at the array header's layout.
TEST_F(SurfaceTest, ArrayDestructorCopy) {
    for (uint32_t count : {3u, 0xFFFFFFFFu}) {
        log.clear();
        asserts.clear();
        allocator_calls.clear();
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {16, 0});
        const uint32_t data = allocator_calls.back().result;
        const uint32_t array = MakeArray(data, count, 4);
        CallThiscall(kDestroyArray, array, {});
        EXPECT_EQ(Calls("remove"), (std::vector<Call>{{"remove", 0, {array, 0, count, 4}, 0x13fdbc}}));
        EXPECT_EQ(allocator_calls.back().slot, 2);
        EXPECT_EQ(allocator_calls.back().block, data);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_EQ(asserts.size(), count == 3 ? 0u : 1u);
        if (count != 3) {
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
            EXPECT_EQ(asserts[0].return_address, 0x13fd91u);
        }
    }
}

}  // namespace TW_TEST_FILE_ID
