// The surface-following mode over a scripted level (the surface probe, the surface move and
// each pass's line check answer per call site) against a model of its steps on seeded random
// actors: the fall into mode 2 when nothing lies within the step height, the surface factor,
// the velocity blend and cap, the zone force along the surface, one to eight move passes
// with their slides and events, and the two secondary entries.
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "rotation_paths_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace rotation_paths_test;

constexpr uint32_t kSurfaceFollow = 0xd5c90;
constexpr uint32_t kZoneProbe = 0xd3310, kProbeBelow = 0xd5280, kSetMode = 0xd2a30, kRelax = 0xd2dd0,
                   kLinks = 0xd29d0, kUpdateVelocity = 0xd1520;
constexpr uint32_t kShareA = 0x24b898, kNoHitA = 0x22f438, kPassFloorA = 0x23e300;
constexpr float kShare = 0.871093690f, kNoHit = 1.01171875f;
constexpr double kPassFloor = 0.0123456789;
constexpr uint32_t kNameFlagged = 0x44873c, kNameNoSurface = 0x4485f4, kNameHit = 0x448624;

V3 Sub(V3 a, V3 b) { return {R(double(a.x) - b.x), R(double(a.y) - b.y), R(double(a.z) - b.z)}; }
V3 Scale(V3 v, double s) { return {R(v.x * s), R(v.y * s), R(v.z * s)}; }
V3 Along(V3 v, V3 n) {
    const double d = Dot(n, v);
    return {R(v.x - n.x * d), R(v.y - n.y * d), R(v.z - n.z * d)};
}

struct SurfaceCase {
    V3 velocity, acceleration, force, probe_normal, move_normal;
    float factor, scale, max_speed, step_height, radius, height, wall_cosine, dt;
    uint32_t surface, flagged;
    float probe_time;
    uint8_t byte395, byte2304;
    std::vector<Hit> passes;   // the line checks' answers, one per pass
};

class SurfaceTest : public RotationPathsFixture {
protected:
    void SetUp() override {
        RotationPathsFixture::SetUp();
        WriteFloat(kShareA, kShare);
        for (auto [a, v] : {std::pair{kNoHitA, double(kNoHit)}, std::pair{kPassFloorA, kPassFloor}}) {
            const uint64_t bits = std::bit_cast<uint64_t>(v);
            WriteWords(a, {uint32_t(bits), uint32_t(bits >> 32)});
        }
        WriteWords(kNameFlagged, {0x301});
        WriteWords(kNameNoSurface, {0x302});
        WriteWords(kNameHit, {0x303});
        zone = AllocData(1200);
        surface_object = AllocData(256);
        WriteWords(actor + 540, {zone});
        Logged(kZoneProbe, 2, false, [this](GuestContext*, Call& k) {
            WriteFloat(k.args[0] + 8, R(F(ReadGuestU32(k.args[0] + 8)) * 1.25));   // the copy, not the zone
            return 0u;
        });
        Logged(kProbeBelow, 3, true, [this](GuestContext*, Call& k) {
            WriteWords(k.args[1], {flagged, 0xEEEE, 0xEEEE});
            WriteFloat(k.args[2] + 36, probe_time);
            WriteVec(k.args[2] + 20, probe_normal);
            return surface;
        });
        Logged(kSetMode, 2);
        Logged(kRelax, 1);
        Logged(kLinks, 3);
        Logged(kUpdateVelocity, 9, false, [this](GuestContext*, Call& k) {
            WriteVec(actor + 684, UpdateModel(Vec(actor + 684), {F(k.args[0]), F(k.args[1]), F(k.args[2])}, F(k.args[5])));
            return 0u;
        });
    }
    // What the velocity update's fake leaves: a value of the old velocity, the direction
    // and the blend factor.
    static V3 UpdateModel(V3 v, V3 unit, float s2) {
        return {R(v.x * 0.8125 + unit.x * 3.5 + s2), R(v.y * 0.8125 + unit.y * 3.5), R(v.z * 0.8125 + unit.z * 3.5)};
    }

