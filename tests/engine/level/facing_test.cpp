// The hit list along an actor's facing direction: the probe, the world hit named, the
// query's records up to 64, one sorted block on the memory stack.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFacing = 0xa3760, kUnrotate = 0x1c7f0, kAllocChunk = 0x2f5b0;
constexpr uint32_t kIdentityFrame = 0x2c51a8, kEpsilon = 0x2311d8, kC1 = 0x22f1d4;

uint32_t W(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

class FacingTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteDouble(kEpsilon, 1e-8);
        // The results' time order, by its description: -1, 0 or 1 by the times at +36.
        Fake(0xa1bf0, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 float x = ReadGuest<float>(a[0] + 36), y = ReadGuest<float>(a[1] + 36);
                 return x < y ? 0xFFFFFFFFu : (x > y ? 1u : 0u);
             }));
        WriteFloat(kC1, 1.0f);  // the normal's numerator
        // The identity frame: origin words distinctive, axes the unit axes.
        std::vector<float> identity{0.25f, -0.5f, 0.75f, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 12; ++i) WriteFloat(kIdentityFrame + 4 * i, identity[i]);
        // The unrotation: a turn about z by the yaw, applied to the frame's axes.
        Fake(kUnrotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 frames_seen.push_back(ReadWords(c->ecx, 12));
                 double yaw = int32_t(ReadGuestU32(a[0] + 4)) * (2 * M_PI / 65536.0);
                 for (uint32_t axis = 12; axis < 48; axis += 12) {
                     double x = ReadGuest<float>(c->ecx + axis), y = ReadGuest<float>(c->ecx + axis + 4);
                     WriteFloat(c->ecx + axis, float(x * std::cos(yaw) - y * std::sin(yaw)));
                     WriteFloat(c->ecx + axis + 4, float(x * std::sin(yaw) + y * std::cos(yaw)));
                 }
                 return c->ecx;
             }));
        level = AllocData(256);
        world = AllocData(600);
        uint32_t wlevel = AllocData(160), mvt = AllocData(128);
        model = AllocData(16);
        WriteWords(world + 508, {wlevel});
        WriteWords(wlevel + 140, {model});
        WriteWords(model, {mvt});
        WriteWords(mvt + 92, {FakeAt(Stdcall(12, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, model);
                       model_args = a;
                       WriteFloat(a[0] + 36, world_time);
                       WriteWords(a[0] + 40, {0x1717});
                       return world_hit ? 0u : 1u;
                   }))});
        query = AllocData(16);
        uint32_t qvt = AllocData(64);
        WriteWords(qvt + 36, {FakeAt(Stdcall(11, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, query);
                       query_args = a;
                       for (size_t i = 0; i < query_list.size(); ++i)
                           WriteWords(query_list[i], {i + 1 < query_list.size() ? query_list[i + 1] : 0u});
                       return query_list.empty() ? 0u : query_list[0];
                   }))});
        WriteWords(query, {qvt});
        WriteWords(level + 236, {query});
        actor = AllocData(700);
        WriteFloat(actor + 620, 10.0f), WriteFloat(actor + 624, 20.0f), WriteFloat(actor + 628, 30.0f);
        WriteWords(actor + 632, {0, 0, 0});  // no rotation: facing along +x
        stack = AllocData(16);
        area = AllocData(0x4000);
        WriteWords(stack, {area + 3, area + 0x4000, 0, area});
    }
    uint32_t Run(uint32_t check_actors, uint32_t world_actor, float radius = 8.5f) {
        return CallThiscall(kFacing, level, {stack, actor, W(radius), W(3.25f), W(0.625f), check_actors,
                                             world_actor, 0xBAD, 0xFFFFFF42});
    }
    uint32_t Hit(float time, uint32_t tag) {
        uint32_t h = AllocData(44);
        for (uint32_t i = 0; i < 44; i += 4) WriteWords(h + i, {tag + i});
        WriteFloat(h + 36, time);
        return h;
    }
    std::vector<std::vector<uint32_t>> List(uint32_t head) {
        std::vector<std::vector<uint32_t>> out;
        EXPECT_EQ(head % 8, 0u);
        for (uint32_t r = head; r != 0; r = ReadGuestU32(r)) {
            EXPECT_EQ(r, head + 44 * uint32_t(out.size()));
            out.push_back(ReadWords(r, 11));
        }
        return out;
    }
    uint32_t level = 0, world = 0, model = 0, query = 0, actor = 0, stack = 0, area = 0;
    std::vector<std::vector<uint32_t>> frames_seen;
    std::vector<uint32_t> model_args, query_args, query_list;
    bool world_hit = true;
    float world_time = 0.5f;
};

