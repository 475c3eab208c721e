// Actor movement: the floor movement routine. The horizontal part of the velocity is
// moved in at most eight time-sliced passes along the floor under the zone force: the set-up
// (direction, speed, velocity update, region velocity), a ledge check that redirects or
// cancels a move over a drop, the pass move with slope following and the hand-over to the
// step-up move, the pass outcome (standing check, floor probe, snap, base change, ground
// slide, hand-overs to modes 2, 3 and 4), the missing floor and the leaving of the ground.
// Also the three entries inside the routine that only the dispatch table names, and its two
// guard funclets.
//
// esi = the actor throughout. Every value that passes between phases lives in the routine's
// own frame, as an f32 where the routine keeps one, and is read back through ebp: the
// entries inside the routine run on that frame. Floats are rounded to f32 where the routine
// stores them (fields, locals, values passed by value); in between they stay at the x87's
// width. Dot products and squared lengths that the routine does not order otherwise add x,
// y, then z. A comparison with a NaN operand takes the branch the description gives (the
// sign of the zone force: -1); elsewhere the comparison as written answers false.
// Chosen where the description gives none: the frame's layout; the return addresses of the
// calls, inside the routine in the order of its phases (the edge search's line check returns
// to 0xd7ff9 and the snap move to 0xd981a, as the entries inside the routine say); the
// rethrow funclet's slots, ebp-0x84 (catch) and ebp-0x88 (throw), both beyond 128 bytes of
// ebp as its 29 bytes say, the value through eax, the address through ecx. The speed
// factor's two dot products (fwd, side), the pass move's length and reach (len, reach) and
// the ground slide's mass (m) are kept as f32 locals, as are planned lengths kept across a
// call; the standing check's depth, the boost factor and the covered distance stay at the
// x87's width. The edge search's entry at 0xd8000 lies before the stores of sideFound and
// dropVector, which do not touch the status word it tests.
#include "guest/engine/actor_movement/movement_fields.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x134f0, math_frand);
GUEST_EXTERN(0x17c8b0, vector3_divide_scalar);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1be30, vector3_mul_scalar);
GUEST_EXTERN(0x1bf00, vector3_mul_scalar_assign);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x1bfd0, vector3_is_nearly_zero_f);
GUEST_EXTERN(0x1cb00, coords48_unrotated_copy);
GUEST_EXTERN(0x21ea0, float_min);
GUEST_EXTERN(0x21ec0, float_max);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x500b0, class_get_actor2148_b);
GUEST_EXTERN(0x500e0, class_get_actor3428_b);
GUEST_EXTERN(0x67010, actor_get_collision_extent);
GUEST_EXTERN(0x6a0c0, vector3_is_nearly_zero);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0xd03c0, actor_scale_by_min_link_factor);
GUEST_EXTERN(0xd0a20, actor_event_4485f4_call);
GUEST_EXTERN(0xd0a70, actor_event_448658_call);
GUEST_EXTERN(0xd1520, actor_update_velocity);
GUEST_EXTERN(0xd29d0, actor_flag40_update_links);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xd2dd0, actor_offset_z_relax_to_default);
GUEST_EXTERN(0xd2e60, actor3428_steer_velocity_update);
GUEST_EXTERN(0xd3310, actor_height_zone_probe);
GUEST_EXTERN(0xd3c00, movement_step_recursive);
GUEST_EXTERN(0xd46a0, movement_mode4_routine);
GUEST_EXTERN(0xd53b0, actor_surface_below_update);
GUEST_EXTERN(0xd69c0, movement_shared_step_helper);
GUEST_EXTERN(0xdadc0, movement_mode_routine_shared);

using namespace guest::movement;

