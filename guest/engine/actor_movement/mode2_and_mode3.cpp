// Actor movement: the movement routine of mode 2 (the zone force and the actor's own
// acceleration integrated over at most eight sub-steps, cut where the vertical speed turns,
// with bump events, landings and slides along two walls on blocked moves), the movement
// routine of mode 3 (inside a bounding region: damping, the move that stays inside touching
// regions, step-up or slides, the kick on leaving, the hand-over to mode 4 or 2), and the
// hand-over step that finishes a sub-step whose move switched the actor to mode 3.
//
// The three routines keep esi = the actor. Mode 2 and mode 3 keep every guest value they
// work with in their frames (each an f32 where the routine keeps one) and read it back
// through ebp: their entries inside the routine run on that frame as the guest state holds it.
// Chosen where the description gives none: the frames' layouts; the return addresses of
// the calls, inside each routine and in the order of its calls (mode 2 keeps the three
// floor-hit calls at 0xdc340, 0xdc696 and 0xdc81b, its set-up before 0xdb377 and its loop
// from 0xdb68a); the rethrow funclets' slots: ebp-0x84 (catch) and ebp-0x88 (throw) for
// modes 2 and 3, both beyond 128 bytes of ebp as their 29-byte funclets say, ebp-0x18 and
// ebp-0x14 for the hand-over step's 20 bytes; the value through eax, the address through ecx.
// Floats are rounded to f32 where the routines store them (fields, locals, values passed
// by value and values kept across a call); in between they stay at the x87's width. Dot
// products and squared lengths that the routines do not order otherwise add x, y, then z.
// A comparison with a NaN operand takes the branch the description gives. In mode 2's
// sub-step loop that is the branch of its status-word test with C0 = C2 = C3 = 1, the
// operands in the order written: an unordered "a < b", "a <= b" or "a == b" holds, "a > b",
// "a >= b" and "differs" do not (Below, AtMost, Equal). Elsewhere, where the description
// gives none, the comparison as written answers false (and "differs" true).
#include "guest/engine/actor_movement/movement_fields.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x17c8b0, vector3_divide_scalar);
GUEST_EXTERN(0x1bfd0, vector3_is_nearly_zero_f);
GUEST_EXTERN(0x21ec0, float_max);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x500e0, class_get_actor3428_b);
GUEST_EXTERN(0x78730, class_get_actor1116);
GUEST_EXTERN(0xc1f50, movement_vectors_adjust);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0xd03c0, actor_scale_by_min_link_factor);
GUEST_EXTERN(0xd0440, vector3_length_2d);
GUEST_EXTERN(0xd1520, actor_update_velocity);
GUEST_EXTERN(0xd1d30, actor_slide_when_blocked_at_start);
GUEST_EXTERN(0xd2810, actor_attached820_notify);
GUEST_EXTERN(0xd29d0, actor_flag40_update_links);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xd2e60, actor3428_steer_velocity_update);
GUEST_EXTERN(0xd3170, actor_hit_wall_response);
GUEST_EXTERN(0xd3310, actor_height_zone_probe);
GUEST_EXTERN(0xd3540, actor_move_keep_inside_touching_regions);
GUEST_EXTERN(0xd3c00, movement_step_recursive);
GUEST_EXTERN(0xd46a0, movement_mode4_routine);
GUEST_EXTERN(0xd53b0, actor_surface_below_update);
GUEST_EXTERN(0xd69c0, movement_shared_step_helper);
GUEST_EXTERN(0xd5490, movement_mode3_routine);
GUEST_EXTERN(0xd9f40, movement_floor_hit_response);
GUEST_EXTERN(0xdadc0, movement_mode_routine_shared);

using namespace guest::movement;

