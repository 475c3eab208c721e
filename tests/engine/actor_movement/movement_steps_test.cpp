// The shared movement steps: the velocity update against a model of its rules on random
// inputs and its edge rows, the move with one slide over a scripted level, the surface,
// terrain and zone probes, the wall response, the link factor and planar length, the
// steered velocity of actor3428 and the move that stays inside touching regions. The
// level, the maths helpers and the other subsystems' routines are recording fakes that
// follow their descriptions; every image constant has a value of its own.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "float_words.h"
#include "movement_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Four of these addresses lie inside other routines: kFinishCompared in the finish step,
// kHeightProbeLoop in the height probe, kScaleCompared and kScaleMultiply in the link scaling.
// Tests enter them through LookupGuestFunction with registers and stack frame laid out by hand, so
// a change to a routine's frame layout must be repeated in the matching entry test.
constexpr uint32_t kUpdateVelocity = 0xd1520, kFinishStep = 0xd3920, kFinishCompared = 0xd3a9c,
                   kProbeNormal = 0xd2320, kSlideBlocked = 0xd1d30, kHeightProbe = 0xd3310,
                   kHeightProbeLoop = 0xd33dc, kBoundarySearch = 0xd21c0, kWallResponse = 0xd3170,
                   kScaleByLink = 0xd03c0, kScaleCompared = 0xd03d7, kScaleMultiply = 0xd03ef, kLength2d = 0xd0440,
                   kSteer = 0xd2e60, kKeepInside = 0xd3540;
// Addresses of routines that the tests replace with fakes. The first group is installed by
// MovementStepsTest::SetUp, the rest by the fixture or test that needs them, so a routine under
// test that starts to call one of the latter elsewhere needs its fake added there.
constexpr uint32_t kSqrt = 0x134a0, kNormalize = 0x2e7e0, kNearlyZeroF = 0x1bfd0, kNearlyZero = 0x6a0c0,
                   kToRotator = 0x2e1b0, kUnrotatedCopy = 0x1cb00, kProbing = 0x35e50, kMemberCast = 0x5bb00,
                   kCast1312 = 0x952d0, kLogf = 0x2f910, kTerrainQuery = 0x1046f0, kFindLeaf = 0x10cec0,
                   kVectorsAdjust = 0xc1f50, kFlag40 = 0xd29d0, kEvent624 = 0xd2980, kRegister3428 = 0xc9f10,
                   kLink3428 = 0xcbff0;
// The first address holds a pointer to the class record; while the word there is 0, the class test
// goes through the registration and link routines. The second is expected in ecx when the steering
// asks for the frame of its axes.
constexpr uint32_t kClassGlobal3428 = 0x448bc0, kIdentityFrame = 0x2c51a8;

// The image's constants, each with a value of its own.
constexpr float kOne = 1.03125f, kZero = 0.0078125f, kBrakeStep = 0.01671234f, kKeptSpeedSquared = 0.00390625f,
                kClampSquaredScale = 0.5625f, kHalf = 0.4921875f, kLimitScale = 0.84375f, kFeetBelow = 0.53125f,
                kFeetFactor = 0.96875f, kAboveScale = 0.40625f, kSlidePerTime = 3.25f, kBack = 0.0234375f;
constexpr double kBlockedAtStart = 0.0625, kNormalizeFloor = 1.0 / 4096;
constexpr double kNearlyZeroLimit = kBlockedAtStart;   // D(0x22f760) also bounds vector3_is_nearly_zero

// vector3_is_nearly_zero's test of one component.
bool NearlyZero(double x) { return (x < kZero ? -x : x) < kNearlyZeroLimit; }
// The sum stays in double and is not rounded here. Where the routine hands a squared length to the
// square root as a float, the caller of this helper must round it itself, as VelocityModel does
// before std::sqrt.
double Dot(const float* a, const float* b) {
    return static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2];
}
// vector3_length_normalize as its description gives it.
void NormalizeModel(const float* in, float* out) {
    // The inputs are copied before anything is written, so in and out may be the same array. The
    // result is kOne long rather than 1: (3, 0, 4) gives q = 25 and r = 1.03125 / 5 = 0.20625,
    // hence (0.61875, 0, 0.825). Expected values built on a plain unit vector would be wrong.
    const double x = in[0], y = in[1], z = in[2];
    const double q = static_cast<float>(z * z + (y * y + x * x));
    // A squared length below 1/4096, that is a length below 1/64, yields the zero vector instead
    // of a huge reciprocal. A NaN fails the comparison and goes on through the division.
    if (q < kNormalizeFloor) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    // x and y are multiplied by the reciprocal rounded to float, z by the unrounded one. The
    // difference can reach the last bit, and since results are compared as words, the two factors
    // must not be merged.
    const double r = kOne / std::sqrt(q);
    const double rf = static_cast<float>(r);
    out[0] = static_cast<float>(x * rf);
    out[1] = static_cast<float>(y * rf);
    out[2] = static_cast<float>(z * r);
}

// ---------------------------------------------------------------------------
// The velocity update's model

struct VelocityCase {
    // One input set, spread over arguments and memory by PlaceVelocity and RunVelocity: v, a,
    // speed_scale, max_acceleration, weight, share and flagged live in the actor, zone in the zone
    // actor, and dir, dt, vmax, k, damping, braking and zone_force are passed as arguments.
    float v[3], a[3], dir[3];
    float dt, vmax, k;
    int32_t damping;
    uint32_t braking, zone_force;
    float max_acceleration, speed_scale, weight, share, zone[3];
    bool is3428, flagged;
};
// Bits, because one update can take a branch in its first phase and another at the final limit:
// braking followed by the plain limit gives 1 | 8 = 9. kBraked and kClamped exclude each other, as
// do the two limits.
enum : int { kBraked = 1, kClamped = 2, kFlaggedLimit = 4, kPlainLimit = 8 };
struct VelocityOutcome {
    float v[3], a[3];
    int branches, sqrt_calls, normalize_calls;
};

// Works in the routine's order: brake or steer, then friction and acceleration, then the zone's
// force, then the speed limit. The casts to float mark the places where a value is stored in
// single precision; moving or dropping one can change the last bit, and the tests compare bits.
// The outcome also counts square roots and normalisations, which the fakes record.
VelocityOutcome VelocityModel(const VelocityCase& c) {
    VelocityOutcome o{};
    float* v = o.v;
    float* a = o.a;
    for (int i = 0; i < 3; ++i) v[i] = c.v[i], a[i] = c.a[i];
    const double k = c.k, damping = c.damping, dt = c.dt;
    // The larger of k and the integer damping argument, used as the rate for braking and steering.
    // With k = 0.75 and damping = 1 it is 1; with damping = 0 it is k itself, though friction
    // further down then vanishes.
    const double m = static_cast<float>(damping < k ? k : damping);
    const bool flagged = c.is3428 && c.flagged;
    // Braking needs all three components to equal the image's zero constant, 0.0078125, exactly.
    // An acceleration of true 0.0 does not match and takes the steering branch, which is how a use
    // of the wrong zero would show.
    if (c.braking != 0 && a[0] == kZero && a[1] == kZero && a[2] == kZero) {
        o.branches |= kBraked;
        float start[3] = {v[0], v[1], v[2]}, sum[3] = {0, 0, 0};
        // One sub-step takes 2 * v * by * m off the velocity, then adds v * by / dt to the sum,
        // provided v still points along the starting velocity. The sum is thus a time-weighted
        // mean of the velocities passed through, and sub-steps in which the velocity has turned
        // round add nothing.
        auto step = [&](double by) {
            for (int i = 0; i < 3; ++i) {
                const float scaled = static_cast<float>(2.0 * v[i] * by);
                v[i] = static_cast<float>(v[i] - static_cast<float>(scaled * m));
            }
            if (Dot(start, v) > kZero)
                for (int i = 0; i < 3; ++i) sum[i] = static_cast<float>(sum[i] + v[i] * by * (kOne / dt));
        };
        double left = dt;
        // Full sub-steps run while more than one is left, and the remainder gets its own. For dt =
        // 0.05 there are two of about 0.0167 and a last one of about 0.0166. With dt equal to
        // kBrakeStep the strict comparison skips the loop and the whole time goes to the final
        // call.
        while (left > kBrakeStep) {
            step(kBrakeStep);
            left -= kBrakeStep;
        }
        step(left);
        // The mean replaces the velocity, so the last sub-step's value is discarded. It is then
        // cleared if it no longer points along the start by at least kZero, or if its squared
        // length is below 0.00390625, a speed of 0.0625. A start of zero also ends here, since its
        // dot product is 0.
        for (int i = 0; i < 3; ++i) v[i] = sum[i];
        if (Dot(start, sum) < kZero || Dot(sum, sum) < kKeptSpeedSquared) v[0] = v[1] = v[2] = 0.0f;
    } else {
        ++o.sqrt_calls;
        const double speed = std::sqrt(static_cast<double>(static_cast<float>(Dot(v, v))));
        const double most = c.max_acceleration;
        // A flagged actor is clamped earlier and harder. With most = 12 the limit on the squared
        // acceleration is 144 * 0.5625 = 81, so anything above 9 is clamped, and to dir * 12 *
        // 0.4921875 = 5.90625 * dir. Otherwise the limit is 12 and the result dir * 12. The new
        // direction is dir, not that of the old acceleration, so a zero dir leaves no
        // acceleration.
        if (flagged ? most * most * kClampSquaredScale < Dot(a, a) : most * most < Dot(a, a)) {
            o.branches |= kClamped;
            for (int i = 0; i < 3; ++i)
                a[i] = flagged ? static_cast<float>(static_cast<float>(c.dir[i] * most) * static_cast<double>(kHalf))
                               : static_cast<float>(c.dir[i] * most);
        }
        // Turns the velocity towards dir while aiming at the present speed. With v = (3, 4, 0),
        // dir = (1, 0, 0), m = 1 and dt = 0.05, the speed is 5 and v becomes (3.1, 3.8, 0). The
        // speed is taken once before the loop; reading it from a half-updated v would skew the
        // later components.
        for (int i = 0; i < 3; ++i) {
            const float pulled = static_cast<float>((v[i] - c.dir[i] * speed) * dt);
            v[i] = static_cast<float>(v[i] - static_cast<float>(pulled * m));
        }
    }
    // Friction is the product of k, damping and dt, so a damping of 0 removes it. With k = 0.75,
    // damping = 1 and dt = 0.05 the factor is 1.03125 - 0.0375 = 0.99375. This runs after braking
    // too, so a velocity that braking cleared still ends as kZero * dt.
    const double keep = kOne - k * (damping * dt);
    for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(v[i] * keep + a[i] * dt);
    double vmax = c.vmax;
    if (!c.is3428) vmax = static_cast<float>(vmax * c.speed_scale);
    if (c.zone_force != 0) {
        // The zone's push is reduced by share over weight. With weight 2 and share 0.5 the factor
        // is 1.03125 - 0.25 = 0.78125, so a zone z of -9.5 over 0.05 adds about -0.371. The weight
        // divides, so the cases keep it above 0.
        const double share = kOne - static_cast<double>(c.share) / c.weight;
        for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(v[i] + c.zone[i] * dt * share);
    }
    const double squared = Dot(v, v);
    // Flagged actors are limited from 0.84375 * vmax upwards, and gradually: the speed falls by
    // the factor kOne - 2 * m * dt but not below that bound. With vmax = 2, speed 4, m = 1 and dt
    // = 0.05, slowed is 3.725 and the bound 1.6875, so new_speed is 3.725. As the bound is below
    // vmax, a flagged actor over vmax has been handled here and does not reach the plain limit.
    if (flagged && static_cast<double>(kLimitScale) * kLimitScale * (vmax * vmax) < squared) {
        o.branches |= kFlaggedLimit;
        ++o.sqrt_calls;
        const double speed = std::sqrt(static_cast<double>(static_cast<float>(squared)));
        const double slowed = speed * (kOne - 2.0 * m * dt), floor = kLimitScale * vmax;
        const double new_speed = floor < slowed ? slowed : floor;
        for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(v[i] * (kOne / speed) * new_speed);
    } else if (vmax * vmax < squared) {
        // The plain limit drops straight to vmax along the same direction. NormalizeModel returns
        // a vector kOne long, so under these constants the final speed is 1.03125 * vmax.
        o.branches |= kPlainLimit;
        ++o.normalize_calls;
        float unit[3];
        NormalizeModel(v, unit);
        for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(unit[i] * vmax);
    }
    return o;
}