namespace guest {
namespace {
constexpr ClassRef kActor2148{0x448bb8, 0xc9d90, 0xc2870, 0, kGamePackage};

// Fields beyond the shared ones.
constexpr uint32_t kActorFlagByte395 = 395, kActorMoveFlagByte1093 = 1093, kActorMode4Speed = 1224,
                   kActorMode4Acceleration = 1228, kActorSurfaceScale = 1452;
constexpr uint32_t kActorLinked = 2480, kActorSpeedBoostFlags = 2716, kActorBoostA = 3036, kActorBoostB = 3040;
constexpr uint32_t kZoneSurfaceFactor = 1108, kRegionVelocity = 1200;

// Guest data.
constexpr uint32_t kSideLimit = 0x24f350, kBoostScale = 0x246a64, kRegionScale = 0x238d9c, kRegionMin2 = 0x250030,
                   kStepMargin = 0x23d298, kSliceMax = 0x23d09c, kSliceFraction = 0x22f334, kSlowMotion = 0x23d61c;
constexpr uint32_t kLedgeMargin = 0x23e1a0, kFloorNormal = 0x245010, kHalfWidthLimit = 0x24ef1c,
                   kEdgeMargin = 0x2455a4, kPerpendicular = 0x23120c, kAligned = 0x2311c8, kEdgeCountdown = 0x247544,
                   kWalkCountdown = 0x246a64;
constexpr uint32_t kHasDirection = 0x22f760, kMinReach = 0x23dfc0, kSlopeLow = 0x240334, kSlopeHigh = 0x24cfe8,
                   kStepProbe = 0x23e390;
constexpr uint32_t kHandOverTime = 0x240334, kStandDepth = 0x23d974, kStandMin = 0x25021c, kStandMax = 0x250220,
                   kOnBase = 0x250218, kSnapBelow = 0x250210, kSnapHeight = 0x25020c, kAdjustNormal = 0x24ea78,
                   kWalkable = 0x24cfe8, kSlideBound = 0x250208;
constexpr uint32_t kStillFormat = 0x250224, kStillEventName = 0x4485f8, kFloorProbed = 0x448b7c;
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kProbeName = 333;
// Code immediates.
constexpr uint32_t kPlusOne = 0x3f800000, kMinusOne = 0xbf800000, kThreeQuarters = 0x3f400000, kHalf = 0x3f000000,
                   kShortSlice = 0x3d4ccccd /* 0.05 */, kMinSpeedScale = 0x3f4ccccd /* 0.8 */;

// Arguments above ebp.
constexpr uint32_t kDt = 8, kPassCount = 12;
// The frame, by distance below ebp: scalars within 128 bytes, the funclet's two slots, then
// the records.
constexpr uint32_t kIs3428 = 0x14;   // later the ledge check's sideFound
constexpr uint32_t kSurfaceFactor = 0x18, kSpeedFactor = 0x1c, kMaxSpeed = 0x20, kLedgeEventSent = 0x24,
                   kStopAfterPass = 0x28, kRemaining = 0x2c, kSlice = 0x30, kDeltaIsZero = 0x34, kRadius = 0x38,
                   kDeltaLength = 0x3c, kDropDepth = 0x40, kProbeHalfWidth = 0x44, kLedgeFlag = 0x48,
                   kFloorDist = 0x4c, kZBefore = 0x50, kVz = 0x54, kFwd = 0x58, kSide = 0x5c, kLen = 0x60,
                   kReach = 0x64, kPlanned = 0x68, kGroundMass = 0x6c;
constexpr uint32_t kCatch = 0x84, kThrow = 0x88;
static_assert(kCatch == 0x84 && kThrow == 0x88);   // the rethrow funclet names them
constexpr uint32_t kZoneForceCopy = 0x94, kGravityDir = 0xa0, kSavedRotation = 0xac, kMoveDir = 0xb8, kV = 0xc4,
                   kStepVector = 0xd0, kDelta = 0xdc, kLocationBefore = 0xe8, kPlannedDelta = 0xf4,
                   kReachOffset = 0x100, kAhead = 0x10c, kDeltaDir = 0x118, kEdgeDir = 0x124, kDropVector = 0x130,
                   kDir = 0x13c, kStepStart = 0x148, kEnd = 0x154, kStart = 0x160, kExtent = 0x16c, kW = 0x178,
                   kN = 0x184, kScratch = 0x190, kScratch2 = 0x19c, kRest = 0x1a8, kKeptNormal = 0x1b4,
                   kBlockedDir = 0x1c0, kSlopeDir = 0x1cc, kUnrotated = 0x200;   // 48 bytes
constexpr uint32_t kHit = 0x260;
constexpr uint32_t kLocals = 1508;
static_assert(kHit - kCheckResultBytes + 4 < kLocals);

uint32_t Word(const GuestContext* ctx, uint32_t local) { return Read32(ctx->ebp - local); }
void SetWord(const GuestContext* ctx, uint32_t local, uint32_t v) { Write32(ctx->ebp - local, v); }
double Dt(const GuestContext* ctx) { return ReadF32(ctx->ebp + kDt); }
void ZeroVector(uint32_t v) {
    Write32(v, 0);
    Write32(v + 4, 0);
    Write32(v + 8, 0);
}
bool Bits(uint32_t field, uint32_t bits) { return (Read32(field) & bits) != 0; }
uint32_t Hit(const GuestContext* ctx) { return At(ctx, kHit); }
double HitTime(const GuestContext* ctx) { return ReadF32(Hit(ctx) + kCheckTime); }
double HitNormalZ(const GuestContext* ctx) { return ReadF32(Hit(ctx) + kCheckNormal + 8); }
// A probe finds nothing when the time it leaves is the no-hit time.
bool FoundNothing(const GuestContext* ctx) { return HitTime(ctx) == Float(kUnit); }
bool Blocked(const GuestContext* ctx) { return HitTime(ctx) < Float(kUnit); }

// The level's line check from `start` to `end` with the extent at `extent` (three words).
void Probe(GuestContext* ctx, uint32_t start, uint32_t end, uint32_t flags, uint32_t extent, uint32_t ret) {
    const uint32_t actor = ctx->esi, level = Read32(actor + kActorLevel);
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelLineCheckSlot), level, Hit(ctx), actor, end, start, flags,
                 Read32(extent), Read32(extent + 4), Read32(extent + 8), 0u);
}
// A line probe: extent (0, 0, 0).
void LineProbe(GuestContext* ctx, uint32_t start, uint32_t end, uint32_t ret) {
    ZeroVector(At(ctx, kExtent));
    Probe(ctx, start, end, 6, At(ctx, kExtent), ret);
}
// A body probe: the extent actor_get_collision_extent gives just before.
void BodyProbe(GuestContext* ctx, uint32_t start, uint32_t end, uint32_t extent_ret, uint32_t ret) {
    CallThiscall(ctx, extent_ret, actor_get_collision_extent, ctx->esi, At(ctx, kExtent));
    Probe(ctx, start, end, 6, At(ctx, kExtent), ret);
}
// A box probe: (probeHalfWidth, probeHalfWidth, height).
void BoxProbe(GuestContext* ctx, uint32_t start, uint32_t end, uint32_t ret) {
    const uint32_t e = At(ctx, kExtent);
    Write32(e, Word(ctx, kProbeHalfWidth));
    Write32(e + 4, Word(ctx, kProbeHalfWidth));
    Write32(e + 8, Read32(ctx->esi + kActorHeight));
    Probe(ctx, start, end, 6, e, ret);
}
// The collision cylinder: (radius, radius, height).
void CylinderProbe(GuestContext* ctx, uint32_t end, uint32_t flags, uint32_t ret) {
    const uint32_t e = At(ctx, kExtent), actor = ctx->esi;
    Write32(e, Read32(actor + kActorRadius));
    Write32(e + 4, Read32(actor + kActorRadius));
    Write32(e + 8, Read32(actor + kActorHeight));
    Probe(ctx, actor + kActorLocation, end, flags, e, ret);
}
// The level's move by the vector at `vector`, its words read at the call.
void MoveBy(GuestContext* ctx, uint32_t vector, uint32_t ret) {
    const uint32_t words[3] = {Read32(vector), Read32(vector + 4), Read32(vector + 8)};
    LevelMove(ctx, ctx->esi, words, Hit(ctx), ret);
}
void Normalize(GuestContext* ctx, uint32_t from, uint32_t to, uint32_t ret) {
    CallThiscall(ctx, ret, vector3_length_normalize, from, to);
}
// math_sqrt of a value handed over as a float: its st(0), popped.
double SqrtOfFloat(GuestContext* ctx, double value, uint32_t ret) {
    CallCdecl(ctx, ret, math_sqrt, F32Word(value));
    return FpuPop(ctx);
}
double Length(GuestContext* ctx, uint32_t v, uint32_t ret) {
    CallThiscall(ctx, ret, vector3_length, v);
    return FpuPop(ctx);
}
// The vector at `v` reversed in place (times -1.0), its copy in the scratch record.
void Reverse(GuestContext* ctx, uint32_t v, uint32_t ret) {
    CallThiscall(ctx, ret, vector3_mul_scalar_assign, v, At(ctx, kScratch), kMinusOne);
}
// float_min(0.8, the actor's speed scale +1204).
double SpeedScaleAtMost(GuestContext* ctx, uint32_t ret) {
    CallCdecl(ctx, ret, float_min, kMinSpeedScale, Read32(ctx->esi + kActorSpeedScale));
    return FpuPop(ctx);
}
// An Actor3428 by its getter and class_is_a.
bool Is3428ByGetter(GuestContext* ctx, uint32_t getter_ret, uint32_t test_ret) {
    CallCdecl(ctx, getter_ret, class_get_actor3428_b);
    CallThiscall(ctx, test_ret, class_is_a, ctx->esi, ctx->eax);
    return ctx->eax != 0;
}
// The slope test of the last probe or move, written into bit 0x20 of +1092.
bool WriteSlopeBit(const GuestContext* ctx) {
    const double nz = HitNormalZ(ctx);
    const bool slope = Blocked(ctx) && nz > Float(kSlopeLow) && nz < Float(kSlopeHigh);
    SetBits(ctx->esi + kActorMoveFlags2, 0x20, slope);
    return slope;
}

// ---------------------------------------------------------------------------
// Entry and set-up

