// Segment hit collection: the terrain and world dilation against the formulas, the actor
// stage's variants, the coinciding mover, the 64 records, the second-hit request, the
// request word and the terrain counter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "support/engine_fakes.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCollect = 0xa6100;
constexpr uint32_t kWorldCast = 0x5bb00, kVolumeCheck = 0x103b70, kAllocQuery = 0x68df0, kCompare = 0xa1bf0;
constexpr uint32_t kRequest = 0x448b7c, kTiming = 0x2c5180, kSwitch = 0x2c512c;
constexpr uint32_t kC1 = 0x22f1d4, kKt = 0x23d974, kKw = 0x245000, kKd = 0x245724, kTn = 0x240334, kDn = 0x23dfc0,
                   kDc = 0x23e1a0, kTg = 0x23cca8;
constexpr float kC1V = 0.96875f, kKtV = 0.3125f, kKwV = 0.4375f, kKdV = 2.8125f, kTnV = 0.0625f, kDnV = 1.75f,
                kDcV = 0.5625f;
constexpr double kTgV = 0.015625;

uint32_t W(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
float F(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
uint64_t stamps[2];
int stamp_index = 0;
uint64_t NextStamp() { return stamps[stamp_index++ % 2]; }

struct Vec {
    float x, y, z;
};

class CollectTest : public EngineFixture {
protected:
    struct Call {
        uint32_t object;
        Vec end;
    };
    struct VolumeHit {
        float time;
        Vec location;
    };
    void SetUp() override {
        EngineFixture::SetUp();
        for (auto [a, v] : std::vector<std::pair<uint32_t, float>>{
                 {kC1, kC1V}, {kKt, kKtV}, {kKw, kKwV}, {kKd, kKdV}, {kTn, kTnV}, {kDn, kDnV}, {kDc, kDcV}})
            WriteFloat(a, v);
        WriteDouble(kTg, kTgV);
        Fake(kCompare, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 float x = ReadGuest<float>(a[0] + 36), y = ReadGuest<float>(a[1] + 36);
                 return x < y ? 0xFFFFFFFFu : (x > y ? 1u : 0u);
             }));
        level = AllocData(4460);
        model = AllocData(332 + 64 * 24 + 16);
        uint32_t mvt = AllocData(128);
        WriteWords(model, {mvt});
        WriteWords(level + 140, {model});
        for (uint32_t z = 0; z < 64; ++z) WriteWords(model + 332 + 24 * z, {0});  // no zones until a test gives some
        // The world actor as its construction leaves it: zero in every field a test does not set.
        world = AllocZeroedData(1300);
        WriteWords(world + 508, {level});
        Fake(kWorldCast, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return cast_world; }));
        Fake(kVolumeCheck, Stdcall(10, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({c->ecx, {F(a[1]), F(a[2]), F(a[3])}});
                 auto h = volume_hits.find(c->ecx);
                 if (h == volume_hits.end()) return 0u;
                 WriteFloat(a[0] + 36, h->second.time);
                 WriteFloat(a[0] + 8, h->second.location.x), WriteFloat(a[0] + 12, h->second.location.y),
                     WriteFloat(a[0] + 16, h->second.location.z);
                 return 7u;
             }));
        WriteWords(mvt + 92, {FakeAt(Stdcall(12, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({c->ecx, {F(a[2]), F(a[3]), F(a[4])}});
                       world_flags = a[11];
                       if (!world_hits) return 1u;
                       WriteFloat(a[0] + 36, world_hit.time);
                       WriteFloat(a[0] + 8, world_hit.location.x), WriteFloat(a[0] + 12, world_hit.location.y),
                           WriteFloat(a[0] + 16, world_hit.location.z);
                       for (int i = 0; i < 3; ++i) WriteFloat(a[0] + 20 + 4 * i, world_normal[i]);
                       return 0u;
                   }))});
        query = MakeQuery();
        WriteWords(level + 236, {query});
    }
    uint32_t MakeQuery() {
        uint32_t q = AllocData(16), qvt = AllocData(32);
        WriteWords(q, {qvt});
        WriteWords(qvt + 16, {FakeAt(Stdcall(14, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({c->ecx, {F(a[1]), F(a[2]), F(a[3])}});
                       if (pass_guards) {
                           pass_guards = false;
                           PassHostGuards(c);
                       }
                       query_words = {a[0], a[10], a[11], a[12], a[13]};
                       query_words.erase(query_words.begin());  // the MemStack is checked apart
                       query_stack = a[0];
                       uint32_t head = 0;
                       for (size_t i = qlist.size(); i-- > 0;) {
                           WriteWords(qlist[i], {head});
                           head = qlist[i];
                       }
                       return head;
                   }))});
        WriteWords(qvt + 8, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       inserted.push_back(a[0]);
                       return 0u;
                   }))});
        WriteWords(qvt, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       destroyed.push_back({c->ecx, a[0]});
                       return 0u;
                   }))});
        return q;
    }
    uint32_t Zone(std::vector<uint32_t> volumes, uint32_t flags = 0x800) {
        uint32_t z = AllocData(1212), list = AllocData(4 * uint32_t(volumes.size()) + 4);
        for (size_t i = 0; i < volumes.size(); ++i) WriteWords(list + 4 * uint32_t(i), {volumes[i]});
        WriteWords(z + 1200, {flags, list, uint32_t(volumes.size())});
        return z;
    }
    // An actor as its construction leaves it: zero in every field a test does not set.
    uint32_t Actor(uint32_t flags392 = 0, uint8_t bits = 0, uint32_t cls = 0) {
        uint32_t a = AllocZeroedData(1000);
        WriteWords(a + 36, {cls});
        WriteWords(a + 392, {flags392});
        WriteGuestU8(a + 996, bits);
        return a;
    }
    uint32_t Record(uint32_t actor, float time, Vec location = {5, 5, 5}, Vec normal = {0, 0, 1}) {
        uint32_t r = AllocData(44);
        for (uint32_t i = 0; i < 44; i += 4) WriteWords(r + i, {0x6600 + i});
        WriteWords(r + 4, {actor});
        WriteFloat(r + 8, location.x), WriteFloat(r + 12, location.y), WriteFloat(r + 16, location.z);
        WriteFloat(r + 20, normal.x), WriteFloat(r + 24, normal.y), WriteFloat(r + 28, normal.z);
        WriteFloat(r + 36, time);
        return r;
    }
    uint32_t Run(uint32_t check_actors, uint32_t world_actor, Vec end = {100, 0, 0}, Vec start = {0, 0, 0}) {
        WriteWords(stack, {area + 4});  // each call's list from a fresh top
        return CallThiscall(kCollect, level, {stack, W(end.x), W(end.y), W(end.z), W(start.x), W(start.y), W(start.z),
                                              0x3E000001, 0x3E000002, 0x3E000003, check_actors, world_actor,
                                              0x12345687, 0x0F1A6});
    }
    std::vector<std::vector<uint32_t>> List(uint32_t head) {
        std::vector<std::vector<uint32_t>> out;
        for (uint32_t r = head; r != 0; r = ReadGuestU32(r)) out.push_back(ReadWords(r, 11));
        return out;
    }
    uint32_t level = 0, model = 0, world = 0, query = 0, cast_world = 0, world_flags = 0;
    uint32_t stack = 0, area = 0;
    std::vector<Call> calls;
    std::map<uint32_t, VolumeHit> volume_hits;
    bool world_hits = false;
    VolumeHit world_hit{};
    float world_normal[3] = {0, 0, 1};
    std::vector<uint32_t> qlist, query_words, inserted;
    uint32_t query_stack = 0;
    bool pass_guards = false;
    std::vector<std::pair<uint32_t, uint32_t>> destroyed;
};

