// The geometry build's first stages: the clock against its formula; the node-zone records,
// the zone count and the batches on a small fabricated model; the zone entries and vertex
// groups in the cases the game's own log lines describe and against the assignment
// evaluated here on random zones; the group objects.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "geometry_build_driver_model.h"
#include "geometry_fixture.h"

namespace TW_TEST_FILE_ID {

namespace geo = guest::lighting::geometry;

// CounterNow takes no arguments, so a test hands it the count through this variable and must set
// it before the clock is read.
uint64_t g_counter = 0;
uint64_t CounterNow() { return g_counter; }

// ---------------------------------------------------------------------------
// The clock

class BuildClockTest : public GeometryFixture {
protected:
    // The override lives outside the fixture object and would stay set for tests that run later,
    // so it is taken back here before the base fixture is torn down.
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        GeometryFixture::TearDown();
    }
};

// Checks the path taken when the word at 0x2c5180 is not zero: the clock reads the cycle counter,
// and the tick clock is left alone.
TEST_F(BuildClockTest, CycleCounterHalvesUnsignedTimesSecondsPerCycle) {
    // The sum fits a double exactly, while a float would round it to 2^32 and lose the 0.375, so a
    // step done in float precision shows up in the result.
    const double k = 4294967296.0 + 0.375;  // distinctive: both the correction and the scale read it
    const float seconds_per_cycle = 1.3637e-9f;
    WriteDouble(0x22fdb8, k);
    WriteFloat(0x296428, seconds_per_cycle);
    WriteGuestU32(0x2c5180, 0x5EC0);
    GuestTimestampOverride = CounterNow;
    // The edges of a 64-bit count read as two 32-bit words: the sign bit of the low word with the
    // high word at 0 and at 1, the sign bit of the high word, and all bits set. A conversion that
    // takes either half as signed goes wrong on one of them.
    std::vector<uint64_t> values = {0,          1,          0x7FFFFFFF, 0x80000000, 0x0000000180000000ull,
                                    0x8000000000000001ull, 0xFFFFFFFFFFFFFFFFull};
    // A fixed seed makes the 3000 extra values the same on each run, so a failing value printed
    // below can be found again.
    std::mt19937_64 rng(0x296428);
    for (int i = 0; i < 3000; ++i) values.push_back(rng());
    for (uint64_t v : values) {
        g_counter = v;
        double got = 0;
        RunStage([&](GuestContext* c) { got = geo::build_clock_now(c, 0x144975); });
        // The description's model of the clock.
        const double want = models::ModelBuildClockNow(models::ModelView{}, {v, 0.0});
        // Compared as bits, so a difference in the last place or in the sign of zero fails too.
        // The value that failed is printed in hex.
        ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << std::hex << v;
    }
    EXPECT_TRUE(tick_returns.empty());
}

// With the word at 0x2c5180 at 0 the counter is not used: the result comes from the faked tick
// clock, which must see the return address passed to build_clock_now as its caller.
TEST_F(BuildClockTest, WithoutTheCounterTheTickClock) {
    WriteGuestU32(0x2c5180, 0);
    ticks = {8675.3125};
    double got = 0;
    // Taken before the run and compared after it: a value left behind on the register stack would
    // move top and upset later floating-point code.
    const uint32_t top = ctx.top;
    RunStage([&](GuestContext* c) { got = geo::build_clock_now(c, 0x144b40); });
    EXPECT_EQ(got, models::ModelBuildClockNow(models::ModelView{}, {0, 8675.3125}));
    EXPECT_EQ(tick_returns, (std::vector<uint32_t>{0x144b40}));
    EXPECT_EQ(ctx.top, top);  // the tick clock's result popped
}

// ---------------------------------------------------------------------------
// A fabricated model and level

class BuildStagesTest : public GeometryFixture {
protected:
    // Guest addresses of two functions the stages call; SetUp puts fakes there that record their
    // calls.
    static constexpr uint32_t kFirstActorCast = 0x5bb00, kSortPairs = 0x143130;
    // Written over memory before a stage runs. A word that still holds it afterwards was not
    // written, which is how the tests check the fields a stage must leave.
    static constexpr uint32_t kFill = 0xCDCDCDCD;

    // One node of the fabricated model: surface is an index into the surface list, front and back
    // are the zones on its two sides with 0 for none, and first is the pool index of its first
    // polygon. MakeModel stores vertices, front and back as bytes, so they must stay below 256.
    struct NodeSpec {
        uint32_t surface, vertices, front, back, first;
    };
    struct SurfaceSpec {
        uint32_t material_index, flags;  // material index 0: no material
    };