// Steps 1 to 6: the zone force and its direction, the class, the surface below and the
// offset relaxation. False when the routine ends here (the surface sent its event, or the
// actor does not move this frame).
bool FloorEntry(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, zone = Read32(actor + kActorZone), force = At(ctx, kZoneForceCopy);
    const uint32_t gravity = At(ctx, kGravityDir);
    CopyWords(force, zone + kZoneForce, 3);
    CallThiscall(ctx, 0xd6f1e, actor_height_zone_probe, actor, force, zone);
    Write32(gravity, 0);
    Write32(gravity + 4, 0);
    Write32(gravity + 8, X(force, 2) > Float(kZeroPoint) ? kPlusOne : kMinusOne);
    CallThiscall(ctx, 0xd6f5c, actor_flag40_update_links, actor, 0u, 0u, Read32(gravity + 8));
    Write8(actor + kActorMoveFlags2, Read8(actor + kActorMoveFlags2) & ~8u);
    CopyWords(At(ctx, kSavedRotation), actor + kActorRotation, 3);
    SetWord(ctx, kIs3428, IsActor3428(ctx, actor, 0xd6f84, 0xd6f91) ? 1 : 0);
    SetWord(ctx, kSurfaceFactor, Read32(zone + kZoneSurfaceFactor));
    ctx->esi = actor;
    ctx->eax = At(ctx, kSurfaceFactor);
    PushArgs(ctx, Read32(ctx->ebp + kDt), Read32(ctx->ebp + kPassCount));
    Call(ctx, 0xd6fd8, actor_surface_below_update);
    ctx->esp += 8;
    if (Lo8(ctx->eax) != 0) return false;
    SetLocal(ctx, kSurfaceFactor, Local(ctx, kSurfaceFactor) * Float(actor + kActorSurfaceScale));
    CallThiscall(ctx, 0xd7000, actor_offset_z_relax_to_default, actor, Read32(ctx->ebp + kDt));
    if (Read8(actor + kActorMovesThisFrame) != 0) return true;
    if (Read8(actor + kActorSubMode) == 4)
        CallCdecl(ctx, 0xd7045, output_device_logf, Read32(kLogDeviceGlobal), kStillFormat, NameText(actor));
    CallThiscall(ctx, 0xd705e, object_find_function_checked, actor, Read32(kStillEventName), 0u);
    CallThiscall(ctx, 0xd706c, VirtualTarget(actor, kActorEventSlot), actor, ctx->eax, 0u, 0u);
    return false;
}

// Step 9: the speed limit of an Actor3428 by the way it wants to go relative to its facing,
// the link factor and the speed boost.
void Actor3428MaxSpeed(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, u = At(ctx, kUnrotated), dir = At(ctx, kMoveDir);
    Write32(At(ctx, kSpeedFactor), kPlusOne);
    CallThiscall(ctx, 0xd70f0, coords48_unrotated_copy, kIdentityFrame, u, actor + kActorRotation);
    SetLocal(ctx, kFwd, Dot(u + 12, dir));
    SetLocal(ctx, kSide, Dot(u + 24, dir));
    if (Local(ctx, kSide) < Float(kZeroPoint)) SetLocal(ctx, kSide, -Local(ctx, kSide));
    if (Local(ctx, kSide) > ReadF64(kSideLimit))
        SetWord(ctx, kSpeedFactor, kThreeQuarters);
    else if (Local(ctx, kFwd) < Float(kZeroPoint) && (Read8(actor + kActorMoveFlags2) & 0x10) == 0)
        SetWord(ctx, kSpeedFactor, kHalf);
    CallThiscall(ctx, 0xd71a0, actor_scale_by_min_link_factor, actor, At(ctx, kSpeedFactor));
    SetLocal(ctx, kMaxSpeed, Float(actor + kActorMaxSpeed) * Local(ctx, kSpeedFactor));
    const uint32_t linked = Read32(Read32(actor + kActorLinked) + 24);
    if (Read32(linked + 88) != 0 && (Read8(actor + kActorSpeedBoostFlags) & 1) != 0) {
        double boost = Float(kBoostScale) * (Float(actor + kActorBoostA) + Float(actor + kActorBoostB));
        if (boost > Float(kUnit)) boost = Float(kUnit);
        SetLocal(ctx, kMaxSpeed, Local(ctx, kMaxSpeed) * boost);
    }
}

// Steps 7 to 13: the wanted direction, the velocity update, the region's velocity and the
// state of the pass loop.
void FloorSetUp(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, acceleration = actor + kActorAcceleration, dir = At(ctx, kMoveDir);
    const uint32_t velocity = actor + kActorVelocity, v = At(ctx, kV);
    Write32(velocity + 8, 0);
    Write32(acceleration + 8, 0);
    CallThiscall(ctx, 0xd7090, vector3_is_nearly_zero_f, acceleration);
    if (ctx->eax != 0)
        CopyWords(dir, acceleration, 3);
    else
        Normalize(ctx, acceleration, dir, 0xd70a8);
    if (Word(ctx, kIs3428) == 1)
        Actor3428MaxSpeed(ctx);
    else
        SetWord(ctx, kMaxSpeed, Read32(actor + kActorMaxSpeed));
    CallThiscall(ctx, 0xd7260, actor_update_velocity, actor, Read32(dir), Read32(dir + 4), Read32(dir + 8),
                 Read32(ctx->ebp + kDt), Word(ctx, kMaxSpeed), Word(ctx, kSurfaceFactor), 0u, 1u, 0u);
    CopyWords(v, velocity, 3);
    const uint32_t r = Read32(actor + kActorRegion) + kRegionVelocity;
    const double rr = Dot(r, r);
    if (rr > Float(kZeroPoint) && (Word(ctx, kIs3428) == 1 || rr > Float(kRegionMin2))) {
        const double scale = Float(kRegionScale), dt = Dt(ctx);
        SetVector(v, X(v, 0) + scale * X(r, 0) * dt, X(v, 1) + scale * X(r, 1) * dt, X(v, 2) + scale * X(r, 2) * dt);
    }
    CheckResultClear(Hit(ctx));
    CopyWords(actor + kActorStepStart, actor + kActorLocation, 3);
    SetScaled(At(ctx, kStepVector), At(ctx, kGravityDir), Float(kStepMargin) + Float(actor + kActorStepHeight));
    SetBits(actor + kActorMoveFlags, 0x100, false);
    Write32(v + 8, 0);
    SetWord(ctx, kLedgeEventSent, 0);
    SetWord(ctx, kStopAfterPass, 0);
    SetWord(ctx, kRemaining, Read32(ctx->ebp + kDt));
}

// Where a pass goes after its set-up.
enum class PassStart { kStanding, kLedge, kMove };

// Steps 15 to 20: the slice, the pass's move vector and the choice of the next phase.
PassStart PassSetUp(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, v = At(ctx, kV), delta = At(ctx, kDelta);
    Write32(ctx->ebp + kPassCount, Read32(ctx->ebp + kPassCount) + 1);
    const double remaining = Local(ctx, kRemaining);
    if (!(remaining > Float(kSliceMax))) {
        SetWord(ctx, kSlice, Word(ctx, kRemaining));
    } else if (!IsActor3428(ctx, actor, 0xd73a5, 0xd73b2) &&
               !(remaining * (remaining * (X(v, 0) * X(v, 0) + X(v, 2) * X(v, 2) + X(v, 1) * X(v, 1))) >
                 Float(kSlowMotion))) {
        SetWord(ctx, kSlice, Word(ctx, kRemaining));
    } else {
        const double t = Float(kSliceFraction) * Local(ctx, kRemaining);
        if (!(Float(kSliceMax) > t))
            SetWord(ctx, kSlice, kShortSlice);
        else
            SetLocal(ctx, kSlice, t);
    }
    const double slice = Local(ctx, kSlice);
    SetLocal(ctx, kRemaining, Local(ctx, kRemaining) - slice);
    SetVector(delta, slice * X(v, 0), slice * X(v, 1), slice * X(v, 2));
    CopyWords(At(ctx, kLocationBefore), actor + kActorLocation, 3);
    CopyWords(At(ctx, kPlannedDelta), delta, 3);
    CallThiscall(ctx, 0xd7470, vector3_is_nearly_zero, delta);
    SetWord(ctx, kDeltaIsZero, ctx->eax);
    if (ctx->eax == 1) {
        Write8(actor + kActorMoveFlags2, Read8(actor + kActorMoveFlags2) & ~0x20u);
        SetWord(ctx, kRemaining, 0);
        return PassStart::kStanding;
    }
    SetWord(ctx, kRadius, Read32(actor + kActorRadius));
    SetScaled(At(ctx, kReachOffset), At(ctx, kMoveDir), Local(ctx, kRadius));
    if (IsActor3428(ctx, actor, 0xd74d5, 0xd74e2) && (Read8(actor + kActorMoveFlags2) & 0x10) == 0)
        return PassStart::kMove;
    return PassStart::kLedge;
}

