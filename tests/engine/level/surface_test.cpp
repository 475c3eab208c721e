// The surface flag of a collision hit: a model actor's attribute records, or the world's
// surface found by tracing the segment again.
#include <cmath>
#include <cstring>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kNormal = 0x1c010, kLinePlane = 0x93aa0, kWalk = 0xf0290, kActor1848Global = 0x447f7c;

class SurfaceFlagTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(0x22f1d4, 0.96875f);
        world_class = AllocData(48);
        WriteWords(world_class + 40, {0});  // no super class
        WriteWords(kActor1848Global, {world_class});
        // Returns vectors of length 1.0625 instead of 1, so the expected points match only if the
        // routine uses this result. A zero vector would divide by zero here; the routine must not
        // pass one.
        Fake(kNormal, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ++normals;
                 double x = ReadGuest<float>(c->ecx), y = ReadGuest<float>(c->ecx + 4), z = ReadGuest<float>(c->ecx + 8);
                 double len = std::sqrt(x * x + y * y + z * z);
                 WriteGuest<float>(a[0], float(x / len * 1.0625));
                 WriteGuest<float>(a[0] + 4, float(y / len * 1.0625));
                 WriteGuest<float>(a[0] + 8, float(z / len * 1.0625));
                 return a[0];
             }));
        Fake(kLinePlane, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 plane_args = a;
                 // Three recognizable words: finding them in walk_args proves that the point given
                 // to the walk is the one computed here.
                 WriteWords(a[0], {0x3F000001, 0x3F000002, 0x3F000003});
                 return a[0];
             }));
        Fake(kWalk, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 walk_args = a;
                 return walk_result;
             }));
        // The world's level model: nodes, normals, points, surfaces and the segment check.
        model = AllocData(160);
        uint32_t mvt = AllocData(128), nodes = AllocData(72 * 4), normals_ = AllocData(12 * 4),
                 points = AllocData(12 * 4);
        surfaces = AllocData(64 * 4);
        // The segment check is reached through the model's method table at offset 92. It reports
        // node 2 in the record at a[0]; a result of 0 means something was struck, 1 a miss.
        WriteWords(mvt + 92, {FakeAt(Stdcall(12, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       check_args = a;
                       WriteWords(a[0] + 40, {2});
                       return check_result;
                   }))});
        WriteWords(model, {mvt});
        WriteWords(model + 88, {nodes});
        WriteWords(model + 120, {normals_});
        WriteWords(model + 136, {points});
        WriteWords(model + 152, {surfaces});
        // The chain the routine has to follow: node 2 names surface 3, whose words at + 8 and + 12
        // name point 1 and normal 2. With 12 bytes per record these lie at points + 12 and
        // normals_ + 24.
        WriteWords(nodes + 72 * 2 + 28, {3});
        WriteWords(surfaces + 64 * 3 + 8, {1, 2});
        normal_v = normals_ + 24;
        point_p = points + 12;
        uint32_t lvl = AllocData(160);
        WriteWords(lvl + 140, {model});
        world = AllocZeroedData(1000);  // an actor as its construction leaves it, zero where not set
        WriteWords(world + 36, {world_class});
        WriteWords(world + 508, {lvl});
    }
    // Runs the flag test with esi = the hit; the caller pops the 44 bytes.
    uint32_t Flagged(uint32_t hit, uint32_t world_actor, const float (&pts)[9], uint32_t flags) {
        // The floats are pushed as raw words, so their bits reach the routine unchanged.
        uint32_t w[9];
        std::memcpy(w, pts, 36);
        PrepareCall({world_actor, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], flags});
        uint32_t esp = ctx.esp;
        ctx.esi = hit;
        // A leftover value in eax: if the routine failed to set the low byte, the result would be
        // 0x77, which matches neither 0 nor 1.
        ctx.eax = 0xEEEEEE77;
        LookupGuestFunction(0xa2da0)(&ctx);
        // Only the return address may be popped; the 11 argument words stay for the caller.
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.esi, hit);
        return ctx.eax & 0xFF;
    }
    uint32_t world_class = 0, model = 0, surfaces = 0, world = 0, normal_v = 0, point_p = 0;
    int normals = 0;
    uint32_t walk_result = 1, check_result = 0;
    std::vector<uint32_t> plane_args, walk_args, check_args;
};

