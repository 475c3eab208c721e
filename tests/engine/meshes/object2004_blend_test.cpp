// object2004's blended points against a model of the blend evaluated here (double
// arithmetic, f32 at each store) on seeded random objects and actors, bit for bit, with
// the edge rows of the blend as scenarios of the same model; and its secondary entries,
// each entered once in a frame laid out by hand.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "object2004_points_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFailFormat = 0x24dda8, kSourceFile = 0x24de14;
constexpr uint32_t kNameIndex = 0x2B7;
constexpr uint32_t kStride = 20;  // a garbage word after each point

struct BlendTest : PointsFixture {
    void SetUp() override {
        PointsFixture::SetUp();
        class2480 = ClassRecord();
        WriteWords(kGlobal2480, {class2480});
        // The name table: the actor's entry's text at its +12.
        name_entries = AllocData(4 * (kNameIndex + 1));
        name_entry = AllocData(32);
        WriteWords(kNameTable, {name_entries});
        WriteGuestU32(name_entries + 4 * kNameIndex, name_entry);
        w = MakeWorld(kMaxVertices);
        WriteFrames();
        // The object's triangle virtual (+0x88): three vertex indices for the key 6.
        WriteWords(w.object_vtable + 0x88, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       triangle_calls.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                       WriteWords(a[1], {0x11, 0x22, 0x33});
                       return 0u;
                   }))});
        offsets = AllocData(12 * 8);
        index_list = AllocData(4 * 24);
        affected = AllocData(4 * 8);
        first_starts = AllocData(16);
        second_starts = AllocData(16);
        WriteWords(w.object + 1868, {offsets});
        WriteWords(w.object + 1900, {index_list});
        WriteWords(w.object + 1932, {affected});
        WriteWords(w.object + 1944, {first_starts});
        WriteWords(w.object + 1956, {second_starts});
        selection = AllocData(96);
        slot_owner = AllocData(160);
        pointers = AllocData(32);
        for (uint32_t j = 0; j < 6; ++j) {
            records[j] = AllocData(96);
            WriteGuestU32(pointers + 4 * j, records[j]);
        }
        weight_source = AllocData(160);
        // Two vertices of room before the points, where a negative list entry would point.
        points = AllocData(kStride * (2 + kMaxVertices + 1)) + 2 * kStride;
        WriteWords(w.actor + 32, {kNameIndex});
        WriteWords(w.actor + 36, {class2480});
        // The actor's class: actor2480, a class under it, another class, none.
        classes[0] = class2480;
        classes[1] = ClassWithParent(class2480);
        classes[2] = ClassWithParent(ClassRecord());
        classes[3] = 0;
    }
    static constexpr uint32_t kMaxVertices = 6, kFrames = 4;

    std::mt19937 rng{0xB1E7D};
    float RandomFloat(float span) {
        return std::uniform_real_distribution<float>(-span, span)(rng) + 0.00123f;  // full mantissas
    }
    // A vector of three such floats, drawn x, y, z in that order.
    void SetRandomVector(uint32_t at, float span) {
        const float x = RandomFloat(span), y = RandomFloat(span), z = RandomFloat(span);
        SetVector(at, x, y, z);
    }
    void WriteFrames() {
        for (uint32_t k = 0; k < 12 * kFrames; ++k) WriteGuestU32(w.frames + 4 * k, Bits(RandomFloat(3)));
    }

    // A random object and actor whose data stay inside the arrays (no assertion fails).
    void RandomWorld() {
        const uint32_t vertices = 1 + rng() % kMaxVertices;
        WriteWords(w.object + 416, {vertices});
        for (uint32_t v = 0; v < vertices; ++v) {
            const uint32_t marks[] = {0, 1, 0x80000000, 7};
            WriteGuestU32(w.markers + 4 * v, marks[rng() % 4]);
            const uint32_t rec = w.vertices + 176 * v;
            SetRandomVector(rec, 9);
            WriteWords(rec + 12, {uint32_t(rng() % 5)});
            for (uint32_t j = 0; j < 4; ++j) {
                const uint32_t inf = rec + 16 + 32 * j;
                const uint32_t frame = uint32_t(rng() % kFrames);  // before the junk above it
                WriteWords(inf, {frame | (uint32_t(rng()) & 0xFFFFFF00), Bits(RandomFloat(2))});
                SetRandomVector(inf + 8, 10);
            }
        }
        if (rng() % 16 == 0) WriteFrames();
        const uint32_t offset_count = 1 + rng() % 6, length = rng() % 8 == 0 ? 0 : 1 + rng() % 4;
        WriteWords(w.object + 1872, {offset_count});
        for (uint32_t q = 0; q < offset_count; ++q)
            SetRandomVector(offsets + 12 * q, 4);
        WriteWords(w.object + 1904, {20});
        for (uint32_t e = 0; e < 20; ++e) WriteGuestU32(index_list + 4 * e, rng() % 3 == 0 ? 0 : rng() % offset_count);
        WriteWords(w.object + 1968, {length});
        for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(affected + 4 * i, rng() % vertices);
        for (uint32_t g : {1944u, 1956u}) {
            const uint32_t count = rng() % 4, starts = g == 1944 ? first_starts : second_starts;
            WriteWords(w.object + g + 4, {count});
            for (uint32_t s = 0; s < 4; ++s) WriteGuestU32(starts + 4 * s, rng() % (20 - 4));
        }
        const uint8_t bytes[] = {0, 1, 2, 3, 0x7F, 0x80, 0xFF};
        for (uint32_t b = 2296; b < 2300; ++b) WriteGuestU8(w.actor + b, rng() % 3 == 0 ? bytes[rng() % 7] : 0xF0);
        WriteGuestU32(w.actor + 2288, rng() % 3 == 0 ? 0 : weight_source);
        WriteGuestU32(weight_source + 144, Bits(RandomFloat(1.5f)));
        WriteGuestU32(w.actor + 2476, Bits(RandomFloat(1.5f)));
        const int32_t picks[] = {-1, 0, 1, 2, 5, -7};
        for (uint32_t r : {selection, records[0], records[1], records[2], records[3], records[4], records[5]})
            WriteWords(r + 84, {uint32_t(picks[rng() % 6]), uint32_t(picks[rng() % 6])});
        for (uint32_t j = 0; j < 6; ++j) WriteGuestU32(slot_owner + 136 + 4 * j, rng() % 2 ? 0x100u << j : 0);
        selection_arg = rng() % 4 == 0 ? 0 : selection;
        WriteGuestU32(w.actor + 36, classes[rng() % 8 < 6 ? rng() % 2 : 2 + rng() % 2]);
        corners.clear();
        for (uint32_t m = 0; m < 3; ++m)
            corners.push_back({rng() % 6 == 0 ? 0u : 1u, {Bits(RandomFloat(5)), Bits(RandomFloat(5)), Bits(RandomFloat(5))}});
        for (uint32_t k = 0; k < kStride * kMaxVertices; k += 4) WriteGuestU32(points + k, 0xAB000000 + k);
    }

    // ---- the model ----
    static double D(uint32_t word) { return Float(word); }
    uint32_t Word(uint32_t at) { return ReadGuestU32(at); }
    bool Valid(int32_t s, uint32_t count_at) { return s >= 0 && s < int32_t(Word(count_at)); }
    // The set offset of entry start + i: d.x N - d.y D + d.z E.
    std::vector<uint32_t> SetOffsetModel(uint32_t start, uint32_t i, const std::vector<uint32_t>& n,
                                         const std::vector<uint32_t>& d, const std::vector<uint32_t>& e) {
        const uint32_t q = Word(index_list + 4 * (start + i)), at = offsets + 12 * q;
        std::vector<uint32_t> out;
        for (uint32_t c = 0; c < 3; ++c)
            out.push_back(Bits(float((D(Word(at)) * D(n[c]) - D(Word(at + 4)) * D(d[c])) + D(Word(at + 8)) * D(e[c]))));
        return out;
    }
    // The points the blend leaves, from the point words before the call (`before`), the
    // corner lookups as they went (corner_calls) and the world in guest memory; `logged`
    // says whether the failure line is due.
    std::vector<uint32_t> Model(std::vector<uint32_t> p, uint32_t selection_record, bool* logged) {
        *logged = false;
        const uint32_t o = w.object, a = w.actor;
        const int32_t vertices = int32_t(Word(o + 416));
        const auto marker = [&](uint32_t v) { return Word(w.markers + 4 * v); };
        const auto point = [&](uint32_t v) { return &p[v * kStride / 4]; };
        for (int32_t v = 0; v < vertices; ++v) {
            if (marker(v) == 0) continue;
            const uint32_t rec = w.vertices + 176 * v;
            float sum[3] = {0, 0, 0};
            for (int32_t j = 0; j < int32_t(Word(rec + 12)); ++j) {
                const uint32_t inf = rec + 16 + 32 * j;
                const std::vector<uint32_t> placed =
                    Placed(ReadWords(w.frames + 48 * ReadGuestU8(inf), 12), ReadWords(inf + 8, 3));
                for (uint32_t c = 0; c < 3; ++c) sum[c] = float(double(sum[c]) + D(Word(inf + 4)) * D(placed[c]));
            }
            for (uint32_t c = 0; c < 3; ++c) point(v)[c] = Bits(sum[c]);
        }
        bool is2480 = false;
        for (uint32_t k = Word(a + 36); k != 0; k = Word(k + 40)) is2480 |= k == class2480;
        if (!is2480) return p;
        const uint32_t first = o + 1948, second = o + 1960;
        const bool bytes = int32_t(ReadGuestU8(a + 2296)) < int32_t(Word(second)) ||
                           int32_t(ReadGuestU8(a + 2297)) < int32_t(Word(first)) ||
                           int32_t(ReadGuestU8(a + 2299)) < int32_t(Word(second)) ||
                           int32_t(ReadGuestU8(a + 2298)) < int32_t(Word(first));
        int32_t g1 = 0, g2 = 0;
        if (!bytes) {
            if (selection_record == 0) return p;
            bool found = false;
            std::vector<uint32_t> candidates{selection_record};
            for (uint32_t j = 0; j < 6; ++j)
                if (Word(slot_owner + 136 + 4 * j) != 0) candidates.push_back(Word(pointers + 4 * j));
            for (uint32_t r : candidates) {
                const int32_t s2 = int32_t(Word(r + 84)), s1 = int32_t(Word(r + 88));
                if (Valid(s2, second) || Valid(s1, first)) {
                    found = true;
                    g1 = s1;
                    g2 = s2;
                }
            }
            if (!found) return p;
        }
        if (Word(o + 1968) == 0) return p;
        std::vector<uint32_t> corner[3];
        uint32_t all = 1;
        for (uint32_t m = 0; m < 3; ++m) {
            const bool given = corners[m].result == 1;
            corner[m] = given ? corners[m].point : corner_calls[m].before;
            all &= corners[m].result;
            corner[m][0] = Bits(float(D(corner[m][0]) * D(kCornerXBits)));
        }
        std::vector<uint32_t> d(3), e(3), n(3);
        for (uint32_t c = 0; c < 3; ++c) {
            d[c] = Bits(float(D(corner[0][c]) - D(corner[1][c])));
            e[c] = Bits(float(D(corner[2][c]) - D(corner[0][c])));
        }
        d = Normal(d);
        e = Normal(e);
        n = {Bits(float(D(e[1]) * D(d[2]) - D(e[2]) * D(d[1]))), Bits(float(D(e[2]) * D(d[0]) - D(e[0]) * D(d[2]))),
             Bits(float(D(e[0]) * D(d[1]) - D(e[1]) * D(d[0])))};
        *logged = all == 0;
        uint32_t w1 = Bits(1.0f), w2 = Bits(1.0f);
        int32_t a1, b1, a2, b2;
        if (bytes) {
            if (Word(a + 2288) != 0) w1 = Word(Word(a + 2288) + 144);
            w2 = Word(a + 2476);
            a1 = int8_t(ReadGuestU8(a + 2298));
            b1 = int8_t(ReadGuestU8(a + 2297));
            a2 = int8_t(ReadGuestU8(a + 2299));
            b2 = int8_t(ReadGuestU8(a + 2296));
        } else {
            a1 = b1 = g1;
            a2 = b2 = g2 == -1 ? int32_t(ReadGuestU8(a + 2296)) : g2;
        }
        const int32_t length = int32_t(Word(o + 1968));
        const auto add = [&](uint32_t v, const std::vector<uint32_t>& oa, const std::vector<uint32_t>& ob, uint32_t wt) {
            for (uint32_t c = 0; c < 3; ++c)
                point(v)[c] =
                    Bits(float(D(point(v)[c]) + ((kUnitScale - D(wt)) * D(oa[c]) + D(wt) * D(ob[c]))));
        };
        const std::vector<uint32_t> zero{0, 0, 0};
        if (Valid(a1, first) || Valid(b1, first)) {
            for (int32_t i = 0; i < length; ++i) {
                const int32_t v = int32_t(Word(affected + 4 * i));
                if (v < 0 || v >= vertices || marker(v) == 0) continue;
                add(v, Valid(a1, first) ? SetOffsetModel(Word(first_starts + 4 * a1), i, n, d, e) : zero,
                    Valid(b1, first) ? SetOffsetModel(Word(first_starts + 4 * b1), i, n, d, e) : zero, w1);
            }
        }
        if (Valid(b2, second) || Valid(a2, second)) {
            for (int32_t i = 0; i < length; ++i) {
                const int32_t v = int32_t(Word(affected + 4 * i));
                if (v < 0 || v >= vertices || marker(v) == 0) continue;
                if (Valid(b1, first) && Word(index_list + 4 * (Word(first_starts + 4 * b1) + i)) != 0) continue;
                if (Valid(a1, first) && Word(index_list + 4 * (Word(first_starts + 4 * a1) + i)) != 0) continue;
                add(v, Valid(a2, second) ? SetOffsetModel(Word(second_starts + 4 * a2), i, n, d, e) : zero,
                    Valid(b2, second) ? SetOffsetModel(Word(second_starts + 4 * b2), i, n, d, e) : zero, w2);
            }
        }
        return p;
    }

    // Runs the blend with the requested count 0x5EC0 and the world's arguments; checks the
    // points against the model, the failure line, and the calls every run makes.
    void RunAndCompare(const char* what) {
        SCOPED_TRACE(what);
        const uint32_t words = kStride * kMaxVertices / 4;
        const std::vector<uint32_t> before = ReadWords(points, words);
        clear();
        if (garbled_blend == 0) garbled_blend = Garbled(kBlend);
        CallThiscall(garbled_blend, w.object,
                     {points, kStride, w.actor, 0x5EC0, selection_arg, slot_owner, pointers, 0xDEAD0008});
        bool logged = false;
        const std::vector<uint32_t> want = Model(before, selection_arg, &logged);
        ASSERT_EQ(ReadWords(points, words), want);
        ASSERT_EQ(step_calls.size(), 1u);
        EXPECT_EQ(std::vector<uint32_t>(step_calls[0].begin(), step_calls[0].begin() + 3),
                  (std::vector<uint32_t>{w.actor, 0x5EC0, w.companion}));
        EXPECT_EQ(holder_loads, (std::vector<uint32_t>{1848, 1880, 1912}));
        // Its engine guard frame, try level 0, the object where the name funclet finds it.
        for (const GuardSeen& g : {step_guards[0], holder_guards[0]}) {
            EXPECT_TRUE(g.linked);
            EXPECT_EQ(g.handler, 0x1a1470u);
            EXPECT_EQ(g.state, 0u);
            EXPECT_EQ(g.object248, w.object);
        }
        EXPECT_TRUE(asserts.empty());
        if (!corner_calls.empty()) {
            // The corners' locals are handed over as the stack left them.
            for (uint32_t m = 0; m < 3; ++m) {
                EXPECT_EQ(corner_calls[m].actor, w.actor);
                EXPECT_EQ(corner_calls[m].index, 0x11 * (m + 1));
                EXPECT_EQ(corner_calls[m].weight, 0u);
                for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(corner_calls[m].before[c], Garbage(corner_calls[m].out + 4 * c));
            }
            ASSERT_EQ(triangle_calls.size(), 1u);
            EXPECT_EQ(triangle_calls[0][0], w.object);
            EXPECT_EQ(triangle_calls[0][1], 6u);
        }
        ASSERT_EQ(log_calls.size(), logged ? 1u : 0u);
        if (logged)
            EXPECT_EQ(std::vector<uint32_t>(log_calls[0].begin(), log_calls[0].begin() + 3),
                      (std::vector<uint32_t>{kLogDeviceWord, kFailFormat, name_entry + 12}));
    }
    void BaseWorld();
    // Set starts for 0x90 sets in each group, those from 2 on distinct from the base's.
    void ManySets() {
        for (uint32_t* starts : {&first_starts, &second_starts}) {
            const uint32_t big = AllocData(4 * 0x90);
            for (uint32_t k = 0; k < 0x90; ++k) WriteGuestU32(big + 4 * k, k < 2 ? ReadGuestU32(*starts + 4 * k) : 3);
            *starts = big;
        }
        WriteWords(w.object + 1944, {first_starts, 0x90});
        WriteWords(w.object + 1956, {second_starts, 0x90});
    }
    void clear() {
        step_calls.clear();
        step_guards.clear();
        holder_loads.clear();
        holder_guards.clear();
        corner_calls.clear();
        triangle_calls.clear();
        log_calls.clear();
        asserts.clear();
        placed_calls.clear();
        normal_calls.clear();
    }

    World w{};
    uint32_t classes[4]{};
    uint32_t class2480 = 0, name_entries = 0, name_entry = 0, garbled_blend = 0;
    uint32_t offsets = 0, index_list = 0, affected = 0, first_starts = 0, second_starts = 0;
    uint32_t selection = 0, selection_arg = 0, slot_owner = 0, pointers = 0, records[6]{}, weight_source = 0, points = 0;
    std::vector<std::vector<uint32_t>> triangle_calls;
};