// ---------------------------------------------------------------------------
// The ledge check

// Steps 1 to 8: the way ahead and the floor below it. True when the phase ends before the
// edge search; otherwise the edge search's line check has run and ax holds the status
// word of its time compared with the no-hit time.
bool LedgeAhead(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, location = actor + kActorLocation, delta = At(ctx, kDelta);
    const uint32_t reach = At(ctx, kReachOffset), ahead = At(ctx, kAhead), end = At(ctx, kEnd);
    const uint32_t gravity = At(ctx, kGravityDir), dir = At(ctx, kMoveDir);
    if (static_cast<int8_t>(Read8(actor + kActorLedgeFlags)) < 0) return true;
    SetVector(ahead, X(location, 0) + X(delta, 0) + X(reach, 0), X(location, 1) + X(delta, 1) + X(reach, 1),
              X(location, 2) + X(delta, 2) + X(reach, 2));
    LineProbe(ctx, location, ahead, 0xd75c0);
    if (!FoundNothing(ctx)) return true;   // a wall ahead is the pass move's

    SetLocal(ctx, kDeltaLength, Length(ctx, delta, 0xd75e0));
    const double h = Float(actor + kActorHeight), s = Float(actor + kActorStepHeight), r = Float(actor + kActorRadius);
    const double margin = Float(kLedgeMargin), length = Local(ctx, kDeltaLength);
    const double a = margin + (h + s), b = margin + (length + (h + r));
    SetLocal(ctx, kDropDepth, a < b ? b : a);
    SetSum(end, ahead, gravity, Local(ctx, kDropDepth));
    LineProbe(ctx, ahead, end, 0xd76a0);
    const double half = Float(kSliceFraction) * r;
    SetLocal(ctx, kProbeHalfWidth, !(Float(kHalfWidthLimit) > half) ? 14.0 : half);

    bool present = false;
    const double t = HitTime(ctx), nz = HitNormalZ(ctx), reached = t * Local(ctx, kDropDepth);
    if (t == Float(kUnit)) {
        present = false;   // nothing below within dropDepth
    } else if (!(nz > ReadF64(kFloorNormal))) {
        present = true;    // a steep face counts as floor wherever it lies
    } else if (!(margin + (h + s) < reached)) {
        present = true;
    } else {
        const double q = SqrtOfFloat(ctx, Float(kUnit) - nz * nz, 0xd7780);
        const double c = margin + (h + q * ((r + length) / nz));
        present = !(c < reached);
    }
    if (present) return true;
    SetSum(end, ahead, gravity, margin + s);
    BoxProbe(ctx, ahead, end, 0xd7850);
    if (!FoundNothing(ctx)) return true;

    // The edge search: below the floor level, from under the point ahead back towards under
    // and behind the actor.
    const uint32_t scratch = At(ctx, kScratch), scratch2 = At(ctx, kScratch2), start = At(ctx, kStart);
    CallCdecl(ctx, 0xd7ee0, vector3_scalar_mul, scratch, Word(ctx, kDeltaLength), dir);
    CallThiscall(ctx, 0xd7ef5, vector3_add, location, scratch2, scratch);
    CallThiscall(ctx, 0xd7f0a, vector3_add, scratch2, ahead, reach);
    CallThiscall(ctx, 0xd7f25, vector3_divide_scalar, delta, At(ctx, kDeltaDir), Word(ctx, kDeltaLength));
    const double below = Float(kEdgeMargin) + h, back = r + r;
    SetSum(start, ahead, gravity, below);
    SetVector(end, X(location, 0) + X(gravity, 0) * below - X(dir, 0) * back,
              X(location, 1) + X(gravity, 1) * below - X(dir, 1) * back,
              X(location, 2) + X(gravity, 2) * below - X(dir, 2) * back);
    LineProbe(ctx, start, end, 0xd7ff9);
    FpuPush(ctx, HitTime(ctx));
    FpuCompare(ctx, St(ctx, 0), Float(kUnit));
    FpuPop(ctx);
    SetLo16(ctx->eax, Fnstsw(ctx));
    return false;
}

// delta = edgeDir x (slice x (+1216 x float_min(0.8, +1204))): the slowed redirection.
void SlowRedirect(GuestContext* ctx, uint32_t ret) {
    const double scale = SpeedScaleAtMost(ctx, ret);
    SetScaled(At(ctx, kDelta), At(ctx, kEdgeDir), Local(ctx, kSlice) * (Float(ctx->esi + kActorMaxSpeed) * scale));
}

// Steps 9 and 10 from the edge search's status word (C3 alone: it found nothing).
void LedgeRedirect(GuestContext* ctx, uint16_t status) {
    const uint32_t actor = ctx->esi, location = actor + kActorLocation, n = Hit(ctx) + kCheckNormal;
    const uint32_t edge = At(ctx, kEdgeDir), delta = At(ctx, kDelta), dir = At(ctx, kMoveDir);
    const uint32_t ahead = At(ctx, kAhead), end = At(ctx, kEnd), ledge = actor + kActorLedgeFlags;
    const double k = Float(kPerpendicular);
    if ((status & 0x4400) != 0x4000) {
        // An edge face was found.
        if (Bits(ledge, 0x4000)) {
            // Pushed along the face's horizontal normal.
            SetVector(edge, X(n, 0), X(n, 1), 0);
            SetScaled(delta, edge,
                      k * (Local(ctx, kSlice) * (Float(actor + kActorSpeedScale) * Float(actor + kActorMaxSpeed))));
            SetWord(ctx, kLedgeFlag, 0);
            if (Bits(ledge, 0x8000))
                Write32(actor + kActorLedgeCountdown, kMinusOne);
            else
                WriteF32(actor + kActorLedgeCountdown,
                         static_cast<float>(Float(actor + kActorLedgeCountdown) - Float(kEdgeCountdown)));
            return;
        }
        const uint32_t along = At(ctx, kScratch2);
        SetVector(along, X(n, 1), k * X(n, 0), 0);
        Normalize(ctx, along, edge, 0xd8080);
        if (Dot(edge, dir) < Float(kZeroPoint)) Reverse(ctx, edge, 0xd80b0);
        const double d = Dot(edge, dir);
        SetWord(ctx, kLedgeFlag, d < ReadF64(kAligned) || (Bits(ledge, 0x10) && d < ReadF64(kFloorNormal)) ? 1 : 0);
        if (d < ReadF64(kFloorNormal))
            SlowRedirect(ctx, 0xd8160);
        else
            SetScaled(delta, edge,
                      Local(ctx, kSlice) * (Float(actor + kActorSpeedScale) * Float(actor + kActorMaxSpeed)));
        return;
    }
    // No edge: a sideways step, to the other side when this one has no floor.
    const uint32_t dd = At(ctx, kDeltaDir);
    SetWord(ctx, kLedgeFlag, 1);
    SetVector(edge, X(dd, 1), k * X(dd, 0), 0);
    SlowRedirect(ctx, 0xd8240);
    SetSum(ahead, location, delta, 1.0);
    BodyProbe(ctx, location, ahead, 0xd82b0, 0xd82d5);
    if (!FoundNothing(ctx)) {
        SetWord(ctx, kIs3428, 1);
        return;
    }
    SetSum(end, ahead, At(ctx, kDropVector), 1.0);
    BodyProbe(ctx, ahead, end, 0xd8340, 0xd8365);
    if (FoundNothing(ctx))
        Reverse(ctx, delta, 0xd8390);
    else
        SetWord(ctx, kIs3428, 1);
}