TEST_F(SurfaceFlagTest, ModelActorsReadTheirAttributeRecords) {
    uint32_t cmodel = AllocData(200), items = AllocData(96 * 3), attributes = AllocData(20 * 8);
    WriteWords(cmodel + 172, {items});
    WriteWords(cmodel + 92, {attributes});
    // The lookup goes from the hit's item 2 to the byte at + 92 of its 96-byte record, and from
    // there to a 20-byte attribute record whose word at + 8 holds the flag 0x40000.
    WriteGuestU8(items + 96 * 2 + 92, 5);
    WriteWords(attributes + 20 * 5 + 8, {0x40000});
    // Record 4 has every bit except 0x40000, so testing any other bit gives the wrong answer.
    WriteWords(attributes + 20 * 4 + 8, {0xFFFBFFFF});
    uint32_t actor = AllocData(1000), hit = AllocData(44);
    WriteWords(actor + 776, {cmodel});
    WriteWords(hit, {0, actor});
    WriteWords(hit + 40, {2});
    const float pts[9] = {0, 0, 0, 1, 1, 1, 0, 0, 0};
    struct Case {
        uint32_t bits, attribute, result;
    };
    // With bit 3 clear the answer is 1 even for record 4, which lacks the flag. With bit 3 set and
    // bit 7 clear the record decides. With both set the answer is 0 although record 5 has the
    // flag.
    for (Case c : {Case{0x0, 4, 1}, Case{0x88, 5, 0}, Case{0x8, 5, 1}, Case{0x8, 4, 0}, Case{0x80, 4, 1},
                   Case{0x77, 4, 1}}) {  // every bit but 3 and 7: bit 3 alone decides
        WriteWords(actor + 996, {c.bits});
        WriteGuestU8(items + 96 * 2 + 92, uint8_t(c.attribute));
        EXPECT_EQ(Flagged(hit, world, pts, 0), c.result) << c.bits << " " << c.attribute;
    }
    // Attribute lookups must not start a retrace.
    EXPECT_EQ(normals, 0);
}

TEST_F(SurfaceFlagTest, WorldHitsRetraceTheSegment) {
    uint32_t hit = AllocData(44);
    WriteWords(hit, {0, world});
    // Item 7 lies beyond the 4 nodes of the model. The node has to come from the new trace; the
    // old item only must not be -1.
    WriteWords(hit + 40, {7});
    std::mt19937 rng(0xa2b80);
    std::uniform_real_distribution<float> d(-300.0f, 300.0f);
    for (int i = 0; i < 200; ++i) {
        float pts[9] = {d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng) / 10, d(rng), d(rng)};
        walk_result = 3;
        // Odd rounds set just the flag, even rounds everything but the flag, so the result must
        // alternate.
        WriteWords(surfaces + 64 * 3 + 4, {i % 2 ? 0x40000u : 0xFFFBFFFFu});
        EXPECT_EQ(Flagged(hit, world, pts, 0xABCD12), uint32_t(i % 2));
        // The retrace: start less one unit of direction, end plus the extent's first float.
        double dx[3], len = 0;
        for (int k = 0; k < 3; ++k) {
            dx[k] = float(pts[3 + k] - pts[k]);
            len += dx[k] * dx[k];
        }
        len = std::sqrt(len);
        ASSERT_EQ(check_args.size(), 12u);
        for (int k = 0; k < 3; ++k) {
            float dir = float(dx[k] / len * 1.0625);
            float start2 = float(pts[k] - dir), end2 = float(pts[3 + k] + double(dir) * pts[6]);
            float got_end, got_start;
            // The check takes the end point in words 2 to 4 and the start in words 5 to 7, end
            // first.
            std::memcpy(&got_end, &check_args[2 + k], 4);
            std::memcpy(&got_start, &check_args[5 + k], 4);
            EXPECT_EQ(got_end, end2) << i << " " << k;
            EXPECT_EQ(got_start, start2) << i << " " << k;
        }
        EXPECT_EQ(check_args[1], 0u);
        // Words 8 to 10 are zero although the caller's extent is not, so the new trace is a plain
        // line. Of the flags 0xABCD12 only the low byte 0x12 is passed on.
        EXPECT_EQ(std::vector<uint32_t>(check_args.begin() + 8, check_args.end()),
                  (std::vector<uint32_t>{0, 0, 0, 0x12}));
        EXPECT_EQ(plane_args[3], point_p);
        EXPECT_EQ(plane_args[4], normal_v);
        EXPECT_EQ(walk_args, (std::vector<uint32_t>{model, 2, 0x3F000001, 0x3F000002, 0x3F000003, 0}));
    }
}