// Seeded random objects and actors: influences, markers, offset sets, both selection
// sources, the weights and failed corners, against the model bit for bit.
TEST_F(BlendTest, RandomObjectsMatchTheModel) {
    int logged = 0, blended = 0;
    for (int n = 0; n < 3000; ++n) {
        RandomWorld();
        RunAndCompare(("case " + std::to_string(n)).c_str());
        if (HasFailure()) return;
        logged += int(!log_calls.empty());
        blended += int(!corner_calls.empty());
    }
    // Both sources and a failed corner were drawn often enough to count.
    EXPECT_GT(blended, 600);
    EXPECT_GT(logged, 100);
}

// A base world for the scenario rows: three vertices all marked, one influence each, the
// actor an actor2480 whose bytes select nothing, a selection record that selects first-
// group set 1 and second-group set 0, two positions in the affected list.
void BlendTest::BaseWorld() {
    WriteGuestU32(w.object + 416, 3);
    for (uint32_t v = 0; v < 3; ++v) {
        WriteGuestU32(w.markers + 4 * v, 1);
        const uint32_t rec = w.vertices + 176 * v;
        WriteGuestU32(rec + 12, 1);
        WriteGuestU32(rec + 16, 0xA5A5A500 | v);
        WriteGuestU32(rec + 20, Bits(0.7071234f + 0.1f * float(v)));
        SetVector(rec + 24, 1.5f + float(v), -2.25f, 0.375f * float(v + 1));
    }
    WriteGuestU32(w.object + 1872, 4);
    for (uint32_t q = 0; q < 4; ++q) SetVector(offsets + 12 * q, 0.3f + float(q), -0.7f * float(q), 1.1f);
    WriteGuestU32(w.object + 1904, 20);
    const uint32_t entries[20] = {1, 2, 3, 1, 0, 2, 3, 0, 1, 0, 0, 3, 2, 1, 3, 0, 1, 2, 3, 1};
    for (uint32_t e = 0; e < 20; ++e) WriteGuestU32(index_list + 4 * e, entries[e]);
    WriteGuestU32(w.object + 1968, 2);
    WriteWords(affected, {2, 0});
    WriteWords(w.object + 1948, {2});
    WriteWords(first_starts, {0, 4});
    WriteWords(w.object + 1960, {2});
    WriteWords(second_starts, {8, 6});
    for (uint32_t b = 2296; b < 2300; ++b) WriteGuestU8(w.actor + b, 0xE0);
    WriteWords(selection + 84, {0, 1});  // second 0, first 1
    for (uint32_t j = 0; j < 6; ++j) WriteGuestU32(slot_owner + 136 + 4 * j, 0);
    for (uint32_t j = 0; j < 6; ++j) WriteWords(records[j] + 84, {0xFFFFFFFF, 0xFFFFFFF0});
    selection_arg = selection;
    WriteGuestU32(w.actor + 36, class2480);
    corners = {{1, {Bits(1.25f), Bits(0.5f), Bits(-0.75f)}},
                 {1, {Bits(-0.5f), Bits(1.75f), Bits(0.25f)}},
                 {1, {Bits(0.125f), Bits(-1.5f), Bits(2.0f)}}};
    for (uint32_t k = 0; k < kStride * 6; k += 4) WriteGuestU32(points + k, 0xAB000000 + k);
}