// Common ground for the file's fixtures: an actor, a zone, class chains and a level whose two
// virtual routines are scripted. The fakes append what they receive to the vectors below, and the
// tests clear those vectors between calls where they count entries. Derived fixtures call this
// SetUp first and then add their own fakes.
class MovementStepsTest : public MovementFixture {
protected:
    void SetUp() override {
        MovementFixture::SetUp();
        // Each constant is written where the guest code reads it, so routine and model share one
        // value. Because they are all unlike the round numbers one would expect, a routine that
        // reads the wrong address gives a different result. A new constant needs both a definition
        // above and a write here.
        WriteFloat(0x22f1d4, kOne);
        WriteFloat(0x22a038, kZero);
        WriteFloat(0x24fe28, kBrakeStep);
        WriteFloat(0x23e390, kKeptSpeedSquared);
        WriteFloat(0x24fe24, kClampSquaredScale);
        WriteFloat(0x22f334, kHalf);
        WriteFloat(0x24fe20, kLimitScale);
        WriteDouble(0x22f760, kBlockedAtStart);
        WriteFloat(0x22f440, kFeetBelow);
        WriteFloat(0x24d1c8, kFeetFactor);
        WriteFloat(0x23d0a8, kAboveScale);
        WriteFloat(0x297f18, kSlidePerTime);
        WriteFloat(0x246a64, kBack);
        // Six of these are the texts that GuardFuncletsNameTheirRoutines expects, and 0x24ff58 is
        // the format the terrain probe passes to its log call.
        for (uint32_t text : {0x24ff58u, 0x229994u, 0x24fdf8u, 0x24ffb4u, 0x24fe54u, 0x24ff28u, 0x24ff00u, 0x24ff9cu})
            WriteText(text, "t");

        // The size covers the furthest field used, three words at +3372. SteerTest::Snapshot reads
        // the same 3600 bytes, so the two numbers have to change together.
        actor = AllocData(3600);
        zone = AllocData(1216);
        // Class chains: actor3428 below a derived class, and an unrelated chain.
        klass3428 = AllocData(64);
        derived3428 = AllocData(64);
        other_class = AllocData(64);
        const uint32_t other_parent = AllocData(64);
        // A class record's parent link (+40) is 0 at the root, where the chain's walk ends.
        for (uint32_t k : {klass3428, other_parent}) WriteWords(k + 40, {0});
        // The actor's own class is not klass3428 but one derived from it, so the class test has to
        // follow a parent link before it finds a match. other_class ends at its parent without
        // meeting klass3428.
        WriteWords(derived3428 + 40, {klass3428});
        WriteWords(other_class + 40, {other_parent});
        WriteWords(kClassGlobal3428, {klass3428});
        WriteWords(actor + 36, {derived3428});

        level = AllocData(256);
        const uint32_t level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        model = AllocData(2048);
        WriteWords(level + 140, {model});
        WriteWords(actor + 508, {level});
        // Stands in for the level's move. The arguments are the actor, the delta in three words,
        // the rotation in three, the result record and five more words. The record is copied
        // before the scripted outcome is written, so hit_on_entry shows what the routine left in
        // it. The 0x140 pushed on `order` is just a label for a move.
        WriteWords(level_vtable + 140, {FakeAt(Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, level);
                       moves.push_back({a, ReadWords(a[7], 11), Guard(c)});
                       order.push_back(0x140);
                       if (move_applies)
                           for (uint32_t i = 0; i < 3; ++i)
                               WriteGuestU32(actor + 620 + 4 * i,
                                             W(static_cast<float>(static_cast<double>(F(ReadGuestU32(actor + 620 + 4 * i))) +
                                                                  F(a[1 + i]))));
                       // Outcomes are used up from the front, one for each move: the actor goes to
                       // +4 of the record, the normal to +20 and the time to +36. With the list
                       // empty the record stays as the routine prepared it.
                       if (!move_outcomes.empty()) {
                           const MoveOutcome o = move_outcomes.front();
                           move_outcomes.erase(move_outcomes.begin());
                           WriteWords(a[7] + 20, {W(o.normal[0]), W(o.normal[1]), W(o.normal[2])});
                           WriteWords(a[7] + 36, {W(o.time)});
                           WriteWords(a[7] + 4, {o.actor});
                       }
                       // The return value numbers the move, so a test can tell which move's result
                       // a routine handed back.
                       return 0xA000u + static_cast<uint32_t>(moves.size());
                   }))});
        // The line check receives its result record first and a pointer to the end point third. It
        // fills in a normal and a time whether or not the time means a hit, so a routine that
        // copies the normal without testing the time is caught.
        WriteWords(level_vtable + 192, {FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, level);
                       line_checks.push_back({a, ReadWords(a[2], 3), ReadWords(a[0], 11)});
                       WriteWords(a[0] + 36, {W(line_time)});
                       WriteWords(a[0] + 20, {W(-0.375f), W(0.625f), W(0.6875f)});
                       return 0u;
                   }))});

        FakeMany({
            {kSqrt,
             [this](GuestContext* c) {
                 // The argument's bits are kept, since tests compare the exact float that was
                 // passed. The result goes on the x87 stack, and esp rises by the return address
                 // alone, leaving the argument for the caller to remove.
                 sqrt_args.push_back(ReadGuestU32(c->esp + 4));
                 sqrt_guards.push_back(Guard(c));
                 guest::FpuPush(c, std::sqrt(static_cast<double>(F(ReadGuestU32(c->esp + 4)))));
                 c->esp += 4;
             }},
            {kNormalize, Stdcall(1,
                                 [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                     float in[3], out[3];
                                     for (uint32_t i = 0; i < 3; ++i) in[i] = F(ReadGuestU32(c->ecx + 4 * i));
                                     // The entry holds the source address, the destination address
                                     // and the three input words, in that order; tests index it by
                                     // position. The input is read in full before the result is
                                     // written, so normalising in place works.
                                     normalizes.push_back({c->ecx, a[0], W(in[0]), W(in[1]), W(in[2])});
                                     NormalizeModel(in, out);
                                     WriteWords(a[0], {W(out[0]), W(out[1]), W(out[2])});
                                     return a[0];
                                 })},
            {kNearlyZeroF, Stdcall(0,
                                   [](GuestContext* c, const std::vector<uint32_t>&) {
                                       // True for a vector whose three components equal kZero
                                       // exactly. Written as a negated equality, so a NaN
                                       // component answers 0. The fake after this one accepts a
                                       // band of values instead, and the two must not be swapped.
                                       for (uint32_t i = 0; i < 3; ++i)
                                           if (!(F(ReadGuestU32(c->ecx + 4 * i)) == kZero)) return 0u;
                                       return 1u;
                                   })},
            {kNearlyZero, Stdcall(0,
                                  [](GuestContext* c, const std::vector<uint32_t>&) {
                                      for (uint32_t i = 0; i < 3; ++i)
                                          if (!NearlyZero(F(ReadGuestU32(c->ecx + 4 * i)))) return 0u;
                                      return 1u;
                                  })},
            {kRegister3428, Cdecl(1,
                                  [this](GuestContext*, const std::vector<uint32_t>& a) {
                                      EXPECT_EQ(a[0], 0x230498u);
                                      ++registrations;
                                      // The test decides what registration yields. With
                                      // registered_class at 0 the class global stays 0, and the
                                      // next class test registers again.
                                      return registered_class;
                                  })},
            {kLink3428, Cdecl(0,
                              [this](GuestContext*, const std::vector<uint32_t>&) {
                                  ++links;
                                  return 0u;
                              })},
            {kFlag40, Stdcall(3,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  EXPECT_EQ(c->ecx, actor);
                                  EXPECT_EQ(a, (std::vector<uint32_t>{0, 0, 0}));
                                  order.push_back(kFlag40);
                                  return 0u;
                              })},
            {kEvent624, Stdcall(4,
                                [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                    EXPECT_EQ(c->ecx, actor);
                                    events.push_back(a);
                                    order.push_back(kEvent624);
                                    return 0u;
                                })},
            {kVectorsAdjust, Stdcall(5,
                                     [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                         // Each entry has 17 words: the five arguments, then three
                                         // words read through each of the first four, which are
                                         // pointers. Direction, slide, second normal and first
                                         // normal thus begin at 5, 8, 11 and 14. They are copied
                                         // before the slide is altered below, so they show the
                                         // values on entry.
                                         std::vector<uint32_t> seen = a;
                                         for (uint32_t p = 0; p < 4; ++p)
                                             for (uint32_t w : ReadWords(a[p], 3)) seen.push_back(w);
                                         adjusts.push_back(seen);
                                         order.push_back(kVectorsAdjust);
                                         (void)c;
                                         // Bends the slide in place, recognisably.
                                         for (uint32_t i = 0; i < 3; ++i)
                                             WriteGuestU32(a[1] + 4 * i, W(F(ReadGuestU32(a[1] + 4 * i)) * 0.5f + 0.25f));
                                         return 0u;
                                     })},
        });
    }

    void PlaceVelocity(const VelocityCase& c) {
        for (uint32_t i = 0; i < 3; ++i) {
            WriteGuestU32(actor + 684 + 4 * i, W(c.v[i]));
            WriteGuestU32(actor + 708 + 4 * i, W(c.a[i]));
            WriteGuestU32(zone + 1084 + 4 * i, W(c.zone[i]));
        }
        WriteWords(actor + 36, {c.is3428 ? derived3428 : other_class});
        // The two bytes differ in bit 0x10 alone, the bit the model calls flagged. The other bits
        // are a mixture, so a test of the wrong bit would not follow the case.
        WriteGuestU8(actor + 1092, c.flagged ? 0xD5 : 0xC5);
        WriteWords(actor + 1204, {W(c.speed_scale)});
        WriteWords(actor + 1228, {W(c.max_acceleration)});
        WriteWords(actor + 1020, {W(c.weight), W(c.share)});
        WriteWords(actor + 540, {zone});
    }
    void RunVelocity(const VelocityCase& c) {
        PlaceVelocity(c);
        sqrt_args.clear();
        normalizes.clear();
        // The routine returns nothing on the x87 stack, so its top must be where it was. A leaked
        // or surplus pop would otherwise show up only in a later call. sqrt_guards is not cleared
        // here; a test that reads it clears it first.
        const uint32_t top = ctx.top;
        CallThiscall(kUpdateVelocity, actor,
                     {W(c.dir[0]), W(c.dir[1]), W(c.dir[2]), W(c.dt), W(c.vmax), W(c.k),
                      static_cast<uint32_t>(c.damping), c.braking, c.zone_force});
        EXPECT_EQ(ctx.top, top) << "x87 stack";
    }
    std::vector<uint32_t> Words(uint32_t address, size_t n) { return ReadWords(address, n); }
    // Floats are turned into their bit patterns, which makes comparisons exact: -0 differs from 0,
    // and a NaN equals the same NaN.
    std::vector<uint32_t> Words(const float* v) { return {W(v[0]), W(v[1]), W(v[2])}; }

    struct MoveCall {
        std::vector<uint32_t> args, hit_on_entry;
        Registration guard;
    };
    struct MoveOutcome {
        float time;
        float normal[3];
        uint32_t actor;
    };
    struct LineCheck {
        std::vector<uint32_t> args, end, result_on_entry;
    };

    uint32_t actor = 0, klass3428 = 0, derived3428 = 0, other_class = 0, level = 0, model = 0;
    uint32_t zone = 0;
    uint32_t registered_class = 0;
    int registrations = 0, links = 0;
    // Off by default, so the actor's location stays fixed while moves are counted. Routines that
    // read the location after the move, as the one under KeepInsideTest does, need it switched on.
    bool move_applies = false;
    float line_time = kOne;
    std::vector<MoveCall> moves;
    std::vector<MoveOutcome> move_outcomes;
    std::vector<LineCheck> line_checks;
    std::vector<uint32_t> sqrt_args, order;
    std::vector<Registration> sqrt_guards;
    std::vector<std::vector<uint32_t>> normalizes, events, adjusts;
};

// ---------------------------------------------------------------------------
// Velocity update

TEST_F(MovementStepsTest, VelocityUpdateFollowsItsRulesOnRandomInputs) {
    std::mt19937 rng(0xd1520);
    // dir is drawn from -1.2 to 1.2 per component and is deliberately not a unit vector, so a
    // routine that normalised it would be noticed. Time steps reach 0.09, which makes five full
    // braking sub-steps and a remainder.
    std::uniform_real_distribution<float> speed(-20.0f, 20.0f), accel(-40.0f, 40.0f), unit(-1.2f, 1.2f),
        step(0.001f, 0.09f), limit(0.25f, 30.0f), friction(0.0f, 3.0f), most(0.5f, 45.0f), scale(0.0f, 2.0f),
        weight(0.5f, 4.0f), share(0.0f, 3.0f), force(-25.0f, 25.0f);
    std::map<int, int> seen;
    for (int n = 0; n < 4000; ++n) {
        VelocityCase c{};
        for (int i = 0; i < 3; ++i) {
            c.v[i] = speed(rng);
            // Random values would practically never hit kZero, so every third case is set to it.
            // Three in four of those also have braking on, which gives about 1000 braked cases out
            // of 4000.
            c.a[i] = n % 3 == 0 ? kZero : accel(rng);
            c.dir[i] = unit(rng);
            c.zone[i] = force(rng);
        }
        c.dt = step(rng);
        c.vmax = limit(rng);
        c.k = friction(rng);
        c.damping = static_cast<int32_t>(rng() % 3);
        // 0x100 is non-zero but has an empty low byte, so a routine that tests the byte instead of
        // the whole word would fail to brake.
        c.braking = rng() % 4 == 0 ? 0 : 0x100;
        c.zone_force = rng() % 2 == 0 ? 0 : 0x10;
        c.max_acceleration = most(rng);
        c.speed_scale = scale(rng);
        c.weight = weight(rng);
        c.share = share(rng);
        c.is3428 = rng() % 2 == 0;
        c.flagged = rng() % 2 == 0;
        // These words lie between velocity at +684 and acceleration at +708. The marks prove that
        // neither write runs over into the field beside it.
        WriteWords(actor + 696, {0x69600001, 0x70000002, 0x70400003});
        RunVelocity(c);
        const VelocityOutcome want = VelocityModel(c);
        ++seen[want.branches];
        ASSERT_EQ(Words(actor + 696, 3), (std::vector<uint32_t>{0x69600001, 0x70000002, 0x70400003})) << n;
        ASSERT_EQ(Words(actor + 684, 3), Words(want.v)) << n;
        ASSERT_EQ(Words(actor + 708, 3), Words(want.a)) << n;
        ASSERT_EQ(sqrt_args.size(), static_cast<size_t>(want.sqrt_calls)) << n;
        ASSERT_EQ(normalizes.size(), static_cast<size_t>(want.normalize_calls)) << n;
        if (want.normalize_calls) EXPECT_EQ(normalizes[0][0], actor + 684);
    }
    // Every branch and the combinations that matter were taken.
    int braked = 0, clamped = 0, flagged = 0, plain = 0;
    for (auto [branches, count] : seen) {
        braked += branches & kBraked ? count : 0;
        clamped += branches & kClamped ? count : 0;
        flagged += branches & kFlaggedLimit ? count : 0;
        plain += branches & kPlainLimit ? count : 0;
    }
    // Without these minimums a change to the ranges above could leave a branch untested while the
    // comparisons still passed. The last two ask for combinations of a first phase and a limit.
    EXPECT_GT(braked, 300);
    EXPECT_GT(clamped, 300);
    EXPECT_GT(flagged, 100);
    EXPECT_GT(plain, 300);
    EXPECT_GT(seen[kBraked | kPlainLimit], 20);
    EXPECT_GT(seen[kClamped | kFlaggedLimit], 20);
}