// The retrace runs on the world actor's level model; the struck node, its plane and the
// surface record come from the model of the hit actor's own level.
TEST_F(SurfaceFlagTest, RetraceOnTheWorldsModelSurfaceFromTheHitActorsModel) {
    // A second model of the same shape with different indices, so that each lookup shows which
    // model it used.
    uint32_t model2 = AllocData(160), mvt2 = AllocData(128), nodes2 = AllocData(72 * 4), normals2 = AllocData(12 * 4),
             points2 = AllocData(12 * 4), surfaces2 = AllocData(64 * 4), lvl2 = AllocData(160),
             other = AllocZeroedData(1000);  // an actor, zero where not set, as the world's
    int wrong_checks = 0;
    // Counts checks made on the wrong model. The lambda refers to a local variable, so it must not
    // be called after this test ends.
    WriteWords(mvt2 + 92, {FakeAt(Stdcall(12, [&](GuestContext*, const std::vector<uint32_t>&) {
                   ++wrong_checks;
                   return 1u;
               }))});
    WriteWords(model2, {mvt2});
    WriteWords(model2 + 88, {nodes2});
    WriteWords(model2 + 120, {normals2});
    WriteWords(model2 + 136, {points2});
    WriteWords(model2 + 152, {surfaces2});
    WriteWords(nodes2 + 72 * 2 + 28, {1});      // node 2 -> surface 1 (the world's says 3)
    WriteWords(surfaces2 + 64 * 1 + 4, {0x40000, 0, 3});  // point 0, normal 3
    WriteWords(surfaces2 + 64 * 2 + 4, {0});    // the surface the walk names below
    // Surface 2 carries the flag in the world's model but not in the hit actor's, so reading the
    // wrong table would turn the expected 0 for walk 2 into 1.
    WriteWords(surfaces + 64 * 2 + 4, {0x40000});
    WriteWords(lvl2 + 140, {model2});
    WriteWords(other + 36, {world_class});
    WriteWords(other + 508, {lvl2});
    uint32_t hit = AllocData(44);
    WriteWords(hit, {0, other});
    WriteWords(hit + 40, {7});
    const float pts[9] = {1, 2, 3, 4, 6, 3, 0.5f, 0, 0};
    for (uint32_t walk : {1u, 2u}) {
        walk_result = walk;
        // Clears the last pass's arguments, which would otherwise satisfy the size test without a
        // new check.
        check_args.clear();
        // Surface 1 of the hit actor's model carries the flag, its surface 2 does not.
        EXPECT_EQ(Flagged(hit, world, pts, 0), walk == 1 ? 1u : 0u) << walk;
        EXPECT_EQ(check_args.size(), 12u) << "the world's model checks the segment";
        EXPECT_EQ(wrong_checks, 0);
        EXPECT_EQ(plane_args[3], points2);
        EXPECT_EQ(plane_args[4], normals2 + 36);
        ASSERT_FALSE(walk_args.empty());
        EXPECT_EQ(walk_args[0], model2);
    }
}

TEST_F(SurfaceFlagTest, MissesGiveZero) {
    uint32_t hit = AllocData(44), other = AllocZeroedData(1000);  // an actor, as the world's
    const uint32_t other_class = AllocData(48);
    WriteWords(other_class + 40, {0});
    WriteWords(other + 36, {other_class});
    WriteWords(surfaces + 64 * 3 + 4, {0x40000});
    WriteWords(hit, {0, world});
    WriteWords(hit + 40, {7});
    const float pts[9] = {1, 2, 3, 4, 6, 3, 0.5f, 0, 0};
    walk_result = 3;
    // The unchanged setup gives 1, so each 0 below comes from the one condition that was altered.
    // Every change is undone before the next.
    EXPECT_EQ(Flagged(hit, world, pts, 0), 1u);
    walk_result = 0xFFFFFFFF;
    EXPECT_EQ(Flagged(hit, world, pts, 0), 0u) << "a walk of -1";
    walk_result = 3;
    check_result = 1;
    EXPECT_EQ(Flagged(hit, world, pts, 0), 0u) << "a retrace that misses";
    check_result = 0;
    EXPECT_EQ(Flagged(hit, 0, pts, 0), 0u) << "no world actor";
    int before = normals;
    // Start and end are equal, so there is no direction; the routine must return before it
    // normalizes.
    const float same[9] = {1, 2, 3, 1, 2, 3, 0.5f, 0, 0};
    EXPECT_EQ(Flagged(hit, world, same, 0), 0u) << "coinciding points";
    EXPECT_EQ(normals, before);
    // Points that differ in one coordinate alone have a direction: the segment is traced again.
    const float apart[3][9] = {{1, 2, 3, 9, 2, 3, 0.5f, 0, 0}, {1, 2, 3, 1, 9, 3, 0.5f, 0, 0}, {1, 2, 3, 1, 2, 9, 0.5f, 0, 0}};
    for (int k = 0; k < 3; ++k) {
        check_args.clear();
        EXPECT_EQ(Flagged(hit, world, apart[k], 0), 1u) << "apart in coordinate " << k;
        // One more normalizing call for each segment, so the third must bring the count to before
        // + 3.
        EXPECT_EQ(normals, before + k + 1);
        EXPECT_EQ(check_args.size(), 12u);
    }
    before = normals;
    WriteWords(hit + 40, {0xFFFFFFFF});
    EXPECT_EQ(Flagged(hit, world, pts, 0), 0u) << "item -1";
    // An item of -1 is rejected before the retrace starts, not after it.
    EXPECT_EQ(normals, before);
    WriteWords(hit + 40, {7});
    // This actor's class is neither the world class nor derived from it, since its super class is
    // 0. The flag is still set on the world's surface, so the class alone gives the 0.
    WriteWords(hit + 4, {other});
    EXPECT_EQ(Flagged(hit, world, pts, 0), 0u) << "not the world class";
}

}  // namespace TW_TEST_FILE_ID