// The blend's edge rows, each a change of the base world, against the model, with what
// each row shows beyond it.
TEST_F(BlendTest, EdgeRowsFollowTheModel) {
    const uint32_t p2 = points + 2 * kStride;
    uint32_t below_markers = 0;
    struct Row {
        const char* what;
        std::function<void()> change;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"an unmarked vertex keeps its point and is not moved",
         [&] { WriteGuestU32(w.markers + 8, 0); },
         [&] { EXPECT_EQ(ReadWords(p2, 3), (std::vector<uint32_t>{0xAB000028, 0xAB00002C, 0xAB000030})); }},
        {"no influences: (0, 0, 0) before the offsets",
         [&] {
             WriteGuestU32(w.vertices + 176 * 1 + 12, 0);
             WriteGuestU32(w.object + 1968, 0);
         },
         [&] { EXPECT_EQ(ReadWords(points + kStride, 3), (std::vector<uint32_t>{0, 0, 0})); }},
        {"an actor of another class: the points and the holders only",
         [&] { WriteGuestU32(w.actor + 36, ClassWithParent(ClassRecord())); },
         [&] { EXPECT_TRUE(corner_calls.empty()); }},
        {"no byte and no record selects: no triangle, no line",
         [&] {
             selection_arg = 0;
             corners[0].result = 0;
         },
         [&] {
             EXPECT_TRUE(triangle_calls.empty());
             EXPECT_TRUE(corner_calls.empty());
         }},
        {"a record that selects nothing, and consulted pointers that select nothing",
         [&] {
             WriteWords(selection + 84, {0xFFFFFFFF, 2});
             WriteGuestU32(slot_owner + 136 + 8, 1);
         },
         [&] { EXPECT_TRUE(triangle_calls.empty()); }},
        {"slot 3's record wins over the argument's",
         [&] {
             WriteGuestU32(slot_owner + 136 + 12, 0x33);
             WriteWords(records[3] + 84, {1, 0});  // second 1, first 0
         },
         [&] { EXPECT_FALSE(triangle_calls.empty()); }},
        {"a set length of 0: no triangle and no line",
         [&] {
             WriteGuestU32(w.object + 1968, 0);
             corners[1].result = 0;
         },
         [&] {
             EXPECT_TRUE(triangle_calls.empty());
             EXPECT_TRUE(log_calls.empty());
         }},
        {"a failed corner: the line, and the point as the stack held it",
         [&] { corners[1].result = 0; }, [&] { EXPECT_EQ(log_calls.size(), 1u); }},
        {"the bytes path with w1 = 0 moves by c times the A1 offset",
         [&] {
             WriteGuestU8(w.actor + 2298, 0);  // A1
             WriteGuestU8(w.actor + 2297, 1);  // B1
             WriteGuestU32(w.actor + 2288, weight_source);
             WriteGuestU32(weight_source + 144, 0);
         },
         {}},
        {"the bytes path with w1 = c (as an f32) moves by about c times the B1 offset",
         [&] {
             WriteGuestU8(w.actor + 2298, 0);
             WriteGuestU8(w.actor + 2297, 1);
             WriteGuestU32(w.actor + 2288, weight_source);
             WriteGuestU32(weight_source + 144, Bits(float(kUnitScale)));
         },
         {}},
        {"the bytes path: 0x80 and above select nothing, the second weight from +2476",
         [&] {
             WriteGuestU8(w.actor + 2298, 0x81);
             WriteGuestU8(w.actor + 2297, 1);
             WriteGuestU8(w.actor + 2299, 0xFF);
             WriteGuestU8(w.actor + 2296, 1);
             WriteGuestU32(w.actor + 2476, Bits(0.3333333f));
         },
         {}},
        {"bytes B of 0x80 and above select nothing even below set counts above 0x80",
         [&] {
             ManySets();
             WriteGuestU32(first_starts, 9);  // A1's entries are 0: the second group moves both positions
             WriteGuestU8(w.actor + 2298, 0);     // A1
             WriteGuestU8(w.actor + 2297, 0x83);  // B1
             WriteGuestU8(w.actor + 2299, 0);     // A2
             WriteGuestU8(w.actor + 2296, 0x85);  // B2
         },
         {}},
        {"bytes A of 0x80 and above select nothing even below set counts above 0x80",
         [&] {
             ManySets();
             WriteGuestU8(w.actor + 2298, 0x84);  // A1
             WriteGuestU8(w.actor + 2297, 1);     // B1
             WriteGuestU8(w.actor + 2299, 0x86);  // A2
             WriteGuestU8(w.actor + 2296, 0);     // B2
         },
         {}},
        {"first-group sets of zero entries leave both positions to the second group",
         [&] { WriteWords(first_starts, {9, 9}); }, {}},
        {"g2 = -1 selects byte +2296, out of range: no second-group offset",
         [&] { WriteWords(selection + 84, {0xFFFFFFFF, 1}); }, {}},
        {"a negative list entry is passed over, though the word below the markers is set",
         [&] {
             below_markers = ReadGuestU32(w.markers - 8);
             WriteWords(affected, {0xFFFFFFFE, 1});
             WriteGuestU32(w.markers - 8, 0x1234);
             for (uint32_t k = 4; k <= 2 * kStride; k += 4) WriteGuestU32(points - k, 0x0B0B0000 + k);
         },
         [&] {
             EXPECT_TRUE(asserts.empty());
             for (uint32_t k = 4; k <= 2 * kStride; k += 4) EXPECT_EQ(ReadGuestU32(points - k), 0x0B0B0000 + k);
             WriteGuestU32(w.markers - 8, below_markers);
         }},
    };
    for (const Row& row : rows) {
        BaseWorld();
        row.change();
        RunAndCompare(row.what);
        if (row.check) row.check();
        if (HasFailure()) return;
    }
}