TEST_F(FacingTest, NothingAskedGivesZeroAndAllocatesNothing) {
    EXPECT_EQ(Run(0, 0), 0u);
    EXPECT_EQ(ReadGuestU32(stack), area + 3);
    EXPECT_TRUE(model_args.empty());
    EXPECT_TRUE(query_args.empty());
    // Actors asked, the level has no query object.
    WriteWords(level + 236, {0});
    EXPECT_EQ(Run(1, 0), 0u);
    EXPECT_TRUE(query_args.empty());
}

// Zero rotation probes along +x from the identity frame; a yaw turns the probe.
TEST_F(FacingTest, ProbeAlongTheFacingDirection) {
    world_hit = false;
    EXPECT_EQ(Run(0, world), 0u);
    ASSERT_EQ(frames_seen.size(), 1u);
    EXPECT_EQ(frames_seen[0], ReadWords(kIdentityFrame, 12));
    ASSERT_EQ(model_args.size(), 12u);
    EXPECT_EQ(model_args[1], 0u);
    EXPECT_EQ(std::vector<uint32_t>(model_args.begin() + 2, model_args.begin() + 8),
              (std::vector<uint32_t>{W(18.5f), W(20.0f), W(30.0f), W(10.0f), W(20.0f), W(30.0f)}));
    EXPECT_EQ(std::vector<uint32_t>(model_args.begin() + 8, model_args.end()),
              (std::vector<uint32_t>{W(8.5f), W(8.5f), W(3.25f), 0x42}));
    // A quarter turn: along +y, within the rounding of the turn.
    WriteWords(actor + 632, {0, 0x4000, 0});
    Run(0, world);
    float ex, ey;
    std::memcpy(&ex, &model_args[2], 4), std::memcpy(&ey, &model_args[3], 4);
    EXPECT_NEAR(ex, 10.0f, 1e-5);
    EXPECT_NEAR(ey, 28.5f, 1e-5);
    // The query gets the location, the unit direction, the sizes and the flags byte.
    Run(1, 0);
    ASSERT_EQ(query_args.size(), 11u);
    EXPECT_EQ(query_args[0], stack);
    EXPECT_EQ(std::vector<uint32_t>(query_args.begin() + 1, query_args.begin() + 4),
              (std::vector<uint32_t>{W(10.0f), W(20.0f), W(30.0f)}));
    std::memcpy(&ex, &query_args[4], 4), std::memcpy(&ey, &query_args[5], 4);
    EXPECT_NEAR(ex, 0.0f, 1e-6);
    EXPECT_NEAR(ey, 1.0f, 1e-6);
    EXPECT_EQ(std::vector<uint32_t>(query_args.begin() + 7, query_args.end()),
              (std::vector<uint32_t>{W(8.5f), W(3.25f), W(0.625f), 0x42}));
}

// The probe's end on random locations, turns and radii: the offset dir x radius is not
// stored, so end = location + dir x radius is rounded to f32 once (the product of two
// floats is exact in double). The direction is the one the query gets.
TEST_F(FacingTest, ProbeEndRoundedOnceOnRandomInputs) {
    std::mt19937 rng(0xa3761);
    std::uniform_real_distribution<float> place(-3000.0f, 3000.0f), size(0.5f, 700.0f);
    int rows_where_a_rounded_product_differs = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        float location[3];
        for (int i = 0; i < 3; ++i) location[i] = place(rng), WriteFloat(actor + 620 + 4 * i, location[i]);
        WriteWords(actor + 632, {0, static_cast<uint32_t>(rng() & 0xFFFF), 0});
        const float radius = size(rng);
        world_hit = false;
        Run(1, world, radius);
        ASSERT_EQ(model_args.size(), 12u);
        ASSERT_EQ(query_args.size(), 11u);
        for (int i = 0; i < 3; ++i) {
            float dir;
            std::memcpy(&dir, &query_args[4 + i], 4);
            const float want = static_cast<float>(double(location[i]) + double(dir) * radius);
            EXPECT_EQ(model_args[2 + i], W(want)) << "component " << i;
            if (want != location[i] + dir * radius) ++rows_where_a_rounded_product_differs;
        }
    }
    EXPECT_GT(rows_where_a_rounded_product_differs, 0);   // the inputs tell the two apart
}