// The point one reach beyond the move as it now stands.
void SetAheadOfDelta(GuestContext* ctx) {
    const uint32_t location = ctx->esi + kActorLocation, delta = At(ctx, kDelta), reach = At(ctx, kReachOffset);
    SetVector(At(ctx, kAhead), X(location, 0) + X(delta, 0) + X(reach, 0), X(location, 1) + X(delta, 1) + X(reach, 1),
              X(location, 2) + X(delta, 2) + X(reach, 2));
}

// Steps 12 to 16 after the redirection: the Actor3428 check, the walk-off, the check along
// the pass's own direction, the last check of the move as it stands; delta planned.
void LedgeFinish(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, location = actor + kActorLocation, ledge = actor + kActorLedgeFlags;
    const uint32_t delta = At(ctx, kDelta), ahead = At(ctx, kAhead), end = At(ctx, kEnd), drop = At(ctx, kDropVector);
    const uint32_t dd = At(ctx, kDeltaDir), dir = At(ctx, kMoveDir);
    if (Is3428ByGetter(ctx, 0xd83b0, 0xd83bb)) {
        SetWord(ctx, kLedgeFlag, 0);
        if (Word(ctx, kIs3428) == 0) {
            SetAheadOfDelta(ctx);
            BodyProbe(ctx, location, ahead, 0xd8440, 0xd8465);
            if (FoundNothing(ctx)) {
                SetSum(end, ahead, drop, 1.0);
                BoxProbe(ctx, ahead, end, 0xd84f0);
                if (FoundNothing(ctx)) {
                    ZeroVector(actor + kActorAcceleration);
                    ZeroVector(delta);
                }
            }
        }
    }
    if (Bits(ledge, 0x10) && Word(ctx, kLedgeFlag) == 1) {
        // Walking off the edge: the event once per call, the straight move unless it is
        // still to be refused.
        CallThiscall(ctx, 0xd8530, object_is_probing, actor, kProbeName);
        if (ctx->eax != 0) {
            if (Word(ctx, kLedgeEventSent) == 0) {
                SetWord(ctx, kLedgeEventSent, 1);
                SetWord(ctx, kLedgeFlag, 0);
                CallThiscall(ctx, 0xd8550, actor_event_448658_call, actor);
                if (Bits(ledge, 0x10)) {
                    SetWord(ctx, kStopAfterPass, 1);
                    SetScaled(delta, dir, Local(ctx, kDeltaLength));
                }
            }
        } else {
            SetScaled(delta, dir, Local(ctx, kDeltaLength));
        }
        if (Bits(ledge, 0x10)) goto planned;
    }
    if (!Bits(ledge, 0x10) && Word(ctx, kLedgeFlag) == 1) {
        // The redirection tested once more along the pass's own direction.
        const double r = Float(actor + kActorRadius), length = Local(ctx, kDeltaLength);
        SetSum(ahead, location, dd, r + length);
        BodyProbe(ctx, location, ahead, 0xd8620, 0xd8645);
        if (FoundNothing(ctx)) {
            SetSum(end, ahead, drop, 1.0);
            BodyProbe(ctx, ahead, end, 0xd86b0, 0xd86d5);
            if (!FoundNothing(ctx)) {
                SetSum(ahead, location, dd, length);
                SetSum(end, ahead, drop, 1.0);
                BodyProbe(ctx, ahead, end, 0xd8740, 0xd8765);
            }
        }
        if (!FoundNothing(ctx)) {
            SetScaled(delta, dd, length);
            goto planned;
        }
        CallCdecl(ctx, 0xd87d0, math_frand);
        const double x = FpuPop(ctx), slice = Local(ctx, kSlice);
        if (slice + slice > x)
            Write32(actor + kActorLedgeCountdown, kMinusOne);
        else
            WriteF32(actor + kActorLedgeCountdown,
                     static_cast<float>(Float(actor + kActorLedgeCountdown) - Float(kWalkCountdown)));
    }
    if (Word(ctx, kIs3428) == 1) goto planned;
    SetAheadOfDelta(ctx);
    BodyProbe(ctx, location, ahead, 0xd8850, 0xd8875);
    if (!FoundNothing(ctx)) {
        if (Dot(Hit(ctx) + kCheckNormal, dd) < Float(actor + kActorWallCosine))
            Write32(actor + kActorLedgeCountdown, kMinusOne);
        goto planned;
    }
    SetSum(end, ahead, drop, 1.0);
    BodyProbe(ctx, ahead, end, 0xd88e0, 0xd8905);
    if (!FoundNothing(ctx)) goto planned;
    // Nowhere to go: the frame's passes end here.
    SetSum(end, location, drop, 1.0);
    BoxProbe(ctx, location, end, 0xd89a0);
    Write32(actor + kActorLedgeCountdown, kMinusOne);
    ZeroVector(actor + kActorAcceleration);
    SetWord(ctx, kRemaining, 0);
    if (!FoundNothing(ctx))
        ZeroVector(delta);
    else
        SetScaled(delta, dd, Float(kPerpendicular) * (Float(actor + kActorMaxSpeed) * Local(ctx, kSlice)));
planned:
    CopyWords(At(ctx, kPlannedDelta), delta, 3);
}

// ---------------------------------------------------------------------------
// The pass move