// The actor2480 class registered (the game package) and linked when its global is 0, from
// inside the routine; the class test then meets the record it stored.
TEST_F(BlendTest, Actor2480RegisteredOnDemand) {
    BaseWorld();
    WriteWords(kGlobal2480, {0});
    std::vector<std::vector<uint32_t>> class_calls;
    Fake(kRegister2480, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             class_calls.push_back({kRegister2480, a[0], ReadGuestU32(c->esp)});
             return class2480;
         }));
    Fake(kLink2480, Cdecl(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             class_calls.push_back({kLink2480, ReadGuestU32(kGlobal2480), ReadGuestU32(c->esp)});
             return 0u;
         }));
    RunAndCompare("registered now");
    ASSERT_EQ(class_calls.size(), 2u);
    EXPECT_EQ(class_calls[0][0], kRegister2480);
    EXPECT_EQ(class_calls[0][1], 0x230498u);
    EXPECT_EQ(class_calls[1][0], kLink2480);
    EXPECT_EQ(class_calls[1][1], class2480);
    EXPECT_LT(0xb72d9u, class_calls[0][2]);
    EXPECT_LT(class_calls[0][2], class_calls[1][2]);
    EXPECT_LT(class_calls[1][2], 0xb74c7u);
    EXPECT_EQ(corner_calls.size(), 3u);
    RunAndCompare("registered before");
    EXPECT_EQ(class_calls.size(), 2u);
}