TEST_F(MovementStepsTest, VelocityUpdateEdgeRows) {
    // The base case brakes: braking is set and the acceleration is at kZero. Each row changes what
    // it names, so a row that wants the steering branch must either switch braking off or move a
    // component of the acceleration.
    const VelocityCase base{{3.5f, -2.25f, 1.5f}, {kZero, kZero, kZero}, {0.6f, 0.0f, -0.8f}, 0.05f, 30.0f, 0.75f,
                            1, 1, 0, 12.0f, 1.5f, 2.0f, 0.5f, {0.0f, 0.0f, -9.5f}, false, false};
    struct Row {
        const char* name;
        VelocityCase c;
    };
    std::vector<Row> rows;
    auto row = [&](const char* name, auto change) {
        VelocityCase c = base;
        change(c);
        rows.push_back({name, c});
    };
    row("braking, dt one sub-step exactly", [](VelocityCase& c) { c.dt = kBrakeStep; });
    row("braking, dt below a sub-step", [](VelocityCase& c) { c.dt = 0.0078125f; });
    row("braking from zero velocity", [](VelocityCase& c) { c.v[0] = c.v[1] = c.v[2] = 0.0f; });
    // With m = 40 a full sub-step multiplies the velocity by 1 - 2 * 40 * 0.01671, about -0.34, so
    // it swings from side to side. Of the four sub-steps only the second points along the start,
    // and only it enters the sum.
    row("braking that reverses the velocity", [](VelocityCase& c) { c.k = 40.0f, c.dt = 0.0625f; });
    row("braking below the kept speed", [](VelocityCase& c) { c.v[0] = 0.05f, c.v[1] = c.v[2] = 0.0f, c.dt = 0.03f; });
    row("zero acceleration without braking", [](VelocityCase& c) { c.braking = 0; });
    row("one component off the zero point", [](VelocityCase& c) { c.a[2] = 0.0f; });
    row("clamp with dir zero", [](VelocityCase& c) {
        c.a[0] = 30.0f, c.braking = 0, c.dir[0] = c.dir[1] = c.dir[2] = 0.0f;
    });
    row("flagged clamp", [](VelocityCase& c) { c.a[0] = 30.0f, c.is3428 = c.flagged = true; });
    row("argument 7 = 0", [](VelocityCase& c) { c.damping = 0, c.a[1] = 2.0f; });
    row("argument 7 above k", [](VelocityCase& c) { c.damping = 2, c.k = 0.5f, c.a[1] = 2.0f; });
    row("+1204 = 0 limits to speed 0", [](VelocityCase& c) { c.speed_scale = 0.0f, c.a[1] = 2.0f; });
    row("actor3428 keeps vmax", [](VelocityCase& c) { c.is3428 = true, c.vmax = 2.0f, c.speed_scale = 0.0f; });
    row("flagged limit above c", [](VelocityCase& c) {
        c.is3428 = c.flagged = true, c.vmax = 1.0f, c.a[0] = 1.0f, c.k = 3.0f;
    });
    row("flagged limit down to c", [](VelocityCase& c) {
        c.is3428 = c.flagged = true, c.vmax = 2.0f, c.a[0] = 1.0f, c.k = 0.25f;
    });
    row("flagged, over vmax but not over c", [](VelocityCase& c) {
        c.is3428 = c.flagged = true, c.vmax = 4.25f, c.a[0] = 1.0f;
    });
    row("zone force", [](VelocityCase& c) { c.zone_force = 1, c.a[0] = 1.0f; });
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RunVelocity(r.c);
        const VelocityOutcome want = VelocityModel(r.c);
        EXPECT_EQ(Words(actor + 684, 3), Words(want.v));
        EXPECT_EQ(Words(actor + 708, 3), Words(want.a));
        EXPECT_EQ(sqrt_args.size(), static_cast<size_t>(want.sqrt_calls));
        EXPECT_EQ(normalizes.size(), static_cast<size_t>(want.normalize_calls));
    }
    // Braking from zero velocity accumulates nothing: v is zero before the integration.
    VelocityCase still = base;
    still.v[0] = still.v[1] = still.v[2] = 0.0f;
    RunVelocity(still);
    // With the velocity cleared, what remains is the acceleration, still at kZero, times dt.
    EXPECT_EQ(F(ReadGuestU32(actor + 692)), static_cast<float>(static_cast<double>(kZero) * 0.05f));
    // Braking below the kept speed, and a sub-step whose P . v is exactly the zero point,
    // which adds nothing to S (so P . S is below it): v is zero before the integration.
    VelocityCase slow = base;
    slow.v[0] = 0.05f, slow.v[1] = slow.v[2] = 0.0f, slow.dt = 0.03f;
    VelocityCase level = base;
    // dt is shorter than a sub-step, so there is one. It takes 2 * 0.125 * 0.015625 * 16 = 0.0625
    // off the velocity, leaving 0.0625, and 0.125 * 0.0625 is 0.0078125, exactly kZero. These
    // values are all exact in binary, and changing one loses the equality.
    level.v[0] = 0.125f, level.v[1] = level.v[2] = 0.0f, level.dt = 0.015625f, level.k = 16.0f, level.damping = 0;
    for (const VelocityCase& c : {slow, level}) {
        RunVelocity(c);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(F(ReadGuestU32(actor + 684 + 4 * i)), static_cast<float>(static_cast<double>(kZero) * c.dt));
    }
    // A clamp with dir zero leaves the acceleration zero.
    VelocityCase clamp = base;
    clamp.a[0] = 30.0f, clamp.braking = 0, clamp.dir[0] = clamp.dir[1] = clamp.dir[2] = 0.0f;
    RunVelocity(clamp);
    EXPECT_EQ(Words(actor + 708, 3), (std::vector<uint32_t>{0, 0, 0}));
    // +1204 = 0: the speed is 0.
    VelocityCase stop = base;
    stop.speed_scale = 0.0f, stop.a[1] = 2.0f;
    RunVelocity(stop);
    // Compared as floats and not as words: a negative component times a limit of 0 gives -0, whose
    // bits differ from those of 0.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(F(ReadGuestU32(actor + 684 + 4 * i)), 0.0f);
    // The flagged limit and the plain limit never both run.
    VelocityCase fast = base;
    fast.is3428 = fast.flagged = true, fast.vmax = 1.0f, fast.a[0] = 1.0f;
    RunVelocity(fast);
    EXPECT_EQ(sqrt_args.size(), 2u);   // the steering phase's and the flagged limit's
    EXPECT_TRUE(normalizes.empty());
}

// A speed exactly at vmax is left alone; one ulp less is limited.
TEST_F(MovementStepsTest, VelocityAtTheLimitIsKept) {
    for (bool below : {false, true}) {
        // From rest, half a second of (6, 8, 0) gives (3, 4, 0), whose squared length is 25. With
        // vmax = 5 the strict comparison 25 < 25 fails and nothing is normalised.
        VelocityCase c{{0, 0, 0}, {6.0f, 8.0f, 0.0f}, {0, 0, 0}, 0.5f, 5.0f, 0.0f, 0, 0, 0, 100.0f, 1.0f,
                       1.0f, 0.0f, {0, 0, 0}, false, false};
        if (below) c.vmax = std::nextafter(5.0f, 0.0f);
        RunVelocity(c);
        EXPECT_EQ(normalizes.size(), below ? 1u : 0u);
        if (!below) EXPECT_EQ(Words(actor + 684, 3), (std::vector<uint32_t>{W(3.0f), W(4.0f), 0}));
        EXPECT_EQ(Words(actor + 684, 3), Words(VelocityModel(c).v));
    }
}

// The class is registered and linked at the first test when its global is 0, and again
// at the second when the registration left it 0 (a class of 0 then holds for the actor).
TEST_F(MovementStepsTest, VelocityClassTestRegistersOnFirstUse) {
    VelocityCase c{{1.0f, 2.0f, 3.0f}, {2.0f, 0.0f, 0.0f}, {1, 0, 0}, 0.05f, 30.0f, 0.5f, 1, 0, 0, 40.0f, 0.5f,
                   1.0f, 0.0f, {0, 0, 0}, false, false};
    // `record` merely selects what the registration returns. A class of 0 is found at the end of
    // any parent chain, since the root's link is 0, so the actor then counts as actor3428 although
    // its own chain does not contain that class.
    for (uint32_t record : {0u, 0x3428u}) {
        registrations = links = 0;
        registered_class = record == 0 ? 0 : klass3428;
        WriteWords(kClassGlobal3428, {0});
        RunVelocity(c);
        EXPECT_EQ(registrations, record == 0 ? 2 : 1);
        EXPECT_EQ(links, record == 0 ? 2 : 1);
        VelocityCase as_model = c;
        as_model.is3428 = record == 0;   // the other chain does not hold actor3428
        EXPECT_EQ(Words(actor + 684, 3), Words(VelocityModel(as_model).v));
    }
    WriteWords(kClassGlobal3428, {klass3428});
}

// ---------------------------------------------------------------------------
// Moving with one slide

namespace {
struct SlideModel {
    float slide[3];
    bool forward;
};
// Removes the part of delta along the normal and scales the rest by the time left. For delta (4.5,
// -1.25, 0.75), normal (-0.8, 0, 0.6) and t = 0.25, d is -3.15, the rest is (1.98, -1.25, 2.64),
// and times 0.78125 the slide is about (1.547, -0.977, 2.063).
SlideModel ModelSlide(const float* delta, const float* n, float t) {
    SlideModel s{};
    // Added in the order z, y, x. The order can affect the rounding of the sum, so it is part of
    // what the model reproduces.
    const double d = static_cast<double>(n[2]) * delta[2] + static_cast<double>(n[1]) * delta[1] +
                     static_cast<double>(n[0]) * delta[0];
    const float remain = static_cast<float>(static_cast<double>(kOne) - t);
    for (int i = 0; i < 3; ++i) {
        const float along = static_cast<float>(n[i] * d);
        const float off = static_cast<float>(static_cast<double>(delta[i]) - along);
        s.slide[i] = static_cast<float>(static_cast<double>(off) * remain);
    }
    // A slide counts as forward when its dot product with delta reaches kZero, equality included.
    // A tiny slide fails this even if it points the right way, which is why a hit just short of
    // kOne leads to no second move.
    s.forward = Dot(delta, s.slide) >= kZero;
    return s;
}
}  // namespace