// Steps 2 to 6 of the slope-following path: the forward probe, the slide off a slope, and
// the step-height probes of an Actor3428.
void SlopeFollowingMove(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, location = actor + kActorLocation, delta = At(ctx, kDelta);
    const uint32_t dir = At(ctx, kDir), end = At(ctx, kEnd), hit = Hit(ctx);
    SetLocal(ctx, kLen, SqrtOfFloat(ctx, X(delta, 0) * X(delta, 0) + X(delta, 1) * X(delta, 1) +
                                             X(delta, 2) * X(delta, 2), 0xd8a40));
    const double len = Local(ctx, kLen);
    if (len > ReadF64(kHasDirection))
        SetScaled(dir, delta, Float(kUnit) / len);
    else
        ZeroVector(dir);
    SetLocal(ctx, kReach, Float(kLedgeMargin) + len);
    if (!(Float(kMinReach) < Local(ctx, kReach))) SetWord(ctx, kReach, Read32(kMinReach));
    SetSum(end, location, dir, Local(ctx, kReach));
    CylinderProbe(ctx, end, 6, 0xd8b20);
    if (WriteSlopeBit(ctx)) {
        // The slope's horizontal normal taken out of the move.
        const uint32_t n = At(ctx, kN);
        Write32(hit + kCheckNormal + 8, 0);
        Normalize(ctx, hit + kCheckNormal, n, 0xd8b80);
        CopyWords(hit + kCheckNormal, n, 3);
        const double d = Dot(delta, n);
        SetVector(delta, X(delta, 0) - X(n, 0) * d, X(delta, 1) - X(n, 1) * d, X(delta, 2) - X(n, 2) * d);
    } else if (Is3428ByGetter(ctx, 0xd8c10, 0xd8c1b)) {
        // Three probes at step height: straight on and 45 degrees to either side.
        const uint32_t start = At(ctx, kStepStart), turned = At(ctx, kScratch), unit = At(ctx, kSlopeDir);
        const double k = Float(kPerpendicular), probe = Float(kStepProbe);
        SetVector(start, X(location, 0), X(location, 1),
                  Float(kLedgeMargin) + (Float(actor + kActorStepHeight) + (X(location, 2) - Float(actor + kActorHeight))));
        SetSum(end, start, dir, probe);
        LineProbe(ctx, start, end, 0xd8cd0);
        if (!WriteSlopeBit(ctx)) {
            SetVector(turned, X(dir, 0) + X(dir, 1), k * X(dir, 0) + X(dir, 1), X(dir, 2));
            Normalize(ctx, turned, unit, 0xd8d40);
            SetSum(end, start, unit, probe);
            LineProbe(ctx, start, end, 0xd8dc0);
            if (!WriteSlopeBit(ctx)) {
                SetVector(turned, k * X(dir, 1) + X(dir, 0), X(dir, 1) + X(dir, 0), X(dir, 2));
                Normalize(ctx, turned, unit, 0xd8e30);
                SetSum(end, start, unit, probe);
                LineProbe(ctx, start, end, 0xd8eb0);
                WriteSlopeBit(ctx);
            }
        }
    }
    MoveBy(ctx, delta, 0xd8f30);
}

// The pass move: true when the step over an obstacle left the actor in mode 2.
bool PassMove(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, delta = At(ctx, kDelta);
    if ((Read32(actor + kActorMoveFlags2) & 0x20) != 0) {
        SlopeFollowingMove(ctx);
    } else {
        MoveBy(ctx, delta, 0xd8fb0);
        WriteSlopeBit(ctx);
    }
    if (!Blocked(ctx)) return false;
    const uint32_t dir = At(ctx, kBlockedDir), rest = At(ctx, kRest), gravity = At(ctx, kGravityDir);
    Normalize(ctx, delta, dir, 0xd9010);
    SetScaled(rest, delta, Float(kUnit) - HitTime(ctx));
    CallThiscall(ctx, 0xd90a0, movement_step_recursive, actor, Read32(gravity), Read32(gravity + 4),
                 Read32(gravity + 8), Read32(dir), Read32(dir + 4), Read32(dir + 8), Read32(rest), Read32(rest + 4),
                 Read32(rest + 8), Hit(ctx));
    return Read8(ctx->esi + kActorMode) == 2;
}

// ---------------------------------------------------------------------------
// The pass outcome

// The distance covered in the horizontal plane since the pass's start.
double Covered(GuestContext* ctx, uint32_t sqrt_ret) {
    const uint32_t location = ctx->esi + kActorLocation, before = At(ctx, kLocationBefore);
    const double dy = X(location, 1) - X(before, 1), dx = X(location, 0) - X(before, 0);
    return SqrtOfFloat(ctx, dy * dy + dx * dx, sqrt_ret);
}
// The part of the slice not used for covering ground, given back.
void GiveBackUncovered(GuestContext* ctx, double planned, double covered) {
    double f = covered / planned;
    if (!(Float(kUnit) > f)) f = Float(kUnit);
    SetLocal(ctx, kRemaining, Local(ctx, kRemaining) + Local(ctx, kSlice) * (Float(kUnit) - f));
}

// A: after a step into mode 2, the rest of the frame to the routine of the mode the event
// leaves. The routine returns after it.
void AfterStepIntoMode2(GuestContext* ctx) {
    SetLocal(ctx, kPlanned, Length(ctx, At(ctx, kPlannedDelta), 0xd90d0));
    const double covered = Covered(ctx, 0xd9120);
    GiveBackUncovered(ctx, Local(ctx, kPlanned), covered);
    const uint32_t actor = ctx->esi;
    CallThiscall(ctx, 0xd9180, actor_event_4485f4_call, actor);
    const uint32_t remaining = Word(ctx, kRemaining), count = Read32(ctx->ebp + kPassCount);
    switch (Read8(actor + kActorMode)) {
    case 2:
        if (Local(ctx, kRemaining) > Float(kHandOverTime))
            CallThiscall(ctx, 0xd91d0, movement_mode_routine_shared, actor, remaining, count);
        return;
    case 4:
        Write32(actor + kActorVelocity, 0);
        Write32(actor + kActorVelocity + 4, 0);
        Write32(actor + kActorVelocity + 8, Read32(actor + kActorMode4Speed));
        Write32(actor + kActorAcceleration, 0);
        Write32(actor + kActorAcceleration + 4, 0);
        Write32(actor + kActorAcceleration + 8, Read32(actor + kActorMode4Acceleration));
        if (Local(ctx, kRemaining) > Float(kHandOverTime))
            CallThiscall(ctx, 0xd9230, movement_mode4_routine, actor, remaining, count);
        return;
    default:
        return;
    }
}

// The hand-over step of mode 3 with the velocity, the slice, the rest and the count.
void Mode3Step(GuestContext* ctx, uint32_t ret) {
    const uint32_t velocity = ctx->esi + kActorVelocity;
    CallThiscall(ctx, ret, movement_shared_step_helper, ctx->esi, Read32(velocity), Read32(velocity + 4),
                 Read32(velocity + 8), Word(ctx, kSlice), Word(ctx, kRemaining), Read32(ctx->ebp + kPassCount));
}
// The mode-3 hand-over: an Actor2148 in mode 3 hands the rest of the frame on. True when
// it did (the routine then returns).
bool Mode3HandOver(GuestContext* ctx, uint32_t getter_ret, uint32_t test_ret, uint32_t step_ret) {
    CallCdecl(ctx, getter_ret, class_get_actor2148_b);
    CallThiscall(ctx, test_ret, class_is_a, ctx->esi, ctx->eax);
    if (ctx->eax == 0 || Read8(ctx->esi + kActorMode) != 3) return false;
    Mode3Step(ctx, step_ret);
    return true;
}

// B: the same hand-over with the class set up in line. True when it handed over.
bool OutcomeHandOver(GuestContext* ctx) {
    ClassGetInline(ctx, kActor2148, 0xd9255, 0xd9262);
    CallThiscall(ctx, 0xd926f, class_is_a, ctx->esi, Read32(kActor2148.global));
    if (ctx->eax == 0 || Read8(ctx->esi + kActorMode) != 3) return false;
    Mode3Step(ctx, 0xd92b0);
    return true;
}

