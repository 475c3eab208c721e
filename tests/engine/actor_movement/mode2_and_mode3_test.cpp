// The movement routines of modes 2 and 3 and the hand-over step after a switch to mode 3.
// The level is scripted: each move, line check and test of the region's primitive answers
// per call site (its return address), and a move carries the actor by the fraction of the
// way it reports. Every callee outside the unit is a logging fake that follows its
// description; the three routines call one another for real. Every image constant has a
// value of its own with a full mantissa, so that a rounding point moved or a constant
// compiled in changes a result; the expectations are the descriptions' formulas evaluated
// here (double, f32 at every store), and the sub-step loop of mode 2 is checked move by
// move against a model of it written from its description.
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "float_words.h"
#include "movement_fixture.h"
#include "movement_test_support.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kShared = 0xdadc0, kSharedEntry = 0xdb528, kMode3 = 0xd5490, kMode3Entry = 0xd5b58,
                   kHelper = 0xd69c0;
// Callees outside the unit.
constexpr uint32_t kIsA = 0x11c60, kSqrt = 0x134a0, kDivide = 0x17c8b0, kNearlyZero = 0x1bfd0, kMax = 0x21ec0,
                   kNormalize = 0x2e7e0, kLogf = 0x2f910, kFind = 0x37290, kGet3428 = 0x500e0, kGet1116 = 0x78730,
                   kAdjust = 0xc1f50, kScaleLink = 0xd03c0, kLength2d = 0xd0440, kUpdateVelocity = 0xd1520,
                   kSlideAtStart = 0xd1d30, kNotify = 0xd2810, kFlag40 = 0xd29d0, kSetMode = 0xd2a30,
                   kSteer = 0xd2e60, kWall = 0xd3170, kZoneProbe = 0xd3310, kKeepInside = 0xd3540,
                   kStepUp = 0xd3c00, kMode4 = 0xd46a0, kBelow = 0xd53b0, kFloorHit = 0xd9f40,
                   kReg2148 = 0xc9d90, kLink2148 = 0xc2870, kReg3428 = 0xc9f10, kLink3428 = 0xcbff0,
                   kReg1116 = 0x72480, kLink1116 = 0x74630;
// The log's names of the calls through objects.
constexpr uint32_t kMove = 140, kCheck = 192, kEventSlot = 0xe7e47, kSizeSlot = 0xc1a55, kPrimitive = 0x9292;
constexpr uint32_t kGlobal2148 = 0x448bb8, kGlobal3428 = 0x448bc0, kGlobal1116 = 0x447fa4;

// The image's constants, each with a value of its own and a full mantissa. Some addresses
// serve two roles (tickMax, back and landMinTime; avg and slideZ; wallSteep and vzslope).
constexpr float kOne = 1.00123453f, kEps = 0.000123456789f, kTickMax = 0.0412345678f, kAvg = 0.501234567f,
                kTurnSpeed = 3.12345672f, kTurnTick = 0.00345678912f, kRegionVelMin2 = 0.543210983f,
                kMinSpeed = 12.3456793f, kLandMinStep = 0.00234567891f, kWallSteep = 0.456789124f,
                kVzDamp = 5.43210983f, kRegionScale = 0.876543224f, kRegionMin2 = 0.0234567895f,
                kWallZ = 0.654321909f, kClimbMin = -0.345678914f, kKickMax = 45.6789131f, kKickSlope = 0.234567806f,
                kKickBase = 17.2345676f, kTmin = 0.00112233439f, kVmax2 = 161234.562f, kVmax = 432.109863f,
                kVzLow = -3.45678902f, kVzBase = -1.23456788f;
constexpr double kSlopeHi = 0.70710678118654757, kSlopeLo = 0.012345678901234567, kDirBase = 1.2345678901234567,
                 kDirScale = 0.34567890123456789, kNudge = 0.12345678901234567, kNormalizeFloor = 1.0 / 4096;
// The link factor the scaling fake applies, and the device and name globals.
constexpr float kLinkFactor = 0.734567881f;
constexpr uint32_t kLogDevice = 0x10D1CE, kStuckDevice = 0x2D1CE, kStillName = 0x3F8, kBumpName = 0x624;

using guest::FpuPop;
using guest::FpuPush;

double Fl(float f) { return f; }
float R(double v) { return static_cast<float>(v); }   // an f32 store