    // Builds the smallest level the stages can run on and replaces the guest functions they call.
    // The base SetUp comes first because the allocations and fakes below rely on it.
    void SetUp() override {
        GeometryFixture::SetUp();
        model = AllocData(2048);
        level = AllocData(256);
        // Zone data starts at +332 with 24 bytes per zone. Node zones are single bytes, so 256
        // records give each possible zone number a place.
        level_model = AllocData(332 + 24 * 256);
        WriteGuestU32(level + geo::kLevelModel, level_model);
        WriteGuestU32(level + geo::kLevelFilter, 0);  // no filter unless a test sets one
        // The first actor is two loads away from the level: the level holds the address of a list,
        // and the list's first word is the actor. The fake below follows the same path.
        const uint32_t actors = AllocData(16);
        first_actor = AllocData(64);
        WriteGuestU32(actors, first_actor);
        WriteGuestU32(level + geo::kLevelActors, actors);
        state = {AllocData(4), AllocData(4), AllocData(4), MakeArray(0, 0, 0),
                 MakeArray(0, 0, 0), MakeArray(0, 0, 0), MakeArray(0, 0, 0), AllocData(4)};
        // A value that is neither 0 nor a likely count. NoRecordsGiveNoZones expects zeros here,
        // and they prove something only if the stage has to write them.
        WriteGuestU32(state.ref_count, 0x0BADC0DE);
        WriteGuestU32(state.zone_count, 0x0BADC0DE);
        // this-call, no arguments: the level's first actor.
        Fake(kFirstActorCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 casts.push_back({ReadGuestU32(c->esp), {c->ecx}});
                 const uint32_t actor = ReadGuestU32(ReadGuestU32(c->ecx + geo::kLevelActors));
                 // A this-call may change ecx. Overwriting it makes a caller that still counts on
                 // the old value go wrong in the test.
                 c->ecx = 0x0ECC0ECC;
                 return actor;
             }));
        // eax = the pairs, ecx = their count, plain ret: ascending by the record's +12 and
        // then +16, each as a signed difference; equal ones keep their order here.
        Fake(kSortPairs, [this](GuestContext* c) {
            sorts.push_back({ReadGuestU32(c->esp), {c->eax, c->ecx}});
            std::vector<std::pair<uint32_t, uint32_t>> pairs;
            for (uint32_t i = 0; i < c->ecx; ++i)
                pairs.push_back({ReadGuestU32(c->eax + 8 * i), ReadGuestU32(c->eax + 8 * i + 4)});
            // The subtraction below is unsigned and wraps, and its result is then read as signed.
            // The keys used here stay below 2^31, the highest zone being 9 with 9 << 26, so the
            // signed difference gives their plain order.
            auto key = [](uint32_t record, uint32_t offset) { return ReadGuestU32(record + offset); };
            std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
                const int32_t d = static_cast<int32_t>(key(a.first, 12) - key(b.first, 12));
                // Records of the same zone and material index have equal keys; then the flags at
                // +16 decide, which puts equal flags side by side so that they can form one run.
                if (d != 0) return d < 0;
                return static_cast<int32_t>(key(a.first, 16) - key(b.first, 16)) < 0;
            });
            // Both words of a pair move together, so a ref's second word stays with its record.
            // The pairs were copied out first, so writing them back cannot overwrite one still to
            // be read.
            for (uint32_t i = 0; i < pairs.size(); ++i) WriteWords(c->eax + 8 * i, {pairs[i].first, pairs[i].second});
            // The three registers the callee may change get odd values, so the stage must reload
            // what it needs after the sort.
            c->eax = 0x0EAA0EAA;
            c->ecx = 0x0ECC0ECC;
            c->edx = 0x0EDD0EDD;
            // This fake is installed without the Stdcall or Cdecl wrapper, so it removes the
            // return address itself, as a plain ret does.
            c->esp += 4;
        });
        const uint32_t stack = SetStackRoom(0x4000);
        FillStackChunk(stack, 0x4000);
    }
    // Writes whole words, so size should be a multiple of 4; the 300 bytes used by the first
    // record test are 75 words.
    void FillStackChunk(uint32_t chunk, uint32_t size) {
        for (uint32_t o = 0; o < size; o += 4) WriteGuestU32(chunk + o, kFill);
    }

    // Lays the model out in guest memory: nodes of 72 bytes, surfaces of 64, pool entries of 8. It
    // then points the model at the three arrays, so SetPoolWord and PoolWord work only after it
    // has run.
    void MakeModel(const std::vector<NodeSpec>& nodes, const std::vector<SurfaceSpec>& surfaces, uint32_t pool_entries) {
        // One node more than the count, drawn and with zones on both sides: never read.
        const uint32_t node_array = AllocData(72 * static_cast<uint32_t>(nodes.size() + 1) + 8);
        const uint32_t beyond = node_array + 72 * static_cast<uint32_t>(nodes.size());
        WriteGuestU8(beyond + geo::kNodeFrontZone, 1);
        WriteGuestU8(beyond + geo::kNodeBackZone, 1);
        WriteGuestU8(beyond + geo::kNodeVertexCount, 3);
        for (uint32_t i = 0; i < nodes.size(); ++i) {
            const uint32_t n = node_array + 72 * i;
            WriteGuestU32(n + geo::kNodeSurface, nodes[i].surface);
            WriteGuestU32(n + geo::kNodeFirstVertex, nodes[i].first);
            WriteGuestU8(n + geo::kNodeFrontZone, static_cast<uint8_t>(nodes[i].front));
            WriteGuestU8(n + geo::kNodeBackZone, static_cast<uint8_t>(nodes[i].back));
            WriteGuestU8(n + geo::kNodeVertexCount, static_cast<uint8_t>(nodes[i].vertices));
        }
        // One material object per index.
        const uint32_t surface_array = AllocData(64 * static_cast<uint32_t>(surfaces.size()) + 8);
        // Surfaces with the same material index share one material object and so have equal
        // pointers, whether a stage compares the pointer or the index.
        std::map<uint32_t, uint32_t> materials;
        for (uint32_t s = 0; s < surfaces.size(); ++s) {
            uint32_t material = 0;
            if (surfaces[s].material_index != 0) {
                // The map inserts 0 for an index it has not seen, and 0 here means that the object
                // is still to be made. The reference lets the new address go straight into the
                // map.
                uint32_t& m = materials[surfaces[s].material_index];
                if (m == 0) {
                    m = AllocData(16);
                    // The index goes to +4, where the batch test reads it back; the first word
                    // differs for each object.
                    WriteWords(m, {0x3A7E0000 + s, surfaces[s].material_index});
                }
                material = m;
            }
            WriteWords(surface_array + 64 * s, {material, surfaces[s].flags});
        }
        pool = AllocData(8 * pool_entries);
        // The +4 words start at 0, which reads as no link, so a node has a single polygon until a
        // test sets links with SetPoolWord.
        for (uint32_t p = 0; p < pool_entries; ++p) WriteWords(pool + 8 * p, {0x7000 + p, 0});
        WriteWords(model + geo::kModelNodes, {node_array, static_cast<uint32_t>(nodes.size())});
        WriteGuestU32(model + geo::kModelSurfaces, surface_array);
        // An array is three words: address, count and capacity. The pool is stored as full.
        WriteWords(model + geo::kModelPool, {pool, pool_entries, pool_entries});
    }
    void SetZoneActor(uint32_t zone, uint32_t actor) { WriteGuestU32(level_model + 332 + 24 * zone, actor); }
    // The +4 word of pool entry p.
    uint32_t PoolWord(uint32_t p) { return ReadGuestU32(pool + 8 * p + 4); }
    void SetPoolWord(uint32_t p, uint32_t v) { WriteGuestU32(pool + 8 * p + 4, v); }
    // Two loads: state.refs is the address of a word that holds the array's address. A ref is 8
    // bytes, the record's address and then its batch index.
    uint32_t Ref(uint32_t k) { return ReadGuestU32(ReadGuestU32(state.refs) + 8 * k); }
    uint32_t RefBatch(uint32_t k) { return ReadGuestU32(ReadGuestU32(state.refs) + 8 * k + 4); }

    // A filter object rejecting (answering a non-zero word for) the listed surfaces.
    void SetFilter(std::vector<uint32_t> rejected) {
        // The stage calls the filter through its table, whose fourth entry is at +12, with the
        // filter in ecx and the surface index as the one stack argument.
        const uint32_t filter = AllocData(8), vtable = AllocData(16);
        WriteGuestU32(filter, vtable);
        WriteGuestU32(vtable + 12, FakeAt(Stdcall(1, [this, rejected](GuestContext* c, const std::vector<uint32_t>& a) {
                          filter_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                          c->ecx = 0x0ECC0ECC;
                          c->edx = 0x0EDD0EDD;
                          // The low byte of 0x100 is zero, so a caller that tested just al and not
                          // the whole word would keep a rejected surface.
                          return std::count(rejected.begin(), rejected.end(), a[0]) != 0 ? 0x100u : 0u;
                      })));
        WriteGuestU32(level + geo::kLevelFilter, filter);
        // Kept so that a test can check which object arrived in ecx.
        filter_object = filter;
    }

    // Has to run before BuildBatches, which works on the refs, their count and the polygon marks
    // left in state and in the pool.
    void BuildRecords() { RunStage([&](GuestContext* c) { geo::build_node_zone_records(c, model, level, state); }); }
    void BuildBatches() { RunStage([&](GuestContext* c) { geo::build_zone_batches(c, model, state); }); }

    // The stages pass the guest return address a real call would have pushed. It must fall inside
    // the driver's code, from kDriverFirst up to but not including kDriverSectionEnd.
    static void ExpectReturnsInDriver(const std::vector<RecordedCall>& calls) {
        for (const RecordedCall& c : calls) {
            EXPECT_GE(c.return_address, kDriverFirst) << std::hex << c.return_address;
            EXPECT_LT(c.return_address, kDriverSectionEnd) << std::hex << c.return_address;
        }
    }

    uint32_t model = 0, level = 0, level_model = 0, first_actor = 0, pool = 0, filter_object = 0;
    geo::BuildState state{};
    // One list per fake, in call order. There is no order between two lists, so tests compare
    // return addresses to tell which call comes earlier in the code.
    std::vector<RecordedCall> casts, sorts, filter_calls;
};

// ---------------------------------------------------------------------------
// Node-zone records