// A world hit and the query's hits: one list by time, the world hit named, the block
// 8-aligned after the query's records, the last next 0.
TEST_F(FacingTest, WorldAndQueryHitsInOneSortedList) {
    std::mt19937 rng(0xa3760);
    std::uniform_real_distribution<float> when(0.0f, 1.0f);
    for (uint32_t k = 0; k < 20; ++k) query_list.push_back(Hit(when(rng), 0x1000 * (k + 1)));
    world_time = when(rng);
    auto got = List(Run(1, world));
    ASSERT_EQ(got.size(), 21u);
    std::vector<float> times;
    for (auto& r : got) {
        float t;
        std::memcpy(&t, &r[9], 4);
        times.push_back(t);
    }
    std::vector<float> want{world_time};
    for (uint32_t h : query_list) want.push_back(ReadGuest<float>(h + 36));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(times, want);
    auto w = std::find_if(got.begin(), got.end(), [](auto& r) { return r[10] == 0x1717; });
    ASSERT_NE(w, got.end());
    EXPECT_EQ((*w)[1], world);
    for (auto& r : got)
        if (r[10] != 0x1717) EXPECT_EQ(r[2] & 0xFFF, 8u);  // query records copied whole
}

// More than 64 from the query: 64 held, 63 of them the query's after a world hit; a block
// passing the chunk's end takes a new chunk.
TEST_F(FacingTest, SixtyFourAtMost) {
    for (uint32_t k = 0; k < 70; ++k) query_list.push_back(Hit(0.01f * k, 0x10000 + 0x100 * k));
    world_hit = false;
    EXPECT_EQ(List(Run(1, world)).size(), 64u);
    world_hit = true;
    world_time = 2.0f;
    auto got = List(Run(1, world));
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.back()[1], world);
    EXPECT_EQ(got[62][2], 0x10000u + 0x100 * 62 + 8);
    std::vector<uint32_t> sizes;
    uint32_t chunk = AllocData(0x1000);
    Fake(kAllocChunk, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             sizes.push_back(a[0]);
             WriteWords(c->ecx, {chunk + 4, chunk + 0x1000, 0, chunk});
             return chunk + 4;
         }));
    WriteWords(stack, {area + 0x3F00});
    uint32_t head = Run(1, world);
    EXPECT_EQ(head, chunk + 8);
    EXPECT_EQ(sizes, std::vector<uint32_t>{64 * 44 + 8});
}

TEST_F(FacingTest, GuardPairs) {
    struct Pair {
        uint32_t rethrow, unwind, name;
    };
    for (Pair p : {Pair{0xa3981, 0xa3995, 0x24bf40}, Pair{0xa399f, 0xa39b3, 0x24bf20}, Pair{0xa3a50, 0xa3a64, 0x24bef8}}) {
        history.clear();
        uint32_t frame = kStackTop - 0x100;
        GuestThrowReachedHost t = EnterUntilThrow(p.unwind, frame, frame - 0x40);
        EXPECT_EQ(t.object, 0u);
        ExpectLines(history, {{0x229994, p.name}});
        // the first name funclet runs the next one's tail: its calls return there
        const uint32_t calls_in = p.unwind == 0xa3995 ? 0xa39b3 : p.unwind;
        EXPECT_EQ(history[0].return_address, calls_in + 0xf);
        EXPECT_EQ(t.return_address, calls_in + 0x1b);
        WriteGuestU32(frame - 24, 0x01E0C0DE);
        t = EnterUntilThrow(p.rethrow, frame, frame - 0x40);
        EXPECT_EQ(t.throw_info, 0x26950cu);
    }
}

}  // namespace TW_TEST_FILE_ID