class CollectFixture : public CollectTest {
protected:
    void SetUp() override {
        CollectTest::SetUp();
        stack = AllocData(16);
        area = AllocData(0x4000);
        WriteWords(stack, {area + 4, area + 0x4000, 0, area});
    }
};

TEST_F(CollectFixture, NothingHitClearsTheRequestAndTimesTheTerrain) {
    WriteWords(kRequest, {1});
    WriteWords(level + 4452, {1000});
    EXPECT_EQ(Run(0, 0), 0u);
    EXPECT_EQ(ReadGuestU32(kRequest), 0u);
    EXPECT_EQ(ReadGuestU32(level + 4452), 1000u - 34) << "readings are 0 without the timing flag";
    WriteWords(kTiming, {1});
    stamps[0] = 0x100000700, stamps[1] = 0x100000A00;
    stamp_index = 0;
    GuestTimestampOverride = NextStamp;
    EXPECT_EQ(Run(0, 0), 0u);
    GuestTimestampOverride = nullptr;
    EXPECT_EQ(ReadGuestU32(level + 4452), 1000u - 34 + 0x300 - 34);
}

// Terrain hits then a world hit then the actors: each later check gets the shortened end,
// the times scale by the dilation, all against the formulas.
TEST_F(CollectFixture, DilationAgainstTheFormulas) {
    std::mt19937 rng(0xa6100);
    std::uniform_real_distribution<float> coord(-40.0f, 40.0f), time(0.0f, 1.2f);
    uint32_t v1 = AllocData(16), v2 = AllocData(16), v3 = AllocData(16);
    WriteWords(model + 332 + 24 * 5, {Zone({v1, v2})});
    WriteWords(model + 332 + 24 * 9, {Zone({v3}, 0x7FF)});  // no volume list
    cast_world = 0;
    for (int round = 0; round < 300; ++round) {
        Vec start{coord(rng), coord(rng), coord(rng)}, end{coord(rng), coord(rng), coord(rng)};
        volume_hits.clear();
        if (rng() % 3) volume_hits[v1] = {time(rng), {coord(rng), coord(rng), coord(rng)}};
        if (rng() % 3) volume_hits[v2] = {time(rng), {coord(rng), coord(rng), coord(rng)}};
        world_hits = rng() % 3 != 0;
        world_hit = {time(rng), {coord(rng), coord(rng), coord(rng)}};
        qlist = {Record(Actor(), time(rng)), Record(Actor(), time(rng))};
        std::vector<float> qtimes{ReadGuest<float>(qlist[0] + 36), ReadGuest<float>(qlist[1] + 36)};
        calls.clear();
        uint32_t head = Run(0, world, end, start);
        // The reference.
        float dil = 1.0f;
        Vec e = end;
        auto dist = [&](Vec p) {
            // The difference is a vector of floats; its squares are summed in double.
            double dx = p.x - start.x, dy = p.y - start.y, dz = p.z - start.z;
            return std::sqrt(double(float(dx * dx + dy * dy + dz * dz)));
        };
        auto shorten = [&](Vec from) {
            e = {start.x + (from.x - start.x) * dil, start.y + (from.y - start.y) * dil, start.z + (from.z - start.z) * dil};
        };
        auto min1 = [](float r) { return r < kC1V ? r : kC1V; };
        std::vector<float> want;
        size_t k = 0;
        for (uint32_t v : {v1, v2}) {
            ASSERT_EQ(calls[k].object, v);
            EXPECT_EQ(W(calls[k].end.x), W(e.x)) << round;
            EXPECT_EQ(W(calls[k].end.z), W(e.z)) << round;
            ++k;
            auto h = volume_hits.find(v);
            if (h == volume_hits.end()) continue;
            float t = h->second.time * dil;
            double d = dist(h->second.location);
            dil = min1(float(t * (d + kKtV) / (d + kKdV)));
            shorten(end);
            want.push_back(t);
        }
        EXPECT_EQ(W(calls[k].end.y), W(e.y)) << round;  // the world check
        ++k;
        if (world_hits) {
            float t = world_hit.time * dil;
            double d = dist(world_hit.location);
            dil = min1(float(t * (d + kKwV) / (d + kKdV)));
            shorten(e);
            want.push_back(t);
        }
        ASSERT_EQ(calls.size(), k + 1);
        EXPECT_EQ(calls[k].object, query);
        EXPECT_EQ(W(calls[k].end.x), W(e.x)) << round;
        EXPECT_EQ(W(calls[k].end.y), W(e.y)) << round;
        for (float t : qtimes) want.push_back(t * dil);
        std::sort(want.begin(), want.end());
        std::vector<float> got;
        for (auto& r : List(head)) got.push_back(F(r[9]));
        EXPECT_EQ(got, want) << round;
    }
    EXPECT_EQ(world_flags, 0x87u);
    EXPECT_EQ(query_words, (std::vector<uint32_t>{0x12345687, 1, 0, 0x0F1A6}));
    EXPECT_EQ(query_stack, stack);
}