    void Prepare(const SurfaceCase& k) {
        WriteVec(actor + 684, k.velocity);
        WriteVec(actor + 708, k.acceleration);
        WriteVec(zone + 1084, k.force);
        WriteVec(actor + 620, {120.5f, -33.25f, 47.125f});
        WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
        WriteFloat(surface_object + 124, k.factor);
        WriteFloat(actor + 1452, k.scale);
        WriteFloat(actor + 1216, k.max_speed);
        WriteFloat(actor + 1236, k.step_height);
        WriteFloat(actor + 988, k.radius);
        WriteFloat(actor + 992, k.height);
        WriteFloat(actor + 1252, k.wall_cosine);
        WriteFloat(actor + 848, 5.5f);
        WriteWords(actor + 1092, {0x00A00001});
        WriteGuestU8(actor + 395, k.byte395);
        WriteGuestU8(actor + 2304, k.byte2304);
        surface = k.surface != 0 ? surface_object : 0;
        flagged = k.flagged;
        probe_time = k.probe_time;
        probe_normal = k.probe_normal;
        Script(0xd6190, {{0.75f, k.move_normal, 0}});
        line_hits.Script(0xd6533, k.passes);
        log.clear();
        blocks.clear();
        at[0xd6677] = [this](GuestContext*) { blocks.push_back(ReadWords(log.back().args[1], 4)); };
        GarbleStack();
    }
    void Run(const SurfaceCase& k) {
        Prepare(k);
        CallThiscall(kSurfaceFollow, actor, {W(k.dt)});
    }