TEST_F(MovementStepsTest, FinishStepMovesAndSlidesAtMostTwice) {
    const float delta[3] = {4.5f, -1.25f, 0.75f};
    const float wall[3] = {-0.8f, 0.0f, 0.6f}, second[3] = {0.0f, 0.96f, -0.28f};
    const float length = std::sqrt(22.375f);   // |delta|: a normal along delta leaves no slide
    constexpr uint32_t kWallActor = 0xAC7001, kSecondActor = 0xAC7002;
    WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
    // A mode other than 16, so the extra call made in that mode stays out of these rows.
    WriteGuestU8(actor + 452, 3);
    struct Row {
        const char* name;
        std::vector<MoveOutcome> outcomes;
        size_t moves;
        bool event;
    };
    // A hit is a time below kOne, so a NaN counts as not blocked. The row with two hits scripts
    // two outcomes for three moves: the third move's result is not followed up.
    const std::vector<Row> rows = {
        {"not blocked: time one", {{kOne, {0, 0, 0}, 0}}, 1, false},
        {"not blocked: time NaN", {{std::nanf(""), {0, 0, 0}, 0}}, 1, false},
        {"blocked, the slide free", {{0.25f, {wall[0], wall[1], wall[2]}, kWallActor}, {kOne, {0, 0, 0}, 0}}, 2,
         false},
        // Blocked just below one: the rest to slide is too short to lead anywhere.
        {"blocked just below one", {{std::nextafter(kOne, 0.0f), {wall[0], wall[1], wall[2]}, kWallActor}}, 1, false},
        {"blocked twice",
         {{0.25f, {wall[0], wall[1], wall[2]}, kWallActor}, {0.5f, {second[0], second[1], second[2]}, kSecondActor}},
         3,
         true},
        {"a slide that leads nowhere", {{0.25f, {delta[0] / length, delta[1] / length, delta[2] / length}, kWallActor}},
         1,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        moves.clear();
        events.clear();
        adjusts.clear();
        normalizes.clear();
        move_outcomes = row.outcomes;
        // The value handed back is the first move's, even when a second and third move follow.
        EXPECT_EQ(CallThiscall(kFinishStep, actor, {W(delta[0]), W(delta[1]), W(delta[2])}), 0xA001u);
        ASSERT_EQ(moves.size(), row.moves);
        // Every move: the actor, its rotation, the one result record, five zeros.
        for (const MoveCall& m : moves) {
            EXPECT_EQ(m.args[0], actor);
            EXPECT_EQ((std::vector<uint32_t>(m.args.begin() + 4, m.args.begin() + 7)),
                      (std::vector<uint32_t>{0x1111, 0x2222, 0x3333}));
            EXPECT_EQ(m.args[7], moves[0].args[7]);
            EXPECT_EQ((std::vector<uint32_t>(m.args.begin() + 8, m.args.end())), (std::vector<uint32_t>(5, 0)));
        }
        EXPECT_EQ((std::vector<uint32_t>(moves[0].args.begin() + 1, moves[0].args.begin() + 4)), Words(delta));
        // A fresh record is zero except for a time of literal 1.0 at +36 and -1 at +40. That 1.0
        // is below kOne, 1.03125, in this test image, so a first move with no scripted outcome
        // would read as a hit.
        EXPECT_EQ(moves[0].hit_on_entry, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
        if (row.moves >= 2) {
            const MoveOutcome& first = row.outcomes[0];
            const SlideModel want = ModelSlide(delta, first.normal, first.time);
            EXPECT_TRUE(want.forward);
            EXPECT_EQ((std::vector<uint32_t>(moves[1].args.begin() + 1, moves[1].args.begin() + 4)), Words(want.slide));
            ASSERT_EQ(normalizes.size(), 1u);
            EXPECT_EQ((std::vector<uint32_t>(normalizes[0].begin() + 2, normalizes[0].end())), Words(delta));
        } else if (row.outcomes[0].time < kOne) {
            EXPECT_FALSE(ModelSlide(delta, row.outcomes[0].normal, row.outcomes[0].time).forward);
        }
        ASSERT_EQ(events.size(), row.event ? 1u : 0u);
        ASSERT_EQ(adjusts.size(), row.event ? 1u : 0u);
        if (row.event) {
            EXPECT_EQ(events[0], (std::vector<uint32_t>{W(second[0]), W(second[1]), W(second[2]), kSecondActor}));
            const SlideModel want = ModelSlide(delta, wall, 0.25f);
            float unit[3];
            NormalizeModel(delta, unit);
            const std::vector<uint32_t>& a = adjusts[0];
            EXPECT_EQ(a[0], normalizes[0][1]);                 // dir
            // Pointers into the live frame: the slide lies 12 bytes below the result record, and
            // the second normal is passed as the record's own field. The second move has
            // overwritten the first normal there, so the routine must have copied it beforehand;
            // the comparison with `wall` further down checks that copy.
            EXPECT_EQ(a[1], moves[1].args[7] - 0xc);            // the slide, in the frame
            EXPECT_EQ(a[2], moves[1].args[7] + 20);             // the second normal, in the result
            EXPECT_EQ(a[4], W(0.5f));                            // its time
            EXPECT_EQ((std::vector<uint32_t>(a.begin() + 5, a.begin() + 8)), Words(unit));
            EXPECT_EQ((std::vector<uint32_t>(a.begin() + 8, a.begin() + 11)), Words(want.slide));
            EXPECT_EQ((std::vector<uint32_t>(a.begin() + 11, a.begin() + 14)), Words(second));
            EXPECT_EQ((std::vector<uint32_t>(a.begin() + 14, a.begin() + 17)), Words(wall));
            // The third move takes the slide as bent.
            for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(moves[2].args[1 + i], W(want.slide[i] * 0.5f + 0.25f));
        }
    }
}

TEST_F(MovementStepsTest, FinishStepSlideOnRandomSurfaces) {
    std::mt19937 rng(0xd3920);
    std::uniform_real_distribution<float> part(-6.0f, 6.0f), time(0.0f, 1.0f);
    int slid = 0;
    for (int n = 0; n < 1500; ++n) {
        const float delta[3] = {part(rng), part(rng), part(rng)};
        float normal[3] = {part(rng), part(rng), part(rng)};
        // The source is a temporary copy that lives until the end of this statement. The normals
        // come out kOne long rather than 1, so the slide keeps a small part along the normal; the
        // model does the same.
        NormalizeModel(std::vector<float>{normal[0], normal[1], normal[2]}.data(), normal);
        const float t = time(rng);
        moves.clear();
        move_outcomes = {{t, {normal[0], normal[1], normal[2]}, 0x5}, {kOne, {0, 0, 0}, 0}};
        CallThiscall(kFinishStep, actor, {W(delta[0]), W(delta[1]), W(delta[2])});
        const SlideModel want = ModelSlide(delta, normal, t);
        ASSERT_EQ(moves.size(), want.forward ? 2u : 1u) << n;
        if (want.forward) {
            ++slid;
            ASSERT_EQ((std::vector<uint32_t>(moves[1].args.begin() + 1, moves[1].args.begin() + 4)), Words(want.slide))
                << n;
        }
    }
    EXPECT_GT(slid, 500);
}

// Mode 16 with +394 bit 0 restores the links after the first move, whatever its outcome.
TEST_F(MovementStepsTest, FinishStepModeSixteenDuty) {
    for (uint8_t mode : {16, 15}) {
        // 0x01 has bit 0 alone and 0xFE every bit except it, so the pair shows that no other bit
        // matters. The extra call is expected between the first move and the slide.
        for (uint8_t flags : {0x01, 0xFE}) {
            for (float time : {kOne, 0.25f}) {
                order.clear();
                WriteGuestU8(actor + 452, mode);
                WriteGuestU8(actor + 394, flags);
                move_outcomes = {{time, {0, 0, 1}, 0}, {kOne, {0, 0, 0}, 0}};
                CallThiscall(kFinishStep, actor, {W(1.0f), W(2.0f), W(0.5f)});
                std::vector<uint32_t> want = {0x140};
                if (mode == 16 && flags == 0x01) want.push_back(kFlag40);
                if (time < kOne) want.push_back(0x140);
                EXPECT_EQ(order, want) << int(mode) << " " << int(flags);
            }
        }
    }
}

// The entry at the slide test, on the frame the routine builds: ebp, its locals, the
// guard, ebx, esi, edi; esi = the actor, ah = the comparison's status word.
TEST_F(MovementStepsTest, FinishStepEntryAtTheSlideTest) {
    struct Row {
        uint32_t status;
        bool slides;
    };
    const float delta[3] = {2.0f, 1.0f, -0.5f}, slide[3] = {0.75f, -0.125f, 0.5f};
    // The words carry the x87 condition bits: 0x0100 below, 0x4000 equal, 0x0000 above, 0x4500
    // unordered. Equal and above slide, the others do not, which matches the >= in ModelSlide.
    // 0x0400 checks that the unordered bit suffices alone.
    for (const Row& row : {Row{0x0100, false}, Row{0x4500, false}, Row{0x0400, false}, Row{0x4000, true},
                           Row{0x0000, true}}) {
        moves.clear();
        normalizes.clear();
        move_outcomes = {{kOne, {0, 0, 0}, 0}};
        PrepareCall({W(delta[0]), W(delta[1]), W(delta[2])});
        const uint32_t ret_esp = ctx.esp;
        ctx.esp -= 4;
        WriteWords(ctx.esp, {0xEBEB0003});
        ctx.ebp = ctx.esp;
        const uint32_t chain = ReadGuestU32(kpcr);
        // The exception registration under ebp: the previous head, the handler's address and try
        // state 0. It is linked as the new head in the next statement, because the routine's exit
        // unlinks it and the test later expects the old head back.
        WriteWords(ctx.ebp - 12, {chain, 0x1a2690, 0});
        WriteGuestU32(kpcr, ctx.ebp - 12);
        ctx.esp = ctx.ebp - 12 - 0x60;
        // The result record starts at ebp-0x44, with its normal at +20 and time at +36, and the
        // slide at ebp-0x50, the same 12 bytes apart as in a full call. The word at ebp-0x6c is
        // the first move's return value, which must come back in eax.
        WriteWords(ctx.ebp - 0x44 + 20, {W(-0.6f), W(0.0f), W(0.8f)});
        WriteWords(ctx.ebp - 0x44 + 36, {W(0.5f)});
        WriteWords(ctx.ebp - 0x50, {W(slide[0]), W(slide[1]), W(slide[2])});
        WriteWords(ctx.ebp - 0x6c, {0x5E5E17});
        ctx.esp -= 12;
        WriteWords(ctx.esp, {0xD1D10003, 0x51510003, 0xB0B00003});
        ctx.esi = actor;
        ctx.eax = 0xCCCC0000u | row.status | 0x3800;   // TOP and other bits beside C0, C2, C3
        // Registers the entry has no right to rely on get a recognisable junk value, so reading
        // one would lead to a bad address or a wrong result.
        ctx.ebx = ctx.edi = ctx.ecx = ctx.edx = 0xCCCCCCCC;
        LookupGuestFunction(kFinishCompared)(&ctx);
        EXPECT_EQ(ctx.eax, 0x5E5E17u);
        ASSERT_EQ(moves.size(), row.slides ? 1u : 0u) << std::hex << row.status;
        if (row.slides) {
            EXPECT_EQ((std::vector<uint32_t>(moves[0].args.begin() + 1, moves[0].args.begin() + 4)), Words(slide));
            ASSERT_EQ(normalizes.size(), 1u);
            // The direction is normalised from the delta argument itself, which lies on the stack
            // just above the return address.
            EXPECT_EQ(normalizes[0][0], ret_esp + 4);
        }
        EXPECT_EQ(ctx.esp, ret_esp + 4 + 12);
        EXPECT_EQ(ctx.ebp, 0xEBEB0003u);
        EXPECT_EQ(ctx.ebx, 0xB0B00003u);
        EXPECT_EQ(ctx.esi, 0x51510003u);
        EXPECT_EQ(ctx.edi, 0xD1D10003u);
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
    }
}

// ---------------------------------------------------------------------------
// Surface, terrain and zone probes

TEST_F(MovementStepsTest, SurfaceNormalProbe) {
    WriteWords(actor + 620, {W(10.5f), W(-20.25f), W(30.75f)});
    WriteWords(actor + 988, {W(12.25f), W(44.5f)});
    WriteWords(actor + 1236, {W(18.5f)});
    const float dir[3] = {0.25f, -0.5f, 0.8125f};
    const uint32_t result = AllocData(44);
    // The first three times mean no hit, NaN among them; the last two do. The marks written to
    // +1376 inside the loop must survive the first group, although the fake supplies a normal each
    // time.
    for (float time : {kOne, 1.5f, std::nanf(""), std::nextafter(kOne, 0.0f), 0.0f}) {
        line_checks.clear();
        line_time = time;
        WriteWords(actor + 1376, {0x13760001, 0x13800002, 0x13840003});
        const bool hit = time < kOne;
        EXPECT_EQ(CallThiscall(kProbeNormal, actor, {W(dir[0]), W(dir[1]), W(dir[2]), result}), hit ? 1u : 0u);
        ASSERT_EQ(line_checks.size(), 1u);
        const LineCheck& k = line_checks[0];
        EXPECT_EQ(k.args[0], result);
        EXPECT_EQ(k.args[1], 0u);
        EXPECT_EQ(k.args[3], actor + 620);
        EXPECT_EQ((std::vector<uint32_t>(k.args.begin() + 4, k.args.end())),
                  (std::vector<uint32_t>{6, W(12.25f), W(12.25f), W(44.5f), 0}));
        std::vector<uint32_t> end;
        const float location[3] = {10.5f, -20.25f, 30.75f};
        // The line runs from the location against dir for the length at +1236. With 18.5 the end
        // point is (5.875, -11, 15.71875).
        for (int i = 0; i < 3; ++i) end.push_back(W(static_cast<float>(location[i] - dir[i] * 18.5)));
        EXPECT_EQ(k.end, end);
        EXPECT_EQ(Words(actor + 1376, 3), hit ? (std::vector<uint32_t>{W(-0.375f), W(0.625f), W(0.6875f)})
                                              : (std::vector<uint32_t>{0x13760001, 0x13800002, 0x13840003}));
    }
}

// The register convention: ecx = the move's result, edx = the vector, esi = the actor; the
// caller removes the two stack words. The slide's result record is the frame as it lies.
TEST_F(MovementStepsTest, SlideWhenBlockedAtStart) {
    WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
    const uint32_t result = AllocData(44), way = AllocData(12);
    struct Row {
        const char* name;
        double time;
        float way[3], normal[3];
        bool moves;
    };
    const float below = std::nextafter(static_cast<float>(kBlockedAtStart), 0.0f);
    const std::vector<Row> rows = {
        {"at the threshold", kBlockedAtStart, {3, 1, 2}, {0, 0, 1}, false},
        {"above it", 0.5, {3, 1, 2}, {0, 0, 1}, false},
        {"NaN", std::nan(""), {3, 1, 2}, {0, 0, 1}, false},
        {"just below", below, {3.5f, -1.25f, 2.0f}, {0.6f, 0.0f, 0.8f}, true},
        {"at the start", 0.0, {-2.5f, 4.0f, 1.5f}, {0.0f, -0.28f, 0.96f}, true},
        {"parallel to the normal", 0.0, {0.0f, 0.0f, 3.0f}, {0.0f, 0.0f, 1.0f}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        moves.clear();
        WriteWords(result + 20, {W(row.normal[0]), W(row.normal[1]), W(row.normal[2])});
        WriteWords(result + 36, {W(static_cast<float>(row.time))});
        WriteWords(way, {W(row.way[0]), W(row.way[1]), W(row.way[2])});
        PrepareCall({0x0BAD0001, W(0.1234567f)});
        const uint32_t ret_esp = ctx.esp;
        // Marks below the return address, over the call's own fill of the fresh frames.
        for (uint32_t a = kStackTop - 0x200; a < ret_esp; a += 4) WriteGuestU32(a, 0x5A5A0000u | (a & 0xFFFF));
        ctx.ecx = result;
        ctx.edx = way;
        ctx.esi = actor;
        LookupGuestFunction(kSlideBlocked)(&ctx);
        EXPECT_EQ(ctx.esp, ret_esp + 4);
        EXPECT_EQ(ctx.esi, actor);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        ASSERT_EQ(moves.size(), row.moves ? 1u : 0u);
        if (!row.moves) continue;
        const MoveCall& m = moves[0];
        const double d = static_cast<double>(row.way[1]) * row.normal[1] +
                         static_cast<double>(row.way[2]) * row.normal[2] +
                         static_cast<double>(row.way[0]) * row.normal[0];
        float p[3], dir[3];
        // The part of the way along the normal is removed. For way (3.5, -1.25, 2) and normal
        // (0.6, 0, 0.8), d is 3.7 and p is (1.28, -1.25, -0.96). The result is normalised and
        // scaled by 3.25 times the time, so the length of the way has no influence on the
        // distance.
        for (int i = 0; i < 3; ++i) p[i] = static_cast<float>(row.way[i] - row.normal[i] * d);
        NormalizeModel(p, dir);
        const float s = static_cast<float>(static_cast<double>(kSlidePerTime) * 0.1234567f);
        EXPECT_EQ(m.args[0], actor);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(m.args[1 + i], W(static_cast<float>(dir[i] * static_cast<double>(s))));
        EXPECT_EQ((std::vector<uint32_t>(m.args.begin() + 4, m.args.end())),
                  (std::vector<uint32_t>{0x1111, 0x2222, 0x3333, m.args[7], 0, 0, 0, 0, 0}));
        EXPECT_LT(m.args[7], ret_esp);
        for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(m.hit_on_entry[i], 0x5A5A0000u | ((m.args[7] + 4 * i) & 0xFFFF));
        // A way parallel to the normal leaves p at zero, which normalises to zero. The move is
        // still made, with no displacement.
        if (row.way[0] == 0.0f && row.way[1] == 0.0f) {
            EXPECT_EQ(F(m.args[1]), 0.0f);
            EXPECT_EQ(F(m.args[3]), 0.0f);
        }
    }
}

class HeightZoneProbeTest : public MovementStepsTest {
protected:
    void SetUp() override {
        MovementStepsTest::SetUp();
        WriteWords(actor + 620, {W(5.5f), W(-7.25f), W(40.0f)});
        WriteWords(actor + 992, {W(16.0f)});
        WriteWords(actor + 32, {7});
        WriteGuestU8(actor + 452, 9);
        const uint32_t names = AllocData(64), entry = AllocData(32);
        // The name lookup in steps: the global points to a table, the index 7 at actor+32 selects
        // the word at +28, and the text starts at +12 of the entry found there.
        WriteWords(0x381030, {names});
        WriteWords(names + 28, {entry});
        WriteText(entry + 12, "Walker");
        name_text = entry + 12;
        device = AllocData(16);
        WriteWords(0x296190, {device});
        vel = AllocData(12);
        Fake(kLogf, Recorder(4, &logs));
        Fake(kMemberCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, level);
                 ++member_casts;
                 return first_actor;
             }));
        Fake(kTerrainQuery, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 queries.push_back(c->ecx);
                 // The hook runs before the answer is looked up, so a test can change a zone's
                 // list while the routine is in the middle of walking it.
                 if (after_query) after_query(c->ecx);
                 EXPECT_EQ((std::vector<uint32_t>(a.begin(), a.begin() + 3)), Words(actor + 620, 3));
                 const auto it = terrain.find(c->ecx);
                 if (it == terrain.end() || !it->second.hits) return 0u;
                 WriteGuestU32(a[3], W(it->second.z));
                 // Non-zero with an empty low byte, so a caller that tests the byte alone would
                 // take a hit for a miss. On a miss the height word is left as it was.
                 return 0x100u;
             }));
    }
    // A zone actor with its terrain objects at entry `index` of the level's zone table.
    uint32_t Zone(uint32_t index, uint32_t flags, std::vector<uint32_t> objects) {
        // The extra four bytes keep the allocation from being empty when there are no objects. The
        // zone's flags, array pointer and count sit at +1200, +1204 and +1208. An index of 64 or
        // more builds the zone without a table entry, as needed for the level's first actor.
        const uint32_t z = AllocData(1216), array = AllocData(4 * static_cast<uint32_t>(objects.size()) + 4);
        for (size_t i = 0; i < objects.size(); ++i) WriteGuestU32(array + 4 * static_cast<uint32_t>(i), objects[i]);
        WriteWords(z + 1200, {flags, array, static_cast<uint32_t>(objects.size())});
        if (index < 64) WriteGuestU32(model + 332 + 24 * index, z);
        return z;
    }
    void ClearTable() {
        for (uint32_t i = 0; i < 64; ++i) WriteGuestU32(model + 332 + 24 * i, 0);
    }
    void Run(uint32_t flags396) {
        queries.clear();
        logs.clear();
        member_casts = 0;
        WriteWords(actor + 396, {flags396});
        CallThiscall(kHeightProbe, actor, {vel, 0x0BAD0002});
    }
    // With the location at 40 and 16 at +992, the feet are at 31.5 if the actor was below a
    // surface and at 24.5 if not. A surface between the two therefore gives different answers
    // depending on the earlier state.
    float Feet(bool was_below) { return static_cast<float>(40.0 - 16.0 * static_cast<double>(was_below ? kFeetBelow : kFeetFactor)); }

    struct Terrain {
        bool hits;
        float z;
    };
    std::map<uint32_t, Terrain> terrain;
    std::function<void(uint32_t)> after_query;
    std::vector<uint32_t> queries;
    std::vector<RecordedCall> logs;
    uint32_t name_text = 0, device = 0, vel = 0, first_actor = 0;
    int member_casts = 0;
};