// C: true when the actor stands on its base within the depth band (the pass is done).
bool StandsOnBase(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, location = actor + kActorLocation;
    const uint32_t start = At(ctx, kStart), end = At(ctx, kEnd);
    const double feet = X(location, 2) - Float(actor + kActorHeight);
    SetVector(start, X(location, 0), X(location, 1), feet);
    SetVector(end, X(location, 0), X(location, 1), feet - Float(kStandDepth));
    LineProbe(ctx, start, end, 0xd9390);
    const double depth = Float(kStandDepth) * HitTime(ctx);
    return Read32(Hit(ctx) + kCheckActor) == Read32(actor + kActorBase) && Float(kStandMin) <= depth &&
           depth <= Float(kStandMax);
}

// D1 to D4: the probe along the step vector. True when the actor is moved to the floor
// (D6), false for the snap test (D5).
bool FloorProbe(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, end = At(ctx, kEnd);
    Write32(kFloorProbed, 1);
    SetSum(end, actor + kActorLocation, At(ctx, kStepVector), 1.0);
    CylinderProbe(ctx, end, 0x17, 0xd9480);
    SetLocal(ctx, kFloorDist, HitTime(ctx) * (Float(kStepMargin) + Float(actor + kActorStepHeight)));
    return HitTime(ctx) < Float(kUnit) &&
           (Read32(Hit(ctx) + kCheckActor) != Read32(actor + kActorBase) || Local(ctx, kFloorDist) > Float(kOnBase));
}

// D6 to D8: moved to the floor, the base changed, the mode-3 hand-over, the offset
// adjustment. True when mode 3 took the frame over.
bool MoveToFloor(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, hit = Hit(ctx);
    SetWord(ctx, kZBefore, Read32(actor + kActorLocation + 8));
    MoveBy(ctx, At(ctx, kStepVector), 0xd98a0);
    if (Read32(hit + kCheckActor) != Read32(actor + kActorBase))
        CallThiscall(ctx, 0xd98c0, actor_set_base, actor, Read32(hit + kCheckActor), 1u);
    if (Mode3HandOver(ctx, 0xd98d0, 0xd98db, 0xd9910)) return true;
    const uint32_t state = Read32(actor + kActorFacingMode);
    if ((Read8(actor + kActorFlagByte395) & 8) != 0 && (Read8(actor + kActorNoOffsetAdjust) & 1) == 0 &&
        (state == 11 || state == 1) && HitNormalZ(ctx) > ReadF64(kAdjustNormal)) {
        WriteF32(actor + kActorOffsetZ, static_cast<float>(Float(actor + kActorOffsetZ) +
                                                           (Local(ctx, kZBefore) - X(actor + kActorLocation, 2))));
        Write8(actor + kActorMoveFlagByte1093, Read8(actor + kActorMoveFlagByte1093) | 2);
    }
    return false;
}

// Where the pass end test goes.
enum class PassEnd { kNextPass, kEndOfLoop, kNoFloor, kReturn };

// E: the pass end test and the ground slide down a slope too steep to stand still on.
PassEnd PassEndTest(GuestContext* ctx) {
    if (Word(ctx, kStopAfterPass) != 0) return PassEnd::kEndOfLoop;
    const double nz = HitNormalZ(ctx);
    if (HitTime(ctx) >= Float(kUnit) || nz < Float(kWalkable)) return PassEnd::kNoFloor;
    if (nz >= Float(kUnit)) return PassEnd::kNextPass;
    const uint32_t actor = ctx->esi, zone = Read32(actor + kActorZone);
    if (Float(zone + kZoneSurfaceFactor) * nz >= Float(kSlideBound)) return PassEnd::kNextPass;
    CallCdecl(ctx, 0xd99c0, float_max, kHalf, Read32(zone + kZoneSurfaceFactor));
    SetLocal(ctx, kGroundMass, FpuPop(ctx));
    const uint32_t w = At(ctx, kW), n = At(ctx, kN), delta = At(ctx, kDelta);
    const uint32_t scaled = At(ctx, kScratch), divided = At(ctx, kScratch2);
    CallCdecl(ctx, 0xd99e5, vector3_scalar_mul, scaled, Read32(ctx->ebp + kDt), At(ctx, kZoneForceCopy));
    CallThiscall(ctx, 0xd9a00, vector3_divide_scalar, scaled, divided, F32Word(2.0 * Local(ctx, kGroundMass)));
    CallThiscall(ctx, 0xd9a17, vector3_mul_scalar, divided, w, Read32(ctx->ebp + kDt));
    CopyWords(n, Hit(ctx) + kCheckNormal, 3);
    const double d = Dot(w, n);
    SetVector(delta, X(w, 0) - X(n, 0) * d, X(w, 1) - X(n, 1) * d, X(w, 2) - X(n, 2) * d);
    if (Dot(w, delta) >= Float(kZeroPoint)) MoveBy(ctx, delta, 0xd9a60);
    if (Mode3HandOver(ctx, 0xd9a70, 0xd9a7b, 0xd9aa0)) return PassEnd::kReturn;
    return PassEnd::kNextPass;
}

// ---------------------------------------------------------------------------
// No floor and the end of the loop

// L: true when the actor leaves the ground (the end of the loop), false for the final block.
bool LeavesTheGround(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, ledge = actor + kActorLedgeFlags;
    if (!Bits(ledge, 0x10)) return false;
    if (Word(ctx, kLedgeEventSent) == 0) {
        CallThiscall(ctx, 0xd9b70, object_is_probing, actor, kProbeName);
        if (ctx->eax != 0) {
            SetWord(ctx, kLedgeEventSent, 1);
            CallThiscall(ctx, 0xd9b85, actor_event_448658_call, actor);
        }
    }
    return Bits(ledge, 0x10) && !Bits(actor + kActorMoveFlags2, 0x10);
}

// T: the unspent time given back and the switch from mode 1 to mode 2. True when the loop
// goes on with a last move (remaining 0), false when the routine returns after the fall
// hand-over.
bool EndOfLoop(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, velocity = actor + kActorVelocity;
    if (Blocked(ctx)) SetBits(actor + kActorMoveFlags2, 0x20, true);
    const uint32_t p = At(ctx, kPlannedDelta);
    SetLocal(ctx, kPlanned, SqrtOfFloat(ctx, X(p, 0) * X(p, 0) + X(p, 1) * X(p, 1) + X(p, 2) * X(p, 2), 0xd9bc0));
    const double covered = Covered(ctx, 0xd9c05);
    if (Local(ctx, kPlanned) == Float(kZeroPoint))
        SetWord(ctx, kRemaining, 0);
    else
        GiveBackUncovered(ctx, Local(ctx, kPlanned), covered);
    Write32(velocity + 8, 0);
    if (Read8(actor + kActorMode) == 1 && Read32(actor + kActorFacingMode) != 15) {
        CallThiscall(ctx, 0xd9c40, actor_event_4485f4_call, actor);
        if (Read8(actor + kActorMode) == 1) CallThiscall(ctx, 0xd9c55, actor_set_movement_mode, actor, 2u, 0u);
    }
    if (Word(ctx, kStopAfterPass) != 0 || Read8(actor + kActorMode) != 2) {
        // The last move spends the rest of the frame.
        SetScaled(At(ctx, kDelta), At(ctx, kV), Local(ctx, kRemaining));
        MoveBy(ctx, At(ctx, kDelta), 0xd9cb0);
        SetWord(ctx, kRemaining, 0);
        return true;
    }
    // The fall: mode 2 takes the rest with the mean velocity since the routine started.
    SetWord(ctx, kVz, Read32(velocity + 8));
    if (!Bits(actor + kActorMoveFlags, 0x100) && Dt(ctx) > Local(ctx, kRemaining)) {
        const uint32_t travelled = At(ctx, kScratch), mean = At(ctx, kScratch2);
        CallThiscall(ctx, 0xd9d10, vector3_sub, actor + kActorLocation, travelled, actor + kActorStepStart);
        CallThiscall(ctx, 0xd9d2c, vector3_divide_scalar, travelled, mean, F32Word(Dt(ctx) - Local(ctx, kRemaining)));
        CopyWords(velocity, mean, 3);
    }
    Write32(velocity + 8, Word(ctx, kVz));
    if (Local(ctx, kRemaining) > Float(kHandOverTime))
        CallThiscall(ctx, 0xd9d70, movement_mode_routine_shared, actor, Word(ctx, kRemaining),
                     Read32(ctx->ebp + kPassCount));
    return false;
}