struct Vec {
    float x = 0, y = 0, z = 0;
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    bool operator==(const Vec& o) const { return W(x) == W(o.x) && W(y) == W(o.y) && W(z) == W(o.z); }
};
std::ostream& operator<<(std::ostream& os, const Vec& v) {
    return os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
std::vector<uint32_t> Words(const Vec& v) { return {W(v.x), W(v.y), W(v.z)}; }
double Dot(const Vec& a, const Vec& b) { return Fl(a.x) * b.x + Fl(a.y) * b.y + Fl(a.z) * b.z; }
// vector3_length_normalize as its description gives it.
Vec NormalizeModel(const Vec& v) {
    const double q = R(Fl(v.x) * v.x + Fl(v.y) * v.y + Fl(v.z) * v.z);
    if (q < kNormalizeFloor) return {0, 0, 0};
    const double r = kOne / std::sqrt(q), rf = R(r);
    return {R(v.x * rf), R(v.y * rf), R(v.z * r)};
}
Vec Scaled(const Vec& v, double s) { return {R(v.x * s), R(v.y * s), R(v.z * s)}; }

// What a move, a line check or a region correction reports.
struct Hit {
    float time;
    Vec normal;
    uint32_t actor;
};

// One call of a fake: what it was called with and the actor as the call found it.
struct Call {
    uint32_t callee, ret, ecx;
    std::vector<uint32_t> args;
    uint32_t esi = 0, eax = 0, edx = 0, ebp = 0, handler = 0, try_state = 0;
    uint32_t time_slot = 0, count_slot = 0;   // the calling frame's two argument words
    Vec location{}, velocity{}, acceleration{}, after{};
    uint8_t mode = 0;
    Vec Arg3(size_t i) const {
        if (args.size() < i + 3) return {std::nanf(""), 0, 0};   // a call that was not made
        return {F(args[i]), F(args[i + 1]), F(args[i + 2])};
    }
};


// ---------------------------------------------------------------------------
// A model of the mode-2 routine's set-up and sub-step loop, written from its description,
// for frames whose moves are not blocked or send the bump event.

enum Kind { kNeither, k2148, k1116, k3428 };
struct Scene {
    const char* name;
    Kind kind;
    float dt;
    Vec velocity, acceleration;
    uint32_t iterations = 0;
    uint32_t move_flags = 0xFEFFFEEF;    // +1012
    uint32_t region_flags = 0xFFFFFFCF;  // region +1288
    Vec region_velocity{0.123456791f, -0.234567896f, 0.0345678888f};
    float weight = 0.812345684f;         // +1020
    bool half = false;                   // Actor1116 +1084 bit 3
    uint32_t second_flags = 0xFFFFFFDF;  // Actor3428's second region +1288
    uint8_t flags394 = 0xFE, flags720 = 0xFE;
    float zone_limit = 5234.56787f;
    // Actor2148: ground factor +1240, maximum acceleration +1228, maximum speed +1216, the
    // horizontal limit +1224.
    float ground = 0.654321134f, max_accel = 543.210999f, max_speed = 23.4567890f, limit = 0;
    std::vector<float> times{};          // what the moves report, in order (one after them)
    // The bytes +395 (bit 3), +2304 (bit 0) and +396 (bit 1) that can zero the ground
    // factor, and what the probe of the way ahead meets.
    uint8_t b395 = 0xFE, b2304 = 0xFE, b396 = 0xFD;
    Hit probe{kOne, {0, 0, 0}, 0};
};
// The fixture's fields that the model reads besides the scene's.
constexpr float kShare = 0.345678896f, kForceScale = 1.12345672f, kZoneDrag = 0.234567806f, kSecondDrag = 1.87654316f;
constexpr Vec kZoneForce{0.0123456791f, -0.0234567896f, -9.87654305f};

struct Trace {
    Vec delta, location, velocity, acceleration;
};
struct ModelResult {
    std::vector<Trace> moves;
    Vec velocity, acceleration;
    float remaining = 0;
};

ModelResult Mode2Model(const Scene& s, Vec loc) {
    const double one = kOne, eps = kEps, avg = kAvg;
    const Vec f = kZoneForce;
    const bool a2148 = s.kind == k2148 || s.kind == k3428, a3428 = s.kind == k3428;
    Vec vel = s.velocity, acc = s.acceleration;
    const Vec saved = acc;
    float max_speed = 0;
    if (a2148) {
        // The ground acceleration's magnitude, the acceleration clamped to it, level.
        float factor = (s.b395 & 8) != 0 && ((s.b2304 & 1) != 0 || (s.b396 & 2) != 0) ? 0.0f : s.ground;
        if (s.probe.actor != 0 && kSlopeLo < s.probe.normal.z && s.probe.normal.z < kSlopeHi) factor = 0;
        float accel = R(s.max_accel * Fl(factor));
        acc.z = 0;
        const Vec flat{vel.x, vel.y, 0};
        const float speed = R(std::sqrt(Fl(R(Fl(flat.x) * flat.x + Fl(flat.y) * flat.y))));
        if (speed < kMinSpeed) accel = R(accel + (Fl(kMinSpeed) - speed) / s.dt);
        double limit = s.max_speed;
        if (a3428 && (s.b2304 & 1) == 0) limit = s.max_speed * Fl(R(1.0 * kLinkFactor));
        if (speed >= limit) {
            const Vec ua = NormalizeModel(acc), uf = NormalizeModel(flat);
            accel = R(accel * (kDirBase - Dot(ua, uf) * kDirScale));
        }
        max_speed = s.limit;
        if (Fl(accel) * accel < Dot(acc, acc)) acc = Scaled(NormalizeModel(acc), accel);
    }
    const bool bounded = (s.region_flags & 0x30) == 0x20;
    ModelResult out;
    float remaining = s.dt;
    int32_t iterations = int32_t(s.iterations);
    int retries = 0;
    bool apex = false;
    size_t move = 0;
    uint32_t flags = s.move_flags;
    while (!(remaining <= kEps) && iterations < 8) {
        ++iterations;
        float tick = remaining;
        if (remaining > kTickMax) {
            tick = R(avg * remaining);
            if (kTickMax <= tick) tick = 0.1f;
        }
        remaining = R(Fl(remaining) - tick);
        const Vec start = loc;
        Vec old = vel;
        flags &= ~0x100u;   // bit 0 of +1013: only a push during the move sets it again
        auto in_region = [&](double m) {
            const double b = one - kShare / m, d = one - (Fl(kZoneDrag) * tick + Fl(kZoneDrag) * tick);
            for (int i = 0; i < 3; ++i) vel[i] = R(old[i] * d + tick * avg * (acc[i] + f[i] * b));
        };
        auto outside = [&](const Vec& g) {
            if (s.kind == k1116 && s.half) {
                for (int i = 0; i < 3; ++i) vel[i] = R(old[i] + tick * avg * (acc[i] + avg * g[i]));
            } else if (a3428 && (s.second_flags & 0x20) != 0 && old.z < kEps) {
                const double k = one - Fl(kSecondDrag) * tick;
                for (int i = 0; i < 3; ++i) vel[i] = R(old[i] * k + tick * avg * (Fl(acc[i]) + g[i]));
            } else {
                for (int i = 0; i < 3; ++i) vel[i] = R(old[i] + tick * avg * (Fl(acc[i]) + g[i]));
            }
        };
        if (bounded) {
            in_region(kOne < s.weight ? s.weight : kOne);
        } else {
            Vec g = Scaled(f, kForceScale);
            if ((flags & 0x10) != 0) g = {R(Fl(g.x) + g.x), R(Fl(g.y) + g.y), R(Fl(g.z) + g.z)};
            outside(g);
        }
        // A vertical speed that turns: the sub-step cut where it does.
        auto mag = [&](double v) { return v >= eps ? v : -v; };
        if (apex) {
            apex = false;
        } else if (!((old.z > kEps) == (vel.z > kEps) || mag(old.z) <= kTurnSpeed || mag(vel.z) <= kTurnSpeed)) {
            apex = true;
            const double frac = mag(old.z) / (mag(vel.z) + mag(old.z));
            const double first = tick * frac, later = tick * (one - frac);
            if (first > kTurnTick && later > kTurnTick) {
                remaining = R(remaining + later);
                tick = R(first);
                if (bounded)
                    in_region(1.0f < s.weight ? s.weight : 1.0f);
                else
                    outside(f);
            }
        }
        if (max_speed != kEps && Fl(max_speed) * max_speed < Fl(vel.x) * vel.x + Fl(vel.y) * vel.y) {
            const Vec u = NormalizeModel({vel.x, vel.y, 0});
            vel.x = old.x = R(u.x * Fl(max_speed));
            vel.y = old.y = R(u.y * Fl(max_speed));
        }
        Vec rv = s.region_velocity;
        if (a3428 && (s.flags394 & 1) != 0 && !(Dot(rv, rv) > kRegionVelMin2)) rv = {0, 0, 0};
        Vec delta;
        for (int i = 0; i < 3; ++i) delta[i] = R(tick * (Fl(vel[i]) + rv[i]));
        const float t = move < s.times.size() ? s.times[move] : kOne;
        ++move;
        const double part = t < kOne ? Fl(t) / kOne : 1.0;
        const Vec at_move = vel;
        for (int i = 0; i < 3; ++i) loc[i] = R(loc[i] + delta[i] * part);
        out.moves.push_back({delta, loc, at_move, acc});
        if (t < kOne) {
            // Only the bump event is modelled: the first two give the time back.
            if (retries < 2) remaining = R(remaining + tick * (one - t));
            ++retries;
        }
        if ((flags & 0x110) == 0) {
            const double k = one / tick;
            for (int i = 0; i < 3; ++i) vel[i] = R((Fl(loc[i]) - start[i]) * k - rv[i]);
            if (!(vel.z >= old.z && old.z < kEps))
                for (int i = 0; i < 3; ++i) vel[i] = R(2.0 * vel[i] - old[i]);
            if ((s.flags720 & 1) == 0 && Dot(vel, vel) > Fl(s.zone_limit) * s.zone_limit)
                vel = Scaled(NormalizeModel(vel), s.zone_limit);
        }
    }
    out.velocity = vel;
    out.acceleration = saved;
    out.remaining = remaining;
    return out;
}

class Mode23Test : public movement_test::RecordingFakes<MovementFixture, Call> {
protected:
    void SetUp() override {
        MovementFixture::SetUp();
        for (auto [a, v] : std::vector<std::pair<uint32_t, float>>{
                 {0x22f1d4, kOne},        {0x22a038, kEps},         {0x246a64, kTickMax},     {0x22f334, kAvg},
                 {0x245000, kTurnSpeed},  {0x2502e4, kTurnTick},    {0x245728, kRegionVelMin2},
                 {0x23d978, kMinSpeed},   {0x2502e0, kLandMinStep}, {0x24cfe8, kWallSteep},   {0x23e390, kVzDamp},
                 {0x238d9c, kRegionScale}, {0x250030, kRegionMin2}, {0x247548, kWallZ},       {0x25002c, kClimbMin},
                 {0x2501a4, kKickMax},    {0x2501a0, kKickSlope},   {0x23e1a4, kKickBase},    {0x240334, kTmin},
                 {0x2501dc, kVmax2},      {0x24f570, kVmax},        {0x2501d8, kVzLow},       {0x2501d4, kVzBase}})
            WriteFloat(a, v);
        for (auto [a, v] : std::vector<std::pair<uint32_t, double>>{
                 {0x245010, kSlopeHi}, {0x22f760, kSlopeLo}, {0x2502e8, kDirBase}, {0x2311c8, kDirScale},
                 {0x2502b0, kNudge}})
            WriteDouble(a, v);
        for (uint32_t text : {0x229994u, 0x250284u, 0x250178u, 0x2501a8u, 0x250224u, 0x2502b8u}) WriteText(text, "t");
        WriteWords(0x296190, {kLogDevice});
        WriteWords(0x2c2efc, {kStuckDevice});
        WriteWords(0x4485f8, {kStillName});
        WriteWords(0x448624, {kBumpName});

        actor = AllocData(3600);
        other = AllocData(1200);
        zone = AllocData(1216);
        region = AllocData(1300);
        second = AllocData(1300);
        damping = AllocData(1300);
        // Class chains: actor3428 below actor2480 below actor2148; actor1116; an unrelated one.
        // A class record's parent link (+40) is 0 at the root, where the chain's walk ends.
        for (uint32_t* k : {&c2148, &c2480, &c3428, &c1116, &unrelated}) {
            *k = AllocData(1280);
            WriteWords(*k + 40, {0});
        }
        WriteWords(c2480 + 40, {c2148});
        WriteWords(c3428 + 40, {c2480});
        const uint32_t unrelated_parent = AllocData(1280);
        WriteWords(unrelated_parent + 40, {0});
        WriteWords(unrelated + 40, {unrelated_parent});
        WriteWords(kGlobal2148, {c2148});
        WriteWords(kGlobal3428, {c3428});
        WriteWords(kGlobal1116, {c1116});
        WriteWords(actor + 36, {unrelated});
        WriteWords(other + 36, {unrelated});
        WriteWords(actor + 540, {zone});
        WriteWords(actor + 616, {region});
        WriteWords(actor + 1160, {second});
        WriteWords(actor + 1164, {damping});
        // The class default data of actor2148 and its size check (slot 26).
        defaults = AllocData(1200);
        WriteWords(defaults + 848, {W(7.65432119f)});
        WriteWords(c2148 + 1240, {defaults, 0x864});
        const uint32_t class_vtable = AllocData(128);
        WriteWords(c2148, {class_vtable});
        WriteWords(class_vtable + 104, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       Log(c, kSizeSlot, {});
                       return size_answer;
                   }))});
        // The name table: the actor's name 0x2A has the text at its entry's +12.
        const uint32_t names = AllocData(4 * 64), entry = AllocData(64);
        WriteWords(0x381030, {names});
        WriteWords(names + 4 * 0x2A, {entry});
        WriteWords(actor + 32, {0x2A});

        level = AllocData(64);
        const uint32_t level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        WriteWords(actor + 508, {level});
        WriteWords(level_vtable + kMove, {FakeAt([this](GuestContext* c) {
                       EXPECT_EQ(c->ecx, level);
                       Call& k = Log(c, kMove, ReadWords(c->esp + 4, 13));
                       if (snapshot_at == k.ret && snap.stack.empty()) TakeSnapshot(c, 4 + 52);
                       const Hit h = Answer(k.ret);
                       Carry(k.Arg3(1), h.time);
                       Report(k.args[7], h);
                       k.after = Location();
                       Finish(c, k, 13);
                   })});
        WriteWords(level_vtable + kCheck, {FakeAt([this](GuestContext* c) {
                       EXPECT_EQ(c->ecx, level);
                       Call& k = Log(c, kCheck, ReadWords(c->esp + 4, 9));
                       for (uint32_t w : ReadWords(k.args[2], 3)) k.args.push_back(w);   // the end point
                       for (uint32_t w : ReadWords(k.args[3], 3)) k.args.push_back(w);   // the start point
                       for (uint32_t w : ReadWords(k.args[0], 11)) k.args.push_back(w);  // the record as passed
                       Report(k.args[0], Answer(k.ret));
                       Finish(c, k, 9);
                   })});
        // The actor's event slot 4.
        const uint32_t actor_vtable = AllocData(64);
        WriteWords(actor, {actor_vtable});
        WriteWords(actor_vtable + 16, {FakeAt([this](GuestContext* c) {
                       Call& k = Log(c, kEventSlot, ReadWords(c->esp + 4, 3));
                       if (k.args[1] != 0) Append(k, k.args[1], 4);   // the parameter block
                       if (on_event) on_event();
                       Finish(c, k, 3);
                   })});
        // The region's bounding primitive: slot 23 tests a segment.
        primitive = AllocData(64);
        const uint32_t primitive_vtable = AllocData(128);
        WriteWords(primitive, {primitive_vtable});
        WriteWords(region + 820, {primitive});
        WriteWords(primitive_vtable + 92, {FakeAt([this](GuestContext* c) {
                       Call& k = Log(c, kPrimitive, ReadWords(c->esp + 4, 12));
                       Append(k, k.args[0], 11);
                       for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(k.args[0] + 8 + 4 * i, W(crossing[int(i)]));
                       c->eax = primitive_answer;
                       Finish(c, k, 12);
                   })});

        Logged(kZoneProbe, 2, false, [this](GuestContext*, Call& k) {
            k.after = Vec3(k.args[0]);   // the force as passed
            if (zone_probe_scale != 0) WriteGuestU32(k.args[0] + 8, W(R(F(ReadGuestU32(k.args[0] + 8)) * zone_probe_scale)));
            if (terrain_above) WriteGuestU8(actor + 396, ReadGuestU8(actor + 396) | 2);
            return 0u;
        });
        Logged(kSetMode, 2, false, [this](GuestContext* c, Call& k) {
            if (snapshot_at == k.ret && snap.stack.empty()) TakeSnapshot(c, 4 + 8);
            WriteGuestU8(actor + 452, uint8_t(k.args[0]));
            return 0u;
        });
        Logged(kFlag40, 3, false, [this](GuestContext* c, Call& k) {
            if (snapshot_at == k.ret && snap.stack.empty()) TakeSnapshot(c, 4 + 12);
            return 0u;
        });
        Logged(kAssertFail, 3, true);
        Logged(kBelow, 2, true, [this](GuestContext*, Call& k) { return Take(below_answers, k.ret, 0x0BAD0000u); });
        Logged(kGet1116, 0, true, [](GuestContext*, Call&) { return ReadGuestU32(kGlobal1116); });
        Logged(kGet3428, 0, true, [](GuestContext*, Call&) { return ReadGuestU32(kGlobal3428); });
        Logged(kIsA, 1, false, [](GuestContext* c, Call& k) {
            for (uint32_t cls = ReadGuestU32(c->ecx + 36); cls != 0; cls = ReadGuestU32(cls + 40))
                if (cls == k.args[0]) return 1u;
            return k.args[0] == 0 ? 1u : 0u;
        });
        Logged(kLogf, 3, true);
        Logged(kFind, 2, false, [](GuestContext*, Call& k) { return 0xF00D0000u | k.args[0]; });
        Logged(kSqrt, 1, true, [](GuestContext* c, Call& k) {
            FpuPush(c, std::sqrt(Fl(F(k.args[0]))));
            return 0x5A5Au;
        });
        Logged(kScaleLink, 1, false, [](GuestContext*, Call& k) {
            k.after = {F(ReadGuestU32(k.args[0])), 0, 0};
            WriteGuestU32(k.args[0], W(R(Fl(F(ReadGuestU32(k.args[0]))) * kLinkFactor)));
            return 0u;
        });
        Logged(kNormalize, 1, false, [this](GuestContext* c, Call& k) {
            if (snapshot_at == k.ret && snap.stack.empty()) TakeSnapshot(c, 4 + 4);
            k.after = Vec3(c->ecx);   // the vector normalised
            const Vec u = NormalizeModel(k.after);
            for (int i = 0; i < 3; ++i) WriteGuestU32(k.args[0] + 4 * uint32_t(i), W(u[i]));
            return k.args[0];
        });
        Logged(kSteer, 5);
        Logged(kMax, 2, true, [](GuestContext* c, Call& k) {
            const float a = F(k.args[0]), b = F(k.args[1]);
            FpuPush(c, std::isnan(a) || std::isnan(b) || a < b ? b : a);
            return 0u;
        });
        Logged(kDivide, 2, false, [](GuestContext* c, Call& k) {
            const double r = kOne / Fl(F(k.args[1])), rf = R(r);
            const Vec v = Vec3(c->ecx);
            WriteVec(k.args[0], {R(v.x * rf), R(v.y * rf), R(v.z * r)});
            k.after = v;
            return k.args[0];
        });
        Logged(kFloorHit, 6, false, [this](GuestContext*, Call& k) { return Take(floor_answers, k.ret, 0u); });
        Logged(kWall, 4, false, [this](GuestContext*, Call&) {
            if (on_wall) on_wall();
            return 0u;
        });
        Logged(kSlideAtStart, 2, true);
        Logged(kAdjust, 5, false, [this](GuestContext*, Call& k) {
            for (uint32_t p = 0; p < 4; ++p) Append(k, k.args[p], 3);
            // Bends the vector in place, recognisably, or to what a test asks.
            if (adjusted) {
                WriteVec(k.args[1], *adjusted);
                return 0u;
            }
            for (uint32_t i = 0; i < 3; ++i)
                WriteGuestU32(k.args[1] + 4 * i, W(F(ReadGuestU32(k.args[1] + 4 * i)) * 0.5f + 0.25f));
            return 0u;
        });
        Logged(kNearlyZero, 0, false, [](GuestContext* c, Call& k) {
            const Vec v = Vec3(c->ecx);
            k.after = v;
            return uint32_t(v.x == kEps && v.y == kEps && v.z == kEps);
        });
        Logged(kUpdateVelocity, 9, false, [this](GuestContext*, Call&) {
            if (set_velocity) WriteVec(actor + 684, new_velocity);
            return 0u;
        });
        Logged(kKeepInside, 4, false, [this](GuestContext* c, Call& k) {
            const Hit h = Answer(k.ret);
            Carry(k.Arg3(0), h.time);
            Report(k.args[3], h);
            k.after = Location();
            if (on_keep_inside) on_keep_inside();
            FpuPush(c, Take(fractions, k.ret, 0.0));
            return 0x1D1Du;
        });
        Logged(kStepUp, 10, false, [this](GuestContext*, Call&) {
            Carry({0, 0, step_gain}, kOne);
            return 0u;
        });
        Logged(kLength2d, 0, false, [](GuestContext* c, Call&) {
            const Vec v = Vec3(c->ecx);
            FpuPush(c, std::sqrt(Fl(v.x) * v.x + Fl(v.y) * v.y));
            return 0u;
        });
        Logged(kMode4, 2);
        Logged(kNotify, 3, false, [this](GuestContext*, Call&) {
            if (notify_answers.empty()) return 0u;
            const uint32_t a = notify_answers.front();
            notify_answers.pop_front();
            return a;
        });
        for (const auto& row : {std::tuple{kReg2148, kLink2148, &c2148}, std::tuple{kReg3428, kLink3428, &c3428},
                                std::tuple{kReg1116, kLink1116, &c1116}}) {
            const uint32_t* klass = std::get<2>(row);
            Logged(std::get<0>(row), 1, true, [klass](GuestContext*, Call&) { return *klass; });
            Logged(std::get<1>(row), 0, true);
        }
        Logged(kHistoryAppend, 2, true, [this](GuestContext* c, Call& k) {
            history.push_back({ReadGuestU32(c->esp), k.args});
            return 0u;
        });

        // A standing actor in free space, in mode 2; the bytes beside the byte fields it
        // reads are set, and so are the unread bits of those it tests.
        WriteVec(actor + 620, kStartLocation);
        WriteWords(actor + 632, {0x1357, 0x2468, 0x369c});
        WriteVec(actor + 684, {7.65432119f, -5.43210983f, 2.34567881f});
        WriteVec(actor + 708, {1.23456788f, 2.34567881f, -3.45678902f});
        WriteWords(actor + 988, {W(21.9876537f), W(43.2109871f)});
        WriteWords(actor + 392, {0xFEFEFE00});
        WriteWords(actor + 396, {0xFDFDFDFD});
        WriteWords(actor + 448, {0xFEFEFEFE});
        WriteWords(actor + 452, {0xA5A5A502});   // mode 2, sub-mode 0xA5
        WriteWords(actor + 548, {0x5A5A5A01});   // moves this frame
        WriteWords(actor + 720, {0xFEFEFEFE});
        WriteWords(actor + 1012, {0xFEFFFEEF});  // neither 0x10 nor 0x100
        WriteWords(actor + 1084, {0xF7F7F7F7});
        WriteWords(actor + 1020, {W(0.812345684f), W(0.345678896f)});   // weight, zone-force share
        WriteWords(actor + 1064, {W(1.12345672f)});
        WriteWords(actor + 1092, {0xFFFFFDF7});  // neither 0x200 nor 8
        WriteWords(actor + 2304, {0xFEFEFEFE});
        WriteVec(zone + 1084, kForce);
        WriteWords(zone + 1112, {W(0.234567806f), W(5234.56787f)});   // drag, speed limit
        WriteWords(region + 1200, {W(0.123456791f), W(-0.234567896f), W(0.0345678888f)});
        WriteWords(region + 1260, {W(0.456789017f)});
        WriteWords(region + 1288, {0xFFFFFFCF});   // neither 0x20 nor 0x10
        WriteWords(second + 1260, {W(1.87654316f)});
        WriteWords(second + 1288, {0xFFFFFFDF});
        WriteWords(damping + 1288, {0xFFFFFFDF});
    }


    // The scene's fields on the actor (the model's fixture values are the others).
    void Apply(const Scene& s) {
        const uint32_t klass[] = {unrelated, c2148, c1116, c3428};
        SetClass(klass[s.kind]);
        WriteVec(actor + 684, s.velocity);
        WriteVec(actor + 708, s.acceleration);
        WriteWords(actor + 1012, {s.move_flags});
        SetRegionFlags(s.region_flags);
        WriteVec(region + 1200, s.region_velocity);
        WriteWords(actor + 1020, {W(s.weight)});
        WriteGuestU8(actor + 1084, s.half ? 0xFF : 0xF7);
        WriteWords(second + 1288, {s.second_flags});
        WriteGuestU8(actor + 394, s.flags394);
        WriteGuestU8(actor + 720, s.flags720);
        WriteWords(zone + 1116, {W(s.zone_limit)});
        WriteWords(actor + 1216, {W(s.max_speed), 0, W(s.limit), W(s.max_accel)});
        WriteWords(actor + 1240, {W(s.ground)});
        WriteGuestU8(actor + 395, s.b395);
        WriteGuestU8(actor + 2304, s.b2304);
        WriteGuestU8(actor + 396, s.b396);
        Script(0xdb160, {s.probe});
        std::vector<Hit> answers;
        for (float t : s.times) answers.push_back({t, {0.0f, 0.6f, 0.8f}, other});
        answers.push_back({kOne, {0, 0, 0}, 0});
        Script(0xdbcd0, answers);
    }

    // ---- the fakes' log ----
    Call Record(GuestContext* c, uint32_t callee, std::vector<uint32_t> args) override {
        Call k{callee, ReadGuestU32(c->esp), c->ecx, std::move(args)};
        k.esi = c->esi;
        k.eax = c->eax;
        k.edx = c->edx;
        k.ebp = c->ebp;
        k.time_slot = ReadGuestU32(c->ebp + 8);
        k.count_slot = ReadGuestU32(c->ebp + 12);
        const uint32_t registration = ReadGuestU32(c->fs_base);
        if (registration != 0xFFFFFFFF) {
            k.handler = ReadGuestU32(registration + 4);
            k.try_state = ReadGuestU32(registration + 8);
        }
        k.location = Location();
        k.velocity = Vec3(actor + 684);
        k.acceleration = Vec3(actor + 708);
        k.mode = ReadGuestU8(actor + 452);
        return k;
    }
    static void Append(Call& k, uint32_t address, uint32_t words) {
        for (uint32_t i = 0; i < words; ++i) k.args.push_back(ReadGuestU32(address + 4 * i));
    }
    template <class T>
    static T Take(std::map<uint32_t, std::deque<T>>& answers, uint32_t ret, T otherwise) {
        auto it = answers.find(ret);
        if (it == answers.end() || it->second.empty()) return otherwise;
        const T v = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return v;
    }
    // The answer scripted for a call site: the front of its queue, the last one sticking.
    Hit Answer(uint32_t ret) { return Take(hits, ret, Hit{kOne, {0, 0, 0}, 0}); }
    void Script(uint32_t ret, std::vector<Hit> answers) { hits[ret] = std::deque<Hit>(answers.begin(), answers.end()); }
    // A move: the actor carried by the fraction reported (all of it when not blocked).
    void Carry(const Vec& d, float time) {
        const double part = time < kOne ? Fl(time) / kOne : 1.0;
        Vec at = Location();
        for (int i = 0; i < 3; ++i) at[i] = R(at[i] + d[i] * part);
        WriteVec(actor + 620, at);
    }
    void Report(uint32_t record, const Hit& h) {
        WriteGuestU32(record + 36, W(h.time));
        WriteVec(record + 20, h.normal);
        WriteGuestU32(record + 4, h.actor);
    }
    static Vec Vec3(uint32_t a) { return {F(ReadGuestU32(a)), F(ReadGuestU32(a + 4)), F(ReadGuestU32(a + 8))}; }
    static void WriteVec(uint32_t a, const Vec& v) {
        for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, W(v[int(i)]));
    }
    Vec Location() const { return Vec3(actor + 620); }
    Vec Velocity() const { return Vec3(actor + 684); }

    std::vector<Call> Calls(uint32_t callee) const {
        std::vector<Call> out;
        for (const Call& k : log)
            if (k.callee == callee) out.push_back(k);
        return out;
    }
    std::vector<Call> Moves() const { return Calls(kMove); }
    const Call& Site(uint32_t ret, size_t nth = 0) const { return SiteIn(log, ret, nth); }
    size_t Count(uint32_t ret) const { return CountIn(log, ret); }
    std::vector<uint32_t> Rets() const { return RetsIn(log); }

    // The state at a call (the call logged already).
    void TakeSnapshot(GuestContext* c, uint32_t popped) { snap.Take(c, popped, actor, 900, kpcr, log.size()); }
    void Restore() { snap.Restore(ctx, actor, kpcr); }
    FrameSnapshot snap;
    uint32_t snapshot_at = 0;
    // The calls of `got` against those of `want`: callee, return address, this, arguments.
    static void ExpectSameCalls(const std::vector<Call>& got, const std::vector<Call>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].callee, want[i].callee);
            EXPECT_EQ(got[i].ret, want[i].ret);
            EXPECT_EQ(got[i].ecx, want[i].ecx);
            EXPECT_EQ(got[i].args, want[i].args);
            EXPECT_EQ(got[i].location, want[i].location);
            EXPECT_EQ(got[i].velocity, want[i].velocity);
        }
    }

    // An entry run on a restored frame came back to the routine's caller: the frame's
    // saved registers, its 8 argument bytes popped, the guard gone.
    void ExpectReturnedToTheCaller() {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }

    // ---- running the routines over a stack of junk ----
    void Garble() {
        for (uint32_t a = kStackTop - 0x3000; a < kStackTop; a += 4) WriteGuestU32(a, 0x3E5A0000u | (a & 0xFFFF));
    }
    void RunShared(float dt, uint32_t iterations = 0) {
        log.clear();
        Garble();
        CallThiscall(kShared, actor, {W(dt), iterations});
    }
    void RunMode3(float dt, uint32_t iterations = 0) {
        log.clear();
        Garble();
        CallThiscall(kMode3, actor, {W(dt), iterations});
    }
    void RunHelper(const Vec& old, float tick, float remaining, uint32_t iterations = 0) {
        log.clear();
        Garble();
        CallThiscall(kHelper, actor, {W(old.x), W(old.y), W(old.z), W(tick), W(remaining), iterations});
    }
    void SetClass(uint32_t klass) { WriteWords(actor + 36, {klass}); }
    void SetRegionFlags(uint32_t flags) { WriteWords(region + 1288, {flags}); }
    uint32_t Word(uint32_t a) const { return ReadGuestU32(a); }

    static constexpr Vec kStartLocation{123.456787f, -234.567886f, 345.678894f};
    static constexpr Vec kForce{0.0123456791f, -0.0234567896f, -9.87654305f};

    uint32_t actor = 0, other = 0, zone = 0, region = 0, second = 0, damping = 0, level = 0, primitive = 0;
    uint32_t c2148 = 0, c2480 = 0, c3428 = 0, c1116 = 0, unrelated = 0, defaults = 0;
    uint32_t size_answer = 0x864, primitive_answer = 1;
    Vec crossing{};
    float zone_probe_scale = 0, step_gain = 0;
    bool terrain_above = false, set_velocity = false;
    Vec new_velocity{};
    std::map<uint32_t, std::deque<Hit>> hits;
    std::map<uint32_t, std::deque<uint32_t>> below_answers, floor_answers;
    std::map<uint32_t, std::deque<double>> fractions;
    std::deque<uint32_t> notify_answers;
    std::function<void()> on_wall, on_keep_inside, on_event;
    std::optional<Vec> adjusted;
};


// ---------------------------------------------------------------------------
// Mode 2: the sub-step loop, move by move, against the model