TEST_F(HeightZoneProbeTest, DisabledProbeOnlyClearsTheBit) {
    WriteGuestU8(actor + 996, 0xFD);
    WriteWords(vel, {W(1.0f), W(2.0f), W(3.0f)});
    Run(0xFFFFFFFF);
    EXPECT_EQ(ReadGuestU32(actor + 396), 0xFFFFFFFDu);
    EXPECT_TRUE(queries.empty());
    EXPECT_EQ(member_casts, 0);
    EXPECT_EQ(Words(vel, 3), (std::vector<uint32_t>{W(1.0f), W(2.0f), W(3.0f)}));
}

// A zone's list is left at its first surface above the feet; zones without the flag or
// without objects are skipped; every zone entry is examined.
TEST_F(HeightZoneProbeTest, EachZoneScalesOnce) {
    WriteGuestU8(actor + 996, 0x02);
    ClearTable();
    const float feet = Feet(false);
    // The feet are at 24.5, and a surface must be higher to count. Zone 3 stops at its second
    // object, so the third is not queried, and zone 40 passes over a miss to reach its second. Two
    // zones each scale z once: 3 * 0.40625 * 0.40625 is about 0.495.
    terrain = {{0x7E001, {true, feet}},            // level with the feet: not above
               {0x7E002, {true, feet + 0.5f}},     // above
               {0x7E003, {true, feet + 9.0f}},     // above too, never asked
               {0x7E004, {false, feet + 9.0f}},    // no surface found
               {0x7E005, {true, feet + 1.0f}}};
    Zone(3, 0x800, {0x7E001, 0x7E002, 0x7E003});
    Zone(9, 0x7FF, {0x7E005});                      // no terrain flag
    Zone(20, 0x800, {});                            // no objects
    Zone(40, 0xFFFF, {0x7E004, 0x7E005});
    WriteWords(vel, {W(1.0f), W(2.0f), W(3.0f)});
    Run(0x1000);
    EXPECT_EQ(queries, (std::vector<uint32_t>{0x7E001, 0x7E002, 0x7E004, 0x7E005}));
    EXPECT_EQ(member_casts, 60);   // the empty entries, the level's first actor being 0
    ASSERT_EQ(logs.size(), 2u);
    for (const RecordedCall& l : logs) {
        EXPECT_EQ(l.return_address, 0xd3443u);
        EXPECT_EQ(l.args, (std::vector<uint32_t>{device, 0x24ff58, name_text, 9}));
    }
    EXPECT_EQ(ReadGuestU32(vel + 8), W(static_cast<float>(static_cast<float>(3.0 * kAboveScale) *
                                                         static_cast<double>(kAboveScale))));
    EXPECT_EQ(Words(vel, 2), (std::vector<uint32_t>{W(1.0f), W(2.0f)}));
    EXPECT_EQ(ReadGuestU32(actor + 396), 0x1002u);
}

// The count +1208 is signed (a negative one skips the zone) and read again before each
// test (a query that lowers it ends the list).
TEST_F(HeightZoneProbeTest, TerrainCountIsSignedAndReadBeforeEachTest) {
    WriteGuestU8(actor + 996, 0x02);
    ClearTable();
    terrain = {{0x7E041, {false, 0}}, {0x7E042, {true, Feet(false) + 2.0f}}, {0x7E043, {true, Feet(false) + 3.0f}}};
    for (uint32_t count : {0xFFFFFFFFu, 0x80000000u}) {
        const uint32_t negative = Zone(2, 0x800, {0x7E043, 0x7E043});
        WriteWords(negative + 1208, {count});
        const uint32_t shrinking = Zone(7, 0x800, {0x7E041, 0x7E042, 0x7E043});
        // The hook captures `shrinking`, a local of this iteration, by reference. It is replaced
        // before each run and cleared after the loop; left in place it would refer to a variable
        // that no longer exists.
        after_query = [&](uint32_t object) {
            if (object == 0x7E041) WriteWords(shrinking + 1208, {1});
        };
        WriteWords(vel, {0, 0, W(2.0f)});
        Run(0x0);
        EXPECT_EQ(queries, (std::vector<uint32_t>{0x7E041})) << std::hex << count;
        EXPECT_EQ(ReadGuestU32(vel + 8), W(2.0f));
        EXPECT_EQ(ReadGuestU32(actor + 396), 0x0u);
    }
    after_query = nullptr;
}

// Every empty entry stands for the level's first actor, so its terrain counts once per
// empty entry.
TEST_F(HeightZoneProbeTest, EmptyEntriesStandForTheFirstActor) {
    WriteGuestU8(actor + 996, 0x02);
    ClearTable();
    terrain = {{0x7E010, {true, Feet(true) + 0.25f}}};
    first_actor = Zone(64, 0x800, {0x7E010});
    // Entries 0 to 59 get zones without the terrain flag, so four entries stay empty and each
    // resolves to the first actor. Its surface at 31.75 is above the raised feet at 31.5, and z
    // falls four times: 2 * 0.40625^4, about 0.054.
    for (uint32_t i = 0; i < 60; ++i) Zone(i, 0, {});
    WriteWords(vel, {0, 0, W(2.0f)});
    Run(0x2);
    EXPECT_EQ(member_casts, 4);
    EXPECT_EQ(queries.size(), 4u);
    float z = 2.0f;
    for (int i = 0; i < 4; ++i) z = static_cast<float>(static_cast<double>(z) * kAboveScale);
    EXPECT_EQ(ReadGuestU32(vel + 8), W(z));
    EXPECT_EQ(ReadGuestU32(actor + 396), 0x2u);
}

// The feet factor follows +396 bit 1; rising above every surface after having been below
// one clears velocity, +696 and acceleration once.
TEST_F(HeightZoneProbeTest, RisingAboveTheTerrainClearsMotionOnce) {
    WriteGuestU8(actor + 996, 0x02);
    ClearTable();
    Zone(12, 0x800, {0x7E020});
    auto motion = [&] {
        // Nine words from +684 cover velocity, the three words at +696 and acceleration, which are
        // cleared together or not at all.
        for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(actor + 684 + 4 * i, 0x68400000u + i);
    };
    auto cleared = [&] { return Words(actor + 684, 9) == std::vector<uint32_t>(9, 0); };
    struct Row {
        const char* name;
        uint32_t before;
        float z;
        uint32_t after;
        bool clears;
    };
    // The surface at 28 lies between the two heights of the feet, 24.5 and 31.5. With bit 1 clear
    // it is above the feet and sets the bit; with the bit set it is below them, so the bit goes
    // and the motion is cleared.
    const std::vector<Row> rows = {
        // Below the terrain the feet are taken higher (F(0x22f440) of the height below
        // the location, not F(0x24d1c8)).
        {"above the raised feet", 0x2, Feet(true) + 0.0625f, 0x2, false},
        {"between the two, coming below", 0x0, 28.0f, 0x2, false},
        {"between the two, was below: risen above every surface", 0x2, 28.0f, 0x0, true},
        {"still above: nothing more", 0x0, Feet(false) - 0.0625f, 0x0, false},
        {"level with the feet is not above", 0x0, Feet(false), 0x0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        terrain = {{0x7E020, {true, row.z}}};
        motion();
        Run(row.before);
        EXPECT_EQ(ReadGuestU32(actor + 396), row.after);
        EXPECT_EQ(cleared(), row.clears);
    }
}

// The loop head entry: esi = the actor, edi = the zone actor, ebx = the index, ebp = the
// zone entry's offset; h, the feet and found on the frame below the saved registers.
TEST_F(HeightZoneProbeTest, EntryAtTheTerrainLoopHead) {
    WriteGuestU8(actor + 996, 0x02);
    ClearTable();
    // The height of the feet comes from the hand-built frame. The two surfaces that should count
    // are at 22.5 and 23.5, both below either height the routine would work out for this actor, so
    // recomputing it would find nothing.
    const float feet = 21.5f;
    terrain = {{0x7E031, {true, feet + 1.0f}}, {0x7E032, {true, feet - 1.0f}}, {0x7E033, {true, feet + 2.0f}}};
    const uint32_t zone5 = Zone(5, 0x800, {0x7E030, 0x7E031, 0x7E032});
    Zone(6, 0x800, {0x7E033});
    for (uint32_t start : {1u, 2u}) {
        queries.clear();
        logs.clear();
        WriteWords(vel, {0, 0, W(8.0f)});
        WriteWords(actor + 396, {0x2});
        for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(actor + 684 + 4 * i, 0x1234);
        PrepareCall({vel, 0x0BAD0003});
        const uint32_t ret_esp = ctx.esp;
        ctx.esp -= 12;
        // From the lowest address: h as junk, the feet, and found as 0. The four saved registers
        // go below them in the order edi, esi, ebp, ebx, which the checks at the end of the loop
        // rely on.
        WriteWords(ctx.esp, {0x4E4E4E4E, W(feet), 0});
        ctx.esp -= 16;
        WriteWords(ctx.esp, {0xD1D10004, 0x51510004, 0xEBEB0004, 0xB0B00004});
        ctx.esi = actor;
        ctx.edi = zone5;
        ctx.ebx = start;
        ctx.ebp = 5 * 24;
        ctx.ecx = ctx.eax = ctx.edx = 0xCCCCCCCC;
        LookupGuestFunction(kHeightProbeLoop)(&ctx);
        // Starting at index 1, object 0x7E031 is above the feet and ends the list, so 0x7E032 is
        // not asked. Starting at 2, 0x7E032 is too low. Either way the walk goes on to zone 6, and
        // its surface sets the bit.
        const std::vector<uint32_t> want_queries =
            start == 1 ? std::vector<uint32_t>{0x7E031, 0x7E033} : std::vector<uint32_t>{0x7E032, 0x7E033};
        EXPECT_EQ(queries, want_queries);
        EXPECT_EQ(logs.size(), start == 1 ? 2u : 1u);
        EXPECT_EQ(ReadGuestU32(actor + 396), 0x2u);
        EXPECT_EQ(member_casts, 57);   // entries 7 to 63 are empty; the first actor is 0
        EXPECT_EQ(ctx.esp, ret_esp + 4 + 8);
        EXPECT_EQ(ctx.edi, 0xD1D10004u);
        EXPECT_EQ(ctx.esi, 0x51510004u);
        EXPECT_EQ(ctx.ebp, 0xEBEB0004u);
        EXPECT_EQ(ctx.ebx, 0xB0B00004u);
        member_casts = 0;
    }
}

class BoundarySearchTest : public MovementStepsTest {
protected:
    void SetUp() override {
        MovementStepsTest::SetUp();
        own_zone = AllocData(1216);
        zone_in = AllocData(1216);
        zone_out = AllocData(1216);
        // zone_in has bit 0 in common with the actor's zone and no other set bit; zone_out has
        // none in common. A comparison of whole flag words would treat both as foreign.
        WriteWords(own_zone + 1200, {0x2301});
        WriteWords(zone_in + 1200, {0x4401});
        WriteWords(zone_out + 1200, {0x4400});
        WriteWords(actor + 540, {own_zone});
        WriteWords(actor + 504, {0xDEF0});
        Fake(kFindLeaf, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, model);
                 EXPECT_EQ(a[1], 0xDEF0u);
                 leaves.push_back({a[2], a[3], a[4]});
                 guards.push_back(Guard(c));
                 // The whole level is split by the plane x = 3, so the zone of a point depends on
                 // its x alone. The search point arrives by value in the last three arguments.
                 WriteWords(a[0], {F(a[2]) < kPlane ? zone_in : zone_out, 0xFFFFFFFF, 0});
                 return a[0];
             }));
    }
    // The search as its rules give it, with the depth stop.
    void Model(const float* p, float* v, int depth, int& calls) {
        double squared = 0;
        for (int i = 0; i < 3; ++i) squared += (static_cast<double>(v[i]) - p[i]) * (static_cast<double>(v[i]) - p[i]);
        // A NaN or infinite distance is not below kOne, so such points do not stop here and run on
        // to the depth limit.
        if (squared < kOne) return;
        float m[3];
        for (int i = 0; i < 3; ++i) m[i] = static_cast<float>(kHalf * (static_cast<double>(p[i]) + v[i]));
        ++calls;
        if (m[0] < kPlane) {
            for (int i = 0; i < 3; ++i) v[i] = m[i];
            if (depth < 300) Model(p, v, depth + 1, calls);
        } else if (depth < 300) {
            Model(m, v, depth + 1, calls);
        }
    }
    static constexpr float kPlane = 3.0f;
    uint32_t own_zone = 0, zone_in = 0, zone_out = 0;
    std::vector<std::vector<uint32_t>> leaves;
    std::vector<Registration> guards;
};