// The body. Entries: 0 the routine (0xd6ed0); 1 the test of the edge search's time (0xd8000),
// ax = the status word of its compare with the no-hit time, the frame as the routine has it
// there; 2 the snap move (0xd9788), with floorDist and the kept normal in the frame; 3 the
// final block from its velocity y on (0xd9ae4). Each runs on the routine's frame with esi =
// the actor. The leading bytes that 2 and 3 decode inside an instruction are not
// translated: no description gives them.
void floor_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto at_d8000;
    if (entry == 2) goto at_d9788;
    if (entry == 3) goto at_d9ae4;

    GuardFrameEnter(ctx, 0x1a2720, kLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    if (!FloorEntry(ctx)) goto leave;
    FloorSetUp(ctx);

pass_head:   // the pass loop
    if (!(Local(ctx, kRemaining) > Float(kZeroPoint)) || S32(Read32(ctx->ebp + kPassCount)) > 7) goto routine_exit;
    switch (PassSetUp(ctx)) {
    case PassStart::kStanding: goto standing;
    case PassStart::kMove: goto pass_move;
    case PassStart::kLedge: break;
    }
    if (LedgeAhead(ctx)) goto ledge_planned;
at_d8000:
    SetWord(ctx, kIs3428, 0);
    SetScaled(At(ctx, kDropVector), At(ctx, kGravityDir),
              Float(kEdgeMargin) + Float(ctx->esi + kActorStepHeight));
    // tree-check registers-after-call: ax is the status word of the comparison after the edge search's
    // line check, which LedgeAhead stores before it returns false and entry 0xd8000 receives in place
    // (a run over this unit alone sees no call before it; the whole tree's run follows the path).
    LedgeRedirect(ctx, Lo16(ctx->eax));
    LedgeFinish(ctx);
    goto pass_move;
ledge_planned:
    CopyWords(At(ctx, kPlannedDelta), At(ctx, kDelta), 3);

pass_move:
    if (PassMove(ctx)) {
        AfterStepIntoMode2(ctx);
        goto leave;
    }
    if (OutcomeHandOver(ctx)) goto leave;
    if (Word(ctx, kDeltaIsZero) == 0) goto floor_probe;
standing:
    if (StandsOnBase(ctx)) goto next_pass;
floor_probe:
    if (FloorProbe(ctx)) {
        if (MoveToFloor(ctx)) goto leave;
        goto pass_end;
    }
    if (!(Local(ctx, kFloorDist) < ReadF64(kSnapBelow))) goto pass_end;
    CopyWords(At(ctx, kKeptNormal), Hit(ctx) + kCheckNormal, 3);
at_d9788: {
        // The snap onto the floor; the hit keeps the floor's normal with time 0.
        const uint32_t words[3] = {0, 0, F32Word(Float(kSnapHeight) - Local(ctx, kFloorDist))};
        LevelMove(ctx, ctx->esi, words, Hit(ctx), 0xd981a);
        CopyWords(Hit(ctx) + kCheckNormal, At(ctx, kKeptNormal), 3);
        Write32(Hit(ctx) + kCheckTime, 0);
    }
pass_end:
    switch (PassEndTest(ctx)) {
    case PassEnd::kNextPass: goto next_pass;
    case PassEnd::kEndOfLoop: goto end_of_loop;
    case PassEnd::kNoFloor: break;
    case PassEnd::kReturn: goto leave;
    }
    if (!LeavesTheGround(ctx)) goto final_block;
end_of_loop:
    if (!EndOfLoop(ctx)) goto leave;
next_pass:
    YieldCheck(ctx);
    goto pass_head;

final_block:   // stopped and put back where the routine started
    Write32(ctx->esi + kActorVelocity, 0);
at_d9ae4: {
        const uint32_t actor = ctx->esi, level = Read32(actor + kActorLevel), old = actor + kActorStepStart;
        Write32(actor + kActorVelocity + 4, 0);
        Write32(actor + kActorVelocity + 8, 0);
        ZeroVector(actor + kActorAcceleration);
        CallThiscall(ctx, 0xd9b0a, VirtualTarget(level, kLevelPlaceSlot), level, actor, Read32(old), Read32(old + 4),
                     Read32(old + 8), 0u, 0u);
        Write32(actor + kActorLedgeCountdown, kMinusOne);
    }
    goto leave;

routine_exit: {
        // The velocity from the displacement unless a phase set it; then the steering.
        const uint32_t actor = ctx->esi, velocity = actor + kActorVelocity, rotation = At(ctx, kSavedRotation);
        if (!Bits(actor + kActorMoveFlags, 0x100)) {
            // dt is not tested, as in the guest: callers pass a positive step, and a zero
            // one gives the x87's infinities and NaNs (no trap).
            const double k = Float(kUnit) / Dt(ctx);
            const uint32_t location = actor + kActorLocation, old = actor + kActorStepStart;
            SetVector(velocity, (X(location, 0) - X(old, 0)) * k, (X(location, 1) - X(old, 1)) * k,
                      (X(location, 2) - X(old, 2)) * k);
            Write32(velocity + 8, 0);
        }
        CallThiscall(ctx, 0xd9ea0, actor3428_steer_velocity_update, actor, Read32(ctx->ebp + kDt),
                     Word(ctx, kSurfaceFactor), Read32(rotation), Read32(rotation + 4), Read32(rotation + 8));
    }
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (dt, pass count), ret 8: one frame along the floor in at most eight passes, the
// pass count counted up in its own slot and handed on.
GUEST_FUNCTION(0xd6ed0, movement_mode_routine_largest) { floor_body(ctx, 0); }
// Nothing jumps to these three.
GUEST_ENTRY(0xd8000, movement_mode_routine_largest_d8000) { floor_body(ctx, 1); }
GUEST_ENTRY(0xd9788, movement_mode_routine_largest_d9788) { floor_body(ctx, 2); }
GUEST_ENTRY(0xd9ae4, movement_mode_routine_largest_d9ae4) { floor_body(ctx, 3); }
GUEST_RETHROW_FUNCLET(0xd9f03, movement_mode_routine_largest_rethrow_funclet, -0x84, -0x88, eax, ecx, 0xd9f20);
GUEST_UNWIND_FUNCLET(0xd9f20, movement_mode_routine_largest_unwind_funclet, 0x2501e0);