TEST_F(BuildStagesTest, RecordsForEveryZoneSideOfEveryDrawnNodeTheFilterKeeps) {
    MakeModel({{0, 4, 3, 0, 0},    // one record
               {0, 0, 5, 6, 3},    // no vertices: none, and the filter is not asked
               {1, 5, 0, 0, 6},    // no zone on either side
               {1, 3, 7, 2, 9},    // two records, front first
               {2, 6, 4, 0, 12},   // the filter rejects its surface
               {0, 3, 9, 0, 15}},  // zone 9 has no actor: the level's first actor
              {{0x0A01, 0x00400010}, {0, 0x00020000}, {0x0B02, 0x00000001}}, 18);
    // Zones 3, 7 and 2 get actors of their own. Zone 9 holds 0, which is the case where the stage
    // has to ask for the level's first actor.
    SetZoneActor(3, 0xAC700003);
    SetZoneActor(7, 0xAC700007);
    SetZoneActor(2, 0xAC700002);
    SetZoneActor(9, 0);
    SetFilter({2});
    // Room for the refs and two records; the next two records each take a new chunk.
    const uint32_t chunk = SetStackRoom(297);
    // Fills 300 bytes from the word boundary 3 bytes below the chunk. That covers the refs, 6
    // nodes with 2 sides at 8 bytes or 96 in all, and the first two records, which end 260 bytes
    // in; a third would end at 340.
    FillStackChunk(chunk - 3, 300);
    // The start value and both readings are exact in binary, so the sum can be compared with plain
    // equality later on.
    WriteDouble(geo::kRecordSortSeconds, 1234.0625);
    ticks = {2.5, 9.75};
    BuildRecords();

    const uint32_t refs = chunk + 5;  // the top chunk + 3 rounded up to 8 (the chunk is 16-aligned)
    EXPECT_EQ(ReadGuestU32(state.refs), refs);
    ASSERT_EQ(ReadGuestU32(state.ref_count), 4u);
    ASSERT_EQ(chunk_calls.size(), 2u);
    // The request is the record's 76 bytes plus 8, which leaves room to round the start up to a
    // multiple of 8.
    for (const RecordedCall& c : chunk_calls) EXPECT_EQ(c.args, (std::vector<uint32_t>{kStack, 76 + 8}));
    // Pushed: n0 z3 after the 96-byte refs, n3 z7, then n3 z2 and n5 z9 in chunks of their own.
    const uint32_t r0 = refs + 96, r1 = (r0 + 76 + 7) & ~7u;
    struct Want {
        uint32_t node, surface, zone, key, flags, actor;
    };
    // The key is the zone shifted left by 26 plus the material index. Surface 1 has no material
    // and adds nothing, so node 3 in zone 7 has exactly 7 << 26.
    std::map<uint32_t, Want> want = {{r0, {0, 0, 3, (3u << 26) + 0x0A01, 0x00400010, 0xAC700003}},
                                     {r1, {3, 1, 7, 7u << 26, 0x00020000, 0xAC700007}}};
    // Sorted by key: z2, z3, z7, z9.
    const uint32_t sorted[4] = {Ref(0), Ref(1), Ref(2), Ref(3)};
    // The two records in the prepared chunk have known addresses. The other two lie in new chunks,
    // so they are found through their sorted position and entered in the map from there.
    EXPECT_EQ(sorted[1], r0);
    EXPECT_EQ(sorted[2], r1);
    want[sorted[0]] = {3, 1, 2, 2u << 26, 0x00020000, 0xAC700002};
    want[sorted[3]] = {5, 0, 9, (9u << 26) + 0x0A01, 0x00400010, first_actor};
    EXPECT_EQ(sorted[0] & 7, 0u);
    EXPECT_EQ(sorted[3] & 7, 0u);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t r = sorted[k];
        // An address that is not in the map gives a Want of zeros, whose fields then fail the
        // comparisons below.
        const Want& w = want[r];
        // The record's first five words are node, surface, zone, key and flags. The sort orders by
        // the last two, at +12 and +16.
        EXPECT_EQ(ReadWords(r, 5), (std::vector<uint32_t>{w.node, w.surface, w.zone, w.key, w.flags})) << k;
        EXPECT_EQ(ReadGuestU32(r + 52), w.actor) << k;
        EXPECT_EQ(ReadGuestU32(r + 64), 0u) << k;
        EXPECT_EQ(ReadGuestU32(r + 72), 0u) << k;      // 0.0
        EXPECT_EQ(ReadGuestU32(r + 20), kFill) << k;   // the vertex emitter's words are left
        EXPECT_EQ(ReadGuestU32(r + 68), kFill) << k;
        EXPECT_EQ(RefBatch(k), kFill) << k;            // no batch yet
    }
    // The filter asked for every node with vertices, with its surface; the sort for all refs.
    ASSERT_EQ(filter_calls.size(), 5u);
    // Nodes 0, 2, 3, 4 and 5 in order. Node 2 is asked about although it has no zone, and node 3
    // once although it makes two records.
    const uint32_t asked[5] = {0, 1, 1, 2, 0};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(filter_calls[i].args, (std::vector<uint32_t>{filter_object, asked[i]}));
    ASSERT_EQ(sorts.size(), 1u);
    EXPECT_EQ(sorts[0].args, (std::vector<uint32_t>{refs, 4}));
    // One lookup, for zone 9; the zones with an actor of their own need none.
    ASSERT_EQ(casts.size(), 1u);
    EXPECT_EQ(casts[0].args, (std::vector<uint32_t>{level}));
    ExpectReturnsInDriver(filter_calls);
    ExpectReturnsInDriver(sorts);
    ExpectReturnsInDriver(casts);
    ExpectReturnsInDriver(chunk_calls);
    // Timed: the stage's two readings, the zone count after it.
    EXPECT_EQ(F64At(geo::kRecordSortSeconds), (1234.0625 - 2.5) + 9.75);
    // Return addresses stand for places in the code: the first reading comes before the records
    // are pushed, the second after the sort, so the timed span takes in both.
    ASSERT_EQ(tick_returns.size(), 2u);
    EXPECT_LT(tick_returns[0], chunk_calls[0].return_address);
    EXPECT_GT(tick_returns[1], sorts[0].return_address);
    EXPECT_LT(tick_returns[1], kDriverSectionEnd);
    // The zone count, and the first polygons of the recorded nodes without a batch.
    EXPECT_EQ(ReadGuestU32(state.zone_count), 10u);
    for (uint32_t p = 0; p < 18; ++p) {
        // These are the first polygons of nodes 0, 3 and 5. Nodes 1, 2 and 4 start at 3, 6 and 12
        // and made no record, so their words stay 0.
        const bool marked = p == 0 || p == 9 || p == 15;
        EXPECT_EQ(PoolWord(p), marked ? 0xFFFFFFFFu : 0u) << p;
    }
}

// With the filter pointer at 0 surface 2 is kept, and a node with a single vertex is recorded too:
// at this stage the vertex count just has to be above 0.
TEST_F(BuildStagesTest, WithoutAFilterEveryDrawnNodeCounts) {
    MakeModel({{2, 6, 4, 0, 0}, {2, 1, 1, 0, 3}}, {{0, 1}, {0, 2}, {0x0B02, 3}}, 6);
    SetZoneActor(4, 0xAC700004);
    SetZoneActor(1, 0xAC700001);
    BuildRecords();
    ASSERT_EQ(ReadGuestU32(state.ref_count), 2u);
    EXPECT_EQ(ReadGuestU32(Ref(0) + 8), 1u);
    EXPECT_EQ(ReadGuestU32(Ref(1) + 12), (4u << 26) + 0x0B02);
    // The count is the highest recorded zone plus 1, here 4 + 1, so zones 0, 2 and 3 are counted
    // although they have no record.
    EXPECT_EQ(ReadGuestU32(state.zone_count), 5u);
    EXPECT_TRUE(casts.empty());
}

// The first node has zones but no vertices, the second has vertices but no zone. With no record
// the zone count is 0 and no polygon is marked.
TEST_F(BuildStagesTest, NoRecordsGiveNoZones) {
    MakeModel({{0, 0, 1, 2, 0}, {0, 4, 0, 0, 3}}, {{0, 1}}, 6);
    BuildRecords();
    EXPECT_EQ(ReadGuestU32(state.ref_count), 0u);
    EXPECT_EQ(ReadGuestU32(state.zone_count), 0u);
    // The sort is still called once, with a count of 0.
    ASSERT_EQ(sorts.size(), 1u);
    EXPECT_EQ(sorts[0].args[1], 0u);
    EXPECT_EQ(PoolWord(0), 0u);
    EXPECT_EQ(PoolWord(3), 0u);
}

// ---------------------------------------------------------------------------
// Batches