TEST_F(Mode23Test, Mode2TracesFollowTheModel) {
    const Vec rising{7.65432119f, -5.43210983f, 8.12345695f}, level_vel{7.65432119f, -5.43210983f, 0.234567881f};
    const Vec falling_fast{-3.45678902f, 1.23456788f, -300.123444f}, down{1.23456788f, 2.34567881f, -3.45678902f};
    const std::vector<Scene> scenes = {
        {"neither class, a long frame", kNeither, 0.312345684f, level_vel, down},
        {"turning upward speed, cut at the turn", kNeither, 0.123456791f, rising, {1.5f, -2.5f, -300.123444f}},
        {"turning downward speed", kNeither, 0.0923456773f, falling_fast, {0.25f, 0.5f, 700.654297f}},
        {"bounding region, weight below one", kNeither, 0.212345675f, rising, {1.5f, -2.5f, -300.123444f}, 0,
         0xFEFEFEEF, 0xFFFFFFEF},
        {"bounding region, weight above one", kNeither, 0.212345675f, level_vel, down, 0, 0xFEFEFEEF, 0xFFFFFFEF,
         {0.123456791f, -0.234567896f, 0.0345678888f}, 1.87654328f},
        {"actor1116, half force", k1116, 0.152345672f, rising, {1.5f, -2.5f, -300.123444f}, 0, 0xFEFEFEEF,
         0xFFFFFFCF, {0.123456791f, -0.234567896f, 0.0345678888f}, 0.812345684f, true},
        {"actor1116 without the bit", k1116, 0.152345672f, level_vel, down},
        {"actor3428 falling through its second region, small region velocity", k3428, 0.172345683f,
         {3.45678902f, -2.34567881f, -4.56789017f}, down, 0, 0xFEFEFEEF, 0xFFFFFFCF,
         {0.123456791f, -0.234567896f, 0.0345678888f}, 0.812345684f, false, 0xFFFFFFFF, 0xFF},
        {"actor3428, region velocity kept", k3428, 0.172345683f, {3.45678902f, -2.34567881f, 4.56789017f}, down, 0,
         0xFEFEFEEF, 0xFFFFFFCF, {0.923456788f, -0.234567896f, 0.0345678888f}, 0.812345684f, false, 0xFFFFFFFF,
         0xFF},
        {"actor2148, clamped horizontally", k2148, 0.252345681f, {17.6543217f, -25.4321098f, 1.23456788f}, down, 0,
         0xFEFEFEEF, 0xFFFFFFCF, {0.123456791f, -0.234567896f, 0.0345678888f}, 0.812345684f, false, 0xFFFFFFDF,
         0xFE, 0xFE, 5234.56787f, 0.654321134f, 543.210999f, 23.456789f, 12.3456783f},
        {"actor2148, slow", k2148, 0.252345681f, {1.65432119f, -2.54321098f, 1.23456788f}, down, 0, 0xFEFEFEEF,
         0xFFFFFFCF, {0.123456791f, -0.234567896f, 0.0345678888f}, 0.812345684f, false, 0xFFFFFFDF, 0xFE, 0xFE,
         5234.56787f, 0.654321134f, 43.2109985f, 3.45678902f, 55.4321022f},
        {"bump events, doubled force, blocked moves", kNeither, 0.0912345648f, level_vel, down, 0, 0xFEFEFEFF,
         0xFFFFFFCF, {0.123456791f, -0.234567896f, 0.0345678888f}, 0.812345684f, false, 0xFFFFFFDF, 0xFE, 0xFE,
         5234.56787f, 0.654321134f, 543.210999f, 23.456789f, 0, {0.3456789f, 0.5678912f, 0.7891234f, 0.25f}},
        {"kept velocity (+1012 bit 0x100)", kNeither, 0.152345672f, level_vel, down, 0, 0xFEFFFFEF},
        {"the zone's speed limit", kNeither, 0.152345672f, level_vel, down, 0, 0xFEFEFEEF, 0xFFFFFFCF,
         {0.123456791f, -0.234567896f, 0.0345678888f}, 0.812345684f, false, 0xFFFFFFDF, 0xFE, 0xFE, 0.654321098f},
        {"no limit from the zone (+720 bit 0)", kNeither, 0.152345672f, level_vel, down, 0, 0xFEFEFEEF, 0xFFFFFFCF,
         {0.123456791f, -0.234567896f, 0.0345678888f}, 0.812345684f, false, 0xFFFFFFDF, 0xFE, 0xFF, 0.654321098f},
        {"six sub-steps already made", kNeither, 0.912345648f, level_vel, down, 6},
    };
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        hits.clear();
        WriteVec(actor + 620, kStartLocation);
        Apply(s);
        RunShared(s.dt, s.iterations);
        const ModelResult want = Mode2Model(s, kStartLocation);
        const std::vector<Call> moves = Moves();
        ASSERT_EQ(moves.size(), want.moves.size());
        for (size_t i = 0; i < moves.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(moves[i].ret, 0xdbcd0u);
            EXPECT_EQ(moves[i].Arg3(1), want.moves[i].delta);
            EXPECT_EQ(moves[i].after, want.moves[i].location);
            EXPECT_EQ(moves[i].velocity, want.moves[i].velocity);
            EXPECT_EQ(moves[i].acceleration, want.moves[i].acceleration);
            EXPECT_EQ(moves[i].mode, 2u);
        }
        EXPECT_EQ(Velocity(), want.velocity);
        EXPECT_EQ(Vec3(actor + 708), want.acceleration);
        if (s.zone_limit < 1.0f) EXPECT_EQ(Count(0xdbf1e) != 0, (s.flags720 & 1) == 0);   // the zone limit reached
    }
}

// Random frames of actor2148 and actor3428: the ground acceleration (factor, probe, least
// speed, limit, turn against the way, clamp) and every sub-step, against the model.
TEST_F(Mode23Test, Mode2RandomFramesFollowTheModel) {
    std::mt19937 rng(0xdadc0);
    std::uniform_real_distribution<float> speed(-20.0f, 20.0f), accel(-600.0f, 600.0f), dt(0.001f, 0.4f),
        unit(0.0f, 1.0f), size(1.0f, 60.0f);
    int clamped = 0, slow = 0, limited = 0, turned = 0;
    for (int n = 0; n < 1500; ++n) {
        Scene s{"random", n % 3 == 0 ? k3428 : k2148, dt(rng), {speed(rng), speed(rng), speed(rng)},
                {accel(rng), accel(rng), accel(rng)}};
        s.ground = unit(rng) * 2.0f;
        s.max_accel = size(rng) * 10.0f;
        s.max_speed = size(rng);
        s.limit = n % 5 == 0 ? 0.0f : size(rng);
        s.b2304 = n % 7 == 0 ? 0xFF : 0xFE;
        s.b396 = n % 11 == 0 ? 0xFF : 0xFD;
        if (n % 4 == 0) s.probe = {0.5f, {0.0f, 0.6f, R(kSlopeLo + unit(rng) * 0.8)}, other};
        hits.clear();
        WriteVec(actor + 620, kStartLocation);
        Apply(s);
        RunShared(s.dt);
        const ModelResult want = Mode2Model(s, kStartLocation);
        const std::vector<Call> moves = Moves();
        ASSERT_EQ(moves.size(), want.moves.size()) << n;
        for (size_t i = 0; i < moves.size(); ++i) {
            ASSERT_EQ(moves[i].Arg3(1), want.moves[i].delta) << n << " " << i;
            ASSERT_EQ(moves[i].velocity, want.moves[i].velocity) << n << " " << i;
            ASSERT_EQ(moves[i].acceleration, want.moves[i].acceleration) << n << " " << i;
        }
        ASSERT_EQ(Velocity(), want.velocity) << n;
        ASSERT_EQ(Vec3(actor + 708), s.acceleration) << n;   // restored: the loop ran out
        const float flat = R(std::sqrt(Fl(R(Fl(s.velocity.x) * s.velocity.x + Fl(s.velocity.y) * s.velocity.y))));
        slow += flat < kMinSpeed;
        limited += flat >= s.max_speed;
        clamped += !(moves[0].acceleration == Vec{s.acceleration.x, s.acceleration.y, 0});
        turned += Count(0xdb26c) != 0;
    }
    EXPECT_GT(clamped, 300);
    EXPECT_GT(slow, 300);
    EXPECT_GT(limited, 300);
    EXPECT_GT(turned, 300);
}

// The ground probe: the way the acceleration takes this frame, level, swept with the
// collision extent from the location; a surface it meets inside the slope band, or the
// flags, take the acceleration factor away.
TEST_F(Mode23Test, Mode2GroundFactor) {
    struct Row {
        const char* name;
        uint8_t b395, b2304, b396;
        Hit probe;
        bool factor;
    };
    const double lo = kSlopeLo, hi = kSlopeHi;
    const float above_lo = std::nextafter(float(lo), 1.0f), below_hi = std::nextafter(float(hi), 0.0f);
    const float below_lo = float(lo) < lo ? float(lo) : std::nextafter(float(lo), 0.0f);
    for (const Row& row : std::vector<Row>{
             {"nothing in the way", 0xFE, 0xFE, 0xFD, {kOne, {0, 0, 0}, 0}, true},
             {"+395 bit 3 and +2304 bit 0", 0x08, 0x01, 0x00, {kOne, {0, 0, 0}, 0}, false},
             {"+395 bit 3 and +396 bit 1", 0x08, 0x00, 0x02, {kOne, {0, 0, 0}, 0}, false},
             {"+2304 bit 0 without +395 bit 3", 0xF7, 0xFF, 0xFF, {kOne, {0, 0, 0}, 0}, true},
             {"a slope just above slopeLo", 0xFE, 0xFE, 0xFD, {0.5f, {0, 0.6f, above_lo}, other}, false},
             {"a slope just below slopeHi", 0xFE, 0xFE, 0xFD, {0.5f, {0, 0.6f, below_hi}, other}, false},
             {"slopeLo as near as an f32 comes", 0xFE, 0xFE, 0xFD, {0.5f, {0, 0.6f, R(lo)}, other}, !(R(lo) > lo)},
             {"just below slopeLo", 0xFE, 0xFE, 0xFD, {0.5f, {0, 0.6f, below_lo}, other}, true},
             {"above slopeHi", 0xFE, 0xFE, 0xFD, {0.5f, {0, 0.6f, std::nextafter(float(hi), 1.0f)}, other}, true},
             {"a NaN normal", 0xFE, 0xFE, 0xFD, {0.5f, {0, 0.6f, std::nanf("")}, other}, true},
             {"the slope band without an actor", 0xFE, 0xFE, 0xFD, {0.5f, {0, 0.6f, 0.5f}, 0}, true},
         }) {
        SCOPED_TRACE(row.name);
        Scene s{row.name, k2148, 0.0312345657f, {3.45678902f, -5.67891216f, 1.23456788f}, {100.5f, -200.25f, -3.5f}};
        s.b395 = row.b395;
        s.b2304 = row.b2304;
        s.b396 = row.b396;
        s.probe = row.probe;
        hits.clear();
        WriteVec(actor + 620, kStartLocation);
        Apply(s);
        RunShared(s.dt);
        const Call& probe = Site(0xdb160);
        EXPECT_EQ(probe.ecx, level);
        EXPECT_EQ(probe.args[1], actor);
        EXPECT_EQ(probe.args[3], actor + 620);
        EXPECT_EQ(probe.args[4], 6u);
        EXPECT_EQ((std::vector<uint32_t>(probe.args.begin() + 5, probe.args.begin() + 9)),
                  (std::vector<uint32_t>{W(21.9876537f), W(21.9876537f), W(43.2109871f), 0}));
        EXPECT_LT(probe.args[0], probe.ebp);   // a record of the frame, set up before the check
        EXPECT_EQ((std::vector<uint32_t>(probe.args.begin() + 15, probe.args.end())),
                  (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
        // The end point: the way velocity plus acceleration x factor takes in dt, level (the
        // factor as the flags leave it).
        const bool by_flags = (row.b395 & 8) != 0 && ((row.b2304 & 1) != 0 || (row.b396 & 2) != 0);
        const double f = by_flags ? 0.0 : Fl(s.ground);
        const Vec end{R(kStartLocation.x + s.dt * (Fl(s.velocity.x) + s.acceleration.x * f)),
                      R(kStartLocation.y + s.dt * (Fl(s.velocity.y) + s.acceleration.y * f)), kStartLocation.z};
        EXPECT_EQ((Vec{F(probe.args[9]), F(probe.args[10]), F(probe.args[11])}), end);
        const ModelResult want = Mode2Model(s, kStartLocation);
        ASSERT_FALSE(Moves().empty());
        EXPECT_EQ(Moves()[0].acceleration, want.moves[0].acceleration);
        // No factor: the clamp is the least-speed term alone.
        if (!row.factor) {
            const float flat = R(std::sqrt(Fl(R(Fl(s.velocity.x) * s.velocity.x + Fl(s.velocity.y) * s.velocity.y))));
            const float magnitude = R((Fl(kMinSpeed) - flat) / s.dt);
            EXPECT_EQ(Moves()[0].acceleration, Scaled(NormalizeModel({100.5f, -200.25f, 0}), magnitude));
        }
    }
}

// An actor of neither class: no step timer, no pre-step, no clamp of the acceleration,
// no finish; the zone probe gets a copy of the zone's force.
TEST_F(Mode23Test, Mode2NeitherClass) {
    WriteWords(actor + 3384, {0x7173E4});
    const Vec acceleration = Vec3(actor + 708);
    RunShared(0.0312345657f);
    const std::vector<uint32_t> rets = Rets();
    ASSERT_FALSE(rets.empty());
    EXPECT_EQ(rets[0], 0xdae2a);
    const Call& probe = log[0];
    EXPECT_EQ(probe.callee, kZoneProbe);
    EXPECT_EQ(probe.ecx, actor);
    EXPECT_EQ(probe.args[1], zone);
    EXPECT_EQ(probe.after, kForce);
    EXPECT_LT(probe.args[0], probe.ebp);
    EXPECT_TRUE(Calls(kFlag40).empty());
    EXPECT_TRUE(Calls(kBelow).empty());
    EXPECT_TRUE(Calls(kSteer).empty());
    EXPECT_TRUE(Calls(kCheck).empty());
    EXPECT_EQ(Word(actor + 3384), 0x7173E4u);
    ASSERT_EQ(Moves().size(), 1u);
    EXPECT_EQ(Moves()[0].acceleration, acceleration);
    EXPECT_EQ(Vec3(actor + 708), acceleration);
    EXPECT_EQ(Word(actor + 1092), 0xFFFFFDF7u);
    for (const Call& m : Moves()) {
        EXPECT_EQ(m.handler, 0x1a2740u);
        EXPECT_EQ(m.try_state, 0u);
        EXPECT_EQ(ReadGuestU32(m.ebp), kSentinelEbp);
        // The record the moves fill lies below the funclet's two slots.
        EXPECT_LE(m.args[7] + 44, m.ebp - 0x88);
    }
}

// Byte +548 zero: no move; the event named by 0x4485f8 each frame, and the warning only in
// sub-mode 4 with one of its three conditions.
TEST_F(Mode23Test, Mode2ActorThatCannotMove) {
    struct Row {
        const char* name;
        uint8_t sub_mode, byte448, byte394;
        uint32_t klass;
        bool warns;
    };
    for (const Row& row : std::vector<Row>{{"sub-mode 4, +448 bit 0", 4, 0xFF, 0xFE, unrelated, true},
                                           {"sub-mode 4, actor1116", 4, 0xFE, 0xFE, c1116, true},
                                           {"sub-mode 4, +394 bit 0", 4, 0xFE, 0xFF, unrelated, true},
                                           {"sub-mode 4, none of them", 4, 0xFE, 0xFE, unrelated, false},
                                           {"sub-mode 0x84", 0x84, 0xFF, 0xFF, c1116, false},
                                           {"actor2148: the pre-step first", 4, 0xFE, 0xFE, c2148, false}}) {
        SCOPED_TRACE(row.name);
        SetClass(row.klass);
        WriteWords(actor + 548, {0x5A5A5A00});
        WriteGuestU8(actor + 453, row.sub_mode);
        WriteGuestU8(actor + 448, row.byte448);
        WriteGuestU8(actor + 394, row.byte394);
        for (int frame = 0; frame < 2; ++frame) {
            RunShared(0.0312345657f);
            EXPECT_TRUE(Moves().empty());
            EXPECT_TRUE(Calls(kSteer).empty());
            EXPECT_EQ(Calls(kBelow).size(), row.klass == c2148 ? 1u : 0u);
            const std::vector<Call> logs = Calls(kLogf);
            ASSERT_EQ(logs.size(), row.warns ? 1u : 0u);
            if (row.warns) {
                EXPECT_EQ(logs[0].ret, 0xdb01cu);
                EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{kLogDevice, 0x250224, ReadGuestU32(ReadGuestU32(0x381030) + 4 * 0x2A) + 12}));
            }
            const Call& find = Site(0xdb035);
            EXPECT_EQ(find.ecx, actor);
            EXPECT_EQ(find.args, (std::vector<uint32_t>{kStillName, 0}));
            const Call& event = Site(0xdb043);
            EXPECT_EQ(event.ecx, actor);
            EXPECT_EQ(event.args, (std::vector<uint32_t>{0xF00D0000u | kStillName, 0, 0}));
        }
    }
}

// actor_surface_below_update runs with esi = the actor and eax = 0 over two pushed words;
// any al but 0 ends the frame before anything moves, without the finish.
TEST_F(Mode23Test, Mode2SurfaceBelowCanEndTheFrame) {
    SetClass(c2148);
    for (uint32_t answer : {0x12345601u, 0x123456F0u, 0xABCDEF00u}) {
        SCOPED_TRACE(answer);
        below_answers[0xdafa0] = {answer};
        RunShared(0.0312345657f, 3);
        const Call& below = Site(0xdafa0);
        EXPECT_EQ(below.esi, actor);
        EXPECT_EQ(below.eax, 0u);
        EXPECT_EQ(below.args, (std::vector<uint32_t>{W(0.0312345657f), 3}));
        const bool ends = (answer & 0xFF) != 0;
        EXPECT_EQ(Moves().empty(), ends);
        EXPECT_EQ(Calls(kSteer).empty(), ends);
        EXPECT_EQ(Calls(kCheck).empty(), ends);
    }
}

// The step timer of actor3428: accumulated while +1392 is 2, else set to dt.
TEST_F(Mode23Test, Mode2StepTimer) {
    struct Row {
        uint32_t klass, state, want;
    };
    const float dt = 0.0312345657f, timer = 3.45678902f;
    for (const Row& row : {Row{c3428, 2, W(R(Fl(timer) + dt))}, Row{c3428, 0x102, W(dt)},
                           Row{c2148, 2, W(timer)}}) {
        SetClass(row.klass);
        WriteWords(actor + 1392, {row.state});
        WriteWords(actor + 3384, {W(timer)});
        RunShared(dt);
        EXPECT_EQ(Word(actor + 3384), row.want) << row.state;
    }
}

// The pre-step of actor2148: the links updated with the sign of the force as the zone
// probe left it, and +848 restored from the class default when +1092 bit 0x200 asks.
TEST_F(Mode23Test, Mode2PreStep) {
    SetClass(c2148);
    struct Row {
        const char* name;
        float force_z, probe_scale;
        uint32_t want;
    };
    for (const Row& row : {Row{"falling", -9.87654305f, 0, 0xbf800000}, Row{"the zero point", kEps, 0, 0xbf800000},
                           Row{"just above it", std::nextafter(kEps, 1.0f), 0, 0x3f800000},
                           Row{"a NaN", std::nanf(""), 0, 0xbf800000},
                           Row{"turned over by the zone probe", -9.87654305f, -1.0f, 0x3f800000}}) {
        SCOPED_TRACE(row.name);
        WriteWords(zone + 1092, {W(row.force_z)});
        zone_probe_scale = row.probe_scale;
        RunShared(0.0312345657f);
        const Call& links = Site(0xdaf1e);
        EXPECT_EQ(links.ecx, actor);
        EXPECT_EQ(links.args, (std::vector<uint32_t>{0, 0, row.want}));
        EXPECT_TRUE(Calls(kSizeSlot).empty());
    }
    zone_probe_scale = 0;
    WriteVec(zone + 1084, kForce);
    for (uint32_t size : {0x864u, 0x865u}) {
        SCOPED_TRACE(size);
        size_answer = size;
        WriteWords(actor + 1092, {0xFFFFFFF7});
        WriteWords(actor + 848, {W(1.5f)});
        RunShared(0.0312345657f);
        const Call& check = Site(0xdaf3a);
        EXPECT_EQ(check.ecx, c2148);
        const std::vector<Call> asserts = Calls(kAssertFail);
        ASSERT_EQ(asserts.size(), size == 0x864 ? 0u : 1u);
        if (!asserts.empty()) {
            EXPECT_EQ(asserts[0].ret, 0xdaf52u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bfc, 0x229c20, 491}));
        }
        EXPECT_EQ(Word(actor + 848), W(7.65432119f));   // also after the report
        EXPECT_EQ(Word(actor + 1092) & ~8u, 0xFFFFFDF7u);
        ASSERT_FALSE(Moves().empty());
    }
}