// The actor stage's variants: a (check actors, word 0) after a near world hit keeps only
// Actor2044s; b (word 1) keeps all; c builds, fills and destroys a temporary query.
TEST_F(CollectFixture, ActorStageVariants) {
    uint32_t class2044 = AllocData(48);
    WriteWords(0x448ba4, {class2044});
    uint32_t a2044 = Actor(0, 0, class2044), plain = Actor(0x800000);
    world_hits = true;
    world_hit = {kTnV * 0.5f, {1.0f, 0, 0}};  // near: time below Tn, distance below Dn
    qlist = {Record(plain, 0.5f, {50, 9, 9}), Record(a2044, 0.25f, {50, 9, 9})};
    auto got = List(Run(1, world));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][1], a2044);  // its time scaled by the world hit's dilation
    EXPECT_EQ(got[1][1], world);
    EXPECT_EQ(query_words, (std::vector<uint32_t>{0x12345687, 0, 0, 0x0F1A6}));
    // Variant b: all kept.
    EXPECT_EQ(List(Run(0, world)).size(), 3u);
    EXPECT_EQ(query_words, (std::vector<uint32_t>{0x12345687, 1, 0, 0x0F1A6}));
    // A far world hit: variant a keeps all.
    world_hit = {kTnV * 0.5f, {3.0f, 0, 0}};
    EXPECT_EQ(List(Run(1, world)).size(), 3u);
    // Variant c: no query object, the level-wide switch set.
    WriteWords(level + 236, {0});
    EXPECT_EQ(Run(1, 0), 0u) << "switch clear: no actor stage";
    WriteWords(kSwitch, {1});
    uint32_t temporary = MakeQuery();
    Fake(kAllocQuery, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) { return temporary; }));
    uint32_t ok = Actor(0, 0x01), no_model = Actor(0, 0x01), no_bit = Actor(0, 0xFE), flagged = Actor(0x400, 0x01);
    for (uint32_t a : {ok, no_bit, flagged}) WriteWords(a + 776, {0x77});
    uint32_t actors = AllocData(32);
    WriteWords(actors, {world, ok, 0, no_model, no_bit, flagged, ok});
    WriteWords(level + 40, {actors, 7});
    WriteWords(world + 776, {0});
    qlist = {Record(plain, 0.5f)};
    EXPECT_EQ(List(Run(1, 0)).size(), 1u);
    EXPECT_EQ(inserted, (std::vector<uint32_t>{ok, ok}));
    EXPECT_EQ(query_words, (std::vector<uint32_t>{0x12345687, 1, 0, 0}));
    EXPECT_EQ(destroyed, (std::vector<std::pair<uint32_t, uint32_t>>{{temporary, 1}}));
}