TEST_F(BuildStagesTest, BatchesAreRunsOfOneZoneFlagsAndMaterial) {
    MakeModel({{0, 4, 1, 0, 0},       // chain of 4, 5 and 6 vertices
               {3, 3, 1, 0, 10},      // another surface of the same material and flags: joins
               {1, 7, 1, 0, 13},      // special flags: a batch of its own, counted at +20
               {2, 2, 1, 0, 16},      // material B, under 3 vertices: a batch that stays empty
               {0, 5, 2, 1, 19},      // both sides: its polygons go to the zone-1 batch only
               {0, 200, 3, 0, 22}},   // 200 + 65400: the 16-bit count wraps
              {{0x11, 0x10}, {0x11, 0x1}, {0x22, 0x10}, {0x11, 0x10}}, 28);
    // A polygon starting at entry p has its mark in the +4 word of p and its link in that of p +
    // 1; p + 2 holds the vertex count of the polygon linked to. From 0, entry 1 leads to 3 with 5
    // vertices, entry 4 to 6 with 6, and the 0 in entry 7 ends the chain: 4 + 5 + 6 = 15.
    SetPoolWord(1, 3);  // 4 vertices, then the polygon at 3 ...
    SetPoolWord(2, 5);  // ... of 5
    SetPoolWord(4, 6);  // then the one at 6 ...
    SetPoolWord(5, 6);  // ... of 6, the chain's end
    SetPoolWord(23, 25);
    SetPoolWord(24, 65400);
    SetPoolWord(26, 0xFFFFFFF9);  // a link below 0 ends the chain
    // The three zones used get actors, so the records stage does not fall back to the level's
    // first actor.
    for (uint32_t z = 1; z < 4; ++z) SetZoneActor(z, 0xAC700000 + z);
    // The batches' storage preset with room (its unwritten words show), the lists empty.
    const uint32_t batches = HeapArray(8, 32);
    for (uint32_t o = 0; o < 8 * 32; o += 4) WriteGuestU32(ReadGuestU32(batches) + o, kFill);
    WriteGuestU32(batches + 4, 0);
    state.batches = batches;
    BuildRecords();
    // Nodes 0 to 3 and 5 give one record each, node 4 gives two.
    ASSERT_EQ(ReadGuestU32(state.ref_count), 7u);
    WriteDouble(geo::kBatchingSeconds, 77.125);
    ticks = {3.25, 40.5};
    // The records stage ran before, so its calls are dropped here; those left belong to the
    // batching. The tick readings are not cleared, which is why four are expected below.
    realloc_calls.clear();
    BuildBatches();

    struct Want {
        uint32_t material_index, zone, flags, special, normal;
        std::vector<uint32_t> list;
    };
    // In the order of the sorted refs. In zone 1, material index 0x11 with flags 0x1 comes first,
    // then the three refs with 0x10, then index 0x22. The last count is 65600, of which 16 bits
    // keep 64.
    const std::vector<Want> want = {{0x11, 1, 0x1, 7, 0, {0}},
                                    {0x11, 1, 0x10, 0, 15 + 3 + 5, {1, 2, 3}},
                                    {0x22, 1, 0x10, 0, 0, {}},
                                    {0x11, 2, 0x10, 0, 0, {}},
                                    {0x11, 3, 0x10, 0, (200 + 65400) & 0xFFFF, {6}}};
    ASSERT_EQ(ReadGuestU32(batches + 4), want.size());
    ASSERT_EQ(ReadGuestU32(state.batch_lists + 4), want.size());
    for (uint32_t j = 0; j < want.size(); ++j) {
        const uint32_t b = ReadGuestU32(batches) + 32 * j;
        // A batch begins with its material's address; the index is read through it at +4.
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(b) + 4), want[j].material_index) << j;
        EXPECT_EQ(ReadGuestU32(b + 8), want[j].zone) << j;
        EXPECT_EQ(ReadGuestU32(b + 16), want[j].flags) << j;
        EXPECT_EQ(ReadGuestU16(b + 20), want[j].special) << j;
        EXPECT_EQ(ReadGuestU16(b + 22), want[j].normal) << j;
        // The stage leaves these four words of a batch alone, so the fill must still be there.
        for (uint32_t o : {4u, 12u, 24u, 28u}) EXPECT_EQ(ReadGuestU32(b + o), kFill) << j << " +" << o;
        const uint32_t list = ReadGuestU32(state.batch_lists) + 12 * j;
        // The list holds indexes into the sorted refs. It is empty for a batch whose refs brought
        // no polygon.
        EXPECT_EQ(ReadWords(ReadGuestU32(list), ReadGuestU32(list + 4)), want[j].list) << j;
    }
    // The refs whose polygons went to a batch, and the polygons' marks.
    const uint32_t ref_batches[7] = {0, 1, 1, 1, kFill, kFill, 4};
    // Refs 4 and 5 keep the fill. Ref 4 is node 3 with its 2 vertices; ref 5 is the zone-2 side of
    // node 4, whose polygons went to batch 1 through its zone-1 side.
    for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(RefBatch(k), ref_batches[k]) << k;
    EXPECT_EQ(PoolWord(13), 0u);
    for (uint32_t p : {0u, 10u, 19u}) EXPECT_EQ(PoolWord(p), 1u) << p;
    // The mark left by the records stage stays, since a polygon below 3 vertices joins no batch.
    EXPECT_EQ(PoolWord(16), 0xFFFFFFFFu);
    EXPECT_EQ(PoolWord(22), 4u);
    EXPECT_EQ(F64At(geo::kBatchingSeconds), (77.125 - 3.25) + 40.5);
    ExpectReturnsInDriver(realloc_calls);
    ASSERT_EQ(tick_returns.size(), 4u);  // the records' two readings, then this stage's
    // The arrays grow between this stage's two clock readings, so that time is counted in its
    // seconds.
    for (const RecordedCall& c : realloc_calls) {
        EXPECT_GT(c.return_address, tick_returns[2]);
        EXPECT_LT(c.return_address, tick_returns[3]);
    }
}

TEST_F(BuildStagesTest, AChainLinkOfOneIsFollowed) {
    // The first polygon at pool index 4 (5 vertices) links to the one at 1 (7 vertices).
    MakeModel({{0, 5, 1, 0, 4}}, {{0x11, 0x10}}, 8);
    SetZoneActor(1, 0xAC700001);
    // Entry 5 holds the link of the polygon at 4, entry 6 the count of the one linked to. Entry 2
    // is still 0, which ends the chain after 5 + 7 = 12 vertices.
    SetPoolWord(5, 1);
    SetPoolWord(6, 7);
    BuildRecords();
    BuildBatches();
    ASSERT_EQ(ReadGuestU32(state.batches + 4), 1u);
    EXPECT_EQ(ReadGuestU16(ReadGuestU32(state.batches) + 22), 12u);
}

// ---------------------------------------------------------------------------
// Zone entries and vertex groups

class VertexGroupsTest : public BuildStagesTest {
protected:
    // Guest functions called while zone records are released and group objects made; SetUp fakes
    // each of them.
    static constexpr uint32_t kDestroy32 = 0xb1710, kRegister72I = 0xe91f0, kLink72I = 0xe6740;
    static constexpr uint32_t kObjectAllocate = 0x3e480, kBaseConstruct = 0x36b00;
    // Flag words of the two kinds of batch. kSpecial has a bit of the mask 0x20047 that
    // ReferenceAssignment tests, kNormal has none.
    static constexpr uint32_t kSpecial = 0x00020000, kNormal = 0x00000100;