// The acceleration comes back whole when the loop runs out; a hand-over or a floor-like
// block ending the frame keeps the clamped one (z 0). The finish's bit 3 of +1092 tells
// whether z stayed the same bit for bit.
TEST_F(Mode23Test, Mode2AccelerationAndTheFinish) {
    SetClass(c2148);
    const Vec acceleration{100.5f, -200.25f, -3.5f};
    struct Row {
        const char* name;
        int ending;   // 0 runs out, 1 hands over to mode 3, 2 a floor-like block taken over
    };
    for (const Row& row : {Row{"the loop runs out", 0}, Row{"a hand-over", 1}, Row{"a floor-like block", 2}}) {
        SCOPED_TRACE(row.name);
        hits.clear();
        at.clear();
        floor_answers.clear();
        WriteVec(actor + 708, acceleration);
        WriteGuestU8(actor + 452, 2);
        if (row.ending == 1) at[0xdbcd0] = [this](GuestContext*) { WriteGuestU8(actor + 452, 3); };
        if (row.ending == 2) {
            Script(0xdbcd0, {{0.5f, {0.0f, 0.28f, 0.96f}, other}});
            floor_answers[0xdc340] = {1};
        }
        below_answers[0xd5540] = {1};   // mode 3, handed the rest, ends at once
        RunShared(0.0312345657f);
        ASSERT_EQ(Moves().size(), 1u);
        const Vec clamped = Moves()[0].acceleration;
        EXPECT_EQ(clamped.z, 0.0f);
        EXPECT_EQ(Vec3(actor + 708), row.ending == 0 ? acceleration : clamped);
        const std::vector<Call> steer = Calls(kSteer);
        ASSERT_EQ(steer.size(), row.ending == 1 ? 0u : 1u);
        if (!steer.empty()) {
            EXPECT_EQ(steer[0].ret, 0xdca9fu);
            EXPECT_EQ(steer[0].ecx, actor);
            EXPECT_EQ(steer[0].args, (std::vector<uint32_t>{W(0.0312345657f), 0, 0x1357, 0x2468, 0x369c}));
        }
    }
    // The bit: z unchanged by the frame, then changed.
    at.clear();
    hits.clear();
    floor_answers.clear();
    WriteVec(zone + 1084, {0, 0, 0});
    WriteVec(region + 1200, {0.5f, 0.25f, 0});
    for (bool moves_z : {false, true}) {
        SCOPED_TRACE(moves_z);
        WriteVec(actor + 684, {1.5f, 2.5f, moves_z ? 0.75f : 0.0f});
        WriteVec(actor + 708, {1.5f, 2.5f, 0.0f});
        WriteWords(actor + 1092, {moves_z ? 0xFFFFFDFFu : 0x00000100u});
        RunShared(0.0312345657f);
        EXPECT_EQ(Word(actor + 1092), moves_z ? 0xFFFFFDF7u : 0x00000108u);
        WriteVec(actor + 620, kStartLocation);
    }
    WriteVec(zone + 1084, kForce);
}

// Sub-step lengths: the whole rest when it is at most tickMax; above it the fraction avg of
// it, or 0.1 exactly once that fraction reaches tickMax.
TEST_F(Mode23Test, Mode2SubStepLength) {
    const float two_ticks = R(Fl(kTickMax) / kAvg);   // avg x dt rounds to tickMax about here
    struct Row {
        const char* name;
        float dt;
    };
    for (const Row& row : {Row{"tickMax", kTickMax}, Row{"just above", std::nextafter(kTickMax, 1.0f)},
                           Row{"near 2 tickMax, below", std::nextafter(two_ticks, 0.0f)},
                           Row{"near 2 tickMax", two_ticks}, Row{"near 2 tickMax, above", std::nextafter(two_ticks, 1.0f)},
                           Row{"long", 0.3456789f}}) {
        SCOPED_TRACE(row.name);
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {7.65432119f, -5.43210983f, 2.34567881f});
        RunShared(row.dt);
        float tick = row.dt;
        if (row.dt > kTickMax) {
            tick = R(Fl(kAvg) * row.dt);
            if (kTickMax <= tick) tick = 0.1f;
        }
        ASSERT_FALSE(Moves().empty());
        const Call first = Moves()[0];
        // The move's z: the sub-step times the mean velocity plus the region's.
        EXPECT_EQ(first.Arg3(1).z, R(tick * (Fl(first.velocity.z) + 0.0345678888f)));
        if (row.dt <= kTickMax) EXPECT_EQ(Moves().size(), 1u);
    }
    // The 0.1 is an immediate, whatever tickMax is.
    WriteFloat(0x246a64, 0.0625f);
    RunShared(0.5f);
    ASSERT_FALSE(Moves().empty());
    EXPECT_EQ(Moves()[0].Arg3(1).z, R(0.1f * (Fl(Moves()[0].velocity.z) + 0.0345678888f)));
    WriteFloat(0x246a64, kTickMax);
}

// At most eight sub-steps in a frame, counted in the argument slot from the count given.
TEST_F(Mode23Test, Mode2EightSubStepsAtMost) {
    struct Row {
        uint32_t iterations;
        size_t moves;
    };
    // The count is signed: -1 makes nine.
    for (const Row& row : {Row{0, 8}, Row{7, 1}, Row{8, 0}, Row{9, 0}, Row{0xFFFFFFFF, 9}}) {
        SCOPED_TRACE(row.iterations);
        SetClass(c2148);
        WriteVec(actor + 708, {100.5f, -200.25f, -3.5f});
        RunShared(5.4321098f, row.iterations);
        const std::vector<Call> moves = Moves();
        ASSERT_EQ(moves.size(), row.moves);
        for (size_t i = 0; i < moves.size(); ++i) EXPECT_EQ(moves[i].count_slot, row.iterations + uint32_t(i) + 1);
        // Time left over is not moved through; the acceleration comes back.
        EXPECT_EQ(Vec3(actor + 708), (Vec{100.5f, -200.25f, -3.5f}));
        EXPECT_EQ(Calls(kSteer).size(), 1u);
    }
}

// A vertical speed that turns within the sub-step: cut at the turning point when both parts
// are longer than turnTick, the later part given back, the shorter sub-step's velocity
// under the unscaled force; otherwise the sub-step stands and the next one skips the test.
TEST_F(Mode23Test, Mode2TurningPoint) {
    struct Row {
        const char* name;
        float vz, az;
        bool cut;
    };
    for (const Row& row : std::vector<Row>{{"both parts long", 8.12345695f, -300.123444f, true},
                                           {"the start speed too slow", kTurnSpeed, -300.123444f, false},
                                           {"the mean speed too slow", 8.12345695f, -190.5f, false},
                                           {"no turn", 8.12345695f, 50.5f, false}}) {
        SCOPED_TRACE(row.name);
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {0.5f, 0.25f, row.vz});
        WriteVec(actor + 708, {1.5f, -2.5f, row.az});
        const float dt = 0.1f;
        RunShared(dt);
        ASSERT_FALSE(Moves().empty());
        const Call first = Moves()[0];
        const double avg = kAvg;
        const float g = R(Fl(kForce.z) * 1.12345672f);
        const float mean = R(row.vz + dt * avg * (Fl(row.az) + g));
        auto mag = [](double v) { return v >= kEps ? v : -v; };
        const double frac = mag(row.vz) / (mag(mean) + mag(row.vz));
        if (row.cut) {
            const float t1 = R(dt * frac);
            EXPECT_EQ(first.velocity.z, R(row.vz + t1 * avg * (Fl(row.az) + kForce.z)));
            EXPECT_EQ(first.Arg3(1).z, R(t1 * (Fl(first.velocity.z) + 0.0345678888f)));
            // The later part is the time left: the next sub-step is cut from it as usual.
            ASSERT_GE(Moves().size(), 2u);
            const float later = R(Fl(R(Fl(dt) - 0.1f)) + dt * (Fl(kOne) - frac));
            float tick = later;
            if (later > kTickMax) {
                tick = R(Fl(kAvg) * later);
                if (kTickMax <= tick) tick = 0.1f;
            }
            EXPECT_EQ(Moves()[1].Arg3(1).z, R(tick * (Fl(Moves()[1].velocity.z) + 0.0345678888f)));
        } else {
            EXPECT_EQ(first.velocity.z, mean);
            EXPECT_EQ(first.Arg3(1).z, R(dt * (Fl(mean) + 0.0345678888f)));
        }
    }
    // A cut at a turn bounded by the region: the divisor of the recomputation is the larger
    // of the immediate 1.0 and +1020 (float_max), not of `one`.
    SetRegionFlags(0xFFFFFFEF);
    WriteWords(actor + 1020, {W(1.0005f)});   // between 1.0 and one
    WriteVec(actor + 620, kStartLocation);
    WriteVec(actor + 684, {0.5f, 0.25f, 8.12345695f});
    WriteVec(actor + 708, {1.5f, -2.5f, -300.123444f});
    RunShared(0.1f);
    const Call& max = Site(0xdb8f1);
    EXPECT_EQ(max.args, (std::vector<uint32_t>{0x3f800000, W(1.0005f)}));
    Scene s{"bounded cut", kNeither, 0.1f, {0.5f, 0.25f, 8.12345695f}, {1.5f, -2.5f, -300.123444f}, 0, 0xFEFEFEEF,
            0xFFFFFFEF, {0.123456791f, -0.234567896f, 0.0345678888f}, 1.0005f};
    const ModelResult want = Mode2Model(s, kStartLocation);
    ASSERT_EQ(Moves().size(), want.moves.size());
    EXPECT_EQ(Moves()[0].velocity, want.moves[0].velocity);
}

// The sub-step loop's comparisons with an unordered operand read as its status word does
// for C0 = C2 = C3 = 1: "below", "at most" and "equal" hold, "above", "at least" and
// "differs" do not.
TEST_F(Mode23Test, Mode2UnorderedComparisonsOfTheLoop) {
    const float nan = std::nanf("");
    {
        SCOPED_TRACE("an unordered rest is at most eps: the loop has run out");
        RunShared(nan);
        EXPECT_TRUE(Moves().empty());
    }
    {
        SCOPED_TRACE("tickMax at most an unordered fraction: sub-steps of 0.1");
        WriteFloat(0x22f334, nan);
        RunShared(0.35f);
        WriteFloat(0x22f334, kAvg);
        EXPECT_EQ(Moves().size(), 4u);
    }
    {
        SCOPED_TRACE("an unordered start speed is below eps: the second region's drag");
        SetClass(c3428);
        WriteWords(actor + 1224, {W(kEps)});   // no horizontal limit
        WriteWords(second + 1288, {0xFFFFFFFF});
        auto mean_x = [this, nan](float vz) {
            WriteVec(actor + 620, kStartLocation);
            WriteVec(actor + 684, {7.5f, -3.25f, vz});
            WriteVec(actor + 708, {1.23456788f, 2.34567881f, -3.45678902f});
            RunShared(0.0312345657f);
            return Moves().empty() ? nan : Moves()[0].velocity.x;
        };
        const float dragged = mean_x(-1.5f);
        EXPECT_EQ(W(mean_x(nan)), W(dragged));
        WriteWords(second + 1288, {0xFFFFFFDF});
        EXPECT_NE(W(mean_x(-1.5f)), W(dragged));
        SetClass(unrelated);
    }
    {
        SCOPED_TRACE("a speed at most an unordered turnSpeed: no cut at the turn");
        WriteFloat(0x245000, nan);
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {0.5f, 0.25f, 8.12345695f});
        WriteVec(actor + 708, {1.5f, -2.5f, -300.123444f});
        RunShared(0.1f);
        WriteFloat(0x245000, kTurnSpeed);
        EXPECT_EQ(Moves().size(), 1u);
        const float g = R(Fl(kForce.z) * 1.12345672f);
        if (!Moves().empty())
            EXPECT_EQ(Moves()[0].velocity.z, R(8.12345695f + 0.1f * Fl(kAvg) * (Fl(-300.123444f) + g)));
    }
    {
        SCOPED_TRACE("the limit squared below an unordered speed: the clamp");
        SetClass(c2148);
        WriteWords(actor + 1224, {W(35.0f)});
        WriteVec(actor + 684, {nan, 0.25f, 0.5f});
        RunShared(0.0312345657f);
        EXPECT_EQ(Count(0xdbb7d), 1u);
    }
    {
        SCOPED_TRACE("an unordered time is below one: the move was blocked");
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {-10.5f, 5.25f, 0.5f});
        Script(0xdbcd0, {{nan, {0.96f, 0.0f, 0.28f}, other}, {kOne, {0, 0, 0}, 0}});
        RunShared(0.0312345657f);
        EXPECT_EQ(Count(0xdc3e8), 1u);   // the wall's response
        SetClass(unrelated);
    }
}

// After a sub-step that tested a turn the next one skips the test, and the one after it
// tests again: a speed turned back up after each move (as a bounce would) is cut at its
// turn in the first and the third sub-step, not in the second.
TEST_F(Mode23Test, Mode2TurningPointTestedAgainAfterASkip) {
    const float vz0 = 8.12345695f, az = -300.123444f, dt = 0.3f;
    WriteWords(actor + 1012, {0xFEFFFEFF});   // no velocity from the way: only the hook sets it
    WriteVec(actor + 684, {0.5f, 0.25f, vz0});
    WriteVec(actor + 708, {1.5f, -2.5f, az});
    at[0xdbcd0] = [this, vz0](GuestContext*) { WriteGuestU32(actor + 692, W(vz0)); };
    RunShared(dt);
    ASSERT_GE(Moves().size(), 3u);
    const double avg = kAvg;
    const float g = R(Fl(kForce.z) * 1.12345672f), g2 = R(Fl(g) + g);
    float rem = dt;
    auto length = [&rem]() {
        float tick = rem;
        if (rem > kTickMax) {
            tick = R(Fl(kAvg) * rem);
            if (kTickMax <= tick) tick = 0.1f;
        }
        rem = R(Fl(rem) - tick);
        return tick;
    };
    auto mag = [](double v) { return v >= kEps ? v : -v; };
    // Cut: the later part back, the shorter sub-step's speed under the unscaled force.
    auto cut = [&](float tick) {
        const float mean = R(vz0 + tick * avg * (Fl(az) + g2));
        const double frac = mag(vz0) / (mag(mean) + mag(vz0));
        const float t1 = R(tick * frac);
        rem = R(rem + tick * (Fl(kOne) - frac));
        return R(vz0 + t1 * avg * (Fl(az) + kForce.z));
    };
    EXPECT_EQ(Moves()[0].velocity.z, cut(length()));
    EXPECT_EQ(Moves()[1].velocity.z, R(vz0 + length() * avg * (Fl(az) + g2)));
    EXPECT_EQ(Moves()[2].velocity.z, cut(length()));
}

// +1012 bit 0x10 doubles the zone force and stops the velocity from the displacement; bit
// 0x100, which the sub-step clears in +1013 bit 0, stops it only when the move sets it.
TEST_F(Mode23Test, Mode2MoveFlags) {
    const float dt = 0.0312345657f;
    struct Row {
        const char* name;
        uint32_t flags;
        bool push;   // the move sets 0x100
    };
    for (const Row& row : {Row{"neither", 0xFEFFFEEF, false}, Row{"0x10", 0xFEFFFEFF, false},
                           Row{"0x100 before the frame", 0xFEFFFFEF, false}, Row{"0x100 set by the move", 0xFEFFFEEF, true}}) {
        SCOPED_TRACE(row.name);
        at.clear();
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {0.5f, 0.25f, 2.5f});
        WriteWords(actor + 1012, {row.flags});
        if (row.push) at[0xdbcd0] = [this](GuestContext*) { WriteWords(actor + 1012, {ReadGuestU32(actor + 1012) | 0x100}); };
        RunShared(dt);
        ASSERT_EQ(Moves().size(), 1u);
        const Call m = Moves()[0];
        const double scale = (row.flags & 0x10) ? 2.0 : 1.0;
        const float g = R(Fl(kForce.z) * 1.12345672f);
        EXPECT_EQ(m.velocity.z, R(2.5f + dt * Fl(kAvg) * (Fl(-3.45678902f) + R(g * scale))));
        // Bit 0 of +1013 cleared, its other bits and the word's other bytes kept.
        EXPECT_EQ(m.count_slot, 1u);
        const bool kept = (row.flags & 0x10) != 0 || row.push;
        if (kept)
            EXPECT_EQ(Velocity().z, m.velocity.z);
        else
            EXPECT_NE(Velocity().z, m.velocity.z);
        EXPECT_EQ(Word(actor + 1012), row.push ? 0xFEFFFFEFu : row.flags & ~0x100u);
    }
}

// The horizontal limit is off when it equals the zero point: for an actor2148 whose +1224
// is eps, and for any other actor when eps is 0 (the limit 0 of such an actor then equals
// it; with the image's eps not 0 its horizontal speed is clamped to 0).
TEST_F(Mode23Test, Mode2HorizontalLimitAndTheZeroPoint) {
    const Vec fast{17.6543217f, -25.4321098f, 1.23456788f};
    struct Row {
        const char* name;
        uint32_t klass;
        float limit, eps;
        bool clamps;
    };
    for (const Row& row : {Row{"actor2148 at eps", c2148, kEps, kEps, false},
                           Row{"actor2148 above eps", c2148, std::nextafter(kEps, 1.0f), kEps, true},
                           Row{"actor2148 at a limit above its speed", c2148, 35.0f, kEps, false},
                           Row{"another actor, eps 0", unrelated, 0, 0.0f, false},
                           Row{"another actor, eps not 0", unrelated, 0, kEps, true}}) {
        SCOPED_TRACE(row.name);
        WriteFloat(0x22a038, row.eps);
        SetClass(row.klass);
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, fast);
        WriteWords(actor + 1224, {W(row.limit)});
        RunShared(0.0312345657f);
        ASSERT_FALSE(Moves().empty());
        const Call m = Moves()[0];
        const double h2 = Fl(m.velocity.x) * m.velocity.x + Fl(m.velocity.y) * m.velocity.y;
        if (row.clamps) {
            // The clamped x and y are the unit vector's times the limit.
            if (row.limit != 0) {
                const Vec planar = Calls(kNormalize).back().after;
                EXPECT_EQ(planar.z, 0.0f);
                const Vec u = NormalizeModel(planar);
                EXPECT_EQ(m.velocity.x, R(u.x * Fl(row.limit)));
                EXPECT_EQ(m.velocity.y, R(u.y * Fl(row.limit)));
            }
        } else {
            EXPECT_GT(h2, 600.0);
        }
    }
    WriteFloat(0x22a038, kEps);
}