    // The routine after the probe as its description gives it: the velocity left, and per
    // pass the line check's end point, the move and the event (if any).
    struct Want {
        V3 velocity;
        std::vector<V3> ends, moves;
        std::vector<std::vector<uint32_t>> events;
        std::vector<uint32_t> update_args;
        V3 surface_move;
        float offset_z;
        float sw, v0;    // the blend's speed and the speed before the update
        V3 blend, cap;   // the blend, and it scaled to the larger of the maximum and v0
    };
    Want Model(const SurfaceCase& k) {
        Want w{};
        V3 z = k.force;
        z.z = R(z.z * 1.25);
        const float u = z.z > kZero ? 1.0f : -1.0f;
        const float s = k.surface != 0 && k.factor < double(kNoHit) ? k.factor : 0.0f;
        const float s1 = R(double(s) * k.scale);
        const float length = SqrtModel(Dot(k.acceleration, k.acceleration));
        const V3 t = Scale(NormalizeModel(Along(k.acceleration, k.probe_normal)), length);
        const float s2 = s1 < kZero ? 0.0f : s1 >= kUnit ? 1.0f : s1;
        V3 blend{R(t.x * double(k.dt) + k.velocity.x), R(t.y * double(k.dt) + k.velocity.y),
                 R(t.z * double(k.dt) + k.velocity.z)};
        const float v0 = SqrtModel(Dot(k.velocity, k.velocity));
        const uint32_t brake = Dot(k.velocity, k.acceleration) < kZero ? 1 : 0;
        const V3 unit = NormalizeModel(t);
        w.update_args = {W(unit.x), W(unit.y), W(unit.z), W(k.dt), W(R(double(kShare) * k.max_speed)), W(s2), 0, brake, 0};
        const V3 updated = UpdateModel(k.velocity, unit, s2);
        const double keep = double(kUnit) - s2;
        blend = {R(updated.x * keep + blend.x * double(s2)), R(updated.y * keep + blend.y * double(s2)),
                 R(updated.z * keep + blend.z * double(s2))};
        const float sw = SqrtModel(Dot(blend, blend));
        const double h = k.step_height;
        w.surface_move = {R(kZero * h), R(kZero * h), R(u * h)};
        const float moved_z = R(47.125 + w.surface_move.z * (0.75 / kUnit));
        w.offset_z = (k.byte395 & 8) != 0 && (k.byte2304 & 1) == 0 ? R((47.125 - double(moved_z)) + 5.5) : 5.5f;
        w.sw = sw;
        w.v0 = v0;
        w.blend = blend;
        w.cap = Scale(NormalizeModel(blend), v0 < k.max_speed ? k.max_speed : v0);
        if (sw > k.max_speed && sw > v0) blend = w.cap;
        // G = Z x (1 - s2) and H = G - N1 (N1 . G) are stored nowhere: only the velocity is.
        const double g[3] = {z.x * keep, z.y * keep, z.z * keep};
        const V3& n1 = k.move_normal;
        const double ng = n1.x * g[0] + n1.y * g[1] + n1.z * g[2];
        const double hz[3] = {g[0] - n1.x * ng, g[1] - n1.y * ng, g[2] - n1.z * ng};
        V3 v{R(blend.x + hz[0] * double(k.dt)), R(blend.y + hz[1] * double(k.dt)), R(blend.z + hz[2] * double(k.dt))};
        V3 d = Scale(v, k.dt);
        V3 at{120.5f, -33.25f, moved_z};
        at.x = R(120.5 + w.surface_move.x * (0.75 / kUnit));
        at.y = R(-33.25 + w.surface_move.y * (0.75 / kUnit));
        for (size_t pass = 0; Dot(d, d) > kPassFloor && pass < 8; ++pass) {
            const Hit hit = k.passes[std::min(pass, k.passes.size() - 1)];
            w.ends.push_back({R(double(at.x) + d.x), R(double(at.y) + d.y), R(double(at.z) + d.z)});
            const V3 step = Scale(d, hit.time);
            w.moves.push_back(step);
            at = {R(at.x + step.x * (double(kUnit) / kUnit)), R(at.y + step.y * (double(kUnit) / kUnit)),
                  R(at.z + step.z * (double(kUnit) / kUnit))};
            if (!(hit.time < kUnit)) {
                d = {0, 0, 0};
                continue;
            }
            V3 q = NormalizeModel(v);
            q.z = 0;
            if (double(hit.normal.x) * q.x + double(hit.normal.y) * q.y <= k.wall_cosine)
                w.events.push_back({W(hit.normal.x), W(hit.normal.y), 0, hit.actor});
            d = Scale(d, double(kUnit) - hit.time);
            const float ld = SqrtModel(Dot(d, d)), lv = SqrtModel(Dot(v, v));
            d = Scale(NormalizeModel(Along(d, hit.normal)), ld);
            v = Scale(NormalizeModel(Along(v, hit.normal)), lv);
        }
        w.velocity = v;
        return w;
    }
    void Expect(const Want& w, const SurfaceCase& k, int n) {
        EXPECT_EQ(Site(0xd6027).args, w.update_args) << n;
        const Call& onto = Site(0xd6190);
        EXPECT_EQ(onto.Arg3(1), w.surface_move) << n;
        EXPECT_EQ(std::vector<uint32_t>(onto.args.begin() + 4, onto.args.begin() + 7),
                  (std::vector<uint32_t>{0x1111, 0x2222, 0x3333}));
        EXPECT_EQ(F(ReadGuestU32(actor + 848)), w.offset_z) << n;
        const bool adjusts = (k.byte395 & 8) != 0 && (k.byte2304 & 1) == 0;
        EXPECT_EQ(ReadGuestU32(actor + 1092), adjusts ? 0x00A00201u : 0x00A00001u) << n;
        ASSERT_EQ(Count(0xd6533), w.ends.size()) << n;
        for (size_t i = 0; i < w.ends.size(); ++i) {
            const Call& check = Site(0xd6533, i);
            EXPECT_EQ(check.args[1], actor);
            EXPECT_EQ(check.args[3], actor + 620);
            EXPECT_EQ(std::vector<uint32_t>(check.args.begin() + 4, check.args.end()),
                      (std::vector<uint32_t>{6, W(k.radius), W(k.radius), W(k.height), 0}));
            EXPECT_EQ((V3{F(check.record[11]), F(check.record[12]), F(check.record[13])}), w.ends[i]) << n << " " << i;
            EXPECT_EQ(Site(0xd65ab, i).Arg3(1), w.moves[i]) << n << " " << i;
        }
        ASSERT_EQ(Count(0xd6677), w.events.size()) << n;
        for (size_t i = 0; i < w.events.size(); ++i) {
            const Call& e = Site(0xd6677, i);
            EXPECT_EQ(Site(0xd6668, i).args, (std::vector<uint32_t>{0x303, 0}));
            EXPECT_EQ(e.args[0], 0xF0000303u);
            EXPECT_EQ(blocks[i], w.events[i]) << n;
        }
        EXPECT_EQ(Vec(actor + 684), w.velocity) << n;
    }
    SurfaceCase Random(std::mt19937& rng) {
        auto uni = [&](double lo, double hi) { return R(std::uniform_real_distribution<double>(lo, hi)(rng)); };
        auto vec = [&](double r) { return V3{uni(-r, r), uni(-r, r), uni(-r, r)}; };
        SurfaceCase k{};
        k.velocity = vec(rng() % 8 == 0 ? 0.001 : 300);
        k.acceleration = vec(900);
        k.force = vec(400);
        k.probe_normal = Unit(vec(1));
        k.move_normal = Unit(vec(1));
        k.factor = rng() % 4 == 0 ? uni(1.0117, 2) : uni(-0.2, 1);
        k.scale = uni(0.5, 2);
        k.max_speed = uni(50, 500);
        k.step_height = uni(8, 40);
        k.radius = uni(10, 30);
        k.height = uni(20, 60);
        k.wall_cosine = uni(-1, 0.6);
        k.dt = uni(0.01, 0.1);
        k.surface = rng() % 5 != 0;
        k.flagged = rng() % 4 == 0 ? 0x100u : 0u;
        k.probe_time = uni(0.1, 0.9);
        k.byte395 = uint8_t(rng());
        k.byte2304 = uint8_t(rng());
        const size_t passes = 1 + rng() % 9;
        for (size_t i = 0; i < passes; ++i)
            k.passes.push_back(i + 1 == passes && rng() % 2 == 0
                                   ? Hit{kUnit, {0, 0, 1}, 0}
                                   : Hit{uni(0, 0.98), Unit(vec(1)), uint32_t(0xAC000000 + i)});
        return k;
    }