namespace guest {
namespace {
constexpr ClassRef kActor2148{0x448bb8, 0xc9d90, 0xc2870, 0, kGamePackage};
constexpr ClassRef kActor1116{0x447fa4, 0x72480, 0x74630, 0, kGamePackage};

// Fields beyond the shared ones.
constexpr uint32_t kActorMoveFlagByte1013 = 1013, kActorNoZoneLimit = 720, kActorHalfForce = 1084;
constexpr uint32_t kActorZoneForceScale = 1064, kActorMode3Speed = 1220, kActorMode2Speed = 1224;
constexpr uint32_t kActorGroundFactor = 1240, kActorStepTimer = 3384;
constexpr uint32_t kActorSecondRegion = 1160, kActorDampingRegion = 1164;   // Actor3428's region objects
constexpr uint32_t kZoneDrag = 1112, kZoneSpeedLimit = 1116;
constexpr uint32_t kRegionVelocity = 1200, kRegionDrag = 1260;
constexpr uint32_t kPlusOne = 0x3f800000, kMinusOne = 0xbf800000;

double SquaredLength(uint32_t v) { return X(v, 0) * X(v, 0) + X(v, 1) * X(v, 1) + X(v, 2) * X(v, 2); }
// x, y and z of two vectors compared exactly: a NaN component differs.
bool SameVector(uint32_t a, uint32_t b) { return X(a, 0) == X(b, 0) && X(a, 1) == X(b, 1) && X(a, 2) == X(b, 2); }
// A region that bounds the actor: flag 0x20 without 0x10.
bool IsBounding(uint32_t region) { return (Read32(region + kRegionFlags) & 0x30) == 0x20; }
double AbsBelowZero(double z) { return z < Float(kZeroPoint) ? -z : z; }
// The sub-step loop's compares as its status-word tests read them: an unordered compare
// sets C0 (below) and C3 (equal) together.
bool Below(double a, double b) { return !(a >= b); }
bool AtMost(double a, double b) { return !(a > b); }
bool Equal(double a, double b) { return !(a < b) && !(a > b); }
double HitTime(uint32_t hit) { return ReadF32(hit + kCheckTime); }
bool Blocked(uint32_t hit) { return HitTime(hit) < Float(kUnit); }

// The class test written in line: the class registered and linked on first use, then the
// object's class chain walked.
bool IsOfClass(GuestContext* ctx, uint32_t object, const ClassRef& c, uint32_t register_return, uint32_t link_return) {
    ClassGetInline(ctx, c, register_return, link_return);
    return ClassChainHolds(ctx, Read32(object + kActorClass), ctx->eax);
}
// A getter called, then class_is_a.
bool IsA(GuestContext* ctx, uint32_t object, GuestFunction getter, uint32_t getter_return, uint32_t test_return) {
    CallCdecl(ctx, getter_return, getter);
    CallThiscall(ctx, test_return, class_is_a, object, ctx->eax);
    return ctx->eax != 0;
}

// math_sqrt of a value handed over as a float: its st(0), popped.
double SqrtOfFloat(GuestContext* ctx, double value, uint32_t ret) {
    CallCdecl(ctx, ret, math_sqrt, F32Word(value));
    return FpuPop(ctx);
}
void Normalize(GuestContext* ctx, uint32_t from, uint32_t to, uint32_t ret) {
    CallThiscall(ctx, ret, vector3_length_normalize, from, to);
}
// The level's move by the vector at `vector`, its words read at the call.
void MoveBy(GuestContext* ctx, uint32_t vector, uint32_t hit, uint32_t ret) {
    const uint32_t words[3] = {Read32(vector), Read32(vector + 4), Read32(vector + 8)};
    LevelMove(ctx, ctx->esi, words, hit, ret);
}
// actor_hit_wall_response with a normal by value and the actor hit.
void WallResponse(GuestContext* ctx, uint32_t normal, uint32_t other, uint32_t ret) {
    CallThiscall(ctx, ret, actor_hit_wall_response, ctx->esi, Read32(normal), Read32(normal + 4), Read32(normal + 8),
                 other);
}
// The script event named by the global at `name_global`, with a parameter block or 0.
void SendEvent(GuestContext* ctx, uint32_t name_global, uint32_t block, uint32_t find_return, uint32_t event_return) {
    const uint32_t actor = ctx->esi;
    CallThiscall(ctx, find_return, object_find_function_checked, actor, Read32(name_global), 0u);
    CallThiscall(ctx, event_return, VirtualTarget(actor, kActorEventSlot), actor, ctx->eax, block, 0u);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Movement mode 2

namespace guest {
namespace {
constexpr uint32_t kTickMax = 0x246a64, kAverage = 0x22f334, kTurnSpeed = 0x245000, kTurnTick = 0x2502e4,
                   kRegionVelMin2 = 0x245728, kMinSpeed = 0x23d978, kLandMinTime = 0x246a64,
                   kLandMinStep = 0x2502e0, kWallSteep = 0x24cfe8;
constexpr uint32_t kSlopeHi = 0x245010, kSlopeLo = 0x22f760, kDirBase = 0x2502e8, kDirScale = 0x2311c8,
                   kNudge = 0x2502b0;   // doubles
constexpr uint32_t kStillFormat = 0x250224, kStuckFormat = 0x2502b8, kStuckDevice = 0x2c2efc;
constexpr uint32_t kStillEventName = 0x4485f8, kBumpEventName = 0x448624;
constexpr uint32_t kDefaultsExpression = 0x229bfc, kDefaultsFile = 0x229c20, kDefaultsLine = 491;
constexpr uint32_t kShortTick = 0x3dcccccd;   // 0.1

// Arguments above ebp.
constexpr uint32_t kM2Dt = 8, kM2Iterations = 12;
// The frame, by distance below ebp: scalars within 128 bytes of ebp, the funclet's two
// slots, then the records.
constexpr uint32_t kM2Cast2148 = 0x14, kM2Cast3428 = 0x18, kM2StartZ = 0x1c, kM2MaxSpeed = 0x20,
                   kM2Remaining = 0x24, kM2ApexSplit = 0x28, kM2EventRetries = 0x2c, kM2Tick = 0x30,
                   kM2Factor = 0x34, kM2Accel = 0x38, kM2Speed = 0x3c, kM2StuckCount = 0x40,
                   kM2LandAfterAdjust = 0x44, kM2SavedRemaining = 0x48;
constexpr uint32_t kM2Catch = 0x84, kM2Throw = 0x88;
static_assert(kM2Catch == 0x84 && kM2Throw == 0x88);   // the rethrow funclet names them
constexpr uint32_t kM2Force = 0x94, kM2Rot0 = 0xa0, kM2SavedAccel = 0xac, kM2OldVel = 0xb8, kM2ScaledForce = 0xc4,
                   kM2RegionVel = 0xd0, kM2Delta = 0xdc, kM2FirstNormal = 0xe8, kM2Slide = 0xf4, kM2Dir = 0x100,
                   kM2SavedVel = 0x10c, kM2EventBlock = 0x11c, kM2ProbeEnd = 0x128, kM2Flat = 0x134,
                   kM2UnitAccel = 0x140, kM2UnitFlat = 0x14c, kM2Travelled = 0x158, kM2Quotient = 0x164,
                   kM2Planar = 0x170, kM2Unit = 0x17c;
constexpr uint32_t kM2Hit = kM2Unit + kCheckResultBytes, kM2Probe = kM2Hit + kCheckResultBytes;
constexpr uint32_t kM2Locals = kM2Probe - 0xc;

uint32_t Cast2148(const GuestContext* ctx) { return Read32(At(ctx, kM2Cast2148)); }
double Dt(const GuestContext* ctx) { return ReadF32(ctx->ebp + kM2Dt); }

// Steps 1 to 5 of the set-up: the frame's copies, the classes, the step timer and the
// pre-step of Actor2148. False: the surface below ended the frame.
bool Mode2Prepare(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, zone = Read32(actor + kActorZone), force = At(ctx, kM2Force);
    CopyWords(At(ctx, kM2Rot0), actor + kActorRotation, 3);
    CopyWords(force, zone + kZoneForce, 3);
    CallThiscall(ctx, 0xdae2a, actor_height_zone_probe, actor, force, zone);
    const uint32_t as_2148 = IsOfClass(ctx, actor, kActor2148, 0xdae45, 0xdae52) ? actor : 0;
    Write32(At(ctx, kM2Cast2148), as_2148);
    const uint32_t as_3428 = IsActor3428(ctx, actor, 0xdae7d, 0xdae8a) ? actor : 0;
    Write32(At(ctx, kM2Cast3428), as_3428);
    Write32(At(ctx, kM2StartZ), Read32(actor + kActorLocation + 8));
    if (const uint32_t cast3428 = Read32(At(ctx, kM2Cast3428)); cast3428 != 0) {
        if (Read32(cast3428 + kActorFacingMode) == 2)
            WriteF32(cast3428 + kActorStepTimer, static_cast<float>(Float(cast3428 + kActorStepTimer) + Dt(ctx)));
        else
            Write32(cast3428 + kActorStepTimer, Read32(ctx->ebp + kM2Dt));
    }
    const uint32_t cast2148 = Cast2148(ctx);
    if (cast2148 == 0) return true;
    CallThiscall(ctx, 0xdaf1e, actor_flag40_update_links, cast2148, 0u, 0u,
                 ReadF32(force + 8) > Float(kZeroPoint) ? kPlusOne : kMinusOne);
    if ((Read32(cast2148 + kActorMoveFlags2) & 0x200) != 0) {
        // The class's default data, checked against the size its slot 26 reports.
        const uint32_t klass = Read32(cast2148 + kActorClass);
        CallThiscall(ctx, 0xdaf3a, VirtualTarget(klass, kClassDefaultsCheckSlot), klass);
        if (ctx->eax != Read32(klass + kClassDefaultsCheck))
            CallCdecl(ctx, 0xdaf52, guest_assert_fail, kDefaultsExpression, kDefaultsFile, kDefaultsLine);
        Write32(cast2148 + kActorOffsetZ, Read32(Read32(klass + kClassDefaults) + kActorOffsetZ));
        SetBits(cast2148 + kActorMoveFlags2, 0x200, false);
    }
    ctx->esi = cast2148;
    ctx->eax = 0;
    PushArgs(ctx, Read32(ctx->ebp + kM2Dt), Read32(ctx->ebp + kM2Iterations));
    Call(ctx, 0xdafa0, actor_surface_below_update);
    ctx->esp += 8;
    return Lo8(ctx->eax) == 0;
}

// Step 6: an actor that cannot move this frame sends the event instead (and is logged in
// sub-mode 4). True when it could not.
bool Mode2StandsStill(GuestContext* ctx) {
    const uint32_t actor = ctx->esi;
    if (Read8(actor + kActorMovesThisFrame) != 0) return false;
    if (Read8(actor + kActorSubMode) == 4 &&
        ((Read32(actor + kActorStateFlags) & 1) != 0 || IsA(ctx, actor, class_get_actor1116, 0xdafe5, 0xdaff1) ||
         (Read8(actor + kActorFlagByte394) & 1) != 0))
        CallCdecl(ctx, 0xdb01c, output_device_logf, Read32(kLogDeviceGlobal), kStillFormat, NameText(actor));
    SendEvent(ctx, kStillEventName, 0, 0xdb035, 0xdb043);
    return true;
}

// Step 7: the ground acceleration of Actor2148, clamped in place (its z zeroed) for the loop.
void Mode2GroundAcceleration(GuestContext* ctx) {
    const uint32_t actor = Cast2148(ctx), location = actor + kActorLocation, velocity = actor + kActorVelocity;
    const uint32_t acceleration = actor + kActorAcceleration, probe = At(ctx, kM2Probe), end = At(ctx, kM2ProbeEnd);
    const uint32_t flat = At(ctx, kM2Flat);
    if ((Read8(actor + kActorFlags + 3) & 8) != 0 &&
        ((Read8(actor + kActorNoOffsetAdjust) & 1) != 0 || (Read8(actor + kActorFlagByte396) & 2) != 0))
        Write32(At(ctx, kM2Factor), 0);
    else
        Write32(At(ctx, kM2Factor), Read32(actor + kActorGroundFactor));
    // The way the acceleration would take in this frame, level.
    CheckResultClear(probe);
    const double dt = Dt(ctx), f = Local(ctx, kM2Factor);
    SetVector(end, X(location, 0) + dt * (X(velocity, 0) + X(acceleration, 0) * f),
              X(location, 1) + dt * (X(velocity, 1) + X(acceleration, 1) * f), X(location, 2));
    const uint32_t radius = Read32(actor + kActorRadius);
    const uint32_t extent[3] = {radius, radius, Read32(actor + kActorHeight)};
    LevelLineCheck(ctx, actor, actor, probe, end, 6, extent, 0xdb160);
    const double nz = ReadF32(probe + kCheckNormal + 8);
    if (Read32(probe + kCheckActor) != 0 && ReadF64(kSlopeLo) < nz && nz < ReadF64(kSlopeHi))
        Write32(At(ctx, kM2Factor), 0);
    // The magnitude: the ground acceleration, more below the least speed, less at the limit
    // unless the acceleration turns against the way.
    Write32(flat, Read32(velocity));
    Write32(flat + 4, Read32(velocity + 4));
    Write32(flat + 8, 0);
    SetLocal(ctx, kM2Accel, Float(actor + kActorMaxAcceleration) * Local(ctx, kM2Factor));
    Write32(acceleration + 8, 0);
    SetLocal(ctx, kM2Speed, SqrtOfFloat(ctx, X(flat, 0) * X(flat, 0) + X(flat, 1) * X(flat, 1), 0xdb1c9));
    const double s = Local(ctx, kM2Speed);
    if (s < Float(kMinSpeed)) SetLocal(ctx, kM2Accel, Local(ctx, kM2Accel) + (Float(kMinSpeed) - s) / Dt(ctx));
    double limit = Float(actor + kActorMaxSpeed);
    if (Read32(At(ctx, kM2Cast3428)) != 0 && (Read8(actor + kActorNoOffsetAdjust) & 1) == 0) {
        // cast3428's slot is the scratch value the link factor scales.
        Write32(At(ctx, kM2Cast3428), kPlusOne);
        CallThiscall(ctx, 0xdb222, actor_scale_by_min_link_factor, actor, At(ctx, kM2Cast3428));
        limit = Float(actor + kActorMaxSpeed) * Local(ctx, kM2Cast3428);
    }
    if (Local(ctx, kM2Speed) >= limit) {
        const uint32_t ua = At(ctx, kM2UnitAccel), uf = At(ctx, kM2UnitFlat);
        Normalize(ctx, acceleration, ua, 0xdb26c);
        Normalize(ctx, flat, uf, 0xdb27e);
        const double turn = X(ua, 0) * X(uf, 0) + X(ua, 1) * X(uf, 1) + X(ua, 2) * X(uf, 2);
        SetLocal(ctx, kM2Accel, Local(ctx, kM2Accel) * (ReadF64(kDirBase) - turn * ReadF64(kDirScale)));
    }
    Write32(At(ctx, kM2MaxSpeed), Read32(actor + kActorMode2Speed));
    const double a = Local(ctx, kM2Accel);
    if (a * a < SquaredLength(acceleration)) {
        const uint32_t u = At(ctx, kM2UnitAccel);
        Normalize(ctx, acceleration, u, 0xdb377);
        SetVector(acceleration, X(u, 0) * a, X(u, 1) * a, X(u, 2) * a);
    }
}

// Step 2 of the loop: a sub-step of the rest, or of the fraction avg of it, or 0.1.
void Mode2SubStepLength(const GuestContext* ctx) {
    const double rest = Local(ctx, kM2Remaining);
    if (rest > Float(kTickMax)) {
        SetLocal(ctx, kM2Tick, Float(kAverage) * rest);
        if (AtMost(Float(kTickMax), Local(ctx, kM2Tick))) Write32(At(ctx, kM2Tick), kShortTick);
    } else {
        Write32(At(ctx, kM2Tick), Read32(At(ctx, kM2Remaining)));
    }
    SetLocal(ctx, kM2Remaining, rest - Local(ctx, kM2Tick));
}

// The mean velocity inside a bounding region, with the divisor m of the buoyancy ratio.
void Mode2BoundedVelocity(const GuestContext* ctx, double m) {
    const uint32_t actor = ctx->esi, zone = Read32(actor + kActorZone), velocity = actor + kActorVelocity;
    const uint32_t old = At(ctx, kM2OldVel), a = actor + kActorAcceleration, f = At(ctx, kM2Force);
    const double one = Float(kUnit), tick = Local(ctx, kM2Tick), avg = Float(kAverage);
    const double b = one - Float(actor + kActorZoneForceShare) / m;
    const double drag = Float(zone + kZoneDrag);
    const double d = one - (drag * tick + drag * tick);
    for (uint32_t i = 0; i < 3; ++i)
        WriteF32(velocity + 4 * i, static_cast<float>(X(old, i) * d + tick * avg * (X(a, i) + X(f, i) * b)));
}

// The mean velocity outside a bounding region under the force at `g`: half of it for an
// Actor1116 with +1084 bit 3, drag of the second region for an Actor3428 that is not rising.
// The returns: the two class tests' registration and link, or getter and test.
struct ClassTestReturns {
    uint32_t first_a, first_b, second_a, second_b;
};
void Mode2FreeVelocity(GuestContext* ctx, uint32_t g, bool inline_tests, const ClassTestReturns& r) {
    const uint32_t actor = ctx->esi, velocity = actor + kActorVelocity;
    const uint32_t old = At(ctx, kM2OldVel), a = actor + kActorAcceleration;
    const double tick = Local(ctx, kM2Tick), avg = Float(kAverage);
    const bool half = (inline_tests ? IsOfClass(ctx, actor, kActor1116, r.first_a, r.first_b)
                                    : IsA(ctx, actor, class_get_actor1116, r.first_a, r.first_b)) &&
                      (Read8(actor + kActorHalfForce) & 8) != 0;
    if (half) {
        for (uint32_t i = 0; i < 3; ++i)
            WriteF32(velocity + 4 * i, static_cast<float>(X(old, i) + tick * avg * (X(a, i) + avg * X(g, i))));
        return;
    }
    bool dragged = inline_tests ? IsActor3428(ctx, actor, r.second_a, r.second_b)
                                : IsA(ctx, actor, class_get_actor3428_b, r.second_a, r.second_b);
    double k = 1.0;
    if (dragged) {
        const uint32_t second = Read32(actor + kActorSecondRegion);
        dragged = (Read32(second + kRegionFlags) & 0x20) != 0 && Below(X(old, 2), Float(kZeroPoint));
        if (dragged) k = Float(kUnit) - Float(second + kRegionDrag) * tick;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        const double kept = dragged ? X(old, i) * k : X(old, i);
        WriteF32(velocity + 4 * i, static_cast<float>(kept + tick * avg * (X(a, i) + X(g, i))));
    }
}

// Step 5: a vertical speed that turns within the sub-step cuts it at the turning point
// when both parts are long enough. True when the sub-step was cut.
bool Mode2CutsAtTurn(const GuestContext* ctx) {
    if (Read32(At(ctx, kM2ApexSplit)) != 0) {
        Write32(At(ctx, kM2ApexSplit), 0);
        return false;
    }
    const double eps = Float(kZeroPoint), turn = Float(kTurnSpeed);
    const double before = X(At(ctx, kM2OldVel), 2), after = X(ctx->esi + kActorVelocity, 2);
    auto magnitude = [eps](double v) { return v >= eps ? v : -v; };
    if ((before > eps) == (after > eps) || AtMost(magnitude(before), turn) || AtMost(magnitude(after), turn))
        return false;
    Write32(At(ctx, kM2ApexSplit), 1);
    const double frac = magnitude(before) / (magnitude(after) + magnitude(before));
    const double tick = Local(ctx, kM2Tick), first = tick * frac, later = tick * (Float(kUnit) - frac);
    if (!(first > Float(kTurnTick) && later > Float(kTurnTick))) return false;
    SetLocal(ctx, kM2Remaining, Local(ctx, kM2Remaining) + later);
    SetLocal(ctx, kM2Tick, first);
    return true;
}

// Step 7: the horizontal speed limit; the start velocity takes the clamped x and y too.
void Mode2HorizontalClamp(GuestContext* ctx) {
    const uint32_t velocity = ctx->esi + kActorVelocity, planar = At(ctx, kM2Planar), u = At(ctx, kM2Unit);
    const double max = Local(ctx, kM2MaxSpeed);
    if (Equal(max, Float(kZeroPoint)) ||
        !Below(max * max, X(velocity, 0) * X(velocity, 0) + X(velocity, 1) * X(velocity, 1)))
        return;
    Write32(planar, Read32(velocity));
    Write32(planar + 4, Read32(velocity + 4));
    Write32(planar + 8, 0);
    Normalize(ctx, planar, u, 0xdbb7d);
    const double m = Local(ctx, kM2MaxSpeed);
    WriteF32(velocity, static_cast<float>(X(u, 0) * m));
    WriteF32(velocity + 4, static_cast<float>(X(u, 1) * m));
    Write32(At(ctx, kM2OldVel), Read32(velocity));
    Write32(At(ctx, kM2OldVel) + 4, Read32(velocity + 4));
}

// Step 8: the region's velocity, which an Actor3428 with +394 bit 0 ignores when small.
void Mode2RegionVelocity(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, rv = Read32(actor + kActorRegion) + kRegionVelocity, out = At(ctx, kM2RegionVel);
    if (IsActor3428(ctx, actor, 0xdbbd5, 0xdbbe2) && (Read8(actor + kActorFlagByte394) & 1) != 0 &&
        !(SquaredLength(rv) > Float(kRegionVelMin2))) {
        for (uint32_t i = 0; i < 12; i += 4) Write32(out + i, 0);
        return;
    }
    CopyWords(out, rv, 3);
}

// Step 11: the velocity at the end of the sub-step from the way travelled, limited by the zone.
void Mode2EndOfSubStep(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, velocity = actor + kActorVelocity, location = actor + kActorLocation;
    const uint32_t start = actor + kActorStepStart, old = At(ctx, kM2OldVel), rv = At(ctx, kM2RegionVel);
    if ((Read32(actor + kActorMoveFlags) & 0x110) != 0) return;
    const double k = Float(kUnit) / Local(ctx, kM2Tick);
    for (uint32_t i = 0; i < 3; ++i)
        WriteF32(velocity + 4 * i, static_cast<float>((X(location, i) - X(start, i)) * k - X(rv, i)));
    if (!(X(velocity, 2) >= X(old, 2) && Below(X(old, 2), Float(kZeroPoint))))
        for (uint32_t i = 0; i < 3; ++i)
            WriteF32(velocity + 4 * i, static_cast<float>(2.0 * X(velocity, i) - X(old, i)));
    const double limit = Float(Read32(actor + kActorZone) + kZoneSpeedLimit);
    if ((Read8(actor + kActorNoZoneLimit) & 1) == 0 && SquaredLength(velocity) > limit * limit) {
        const uint32_t u = At(ctx, kM2Unit);
        Normalize(ctx, velocity, u, 0xdbf1e);
        const double l = Float(Read32(actor + kActorZone) + kZoneSpeedLimit);
        SetVector(velocity, X(u, 0) * l, X(u, 1) * l, X(u, 2) * l);
    }
}

// movement_floor_hit_response with the normal at `normal`, the actor hit, a time and the
// count: true when it took the step over.
bool FloorHitTakesOver(GuestContext* ctx, uint32_t normal, uint32_t other, uint32_t time, uint32_t ret) {
    CallThiscall(ctx, ret, movement_floor_hit_response, ctx->esi, Read32(normal), Read32(normal + 4),
                 Read32(normal + 8), other, time, Read32(ctx->ebp + kM2Iterations));
    return ctx->eax != 0;
}

// Step 1 of a blocked move: an Actor1116 blocked by an Actor3428 counts down, never below 0.
void Mode2CountDown(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, other = Read32(At(ctx, kM2Hit) + kCheckActor);
    if (!IsActor3428(ctx, other, 0xdbfe5, 0xdbff2) || !IsOfClass(ctx, actor, kActor1116, 0xdc02d, 0xdc03a)) return;
    const uint32_t lowered = Read32(actor + kActorMoveFlags2) - 1;
    Write32(actor + kActorMoveFlags2, S32(lowered) > 0 ? lowered : 0);
}

// The velocity of the part travelled before a landing, unless too short to tell.
void Mode2LandingVelocity(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, hit = At(ctx, kM2Hit), travelled = At(ctx, kM2Travelled);
    const uint32_t quotient = At(ctx, kM2Quotient);
    const double t = HitTime(hit), part = Local(ctx, kM2Tick) * t;
    if ((Read32(actor + kActorMoveFlags) & 0x100) != 0 || !(t > Float(kLandMinTime) && part > Float(kLandMinStep)))
        return;
    for (uint32_t i = 0; i < 3; ++i)
        WriteF32(travelled + 4 * i, static_cast<float>(X(actor + kActorLocation, i) - X(actor + kActorStepStart, i)));
    CallThiscall(ctx, 0xdc29e, vector3_divide_scalar, travelled, quotient, F32Word(part));
    CopyWords(actor + kActorVelocity, quotient, 3);
}

// The first slide along a wall: the rest of delta projected onto it. False when it would
// lead backwards.
bool Mode2FirstSlide(GuestContext* ctx) {
    const uint32_t hit = At(ctx, kM2Hit), n = hit + kCheckNormal, delta = At(ctx, kM2Delta), slide = At(ctx, kM2Slide);
    WallResponse(ctx, n, Read32(hit + kCheckActor), 0xdc3e8);
    CopyWords(At(ctx, kM2FirstNormal), n, 3);
    const double d = X(delta, 0) * X(n, 0) + (X(n, 1) * X(delta, 1) + X(delta, 2) * X(n, 2));
    const double rest = Float(kUnit) - HitTime(hit);
    for (uint32_t i = 0; i < 3; ++i)
        WriteF32(slide + 4 * i, static_cast<float>((X(delta, i) - X(n, i) * d) * rest));
    const double forward = X(delta, 2) * X(slide, 2) + (X(delta, 0) * X(slide, 0) + X(delta, 1) * X(slide, 1));
    return !(forward < Float(kZeroPoint));
}

// The first wall met again: the warning and one move away from it along its normal.
void Mode2Nudge(GuestContext* ctx) {
    const uint32_t fn = At(ctx, kM2FirstNormal);
    CallCdecl(ctx, 0xdc567, output_device_logf, Read32(kStuckDevice), kStuckFormat, NameText(ctx->esi));
    const double away = Local(ctx, kM2Tick) * ReadF64(kNudge);
    const uint32_t words[3] = {F32Word(X(fn, 0) * away), F32Word(X(fn, 1) * away), F32Word(X(fn, 2) * away)};
    LevelMove(ctx, ctx->esi, words, At(ctx, kM2Hit), 0xdc5d9);
}

// Step 5.2: a steep second wall ends the frame after this sub-step. True when the floor-hit
// response took the step over.
bool Mode2SteepSecondWall(GuestContext* ctx) {
    const uint32_t hit = At(ctx, kM2Hit);
    ctx->ecx = hit;
    ctx->edx = At(ctx, kM2FirstNormal);
    PushArgs(ctx, At(ctx, kM2Slide), Read32(At(ctx, kM2Tick)));
    Call(ctx, 0xdc65c, actor_slide_when_blocked_at_start);
    ctx->esp += 8;
    Write32(At(ctx, kM2Remaining), 0);
    return FloorHitTakesOver(ctx, hit + kCheckNormal, Read32(hit + kCheckActor), 0, 0xdc696);
}

// Steps 5.3 to 5.6 of the second wall: the slide bent for the crease and moved. True when
// the floor-hit response took the step over.
bool Mode2CreaseSlide(GuestContext* ctx) {
    const uint32_t hit = At(ctx, kM2Hit), n = hit + kCheckNormal, fn = At(ctx, kM2FirstNormal);
    const uint32_t slide = At(ctx, kM2Slide), dir = At(ctx, kM2Dir);
    Normalize(ctx, At(ctx, kM2Delta), dir, 0xdc6c5);
    CallStdcall(ctx, 0xdc6e7, movement_vectors_adjust, dir, slide, n, fn, Read32(hit + kCheckTime));
    const double eps = Float(kZeroPoint);
    const double meet = X(n, 0) * X(fn, 0) + X(n, 1) * X(fn, 1) + X(n, 2) * X(fn, 2);
    Write32(At(ctx, kM2LandAfterAdjust),
            X(fn, 2) > eps && X(n, 2) > eps && X(slide, 2) == eps && meet < eps ? 1 : 0);
    MoveBy(ctx, slide, hit, 0xdc7be);
    if (Read32(At(ctx, kM2LandAfterAdjust)) != 1 && !(X(n, 2) > ReadF64(kSlopeHi))) return false;
    Write32(At(ctx, kM2Remaining), 0);
    return FloorHitTakesOver(ctx, n, Read32(hit + kCheckActor), 0, 0xdc81b);
}

// The body. Entries: 0 the routine (0xdadc0); 1 the decode inside the choice of the
// buoyancy divisor (0xdb528): a compare that pops one of the two candidates on the x87
// stack, a load of one as the divisor, then the routine from the division on, with the
// frame and registers as the routine has them there. The decode's add to a register that
// no description names is not made.
void mode2_body(GuestContext* ctx, int entry) {
    uint32_t actor = 0, hit = 0, region = 0;
    double one = 0, w = 0;
    bool retried_down = false;   // the floor-like block of this sub-step was retried straight down
    if (entry == 1) goto at_db528;

    GuardFrameEnter(ctx, 0x1a2740, kM2Locals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    actor = ctx->esi;
    if (!Mode2Prepare(ctx)) goto leave;
    if (Mode2StandsStill(ctx)) goto leave;
    CopyWords(At(ctx, kM2SavedAccel), actor + kActorAcceleration, 3);
    Write32(At(ctx, kM2MaxSpeed), 0);
    if (Cast2148(ctx) != 0) Mode2GroundAcceleration(ctx);
    Write32(At(ctx, kM2Remaining), Read32(ctx->ebp + kM2Dt));
    Write32(At(ctx, kM2EventRetries), 0);
    CheckResultClear(At(ctx, kM2Hit));
    Write32(At(ctx, kM2ApexSplit), 0);

loop_head:   // the sub-step loop
    if (AtMost(Local(ctx, kM2Remaining), Float(kZeroPoint)) || S32(Read32(ctx->ebp + kM2Iterations)) >= 8)
        goto ran_out;
    Write32(ctx->ebp + kM2Iterations, Read32(ctx->ebp + kM2Iterations) + 1);
    retried_down = false;
    Mode2SubStepLength(ctx);
    actor = ctx->esi;
    CopyWords(actor + kActorStepStart, actor + kActorLocation, 3);
    Write8(actor + kActorMoveFlagByte1013, Read8(actor + kActorMoveFlagByte1013) & ~1u);
    CopyWords(At(ctx, kM2OldVel), actor + kActorVelocity, 3);
    region = Read32(actor + kActorRegion);
    if (IsBounding(region)) {
        // m: the larger of one and +1020, chosen on the x87 stack.
        one = Float(kUnit);
        w = Float(actor + kActorWeight);
        FpuPush(ctx, one < w ? w : one);
        goto at_division;
    }
    {
        const uint32_t g = At(ctx, kM2ScaledForce), f = At(ctx, kM2Force);
        const double scale = Float(actor + kActorZoneForceScale);
        SetVector(g, X(f, 0) * scale, X(f, 1) * scale, X(f, 2) * scale);
        if ((Read32(actor + kActorMoveFlags) & 0x10) != 0) SetVector(g, X(g, 0) + X(g, 0), X(g, 1) + X(g, 1), X(g, 2) + X(g, 2));
        Mode2FreeVelocity(ctx, g, true, {0xdb68a, 0xdb697, 0xdb70b, 0xdb718});
    }
    goto turning_point;

at_db528:
    FpuCompare(ctx, St(ctx, 0), St(ctx, 1));
    FpuPop(ctx);
    FldF32(ctx, kUnit);
at_division:
    Mode2BoundedVelocity(ctx, FpuPop(ctx));

turning_point:
    if (Mode2CutsAtTurn(ctx)) {
        // The shorter sub-step again, under the unscaled force.
        actor = ctx->esi;
        if (IsBounding(Read32(actor + kActorRegion))) {
            CallCdecl(ctx, 0xdb8f1, float_max, kPlusOne, Read32(actor + kActorWeight));
            Mode2BoundedVelocity(ctx, FpuPop(ctx));
        } else {
            Mode2FreeVelocity(ctx, At(ctx, kM2Force), false, {0xdb9a5, 0xdb9b1, 0xdba3e, 0xdba4a});
        }
    }
    Mode2HorizontalClamp(ctx);
    Mode2RegionVelocity(ctx);
    actor = ctx->esi;
    {
        const uint32_t delta = At(ctx, kM2Delta), v = actor + kActorVelocity, rv = At(ctx, kM2RegionVel);
        const double tick = Local(ctx, kM2Tick);
        SetVector(delta, tick * (X(v, 0) + X(rv, 0)), tick * (X(v, 1) + X(rv, 1)), tick * (X(v, 2) + X(rv, 2)));
    }

at_move:
    hit = At(ctx, kM2Hit);
    MoveBy(ctx, At(ctx, kM2Delta), hit, 0xdbcd0);
    actor = ctx->esi;
    if ((Read8(actor + kActorFlags) & 1) != 0) goto leave;
    if (Cast2148(ctx) != 0 && Read8(actor + kActorMode) == 3) {
        // Switched to mode 3: the hand-over step finishes the sub-step and the frame.
        const uint32_t old = At(ctx, kM2OldVel);
        SetLocal(ctx, kM2Remaining,
                 Local(ctx, kM2Remaining) + Local(ctx, kM2Tick) * (Float(kUnit) - HitTime(hit)));
        CallThiscall(ctx, 0xdbd55, movement_shared_step_helper, actor, Read32(old), Read32(old + 4), Read32(old + 8),
                     Read32(At(ctx, kM2Tick)), Read32(At(ctx, kM2Remaining)), Read32(ctx->ebp + kM2Iterations));
        goto leave;
    }
    if (!Below(HitTime(hit), Float(kUnit))) goto end_of_substep;

    // A blocked move.
    Mode2CountDown(ctx);
    actor = ctx->esi;
    if ((Read32(actor + kActorMoveFlags) & 0x10) != 0) {
        // The bump event; the first two of a frame give the time back.
        const uint32_t block = At(ctx, kM2EventBlock);
        CopyWords(block, hit + kCheckNormal, 3);
        Write32(block + 12, Read32(hit + kCheckActor));
        SendEvent(ctx, kBumpEventName, block, 0xdc0b5, 0xdc0c8);
        if (Read8(ctx->esi + kActorMode) == 0) goto leave;
        if (S32(Read32(At(ctx, kM2EventRetries))) < 2)
            SetLocal(ctx, kM2Remaining,
                     Local(ctx, kM2Remaining) + Local(ctx, kM2Tick) * (Float(kUnit) - HitTime(hit)));
        Write32(At(ctx, kM2EventRetries), Read32(At(ctx, kM2EventRetries)) + 1);
        goto end_of_substep;
    }
    if (X(hit + kCheckNormal, 2) > ReadF64(kSlopeHi)) {
        // Floor-like: offered to the floor-hit response, else tried straight down.
        CopyWords(At(ctx, kM2SavedVel), actor + kActorVelocity, 3);
        Write32(At(ctx, kM2SavedRemaining), Read32(At(ctx, kM2Remaining)));
        SetLocal(ctx, kM2Remaining, Local(ctx, kM2Remaining) + Local(ctx, kM2Tick) * (Float(kUnit) - HitTime(hit)));
        Mode2LandingVelocity(ctx);
        if (FloorHitTakesOver(ctx, hit + kCheckNormal, Read32(hit + kCheckActor), Read32(At(ctx, kM2Remaining)),
                              0xdc340))
            goto finish;
        // No horizontal displacement: the frame ends. A retry's displacement has x and y 0,
        // which the test takes for none with the image's zero point 0; with another zero
        // point a floor that kept blocking the retry would repeat it for ever, so it is made
        // once per sub-step (as it is with a zero point of 0).
        if (retried_down ||
            (X(At(ctx, kM2Delta), 0) == Float(kZeroPoint) && X(At(ctx, kM2Delta), 1) == Float(kZeroPoint)))
            goto finish;
        CopyWords(ctx->esi + kActorVelocity, At(ctx, kM2SavedVel), 3);
        Write32(At(ctx, kM2Remaining), Read32(At(ctx, kM2SavedRemaining)));
        Write32(At(ctx, kM2Delta), 0);
        Write32(At(ctx, kM2Delta) + 4, 0);
        retried_down = true;
        YieldCheck(ctx);
        goto at_move;
    }
    if (!Mode2FirstSlide(ctx)) goto travelled;
    Write32(At(ctx, kM2StuckCount), 0);
slide_again:
    MoveBy(ctx, At(ctx, kM2Slide), hit, 0xdc4d6);
    if (HitTime(hit) >= Float(kUnit)) goto travelled;   // made (an unordered time is not)
    if (!SameVector(hit + kCheckNormal, At(ctx, kM2FirstNormal))) goto second_wall;
    Write32(At(ctx, kM2StuckCount), Read32(At(ctx, kM2StuckCount)) + 1);
    if (Read32(At(ctx, kM2StuckCount)) != 1) goto second_wall;   // not the first time
    Mode2Nudge(ctx);
    YieldCheck(ctx);
    goto slide_again;

second_wall:
    if (X(hit + kCheckNormal, 2) <= Float(kWallSteep)) {
        WallResponse(ctx, hit + kCheckNormal, Read32(hit + kCheckActor), 0xdc627);
    } else if (Mode2SteepSecondWall(ctx)) {
        goto leave;
    }
    if (Mode2CreaseSlide(ctx)) goto leave;

travelled:   // the start velocity of the rest: the way travelled over the sub-step
    actor = ctx->esi;
    {
        const double k = Float(kUnit) / Local(ctx, kM2Tick);
        const uint32_t location = actor + kActorLocation, start = actor + kActorStepStart;
        SetVector(At(ctx, kM2OldVel), (X(location, 0) - X(start, 0)) * k, (X(location, 1) - X(start, 1)) * k,
                  (X(location, 2) - X(start, 2)) * k);
    }
end_of_substep:
    Mode2EndOfSubStep(ctx);
    YieldCheck(ctx);
    goto loop_head;

ran_out:   // the whole acceleration back, also the part the clamp took
    CopyWords(ctx->esi + kActorAcceleration, At(ctx, kM2SavedAccel), 3);
finish:
    if (const uint32_t cast2148 = Cast2148(ctx); cast2148 != 0) {
        const uint32_t rot0 = At(ctx, kM2Rot0);
        CallThiscall(ctx, 0xdca9f, actor3428_steer_velocity_update, cast2148, Read32(ctx->ebp + kM2Dt), 0u,
                     Read32(rot0), Read32(rot0 + 4), Read32(rot0 + 8));
        // z bit for bit as at the start of the frame.
        SetBits(cast2148 + kActorMoveFlags2, 8,
                Read32(ctx->esi + kActorLocation + 8) == Read32(At(ctx, kM2StartZ)));
    }
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (dt, iterations), ret 8: one frame of mode 2, iterations counted up in its own
// slot (at most eight sub-steps in the frame).
GUEST_FUNCTION(0xdadc0, movement_mode_routine_shared) { mode2_body(ctx, 0); }
// Runs on the routine's frame with at least two values on the x87 stack; nothing jumps here.
GUEST_ENTRY(0xdb528, movement_mode_routine_shared_db528) { mode2_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0xdcb0a, movement_mode_routine_shared_rethrow_funclet, -0x84, -0x88, eax, ecx, 0xdcb27);
GUEST_UNWIND_FUNCLET(0xdcb27, movement_mode_routine_shared_unwind_funclet, 0x250284);

// ---------------------------------------------------------------------------
// Movement mode 3

namespace guest {
namespace {
constexpr uint32_t kVzDamp = 0x23e390, kRegionScale = 0x238d9c, kRegionMin2 = 0x250030, kWallZ = 0x247548,
                   kSlideZ = 0x22f334, kClimbMin = 0x25002c, kKickMax = 0x2501a4, kKickSlope = 0x2501a0,
                   kKickBase = 0x23e1a4, kHandOverTime = 0x240334;

constexpr uint32_t kM3Dt = 8, kM3Iterations = 12;
constexpr uint32_t kM3Vz0 = 0x14, kM3Rem = 0x18, kM3Climb = 0x1c, kM3StartZ = 0x20;
constexpr uint32_t kM3Region = 0x24;   // the region object as step 13 reads it, for the steering after the hand-over
constexpr uint32_t kM3Catch = 0x84, kM3Throw = 0x88;
static_assert(kM3Catch == 0x84 && kM3Throw == 0x88);   // the rethrow funclet names them
constexpr uint32_t kM3Force = 0x94, kM3Rot0 = 0xa0, kM3AccelDir = 0xac, kM3RegionVel = 0xb8, kM3Delta = 0xc4,
                   kM3StepDir = 0xd0, kM3Dir = 0xdc, kM3VelDir = 0xe8, kM3Slide = 0xf4, kM3FirstNormal = 0x100;
constexpr uint32_t kM3Hit = kM3FirstNormal + kCheckResultBytes, kM3Locals = kM3Hit - 0xc;

double M3Dt(const GuestContext* ctx) { return ReadF32(ctx->ebp + kM3Dt); }

// actor_move_keep_inside_touching_regions by the vector at `vector`: the fraction its
// corrections gave back.
double MoveInside(GuestContext* ctx, uint32_t vector, uint32_t ret) {
    CallThiscall(ctx, ret, actor_move_keep_inside_touching_regions, ctx->esi, Read32(vector), Read32(vector + 4),
                 Read32(vector + 8), At(ctx, kM3Hit));
    return FpuPop(ctx);
}

// Step 11: over a low wall, or along what blocks the way (twice at most).
void Mode3Blocked(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, hit = At(ctx, kM3Hit), n = hit + kCheckNormal, delta = At(ctx, kM3Delta);
    const uint32_t step_dir = At(ctx, kM3StepDir), dir = At(ctx, kM3Dir), vel_dir = At(ctx, kM3VelDir);
    const uint32_t slide = At(ctx, kM3Slide), fn = At(ctx, kM3FirstNormal), location = actor + kActorLocation;
    const double zero = Float(kZeroPoint);
    Normalize(ctx, delta, dir, 0xd57e5);
    Normalize(ctx, actor + kActorVelocity, vel_dir, 0xd57fd);
    SetLocal(ctx, kM3Climb, (X(vel_dir, 0) + X(vel_dir, 1)) * zero + X(vel_dir, 2) * X(step_dir, 2));
    const double rest = Float(kUnit) - HitTime(hit);
    if (AbsBelowZero(X(n, 2)) < Float(kWallZ) && Local(ctx, kM3Climb) < Float(kSlideZ) &&
        Local(ctx, kM3Climb) > Float(kClimbMin)) {
        Write32(At(ctx, kM3StartZ), Read32(location + 8));
        CallThiscall(ctx, 0xd58b5, movement_step_recursive, actor, Read32(step_dir), Read32(step_dir + 4),
                     Read32(step_dir + 8), Read32(dir), Read32(dir + 4), Read32(dir + 8), F32Word(X(delta, 0) * rest),
                     F32Word(X(delta, 1) * rest), F32Word(X(delta, 2) * rest), hit);
        // The start of the step follows the height gained: a step-up is no vertical speed.
        WriteF32(actor + kActorStepStart + 8,
                 static_cast<float>((X(actor + kActorStepStart, 2) - Local(ctx, kM3StartZ)) + X(location, 2)));
        return;
    }
    WallResponse(ctx, n, Read32(hit + kCheckActor), 0xd5910);
    CopyWords(fn, n, 3);
    const double d = X(n, 1) * X(delta, 1) + X(n, 0) * X(delta, 0) + X(n, 2) * X(delta, 2);
    for (uint32_t i = 0; i < 3; ++i) WriteF32(slide + 4 * i, static_cast<float>((X(delta, i) - X(n, i) * d) * rest));
    if (!(X(delta, 0) * X(slide, 0) + X(delta, 1) * X(slide, 1) + X(delta, 2) * X(slide, 2) >= zero)) return;
    // Each slide's fraction scales what the first move's corrections gave back.
    double r = MoveInside(ctx, slide, 0xd59e6);
    SetLocal(ctx, kM3Rem, Local(ctx, kM3Rem) * (r * (Float(kUnit) - HitTime(hit))));
    if (!Blocked(hit)) return;
    WallResponse(ctx, n, Read32(hit + kCheckActor), 0xd5a25);
    CallStdcall(ctx, 0xd5a47, movement_vectors_adjust, dir, slide, n, fn, Read32(hit + kCheckTime));
    r = MoveInside(ctx, slide, 0xd5a80);
    SetLocal(ctx, kM3Rem, Local(ctx, kM3Rem) * (r * (Float(kUnit) - HitTime(hit))));
}

// Steps 1 to 12: the frame's checks, the damping, the velocity update, the move inside the
// regions and the velocity from the displacement. False when the routine ends early.
bool Mode3Move(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, zone = Read32(actor + kActorZone), force = At(ctx, kM3Force);
    const uint32_t velocity = actor + kActorVelocity, location = actor + kActorLocation;
    const uint32_t start = actor + kActorStepStart, acceleration = actor + kActorAcceleration;
    CopyWords(force, zone + kZoneForce, 3);
    CallThiscall(ctx, 0xd54e5, actor_height_zone_probe, actor, force, zone);
    if ((Read8(actor + kActorFlagByte396) & 2) != 0) {
        // Terrain above the feet: mode 2 takes the whole frame.
        CallThiscall(ctx, 0xd54f9, actor_set_movement_mode, actor, 2u, 0u);
        CallThiscall(ctx, 0xd5507, movement_mode_routine_shared, actor, Read32(ctx->ebp + kM3Dt),
                     Read32(ctx->ebp + kM3Iterations));
        return false;
    }
    CopyWords(At(ctx, kM3Rot0), actor + kActorRotation, 3);
    ctx->eax = 0;
    PushArgs(ctx, Read32(ctx->ebp + kM3Dt), Read32(ctx->ebp + kM3Iterations));
    Call(ctx, 0xd5540, actor_surface_below_update);
    ctx->esp += 8;
    if (Lo8(ctx->eax) == 1) {
        YieldCheck(ctx);
        return false;
    }
    const double dt = M3Dt(ctx);
    if ((Read8(Read32(actor + kActorDampingRegion) + kRegionFlags) & 0x20) == 0 && X(velocity, 2) > Float(kVzDamp))
        WriteF32(velocity + 8, static_cast<float>(X(velocity, 2) * (Float(kUnit) - dt)));
    CopyWords(start, location, 3);
    Write32(ctx->ebp + kM3Iterations, Read32(ctx->ebp + kM3Iterations) + 1);
    SetBits(actor + kActorMoveFlags, 0x100, false);

    const uint32_t accel_dir = At(ctx, kM3AccelDir);
    CallThiscall(ctx, 0xd55e0, vector3_is_nearly_zero_f, acceleration);
    if (ctx->eax != 0)
        CopyWords(accel_dir, acceleration, 3);
    else
        Normalize(ctx, acceleration, accel_dir, 0xd55f8);
    CallThiscall(ctx, 0xd5640, actor_update_velocity, actor, Read32(accel_dir), Read32(accel_dir + 4),
                 Read32(accel_dir + 8), Read32(ctx->ebp + kM3Dt), Read32(actor + kActorMode3Speed),
                 Read32(Read32(actor + kActorZone) + kZoneDrag), 1u, 0u, 1u);
    Write32(At(ctx, kM3Vz0), Read32(velocity + 8));

    // The region's own velocity: always for an Actor3428, otherwise when not too small. The
    // class is set up in line on first use and tested by class_is_a.
    ClassGetInline(ctx, kActor3428, 0xd5658, 0xd5665);
    CallThiscall(ctx, 0xd5672, class_is_a, actor, ctx->eax);
    const bool is3428 = ctx->eax != 0;
    const uint32_t rv = Read32(actor + kActorRegion) + kRegionVelocity, region_vel = At(ctx, kM3RegionVel);
    const double rx = X(rv, 0), ry = X(rv, 1), rz = X(rv, 2);
    if (is3428 || rz * rz + ry * ry + rx * rx > Float(kRegionMin2)) {
        const double scale = Float(kRegionScale);
        SetVector(region_vel, rx * scale * dt, ry * scale * dt, rz * scale * dt);
    } else {
        for (uint32_t i = 0; i < 12; i += 4) Write32(region_vel + i, 0);
    }
    const uint32_t delta = At(ctx, kM3Delta), hit = At(ctx, kM3Hit);
    SetVector(delta, (X(velocity, 0) + X(region_vel, 0)) * dt, (X(velocity, 1) + X(region_vel, 1)) * dt,
              (X(velocity, 2) + X(region_vel, 2)) * dt);
    CheckResultClear(hit);
    SetLocal(ctx, kM3Rem, dt * MoveInside(ctx, delta, 0xd5745));

    const uint32_t step_dir = At(ctx, kM3StepDir);
    Write32(step_dir, 0);
    Write32(step_dir + 4, 0);
    Write32(step_dir + 8, ReadF32(force + 8) > Float(kZeroPoint) ? kPlusOne : kMinusOne);
    CallThiscall(ctx, 0xd5790, actor_flag40_update_links, actor, 0u, 0u, Read32(step_dir + 8));
    if (Blocked(hit)) Mode3Blocked(ctx);

    if ((Read32(actor + kActorMoveFlags) & 0x100) == 0 && Local(ctx, kM3Rem) < M3Dt(ctx)) {
        // A vertical speed that a routine called during the moves set survives.
        const bool changed = !(X(velocity, 2) == Local(ctx, kM3Vz0));
        if (changed) Write32(At(ctx, kM3Vz0), Read32(velocity + 8));
        const double k = Float(kUnit) / (M3Dt(ctx) - Local(ctx, kM3Rem));
        SetVector(velocity, (X(location, 0) - X(start, 0)) * k, (X(location, 1) - X(start, 1)) * k,
                  (X(location, 2) - X(start, 2)) * k);
        if (changed) Write32(velocity + 8, Read32(At(ctx, kM3Vz0)));
    }
    return true;
}

// Entries: 0 the routine (0xd5490); 1 the change to mode 2 on leaving the bounding region
// (0xd5b58), with the routine's frame (the region object at ebp-0x24 among it) and
// registers as they are there. The bytes before the call that the entry decodes inside an
// instruction are not translated: no description gives them.
void mode3_body(GuestContext* ctx, int entry) {
    double vz = 0;
    if (entry == 1) goto at_d5b58;
    GuardFrameEnter(ctx, 0x1a2700, kM3Locals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    if (!Mode3Move(ctx)) goto leave;
    Write32(At(ctx, kM3Region), Read32(ctx->esi + kActorRegion));
    if (IsBounding(Read32(At(ctx, kM3Region)))) goto hand_over;
    if (Read8(ctx->esi + kActorMode) != 3) goto kick;
at_d5b58:
    CallThiscall(ctx, 0xd5b67, actor_set_movement_mode, ctx->esi, 2u, 0u);
kick:   // rising slowly out of the region: a vertical speed from the horizontal one
    vz = X(ctx->esi + kActorVelocity, 2);
    if (vz < Float(kKickMax) && vz > Float(kZeroPoint)) {
        CallThiscall(ctx, 0xd5b9a, vector3_length_2d, ctx->esi + kActorVelocity);
        WriteF32(ctx->esi + kActorVelocity + 8,
                 static_cast<float>(FpuPop(ctx) * Float(kKickSlope) + Float(kKickBase)));
    }
hand_over:
    if (Local(ctx, kM3Rem) > Float(kHandOverTime)) {
        const uint32_t mode = Read8(ctx->esi + kActorMode), rem = Read32(At(ctx, kM3Rem));
        if (mode == 4)
            CallThiscall(ctx, 0xd5bd3, movement_mode4_routine, ctx->esi, rem, Read32(ctx->ebp + kM3Iterations));
        else if (mode == 2)
            CallThiscall(ctx, 0xd5be6, movement_mode_routine_shared, ctx->esi, rem, Read32(ctx->ebp + kM3Iterations));
    }
    {
        // The drag of the region left behind, also when the hand-over moved the actor on.
        const uint32_t rot0 = At(ctx, kM3Rot0);
        CallThiscall(ctx, 0xd5c2d, actor3428_steer_velocity_update, ctx->esi, Read32(ctx->ebp + kM3Dt),
                     Read32(Read32(At(ctx, kM3Region)) + kRegionDrag), Read32(rot0), Read32(rot0 + 4),
                     Read32(rot0 + 8));
    }
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (dt, iterations), ret 8: one frame of mode 3, iterations counted up in its own
// slot and handed on.
GUEST_FUNCTION(0xd5490, movement_mode3_routine) { mode3_body(ctx, 0); }
// Nothing jumps here.
GUEST_ENTRY(0xd5b58, movement_mode3_routine_d5b58) { mode3_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0xd5c52, movement_mode3_routine_rethrow_funclet, -0x84, -0x88, eax, ecx, 0xd5c6f);
GUEST_UNWIND_FUNCLET(0xd5c6f, movement_mode3_routine_unwind_funclet, 0x250178);

// ---------------------------------------------------------------------------
// Hand-over step after a switch to mode 3

namespace guest {
namespace {
constexpr uint32_t kBack = 0x246a64, kMaxSpeed2 = 0x2501dc, kClampSpeed = 0x24f570, kVzLow = 0x2501d8,
                   kVzBase = 0x2501d4, kVzSlope = 0x24cfe8;
// Arguments above ebp; below the guard's slots and the funclet's two the locals.
constexpr uint32_t kHelperOldVel = 8, kHelperTick = 20, kHelperRemaining = 24, kHelperIterations = 28;
constexpr uint32_t kHelperAdjust = 0x1c, kHelperLength = 0x20, kHelperTarget = 0x2c, kHelperUnit = 0x38;
constexpr uint32_t kHelperHit = kHelperUnit + kCheckResultBytes, kHelperLocals = kHelperHit - 0xc;

// The actor's region object's bounding primitive tests a point: true when it blocks there.
bool PointBlocked(GuestContext* ctx, uint32_t region, uint32_t point, uint32_t ret) {
    CallThiscall(ctx, ret, actor_attached820_notify, region, Read32(point), Read32(point + 4), Read32(point + 8));
    return ctx->eax != 0;
}

// Steps 1 to 6. Returns early where the bounding region leaves nothing to do.
void HandOverStep(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, fp = ctx->ebp, location = actor + kActorLocation;
    const uint32_t start = actor + kActorStepStart, velocity = actor + kActorVelocity, target = At(ctx, kHelperTarget);
    const uint32_t hit = At(ctx, kHelperHit), region = Read32(actor + kActorRegion);
    CopyWords(target, location, 3);
    if (IsBounding(region)) {
        // Back to just past where the sub-step crossed the region's boundary.
        CheckResultClear(hit);
        if (PointBlocked(ctx, region, location, 0xd6a4b) && PointBlocked(ctx, region, start, 0xd6a6e)) return;
        const uint32_t primitive = Read32(region + kActorBounding);
        // The segment test is a call through the primitive's vtable: with no primitive the
        // guest would read its vtable at address 0.
        if (primitive == 0) FailGuestState(ctx, 0xd69c0, "a bounding region without its primitive");
        CallThiscall(ctx, 0xd6ad8, VirtualTarget(primitive, kBoundingSegmentSlot), primitive, hit, actor,
                     Read32(location), Read32(location + 4), Read32(location + 8), Read32(start), Read32(start + 4),
                     Read32(start + 8), 0u, 0u, 0u, 0u);
        if (ctx->eax != 0) return;   // no crossing
        const double back = Float(kBack);
        for (uint32_t i = 0; i < 3; ++i)
            WriteF32(target + 4 * i,
                     static_cast<float>(X(hit + kCheckLocation, i) + back * (X(location, i) - X(start, i))));
    }
    Write32(At(ctx, kHelperAdjust), 0);
    if (!SameVector(target, location)) {
        // The undone part of the sub-step's time is given back.
        auto squared_difference = [](uint32_t a, uint32_t b) {
            const double x = X(a, 0) - X(b, 0), y = X(a, 1) - X(b, 1), z = X(a, 2) - X(b, 2);
            return x * x + y * y + z * z;
        };
        SetLocal(ctx, kHelperLength, SqrtOfFloat(ctx, squared_difference(location, start), 0xd6bb5));
        const double undone = SqrtOfFloat(ctx, squared_difference(target, location), 0xd6c02);
        SetLocal(ctx, kHelperAdjust, ReadF32(fp + kHelperTick) * (undone / Local(ctx, kHelperLength)));
        WriteF32(fp + kHelperRemaining, static_cast<float>(ReadF32(fp + kHelperRemaining) + Local(ctx, kHelperAdjust)));
        CheckResultClear(hit);
        const uint32_t back_words[3] = {F32Word(X(target, 0) - X(location, 0)), F32Word(X(target, 1) - X(location, 1)),
                                        F32Word(X(target, 2) - X(location, 2))};
        LevelMove(ctx, actor, back_words, hit, 0xd6c80);
    }
    if ((Read32(actor + kActorMoveFlags) & 0x110) == 0) {
        // The velocity at the end of a sub-step of constant acceleration, limited.
        const double k = Float(kUnit) / (ReadF32(fp + kHelperTick) - Local(ctx, kHelperAdjust));
        SetVector(velocity, (X(location, 0) - X(start, 0)) * k, (X(location, 1) - X(start, 1)) * k,
                  (X(location, 2) - X(start, 2)) * k);
        const uint32_t old = fp + kHelperOldVel;
        SetVector(velocity, 2.0 * X(velocity, 0) - X(old, 0), 2.0 * X(velocity, 1) - X(old, 1),
                  2.0 * X(velocity, 2) - X(old, 2));
        if (SquaredLength(velocity) > Float(kMaxSpeed2)) {
            const uint32_t u = At(ctx, kHelperUnit);
            Normalize(ctx, velocity, u, 0xd6d7e);
            const double v = Float(kClampSpeed);
            SetVector(velocity, X(u, 0) * v, X(u, 1) * v, X(u, 2) * v);
        }
    }
    // A vertical speed just below the zero point is reshaped from the horizontal speed
    // (an fsqrt of the x87, not math_sqrt).
    const double vz = X(velocity, 2);
    if (Float(kVzLow) < vz && vz < Float(kZeroPoint)) {
        FpuPush(ctx, X(velocity, 0) * X(velocity, 0) + X(velocity, 1) * X(velocity, 1));
        Fsqrt(ctx);
        WriteF32(velocity + 8, static_cast<float>(Float(kVzBase) - Float(kVzSlope) * FpuPop(ctx)));
    }
    if (ReadF32(fp + kHelperRemaining) > Float(kHandOverTime))
        CallThiscall(ctx, 0xd6e6a, movement_mode3_routine, actor, Read32(fp + kHelperRemaining),
                     Read32(fp + kHelperIterations));
}
}  // namespace
}  // namespace guest

// this-call (the sub-step's start velocity by value, tick, remaining, iterations), ret 24:
// the sub-step that switched the actor to mode 3 finished, the rest of the frame given to
// mode 3.
GUEST_FUNCTION(0xd69c0, movement_shared_step_helper) {
    GuardFrameEnter(ctx, 0x1a2710, kHelperLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    HandOverStep(ctx);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 24);
}
GUEST_RETHROW_FUNCLET(0xd6e9b, movement_shared_step_helper_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd6eaf, movement_shared_step_helper_unwind_funclet, 0x2501a8);