    void SetUp() override {
        BuildStagesTest::SetUp();
        // These tests skip the first two stages and write the batches themselves with AddBatch.
        state.batches = HeapArray(0, 32);
        // A model not built before: its light maps, slots, groups and zone records empty.
        for (uint32_t array : {geo::kModelLightMaps, geo::kModelLightMapSlots, geo::kModelGroups, geo::kModelGroupWords,
                               geo::kModelZoneRecords})
            WriteWords(model + array, {0, 0, 0});
        Fake(kDestroy32, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // The list's address and first word are recorded before the list is cleared, so a
                 // test can tell which list was destroyed and that it still held its old contents.
                 destroyed.push_back({ReadGuestU32(c->esp), {c->ecx, ReadGuestU32(c->ecx)}});
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             }));
        renderer = AllocData(8);
        const uint32_t vtable = AllocData(4 * 100);
        WriteGuestU32(renderer, vtable);
        // The group request goes through entry 91 of the renderer's table. The fake also records
        // the word at ebp - 4, which a test compares with kGroupObjectsTryState.
        WriteGuestU32(vtable + 4 * 91, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          group_asks.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1], ReadGuestU32(c->ebp - 4)}});
                          // Answers come from the queue front first, then 0. A 0 makes the stage
                          // allocate a group object itself.
                          const uint32_t g = renderer_groups.empty() ? 0 : renderer_groups.front();
                          if (!renderer_groups.empty()) renderer_groups.pop_front();
                          return g;
                      })));
        Fake(kRegister72I, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 class_calls.push_back({ReadGuestU32(c->esp), {kRegister72I, a[0]}});
                 return group_class;
             }));
        Fake(kLink72I, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // Reads the class word at the moment of the call, which shows that the registered
                 // class was stored before the link step.
                 class_calls.push_back({ReadGuestU32(c->esp), {kLink72I, ReadGuestU32(geo::kGroupClass)}});
                 return 0u;
             }));
        Fake(kObjectAllocate, Cdecl(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 allocations.push_back({ReadGuestU32(c->esp), a});
                 // With allocate_ok false the guest sees a failed allocation.
                 if (!allocate_ok) return 0u;
                 const uint32_t object = AllocData(76);  // a word past the object, to show writes there
                 for (uint32_t o = 0; o < 76; o += 4) WriteGuestU32(object + o, kFill);
                 return object;
             }));
        Fake(kBaseConstruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 constructions.push_back({ReadGuestU32(c->esp), {c->ecx}});
                 // The base constructor stores a first word of its own. The object test expects
                 // another value there, so the stage has to write its word after this call.
                 WriteGuestU32(c->ecx, 0x233088);
                 return c->ecx;
             }));
        group_class = AllocData(64);
        // The class counts as registered already; a test that wants the registration sets this
        // word to 0.
        WriteGuestU32(geo::kGroupClass, group_class);
    }

    // Appends one 32-byte batch as the batching stage would have left it. special and normal are
    // the two vertex counts, stored as 16 bits, so 65535 is the highest a test can use.
    void AddBatch(uint32_t zone, uint32_t flags, uint32_t special, uint32_t normal, uint32_t material = 0x3A7E0001) {
        const uint32_t a = state.batches;
        const uint32_t n = ReadGuestU32(a + 4);
        // When the storage is full the batches are copied to a block with room for 16 more. Just
        // the array's three words change, so state.batches keeps its address.
        if (n == ReadGuestU32(a + 8)) {
            const uint32_t bigger = HeapArray(n + 16, 32);
            if (n) std::memcpy(GuestPtr(ReadGuestU32(bigger)), GuestPtr(ReadGuestU32(a)), 32 * n);
            WriteWords(a, {ReadGuestU32(bigger), n, n + 16});
        }
        const uint32_t b = ReadGuestU32(a) + 32 * n;
        WriteWords(b, {material, 0xBA7C0004, zone, 0xBA7C000C, flags});
        WriteGuestU16(b + 20, static_cast<uint16_t>(special));
        WriteGuestU16(b + 22, static_cast<uint16_t>(normal));
        WriteGuestU32(a + 4, n + 1);
    }
    void Assign(uint32_t zones) {
        // The zone count normally comes from the records stage, which these tests do not run.
        WriteGuestU32(state.zone_count, zones);
        RunStage([&](GuestContext* c) { geo::assign_vertex_groups(c, renderer, model, state); });
    }
    // Looked up again on each call, because the records can move when their array grows. A record
    // is 52 bytes and begins with its entry list.
    uint32_t ZoneRecord(uint32_t z) { return ReadGuestU32(model + geo::kModelZoneRecords) + 52 * z; }
    uint32_t EntryCount(uint32_t z) { return ReadGuestU32(ZoneRecord(z) + 4); }
    uint32_t Entry(uint32_t z, uint32_t k) { return ReadGuestU32(ZoneRecord(z)) + 32 * k; }
    uint32_t EntryGroup(uint32_t z, uint32_t k) { return ReadGuestU32(Entry(z, k) + 8); }
    uint32_t GroupCount() { return ReadGuestU32(state.group_count); }
    // The log lines as {device, format, arguments...}, each line's arguments as many as its format takes.
    std::vector<std::vector<uint32_t>> Lines() {
        std::vector<std::vector<uint32_t>> out;
        for (const RecordedCall& c : log_lines) {
            const uint32_t f = c.args[1];
            // The number of arguments depends on the format's address. The words recorded after
            // them do not belong to the line and are cut off below.
            const size_t n = f == 0x25b874 || f == 0x25b840 || f == 0x25b800 || f == 0x25b748 ? 0
                             : f == 0x25b8b0 || f == 0x25b920                                 ? 1
                             : f == 0x25ba20 || f == 0x25b9a0                                 ? 2
                                                                                              : 3;
            out.emplace_back(c.args.begin(), c.args.begin() + 2 + n);
        }
        return out;
    }

    uint32_t renderer = 0, group_class = 0;
    bool allocate_ok = true;
    std::deque<uint32_t> renderer_groups;
    std::vector<RecordedCall> destroyed, group_asks, class_calls, allocations, constructions;
};

// The zone cases of the game's own log lines, each on a model of its own.
TEST_F(VertexGroupsTest, SpecialAboveNormalInOneZoneTakesTwoGroups) {
    // 30000 normal and 40000 special exceed 65000 together but not alone. The 5 normal vertices of
    // the special batch do not count, since an entry counts just its own kind.
    AddBatch(1, kNormal, 0, 30000);
    AddBatch(1, kSpecial | kNormal, 40000, 5);
    Assign(2);
    ASSERT_EQ(EntryCount(1), 2u);
    EXPECT_EQ(EntryGroup(1, 0), 0u);  // normal: g
    EXPECT_EQ(EntryGroup(1, 1), 1u);  // special: g + 1
    EXPECT_EQ(GroupCount(), 2u);
    EXPECT_EQ(Lines(), (std::vector<std::vector<uint32_t>>{{kLogDevice, 0x25b920, 1}}));
}

TEST_F(VertexGroupsTest, KindsThatFitAloneNeedNoSplit) {
    // The special entry comes first and still gets group 1: in a two-group zone the normal kind
    // takes the lower number, whatever the order. 20000 + 50000 also rules out a merge.
    AddBatch(1, kSpecial, 20000, 0);
    AddBatch(1, kNormal, 0, 50000);
    Assign(2);
    EXPECT_EQ(EntryGroup(1, 0), 1u);
    EXPECT_EQ(EntryGroup(1, 1), 0u);
    EXPECT_EQ(GroupCount(), 2u);
    EXPECT_EQ(Lines(), (std::vector<std::vector<uint32_t>>{{kLogDevice, 0x25b920, 1}}));
}

TEST_F(VertexGroupsTest, ThreeNormalEntriesSplitIntoTwoGroups) {
    // 90000 normal vertices exceed the limit even alone, so that kind is split, while the special
    // kind with its sum of 0 is given a single group first.
    for (int i = 0; i < 3; ++i) AddBatch(1, kNormal, 0, 30000);
    Assign(2);
    // The special part still takes group 0; the normal entries fill 1 (60000) and 2 (30000).
    EXPECT_EQ(Lines(), (std::vector<std::vector<uint32_t>>{{kLogDevice, 0x25b8b0, 1},
                                                           {kLogDevice, 0x25b874},
                                                           {kLogDevice, 0x25b748},
                                                           {kLogDevice, 0x25b77c, 1, 0, 1},
                                                           {kLogDevice, 0x25b77c, 1, 1, 1},
                                                           {kLogDevice, 0x25b7b8, 1, 2, 1},
                                                           {kLogDevice, 0x25b77c, 1, 2, 2}}));
    // The merge then moves the first two into the empty group 0; group 2 keeps the third.
    EXPECT_EQ(EntryGroup(1, 0), 0u);
    EXPECT_EQ(EntryGroup(1, 1), 0u);
    EXPECT_EQ(EntryGroup(1, 2), 2u);
    // A merge adds to the group an entry joins but takes nothing from the one it leaves: group 1
    // still shows 60000 though both its entries are now in group 0.
    EXPECT_EQ(ReadWords(ReadGuestU32(state.group_sums), 3), (std::vector<uint32_t>{60000, 60000, 30000}));
    // After the split the next zone would start a group of its own.
    EXPECT_EQ(GroupCount(), 3u);
}

TEST_F(VertexGroupsTest, TheNextZoneAfterASplitStartsANewGroup) {
    for (int i = 0; i < 3; ++i) AddBatch(1, kNormal, 0, 30000);
    AddBatch(2, kNormal, 0, 64000);
    Assign(3);
    // Group 2 holds 30000; zone 2's 64000 would overfill it.
    EXPECT_EQ(EntryGroup(1, 2), 2u);
    EXPECT_EQ(EntryGroup(2, 0), 3u);
    EXPECT_EQ(GroupCount(), 4u);
}

TEST_F(VertexGroupsTest, AnEntryAboveTheLimitGetsAGroupOfItsOwn) {
    // The lines for too large batches come first, because they are written while the entries are
    // made, before the zone's groups are chosen.
    AddBatch(1, kNormal, 0, 30000);
    AddBatch(1, kNormal, 0, 65500);
    AddBatch(1, kNormal, 0, 20000);
    AddBatch(1, kSpecial, 65001, 0);
    Assign(2);
    EXPECT_EQ(Lines(), (std::vector<std::vector<uint32_t>>{{kErrorDevice, 0x25b9a0, 1, 1},
                                                           {kErrorDevice, 0x25ba20, 1, 3},
                                                           {kLogDevice, 0x25b8b0, 1},
                                                           {kLogDevice, 0x25b800},
                                                           {kLogDevice, 0x25b7b8, 1, 3, 0},
                                                           {kLogDevice, 0x25b748},
                                                           {kLogDevice, 0x25b77c, 1, 0, 1},
                                                           {kLogDevice, 0x25b7b8, 1, 1, 1},
                                                           {kLogDevice, 0x25b7b8, 1, 1, 2},
                                                           {kLogDevice, 0x25b77c, 1, 2, 3}}));
    EXPECT_EQ(EntryGroup(1, 3), 0u);  // the special one alone
    EXPECT_EQ(EntryGroup(1, 0), 1u);
    EXPECT_EQ(EntryGroup(1, 1), 2u);  // alone
    EXPECT_EQ(EntryGroup(1, 2), 1u);  // split into 3, then merged into 1 (50000)
    // Groups are not renumbered after a merge: group 3 has lost its one entry and is still
    // counted.
    EXPECT_EQ(GroupCount(), 4u);
}