TEST_F(BoundarySearchTest, BisectsTowardsTheZoneBoundary) {
    struct Row {
        const char* name;
        float p[3], v[3];
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Row> rows = {
        {"close points", {1.0f, 2.0f, 3.0f}, {1.5f, 2.5f, 3.25f}},
        {"one unit apart", {0.0f, 0.0f, 0.0f}, {kOne, 0.0f, 0.0f}},
        {"p outside, v inside", {14.0f, -3.0f, 0.5f}, {-6.0f, 1.0f, 2.0f}},
        {"p far outside", {12.0f, 0.0f, 0.0f}, {-10.0f, 4.0f, -1.0f}},
        {"p inside, v outside", {-6.0f, 1.0f, 2.0f}, {14.0f, -3.0f, 0.5f}},
        {"both outside", {9.0f, 0.0f, 0.0f}, {16.0f, 5.0f, 1.0f}},
        {"an infinite point ends", {inf, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
        {"a NaN point ends", {std::nanf(""), 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}},
    };
    const uint32_t v = AllocData(12);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        leaves.clear();
        WriteWords(v, {W(row.v[0]), W(row.v[1]), W(row.v[2])});
        CallThiscall(kBoundarySearch, actor, {W(row.p[0]), W(row.p[1]), W(row.p[2]), v});
        float want[3] = {row.v[0], row.v[1], row.v[2]};
        int calls = 0;
        Model(row.p, want, 0, calls);
        EXPECT_EQ(leaves.size(), static_cast<size_t>(calls));
        EXPECT_EQ(Words(v, 3), Words(want));
    }
    // The infinite point stops at the depth limit: 301 activations, each one leaf search.
    WriteWords(v, {0, 0, 0});
    leaves.clear();
    CallThiscall(kBoundarySearch, actor, {W(inf), 0, 0, v});
    EXPECT_EQ(leaves.size(), 301u);
    // From a point outside to one inside the actor's zone, the search ends near the
    // boundary on the actor's side.
    WriteWords(v, {W(-6.0f), W(1.0f), W(2.0f)});
    CallThiscall(kBoundarySearch, actor, {W(14.0f), W(-3.0f), W(0.5f), v});
    EXPECT_LT(F(ReadGuestU32(v)), kPlane);
    EXPECT_GT(F(ReadGuestU32(v)), kPlane - 1.5f);
    // The midpoint handed to the leaf search.
    leaves.clear();
    // The sums of the two points are 6, 5 and 4, and kHalf is 0.4921875, so the first midpoint is
    // (2.953125, 2.4609375, 1.96875) and not (3, 2.5, 2).
    WriteWords(v, {W(8.0f), W(4.0f), W(-2.0f)});
    CallThiscall(kBoundarySearch, actor, {W(-2.0f), W(1.0f), W(6.0f), v});
    ASSERT_FALSE(leaves.empty());
    EXPECT_EQ(leaves[0], (std::vector<uint32_t>{W(static_cast<float>(kHalf * 6.0)), W(static_cast<float>(kHalf * 5.0)),
                                                 W(static_cast<float>(kHalf * 4.0))}));
}

// ---------------------------------------------------------------------------
// Wall response

TEST_F(MovementStepsTest, WallResponse) {
    const uint32_t other = AllocData(400);
    bool probes = false;
    int probe_calls = 0;
    Fake(kProbing, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, actor);
             EXPECT_EQ(a[0], 309u);
             ++probe_calls;
             return probes ? 0x40u : 0u;
         }));
    // With the destination at (13, 20, 9) the way is (3, 0, 4), which normalises to (0.61875, 0,
    // 0.825) under this image's constants. The value at +1252 is the cosine above which a surface
    // is held to be out of the way.
    WriteWords(actor + 620, {W(10.0f), W(20.0f), W(5.0f)});
    WriteWords(actor + 1252, {W(-0.5f)});
    struct Row {
        const char* name;
        uint8_t other394, own394, mode;
        bool probe, resting;
        float dest[3], n[3];
        enum { kNone, kEvent, kMark } outcome;
        float event_nz;
    };
    // Traced against the limit of -0.5: normal (0, 0, -1) gives -0.825 and blocks, (0, 0, -0.5)
    // gives -0.4125 and does not. In mode 1 the destination test drops the normal's z: the ceiling
    // then has no part in the way, while (-1, 0, 0.6), which would give only -0.124 with z, blocks
    // and is reported with a z of 0.
    const std::vector<Row> rows = {
        {"the other actor is never reported", 0x01, 0xFE, 2, true, false, {13, 20, 9}, {-1, 0, 0}, Row::kNone, 0.0f},
        {"no destination test, probing", 0xFE, 0xFE, 1, true, false, {13, 20, 9}, {-0.6f, 0, 0.8f}, Row::kEvent,
         0.8f},
        {"no destination test, not probing", 0xFE, 0x02, 2, false, false, {13, 20, 9}, {-1, 0, 0}, Row::kNone, 0.0f},
        {"destination test at rest", 0xFE, 0x01, 2, true, true, {13, 20, 9}, {-1, 0, 0}, Row::kNone, 0.0f},
        {"mode 1: a ceiling out of the horizontal way", 0xFE, 0x01, 1, true, false, {13, 20, 9}, {0, 0, -1},
         Row::kNone, 0.0f},
        {"mode 3: the same ceiling blocks", 0xFE, 0x01, 3, false, false, {13, 20, 9}, {0, 0, -1}, Row::kMark, 0.0f},
        {"a ceiling at a slant to the way", 0xFE, 0x01, 3, false, false, {13, 20, 9}, {0, 0, -0.5f}, Row::kNone, 0.0f},
        {"mode 1: a sloped wall in the way", 0xFE, 0x01, 1, true, false, {13, 20, 9}, {-1.0f, 0, 0.6f},
         Row::kEvent, 0.0f},
        {"a wall out of the way", 0xFE, 0x01, 2, true, false, {13, 20, 9}, {0.6f, 0, 0.8f}, Row::kNone, 0.0f},
        {"mode 2 always reports", 0xFE, 0x01, 2, false, false, {13, 20, 9}, {-1, 0, 0}, Row::kEvent, 0.0f},
        {"other modes mark", 0xFE, 0x01, 3, false, false, {13, 20, 9}, {-1, 0, 0}, Row::kMark, 0.0f},
        {"other modes report when probing", 0xFE, 0x01, 3, true, false, {13, 20, 9}, {-1, 0, -0.25f}, Row::kEvent,
         -0.25f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.clear();
        probe_calls = 0;
        probes = row.probe;
        WriteGuestU8(other + 394, row.other394);
        WriteGuestU8(actor + 394, row.own394);
        WriteGuestU8(actor + 452, row.mode);
        WriteWords(actor + 708, {row.resting ? W(kZero) : W(2.0f), W(kZero), W(kZero)});
        WriteWords(actor + 1180, {W(row.dest[0]), W(row.dest[1]), W(row.dest[2])});
        // Reset for each row, since a mark sets bit 0x1000 at +1104 and writes -1 to +1168. Left
        // over from an earlier row, it would make the next one appear marked.
        WriteWords(actor + 1104, {0x11040000});
        WriteWords(actor + 1168, {W(3.5f)});
        CallThiscall(kWallResponse, actor, {W(row.n[0]), W(row.n[1]), W(row.n[2]), other});
        ASSERT_EQ(events.size(), row.outcome == Row::kEvent ? 1u : 0u);
        if (row.outcome == Row::kEvent)
            EXPECT_EQ(events[0], (std::vector<uint32_t>{W(row.n[0]), W(row.n[1]), W(row.event_nz), other}));
        const bool marked = row.outcome == Row::kMark;
        EXPECT_EQ(ReadGuestU32(actor + 1104), marked ? 0x11041000u : 0x11040000u);
        EXPECT_EQ(ReadGuestU32(actor + 1168), marked ? W(-1.0f) : W(3.5f));
        if (row.other394 & 1) EXPECT_EQ(probe_calls, 0);
    }
    // The way is the destination minus the location, normalised.
    normalizes.clear();
    WriteGuestU8(other + 394, 0);
    WriteGuestU8(actor + 394, 1);
    CallThiscall(kWallResponse, actor, {W(-1.0f), 0, 0, other});
    ASSERT_EQ(normalizes.size(), 1u);
    EXPECT_EQ((std::vector<uint32_t>(normalizes[0].begin() + 2, normalizes[0].end())),
              (std::vector<uint32_t>{W(3.0f), W(0.0f), W(4.0f)}));
    // Only a cosine above +1252 dismisses the surface: at it exactly the way is marked.
    float way[3];
    const float to_destination[3] = {3.0f, 0.0f, 4.0f};
    NormalizeModel(to_destination, way);
    WriteGuestU8(actor + 452, 3);
    probes = false;
    for (bool at_threshold : {true, false}) {
        SCOPED_TRACE(at_threshold ? "cosine at +1252" : "cosine just above +1252");
        events.clear();
        WriteWords(actor + 1104, {0x11040000});
        // With normal (0, 0, -1) the cosine is exactly -way[2]. Placing the limit there must still
        // mark the way; one step lower the cosine is above the limit and the surface is dismissed.
        WriteWords(actor + 1252, {W(at_threshold ? -way[2] : std::nextafter(-way[2], -1.0f))});
        CallThiscall(kWallResponse, actor, {0, 0, W(-1.0f), other});
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(ReadGuestU32(actor + 1104), at_threshold ? 0x11041000u : 0x11040000u);
    }
}

// ---------------------------------------------------------------------------
// Link factor and planar length

TEST_F(MovementStepsTest, LinkFactorScalesByTheSmaller) {
    const uint32_t a = AllocData(1420), b = AllocData(1420), value = AllocData(4);
    const float nan = std::nanf("");
    struct Row {
        const char* name;
        bool has_a, has_b;
        float fa, fb, want_factor;   // NaN: unchanged
    };
    // The first factor is used when it is strictly below the second, otherwise the second. Hence a
    // NaN in the first yields the second factor, while a NaN in the second is itself chosen and
    // reaches the value.
    const std::vector<Row> rows = {
        {"the first smaller", true, true, 0.375f, 0.625f, 0.375f},
        {"the second smaller", true, true, 0.875f, 0.625f, 0.625f},
        {"equal", true, true, 0.5f, 0.5f, 0.5f},
        {"the first NaN", true, true, nan, 0.625f, 0.625f},
        {"the second NaN", true, true, 0.375f, nan, nan},
        {"only the first", true, false, 0.375f, 0.625f, 0.375f},
        {"only the second", false, true, 0.375f, 0.625f, 0.625f},
        {"neither", false, false, 0.375f, 0.625f, 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteWords(a + 1412, {W(row.fa)});
        WriteWords(b + 1412, {W(row.fb)});
        WriteWords(actor + 1312, {row.has_a ? a : 0, row.has_b ? b : 0});
        WriteWords(value, {W(1.75f)});
        CallThiscall(kScaleByLink, actor, {value});
        const float got = F(ReadGuestU32(value));
        if (std::isnan(row.want_factor))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, static_cast<float>(1.75 * row.want_factor));
    }
    // A factor with more bits than the product keeps: the product rounds once.
    WriteWords(a + 1412, {W(1.1f)});
    WriteWords(actor + 1312, {a, 0});
    WriteWords(value, {W(1.3f)});
    CallThiscall(kScaleByLink, actor, {value});
    EXPECT_EQ(ReadGuestU32(value), W(static_cast<float>(static_cast<double>(1.3f) * 1.1f)));
}