// A move after which the mode byte reads 3 gives the move's unused part back and hands the
// rest to the hand-over step, which runs mode 3: no finish. Only for an actor2148.
TEST_F(Mode23Test, Mode2HandsOverAfterASwitchToMode3) {
    const float dt = 0.0312345657f, t = 0.3456789f;
    for (uint32_t klass : {c2148, unrelated}) {
        SCOPED_TRACE(klass == c2148 ? "actor2148" : "another actor");
        SetClass(klass);
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {0.5f, 0.25f, 2.5f});
        WriteGuestU8(actor + 452, 2);
        WriteWords(actor + 1224, {W(35.0f)});
        Script(0xdbcd0, {{t, {0.96f, 0.0f, 0.28f}, other}});
        at[0xdbcd0] = [this](GuestContext*) { WriteGuestU8(actor + 452, 3); };
        below_answers[0xd5540] = {1};   // mode 3 ends at its surface check
        RunShared(dt, 4);
        if (klass != c2148) {
            // Another actor goes on with the blocked move (a slide along the wall).
            EXPECT_EQ(Calls(kZoneProbe).size(), 1u);
            EXPECT_EQ(Count(0xdc3e8), 1u);
            continue;
        }
        ASSERT_EQ(Moves().size(), 1u);
        const Call m = Moves()[0];
        // The hand-over step ran (no bounding region: no move of its own) and called mode 3
        // with the time left plus what the move did not use, and the count.
        const std::vector<Call> probes = Calls(kZoneProbe);
        ASSERT_EQ(probes.size(), 2u);
        EXPECT_EQ(probes[1].ret, 0xd54e5u);
        const float rest = R(Fl(R(Fl(dt) - dt)) + Fl(dt) * (Fl(kOne) - t));
        EXPECT_EQ(probes[1].time_slot, W(rest));
        EXPECT_EQ(probes[1].count_slot, 5u);
        // Its velocity: twice the mean over the sub-step less the start velocity.
        const double k = kOne / Fl(dt);
        Vec v;
        for (int i = 0; i < 3; ++i) v[i] = R(2.0 * R((Fl(m.after[i]) - m.location[i]) * k) - (i == 0 ? 0.5f : i == 1 ? 0.25f : 2.5f));
        // Just below the zero point the vertical speed is reshaped from the horizontal one.
        ASSERT_TRUE(kVzLow < v.z && v.z < kEps);
        v.z = R(Fl(kVzBase) - Fl(kWallSteep) * std::sqrt(Fl(v.x) * v.x + Fl(v.y) * v.y));
        EXPECT_EQ(Velocity(), v);
        EXPECT_TRUE(Calls(kSteer).empty());
        EXPECT_EQ(Calls(kWall).size(), 0u);
    }
}

// Inside a bounding region the mean velocity takes the drag and the buoyancy ratio with the
// larger of one and +1020 as its divisor; the entry at 0xdb528, on the routine's frame,
// divides by one whatever the candidates, and leaves one of them on the x87 stack.
TEST_F(Mode23Test, Mode2BoundedVelocityAndTheEntryInsideIt) {
    SetRegionFlags(0xFFFFFFEF);
    const float dt = 0.0312345657f;
    for (float weight : {0.812345684f, 1.87654328f}) {
        SCOPED_TRACE(weight);
        snap = {};
        snapshot_at = 0xdbb7d;   // the horizontal limit's normalisation: the frame as at the division
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {0.5f, 0.25f, 2.5f});
        WriteWords(actor + 1020, {W(weight)});
        RunShared(dt);
        snapshot_at = 0;
        ASSERT_EQ(Moves().size(), 1u);
        const Call m = Moves()[0];
        const double one = kOne, m_divisor = kOne < weight ? weight : kOne, tick = dt;
        const double b = one - Fl(0.345678896f) / m_divisor, d = one - (Fl(kZoneDrag) * tick + Fl(kZoneDrag) * tick);
        const Vec old{0.5f, 0.25f, 2.5f}, a{1.23456788f, 2.34567881f, -3.45678902f};
        Vec want;
        for (int i = 0; i < 3; ++i) want[i] = R(old[i] * d + tick * Fl(kAvg) * (a[i] + kForce[i] * b));
        // Not an actor2148: the horizontal limit 0 clamps x and y (eps is not 0).
        EXPECT_EQ(m.velocity.z, want.z);
        ASSERT_GE(snap.log_size, 1u);
        const std::vector<Call> tail(log.begin() + long(snap.log_size) - 1, log.end());

        // The entry, with the frame as the routine had it before the move and two
        // candidates on the x87 stack.
        Restore();
        ctx.esi = actor;
        ctx.ebx = 0xB0B0B0B1;
        ctx.edi = 0xD1D1D1D2;
        const uint32_t top = ctx.top;
        FpuPush(&ctx, 3.25);
        FpuPush(&ctx, 4.5);
        log.clear();
        LookupGuestFunction(kSharedEntry)(&ctx);
        ExpectReturnedToTheCaller();
        EXPECT_EQ(ctx.top, (top - 1) & 7);   // the candidate the compare did not pop
        EXPECT_EQ(guest::St(&ctx, 0), 3.25);
        FpuPop(&ctx);
        // The same sub-step once more, divided by one.
        const double b1 = one - Fl(0.345678896f) / one;
        Vec want1;
        for (int i = 0; i < 3; ++i) want1[i] = R(old[i] * d + tick * Fl(kAvg) * (a[i] + kForce[i] * b1));
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[1].callee, kMove);
        EXPECT_EQ(log[1].velocity.z, want1.z);
        if (weight < kOne) ExpectSameCalls(log, tail);
    }
}

// The classes are registered and linked on first use, each with the package text.
TEST_F(Mode23Test, Mode2ClassesRegisterOnFirstUse) {
    WriteWords(kGlobal2148, {0});
    WriteWords(kGlobal3428, {0});
    WriteWords(kGlobal1116, {0});
    RunShared(0.0312345657f);
    std::vector<uint32_t> rets;
    for (const Call& k : log)
        if (k.callee == kReg2148 || k.callee == kLink2148 || k.callee == kReg3428 || k.callee == kLink3428 ||
            k.callee == kReg1116 || k.callee == kLink1116) {
            rets.push_back(k.ret);
            if (k.callee == kReg2148 || k.callee == kReg3428 || k.callee == kReg1116)
                EXPECT_EQ(k.args, (std::vector<uint32_t>{0x230498}));
        }
    EXPECT_EQ(rets, (std::vector<uint32_t>{0xdae45, 0xdae52, 0xdae7d, 0xdae8a, 0xdb68a, 0xdb697}));
    EXPECT_EQ(Word(kGlobal2148), c2148);
    EXPECT_EQ(Word(kGlobal3428), c3428);
    EXPECT_EQ(Word(kGlobal1116), c1116);
}

// The speed limit of the ground acceleration: at the limit itself the acceleration's turn
// against the way counts.
TEST_F(Mode23Test, Mode2GroundSpeedLimit) {
    SetClass(c2148);
    for (float limit : {5.0f, std::nextafter(5.0f, 6.0f)}) {
        SCOPED_TRACE(limit);
        WriteVec(actor + 684, {3.0f, 4.0f, 1.5f});   // horizontal speed 5 exactly
        WriteVec(actor + 708, {100.5f, -200.25f, -3.5f});
        WriteWords(actor + 1216, {W(limit)});
        RunShared(0.0312345657f);
        EXPECT_EQ(Count(0xdb26c), limit == 5.0f ? 1u : 0u);
        EXPECT_EQ(Count(0xdb27e), limit == 5.0f ? 1u : 0u);
    }
}

// The acceleration is clamped only to a ground acceleration below its size: equal to it,
// it stays as it is (its z zeroed).
TEST_F(Mode23Test, Mode2AccelerationClampAtItsSize) {
    SetClass(c2148);
    WriteWords(actor + 1216, {W(100.0f)});   // the speed limit above the speed
    WriteWords(actor + 1240, {W(1.25f)});
    for (float max_accel : {4.0f, std::nextafter(4.0f, 0.0f)}) {
        SCOPED_TRACE(max_accel);
        WriteVec(actor + 684, {9.0f, 12.0f, 1.5f});   // horizontal speed 15, above minSpeed
        WriteVec(actor + 708, {3.0f, 4.0f, -3.5f});   // size 5 once z is 0
        WriteWords(actor + 1228, {W(max_accel)});   // times 1.25: 5 exactly, or just below
        RunShared(0.0312345657f);
        EXPECT_EQ(Count(0xdb377), max_accel == 4.0f ? 0u : 1u);
        ASSERT_FALSE(Moves().empty());
        if (max_accel == 4.0f) EXPECT_EQ(Moves()[0].acceleration, (Vec{3.0f, 4.0f, 0.0f}));
    }
}

// A landing velocity needs a time fraction above landMinTime and a part travelled above
// landMinStep, both strictly.
TEST_F(Mode23Test, Mode2LandingVelocityBounds) {
    const Vec floor{0.0f, 0.28f, 0.96f};
    struct Row {
        const char* name;
        float t, min_step;
        bool divides;
    };
    for (const Row& row : {Row{"t at landMinTime", kTickMax, 0.0f, false},
                           Row{"t just above it", std::nextafter(kTickMax, 1.0f), 0.0f, true},
                           Row{"the part at landMinStep", 0.5f, 0.015625f, false},
                           Row{"the part just above it", 0.5f, std::nextafter(0.015625f, 0.0f), true}}) {
        SCOPED_TRACE(row.name);
        hits.clear();
        WriteFloat(0x2502e0, row.min_step);
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {0.5f, 0.25f, -2.5f});
        Script(0xdbcd0, {{row.t, floor, other}, {kOne, {0, 0, 0}, 0}});
        floor_answers[0xdc340] = {1};
        RunShared(0.03125f);   // one sub-step: the part travelled is 0.03125 x t
        EXPECT_EQ(Count(0xdc29e), row.divides ? 1u : 0u);
    }
    WriteFloat(0x2502e0, kLandMinStep);
    floor_answers.clear();
}

// The end velocity keeps the way's mean when the vertical speed did not drop below a start
// speed under the zero point, equal included: then x and y are not doubled either.
TEST_F(Mode23Test, Mode2EndVelocityAtAnUnchangedVerticalSpeed) {
    WriteFloat(0x22f1d4, 1.0f);
    SetClass(c2148);
    WriteWords(actor + 1224, {W(600.0f)});
    WriteVec(zone + 1084, {0.5f, 0.25f, 0.0f});
    WriteVec(region + 1200, {0, 0, 0});
    const Vec old{3.5f, -1.25f, -2.5f};
    WriteVec(actor + 620, {64.0f, 128.0f, 256.0f});
    WriteVec(actor + 684, old);
    RunShared(0.03125f);
    ASSERT_EQ(Moves().size(), 1u);
    const Call m = Moves()[0];
    Vec v;
    for (int i = 0; i < 3; ++i) v[i] = R((Fl(m.after[i]) - m.location[i]) * 32.0);
    EXPECT_EQ(v.z, old.z);   // no force in z: the way's vertical speed is the start's
    EXPECT_NE(v.x, R(2.0 * v.x - old.x));
    EXPECT_EQ(Velocity(), v);
    WriteFloat(0x22f1d4, kOne);
    WriteVec(zone + 1084, kForce);
}

// Two walls facing up that meet at 90 degrees exactly, the bent slide level: the crease
// lands the actor only when they meet at more than 90 degrees (the dot product below the
// zero point, here 0).
TEST_F(Mode23Test, Mode2CreaseAtNinetyDegrees) {
    WriteFloat(0x22a038, 0.0f);
    SetClass(c2148);
    WriteWords(actor + 1224, {W(35.0f)});
    struct Row {
        Vec second;
        bool lands;
    };
    for (const Row& row : {Row{{-0.25f, 0.0f, 0.5f}, false}, Row{{-0.25f, 0.0f, 0.4375f}, true}}) {
        SCOPED_TRACE(row.lands);
        hits.clear();
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {-10.5f, 5.25f, 0.5f});
        Script(0xdbcd0, {{0.375f, {1.0f, 0.0f, 0.5f}, other}, {kOne, {0, 0, 0}, 0}});
        Script(0xdc4d6, {{0.625f, row.second, 0x07E2}});
        adjusted = Vec{0.5f, -0.25f, 0.0f};
        RunShared(0.0312345657f);
        EXPECT_EQ(Count(0xdc81b), row.lands ? 1u : 0u);
    }
    adjusted.reset();
    WriteFloat(0x22a038, kEps);
}

// ---------------------------------------------------------------------------
// Mode 2: blocked moves

// +1012 bit 0x10: each blocked move sends the bump event with (normal, actor hit) and never
// slides; only the first two of a frame give the move's unused time back.
TEST_F(Mode23Test, Mode2BumpEvents) {
    const Vec n{0.0f, 0.6f, 0.8f};
    const float t = 0.25f, dt = 0.0312345657f;
    WriteWords(actor + 1012, {0xFEFFFEFF});
    Script(0xdbcd0, {{t, n, other}});
    RunShared(dt);
    const std::vector<Call> moves = Moves(), events = Calls(kEventSlot), finds = Calls(kFind);
    ASSERT_EQ(moves.size(), 3u);   // the third gives nothing back: the frame ends
    ASSERT_EQ(events.size(), 3u);
    float tick = dt;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(moves[i].Arg3(1).z, R(tick * (Fl(moves[i].velocity.z) + 0.0345678888f)));
        tick = R(0.0f + tick * (Fl(kOne) - t));
        EXPECT_EQ(finds[i].ret, 0xdc0b5u);
        EXPECT_EQ(finds[i].args, (std::vector<uint32_t>{kBumpName, 0}));
        EXPECT_EQ(events[i].ret, 0xdc0c8u);
        EXPECT_EQ(events[i].ecx, actor);
        EXPECT_EQ((std::vector<uint32_t>(events[i].args.begin(), events[i].args.end())),
                  (std::vector<uint32_t>{0xF00D0000u | kBumpName, events[i].args[1], 0, W(n.x), W(n.y), W(n.z), other}));
        EXPECT_LT(events[i].args[1], events[i].ebp);
    }
    EXPECT_TRUE(Calls(kWall).empty());
    EXPECT_TRUE(Calls(kFloorHit).empty());
    // An event that sets mode 0 ends the routine at once: no finish for an actor2148.
    SetClass(c2148);
    WriteWords(actor + 1224, {W(35.0f)});
    on_event = [this] { WriteGuestU8(actor + 452, 0); };
    RunShared(dt);
    on_event = nullptr;
    EXPECT_EQ(Moves().size(), 1u);
    EXPECT_TRUE(Calls(kSteer).empty());
    EXPECT_EQ(Vec3(actor + 708).z, 0.0f);   // the clamped acceleration stays
}

// A floor-like block (normal z above slopeHi): the unused time back, the landing velocity,
// then the floor-hit response; declined, the frame ends without horizontal displacement, or
// the move is made again straight down with the velocity and time of before the attempt.
TEST_F(Mode23Test, Mode2FloorLikeBlocks) {
    const Vec floor{0.0f, 0.28f, 0.96f}, floor2{0.0f, 0.6f, 0.8f};
    struct Row {
        const char* name;
        float dt, t, eps, rvx;   // the region velocity's x and y, in units of eps
        bool taken, again, push;
        size_t moves, divides;
    };
    for (const Row& row : std::vector<Row>{
             {"taken over", 0.03125f, 0.5f, kEps, 64, true, false, false, 1, 1},
             {"declined, no horizontal displacement", 0.03125f, 0.5f, kEps, 32, false, false, false, 1, 1},
             {"declined, retried straight down", 0.03125f, 0.5f, kEps, 64, false, false, false, 2, 1},
             {"the retry blocked again: once", 0.03125f, 0.5f, kEps, 64, false, true, false, 2, 2},
             {"the retry blocked again, the zero point 0", 0.03125f, 0.5f, 0.0f, 64, false, true, false, 2, 2},
             {"too short a part for a landing velocity", 0.03125f, 0.04f, kEps, 64, true, false, false, 1, 0},
             {"too short a sub-step", 0.00390625f, 0.5f, kEps, 64, true, false, false, 1, 0},
             {"a push during the move", 0.03125f, 0.5f, kEps, 64, true, false, true, 1, 0},
         }) {
        SCOPED_TRACE(row.name);
        at.clear();
        hits.clear();
        floor_answers.clear();
        WriteFloat(0x22a038, row.eps);
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {0.5f, 0.25f, -2.5f});
        WriteWords(actor + 1012, {0xFEFFFEEF});
        WriteVec(region + 1200, {R(Fl(kEps) * row.rvx), R(Fl(kEps) * row.rvx), 0.0345678888f});
        Script(0xdbcd0, row.again ? std::vector<Hit>{{row.t, floor, other}, {0.75f, floor2, 0x0A2}}
                                  : std::vector<Hit>{{row.t, floor, other}, {kOne, {0, 0, 0}, 0}});
        floor_answers[0xdc340] = {row.taken ? 1u : 0u};
        if (row.push) at[0xdbcd0] = [this](GuestContext*) { WriteWords(actor + 1012, {ReadGuestU32(actor + 1012) | 0x100}); };
        RunShared(row.dt, 2);
        const std::vector<Call> moves = Moves(), hitsr = Calls(kFloorHit), divides = Calls(kDivide);
        ASSERT_EQ(moves.size(), row.moves);
        ASSERT_EQ(hitsr.size(), row.again ? 2u : 1u);
        ASSERT_EQ(divides.size(), row.divides);
        const float tick = row.dt;
        const Call& first = moves[0];
        // The offer: the normal, the actor, the time with the unused part back, the count.
        const float rest = R(Fl(R(Fl(row.dt) - tick)) + tick * (Fl(kOne) - row.t));
        EXPECT_EQ(hitsr[0].ret, 0xdc340u);
        EXPECT_EQ(hitsr[0].ecx, actor);
        EXPECT_EQ(hitsr[0].args, (std::vector<uint32_t>{W(floor.x), W(floor.y), W(floor.z), other, W(rest), 3}));
        if (row.divides != 0) {
            // The mean velocity of the part travelled, through vector3_divide_scalar.
            EXPECT_EQ(divides[0].ret, 0xdc29eu);
            EXPECT_EQ(divides[0].args[1], W(R(Fl(tick) * row.t)));
            Vec travelled;
            for (int i = 0; i < 3; ++i) travelled[i] = R(Fl(first.after[i]) - first.location[i]);
            EXPECT_EQ(divides[0].after, travelled);
            const double r = kOne / Fl(R(Fl(tick) * row.t)), rf = R(r);
            EXPECT_EQ(hitsr[0].velocity, (Vec{R(travelled.x * rf), R(travelled.y * rf), R(travelled.z * r)}));
        } else {
            EXPECT_EQ(hitsr[0].velocity, first.velocity);
        }
        if (row.moves == 2) {
            // Straight down: x and y 0, z kept; velocity and time as before the attempt.
            EXPECT_EQ(moves[1].ret, 0xdbcd0u);
            EXPECT_EQ(moves[1].args[1], 0u);
            EXPECT_EQ(moves[1].args[2], 0u);
            EXPECT_EQ(moves[1].args[3], first.args[3]);
            EXPECT_EQ(moves[1].velocity, first.velocity);
        }
        if (row.again) EXPECT_EQ(hitsr[1].args[4], W(R(Fl(R(Fl(row.dt) - tick)) + tick * (Fl(kOne) - 0.75f))));
        EXPECT_TRUE(Calls(kWall).empty());
    }
    WriteFloat(0x22a038, kEps);
}