// An influence count of 5 fails line 946; a listed vertex at the count fails line 1108 in
// the first group and 1154 in the second and is passed over; offset entries out of range
// fail their lines of the set (A1 1113 and 1115, B2 1181 and 1182) and go on.
TEST_F(BlendTest, AssertionsNameTheirLines) {
    BaseWorld();
    WriteGuestU32(w.vertices + 12, 5);
    WriteWords(affected, {3, 0});
    clear();
    CallThiscall(kBlend, w.object, {points, kStride, w.actor, 1, selection_arg, slot_owner, pointers, 0});
    ASSERT_EQ(asserts.size(), 3u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24de08, kSourceFile, 946}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x24dd88, kSourceFile, 1108}));
    EXPECT_EQ(asserts[2].args, (std::vector<uint32_t>{0x24dd88, kSourceFile, 1154}));

    // The bytes select A1 = 0 and B2 = 1, whose entries lie past the list and the table.
    BaseWorld();
    WriteGuestU8(w.actor + 2298, 0);
    WriteGuestU8(w.actor + 2296, 1);
    WriteWords(w.object + 1948, {1});
    WriteWords(first_starts, {18});
    WriteWords(second_starts + 4, {10});
    WriteWords(index_list + 72, {0, 0});         // positions 0 and 1 left to the second group
    WriteGuestU32(index_list + 80, 5);           // past the table of 4, past the list
    WriteGuestU32(index_list + 40, 4);           // past the table of 4
    WriteGuestU32(index_list + 44, 0xFFFFFFFF);  // negative
    WriteGuestU32(w.object + 1904, 20);
    WriteGuestU32(w.object + 1968, 3);  // position 2 left to the first group (entry 20 nonzero)
    WriteWords(affected, {1, 1, 1});
    clear();
    CallThiscall(kBlend, w.object, {points, kStride, w.actor, 1, 0, slot_owner, pointers, 0});
    std::vector<uint32_t> lines;
    for (const RecordedCall& a : asserts) lines.push_back(a.args[2]);
    ASSERT_EQ(lines, (std::vector<uint32_t>{1113, 1115, 1181, 1182}));
    for (const RecordedCall& a : asserts) EXPECT_EQ(a.args[1], kSourceFile);
    EXPECT_EQ(asserts[0].args[0], 0x24dd64u);
    EXPECT_EQ(asserts[1].args[0], 0x24dd4cu);
    EXPECT_EQ(asserts[2].args[0], 0x24dd4cu);
    EXPECT_EQ(asserts[3].args[0], 0x24dd40u);
}