// Two zones, each within the limit. A merge needs a sum below 65000, so 30000 + 34999 = 64999
// merges and 30000 + 35000 = 65000 does not.
TEST_F(VertexGroupsTest, MergeOnlyBelowTheLimitAssignmentUpToIt) {
    struct Row {
        uint32_t first, second;
        bool merged;
    } rows[] = {{30000, 34999, true}, {30000, 35000, false}, {1, 64998, true}, {0, 0, false}};
    for (const Row& r : rows) {
        log_lines.clear();
        // Sets the count back to 0 and keeps the storage and its capacity, so each row starts
        // without batches.
        WriteWords(state.batches, {ReadGuestU32(state.batches), 0, ReadGuestU32(state.batches + 8)});
        WriteWords(model + geo::kModelGroups, {0, 0, 0});
        AddBatch(1, kNormal, 0, r.first);
        AddBatch(2, kNormal, 0, r.second);
        Assign(3);
        if (r.first == 0) {  // empty batches make no entries; zones still take their groups
            EXPECT_EQ(EntryCount(1), 0u);
            EXPECT_EQ(GroupCount(), 2u);
            continue;
        }
        EXPECT_EQ(EntryGroup(1, 0), 0u) << r.second;
        EXPECT_EQ(EntryGroup(2, 0), r.merged ? 0u : 1u) << r.second;
        // After a merge group 0 shows the total, while group 1 keeps the count of the entry that
        // left it.
        EXPECT_EQ(ReadWords(ReadGuestU32(state.group_sums), 2),
                  (std::vector<uint32_t>{r.merged ? r.first + r.second : r.first, r.second}))
            << r.second;
        state.group_sums = MakeArray(0, 0, 0);
    }
    // Exactly 65000 in one zone is one group.
    state.batches = HeapArray(0, 32);
    state.group_sums = MakeArray(0, 0, 0);
    log_lines.clear();
    // 32500 + 32500 is exactly 65000. Assigning a zone to one group allows the limit itself,
    // unlike the merge above.
    AddBatch(1, kNormal, 0, 32500);
    AddBatch(1, kSpecial, 32500, 0);
    Assign(2);
    EXPECT_EQ(EntryGroup(1, 0), 0u);
    EXPECT_EQ(EntryGroup(1, 1), 0u);
    EXPECT_EQ(GroupCount(), 1u);
    EXPECT_TRUE(log_lines.empty());
}

// The assignment evaluated here, step by step, on random zones.
struct ModelEntry {
    // Index into the batch list. count is the vertex count of the entry's own kind, and group
    // changes once more if the merge moves the entry.
    uint32_t batch;
    bool special;
    uint32_t count, group;
};
// What the stage is expected to produce: entries by zone number, the number of groups, the log
// lines in order, and for each batch its zone and its index there.
struct Assignment {
    std::vector<std::vector<ModelEntry>> zones;
    uint32_t groups = 0;
    std::vector<std::vector<uint32_t>> lines;
    std::vector<std::pair<uint32_t, uint32_t>> batch_zone_index;
};
// The four fields of a batch that the assignment depends on; AddBatch writes the same values into
// guest memory.
struct BatchSpec {
    uint32_t zone, flags, special, normal;
};
// Computes the expected result in three steps: collect each zone's entries, give them groups while
// writing the log lines, then merge entries into lower groups. The group number g runs on from
// zone to zone, so the order of the zones matters.
Assignment ReferenceAssignment(const std::vector<BatchSpec>& batches, uint32_t zone_count, uint32_t log_device,
                               uint32_t error_device) {
    constexpr uint32_t kLimit = 65000;
    Assignment out;
    out.zones.resize(zone_count);
    // A batch that makes no entry keeps the pair {0, 0}. No entry can have it, as zones with
    // entries start at 1.
    out.batch_zone_index.assign(batches.size(), {0, 0});
    uint32_t g = 0;
    for (uint32_t z = 1; z < zone_count; ++z) {
        auto& entries = out.zones[z];
        uint32_t s_sum = 0, n_sum = 0;
        for (uint32_t j = 0; j < batches.size(); ++j) {
            const BatchSpec& b = batches[j];
            // Skips a batch just when both counts are 0. One whose own kind is 0 and the other is
            // not still makes an entry, with a count of 0.
            if (b.zone != z || (b.special == 0 && b.normal == 0)) continue;
            const bool special = (b.flags & 0x20047) != 0;
            const uint32_t index = static_cast<uint32_t>(entries.size());
            entries.push_back({j, special, special ? b.special : b.normal, 0});
            out.batch_zone_index[j] = {z, index};
            (special ? s_sum : n_sum) += entries.back().count;
            // Both counts are checked, whatever the kind: a normal batch with a special count of
            // 65100 is reported although that count goes into no sum.
            if (b.special > kLimit) out.lines.push_back({error_device, 0x25ba20, z, index});
            if (b.normal > kLimit) out.lines.push_back({error_device, 0x25b9a0, z, index});
        }
        // A zone without entries has the sum 0 and comes through here as well, so it uses up a
        // group number.
        if (s_sum + n_sum <= kLimit) {
            for (auto& e : entries) e.group = g;
            g += 1;
        } else if (s_sum > kLimit || n_sum > kLimit) {
            out.lines.push_back({log_device, 0x25b8b0, z});
            // The special kind is handled before the normal one, which fixes both the order of the
            // lines and which kind has the lower numbers after a split.
            for (bool special : {true, false}) {
                const uint32_t sum = special ? s_sum : n_sum;
                // A kind that fits gets a group even when the zone has no entry of it. Three
                // normal entries therefore start at group 1, and group 0 stays empty until the
                // merge.
                if (sum <= kLimit) {
                    out.lines.push_back({log_device, special ? 0x25b874u : 0x25b840u});
                    for (auto& e : entries)
                        if (e.special == special) e.group = g;
                    g += 1;
                    continue;
                }
                out.lines.push_back({log_device, special ? 0x25b800u : 0x25b748u});
                uint32_t filled = 0;
                // Tells whether group g has an entry yet. filled cannot tell this, because an
                // entry with a count of 0 leaves it at 0.
                bool open = false;
                for (uint32_t k = 0; k < entries.size(); ++k) {
                    ModelEntry& e = entries[k];
                    if (e.special != special) continue;
                    // Runs at most twice for an entry. If it does not fit an open group, a new one
                    // is started, and there it either fits or is put alone.
                    for (;;) {
                        const bool fits = filled + e.count <= kLimit;
                        out.lines.push_back({log_device, fits ? 0x25b77cu : 0x25b7b8u, z, k, g});
                        if (fits) {
                            filled += e.count;
                            e.group = g;
                            open = true;
                            break;
                        }
                        if (!open) {  // alone above the limit
                            // filled is 0 here, so the entry is above 65000 by itself. It takes g,
                            // and g moves on so that nothing else is added to it: 65500 gets group
                            // 2 and the next entry starts in 3.
                            e.group = g++;
                            break;
                        }
                        g += 1;
                        filled = 0;
                        open = false;
                    }
                }
                // Closes the group still being filled, so that the next kind or zone starts a new
                // one. After an entry placed alone g has moved on already.
                if (open) g += 1;
            }
        } else {
            // Both kinds fit alone but not together: 20000 special and 50000 normal put the normal
            // entries in g and the special ones in g + 1.
            out.lines.push_back({log_device, 0x25b920, z});
            for (auto& e : entries) e.group = e.special ? g + 1 : g;
            g += 2;
        }
    }
    std::vector<uint32_t> sums(g, 0);
    for (auto& zone : out.zones)
        for (auto& e : zone) sums[e.group] += e.count;
    // Lower groups are filled first, from entries taken in zone and entry order. An entry moved to
    // h has no group above a later h, so it moves at most once.
    for (uint32_t h = 0; h < g; ++h)
        for (auto& zone : out.zones)
            for (auto& e : zone)
                if (e.group > h && sums[h] + e.count < kLimit) {
                    // The raised sum counts for the next candidate. The sum of the group left
                    // behind stays as it was, so that group can take in no more than before.
                    sums[h] += e.count;
                    e.group = h;
                }
    out.groups = g;
    return out;
}