// A wall: the wall response, the rest of the move slid along it; meeting the very same
// wall again gives one warning and one nudge along its normal, then the second-wall
// handling; the slide bent for the crease and moved; the start velocity from the way made.
TEST_F(Mode23Test, Mode2SlidesAlongWalls) {
    const Vec wall{0.96f, 0.0f, 0.28f}, second_wall{0.0f, 0.96f, 0.28f};
    constexpr uint32_t kOther2 = 0x07E2;
    struct Row {
        const char* name;
        Vec second;
        uint32_t second_actor;
        bool stuck;
    };
    for (const Row& row : {Row{"the same wall again", wall, other, true}, Row{"another wall", second_wall, kOther2, false}}) {
        SCOPED_TRACE(row.name);
        hits.clear();
        SetClass(c2148);
        WriteWords(actor + 1224, {W(35.0f)});
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {-10.5f, 5.25f, 0.5f});
        const float t = 0.375f, t2 = 0.625f, dt = 0.0312345657f;
        Script(0xdbcd0, {{t, wall, other}, {kOne, {0, 0, 0}, 0}});
        Script(0xdc4d6, {{t2, row.second, row.second_actor}});
        RunShared(dt);
        const Call first = Moves()[0];
        const Vec delta = first.Arg3(1);
        const double d = Fl(delta.x) * wall.x + (Fl(wall.y) * delta.y + Fl(delta.z) * wall.z);
        Vec slide;
        for (int i = 0; i < 3; ++i) slide[i] = R((delta[i] - wall[i] * d) * (Fl(kOne) - t));
        std::vector<uint32_t> rets;
        for (const Call& k : log)
            if (k.ret >= 0xdc000) rets.push_back(k.ret);
        const std::vector<uint32_t> stuck_rets{0xdc3e8, 0xdc4d6, 0xdc567, 0xdc5d9, 0xdc4d6, 0xdc627,
                                               0xdc6c5, 0xdc6e7, 0xdc7be, 0xdca9f};
        const std::vector<uint32_t> plain_rets{0xdc3e8, 0xdc4d6, 0xdc627, 0xdc6c5, 0xdc6e7, 0xdc7be, 0xdca9f};
        ASSERT_EQ(rets, row.stuck ? stuck_rets : plain_rets);
        EXPECT_EQ(Site(0xdc3e8).args, (std::vector<uint32_t>{W(wall.x), W(wall.y), W(wall.z), other}));
        EXPECT_EQ(Site(0xdc4d6).Arg3(1), slide);
        EXPECT_EQ(Site(0xdc4d6).args[7], first.args[7]);   // the one record of the loop
        if (row.stuck) {
            EXPECT_EQ(Site(0xdc567).args,
                      (std::vector<uint32_t>{kStuckDevice, 0x2502b8, ReadGuestU32(ReadGuestU32(0x381030) + 4 * 0x2A) + 12}));
            const double away = dt * kNudge;
            EXPECT_EQ(Site(0xdc5d9).Arg3(1), (Vec{R(wall.x * away), R(wall.y * away), R(wall.z * away)}));
            EXPECT_EQ(Site(0xdc4d6, 1).Arg3(1), slide);
        }
        EXPECT_EQ(Site(0xdc627).args, (std::vector<uint32_t>{W(row.second.x), W(row.second.y), W(row.second.z),
                                                              row.second_actor}));
        EXPECT_EQ(Site(0xdc6c5).after, delta);
        const Call& adjust = Site(0xdc6e7);
        EXPECT_EQ(adjust.args[0], Site(0xdc6c5).args[0]);   // dir
        EXPECT_EQ(adjust.args[2], first.args[7] + 20);       // the normal in the record
        EXPECT_EQ(adjust.args[4], W(t2));
        EXPECT_EQ((Vec{F(adjust.args[8]), F(adjust.args[9]), F(adjust.args[10])}), slide);
        EXPECT_EQ((Vec{F(adjust.args[14]), F(adjust.args[15]), F(adjust.args[16])}), wall);   // the first normal
        EXPECT_EQ(Site(0xdc7be).Arg3(1), (Vec{slide.x * 0.5f + 0.25f, slide.y * 0.5f + 0.25f, slide.z * 0.5f + 0.25f}));
        // The start velocity is the way made over the sub-step; the end velocity follows.
        const Vec at = Location();
        const double k = kOne / Fl(dt);
        Vec old, v;
        for (int i = 0; i < 3; ++i) old[i] = R((Fl(at[i]) - first.location[i]) * k);
        const Vec rv{0.123456791f, -0.234567896f, 0.0345678888f};
        for (int i = 0; i < 3; ++i) v[i] = R((Fl(at[i]) - first.location[i]) * k - rv[i]);
        if (!(v.z >= old.z && old.z < kEps))
            for (int i = 0; i < 3; ++i) v[i] = R(2.0 * v[i] - old[i]);
        EXPECT_EQ(Velocity(), v);
        EXPECT_TRUE(Calls(kFloorHit).empty());
    }
}

// The slide counts as made only when its time is at least one: a slide whose time is
// unordered goes on to the second-wall handling.
TEST_F(Mode23Test, Mode2SlideWithAnUnorderedTime) {
    const Vec wall{0.96f, 0.0f, 0.28f}, second_wall{0.0f, 0.96f, 0.28f};
    SetClass(c2148);
    WriteWords(actor + 1224, {W(35.0f)});
    WriteVec(actor + 684, {-10.5f, 5.25f, 0.5f});
    Script(0xdbcd0, {{0.375f, wall, other}, {kOne, {0, 0, 0}, 0}});
    Script(0xdc4d6, {{std::nanf(""), second_wall, 0x07E2}});
    RunShared(0.0312345657f);
    EXPECT_EQ(Count(0xdc627), 1u);   // the second wall's response
    EXPECT_EQ(Count(0xdc7be), 1u);   // and the bent slide
}

// The first slide on random walls: the rest along the wall when it goes forward (the dot
// product with delta, z + (x + y), not below eps), nothing otherwise.
TEST_F(Mode23Test, Mode2FirstSlideOnRandomWalls) {
    std::mt19937 rng(0xdc4d6);
    std::uniform_real_distribution<float> speed(-30.0f, 30.0f), part(-1.0f, 1.0f), time(0.0f, 1.0f),
        tiny(-1e-4f, 1e-4f), unit(0.0f, 1.0f);
    SetClass(c2148);
    WriteWords(actor + 1224, {W(600.0f)});
    WriteVec(region + 1200, {0, 0, 0});
    int slid = 0, refused = 0, ordered = 0;
    for (int n = 0; n < 2000; ++n) {
        hits.clear();
        WriteVec(actor + 620, kStartLocation);
        Vec wall{part(rng), part(rng), part(rng)};
        if (wall.z > kSlopeHi) wall.z = R(kSlopeHi) - 0.25f;
        Vec v{speed(rng), speed(rng), speed(rng)};
        if (n % 2 == 1) {
            // A large normal whose x and y terms cancel exactly in the dot product: the z
            // term then tells its order of addition (the z term added to the y term first
            // loses bits).
            const float m = R(1e6 * (1.0 + unit(rng))), q = speed(rng);
            wall = {m, m, R(part(rng) * 0.7)};
            v = {q, -q, speed(rng) * 1e-3f};
        }
        WriteVec(actor + 684, v);
        WriteVec(actor + 708, {0, 0, 0});
        WriteVec(zone + 1084, {0, 0, kForce.z});
        const float t = time(rng);
        Script(0xdbcd0, {{t, wall, other}, {kOne, {0, 0, 0}, 0}});
        RunShared(0.0312345657f);
        ASSERT_FALSE(Moves().empty()) << n;
        const Vec delta = Moves()[0].Arg3(1);
        auto slide_of = [&](double d) {
            Vec r;
            for (int i = 0; i < 3; ++i) r[i] = R((delta[i] - wall[i] * d) * (Fl(kOne) - t));
            return r;
        };
        const Vec slide = slide_of(Fl(delta.x) * wall.x + (Fl(wall.y) * delta.y + Fl(delta.z) * wall.z));
        ordered += !(slide == slide_of(Fl(delta.x) * wall.x + Fl(wall.y) * delta.y + Fl(delta.z) * wall.z));
        const double forward = Fl(delta.z) * slide.z + (Fl(delta.x) * slide.x + Fl(delta.y) * slide.y);
        ASSERT_EQ(Count(0xdc4d6), forward < kEps ? 0u : 1u) << n;
        if (forward < kEps) {
            ++refused;
            ASSERT_EQ(Count(0xdc627), 0u) << n;
        } else {
            ++slid;
            ASSERT_EQ(Site(0xdc4d6).Arg3(1), slide) << n;
        }
    }
    EXPECT_GT(slid, 300);
    EXPECT_GT(refused, 50);
    EXPECT_GT(ordered, 20);
    WriteVec(zone + 1084, kForce);
}

// A steep second wall (normal z above wallSteep): the slide of a move blocked at its start,
// no time left, the offer to the floor-hit response; the crease lands the actor when both
// walls face up, the bent slide is level and they meet at 90 degrees or more.
TEST_F(Mode23Test, Mode2SecondWalls) {
    const Vec wall{0.96f, 0.0f, 0.28f}, steep{0.0f, -0.8f, 0.6f}, facing{-0.96f, 0.0f, 0.28f};
    const Vec floor{0.0f, 0.28f, 0.96f}, other_wall{0.0f, 0.96f, 0.28f};
    constexpr uint32_t kOther2 = 0x07E2, kOther3 = 0x07E3;
    struct Row {
        const char* name;
        Vec second;
        uint32_t taken_at;        // the floor-hit site that answers 1, or 0
        bool level_slide;         // the bent slide's z is eps
        Hit crease;               // what the crease move meets
        std::vector<uint32_t> floor_rets;
        bool finishes;
    };
    for (const Row& row : std::vector<Row>{
             {"steep, taken over", steep, 0xdc696, false, {kOne, {0, 0, 0}, 0}, {0xdc696}, false},
             {"steep, declined", steep, 0, false, {kOne, {0, 0, 0}, 0}, {0xdc696}, true},
             {"steep wall, wallSteep itself", {0.0f, -0.88963193f, kWallSteep}, 0, false, {kOne, {0, 0, 0}, 0}, {}, true},
             {"a crease that lands", facing, 0, true, {kOne, {0, 0, 0}, 0}, {0xdc81b}, true},
             {"a crease that lands, taken over", facing, 0xdc81b, true, {kOne, {0, 0, 0}, 0}, {0xdc81b}, false},
             {"a level slide between walls that do not meet", other_wall, 0, true, {kOne, {0, 0, 0}, 0}, {}, true},
             {"the crease move lands on a floor", other_wall, 0, false, {0.5f, floor, kOther3}, {0xdc81b}, true},
         }) {
        SCOPED_TRACE(row.name);
        hits.clear();
        floor_answers.clear();
        adjusted.reset();
        SetClass(c2148);
        WriteWords(actor + 1224, {W(35.0f)});
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {-10.5f, 5.25f, 0.5f});
        const float t = 0.375f, t2 = 0.625f, dt = 0.312345684f;   // several sub-steps' worth
        Script(0xdbcd0, {{t, wall, other}, {kOne, {0, 0, 0}, 0}});
        Script(0xdc4d6, {{t2, row.second, kOther2}});
        Script(0xdc7be, {row.crease});
        if (row.taken_at != 0) floor_answers[row.taken_at] = {1};
        if (row.level_slide) adjusted = Vec{0.5f, -0.25f, kEps};
        RunShared(dt);
        const std::vector<Call> offers = Calls(kFloorHit);
        ASSERT_EQ(offers.size(), row.floor_rets.size());
        for (size_t i = 0; i < offers.size(); ++i) EXPECT_EQ(offers[i].ret, row.floor_rets[i]);
        const bool steep_wall = row.second.z > kWallSteep;
        EXPECT_EQ(Count(0xdc627), steep_wall ? 0u : 1u);
        if (steep_wall) {
            // ecx = the record, edx = the first normal, esi = the actor; the slide's address and
            // the sub-step pushed.
            const Call& slide = Site(0xdc65c);
            EXPECT_EQ(slide.esi, actor);
            EXPECT_EQ(slide.ecx, Moves()[0].args[7]);
            EXPECT_EQ(Vec3(slide.edx), wall);
            EXPECT_LT(slide.edx, slide.ebp);
            EXPECT_LT(slide.args[0], slide.ebp);
            EXPECT_EQ(slide.args[1], W(0.1f));
            EXPECT_EQ(Site(0xdc696).args,
                      (std::vector<uint32_t>{W(row.second.x), W(row.second.y), W(row.second.z), kOther2, 0, 1}));
            if (Count(0xdc6e7) != 0) {
                EXPECT_EQ(Site(0xdc6e7).args[1], slide.args[0]);
                EXPECT_EQ(Site(0xdc6e7).args[3], slide.edx);
            }
        }
        if (row.taken_at == 0xdc696) {
            EXPECT_EQ(Count(0xdc6e7), 0u);   // returned at once
            EXPECT_TRUE(Calls(kSteer).empty());
            continue;
        }
        EXPECT_EQ(Count(0xdc7be), 1u);
        if (!row.floor_rets.empty() && row.floor_rets.back() == 0xdc81b) {
            const Call& offer = Site(0xdc81b);
            // What the record holds after the crease move.
            const Hit h = row.crease;
            EXPECT_EQ(offer.args, (std::vector<uint32_t>{W(h.normal.x), W(h.normal.y), W(h.normal.z), h.actor, 0, 1}));
        }
        // No time left when the frame goes on: one sub-step only.
        const bool no_time = steep_wall || !row.floor_rets.empty();
        if (no_time) EXPECT_EQ(Count(0xdbcd0), 1u);
        else EXPECT_GT(Count(0xdbcd0), 1u);
        EXPECT_EQ(Calls(kSteer).size(), row.finishes ? 1u : 0u);
    }
    adjusted.reset();
}

// The crease lands the actor only when both walls face up: each normal's z strictly above
// the zero point.
TEST_F(Mode23Test, Mode2CreaseLandsOnlyBetweenWallsFacingUp) {
    const float above = std::nextafter(kEps, 1.0f);
    struct Row {
        float first_z, second_z;
        bool lands;
    };
    for (const Row& row : {Row{kEps, 0.28f, false}, Row{above, 0.28f, true}, Row{0.28f, kEps, false},
                           Row{0.28f, above, true}}) {
        SCOPED_TRACE(testing::Message() << row.first_z << " " << row.second_z);
        hits.clear();
        SetClass(c2148);
        WriteWords(actor + 1224, {W(35.0f)});
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 684, {-10.5f, 5.25f, 0.5f});
        Script(0xdbcd0, {{0.375f, {0.96f, 0.0f, row.first_z}, other}, {kOne, {0, 0, 0}, 0}});
        Script(0xdc4d6, {{0.625f, {-0.96f, 0.0f, row.second_z}, 0x07E2}});
        adjusted = Vec{0.5f, -0.25f, kEps};   // the bent slide level
        RunShared(0.0312345657f);
        EXPECT_EQ(Count(0xdc7be), 1u);
        EXPECT_EQ(Count(0xdc81b), row.lands ? 1u : 0u);
    }
    adjusted.reset();
}

// A blocking normal whose z is slopeHi itself is a wall; just above it, floor.
TEST_F(Mode23Test, Mode2FloorOrWallAtSlopeHi) {
    WriteDouble(0x245010, 0.75);
    for (float z : {0.75f, std::nextafter(0.75f, 1.0f)}) {
        SCOPED_TRACE(z);
        hits.clear();
        Script(0xdbcd0, {{0.375f, {0.0f, 0.5f, z}, other}, {kOne, {0, 0, 0}, 0}});
        RunShared(0.0312345657f);
        EXPECT_EQ(Count(0xdc3e8), z == 0.75f ? 1u : 0u);
        EXPECT_EQ(Count(0xdc340), z == 0.75f ? 0u : 1u);
    }
    WriteDouble(0x245010, kSlopeHi);
}

// An actor1116 blocked by an actor3428 counts +1092 down, never below 0.
TEST_F(Mode23Test, Mode2CountDownOfActor1116) {
    struct Row {
        uint32_t klass, blocker, before, after;
    };
    for (const Row& row : std::vector<Row>{{c1116, c3428, 5, 4},
                                           {c1116, c3428, 1, 0},
                                           {c1116, c3428, 0, 0},
                                           {c1116, c3428, 0xFFFFFFFD, 0},
                                           {c1116, c3428, 0x80000000, 0x7FFFFFFF},
                                           {c1116, c2148, 5, 5},
                                           {unrelated, c3428, 5, 5}}) {
        SCOPED_TRACE(row.before);
        SetClass(row.klass);
        WriteWords(other + 36, {row.blocker});
        WriteWords(actor + 1092, {row.before});
        WriteWords(actor + 1012, {0xFEFFFEFF});   // bump events: nothing else follows
        Script(0xdbcd0, {{0.25f, {0.0f, 0.6f, 0.8f}, other}, {kOne, {0, 0, 0}, 0}});
        hits.erase(0xdb160);
        RunShared(0.0312345657f);
        EXPECT_EQ(Word(actor + 1092), row.after);
    }
}

// ---------------------------------------------------------------------------
// Mode 3

class Mode3Test : public Mode23Test {
protected:
    void SetUp() override {
        Mode23Test::SetUp();
        SetRegionFlags(0xFFFFFFEF);   // bounding: 0x20 without 0x10
        WriteGuestU8(actor + 452, 3);
        set_velocity = true;
        new_velocity = kNewVelocity;
        WriteWords(actor + 1220, {W(76.5432129f)});
    }
    // The region velocity used for a move of dt.
    static Vec RegionPart(const Vec& rv, float dt) {
        return {R(Fl(rv.x) * kRegionScale * dt), R(Fl(rv.y) * kRegionScale * dt), R(Fl(rv.z) * kRegionScale * dt)};
    }
    static Vec MoveOf(const Vec& v, const Vec& rv, float dt) {
        return {R((Fl(v.x) + rv.x) * dt), R((Fl(v.y) + rv.y) * dt), R((Fl(v.z) + rv.z) * dt)};
    }
    static constexpr Vec kNewVelocity{-6.54321098f, 4.32109880f, -1.23456788f};
    static constexpr float kDt = 0.0234567895f;
};