// ---- the secondary entries ----

// The blend's frame laid out as its entry leaves it (the arguments, the guard frame with
// try level 0, 348 bytes of locals from [ebp-16] down, the saved ebx, esi, edi; the object at [ebp-248]) with
// esi = the object and edi = the actor; `locals` fills what the entry reads. Runs the
// entry and checks that it returns as the routine does.
struct BlendEntryTest : BlendTest {
    uint32_t Frame() const { return kStackTop - 40; }
    void Enter(uint32_t entry, const std::function<void()>& locals, uint32_t requested = 1) {
        clear();
        GarbleStack();
        PrepareCall({points, kStride, w.actor, requested, selection_arg, slot_owner, pointers, 0});
        const uint32_t head = ReadGuestU32(kpcr);
        guest::GuardFrameEnter(&ctx, 0x1a1470, 348);
        guest::SetTryState(&ctx, 0);
        WriteGuestU32(ctx.ebp - 248, w.object);
        ASSERT_EQ(ctx.ebp, Frame());
        ctx.esi = w.object;
        ctx.edi = w.actor;
        ctx.eax = 0x0EA50000;
        ctx.ecx = 0x0EC50000;
        ctx.edx = 0x0ED50000;
        locals();
        LookupGuestFunction(entry)(&ctx);
        ExpectReturnedToTheCaller(head);
    }
    // Words from the local `offset` bytes below ebp upward.
    void Local(uint32_t offset, std::initializer_list<uint32_t> words) { WriteWords(Frame() - offset, words); }
};