    uint32_t zone = 0, surface_object = 0, surface = 0, flagged = 0;
    float probe_time = 0;
    V3 probe_normal{};
    std::vector<std::vector<uint32_t>> blocks;   // each event's parameter block as it was passed
};

TEST_F(SurfaceTest, RandomActorsAgainstTheModel) {
    std::mt19937 rng(127);
    size_t eight = 0, one = 0, events = 0;
    for (int n = 0; n < 600; ++n) {
        const SurfaceCase k = Random(rng);
        const Want w = Model(k);
        Run(k);
        EXPECT_EQ(Site(0xd5d3c).ecx, actor);
        EXPECT_EQ(Site(0xd5d3c).args[0], W(k.step_height));
        EXPECT_EQ(Count(0xd5d5a), k.flagged != 0 ? 1u : 0u);
        if (k.flagged != 0) EXPECT_EQ(Site(0xd5d67).args, (std::vector<uint32_t>{0xF0000301, 0, 0}));
        EXPECT_EQ(Site(0xd5e10).args, (std::vector<uint32_t>{0, 0, F(ReadGuestU32(zone + 1092)) * 1.25f > kZero
                                                                           ? 0x3f800000u
                                                                           : 0xbf800000u}));
        EXPECT_EQ(Site(0xd5df5).args, (std::vector<uint32_t>{W(k.dt)}));
        Expect(w, k, n);
        eight += w.ends.size() == 8;
        one += w.ends.size() == 1;
        events += w.events.size();
        if (HasFailure()) break;
    }
    EXPECT_GT(eight, 40u);
    EXPECT_GT(one, 20u);
    EXPECT_GT(events, 100u);
}

// A heading test that is unordered (a threshold that is not a number) counts as greater:
// blocked passes slide without the event.
TEST_F(SurfaceTest, AnUnorderedHeadingTestSendsNoEvent) {
    std::mt19937 rng(3127);
    SurfaceCase k = Random(rng);
    k.surface = 1;
    k.wall_cosine = std::numeric_limits<float>::quiet_NaN();
    k.passes = {{0.5f, Unit({-0.25f, 0.5f, 0.75f}), 0xAC01}, {0.25f, Unit({0.5f, -0.5f, 0.125f}), 0xAC02}};
    const Want w = Model(k);
    Run(k);
    ASSERT_GE(w.ends.size(), 2u);
    EXPECT_EQ(Count(0xd6677), 0u);
    Expect(w, k, 0);
}

// The surface factor's boundaries: a factor of D(0x22f438) counts as none (s2 = 0); s1 at
// F(0x22f1d4) becomes 1.0, just below it stays; s1 at F(0x22a038) stays, just below it is 0.
TEST_F(SurfaceTest, SurfaceFactorBoundaries) {
    std::mt19937 rng(4127);
    const SurfaceCase base = Random(rng);
    for (auto [factor, s2] : {std::pair{kNoHit, 0.0f}, std::pair{kUnit, 1.0f},
                              std::pair{std::nextafter(kUnit, 0.0f), std::nextafter(kUnit, 0.0f)},
                              std::pair{kZero, kZero}, std::pair{std::nextafter(kZero, 0.0f), 0.0f}}) {
        SCOPED_TRACE(factor);
        SurfaceCase k = base;
        k.surface = 1;
        k.factor = factor;
        k.scale = 1.0f;
        const Want w = Model(k);
        ASSERT_EQ(w.update_args[5], W(s2));
        Run(k);
        Expect(w, k, 0);
    }
}