// Terrain above the feet: mode 2, and mode 2's routine takes the whole frame.
TEST_F(Mode3Test, TerrainAboveTheFeetRunsMode2) {
    terrain_above = true;
    RunMode3(kDt, 3);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].ret, 0xd54e5u);
    EXPECT_EQ(log[0].ecx, actor);
    EXPECT_EQ(log[0].args[1], zone);
    EXPECT_EQ(log[0].after, kForce);
    EXPECT_EQ(log[1].ret, 0xd54f9u);
    EXPECT_EQ(log[1].args, (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(log[2].ret, 0xdae2au);   // mode 2's own zone probe, in its frame
    EXPECT_EQ(log[2].time_slot, W(kDt));
    EXPECT_EQ(log[2].count_slot, 3u);
    EXPECT_FALSE(Moves().empty());
    EXPECT_EQ(Count(0xd5540), 0u);
    EXPECT_EQ(Count(0xd5c2d), 0u);
}

// The surface below: esi = the actor, eax = 0, two pushed words; al = 1 ends the routine.
TEST_F(Mode3Test, SurfaceBelowCanEndTheRoutine) {
    for (uint32_t answer : {0x12345601u, 0x12345602u, 0xABCDEF00u}) {
        SCOPED_TRACE(answer);
        below_answers[0xd5540] = {answer};
        RunMode3(kDt, 5);
        const Call& below = Site(0xd5540);
        EXPECT_EQ(below.esi, actor);
        EXPECT_EQ(below.eax, 0u);
        EXPECT_EQ(below.args, (std::vector<uint32_t>{W(kDt), 5}));
        const bool ends = (answer & 0xFF) == 1;
        EXPECT_EQ(Calls(kUpdateVelocity).empty(), ends);
        EXPECT_EQ(Calls(kSteer).empty(), ends);
    }
}

// A rising vertical speed above vzDamp is damped unless the damping region has bit 0x20.
TEST_F(Mode3Test, Damping) {
    struct Row {
        const char* name;
        float vz;
        uint8_t flags;
        bool damped;
    };
    for (const Row& row : {Row{"above", 12.3456783f, 0xDF, true}, Row{"vzDamp itself", kVzDamp, 0xDF, false},
                           Row{"just above", std::nextafter(kVzDamp, 100.0f), 0xDF, true},
                           Row{"a NaN", std::nanf(""), 0xDF, false}, Row{"the region's bit", 12.3456783f, 0x20, false}}) {
        SCOPED_TRACE(row.name);
        WriteVec(actor + 684, {1.5f, 2.5f, row.vz});
        WriteGuestU8(damping + 1288, row.flags);
        RunMode3(kDt);
        const float want = row.damped ? R(Fl(row.vz) * (Fl(kOne) - kDt)) : row.vz;
        EXPECT_EQ(W(Site(0xd55e0).velocity.z), W(want));
    }
}

// The velocity update with the acceleration's direction (the acceleration itself when all
// of it is the zero point); the step's start stored, the count raised, +1012 bit 0x100 cleared.
TEST_F(Mode3Test, VelocityUpdate) {
    for (bool zero : {true, false}) {
        SCOPED_TRACE(zero);
        const Vec a = zero ? Vec{kEps, kEps, kEps} : Vec{1.23456788f, 2.34567881f, -3.45678902f};
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 708, a);
        WriteWords(actor + 1012, {0xFFFFFFFF});
        WriteWords(actor + 648, {0, 0, 0});
        RunMode3(kDt, 6);
        EXPECT_EQ(Site(0xd55e0).ecx, actor + 708);
        EXPECT_EQ(Count(0xd55f8), zero ? 0u : 1u);
        const Vec dir = zero ? a : NormalizeModel(a);
        const Call& update = Site(0xd5640);
        EXPECT_EQ(update.ecx, actor);
        EXPECT_EQ(update.args, (std::vector<uint32_t>{W(dir.x), W(dir.y), W(dir.z), W(kDt), W(76.5432129f),
                                                      W(0.234567806f), 1, 0, 1}));
        EXPECT_EQ(update.count_slot, 7u);
        EXPECT_EQ(Vec3(actor + 648), kStartLocation);
        EXPECT_EQ(Word(actor + 1012), 0xFFFFFEFFu);
    }
}

// The region velocity: always for an actor3428, for others only when its squared length is
// above regionMin2; times regionScale and dt, added to the velocity for the move.
TEST_F(Mode3Test, RegionVelocity) {
    WriteFloat(0x250030, 0.015625f);
    struct Row {
        const char* name;
        uint32_t klass;
        Vec rv;
        bool used;
    };
    const float above = std::nextafter(0.125f, 1.0f);
    for (const Row& row : {Row{"actor3428, tiny", c3428, {0.001f, 0.0f, 0.0f}, true},
                           Row{"another actor, at regionMin2", unrelated, {0.125f, 0.0f, 0.0f}, false},
                           Row{"another actor, above", unrelated, {above, 0.0f, 0.0f}, true},
                           Row{"another actor, in z", unrelated, {0.0f, 0.0f, above}, true}}) {
        SCOPED_TRACE(row.name);
        SetClass(row.klass);
        WriteVec(region + 1200, row.rv);
        RunMode3(kDt);
        const Vec part = row.used ? RegionPart(row.rv, kDt) : Vec{0, 0, 0};
        const Call& move = Site(0xd5745);
        EXPECT_EQ(move.ecx, actor);
        EXPECT_EQ(move.Arg3(0), MoveOf(kNewVelocity, part, kDt));
        EXPECT_LT(move.args[3], move.ebp - 0x88);   // the frame's record, below the funclet's slots
        EXPECT_EQ((std::vector<uint32_t>(move.args.begin(), move.args.begin() + 3)), Words(move.Arg3(0)));
    }
    WriteFloat(0x250030, kRegionMin2);
}

// The class test of actor3428 asks class_is_a with the class record, which is registered
// and linked first when its global is still 0.
TEST_F(Mode3Test, ClassTestThroughClassIsA) {
    for (uint32_t global : {c3428, 0u}) {
        SCOPED_TRACE(global);
        WriteWords(kGlobal3428, {global});
        SetClass(c3428);
        RunMode3(kDt);
        std::vector<uint32_t> rets;
        for (const Call& k : log)
            if (k.callee == kReg3428 || k.callee == kLink3428 || k.callee == kIsA) rets.push_back(k.ret);
        EXPECT_EQ(rets, global == 0 ? (std::vector<uint32_t>{0xd5658, 0xd5665, 0xd5672})
                                    : (std::vector<uint32_t>{0xd5672}));
        const Call& is_a = Site(0xd5672);
        EXPECT_EQ(is_a.callee, kIsA);
        EXPECT_EQ(is_a.ecx, actor);
        EXPECT_EQ(is_a.args, (std::vector<uint32_t>{c3428}));
        EXPECT_EQ(Word(kGlobal3428), c3428);
    }
}

// rem: the first move's fraction given back times dt, scaled by each slide's fraction and
// the part of it travelled; the velocity is the displacement over dt - rem while rem is
// below dt, a vertical speed set during the moves kept.
TEST_F(Mode3Test, TimeGivenBackAndTheVelocity) {
    const Vec n1{0.0f, 0.6f, 0.8f}, n2{0.8f, 0.0f, 0.6f};   // |z| at least wallZ: no step-up
    struct Row {
        const char* name;
        double r1, r2, r3;
        float t1, t2, t3;
        bool push, set_vz;
    };
    for (const Row& row : std::vector<Row>{
             {"unblocked", 0.25, 0, 0, kOne, kOne, kOne, false, false},
             {"no correction", 0.0, 0, 0, kOne, kOne, kOne, false, false},
             {"all of it given back", 1.0, 0, 0, kOne, kOne, kOne, false, false},
             {"a vertical speed set during the move", 0.25, 0, 0, kOne, kOne, kOne, false, true},
             {"a push during the move", 0.25, 0, 0, kOne, kOne, kOne, true, false},
             {"one slide", 0.25, 0.5, 0, 0.375f, kOne, kOne, false, false},
             {"two slides, the second ending free", 0.25, 0.5, 0.75, 0.375f, 0.5f, kOne, false, false},
             {"two slides", 0.25, 0.5, 0.75, 0.375f, 0.5f, 0.8125f, false, false},
             {"two slides after no correction", 0.0, 0.5, 0.75, 0.375f, 0.5f, 0.8125f, false, false},
         }) {
        SCOPED_TRACE(row.name);
        hits.clear();
        fractions.clear();
        on_keep_inside = nullptr;
        WriteVec(actor + 620, kStartLocation);
        WriteWords(actor + 1012, {0xFEFFFEEF});
        Script(0xd5745, {{row.t1, n1, other}});
        Script(0xd59e6, {{row.t2, n2, 0x0D2}});
        Script(0xd5a80, {{row.t3, n1, 0x0D3}});
        fractions[0xd5745] = {row.r1};
        fractions[0xd59e6] = {row.r2};
        fractions[0xd5a80] = {row.r3};
        if (row.push) on_keep_inside = [this] { WriteWords(actor + 1012, {ReadGuestU32(actor + 1012) | 0x100}); };
        if (row.set_vz) on_keep_inside = [this] { WriteGuestU32(actor + 692, W(99.5f)); };
        // Keep the hand-over out of it: the region stays a bounding one.
        RunMode3(kDt);
        float rem = R(Fl(kDt) * row.r1);
        const bool slides = row.t1 < kOne;
        if (slides) {
            const Call& wall = Site(0xd5910);
            EXPECT_EQ(wall.args, (std::vector<uint32_t>{W(n1.x), W(n1.y), W(n1.z), other}));
            const Vec delta = Site(0xd5745).Arg3(0);
            const double d = Fl(n1.y) * delta.y + Fl(n1.x) * delta.x + Fl(n1.z) * delta.z;
            Vec slide;
            for (int i = 0; i < 3; ++i) slide[i] = R((delta[i] - n1[i] * d) * (Fl(kOne) - row.t1));
            EXPECT_EQ(Site(0xd59e6).Arg3(0), slide);
            rem = R(rem * (row.r2 * (Fl(kOne) - row.t2)));
            if (row.t2 < kOne) {
                EXPECT_EQ(Site(0xd5a25).args, (std::vector<uint32_t>{W(n2.x), W(n2.y), W(n2.z), 0x0D2}));
                const Call& adjust = Site(0xd5a47);
                EXPECT_EQ(adjust.args[4], W(row.t2));
                EXPECT_EQ((Vec{F(adjust.args[14]), F(adjust.args[15]), F(adjust.args[16])}), n1);
                EXPECT_EQ(Site(0xd5a80).Arg3(0), (Vec{slide.x * 0.5f + 0.25f, slide.y * 0.5f + 0.25f, slide.z * 0.5f + 0.25f}));
                rem = R(rem * (row.r3 * (Fl(kOne) - row.t3)));
            } else {
                EXPECT_EQ(Count(0xd5a80), 0u);
            }
        } else {
            EXPECT_EQ(Count(0xd5910), 0u);
        }
        const Vec at = Location();
        if (row.push || !(rem < kDt)) {
            EXPECT_EQ(Velocity(), (Vec{kNewVelocity.x, kNewVelocity.y, row.set_vz ? 99.5f : kNewVelocity.z}));
            continue;
        }
        const double k = kOne / (Fl(kDt) - rem);
        Vec v;
        for (int i = 0; i < 3; ++i) v[i] = R((Fl(at[i]) - kStartLocation[i]) * k);
        if (row.set_vz) v.z = 99.5f;
        EXPECT_EQ(Velocity(), v);
    }
}

// A low wall: the step-up with (stepDir, dir, the rest of delta, the record) when the
// blocking normal is steep enough and the climb lies strictly between climbMin and slideZ;
// the step's start follows the height it gained. Otherwise the slide.
TEST_F(Mode3Test, StepUpOrSlide) {
    const Vec wall{0.96f, 0.0f, 0.28f};
    const float t = 0.375f;
    // A bound moved onto the climb or the normal's z: each is strict.
    enum Bound { kNone, kAtClimbMin, kAtSlideZ, kAtWallZ };
    struct Row {
        const char* name;
        float force_z_scale;
        Vec normal;
        Bound bound;
        bool steps;
    };
    for (const Row& row : {Row{"a low wall", 0, wall, kNone, true},
                           Row{"the force turned by the zone probe", -1.0f, wall, kNone, true},
                           Row{"a steep surface", 0, {0.0f, 0.6f, 0.8f}, kNone, false},
                           Row{"the climb at climbMin", 0, wall, kAtClimbMin, false},
                           Row{"the climb at slideZ", 0, wall, kAtSlideZ, false},
                           Row{"the normal's z at wallZ", 0, wall, kAtWallZ, false}}) {
        SCOPED_TRACE(row.name);
        hits.clear();
        WriteVec(actor + 620, kStartLocation);
        WriteVec(actor + 648, {0, 0, 0});
        zone_probe_scale = row.force_z_scale;
        step_gain = 3.25f;
        Script(0xd5745, {{t, row.normal, other}});
        const float sign = row.force_z_scale < 0 ? 1.0f : -1.0f;
        const Vec vd = NormalizeModel(kNewVelocity);
        const float climb = R((Fl(vd.x) + vd.y) * kEps + Fl(vd.z) * sign);
        if (row.bound == kAtClimbMin) WriteFloat(0x25002c, climb);
        if (row.bound == kAtSlideZ) WriteFloat(0x22f334, climb);
        if (row.bound == kAtWallZ) WriteFloat(0x247548, wall.z);
        RunMode3(kDt);
        WriteFloat(0x25002c, kClimbMin);
        WriteFloat(0x22f334, kAvg);
        WriteFloat(0x247548, kWallZ);
        EXPECT_EQ(Site(0xd5790).args, (std::vector<uint32_t>{0, 0, W(sign)}));
        EXPECT_EQ(Site(0xd57fd).ecx, actor + 684);
        const Vec delta = Site(0xd5745).Arg3(0);
        EXPECT_EQ(Site(0xd57e5).after, delta);
        if (row.steps) {
            ASSERT_TRUE(kClimbMin < climb && climb < kAvg);
            const Call& step = Site(0xd58b5);
            const double rest = Fl(kOne) - t;
            EXPECT_EQ(step.args, (std::vector<uint32_t>{0, 0, W(sign), W(NormalizeModel(delta).x), W(NormalizeModel(delta).y),
                                                        W(NormalizeModel(delta).z), W(R(delta.x * rest)),
                                                        W(R(delta.y * rest)), W(R(delta.z * rest)), Site(0xd5745).args[3]}));
            const float z0 = R(kStartLocation.z + delta.z * (Fl(t) / kOne));
            EXPECT_EQ(Word(actor + 656), W(R((Fl(kStartLocation.z) - z0) + Location().z)));
            EXPECT_EQ(Count(0xd5910), 0u);
        } else {
            EXPECT_EQ(Count(0xd58b5), 0u);
            EXPECT_EQ(Count(0xd5910), 1u);
        }
    }
    zone_probe_scale = 0;
    step_gain = 0;
}

// The step direction's z: +1 only for a force z above the zero point (strictly, ordered),
// -1 at it and for a NaN.
TEST_F(Mode3Test, StepDirectionSign) {
    struct Row {
        const char* name;
        float force_z;
        uint32_t want;
    };
    for (const Row& row : {Row{"the zero point", kEps, 0xbf800000},
                           Row{"just above it", std::nextafter(kEps, 1.0f), 0x3f800000},
                           Row{"a NaN", std::nanf(""), 0xbf800000}}) {
        SCOPED_TRACE(row.name);
        hits.clear();
        WriteWords(zone + 1092, {W(row.force_z)});
        RunMode3(kDt);
        EXPECT_EQ(Site(0xd5790).ecx, actor);
        EXPECT_EQ(Site(0xd5790).args, (std::vector<uint32_t>{0, 0, row.want}));
    }
}

// The slide is tried only when it leads on along the move: delta . slide, x, y, then z,
// at or above the zero point (an unordered one does not). wallZ 0: no step-up.
TEST_F(Mode3Test, SlideOnlyWhenItLeadsOn) {
    WriteFloat(0x247548, 0.0f);
    hits.clear();
    RunMode3(kDt);
    const Vec d = Site(0xd5745).Arg3(0);
    const double len = std::sqrt(Fl(d.x) * d.x + Fl(d.y) * d.y + Fl(d.z) * d.z),
                 side = std::sqrt(Fl(d.x) * d.x + Fl(d.z) * d.z);
    ASSERT_LT(Fl(d.y) * d.z, 0.0);   // y and z of opposite signs: y's term alone leads on
    const float t = 0.375f;
    struct Row {
        const char* name;
        Vec normal;
        bool slides;
    };
    for (const Row& row : std::vector<Row>{
             {"a wall across x and z: the slide along y", {R(d.x / side), 0.0f, R(d.z / side)}, true},
             {"a normal longer than one along the move", {R(1.5 * d.x / len), R(1.5 * d.y / len), R(1.5 * d.z / len)}, false},
             {"an unordered normal", {std::nanf(""), 0.6f, 0.8f}, false}}) {
        SCOPED_TRACE(row.name);
        hits.clear();
        WriteVec(actor + 620, kStartLocation);
        Script(0xd5745, {{t, row.normal, other}});
        RunMode3(kDt);
        ASSERT_EQ(Site(0xd5745).Arg3(0), d);
        EXPECT_EQ(Count(0xd5910), 1u);
        const Vec& n = row.normal;
        const double dn = Fl(n.y) * d.y + Fl(n.x) * d.x + Fl(n.z) * d.z;
        Vec slide;
        for (int i = 0; i < 3; ++i) slide[i] = R((d[i] - n[i] * dn) * (Fl(kOne) - t));
        const double on = Fl(d.x) * slide.x + Fl(d.y) * slide.y + Fl(d.z) * slide.z;
        ASSERT_EQ(on >= kEps, row.slides);
        EXPECT_EQ(Count(0xd59e6), row.slides ? 1u : 0u);
        if (row.slides) EXPECT_EQ(Site(0xd59e6).Arg3(0), slide);
    }
    WriteFloat(0x247548, kWallZ);
}

// Leaving the bounding region: mode 3 becomes 2; a slow rise gets the kick from the
// horizontal speed. Inside it nothing changes.
TEST_F(Mode3Test, LeavingTheRegion) {
    WriteWords(actor + 548, {0x5A5A5A00});   // mode 2's routine, handed the rest, stands still
    fractions[0xd5745] = {1.0};              // no velocity from the displacement
    struct Row {
        const char* name;
        uint32_t flags;
        uint8_t mode;
        float vz;
        bool kick;
    };
    for (const Row& row : std::vector<Row>{{"inside", 0xFFFFFFEF, 3, 20.5f, false},
                                           {"switched off", 0xFFFFFFFF, 3, 20.5f, true},
                                           {"not bounding", 0xFFFFFFCF, 3, 20.5f, true},
                                           {"mode 4 already", 0xFFFFFFCF, 4, 20.5f, true},
                                           {"kickMax", 0xFFFFFFCF, 3, kKickMax, false},
                                           {"the zero point", 0xFFFFFFCF, 3, kEps, false},
                                           {"just above it", 0xFFFFFFCF, 3, std::nextafter(kEps, 1.0f), true},
                                           {"falling", 0xFFFFFFCF, 3, -20.5f, false}}) {
        SCOPED_TRACE(row.name);
        SetRegionFlags(row.flags);
        WriteGuestU8(actor + 452, row.mode);
        new_velocity = {kNewVelocity.x, kNewVelocity.y, row.vz};
        RunMode3(kDt);
        const bool leaves = (row.flags & 0x30) != 0x20;
        EXPECT_EQ(Count(0xd5b67), leaves && row.mode == 3 ? 1u : 0u);
        if (Count(0xd5b67)) EXPECT_EQ(Site(0xd5b67).args, (std::vector<uint32_t>{2, 0}));
        EXPECT_EQ(Count(0xd5b9a), row.kick ? 1u : 0u);
        if (row.kick) {
            EXPECT_EQ(Site(0xd5b9a).ecx, actor + 684);
            const double h = std::sqrt(Fl(kNewVelocity.x) * kNewVelocity.x + Fl(kNewVelocity.y) * kNewVelocity.y);
            EXPECT_EQ(Velocity().z, R(h * kKickSlope + kKickBase));
        } else {
            EXPECT_EQ(W(Velocity().z), W(row.vz));
        }
    }
}