// 0xb71c4, a marked vertex's record (ebx = 1, the point address in its local): its sum,
// then the rest of the points and the blends; 0xb72c4, the third component's store
// (eax = its word): only that store, then on from the next vertex.
TEST_F(BlendEntryTest, PointLoopEntries) {
    BaseWorld();
    WriteGuestU32(w.object + 1968, 0);
    const std::vector<uint32_t> before = ReadWords(points, kStride * 3 / 4);
    bool logged = false;
    Enter(0xb71c4, [&] {
        ctx.ebx = 1;
        Local(0x14, {points + kStride});
    });
    const std::vector<uint32_t> want = Model(before, selection_arg, &logged);
    std::vector<uint32_t> got = ReadWords(points, kStride * 3 / 4);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 5), std::vector<uint32_t>(before.begin(), before.begin() + 5));
    EXPECT_EQ(std::vector<uint32_t>(got.begin() + 5, got.end()), std::vector<uint32_t>(want.begin() + 5, want.end()));
    EXPECT_TRUE(step_calls.empty());
    EXPECT_EQ(holder_loads, (std::vector<uint32_t>{1848, 1880, 1912}));

    for (uint32_t k = 0; k < kStride * 3; k += 4) WriteGuestU32(points + k, 0xAB000000 + k);
    Enter(0xb72c4, [&] {
        ctx.ebx = 1;
        ctx.eax = 0x3E3E3E3E;
        Local(0x14, {points + kStride});
    });
    got = ReadWords(points, kStride * 3 / 4);
    EXPECT_EQ(got[0], 0xAB000000u);
    EXPECT_EQ(std::vector<uint32_t>(got.begin() + 5, got.begin() + 8),
              (std::vector<uint32_t>{0xAB000014, 0xAB000018, 0x3E3E3E3E}));
    EXPECT_EQ(std::vector<uint32_t>(got.begin() + 10, got.begin() + 13),
              std::vector<uint32_t>(want.begin() + 10, want.begin() + 13));
}

// 0xb72ce: the ENTER decoded there is reported, not run; the point address advances from
// its local and the loop goes on at the next vertex. 0xb72d9: eax and ebx exchanged, al
// added to the byte at eax, then the holders' first virtuals and the rest.
TEST_F(BlendEntryTest, DecodesBeforeTheAdvanceAndTheHolders) {
    BaseWorld();
    WriteGuestU32(w.object + 1968, 0);
    for (uint32_t v = 0; v < 3; ++v) WriteGuestU32(w.markers + 4 * v, v == 2 ? 1 : 0);
    const std::vector<uint32_t> before = ReadWords(points, kStride * 3 / 4);
    bool logged = false;
    const std::vector<uint32_t> want = Model(before, selection_arg, &logged);
    testing::internal::CaptureStderr();
    Enter(0xb72ce, [&] {
        ctx.ebx = 0;
        Local(0x14, {points});
    });
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unimplemented instruction at 000B72CE: enter"),
              std::string::npos);
    EXPECT_EQ(ReadWords(points, kStride * 3 / 4), want);
    EXPECT_EQ(holder_loads, (std::vector<uint32_t>{1848, 1880, 1912}));

    const uint32_t cell = AllocData(16);
    WriteWords(cell, {0x000000F0});
    Enter(0xb72d9, [&] {
        ctx.eax = 0x0BAD0001;
        ctx.ebx = cell;
    });
    EXPECT_EQ(ReadGuestU32(cell), uint32_t(0xF0 + (cell & 0xFF)) & 0xFF);
    EXPECT_EQ(holder_loads, (std::vector<uint32_t>{1848, 1880, 1912}));
    EXPECT_TRUE(step_calls.empty());
}