// The entries: at the comparison's test (ah = the status word, edx and esi the objects)
// and at the multiply by the first factor (st(0) = the value, eax its address, edx the
// first object). The saved esi lies on the stack above the return address.
TEST_F(MovementStepsTest, LinkFactorEntries) {
    const uint32_t a = AllocData(1420), b = AllocData(1420), value = AllocData(4);
    WriteWords(a + 1412, {W(0.375f)});
    WriteWords(b + 1412, {W(0.625f)});
    struct Row {
        uint32_t status;
        float factor;
    };
    // 0x0100, the status for below, picks the first factor. Equal, above and unordered all pick
    // the second, which is how the NaN rows of the previous test come about.
    for (const Row& row : {Row{0x0100, 0.375f}, Row{0x4000, 0.625f}, Row{0x0000, 0.625f}, Row{0x4500, 0.625f}}) {
        WriteWords(value, {W(2.5f)});
        PrepareCall({value});
        const uint32_t ret_esp = ctx.esp;
        ctx.esp -= 4;
        WriteWords(ctx.esp, {0x51510005});
        ctx.eax = 0xCCCC0000u | row.status | 0x3800;
        ctx.edx = a;
        ctx.esi = b;
        ctx.ecx = 0xCCCCCCCC;
        const uint32_t top = ctx.top;
        LookupGuestFunction(kScaleCompared)(&ctx);
        EXPECT_EQ(F(ReadGuestU32(value)), static_cast<float>(2.5 * row.factor)) << std::hex << row.status;
        EXPECT_EQ(ctx.esp, ret_esp + 8);
        EXPECT_EQ(ctx.esi, 0x51510005u);
        EXPECT_EQ(ctx.top, top);
    }
    WriteWords(value, {W(9.0f)});
    PrepareCall({value});
    const uint32_t ret_esp = ctx.esp;
    ctx.esp -= 4;
    WriteWords(ctx.esp, {0x51510006});
    const uint32_t top = ctx.top;
    guest::FpuPush(&ctx, 3.25);   // not the value in memory: the entry multiplies st(0)
    ctx.eax = value;
    ctx.edx = a;
    ctx.esi = 0xCCCCCCCC;
    LookupGuestFunction(kScaleMultiply)(&ctx);
    EXPECT_EQ(F(ReadGuestU32(value)), static_cast<float>(3.25 * 0.375));
    EXPECT_EQ(ctx.esp, ret_esp + 8);
    EXPECT_EQ(ctx.esi, 0x51510006u);
    EXPECT_EQ(ctx.top, top);
}

TEST_F(MovementStepsTest, PlanarLength) {
    const uint32_t v = AllocData(12);
    struct Row {
        float x, y, z;
    };
    for (const Row& row : {Row{3, 4, 100}, Row{-1.1f, 2.3f, std::nanf("")}, Row{0, 0, 7}}) {
        WriteWords(v, {W(row.x), W(row.y), W(row.z)});
        sqrt_args.clear();
        const uint32_t top = ctx.top;
        CallThiscall(kLength2d, v, {});
        // The length is returned in st(0), so the x87 top moves down by one, modulo 8. Each call
        // must be followed by a pop, or the stack fills up over the rows.
        ASSERT_EQ(ctx.top, (top - 1) & 7);
        const double got = guest::FpuPop(&ctx);
        EXPECT_EQ(sqrt_args, (std::vector<uint32_t>{W(static_cast<float>(static_cast<double>(row.x) * row.x +
                                                                          static_cast<double>(row.y) * row.y))}));
        EXPECT_EQ(got, std::sqrt(static_cast<double>(F(sqrt_args[0]))));
    }
    WriteWords(v, {W(3), W(4), W(100)});
    CallThiscall(kLength2d, v, {});
    EXPECT_EQ(guest::FpuPop(&ctx), 5.0);
}

// ---------------------------------------------------------------------------
// Steered velocity of actor3428

class SteerTest : public MovementStepsTest {
protected:
    void SetUp() override {
        MovementStepsTest::SetUp();
        Fake(kUnrotatedCopy, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, kIdentityFrame);
                 EXPECT_EQ(a[1], actor + 3372);
                 ++frames;
                 // Twelve words: origin, x axis, y axis, z axis. Only the two middle groups get
                 // real values; the origin and z axis keep a junk pattern that would disturb the
                 // thrust if it were used.
                 std::vector<uint32_t> words(12, 0x0F0F0F0F);   // the origin is not read
                 for (int i = 0; i < 3; ++i) words[3 + i] = W(x_axis[i]), words[6 + i] = W(y_axis[i]);
                 for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(a[0] + 4 * i, words[i]);
                 return a[0];
             }));
        Fake(kToRotator, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, actor + 3068);
                 EXPECT_EQ(a[0], actor + 632);
                 // A rotation that no other path produces, written in place at actor+632, so the
                 // test can tell that the rotator came from the private velocity.
                 WriteWords(a[0], {0x7071, 0x7172, 0});
                 return a[0];
             }));
        WriteWords(actor + 36, {derived3428});
        WriteWords(actor + 2708, {0xFFFFFFFF});
        WriteGuestU8(actor + 2716, 0x02);
        WriteGuestU8(actor + 1560, 0);
        WriteWords(actor + 3372, {0x3372, 0x3376, 0x3380});
        WriteWords(actor + 1216, {W(14.5f)});
        WriteWords(actor + 1228, {W(25.0f)});
        WriteWords(actor + 540, {zone});
    }
    std::vector<uint32_t> Snapshot() { return ReadWords(actor, 3600 / 4); }

    float x_axis[3] = {0.6f, 0.8f, 0.125f}, y_axis[3] = {-0.8f, 0.6f, -0.25f};
    int frames = 0;
};

TEST_F(SteerTest, OtherActorsAreUntouched) {
    struct Row {
        const char* name;
        uint32_t klass, flags2708;
        uint8_t enable;
    };
    // Each row fails one of the three conditions and meets the other two: the class, bit 0x20000
    // at +2708, and bit 1 at +2716. The whole actor is compared, so a write to any of its fields
    // would show.
    for (const Row& row : {Row{"another class", other_class, 0xFFFFFFFF, 0xFF},
                           Row{"without 0x20000", derived3428, 0xFFFDFFFF, 0xFF},
                           Row{"without bit 1", derived3428, 0xFFFFFFFF, 0xFD}}) {
        SCOPED_TRACE(row.name);
        WriteWords(actor + 36, {row.klass});
        WriteWords(actor + 2708, {row.flags2708});
        WriteGuestU8(actor + 2716, row.enable);
        const std::vector<uint32_t> before = Snapshot();
        frames = 0;
        CallThiscall(kSteer, actor, {W(0.05f), W(0.5f), 1, 2, 3});
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(frames, 0);
    }
}

// The private velocity takes the velocity step in place of the velocity; its z is 0 after
// every call; velocity and acceleration come back bit for bit; the rotation faces the
// private velocity in the mode named by +1392, else takes the rotator.
TEST_F(SteerTest, PrivateVelocityStepsUnderTheThrust) {
    std::mt19937 rng(0xd2e60);
    std::uniform_real_distribution<float> part(-12.0f, 12.0f), thrust(-30.0f, 30.0f), step(0.002f, 0.08f),
        friction(0.0f, 2.5f);
    int faced = 0;
    for (int n = 0; n < 1200; ++n) {
        float own[3] = {part(rng), part(rng), n % 7 == 0 ? 0.0f : part(rng)};
        if (n % 11 == 0) own[0] = own[1] = own[2] = 0.0f;
        // A thrust of 0.0 gives an acceleration of 0 and not kZero. The step then does not brake,
        // even though the braking argument is set; the direction normalises to zero and the
        // velocity is pulled towards rest.
        const float side = n % 13 == 0 ? 0.0f : thrust(rng), forward = n % 13 == 0 ? 0.0f : thrust(rng);
        const bool negated = n % 2 == 0, flagged = n % 3 == 0;
        const uint8_t mode = static_cast<uint8_t>(1 + n % 4);
        const float dt = step(rng), k = friction(rng);
        WriteWords(actor + 3068, {W(own[0]), W(own[1]), W(own[2])});
        WriteWords(actor + 3052, {W(side)});
        WriteWords(actor + 3060, {W(forward)});
        WriteWords(actor + 3368, {negated ? 0x10u : 0u});
        WriteGuestU8(actor + 1092, flagged ? 0x10 : 0xEF);
        WriteGuestU8(actor + 452, mode);
        WriteWords(actor + 1392, {2});
        WriteGuestU8(actor + 1560, n % 17 == 0 ? 1 : 0);
        // The fourth word, the x of the acceleration, is a NaN. If the routine let the old
        // acceleration into the step instead of replacing it, the private velocity would become
        // NaN; and a word comparison is needed, as a NaN does not equal itself as a float.
        const std::vector<uint32_t> motion = {W(part(rng)), W(part(rng)), W(part(rng)), 0x7FC00001,
                                              W(part(rng)), W(part(rng))};
        WriteWords(actor + 684, {motion[0], motion[1], motion[2]});
        WriteWords(actor + 696, {0x69600000, 0x70000000, 0x70400000});
        WriteWords(actor + 708, {motion[3], motion[4], motion[5]});
        WriteWords(actor + 632, {0x6320, 0x6360, 0x6400});
        // The model: the thrust, its direction, the velocity step (damping 0, braking 1, no
        // zone force, vmax = +1216), z cleared.
        VelocityCase c{};
        const double s = negated ? -static_cast<double>(side) : side;
        for (int i = 0; i < 3; ++i) {
            c.v[i] = own[i];
            // The thrust is the y axis times the word at +3060 plus the x axis times the one at
            // +3052, the latter with its sign turned when bit 0x10 at +3368 is set. The sum is
            // rounded to float once.
            c.a[i] = static_cast<float>(y_axis[i] * static_cast<double>(forward) + x_axis[i] * s);
        }
        if (c.a[0] == kZero && c.a[1] == kZero && c.a[2] == kZero)
            for (int i = 0; i < 3; ++i) c.dir[i] = c.a[i];
        else
            NormalizeModel(c.a, c.dir);
        // A damping of 0 removes friction from the integration, while k still sets the rate of
        // steering and braking.
        c.dt = dt, c.vmax = 14.5f, c.k = k, c.damping = 0, c.braking = 1, c.zone_force = 0;
        c.max_acceleration = 25.0f, c.speed_scale = 0.5f, c.weight = 1.0f, c.is3428 = true, c.flagged = flagged;
        VelocityOutcome want = VelocityModel(c);
        want.v[2] = 0.0f;
        CallThiscall(kSteer, actor, {W(dt), W(k), 0x11, 0x22, 0x33});
        ASSERT_EQ(Words(actor + 3068, 3), Words(want.v)) << n;
        ASSERT_EQ(Words(actor + 684, 3), (std::vector<uint32_t>{motion[0], motion[1], motion[2]})) << n;
        ASSERT_EQ(Words(actor + 708, 3), (std::vector<uint32_t>{motion[3], motion[4], motion[5]})) << n;
        EXPECT_EQ(Words(actor + 696, 3), (std::vector<uint32_t>{0x69600000, 0x70000000, 0x70400000}));
        std::vector<uint32_t> rotation;
        bool still = true;
        for (int i = 0; i < 3; ++i) still = still && NearlyZero(want.v[i]);
        // Three outcomes in order of precedence: the byte at +1560 keeps the old rotation, a
        // private velocity that is not nearly zero in mode 2 faces along it, and everything else
        // takes the three words passed by the caller.
        if (n % 17 == 0)
            rotation = {0x6320, 0x6360, 0x6400};
        else if (!still && mode == 2)
            rotation = {0x7071, 0x7172, 0}, ++faced;
        else
            rotation = {0x11, 0x22, 0x33};
        ASSERT_EQ(Words(actor + 632, 3), rotation) << n;
    }
    EXPECT_GT(faced, 100);
}

// A thrust exactly at the zero point is passed as it is, not normalised.
TEST_F(SteerTest, ThrustAtTheZeroPointIsPassedAsItIs) {
    // With these axes and both thrusts at kZero, x and y of the acceleration are kZero and z is
    // 0.5 * kZero + 0.5 * kZero, again kZero. The exact test for zero holds, so the direction
    // equals the acceleration, and the step brakes.
    x_axis[0] = 1.0f, x_axis[1] = 0.0f, x_axis[2] = 0.5f;
    y_axis[0] = 0.0f, y_axis[1] = 1.0f, y_axis[2] = 0.5f;
    WriteWords(actor + 3052, {W(kZero)});
    WriteWords(actor + 3060, {W(kZero)});
    WriteWords(actor + 3368, {0});
    WriteWords(actor + 3068, {W(4.0f), W(-3.0f), 0});
    normalizes.clear();
    CallThiscall(kSteer, actor, {W(0.05f), W(0.5f), 1, 2, 3});
    VelocityCase c{{4.0f, -3.0f, 0}, {kZero, kZero, kZero}, {kZero, kZero, kZero}, 0.05f, 14.5f, 0.5f, 0, 1, 0,
                   25.0f, 1.0f, 1.0f, 0.0f, {0, 0, 0}, true, (ReadGuestU8(actor + 1092) & 0x10) != 0};
    VelocityOutcome want = VelocityModel(c);
    want.v[2] = 0.0f;
    EXPECT_EQ(Words(actor + 3068, 3), Words(want.v));
    for (const auto& call : normalizes) EXPECT_NE(call[0], actor + 708);
}

// ---------------------------------------------------------------------------
// Moving while staying inside touching regions