// The cap takes a blend faster than the mode's maximum only: at the maximum exactly it is
// kept, one step above the maximum it is scaled down (the speed before stays below both).
TEST_F(SurfaceTest, TheSpeedCapBeginsAboveTheMaximum) {
    std::mt19937 rng(5127);
    SurfaceCase k = Random(rng);
    k.surface = 1;
    k.velocity = {0.5f, -0.25f, 0.125f};
    const float sw = Model(k).sw;
    for (auto [max, capped] : {std::pair{sw, false}, std::pair{std::nextafter(sw, 0.0f), true}}) {
        SCOPED_TRACE(max);
        k.max_speed = max;
        const Want w = Model(k);
        ASSERT_EQ(w.sw, sw);
        ASSERT_LT(w.v0, max);
        ASSERT_NE(w.cap, w.blend);   // a cap would show
        Run(k);
        Expect(w, k, 0);
        EXPECT_EQ(Count(0xd6262), capped ? 1u : 0u);
    }
}

// Nothing within the step height: the event of 0x4485f4, mode 2, and nothing else. A probe
// time other than D(0x22f438) with no surface is a factor of 0 instead.
TEST_F(SurfaceTest, NoSurfaceFallsIntoModeTwo) {
    std::mt19937 rng(1127);
    SurfaceCase k = Random(rng);
    k.surface = 0;
    k.flagged = 0;
    k.probe_time = kNoHit;
    Run(k);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd5d0a, 0xd5d3c, 0xd5dc5, 0xd5dd2, 0xd5de0}));
    EXPECT_EQ(Site(0xd5dc5).args, (std::vector<uint32_t>{0x302, 0}));
    EXPECT_EQ(Site(0xd5dd2).args, (std::vector<uint32_t>{0xF0000302, 0, 0}));
    EXPECT_EQ(Site(0xd5de0).args, (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(Vec(actor + 684), k.velocity);
    k.probe_time = std::nextafter(kNoHit, 0.0f);
    const Want w = Model(k);
    Run(k);
    EXPECT_EQ(Count(0xd5de0), 0u);
    Expect(w, k, 0);
}

// The two entries from the routine's own frame: 0xd61e9 stores st(0) as the new +848 and
// runs on; 0xd64fa runs the passes from a pass's line check. The actor's location and
// velocity are put back as they were at the call before each entry.
TEST_F(SurfaceTest, SecondaryEntries) {
    std::mt19937 rng(2127);
    SurfaceCase k = Random(rng);
    k.surface = 1;
    k.passes = {{0.5f, Unit({0.25f, 0.5f, 0.75f}), 0xAC01}, {kUnit, {0, 0, 1}, 0}};
    Snapshot moved, checked;
    std::vector<uint32_t> moved_fields, checked_fields;
    Prepare(k);
    SnapshotAt(0xd6190, 52, &moved);
    SnapshotAt(0xd6533, 36, &checked);
    for (auto [ret, s, fields] : {std::tuple{0xd6190u, &moved, &moved_fields}, std::tuple{0xd6533u, &checked, &checked_fields}}) {
        auto inner = at[ret];
        Snapshot* snap = s;
        std::vector<uint32_t>* kept = fields;
        at[ret] = [this, inner, snap, kept](GuestContext* c) {
            const bool first = snap->stack.empty();
            inner(c);
            if (first) *kept = ReadWords(actor + 620, 19);
        };
    }
    CallThiscall(kSurfaceFollow, actor, {W(k.dt)});
    at.clear();
    ASSERT_FALSE(moved.stack.empty());
    ASSERT_FALSE(checked.stack.empty());
    const std::vector<Call> after_move = CallsFrom(moved.calls_before);
    const std::vector<Call> from_check = CallsFrom(checked.calls_before - 1);
    const V3 velocity = Vec(actor + 684);

    log.clear();
    for (size_t i = 0; i < moved_fields.size(); ++i) WriteGuestU32(actor + 620 + 4 * uint32_t(i), moved_fields[i]);
    line_hits.Script(0xd6533, k.passes);
    EnterFrom(moved, 0xd61e9, [&] { guest::FpuPush(&ctx, 77.71875); });
    EXPECT_EQ(F(ReadGuestU32(actor + 848)), 77.71875f);
    ExpectSameCalls(log, after_move);
    EXPECT_EQ(Vec(actor + 684), velocity);

    log.clear();
    for (size_t i = 0; i < checked_fields.size(); ++i) WriteGuestU32(actor + 620 + 4 * uint32_t(i), checked_fields[i]);
    line_hits.Script(0xd6533, k.passes);
    EnterFrom(checked, 0xd64fa);
    ExpectSameCalls(log, from_check);
    EXPECT_EQ(Vec(actor + 684), velocity);
}

}  // namespace TW_TEST_FILE_ID