// 0xb74c7: P0's x already scaled, ebx = the corners' AND (0 here): P1's and P2's x scaled,
// the edges and the normal, the failure line, then the blends. 0xb75c4: al added to the
// byte at eax, the eight registers popped (the frame's as pushed), then the line and the
// rest. Both against the model of the whole blend with the corners as the locals hold them.
TEST_F(BlendEntryTest, TriangleFrameEntries) {
    BaseWorld();
    corners = {{1, {Bits(1.25f), Bits(0.5f), Bits(-0.75f)}},
               {0, {}},
               {1, {Bits(0.125f), Bits(-1.5f), Bits(2.0f)}}};
    const std::vector<uint32_t> p1{Bits(-0.5f), Bits(1.75f), Bits(0.25f)};
    // What the whole routine leaves with these corners, the second one failed with p1 in
    // its local.
    std::vector<uint32_t> want;
    {
        const std::vector<uint32_t> before = ReadWords(points, kStride * 3 / 4);
        clear();
        // p1 in the second corner's local of the frame the call makes (the call form fills
        // the fresh frame first).
        const uint32_t with_p1 = FakeAt([&](GuestContext* c) {
            WriteWords(Frame() - 0x58, {p1[0], p1[1], p1[2]});
            LookupGuestFunction(kBlend)(c);
        });
        CallThiscall(with_p1, w.object, {points, kStride, w.actor, 1, selection_arg, slot_owner, pointers, 0});
        bool logged = false;
        want = Model(before, selection_arg, &logged);
        ASSERT_TRUE(logged);
        ASSERT_EQ(corner_calls.size(), 3u);
        EXPECT_EQ(corner_calls[1].before, p1);
        ASSERT_EQ(ReadWords(points, kStride * 3 / 4), want);
    }
    // The point words after step 2 are what the entries find.
    const std::vector<uint32_t> after_points = [&] {
        BaseWorld();
        WriteGuestU32(w.object + 1968, 0);
        clear();
        CallThiscall(kBlend, w.object, {points, kStride, w.actor, 1, selection_arg, slot_owner, pointers, 0});
        return ReadWords(points, kStride * 3 / 4);
    }();
    const auto corner_locals = [&] {
        const std::vector<uint32_t>& p0 = corners[0].point;
        Local(0x4c, {Bits(float(double(Float(p0[0])) * double(Float(kCornerXBits)))), p0[1], p0[2]});
        Local(0x58, {p1[0], p1[1], p1[2]});
        Local(0x64, {corners[2].point[0], corners[2].point[1], corners[2].point[2]});
        Local(0x8c, {0});               // the fallback path
        Local(0xc8, {1});               // g1
        Local(0xcc, {0});               // g2
    };
    BaseWorld();
    for (uint32_t k = 0; k < after_points.size(); ++k) WriteGuestU32(points + 4 * k, after_points[k]);
    Enter(0xb74c7, [&] {
        corner_locals();
        ctx.ebx = 0;
    });
    EXPECT_EQ(ReadWords(points, kStride * 3 / 4), want);
    ASSERT_EQ(log_calls.size(), 1u);
    EXPECT_EQ(log_calls[0][2], name_entry + 12);
    EXPECT_EQ(normal_calls.size(), 2u);

    // The decode's pops: edi, esi, ebp, (esp), ebx, edx, ecx, eax.
    for (uint32_t k = 0; k < after_points.size(); ++k) WriteGuestU32(points + 4 * k, after_points[k]);
    const uint32_t cell = AllocData(16);
    WriteWords(cell, {0x000000C3});
    Enter(0xb75c4, [&] {
        corner_locals();
        // The edges and the normal as the entry before the line finds them.
        const double k = Float(kCornerXBits);
        std::vector<uint32_t> c[3] = {corners[0].point, p1, corners[2].point};
        for (auto& v : c) v[0] = Bits(float(double(Float(v[0])) * k));
        std::vector<uint32_t> d(3), e(3);
        for (uint32_t i = 0; i < 3; ++i) {
            d[i] = Bits(float(double(Float(c[0][i])) - Float(c[1][i])));
            e[i] = Bits(float(double(Float(c[2][i])) - Float(c[0][i])));
        }
        d = Normal(d);
        e = Normal(e);
        Local(0x70, {d[0], d[1], d[2]});
        Local(0x7c, {e[0], e[1], e[2]});
        const auto D = [](uint32_t x) { return double(Float(x)); };
        Local(0x88, {Bits(float(D(e[1]) * D(d[2]) - D(e[2]) * D(d[1]))), Bits(float(D(e[2]) * D(d[0]) - D(e[0]) * D(d[2]))),
                     Bits(float(D(e[0]) * D(d[1]) - D(e[1]) * D(d[0])))});
        const uint32_t ebp = ctx.ebp;
        ctx.esp -= 32;
        WriteWords(ctx.esp, {w.actor, w.object, ebp, 0x0E5B0000, 0, 0x0ED00000, 0x0EC00000, 0x0EA00000});
        ctx.eax = cell;
        ctx.esi = ctx.edi = ctx.ebp = 0x0BAD0BAD;
    });
    EXPECT_EQ(ReadGuestU8(cell), uint8_t(0xC3 + (cell & 0xFF)));
    EXPECT_EQ(ReadWords(points, kStride * 3 / 4), want);
    ASSERT_EQ(log_calls.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(log_calls[0].begin(), log_calls[0].begin() + 3),
              (std::vector<uint32_t>{kLogDeviceWord, kFailFormat, name_entry + 12}));
    EXPECT_TRUE(normal_calls.empty());
}

// 0xb7b20, the second group's loop head at position 1 (the selections, the weight, the
// starts, D, E and N in their locals): only position 1 of the second group is blended.
TEST_F(BlendEntryTest, SecondGroupLoopHead) {
    BaseWorld();
    const std::vector<uint32_t> d{Bits(0.6f), Bits(-0.8f), 0}, e{Bits(0.0f), Bits(0.28f), Bits(0.96f)},
        n{Bits(-0.768f), Bits(-0.576f), Bits(0.168f)};
    const uint32_t w2 = Bits(0.4142857f);
    const std::vector<uint32_t> before = ReadWords(points, kStride * 3 / 4);
    Enter(0xb7b20, [&] {
        ctx.ebx = 1;
        Local(0x70, {d[0], d[1], d[2]});
        Local(0x7c, {e[0], e[1], e[2]});
        Local(0x88, {n[0], n[1], n[2]});
        Local(0xa4, {w2});
        Local(0x9c, {1});                 // B2
        Local(0x98, {0});                 // A2
        Local(0x90, {0xFFFFFFFF});        // A1 and B1: no first-group set
        Local(0x94, {0x7F});
        Local(0xc4, {6});                 // SB
        Local(0xc0, {8});                 // SA
    });
    // Position 1 lists vertex 0.
    std::vector<uint32_t> want = before;
    const auto offset = [&](uint32_t e_index) {
        const uint32_t at = offsets + 12 * ReadGuestU32(index_list + 4 * e_index);
        std::vector<uint32_t> o;
        for (uint32_t c = 0; c < 3; ++c)
            o.push_back(Bits(float((double(Float(ReadGuestU32(at))) * Float(n[c]) -
                                    double(Float(ReadGuestU32(at + 4))) * Float(d[c])) +
                                   double(Float(ReadGuestU32(at + 8))) * Float(e[c]))));
        return o;
    };
    const std::vector<uint32_t> a = offset(8 + 1), b = offset(6 + 1);
    for (uint32_t c = 0; c < 3; ++c)
        want[c] = Bits(float(double(Float(want[c])) +
                             ((kUnitScale - Float(w2)) * Float(a[c]) + double(Float(w2)) * Float(b[c]))));
    EXPECT_EQ(ReadWords(points, kStride * 3 / 4), want);
    EXPECT_TRUE(holder_loads.empty());
}

}  // namespace TW_TEST_FILE_ID