TEST_F(VertexGroupsTest, SplitGroupsTakeExactly65000) {
    // A split group fills to 65000 exactly, the first one and one after a new start.
    const std::vector<std::vector<uint32_t>> zones = {{30000, 35000, 40000}, {40000, 30000, 35000}};
    for (const auto& counts : zones) {
        // A fresh state for each list of counts, so neither the batches nor the group arrays of
        // the first run reach the second.
        state = {AllocData(4), AllocData(4), AllocData(4), HeapArray(0, 32),
                 MakeArray(0, 0, 0), MakeArray(0, 0, 0), MakeArray(0, 0, 0), AllocData(4)};
        log_lines.clear();
        std::vector<BatchSpec> batches;
        for (uint32_t c : counts) {
            batches.push_back({1, kNormal, 0, c});
            AddBatch(1, kNormal, 0, c);
        }
        Assign(2);
        const Assignment want = ReferenceAssignment(batches, 2, kLogDevice, kErrorDevice);
        EXPECT_EQ(Lines(), want.lines);
        // These are the groups after the merge, where the empty special group 0 takes in the first
        // entry: 0, 1, 2 for the first list and 0, 2, 2 for the second.
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(EntryGroup(1, k), want.zones[1][k].group) << k;
    }
    EXPECT_EQ(Lines()[6], (std::vector<uint32_t>{kLogDevice, 0x25b77c, 1, 2, 2}));  // 30000 + 35000 after a new start
}

TEST_F(VertexGroupsTest, RandomZonesMatchTheAssignmentAndNoGroupPassesTheLimit) {
    std::mt19937 rng(0x25b748);
    // With allocation failing no group objects are built, which keeps 150 rounds small; the groups
    // are numbered before that step.
    allocate_ok = false;
    for (int round = 0; round < 150; ++round) {
        state = {AllocData(4), AllocData(4), AllocData(4), HeapArray(0, 32),
                 MakeArray(0, 0, 0), MakeArray(0, 0, 0), MakeArray(0, 0, 0), AllocData(4)};
        WriteWords(model + geo::kModelGroups, {0, 0, 0});
        WriteWords(model + geo::kModelGroupWords, {0, 0, 0});
        log_lines.clear();
        // From 1 to 6 zones. With 1 there is just zone 0, which takes no entries, so no group is
        // made.
        const uint32_t zones = 1 + rng() % 6;
        std::vector<BatchSpec> batches;
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            auto count = [&]() -> uint32_t {
                switch (rng() % 5) {
                    case 0: return 0;
                    // At most 65001 + 534 = 65535, the highest count the 16-bit field can hold.
                    case 1: return 65001 + rng() % 535;  // above the limit alone
                    case 2: return 20000 + rng() % 30000;
                    default: return rng() % 40000;
                }
            };
            // Uses 0x40 for the special kind, another bit of the mask than the kSpecial of the
            // tests above.
            const uint32_t flags = (rng() % 2) ? 0x00000040 : 0x00000100;
            // The zone can be 0 or equal to the zone count, and neither makes an entry. Braces
            // evaluate from left to right, so the random numbers are used in a fixed order.
            batches.push_back({static_cast<uint32_t>(rng() % (zones + 1)), flags, count(), count()});
            AddBatch(batches.back().zone, flags, batches.back().special, batches.back().normal);
        }
        Assign(zones);
        const Assignment want = ReferenceAssignment(batches, zones, kLogDevice, kErrorDevice);
        ASSERT_EQ(GroupCount(), want.groups) << round;
        ASSERT_EQ(Lines(), want.lines) << round;
        std::map<uint32_t, std::vector<uint32_t>> members;
        for (uint32_t z = 0; z < zones; ++z) {
            ASSERT_EQ(EntryCount(z), want.zones[z].size()) << round << " " << z;
            for (uint32_t k = 0; k < want.zones[z].size(); ++k) {
                EXPECT_EQ(EntryGroup(z, k), want.zones[z][k].group) << round << " " << z << " " << k;
                members[EntryGroup(z, k)].push_back(want.zones[z][k].count);
            }
        }
        for (uint32_t j = 0; j < batches.size(); ++j) {
            // One pair of 8 bytes for each batch, in batch order: the zone, then the entry's index
            // in that zone.
            const uint32_t pair = ReadGuestU32(state.batch_zone_index) + 8 * j;
            EXPECT_EQ(ReadGuestU32(pair), want.batch_zone_index[j].first) << round;
            EXPECT_EQ(ReadGuestU32(pair + 4), want.batch_zone_index[j].second) << round;
        }
        // Independently of the reference: every group within the limit, or one entry alone.
        for (const auto& [group, counts] : members) {
            EXPECT_LT(group, GroupCount()) << round;
            uint32_t sum = 0;
            for (uint32_t c : counts) sum += c;
            EXPECT_TRUE(sum <= 65000 || counts.size() == 1) << round << " group " << group << " holds " << sum;
        }
    }
}

TEST_F(VertexGroupsTest, EntriesCopyTheirBatchAndTheZoneRecordsAreRebuilt) {
    // Two old zone records whose lists go first, the second list before the entries.
    const uint32_t old = HeapArray(2, 52);
    for (uint32_t z = 0; z < 2; ++z)
        for (uint32_t w = 0; w < 13; ++w) WriteGuestU32(ReadGuestU32(old) + 52 * z + 4 * w, 0x01D00000 + 16 * z + w);
    // Copies the three words of the array, so the model now has the old storage and the stage has
    // to release the lists in it.
    std::memcpy(GuestPtr(model + geo::kModelZoneRecords), GuestPtr(old), 12);
    AddBatch(0, kNormal, 0, 500);                  // zone 0 takes no entry
    AddBatch(2, kSpecial, 300, 11, 0x3A7E0002);
    AddBatch(1, kNormal, 0, 0);                    // empty: no entry
    AddBatch(2, kNormal, 0, 400, 0x3A7E0004);
    Assign(3);
    ASSERT_EQ(destroyed.size(), 4u);
    const uint32_t first = ReadGuestU32(old);
    // Two lists in each old record, at +0 and at +12. The words written above identify them: the
    // one at +12 starts with word 3 of its record.
    const uint32_t order[4] = {first + 12, first, first + 52 + 12, first + 52};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(destroyed[i].args[0], order[i]) << i;
        EXPECT_EQ(destroyed[i].args[1], 0x01D00000 + (i >= 2 ? 16u : 0u) + (i % 2 == 0 ? 3u : 0u)) << i;
    }
    // The zone records: one per zone, their lists empty unless entries came.
    EXPECT_EQ(ReadGuestU32(model + geo::kModelZoneRecords + 4), 3u);
    EXPECT_EQ(EntryCount(0), 0u);
    EXPECT_EQ(EntryCount(1), 0u);
    // Six zero words are the two empty lists of a zone that got no entry.
    EXPECT_EQ(ReadWords(ZoneRecord(1), 6), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadWords(ZoneRecord(2) + 12, 3), (std::vector<uint32_t>{0, 0, 0}));
    for (uint32_t z = 0; z < 3; ++z)  // the box and its flag are left as the storage had them
        EXPECT_EQ(ReadWords(ZoneRecord(z) + 24, 7), std::vector<uint32_t>(7, 0xCDCDCDCD)) << z;
    ASSERT_EQ(EntryCount(2), 2u);
    const uint32_t e0 = Entry(2, 0), e1 = Entry(2, 1);
    EXPECT_EQ(ReadGuestU32(e0), 0x3A7E0002u);
    // In an entry the zone is at +12, since +8 holds the group; a batch has its zone at +8.
    EXPECT_EQ(ReadGuestU32(e0 + 12), 2u);
    EXPECT_EQ(ReadGuestU32(e0 + 16), kSpecial);
    EXPECT_EQ(ReadGuestU16(e0 + 20), 300u);
    // Both counts are copied, though only the 300 of the special kind goes into the group's sum.
    EXPECT_EQ(ReadGuestU16(e0 + 22), 11u);
    EXPECT_EQ(ReadGuestU32(e1), 0x3A7E0004u);
    EXPECT_EQ(ReadGuestU16(e1 + 22), 400u);
    // Zones 1 and 2 each take a group; the merge then brings zone 2's entries into group 0.
    EXPECT_EQ(GroupCount(), 2u);
    EXPECT_EQ(ReadGuestU32(e0 + 8), 0u);
    EXPECT_EQ(ReadGuestU32(e1 + 8), 0u);
    // Zone 1 has no entries, so group 0 starts at 0 and then takes in 300 + 400. Group 1 keeps its
    // 700.
    EXPECT_EQ(ReadWords(ReadGuestU32(state.group_sums), 2), (std::vector<uint32_t>{700, 700}));
    const uint32_t pairs = ReadGuestU32(state.batch_zone_index);
    // Batches 0 and 2 made no entry and have {0, 0}; batches 1 and 3 are entries 0 and 1 of zone
    // 2.
    EXPECT_EQ(ReadWords(pairs, 8), (std::vector<uint32_t>{0, 0, 2, 0, 0, 0, 2, 1}));
    EXPECT_TRUE(log_lines.empty());
    ExpectReturnsInDriver(destroyed);
    ExpectReturnsInDriver(realloc_calls);
    // Each array grows by its own element size.
    std::map<uint32_t, std::set<uint32_t>> sizes;
    // The first argument of a growth call is the array, the second its element size. The set shows
    // that one array is never grown with two sizes.
    for (const RecordedCall& c : realloc_calls) sizes[c.args[0]].insert(c.args[1]);
    EXPECT_EQ(sizes[model + geo::kModelZoneRecords], (std::set<uint32_t>{52}));
    EXPECT_EQ(sizes[ZoneRecord(2)], (std::set<uint32_t>{32}));
    EXPECT_EQ(sizes[state.batch_zone_index], (std::set<uint32_t>{8}));
    EXPECT_EQ(sizes[state.group_sums], (std::set<uint32_t>{4}));
    EXPECT_EQ(sizes[model + geo::kModelGroups], (std::set<uint32_t>{4}));
    EXPECT_EQ(sizes[model + geo::kModelGroupWords], (std::set<uint32_t>{4}));
    // The zone records were released (max 0) and appended one at a time: the first append
    // grows max to 1 + 32. The pairs, the sums and the per-group arrays grow in one step by
    // their whole count: 4 + 4 * 3 / 8 + 32 and 2 + 32.
    EXPECT_EQ(ReadGuestU32(model + geo::kModelZoneRecords + 8), 33u);
    // The division drops its remainder: 4 * 3 / 8 is 1, which gives 4 + 1 + 32 = 37, and 2 * 3 / 8
    // is 0, which gives 34.
    EXPECT_EQ(ReadGuestU32(state.batch_zone_index + 8), 37u);
    EXPECT_EQ(ReadGuestU32(state.group_sums + 8), 34u);
    EXPECT_EQ(ReadGuestU32(model + geo::kModelGroups + 8), 34u);
    EXPECT_EQ(ReadGuestU32(model + geo::kModelGroupWords + 8), 34u);
}