class KeepInsideTest : public MovementStepsTest {
protected:
    void SetUp() override {
        MovementStepsTest::SetUp();
        move_applies = true;
        region = AllocData(1300);
        caller_result = AllocData(44);
        WriteWords(actor + 616, {region});
        WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
        // The start of the segment that is tested against the regions. It differs from every
        // location the tests set before a move, so using the wrong one as the start would change
        // the arguments.
        WriteWords(actor + 648, {W(1.0f), W(2.0f), W(3.0f)});
        Fake(kCast1312, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 casts.push_back(a[0]);
                 return regions1312.count(a[0]) ? a[0] : 0u;
             }));
        for (int i = 0; i < 4; ++i) {
            touching[i] = AllocData(1300);
            const uint32_t primitive = AllocData(16), vtable = AllocData(128);
            WriteWords(primitive, {vtable});
            WriteWords(touching[i] + 820, {primitive});
            WriteWords(vtable + 92, {FakeAt(Stdcall(12, [this, i, primitive](GuestContext* c,
                                                                              const std::vector<uint32_t>& a) {
                           EXPECT_EQ(c->ecx, primitive);
                           tests.push_back({static_cast<uint32_t>(i), a, ReadWords(a[0], 11), Guard(c)});
                           // Returning 1 means the segment misses the region, and the record is
                           // left alone. A hit returns 0 and puts the crossing point at +8.
                           if (!meets[i]) return 1u;
                           WriteWords(a[0] + 8, {W(meet[i][0]), W(meet[i][1]), W(meet[i][2])});
                           return 0u;
                       }))});
        }
    }
    float Run(std::initializer_list<float> delta) {
        moves.clear();
        casts.clear();
        tests.clear();
        std::vector<uint32_t> w;
        for (float d : delta) w.push_back(W(d));
        const uint32_t top = ctx.top;
        CallThiscall(kKeepInside, actor, {w[0], w[1], w[2], caller_result});
        // The routine returns its ratio in st(0); the check and the pop keep the x87 stack level
        // across repeated runs.
        EXPECT_EQ(ctx.top, (top - 1) & 7);
        return static_cast<float>(guest::FpuPop(&ctx));
    }
    struct SegmentTest {
        uint32_t slot;
        std::vector<uint32_t> args, result_on_entry;
        Registration guard;
    };
    uint32_t region = 0, caller_result = 0, touching[4] = {};
    bool meets[4] = {};
    float meet[4][3] = {};
    std::set<uint32_t> regions1312;
    std::vector<uint32_t> casts;
    std::vector<SegmentTest> tests;
};

TEST_F(KeepInsideTest, OwnBoundingRegionMakesOneMove) {
    // The own region has bit 0x20 set and 0x10 clear, so the neighbours are not looked at, even
    // though touching[0] would give a crossing. The caller's result record is passed on to the
    // single move.
    WriteWords(region + 1288, {0xFFEF});   // 0x20 set, 0x10 clear
    WriteWords(actor + 576, {touching[0], touching[1], 0, 0});
    regions1312 = {touching[0], touching[1]};
    WriteWords(touching[0] + 1288, {0x20});
    meets[0] = true;
    WriteWords(actor + 620, {W(5.0f), W(6.0f), W(7.0f)});
    EXPECT_EQ(Run({0.5f, -0.25f, 1.0f}), 0.0f);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].args, (std::vector<uint32_t>{actor, W(0.5f), W(-0.25f), W(1.0f), 0x1111, 0x2222, 0x3333,
                                                     caller_result, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(casts.empty());
}

TEST_F(KeepInsideTest, OnlySwitchedOnBoundingRegionsCorrect) {
    WriteWords(region + 1288, {0x30});   // the actor's own bounding switched off
    const uint32_t not1312 = touching[2];
    WriteWords(actor + 576, {0, touching[0], touching[1], not1312});
    regions1312 = {touching[0], touching[1]};
    WriteWords(touching[0] + 1288, {0xFFFFFFCF});   // no bounding bit
    WriteWords(touching[1] + 1288, {0x30});         // switched off
    WriteWords(not1312 + 1288, {0x20});
    meets[0] = meets[1] = meets[2] = true;
    WriteWords(actor + 620, {W(5.0f), W(6.0f), W(7.0f)});
    EXPECT_EQ(Run({0.5f, -0.25f, 1.0f}), 0.0f);
    EXPECT_EQ(moves.size(), 1u);
    // The cast is tried on all four slots, the empty one included; the flags are looked at
    // afterwards. No segment test follows, because each candidate fails on its type or its bits.
    EXPECT_EQ(casts, (std::vector<uint32_t>{0, touching[0], touching[1], not1312}));
    EXPECT_TRUE(tests.empty());
    // A bounding region whose primitive the segment does not meet: no correction.
    WriteWords(touching[1] + 1288, {0xFFEF});
    meets[1] = false;
    EXPECT_EQ(Run({0.5f, -0.25f, 1.0f}), 0.0f);
    EXPECT_EQ(moves.size(), 1u);
    EXPECT_EQ(tests.size(), 1u);
}

// The crossing puts the actor just inside; with two crossings the later slot wins; the
// result is the correction's length over the move's.
TEST_F(KeepInsideTest, CrossingsMoveTheActorBack) {
    WriteWords(region + 1288, {0});
    WriteWords(actor + 576, {touching[0], touching[1], touching[2], touching[3]});
    regions1312 = {touching[0], touching[1], touching[2], touching[3]};
    for (int i = 0; i < 4; ++i) WriteWords(touching[i] + 1288, {0x20});
    const float meet1[3] = {4.25f, 5.5f, 6.75f}, meet3[3] = {3.5f, 4.0f, 5.25f};
    for (bool two : {false, true}) {
        SCOPED_TRACE(two ? "two crossings" : "one crossing");
        for (int i = 0; i < 4; ++i) meets[i] = false;
        meets[1] = true;
        std::memcpy(meet[1], meet1, sizeof meet1);
        if (two) {
            meets[3] = true;
            std::memcpy(meet[3], meet3, sizeof meet3);
        }
        // The move takes the actor from (2, 3.5, 4) to (5.25, 6.25, 7.5), and the segment runs
        // from (1, 2, 3) to there. It must be set again for each pass, since the fake moves really
        // change the location.
        WriteWords(actor + 620, {W(2.0f), W(3.5f), W(4.0f)});
        const float delta[3] = {3.25f, 2.75f, 3.5f};
        const float got = Run({delta[0], delta[1], delta[2]});
        const float location[3] = {5.25f, 6.25f, 7.5f}, start[3] = {1.0f, 2.0f, 3.0f};
        ASSERT_EQ(tests.size(), 4u);
        for (const SegmentTest& t : tests) {
            EXPECT_EQ(t.result_on_entry,
                      (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
            EXPECT_EQ((std::vector<uint32_t>(t.args.begin() + 1, t.args.end())),
                      (std::vector<uint32_t>{actor, W(1.0f), W(2.0f), W(3.0f), W(location[0]), W(location[1]),
                                             W(location[2]), 0, 0, 0, 0}));
        }
        const float* crossing = two ? meet3 : meet1;
        float target[3], correction[3];
        for (int i = 0; i < 3; ++i) {
            // The crossing is shifted by 0.0234375 of the segment. For x with one crossing that is
            // 4.25 + 0.0234375 * 4.25 = 4.349609375, and the correction from 5.25 is -0.900390625.
            target[i] = static_cast<float>(crossing[i] + static_cast<double>(kBack) *
                                                             (static_cast<double>(location[i]) - start[i]));
            correction[i] = static_cast<float>(static_cast<double>(target[i]) - location[i]);
        }
        auto squared = [](const float* v) {
            return static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2] + static_cast<double>(v[0]) * v[0];
        };
        // The move's length is rounded to float while the correction's stays in double. The
        // quotient is rounded at the end, so the two lengths are not interchangeable in precision.
        const float l1 = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(squared(delta)))));
        const double l2 = std::sqrt(static_cast<double>(static_cast<float>(squared(correction))));
        EXPECT_EQ(W(got), W(static_cast<float>(l2 / l1)));
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_EQ(moves[1].args, (std::vector<uint32_t>{actor, W(correction[0]), W(correction[1]), W(correction[2]),
                                                         0x1111, 0x2222, 0x3333, caller_result, 0, 0, 0, 0, 0}));
    }
    // A crossing that lands exactly on the location: no correction.
    for (int i = 0; i < 4; ++i) meets[i] = false;
    meets[0] = true;
    // Start, end and crossing coincide, so the shift is zero and so is the correction. The routine
    // then returns 0 without a second move.
    WriteWords(actor + 648, {W(5.25f), W(6.25f), W(7.5f)});
    meet[0][0] = 5.25f, meet[0][1] = 6.25f, meet[0][2] = 7.5f;
    WriteWords(actor + 620, {W(2.0f), W(3.5f), W(4.0f)});
    EXPECT_EQ(Run({3.25f, 2.75f, 3.5f}), 0.0f);
    EXPECT_EQ(moves.size(), 1u);
    // A zero move with a correction: the ratio is infinite, as the guest's division gives.
    WriteWords(actor + 648, {W(1.0f), W(2.0f), W(3.0f)});
    meet[0][0] = 1.5f;
    EXPECT_TRUE(std::isinf(Run({0.0f, 0.0f, 0.0f})));
    EXPECT_EQ(moves.size(), 2u);
}

// ---------------------------------------------------------------------------
// Guards

TEST_F(MovementStepsTest, GuardFuncletsNameTheirRoutines) {
    ExpectGuardFunclets({{0xd1cf7, 0xd1d0b, 0x24fdf8}, {0xd22f0, 0xd2304, 0x24fe54}, {0xd3138, 0xd314c, 0x24ff00},
                         {0xd32d4, 0xd32e8, 0x24ff28}, {0xd389d, 0xd38b1, 0x24ff9c}, {0xd3bc7, 0xd3bdb, 0x24ffb4}});
}

// Each guarded routine registers its own handler with try state 0 around its calls, and
// its locals lie below the catch and throw slots (ebp-0x18, ebp-0x14).
TEST_F(MovementStepsTest, GuardFramesRegisterTheirHandlers) {
    // Velocity update: the steering phase's square root.
    sqrt_guards.clear();
    // Braking is off, so the first square root is the steering phase's, and its registration is
    // the one inspected.
    VelocityCase c{{1, 2, 3}, {2, 0, 0}, {1, 0, 0}, 0.05f, 30.0f, 0.5f, 1, 0, 0, 40.0f, 0.5f, 1, 0, {0, 0, 0}, false,
                   false};
    RunVelocity(c);
    ASSERT_FALSE(sqrt_guards.empty());
    EXPECT_EQ(sqrt_guards[0].handler, 0x1a2600u);
    EXPECT_EQ(sqrt_guards[0].try_state, 0u);
    // The registration's frame is the routine's ebp, and the word stored there is the caller's
    // ebp. Finding the sentinel proves that the frame belongs to the routine called by the test
    // and not to a deeper one.
    EXPECT_EQ(ReadGuestU32(sqrt_guards[0].frame), kSentinelEbp);
    // The finish step's moves.
    moves.clear();
    move_outcomes = {{0.25f, {0, 0, 1}, 0}, {kOne, {0, 0, 0}, 0}};
    CallThiscall(kFinishStep, actor, {W(1.0f), W(2.0f), W(0.5f)});
    ASSERT_EQ(moves.size(), 2u);
    for (const MoveCall& m : moves) {
        EXPECT_EQ(m.guard.handler, 0x1a2690u);
        EXPECT_EQ(m.guard.try_state, 0u);
        EXPECT_EQ(ReadGuestU32(m.guard.frame), kSentinelEbp);
        // The record is 44 bytes long and must end at or below ebp-0x18, clear of the slots used
        // by the exception handling.
        EXPECT_LE(m.args[7] + 44, m.guard.frame - 0x18);
    }
    // The wall response's probe.
    Registration seen;
    Fake(kProbing, Stdcall(1, [&](GuestContext* g, const std::vector<uint32_t>&) {
             seen = Guard(g);
             return 0u;
         }));
    const uint32_t other = AllocData(400);
    WriteGuestU8(other + 394, 0xFE);   // bit 0 clear: the other actor does not stay out of the way
    WriteGuestU8(actor + 394, 0);
    CallThiscall(kWallResponse, actor, {0, 0, 0, other});
    EXPECT_EQ(seen.handler, 0x1a2670u);
    EXPECT_EQ(seen.try_state, 0u);
    EXPECT_EQ(ReadGuestU32(seen.frame), kSentinelEbp);
    // The steered step's frame query.
    Fake(kUnrotatedCopy, Stdcall(2, [&](GuestContext* g, const std::vector<uint32_t>& a) {
             seen = Guard(g);
             // The same check for the 48 bytes of the axes' frame, twelve words.
             EXPECT_LE(a[0] + 48, seen.frame - 0x18);
             for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(a[0] + 4 * i, W(0.5f));
             return a[0];
         }));
    WriteWords(actor + 36, {derived3428});
    // The least that lets the steering run: the class, bit 0x20000, bit 1 at +2716. Bit 0 at +1560
    // leaves the rotation alone.
    WriteWords(actor + 2708, {0x20000});
    WriteGuestU8(actor + 2716, 2);
    WriteGuestU8(actor + 1560, 1);
    WriteWords(actor + 540, {zone});
    CallThiscall(kSteer, actor, {W(0.05f), W(0.5f), 1, 2, 3});
    EXPECT_EQ(seen.handler, 0x1a2660u);
    EXPECT_EQ(seen.try_state, 0u);
    EXPECT_EQ(ReadGuestU32(seen.frame), kSentinelEbp);
}

TEST_F(BoundarySearchTest, GuardFrameOfEachActivation) {
    const uint32_t v = AllocData(12);
    WriteWords(v, {W(14.0f), 0, 0});
    CallThiscall(kBoundarySearch, actor, {W(-6.0f), 0, 0, v});
    ASSERT_GE(guards.size(), 2u);
    EXPECT_EQ(ReadGuestU32(guards[0].frame), kSentinelEbp);
    for (size_t i = 0; i < guards.size(); ++i) {
        EXPECT_EQ(guards[i].handler, 0x1a2620u);
        EXPECT_EQ(guards[i].try_state, 0u);
        // The search calls itself, so each deeper activation has its own registration at a lower
        // address. Only the outermost frame holds the test's ebp.
        if (i > 0) EXPECT_LT(guards[i].frame, guards[i - 1].frame);
    }
}

TEST_F(KeepInsideTest, GuardFrameAroundTheRegionTests) {
    WriteWords(region + 1288, {0});
    WriteWords(actor + 576, {touching[0], 0, 0, 0});
    regions1312 = {touching[0]};
    WriteWords(touching[0] + 1288, {0x20});
    Run({1.0f, 1.0f, 1.0f});
    // A single region in the first slot gives one test. The region does not meet the segment, as
    // `meets` is false by default, yet the guard and the record's place in the frame can be read
    // from the call.
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0].guard.handler, 0x1a2680u);
    EXPECT_EQ(tests[0].guard.try_state, 0u);
    EXPECT_EQ(ReadGuestU32(tests[0].guard.frame), kSentinelEbp);
    EXPECT_LE(tests[0].args[0] + 44, tests[0].guard.frame - 0x18);
}

}  // namespace TW_TEST_FILE_ID