// Variant a keeps only Actor2044s when the world hit's scaled time is below Tn and its
// distance below Dn; either at its bound keeps every record.
TEST_F(CollectFixture, MoversOnlyNeedsBothANearTimeAndANearDistance) {
    WriteWords(0x448ba4, {AllocData(48)});   // the Actor2044 class, registered
    const uint32_t plain = Actor();
    world_hits = true;
    const struct {
        const char* name;
        float time, distance;
        bool movers_only;
    } rows[] = {
        {"both below", std::nextafter(kTnV, 0.0f), std::nextafter(kDnV, 0.0f), true},
        {"time at Tn", kTnV, 1.0f, false},
        {"distance at Dn", kTnV * 0.5f, kDnV, false},
        {"both at their bounds", kTnV, kDnV, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        world_hit = {r.time, {r.distance, 0, 0}};
        qlist = {Record(plain, 0.5f, {50, 9, 9})};
        const auto got = List(Run(1, world));
        ASSERT_EQ(got.size(), r.movers_only ? 1u : 2u);
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [&](const auto& h) { return h[1] == world; }), 1);
    }
}

// A mover struck where the world was struck moves 2 units back along the segment; a
// non-mover there is never moved.
TEST_F(CollectFixture, CoincidingMoverMovesBack) {
    // The second row's time takes the last bit of the reciprocal: kept unrounded, it gives
    // another time than its f32 rounding would.
    for (auto [wx, time] : {std::pair{60.0f, 0.75f}, std::pair{60.0f, 0.9f}}) {
        SCOPED_TRACE(time);
        world_hits = true;
        world_hit = {time, {wx, 0, 0}};
        float n[3] = {0.6f, 0, 0.8f};
        std::copy(n, n + 3, world_normal);
        uint32_t mover = Actor(0x800000), still = Actor(), edge = Actor(0x800000);
        const float near = wx + 0.5f;
        // The edge mover lies at a squared distance equal to the image's threshold: kept.
        const float at_threshold = wx + std::sqrt(kDcV);
        qlist = {Record(mover, 0.5f, {near, 0.25f, 0}, {0.6f, 0, 0.8f}),
                 Record(still, 0.5f, {near, 0.25f, 0}, {0.6f, 0, 0.8f}),
                 Record(mover, 0.5f, {near, 0.25f, 0}, {0.6f, 0, 0.7f}),
                 Record(edge, 0.5f, {at_threshold, 0, 0}, {0.6f, 0, 0.8f})};
        auto got = List(Run(0, world));
        ASSERT_EQ(got.size(), 5u);
        // The reference: the end after the world hit, then the move; the length and its
        // reciprocal inv are no stored values and stay unrounded.
        double d = wx;
        float dil = float(time * (d + kKwV) / (d + kKdV));
        dil = dil < kC1V ? dil : kC1V;
        float ex = 0 + (100.0f - 0) * dil;
        double len = std::sqrt(double(float(double(ex) * ex)));
        double inv = kC1V / len;
        float lx = wx - float(ex * inv) * 2.0f;
        float t = float(std::sqrt(double(float(double(lx) * lx))) * inv) * dil;
        bool moved = false, kept = false, other_normal = false, edge_kept = false;
        for (auto& r : got) {
            if (r[1] == edge) {
                edge_kept = true;
                EXPECT_EQ(F(r[2]), at_threshold);
            } else if (r[1] == mover && F(r[7]) == 0.8f) {
                moved = true;
                EXPECT_EQ(F(r[2]), lx);
                EXPECT_EQ(F(r[9]), t);
            } else if (r[1] == still) {
                kept = true;
                EXPECT_EQ(F(r[2]), near);
            } else if (r[1] == mover) {
                other_normal = true;
                EXPECT_EQ(F(r[2]), near);
            }
        }
        EXPECT_TRUE(moved && kept && other_normal && edge_kept);
    }
}