// The hand-over of rem when it is above tmin: to mode 4's or mode 2's routine by the mode
// byte; then the steered velocity with the drag of the region the actor was in before the
// hand-over (which may move it into another) and the rotation at entry.
TEST_F(Mode3Test, HandOver) {
    WriteWords(actor + 548, {0x5A5A5A00});   // mode 2's routine stands still
    const uint32_t next_region = AllocData(1300);
    WriteWords(next_region + 1260, {W(0.987654328f)});
    WriteWords(next_region + 1288, {0xFFFFFFCF});
    for (uint32_t site : {0xd5bd3u, 0xdb043u}) at[site] = [this, next_region](GuestContext*) { WriteWords(actor + 616, {next_region}); };
    const float dt = 0.5f;
    struct Row {
        const char* name;
        uint32_t flags;
        uint8_t mode;
        double r1;
        uint32_t handed_at;
    };
    const double at_tmin = 2.0 * kTmin, above = 2.0 * std::nextafter(kTmin, 1.0f);
    for (const Row& row : std::vector<Row>{{"mode 4", 0xFFFFFFEF, 4, above, 0xd5bd3},
                                           {"mode 2 after leaving", 0xFFFFFFCF, 3, above, 0xd5be6},
                                           {"rem at tmin", 0xFFFFFFCF, 3, at_tmin, 0},
                                           {"still mode 3", 0xFFFFFFEF, 3, above, 0},
                                           {"mode 1", 0xFFFFFFEF, 1, above, 0}}) {
        SCOPED_TRACE(row.name);
        WriteWords(actor + 616, {region});
        fractions[0xd5745] = {row.r1};
        SetRegionFlags(row.flags);
        WriteGuestU8(actor + 452, row.mode);
        WriteWords(actor + 632, {0x1357, 0x2468, 0x369c});
        on_keep_inside = [this] { WriteWords(actor + 632, {0x7777, 0x8888, 0x9999}); };
        RunMode3(dt, 2);
        const float rem = R(Fl(dt) * row.r1);
        EXPECT_EQ(Count(0xd5bd3), row.handed_at == 0xd5bd3 ? 1u : 0u);
        if (row.handed_at == 0xd5bd3) EXPECT_EQ(Site(0xd5bd3).args, (std::vector<uint32_t>{W(rem), 3}));
        // Mode 2's routine runs for real: its still event, in its frame.
        EXPECT_EQ(Count(0xdb043), row.handed_at == 0xd5be6 ? 1u : 0u);
        if (row.handed_at == 0xd5be6) {
            EXPECT_EQ(Site(0xdb043).time_slot, W(rem));
            EXPECT_EQ(Site(0xdb043).count_slot, 3u);
        }
        ASSERT_FALSE(log.empty());
        const Call& steer = log.back();
        EXPECT_EQ(steer.ret, 0xd5c2du);
        EXPECT_EQ(steer.ecx, actor);
        EXPECT_EQ(steer.args, (std::vector<uint32_t>{W(dt), W(0.456789017f), 0x1357, 0x2468, 0x369c}));
    }
    on_keep_inside = nullptr;
    at.clear();
    WriteWords(actor + 616, {region});
}

// The entry at 0xd5b58, on the routine's frame: the change to mode 2 and the rest of the
// routine, whatever the mode and the region.
TEST_F(Mode3Test, EntryAtTheChangeToMode2) {
    SetRegionFlags(0xFFFFFFCF);
    WriteWords(actor + 548, {0x5A5A5A00});
    fractions[0xd5745] = {0.5};
    new_velocity = {kNewVelocity.x, kNewVelocity.y, 20.5f};
    snapshot_at = 0xd5b67;   // the change to mode 2 itself: the frame as the routine has it there
    RunMode3(kDt, 1);
    snapshot_at = 0;
    ASSERT_FALSE(snap.stack.empty());
    std::vector<Call> tail(log.begin() + long(snap.log_size) - 1, log.end());
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail[0].ret, 0xd5b67u);
    const Vec velocity = tail[0].velocity;   // as step 12 left it
    for (bool inside : {false, true}) {
        SCOPED_TRACE(inside);
        Restore();
        WriteVec(actor + 684, velocity);
        WriteGuestU8(actor + 452, inside ? 4 : 3);
        SetRegionFlags(inside ? 0xFFFFFFEF : 0xFFFFFFCF);
        ctx.esi = actor;
        ctx.ebx = 0xB0B0B0B1;
        ctx.edi = 0xD1D1D1D2;
        log.clear();
        LookupGuestFunction(kMode3Entry)(&ctx);
        ExpectReturnedToTheCaller();
        if (!inside) {
            ExpectSameCalls(log, tail);
        } else {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log[0].ret, 0xd5b67u);
            EXPECT_EQ(log[0].args, (std::vector<uint32_t>{2, 0}));
            EXPECT_EQ(log.back().ret, 0xd5c2du);
        }
    }
}

// ---------------------------------------------------------------------------
// The hand-over step after a switch to mode 3

class HandOverStepTest : public Mode23Test {
protected:
    void SetUp() override {
        Mode23Test::SetUp();
        SetRegionFlags(0xFFFFFFEF);
        WriteGuestU8(actor + 452, 3);
        WriteVec(actor + 648, kStart);
        below_answers[0xd5540] = {1};   // mode 3, handed the rest, ends at its surface check
    }
    // The velocity the step gives: twice the mean over tick - adj less the start velocity,
    // limited, and a vertical speed just below the zero point reshaped.
    static Vec EndVelocity(const Vec& at, const Vec& start, const Vec& old, float tick, float adj, bool recompute,
                           Vec v) {
        if (recompute) {
            const double k = kOne / (Fl(tick) - adj);
            for (int i = 0; i < 3; ++i) v[i] = R((Fl(at[i]) - start[i]) * k);
            for (int i = 0; i < 3; ++i) v[i] = R(2.0 * v[i] - old[i]);
            if (Dot(v, v) > kVmax2) v = Scaled(NormalizeModel(v), kVmax);
        }
        if (kVzLow < v.z && v.z < kEps) v.z = R(Fl(kVzBase) - Fl(kWallSteep) * std::sqrt(Fl(v.x) * v.x + Fl(v.y) * v.y));
        return v;
    }
    // Mode 3's first call, in its frame: the time and the count handed over, or none.
    bool HandedOver(float* time, uint32_t* count) const {
        for (const Call& k : log)
            if (k.ret == 0xd54e5) {
                *time = F(k.time_slot);
                *count = k.count_slot;
                return true;
            }
        return false;
    }
    static constexpr Vec kStart{120.456787f, -230.567886f, 350.678894f};
    static constexpr Vec kOld{3.45678902f, -4.56789017f, -5.67890120f};
};

// No bounding region (no flag 0x20, or 0x10 too): no point or segment test, no move; the
// velocity from the sub-step's displacement, the rest to mode 3.
TEST_F(HandOverStepTest, WithoutABoundingRegion) {
    for (uint32_t flags : {0xFFFFFFCFu, 0xFFFFFFFFu, 0x00000010u}) {
        SCOPED_TRACE(flags);
        SetRegionFlags(flags);
        WriteVec(actor + 684, {9.5f, 9.5f, 9.5f});
        RunHelper(kOld, 0.0312345657f, 0.125f, 4);
        EXPECT_TRUE(Calls(kNotify).empty());
        EXPECT_TRUE(Calls(kPrimitive).empty());
        EXPECT_TRUE(Moves().empty());
        EXPECT_TRUE(Calls(kSqrt).empty());
        float time = 0;
        uint32_t count = 0;
        ASSERT_TRUE(HandedOver(&time, &count));
        EXPECT_EQ(time, 0.125f);
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(Velocity(), EndVelocity(kStartLocation, kStart, kOld, 0.0312345657f, 0, true, {}));
    }
}

// A bounding region: the point tests of the end and the start of the sub-step; both blocked,
// or the segment finding no crossing, leave everything as it is.
TEST_F(HandOverStepTest, BoundingRegionTests) {
    struct Row {
        const char* name;
        std::deque<uint32_t> points;
        uint32_t segment;
        size_t tests;
        bool crossed;
    };
    for (const Row& row : std::vector<Row>{{"both ends blocked", {1, 1}, 0, 2, false},
                                           {"the end free", {0}, 0, 1, true},
                                           {"the start free", {0xFFFF0001, 0}, 0, 2, true},
                                           {"no crossing", {0}, 0x100, 1, false}}) {
        SCOPED_TRACE(row.name);
        notify_answers = row.points;
        primitive_answer = row.segment;
        crossing = kStartLocation;   // just back where it is: no move
        WriteFloat(0x246a64, 0.0f);
        WriteVec(actor + 684, {9.5f, 9.5f, 9.5f});
        RunHelper(kOld, 0.0312345657f, 0.125f, 4);
        WriteFloat(0x246a64, kTickMax);
        const std::vector<Call> points = Calls(kNotify);
        ASSERT_EQ(points.size(), row.tests);
        EXPECT_EQ(points[0].ret, 0xd6a4bu);
        EXPECT_EQ(points[0].ecx, region);
        EXPECT_EQ(points[0].args, Words(kStartLocation));
        if (row.tests == 2) {
            EXPECT_EQ(points[1].ret, 0xd6a6eu);
            EXPECT_EQ(points[1].args, Words(kStart));
        }
        const std::vector<Call> segments = Calls(kPrimitive);
        const bool both_blocked = row.tests == 2 && row.points.back() != 0;
        ASSERT_EQ(segments.size(), both_blocked ? 0u : 1u);
        if (!segments.empty()) {
            const Call& seg = segments[0];
            EXPECT_EQ(seg.ret, 0xd6ad8u);
            EXPECT_EQ(seg.ecx, primitive);
            EXPECT_EQ(seg.args[1], actor);
            EXPECT_EQ((std::vector<uint32_t>(seg.args.begin() + 2, seg.args.begin() + 12)),
                      (std::vector<uint32_t>{W(kStartLocation.x), W(kStartLocation.y), W(kStartLocation.z), W(kStart.x),
                                             W(kStart.y), W(kStart.z), 0, 0, 0, 0}));
            EXPECT_LT(seg.args[0], seg.ebp);
            EXPECT_EQ((std::vector<uint32_t>(seg.args.begin() + 12, seg.args.end())),
                      (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
        }
        float time = 0;
        uint32_t count = 0;
        EXPECT_EQ(HandedOver(&time, &count), row.crossed);
        if (!row.crossed) EXPECT_EQ(Velocity(), (Vec{9.5f, 9.5f, 9.5f}));
        else EXPECT_EQ(Velocity(), EndVelocity(kStartLocation, kStart, kOld, 0.0312345657f, 0, true, {}));
        EXPECT_TRUE(Moves().empty());
    }
}

// A crossing: the actor moved back to just past it, the undone part of the sub-step's time
// given back, the velocity over the time actually moved; on random sub-steps.
TEST_F(HandOverStepTest, CrossingGivesTimeBack) {
    std::mt19937 rng(0xd69c0);
    std::uniform_real_distribution<float> where(-50.0f, 50.0f), speed(-300.0f, 300.0f), tick(0.001f, 0.1f),
        rest(0.0f, 0.05f);
    notify_answers.clear();
    primitive_answer = 0;
    int limited = 0, reshaped = 0, stayed = 0, handed = 0;
    for (int n = 0; n < 1500; ++n) {
        const Vec at{kStartLocation.x + where(rng), kStartLocation.y + where(rng), kStartLocation.z + where(rng)};
        const Vec old{speed(rng), speed(rng), speed(rng)};
        const float dt = tick(rng), remaining = rest(rng);
        crossing = n % 17 == 0 ? Vec{R(at.x - kTickMax * (Fl(at.x) - kStart.x)), R(at.y - kTickMax * (Fl(at.y) - kStart.y)),
                                     R(at.z - kTickMax * (Fl(at.z) - kStart.z))}
                               : Vec{R(kStart.x + (Fl(at.x) - kStart.x) * 0.5), R(at.y + where(rng) * 0.01),
                                     R(at.z + where(rng) * 0.01)};
        WriteVec(actor + 620, at);
        WriteWords(actor + 1012, {n % 13 == 0 ? 0xFFFFFFFFu : 0xFEFFFEEFu});
        WriteVec(actor + 684, {speed(rng), speed(rng), -0.5f});
        const Vec before = Velocity();
        RunHelper(old, dt, remaining, 2);
        Vec target;
        for (int i = 0; i < 3; ++i) target[i] = R(crossing[i] + Fl(kTickMax) * (Fl(at[i]) - kStart[i]));
        float adj = 0, left = remaining;
        Vec now = at;
        if (!(target == at) || !(target.x == at.x && target.y == at.y && target.z == at.z)) {
            auto sq = [](const Vec& a, const Vec& b) {
                const double x = Fl(a.x) - b.x, y = Fl(a.y) - b.y, z = Fl(a.z) - b.z;
                return x * x + y * y + z * z;
            };
            const std::vector<Call> roots = Calls(kSqrt);
            ASSERT_EQ(roots.size(), 2u) << n;
            EXPECT_EQ(roots[0].args[0], W(R(sq(at, kStart)))) << n;
            EXPECT_EQ(roots[1].args[0], W(R(sq(target, at)))) << n;
            const float len1 = R(std::sqrt(Fl(R(sq(at, kStart)))));
            adj = R(dt * (std::sqrt(Fl(R(sq(target, at)))) / len1));
            left = R(Fl(remaining) + adj);
            ASSERT_EQ(Moves().size(), 1u) << n;
            const Call back = Moves()[0];
            EXPECT_EQ(back.ret, 0xd6c80u);
            EXPECT_EQ(back.Arg3(1), (Vec{R(Fl(target.x) - at.x), R(Fl(target.y) - at.y), R(Fl(target.z) - at.z)})) << n;
            EXPECT_EQ((std::vector<uint32_t>(back.args.begin() + 4, back.args.begin() + 7)),
                      (std::vector<uint32_t>{0x1357, 0x2468, 0x369c}));
            now = back.after;
        } else {
            ++stayed;
            ASSERT_TRUE(Moves().empty()) << n;
        }
        const bool recompute = n % 13 != 0;
        const Vec want = EndVelocity(now, kStart, old, dt, adj, recompute, before);
        ASSERT_EQ(Velocity(), want) << n;
        limited += recompute && Count(0xd6d7e) != 0;
        reshaped += !recompute;   // the kept vertical speed -0.5 lies in the band
        float time = 0;
        uint32_t count = 0;
        const bool over = HandedOver(&time, &count);
        ASSERT_EQ(over, left > kTmin) << n;
        if (over) {
            ++handed;
            EXPECT_EQ(time, left);
            EXPECT_EQ(count, 2u);
        }
    }
    EXPECT_GT(limited, 100);
    EXPECT_GT(reshaped, 50);
    EXPECT_GT(stayed, 50);
    EXPECT_GT(handed, 300);
}

// The band of reshaped vertical speeds is open at vzlow and at the zero point.
TEST_F(HandOverStepTest, VerticalReshapeBand) {
    SetRegionFlags(0xFFFFFFCF);
    WriteWords(actor + 1012, {0x10});   // the velocity kept but for the reshape
    for (float vz : {kVzLow, std::nextafter(kVzLow, 0.0f), kEps, std::nextafter(kEps, 0.0f)}) {
        SCOPED_TRACE(vz);
        WriteVec(actor + 684, {3.0f, 4.0f, vz});
        RunHelper(kOld, 0.0312345657f, 0.0f);
        const bool inside = kVzLow < vz && vz < kEps;
        EXPECT_EQ(W(Velocity().z), W(inside ? R(Fl(kVzBase) - Fl(kWallSteep) * 5.0) : vz));
        EXPECT_EQ(Velocity().x, 3.0f);
    }
}

// The speed limit: a squared speed of vmax2 itself is kept.
TEST_F(HandOverStepTest, SpeedLimitBoundary) {
    SetRegionFlags(0xFFFFFFCF);
    WriteFloat(0x22f1d4, 1.0f);
    for (float limit2 : {101.0f, std::nextafter(101.0f, 0.0f)}) {
        SCOPED_TRACE(limit2);
        WriteFloat(0x2501dc, limit2);
        WriteVec(actor + 620, {kStart.x + 3.0f, kStart.y + 4.0f, kStart.z + 0.5f});
        RunHelper({0, 0, 0}, 1.0f, 0.0f);   // twice the way (3, 4, 0.5) over one second
        const Vec kept{6.0f, 8.0f, 1.0f};
        EXPECT_EQ(Velocity(), limit2 == 101.0f ? kept : Scaled(NormalizeModel(kept), kVmax));
    }
    WriteFloat(0x2501dc, kVmax2);
    WriteFloat(0x22f1d4, kOne);
}

// The rest goes to mode 3 only when it is above tmin.
TEST_F(HandOverStepTest, RemainingAtTmin) {
    SetRegionFlags(0xFFFFFFCF);
    for (float remaining : {kTmin, std::nextafter(kTmin, 1.0f), std::nanf("")}) {
        SCOPED_TRACE(remaining);
        RunHelper(kOld, 0.0312345657f, remaining);
        float time = 0;
        uint32_t count = 0;
        EXPECT_EQ(HandedOver(&time, &count), remaining > kTmin);
    }
}

// A bounding region without its primitive: the guest would call through address 0.
TEST_F(HandOverStepTest, BoundingRegionWithoutAPrimitive) {
    WriteWords(region + 820, {0});
    notify_answers = {0};
    EXPECT_DEATH(RunHelper(kOld, 0.0312345657f, 0.125f), "000D69C0.*primitive");
}

// ---------------------------------------------------------------------------
// Guards

TEST_F(Mode23Test, GuardFunclets) {
    ExpectGuardFunclets({{0xdcb0a, 0xdcb27, 0x250284, -0x84, -0x88},
                         {0xd5c52, 0xd5c6f, 0x250178, -0x84, -0x88},
                         {0xd6e9b, 0xd6eaf, 0x2501a8}});
}

// Each routine registers its handler with try state 0 around its calls.
TEST_F(Mode23Test, GuardFramesRegisterTheirHandlers) {
    RunShared(0.0312345657f);
    for (const Call& k : log) {
        EXPECT_EQ(k.handler, 0x1a2740u) << std::hex << k.ret;
        EXPECT_EQ(k.try_state, 0u) << std::hex << k.ret;
    }
    WriteGuestU8(actor + 452, 3);
    SetRegionFlags(0xFFFFFFEF);
    RunMode3(0.0312345657f);
    for (const Call& k : log) {
        EXPECT_EQ(k.handler, 0x1a2700u) << std::hex << k.ret;
        EXPECT_EQ(k.try_state, 0u) << std::hex << k.ret;
    }
    notify_answers = {0};
    primitive_answer = 0;
    crossing = {1.5f, 2.5f, 3.5f};
    below_answers[0xd5540] = {1};
    RunHelper({1, 2, 3}, 0.0312345657f, 0.0f);
    ASSERT_EQ(Moves().size(), 1u);
    for (const Call& k : log) {
        if (k.ret < 0xd69c0 || k.ret > 0xd6e9b) continue;   // mode 3's, handed the rest
        EXPECT_EQ(k.handler, 0x1a2710u) << std::hex << k.ret;
        EXPECT_EQ(k.try_state, 0u) << std::hex << k.ret;
    }
    EXPECT_LE(Moves()[0].args[7] + 44, Moves()[0].ebp - 0x18);
}

}  // namespace TW_TEST_FILE_ID