TEST_F(VertexGroupsTest, ABatchOfExactly65000IsNotReported) {
    // Each zone's one batch at the limit, special and normal; one more is reported.
    AddBatch(1, kSpecial, 65000, 0);
    AddBatch(2, kNormal, 0, 65000);
    AddBatch(3, kSpecial, 65001, 0);
    AddBatch(4, kNormal, 0, 65001);
    Assign(5);
    const std::vector<std::vector<uint32_t>> reports = {{kErrorDevice, 0x25ba20, 3, 0}, {kErrorDevice, 0x25b9a0, 4, 0}};
    std::vector<std::vector<uint32_t>> errors;
    for (const std::vector<uint32_t>& line : Lines())
        if (line[0] == kErrorDevice) errors.push_back(line);
    EXPECT_EQ(errors, reports);
    EXPECT_EQ(EntryGroup(1, 0), 0u);
    EXPECT_EQ(EntryGroup(2, 0), 1u);
}

TEST_F(VertexGroupsTest, GroupObjectsFromTheRendererOrNew) {
    // Three zones of one group each, no merge (each is nearly full).
    AddBatch(1, kNormal, 0, 60000);
    // The counts are above half the limit, so any two of them exceed 65000 and the three groups
    // stay apart.
    AddBatch(2, kNormal, 0, 60001);
    AddBatch(3, kNormal, 0, 60002);
    // The model has 7 light maps while the slot array has a count and capacity of 2, so the stage
    // must make it grow.
    WriteGuestU32(model + geo::kModelLightMapCount, 7);
    WriteWords(model + geo::kModelLightMapSlots, {0, 2, 2});
    WriteWords(model + geo::kModelGroupWords, {0, 0, 0});
    // An empty class word makes the stage register and link the class, instead of using the one
    // SetUp stored.
    WriteGuestU32(geo::kGroupClass, 0);
    const uint32_t from_renderer = AllocData(72);
    // The first request is answered with a ready object, the next two with 0, so groups 1 and 2
    // have to be allocated.
    renderer_groups = {from_renderer, 0, 0};
    WriteDouble(geo::kGroupingSeconds, -5.5);
    ticks = {10.0, 10.25};
    Assign(4);
    ASSERT_EQ(GroupCount(), 3u);
    EXPECT_EQ(F64At(geo::kGroupingSeconds), (-5.5 - 10.0) + 10.25);
    // The renderer asked for each group, (model, 0), inside the group objects' section.
    ASSERT_EQ(group_asks.size(), 3u);
    for (const RecordedCall& c : group_asks)
        EXPECT_EQ(c.args, (std::vector<uint32_t>{renderer, model, 0, static_cast<uint32_t>(geo::kGroupObjectsTryState)}));
    // The class registered and linked once, then two objects allocated and constructed.
    ASSERT_EQ(class_calls.size(), 2u);
    EXPECT_EQ(class_calls[0].args, (std::vector<uint32_t>{kRegister72I, 0x230498}));
    EXPECT_EQ(class_calls[1].args, (std::vector<uint32_t>{kLink72I, group_class}));
    EXPECT_EQ(ReadGuestU32(geo::kGroupClass), group_class);
    ASSERT_EQ(allocations.size(), 2u);
    for (const RecordedCall& c : allocations)
        EXPECT_EQ(c.args, (std::vector<uint32_t>{group_class, model, 0, 0, 0, kErrorDevice, 0}));
    ASSERT_EQ(constructions.size(), 2u);
    const uint32_t groups = ReadGuestU32(model + geo::kModelGroups);
    EXPECT_EQ(ReadGuestU32(model + geo::kModelGroups + 4), 3u);
    EXPECT_EQ(ReadGuestU32(groups), from_renderer);
    for (uint32_t h = 1; h < 3; ++h) {
        const uint32_t g = ReadGuestU32(groups + 4 * h);
        // Group 0 came from the renderer and was not constructed, so the object of group h belongs
        // to construction h - 1.
        EXPECT_EQ(constructions[h - 1].args[0], g);
        EXPECT_EQ(ReadGuestU32(g), 0x24e7d8u);
        EXPECT_EQ(ReadGuestU32(g + 40), kFill);  // the use count is not touched here
        EXPECT_EQ(ReadWords(g + 44, 3), (std::vector<uint32_t>{44, 0, 4}));
        EXPECT_EQ(ReadGuestU8(g + 56), 0u);
        // Just the byte at +56 is written; the one after it still has the fill.
        EXPECT_EQ(ReadGuestU8(g + 57), 0xCDu);
        EXPECT_EQ(ReadWords(g + 60, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(g + 72), kFill);  // past the object
    }
    // The per-group words, cleared; the light-map slots grown to the light-map count.
    EXPECT_EQ(ReadGuestU32(model + geo::kModelGroupWords + 4), 3u);
    EXPECT_EQ(ReadWords(ReadGuestU32(model + geo::kModelGroupWords), 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(model + geo::kModelLightMapSlots + 4), 7u);
    for (const RecordedCall& c : realloc_calls)
        if (c.args[0] == model + geo::kModelLightMapSlots) EXPECT_EQ(c.args[1], 20u);
    // Compares places in the driver's code once more; the check after these shows that the arrays
    // have finished growing before the renderer is asked.
    ExpectReturnsInDriver(group_asks);
    ExpectReturnsInDriver(class_calls);
    ExpectReturnsInDriver(allocations);
    ExpectReturnsInDriver(constructions);
    EXPECT_GT(group_asks[0].return_address, realloc_calls.back().return_address);
    // A failed allocation leaves 0; the class is not registered again.
    class_calls.clear();
    allocate_ok = false;
    renderer_groups = {};
    // Empties the group array so that the next run has to fill it again; the class word keeps the
    // class from the first run.
    WriteWords(model + geo::kModelGroups, {0, 0, 0});
    Assign(4);
    EXPECT_TRUE(class_calls.empty());
    EXPECT_EQ(ReadWords(ReadGuestU32(model + geo::kModelGroups), 3), (std::vector<uint32_t>{0, 0, 0}));
    // Still the two from the first run: the constructor is not called when the allocation gives 0.
    EXPECT_EQ(constructions.size(), 2u);
    // The light-map slots never shrink.
    WriteGuestU32(model + geo::kModelLightMapCount, 3);
    Assign(4);
    EXPECT_EQ(ReadGuestU32(model + geo::kModelLightMapSlots + 4), 7u);
}

}  // namespace TW_TEST_FILE_ID