// 64 records at most: from the query, and from the terrain when empty slots repeat the
// world actor's volumes (the stage makes no check once 64 are held).
TEST_F(CollectFixture, SixtyFourRecords) {
    for (int k = 0; k < 70; ++k) qlist.push_back(Record(Actor(), 0.01f * k));
    EXPECT_EQ(List(Run(0, 0)).size(), 64u);
    qlist.clear();
    uint32_t wv = AllocData(16);
    for (int z = 0; z < 4; ++z) {
        uint32_t v = AllocData(16);
        WriteWords(model + 332 + 24 * z, {Zone({v})});
        volume_hits[v] = {2.0f, {1, 1, 1}};
    }
    volume_hits[wv] = {2.0f, {1, 1, 1}};
    cast_world = Zone({wv, wv});
    calls.clear();
    world_hits = true;
    EXPECT_EQ(List(Run(0, world)).size(), 64u);
    size_t volume_calls = std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.object != query; });
    EXPECT_EQ(volume_calls, 64u) << "no world check and no volume check past 64";
}

// The second-hit request: the later of two close hits facing further up leads.
TEST_F(CollectFixture, SecondHitRequest) {
    struct Row {
        uint32_t request;
        float gap, z2;
        uint8_t bits;
        bool second;
    };
    for (Row r : {Row{1, kTgV * 0.5f, 0.9f, 0x10, true}, Row{0, kTgV * 0.5f, 0.9f, 0x10, false},
                  Row{1, float(kTgV), 0.9f, 0x10, false}, Row{1, kTgV * 0.5f, 0.5f, 0x10, false},
                  Row{1, kTgV * 0.5f, 0.9f, 0xEF, false}}) {
        uint32_t a1 = Actor(), a2 = Actor(0, r.bits);
        qlist = {Record(a2, 0.25f + r.gap, {5, 5, 5}, {0, 0, r.z2}), Record(a1, 0.25f, {5, 5, 5}, {0, 0, 0.5f})};
        WriteWords(kRequest, {r.request});
        uint32_t head = Run(0, 0);
        auto got = List(head);
        ASSERT_EQ(got.size(), r.second ? 1u : 2u) << r.gap;
        EXPECT_EQ(got[0][1], r.second ? a2 : a1);
    }
}

// The entries behind the square roots, on the frame the routine builds: ebp, the locals
// (count, dilation, initial end, world-hit and movers-only flags, saved request, temporary
// query, variant, ...), ebx, esi, edi saved, the routine's guard and the stage's; st(0)
// the root, its float argument on the stack for all but 0xa6469.
TEST_F(CollectFixture, EntriesBehindTheSquareRoots) {
    struct Row {
        uint32_t entry, stage_name, variant;
        bool argument;
    };
    for (Row row : {Row{0xa6465, 0x24c1e4, 0, true}, Row{0xa6469, 0x24c1e4, 0, false},
                    Row{0xa671e, 0x24c1c4, 1, true}, Row{0xa6b95, 0x24c1c4, 2, true}}) {
        qlist.clear();
        calls.clear();
        WriteWords(stack, {area + 4});
        PrepareCall({stack, W(100), 0, 0, 0, 0, 0, 0x3E000001, 0x3E000002, 0x3E000003, 0, world, 0x87, 0});
        const uint32_t ret_esp = ctx.esp;
        ctx.esp -= 4;
        WriteWords(ctx.esp, {0xEBEB0003});
        ctx.ebp = ctx.esp;
        const uint32_t b = ctx.ebp, records = b - (48 + 64 * 44);
        ctx.esp = records;
        WriteFloat(b - 8, 0.5f);                       // dilation
        WriteWords(b - 40, {row.variant, 0, 0, 0});   // variant, temporary, request 0
        WriteWords(b - 28, {0});                      // movers-only
        uint32_t mover = Actor(0x800000);
        if (row.variant == 0) {
            WriteWords(b - 4, {0});                   // count: the world hit in hand
            for (uint32_t i = 0; i < 44; i += 4) WriteWords(records + i, {0x3300 + i});
            WriteFloat(records + 36, 0.375f);
            ctx.ebx = 0xCCCCCCCC;
        } else {
            WriteWords(b - 4, {1});
            WriteWords(b - 24, {1});                  // the world was hit
            for (uint32_t i = 0; i < 44; i += 4) WriteWords(records + i, {0x3300 + i});
            WriteFloat(records + 8, 60.0f), WriteFloat(records + 12, 0.0f), WriteFloat(records + 16, 0.0f);
            WriteFloat(records + 36, 0.25f);
            ctx.ebx = Record(mover, 0.5f, {60.5f, 0.25f, 0});
            WriteWords(ctx.ebx, {0});
        }
        ctx.esp -= 12;
        WriteWords(ctx.esp, {0xD1D10003, 0x51510003, 0xB0B00003});
        const uint32_t chain = ReadGuestU32(kpcr);
        for (uint32_t name : {0x24c194u, row.stage_name}) {
            ctx.esp -= 20;
            WriteWords(ctx.esp, {ReadGuestU32(kpcr), 0x10fe8, name, 0, 0});
            WriteGuestU32(kpcr, ctx.esp);
        }
        if (row.argument) {
            ctx.esp -= 4;
            WriteWords(ctx.esp, {0xA4A4A4A4});
        }
        guest::FpuPush(&ctx, 50.0);
        ctx.esi = level;
        ctx.eax = ctx.ecx = ctx.edx = ctx.edi = 0xCCCCCCCC;
        LookupGuestFunction(row.entry)(&ctx);
        auto got = List(ctx.eax);
        if (row.variant == 0) {
            // dilation = min1(0.375 x (50 + Kw) / (50 + Kd)); end = start + end x dilation.
            float dil = float(0.375f * (50.0 + kKwV) / (50.0 + kKdV));
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].end.x, 100.0f * dil);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(F(got[0][9]), 0.375f);
            EXPECT_EQ(ReadGuest<float>(b - 8), dil);
        } else {
            // inv = C1 / 50; L = (60, 0, 0) - (100 x inv) x 2; its time |L| x inv x dilation.
            float inv = float(kC1V / 50.0);
            float lx = 60.0f - (100.0f * inv) * 2.0f;
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1][1], mover);  // after the world hit's 0.25
            EXPECT_EQ(F(got[1][2]), lx);
            EXPECT_EQ(F(got[1][9]), float(std::sqrt(double(float(double(lx) * lx))) * inv) * 0.5f);
        }
        EXPECT_EQ(ctx.esp, ret_esp + 4 + 56);
        EXPECT_EQ(ctx.ebp, 0xEBEB0003u);
        EXPECT_EQ(ctx.ebx, 0xB0B00003u);
        EXPECT_EQ(ctx.esi, 0x51510003u);
        EXPECT_EQ(ctx.edi, 0xD1D10003u);
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
    }
}

// An exception in the actor stage passes the stage's guard, then the routine's.
TEST_F(CollectFixture, GuardsNameTheStageThenTheRoutine) {
    pass_guards = true;
    Run(0, 0);
    ExpectLines(history, {{0x229994, 0x24c1c4}, {0x229994, 0x24c194}});
}

}  // namespace TW_TEST_FILE_ID
