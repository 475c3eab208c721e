// Floor sub-step movement: an actor standing on a floor is settled onto it and moved by a
// wanted horizontal displacement in at most eight time-sliced sub-steps, each a step along
// the floor (careful ledge stepping, wall slides, continuation of a blocked move), a probe
// for the floor under it (base change, lift to a gap, slope slide) and, when no floor is
// found, the put-back, walk-off or mode-2 hand-over; actors in mode 16 get a completion step
// after the loop. Also the three entries inside the routine that only the dispatch table
// names, and its six guard funclets.
//
// Every working value lives in the routine's own frame, as an f32 where the routine keeps
// one (each is rounded there; the expressions between are evaluated in double), and is read
// back through ebp: the entries inside the routine run on that frame. The actor is kept in
// the frame too ([ebp-0x18]), not in a register.
// Chosen where the description gives none: the frame's layout; the catch and throw slots of
// the rethrow funclets (ebp-0x84/-0x88 of the whole routine's, ebp-0x8c/-0x90 of the loop's,
// both beyond 128 bytes as their 29-byte funclets say; ebp-0x14/-0x94 of the completion's, its
// 26 bytes giving a far throw slot only); the returns of the two square roots of the time
// refund (0xe13a5, 0xe13e6) and of the completion name funclet's second append and rethrow
// (0xe1ba0, 0xe1bac); the two values the side step keeps in its first locals (u.y, and u.x
// times the constant at 0x23120c; it then scales them), which the entry at 0xe000e takes in
// ecx and the x87 top. A sub-step blocked by a steep surface before either probes and moves
// or, when it is not, moves directly: one move per sub-step. The wanted velocity's x and y
// are the displacement's divided by dt; only its z is a product with the stored 1/dt.
#include "guest/engine/actor_movement/movement_fields.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1be30, vector3_mul_scalar);
GUEST_EXTERN(0x1bf00, vector3_mul_scalar_assign);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x21ea0, float_min);
GUEST_EXTERN(0x21ec0, float_max);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x500b0, class_get_actor2148_b);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x67010, actor_get_collision_extent);
GUEST_EXTERN(0x6a0c0, vector3_is_nearly_zero);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0x17c8b0, vector3_divide_scalar);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0xc2870, class_link_actor2148_b);
GUEST_EXTERN(0xc9d90, class_register_actor2148_b);
GUEST_EXTERN(0xd0a70, actor_event_448658_call);
GUEST_EXTERN(0xd29d0, actor_flag40_update_links);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xd3310, actor_height_zone_probe);
GUEST_EXTERN(0xd3c00, movement_step_recursive);
GUEST_EXTERN(0xd69c0, movement_shared_step_helper);
GUEST_EXTERN(0xdadc0, movement_mode_routine_shared);

using namespace guest::movement;

namespace guest {
namespace {
// Actor fields of the floor routines beyond the shared ones.
constexpr uint32_t kActorLinked160 = 160, kActorLevel284 = 284, kActorLevel288 = 288;
constexpr uint32_t kActorAxisScale = 824, kActorAxisFactors = 828;
constexpr uint32_t kActorFloorFlags = 1104;      // 0x10 may leave the floor, 0x4000 push off a ledge face
constexpr uint32_t kActorSlowdown = 1168, kActorPushSpeed = 1204, kActorSpeed = 1216, kActorStepBasis = 1236;
constexpr uint32_t kActorFacingLimit = 1252, kActorWalkState = 1392;
constexpr uint32_t kActorPreviousLift = 1956, kActorLift = 1972, kActorStandPoint = 1976, kActorLiftOffset = 2108;
constexpr uint32_t kZoneGravity = 1084, kZoneFriction = 1108;
constexpr uint32_t kClassRotatorAt772 = 320;

// Guest data.
constexpr uint32_t kActor2148Class = 0x448bb8, kGamePackage = 0x230498, kIdentityFrame = 0x2c51a8;
constexpr uint32_t kNameArray = 0x381030;
constexpr uint32_t kStepHeightFactor = 0x24d234, kProbeAdd = 0x23d298, kSliceLimit = 0x23d09c,
                   kSliceEnergy = 0x23d61c, kHalf = 0x22f334, kMinusUnit = 0x23120c, kReachAdd = 0x23e1a0,
                   kLedgeRadiusLimit = 0x24ef1c, kFaceDrop = 0x2455a4, kSlowdownStep = 0x247544,
                   kSideLimit = 0x23d29c, kProbeFloor = 0x23dfc0, kStepProbeLength = 0x23e390,
                   kSteepLow = 0x240334, kSteepHigh = 0x24cfe8, kShortDrop = 0x23d974, kShortGapLow = 0x25021c,
                   kShortGapHigh = 0x250220, kBaseGap = 0x250218, kLiftGap = 0x25020c, kSlideLimit = 0x250208,
                   kCompletionReach = 0x250440;
constexpr uint32_t kDropSlope = 0x245010, kLiftBelow = 0x250210;   // doubles
constexpr uint32_t kDefaultsExpression = 0x229bfc, kDefaultsFile = 0x229c20, kDefaultsLine = 491;
constexpr uint32_t kLinkedExpression = 0x250410, kLinkedFile = 0x25012c, kLinkedLine = 781;
// Code immediates.
constexpr uint32_t kMinus200 = 0xc3480000, kPlus200 = 0x43480000, kSliceStep = 0x3d4ccccd;   // -200, 200, 0.05
constexpr uint32_t kMinusOne = 0xbf800000, kPointEight = 0x3f4ccccd, kPointFive = 0x3f000000, kPointOne = 0x3dcccccd;
constexpr double kLedgeRadiusCap = 14.0;

// The frame, by distance below ebp. Scalars within 128 bytes of ebp, records beyond.
constexpr uint32_t kCompletionCatch = 0x14, kThis = 0x18, kRemaining = 0x1c, kIteration = 0x20,
                   kStepTime = 0x24, kInverseDt = 0x28, kFloorSign = 0x2c, kStepHeight = 0x30,
                   kProbeLength = 0x34, kEventSent = 0x38, kResultWord = 0x3c, kLedgeRadius = 0x40, kSize = 0x44,
                   kReach = 0x48, kSideX = 0x4c, kSideY = 0x50, kGap = 0x54, kSideScale = 0x58, kValue = 0x5c,
                   kPlannedLength = 0x60, kAchievedLength = 0x64, kRatio = 0x68, kDown = 0x78;
constexpr uint32_t kWholeCatch = 0x84, kWholeThrow = 0x88, kLoopCatch = 0x8c, kLoopThrow = 0x90,
                   kCompletionThrow = 0x94;
// The rethrow funclets at the end name these slots.
static_assert(kWholeCatch == 0x84 && kWholeThrow == 0x88 && kLoopCatch == 0x8c && kLoopThrow == 0x90 &&
              kCompletionCatch == 0x14 && kCompletionThrow == 0x94);
constexpr uint32_t kDirection = 0xa0, kWanted = 0xac, kDownCopy = 0xb8, kProbeVector = 0xc4, kDelta = 0xd0,
                   kPlanned = 0xdc, kStart = 0xe8, kPointA = 0xf4, kPointB = 0x100, kEnd = 0x10c,
                   kUnitDelta = 0x118, kFaceDown = 0x124, kStepDown = 0x130, kFace = 0x13c, kScratch = 0x148,
                   kScratch2 = 0x154, kExtent = 0x160, kSavedNormal = 0x16c, kCheckStart = 0x178;
constexpr uint32_t kHit = kCheckStart + kCheckResultBytes, kHitReset = kHit + kCheckResultBytes;
constexpr uint32_t kFrameBytes = 48, kFrame = kHitReset + kFrameBytes, kFrameA = kFrame + kFrameBytes,
                   kFrameB = kFrameA + kFrameBytes, kFrameC = kFrameB + kFrameBytes, kAxis = kFrameC + 20;
constexpr uint32_t kLocals = kAxis - 0xc;   // below the guard's three words

uint32_t FrameActor(const GuestContext* ctx) { return Read32(ctx->ebp - kThis); }
double Dot(uint32_t a, uint32_t b) { return X(a, 0) * X(b, 0) + X(a, 1) * X(b, 1) + X(a, 2) * X(b, 2); }
float SquaredLength(uint32_t v) { return static_cast<float>(Dot(v, v)); }

// to = location + sub-step displacement + direction x r: the point one radius beyond the sub-step.
void SetAhead(const GuestContext* ctx, uint32_t to, double r) {
    const uint32_t location = FrameActor(ctx) + kActorLocation, delta = At(ctx, kDelta), d = At(ctx, kDirection);
    SetVector(to, X(location, 0) + X(delta, 0) + X(d, 0) * r, X(location, 1) + X(delta, 1) + X(d, 1) * r,
              X(location, 2) + X(delta, 2) + X(d, 2) * r);
}

// The hit record of the frame.
double HitTime(const GuestContext* ctx) { return ReadF32(At(ctx, kHit) + kCheckTime); }
double HitNormal(const GuestContext* ctx, uint32_t i) { return ReadF32(At(ctx, kHit) + kCheckNormal + 4 * i); }
uint32_t HitActor(const GuestContext* ctx) { return Read32(At(ctx, kHit) + kCheckActor); }
bool Hits(const GuestContext* ctx) { return HitTime(ctx) < Float(kUnit); }
bool HitNothing(const GuestContext* ctx) { return HitTime(ctx) == Float(kUnit); }
// A hit on a surface too steep to stand on and too flat to be a wall.
bool Steep(const GuestContext* ctx) {
    const double nz = HitNormal(ctx, 2);
    return Hits(ctx) && Float(kSteepLow) < nz && nz < Float(kSteepHigh);
}

// The level's operations on the frame's actor and hit record: the move (actor, displacement,
// the actor's rotation, the hit record, five zero words), the place (actor, location, 0, 0)
// and the line check (hit record, actor, end, start, flags, extent, 0).
void LevelMove(GuestContext* ctx, uint32_t x, uint32_t y, uint32_t z, uint32_t ret) {
    const uint32_t actor = FrameActor(ctx), level = Read32(actor + kActorLevel), rotation = actor + kActorRotation;
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelMoveSlot), level, actor, x, y, z, Read32(rotation),
                 Read32(rotation + 4), Read32(rotation + 8), At(ctx, kHit), 0u, 0u, 0u, 0u, 0u);
}
void MoveBy(GuestContext* ctx, uint32_t vector, uint32_t ret) {
    LevelMove(ctx, Read32(vector), Read32(vector + 4), Read32(vector + 8), ret);
}
void PlaceAt(GuestContext* ctx, uint32_t location, uint32_t ret) {
    const uint32_t actor = FrameActor(ctx), level = Read32(actor + kActorLevel);
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelPlaceSlot), level, actor, Read32(location),
                 Read32(location + 4), Read32(location + 8), 0u, 0u);
}
void LineCheck(GuestContext* ctx, uint32_t end, uint32_t start, uint32_t flags, uint32_t ex, uint32_t ey,
               uint32_t ez, uint32_t ret) {
    const uint32_t actor = FrameActor(ctx), level = Read32(actor + kActorLevel);
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelLineCheckSlot), level, At(ctx, kHit), actor, end, start,
                 flags, ex, ey, ez, 0u);
}
// The check with the actor's collision cylinder (radius, radius, height).
void CylinderCheck(GuestContext* ctx, uint32_t end, uint32_t start, uint32_t ret) {
    const uint32_t actor = FrameActor(ctx), radius = Read32(actor + kActorRadius);
    LineCheck(ctx, end, start, 6, radius, radius, Read32(actor + kActorHeight), ret);
}
// The check with the extent that actor_get_collision_extent gives.
void ExtentCheck(GuestContext* ctx, uint32_t end, uint32_t start, uint32_t extent_ret, uint32_t ret) {
    CallThiscall(ctx, extent_ret, actor_get_collision_extent, FrameActor(ctx), At(ctx, kExtent));
    const uint32_t e = At(ctx, kExtent);
    LineCheck(ctx, end, start, 6, Read32(e), Read32(e + 4), Read32(e + 8), ret);
}
// The check with the ledge radius around the actor's height.
void LedgeCheck(GuestContext* ctx, uint32_t end, uint32_t start, uint32_t ret) {
    const uint32_t r2 = Read32(At(ctx, kLedgeRadius));
    LineCheck(ctx, end, start, 6, r2, r2, Read32(FrameActor(ctx) + kActorHeight), ret);
}
// math_sqrt of an f32 argument; the root as it leaves it: every caller keeps it in an f32
// local of the frame.
double SquareRoot(GuestContext* ctx, float argument, uint32_t ret) {
    CallCdecl(ctx, ret, math_sqrt, F32Word(argument));
    return FpuPop(ctx);
}
// The class test of Actor2148 with its inline getter: registered and linked on first use.
void EnsureActor2148(GuestContext* ctx, uint32_t register_ret, uint32_t link_ret) {
    if (Read32(kActor2148Class) != 0) return;
    CallCdecl(ctx, register_ret, class_register_actor2148_b, kGamePackage);
    Write32(kActor2148Class, ctx->eax);
    Call(ctx, link_ret, class_link_actor2148_b);
}
// The hand-over of the rest of the step to the shared step helper (velocity, step time,
// remaining time, iteration count).
void HandOver(GuestContext* ctx, uint32_t ret) {
    const uint32_t actor = FrameActor(ctx), velocity = actor + kActorVelocity;
    CallThiscall(ctx, ret, movement_shared_step_helper, actor, Read32(velocity), Read32(velocity + 4),
                 Read32(velocity + 8), Read32(At(ctx, kStepTime)), Read32(At(ctx, kRemaining)),
                 Read32(At(ctx, kIteration)));
}
void ZeroVector(uint32_t v) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(v + i, 0);
}
// A copy of `count` words with the guest's string move (esi, edi, ecx).
void RepCopy(GuestContext* ctx, uint32_t to, uint32_t from, uint32_t count) {
    ctx->esi = from;
    ctx->edi = to;
    ctx->ecx = count;
    GuestRepMovs(ctx, 4);
}

// The body. Entries: 0 the routine (0xdef90); 1 the side step's store of ecx (0xe000e);
// 2 its store of the x87 top (0xe0014); 3 the decode inside the instruction before the floor
// acceptance (0xe1049). Entries 1-3 run on the routine's frame as the guest state holds it.
void floor_substeps_body(GuestContext* ctx, int entry) {
    uint32_t actor = 0, zone = 0, klass = 0, velocity = 0, hit_actor = 0;
    double r = 0, h = 0, s = 0, t = 0, nz = 0, size = 0, reach = 0, step = 0, rem = 0, value = 0, k2 = 0, m = 0;
    bool found = false;
    if (entry == 1) goto at_e000e;
    if (entry == 2) goto at_e0014;
    if (entry == 3) goto at_e1049;

    // Preparation (try level 0).
    GuardFrameEnter(ctx, 0x1a27a0, kLocals);
    SetTryState(ctx, 0);
    actor = ctx->ecx;
    Write32(At(ctx, kThis), actor);
    SetLocal(ctx, kStepHeight, Float(actor + kActorStepBasis) * Float(kStepHeightFactor));
    SetVector(At(ctx, kDown), 0.0, 0.0,
              Float(Read32(actor + kActorZone) + kZoneGravity + 8) > Float(kZeroPoint) ? 1.0 : -1.0);
    SetLocal(ctx, kFloorSign, X(At(ctx, kDown), 2));
    if ((Read32(actor + kActorMoveFlags2) & 0x200) != 0) {
        klass = Read32(actor + kActorClass);
        CallThiscall(ctx, 0xdf022, VirtualTarget(klass, kClassDefaultsCheckSlot), klass);
        if (ctx->eax != Read32(klass + kClassDefaultsCheck))
            CallCdecl(ctx, 0xdf03a, guest_assert_fail, kDefaultsExpression, kDefaultsFile, kDefaultsLine);
        Write32(actor + kActorOffsetZ, Read32(Read32(Read32(actor + kActorClass) + kClassDefaults) + kActorOffsetZ));
        SetBits(actor + kActorMoveFlags2, 0x200, false);
    }
    CallThiscall(ctx, 0xdf086, actor_flag40_update_links, actor, Read32(At(ctx, kDown)), Read32(At(ctx, kDown) + 4),
                 Read32(At(ctx, kDown) + 8));
    SetLocal(ctx, kInverseDt, Float(kUnit) / Float(ctx->ebp + 0x14));
    Write32(ctx->ebp + 0x10, 0);   // the displacement's z
    SetVector(At(ctx, kWanted), Float(ctx->ebp + 8) / Float(ctx->ebp + 0x14), Float(ctx->ebp + 0xc) / Float(ctx->ebp + 0x14),
              Float(kZeroPoint) * Local(ctx, kInverseDt));
    CallThiscall(ctx, 0xdf0d2, vector3_length_normalize, ctx->ebp + 8, At(ctx, kDirection));

    // The initial settle.
    actor = FrameActor(ctx);
    CheckResultClear(At(ctx, kHit));
    Write32(At(ctx, kRemaining), Read32(ctx->ebp + 0x14));
    Write32(At(ctx, kIteration), 0);
    Write32(At(ctx, kEventSent), 0);
    SetLocal(ctx, kProbeLength, Local(ctx, kStepHeight) + Float(kProbeAdd));
    SetVector(At(ctx, kProbeVector), Float(kZeroPoint) * Local(ctx, kProbeLength),
              Float(kZeroPoint) * Local(ctx, kProbeLength), Local(ctx, kFloorSign) * Local(ctx, kProbeLength));
    CopyWords(actor + kActorStepStart, actor + kActorLocation, 3);
    SetBits(actor + kActorMoveFlags, 0x100, false);
    LevelMove(ctx, 0, 0, kMinus200, 0xdf202);
    CopyWords(At(ctx, kDownCopy), At(ctx, kDown), 3);
    CallThiscall(ctx, 0xdf237, actor_height_zone_probe, FrameActor(ctx), At(ctx, kDownCopy), 0u);
    actor = FrameActor(ctx);
    if ((Read32(actor + kActorFlagByte396) & 0x2) != 0) {
        LevelMove(ctx, 0, 0, kPlus200, 0xdf2bf);
        CallThiscall(ctx, 0xdf2cb, actor_set_movement_mode, FrameActor(ctx), 2u, 0u);
        PushArgs(ctx, Read32(ctx->ebp + 0x14), 0u);
        goto call_shared;
    }

    // The sub-step loop (try level 1).
    SetTryState(ctx, 1);
loop_head:
    if (!(Local(ctx, kRemaining) > Float(kZeroPoint)) || !(S32(Read32(At(ctx, kIteration))) < 8)) goto after_loop;
    Write32(At(ctx, kIteration), Read32(At(ctx, kIteration)) + 1);
    rem = Local(ctx, kRemaining);
    if (rem > Float(kSliceLimit) && Dot(At(ctx, kWanted), At(ctx, kWanted)) * rem * rem > Float(kSliceEnergy)) {
        SetLocal(ctx, kStepTime, Float(kHalf) * rem);
        if (Float(kSliceLimit) <= Local(ctx, kStepTime)) Write32(At(ctx, kStepTime), kSliceStep);
    } else {
        Write32(At(ctx, kStepTime), Read32(At(ctx, kRemaining)));
    }
    step = Local(ctx, kStepTime);
    SetLocal(ctx, kRemaining, rem - step);
    SetScaled(At(ctx, kDelta), At(ctx, kWanted), step);
    actor = FrameActor(ctx);
    CopyWords(At(ctx, kStart), actor + kActorLocation, 3);
    CopyWords(At(ctx, kPlanned), At(ctx, kDelta), 3);
    CallThiscall(ctx, 0xdf40e, vector3_is_nearly_zero, At(ctx, kDelta));
    if (ctx->eax != 0) {
        actor = FrameActor(ctx);
        SetBits(actor + kActorMoveFlags2, 0x20, false);
        Write32(At(ctx, kRemaining), 0);
        goto short_check;
    }

    // Careful stepping: the ground ahead is checked and the displacement changed at a ledge.
    actor = FrameActor(ctx);
    if (Read8(actor + kActorMode) != 16 && (Read32(actor + kActorStateFlags) & 0x8) == 0) goto move_step;
    r = Float(actor + kActorRadius);
    SetAhead(ctx, At(ctx, kPointA), r);
    LineCheck(ctx, At(ctx, kPointA), actor + kActorLocation, 6, 0, 0, 0, 0xdf504);
    if (HitTime(ctx) != Float(kUnit)) goto move_step;   // blocked ahead: the displacement stands
    SetLocal(ctx, kSize, SquareRoot(ctx, SquaredLength(At(ctx, kDelta)), 0xdf537));
    actor = FrameActor(ctx);
    r = Float(actor + kActorRadius);
    h = Float(actor + kActorHeight);
    s = Local(ctx, kStepHeight);
    size = Local(ctx, kSize);
    reach = r + h + size + Float(kReachAdd);
    if (!(h + s + Float(kReachAdd) < reach)) reach = h + s + Float(kReachAdd);
    SetLocal(ctx, kReach, reach);
    SetSum(At(ctx, kEnd), At(ctx, kPointA), At(ctx, kDown), Local(ctx, kReach));
    LineCheck(ctx, At(ctx, kEnd), At(ctx, kPointA), 6, 0, 0, 0, 0xdf645);
    if (Float(kLedgeRadiusLimit) <= Float(kHalf) * r)
        SetLocal(ctx, kLedgeRadius, kLedgeRadiusCap);
    else
        SetLocal(ctx, kLedgeRadius, Float(kHalf) * r);
    // A drop ahead: nothing below, or a floor further down than a step.
    t = HitTime(ctx);
    reach = Local(ctx, kReach);
    if (t != Float(kUnit)) {
        nz = HitNormal(ctx, 2);
        if (!(nz > ReadF64(kDropSlope)) || !(h + s + Float(kReachAdd) < reach * t)) goto move_step;
        // The root takes part as math_sqrt returns it, not stored.
        CallCdecl(ctx, 0xdf6dc, math_sqrt, F32Word(static_cast<float>(Float(kUnit) - nz * nz)));
        m = FpuPop(ctx);
        if (!((size + r) / nz * m + h + Float(kReachAdd) < reach * t)) goto move_step;
    }
    SetSum(At(ctx, kEnd), At(ctx, kPointA), At(ctx, kDown), s + Float(kReachAdd));
    LedgeCheck(ctx, At(ctx, kEnd), At(ctx, kPointA), 0xdf7d6);
    if (Hits(ctx)) goto move_step;   // a floor within step reach
    // No floor within step reach ahead: look back for the face of the ledge.
    actor = FrameActor(ctx);
    SetSum(At(ctx, kPointA), actor + kActorLocation, At(ctx, kDirection), size + r);
    SetVector(At(ctx, kUnitDelta), X(At(ctx, kDelta), 0) / size, X(At(ctx, kDelta), 1) / size,
              X(At(ctx, kDelta), 2) / size);
    SetScaled(At(ctx, kFaceDown), At(ctx, kDown), h + Float(kFaceDrop));
    SetScaled(At(ctx, kStepDown), At(ctx, kDown), s + Float(kFaceDrop));
    Write32(At(ctx, kResultWord), 0);
    SetSum(At(ctx, kCheckStart), At(ctx, kPointA), At(ctx, kFaceDown), 1.0);
    SetVector(At(ctx, kEnd),
              X(actor + kActorLocation, 0) + X(At(ctx, kFaceDown), 0) - X(At(ctx, kDirection), 0) * (2 * r),
              X(actor + kActorLocation, 1) + X(At(ctx, kFaceDown), 1) - X(At(ctx, kDirection), 1) * (2 * r),
              X(actor + kActorLocation, 2) + X(At(ctx, kFaceDown), 2) - X(At(ctx, kDirection), 2) * (2 * r));
    LineCheck(ctx, At(ctx, kEnd), At(ctx, kCheckStart), 6, 0, 0, 0, 0xdf9ed);
    if (!Hits(ctx)) {
        // The side step keeps (u.y, u.x times the constant at 0x23120c) in two locals, then scales them.
        ctx->ecx = Read32(At(ctx, kUnitDelta) + 4);
        FpuPush(ctx, Float(kMinusUnit) * X(At(ctx, kUnitDelta), 0));
        ctx->edx = FrameActor(ctx);
        goto at_e000e;
    }
    actor = FrameActor(ctx);
    step = Local(ctx, kStepTime);
    if ((Read32(actor + kActorFloorFlags) & 0x4000) != 0) {
        // Pushed away along the face's normal.
        SetVector(At(ctx, kScratch), HitNormal(ctx, 0), HitNormal(ctx, 1), 0.0);
        CallCdecl(ctx, 0xdfaa0, vector3_scalar_mul, At(ctx, kDelta),
                  F32Word(static_cast<float>(Float(kMinusUnit) * step * Float(actor + kActorPushSpeed) * Float(actor + kActorSpeed))),
                  At(ctx, kScratch));
        actor = FrameActor(ctx);
        if ((Read32(actor + kActorFloorFlags) & 0x8000) != 0)
            Write32(actor + kActorSlowdown, kMinusOne);
        else
            WriteF32(actor + kActorSlowdown, static_cast<float>(Float(actor + kActorSlowdown) - Float(kSlowdownStep)));
        if ((Read32(actor + kActorStateFlags) & 0x8) != 0 && Read8(actor + kActorMode) != 16)
            CallThiscall(ctx, 0xdfaf8, actor_event_448658_call, actor);
    } else {
        // Along the face, the way that goes forward.
        SetVector(At(ctx, kScratch), HitNormal(ctx, 1), Float(kMinusUnit) * HitNormal(ctx, 0), 0.0);
        CallThiscall(ctx, 0xdfe61, vector3_length_normalize, At(ctx, kScratch), At(ctx, kFace));
        if (Dot(At(ctx, kFace), At(ctx, kDirection)) < Float(kZeroPoint))
            CallThiscall(ctx, 0xdfec7, vector3_mul_scalar_assign, At(ctx, kFace), At(ctx, kScratch2), kMinusOne);
        actor = FrameActor(ctx);
        if (Dot(At(ctx, kFace), At(ctx, kDirection)) < ReadF64(kDropSlope)) {
            CallCdecl(ctx, 0xdff17, float_min, kPointEight, Read32(actor + kActorPushSpeed));
            m = FpuPop(ctx);
            actor = FrameActor(ctx);
            CallCdecl(ctx, 0xdff32, vector3_scalar_mul, At(ctx, kDelta),
                      F32Word(static_cast<float>(Local(ctx, kStepTime) * Float(actor + kActorSpeed) * m)), At(ctx, kFace));
        } else {
            CallCdecl(ctx, 0xdff71, vector3_scalar_mul, At(ctx, kDelta),
                      F32Word(static_cast<float>(step * Float(actor + kActorSpeed) * Float(actor + kActorPushSpeed))),
                      At(ctx, kFace));
        }
    }
    goto path_check;

at_e000e:   // ecx: the first of the side step's two values
    Write32(At(ctx, kSideX), ctx->ecx);
at_e0014:   // the x87 top: the second; edx: the actor whose speeds are read next
    FstpF32(ctx, At(ctx, kSideY));
    k2 = Float(ctx->edx + kActorPushSpeed);
    if (Float(kSideLimit) <= k2) k2 = Float(kSideLimit);
    SetLocal(ctx, kSideScale, Local(ctx, kStepTime) * Float(ctx->edx + kActorSpeed) * k2);
    m = Local(ctx, kSideScale);
    SetVector(At(ctx, kDelta), Local(ctx, kSideX) * m, Local(ctx, kSideY) * m, Float(kZeroPoint) * m);
    actor = FrameActor(ctx);
    SetSum(At(ctx, kEnd), actor + kActorLocation, At(ctx, kDelta), 1.0);
    CylinderCheck(ctx, At(ctx, kEnd), actor + kActorLocation, 0xe0138);
    if (Hits(ctx)) {
        Write32(At(ctx, kResultWord), 1);
        goto move_step;
    }
    actor = FrameActor(ctx);
    SetSum(At(ctx, kCheckStart), actor + kActorLocation, At(ctx, kDelta), 1.0);
    SetSum(At(ctx, kEnd), At(ctx, kCheckStart), At(ctx, kStepDown), 1.0);
    ExtentCheck(ctx, At(ctx, kEnd), At(ctx, kCheckStart), 0xe018d, 0xe01c3);
    if (Hits(ctx)) {
        Write32(At(ctx, kResultWord), 1);
        goto move_step;
    }
    CallThiscall(ctx, 0xe01e7, vector3_mul_scalar_assign, At(ctx, kDelta), At(ctx, kScratch2), kMinusOne);

path_check:   // the way of the new displacement and the floor beyond it
    actor = FrameActor(ctx);
    r = Float(actor + kActorRadius);
    SetAhead(ctx, At(ctx, kPointB), r);
    ExtentCheck(ctx, At(ctx, kPointB), actor + kActorLocation, 0xdfb77, 0xdfba8);
    if (HitNothing(ctx)) {
        SetSum(At(ctx, kEnd), At(ctx, kPointB), At(ctx, kStepDown), 1.0);
        LedgeCheck(ctx, At(ctx, kEnd), At(ctx, kPointB), 0xdfc4b);
        if (HitNothing(ctx)) {
            ZeroVector(FrameActor(ctx) + kActorAcceleration);
            ZeroVector(At(ctx, kDelta));
        }
    }
    // The ledge stop of an actor that must not leave the floor.
    actor = FrameActor(ctx);
    if ((Read32(actor + kActorFloorFlags) & 0x10) != 0 || Read32(At(ctx, kResultWord)) != 0) goto move_step;
    r = Float(actor + kActorRadius);
    SetAhead(ctx, At(ctx, kPointB), r);
    ExtentCheck(ctx, At(ctx, kPointB), actor + kActorLocation, 0xdfd6c, 0xdfd9d);
    if (HitNothing(ctx)) {
        SetSum(At(ctx, kEnd), At(ctx, kPointB), At(ctx, kStepDown), 1.0);
        ExtentCheck(ctx, At(ctx, kEnd), At(ctx, kPointB), 0xdfdf2, 0xdfe28);
        actor = FrameActor(ctx);
        if (Hits(ctx) && Dot(At(ctx, kUnitDelta), At(ctx, kHit) + kCheckNormal) < Float(actor + kActorFacingLimit))
            Write32(actor + kActorSlowdown, kMinusOne);
    }
    if (HitNothing(ctx)) {
        actor = FrameActor(ctx);
        SetSum(At(ctx, kEnd), actor + kActorLocation, At(ctx, kStepDown), 1.0);
        LedgeCheck(ctx, At(ctx, kEnd), actor + kActorLocation, 0xe02d0);
        actor = FrameActor(ctx);
        Write32(actor + kActorSlowdown, kMinusOne);
        ZeroVector(actor + kActorAcceleration);
        Write32(At(ctx, kRemaining), 0);
        if (HitNothing(ctx))
            CallCdecl(ctx, 0xe035e, vector3_scalar_mul, At(ctx, kDelta),
                      F32Word(static_cast<float>(Float(kMinusUnit) * Local(ctx, kStepTime) * Float(actor + kActorSpeed))),
                      At(ctx, kUnitDelta));
        else
            ZeroVector(At(ctx, kDelta));
    }

move_step:
    CopyWords(At(ctx, kPlanned), At(ctx, kDelta), 3);
    actor = FrameActor(ctx);
    if ((Read32(actor + kActorMoveFlags2) & 0x20) != 0) {
        // Blocked by a steep surface before: probe whether it still is.
        CallThiscall(ctx, 0xe03e2, vector3_is_nearly_zero, At(ctx, kDelta));
        if (ctx->eax == 0) {
            size = SquareRoot(ctx, SquaredLength(At(ctx, kDelta)), 0xe0409);
            SetLocal(ctx, kSize, size);
            size = Local(ctx, kSize);
            SetVector(At(ctx, kFace), X(At(ctx, kDelta), 0) / size, X(At(ctx, kDelta), 1) / size,
                      X(At(ctx, kDelta), 2) / size);
            reach = size + Float(kReachAdd);
            if (!(Float(kProbeFloor) < reach)) reach = Float(kProbeFloor);
            actor = FrameActor(ctx);
            // len is stored nowhere in the description: the end point takes it unrounded.
            SetSum(At(ctx, kEnd), actor + kActorLocation, At(ctx, kFace), reach);
            CylinderCheck(ctx, At(ctx, kEnd), actor + kActorLocation, 0xe0501);
            actor = FrameActor(ctx);
            SetBits(actor + kActorMoveFlags2, 0x20, Steep(ctx));
            if ((Read32(actor + kActorMoveFlags2) & 0x20) != 0) {
                // Still steep: slide along the wall, its normal made horizontal.
                Write32(At(ctx, kHit) + kCheckNormal + 8, 0);
                CallThiscall(ctx, 0xe057e, vector3_length_normalize, At(ctx, kHit) + kCheckNormal, At(ctx, kScratch2));
                CopyWords(At(ctx, kHit) + kCheckNormal, At(ctx, kScratch2), 3);
                t = Dot(At(ctx, kDelta), At(ctx, kScratch2));
                SetSum(At(ctx, kDelta), At(ctx, kDelta), At(ctx, kScratch2), -t);
            } else {
                // No longer steep: three probes at step height, ahead and to either side.
                SetVector(At(ctx, kCheckStart), X(actor + kActorLocation, 0), X(actor + kActorLocation, 1),
                          X(actor + kActorLocation, 2) - Float(actor + kActorHeight) + Float(actor + kActorStepBasis) +
                              Float(kReachAdd));
                SetSum(At(ctx, kEnd), At(ctx, kCheckStart), At(ctx, kFace), Float(kStepProbeLength));
                LineCheck(ctx, At(ctx, kEnd), At(ctx, kCheckStart), 6, 0, 0, 0, 0xe06fc);
                SetBits(FrameActor(ctx) + kActorMoveFlags2, 0x20, Steep(ctx));
                if ((Read32(FrameActor(ctx) + kActorMoveFlags2) & 0x20) == 0) {
                    const uint32_t f = At(ctx, kFace);
                    SetVector(At(ctx, kScratch), X(f, 0) + X(f, 1), X(f, 1) + Float(kMinusUnit) * X(f, 0), X(f, 2));
                    CallThiscall(ctx, 0xe07a3, vector3_length_normalize, At(ctx, kScratch), At(ctx, kScratch2));
                    SetSum(At(ctx, kEnd), At(ctx, kCheckStart), At(ctx, kScratch2), Float(kStepProbeLength));
                    LineCheck(ctx, At(ctx, kEnd), At(ctx, kCheckStart), 6, 0, 0, 0, 0xe087f);
                    SetBits(FrameActor(ctx) + kActorMoveFlags2, 0x20, Steep(ctx));
                }
                if ((Read32(FrameActor(ctx) + kActorMoveFlags2) & 0x20) == 0) {
                    const uint32_t f = At(ctx, kFace);
                    SetVector(At(ctx, kScratch), X(f, 0) + Float(kMinusUnit) * X(f, 1), X(f, 1) + X(f, 0), X(f, 2));
                    CallThiscall(ctx, 0xe0938, vector3_length_normalize, At(ctx, kScratch), At(ctx, kScratch2));
                    SetSum(At(ctx, kEnd), At(ctx, kCheckStart), At(ctx, kScratch2), Float(kStepProbeLength));
                    LineCheck(ctx, At(ctx, kEnd), At(ctx, kCheckStart), 6, 0, 0, 0, 0xe0a14);
                    SetBits(FrameActor(ctx) + kActorMoveFlags2, 0x20, Steep(ctx));
                }
            }
            MoveBy(ctx, At(ctx, kDelta), 0xe0abb);
        }
    } else {   // not blocked before: the plain move, whose hit sets the mark again
        MoveBy(ctx, At(ctx, kDelta), 0xe0b11);
        SetBits(FrameActor(ctx) + kActorMoveFlags2, 0x20, Steep(ctx));
    }
    // A blocked move goes on from the hit (not while falling).
    actor = FrameActor(ctx);
    if (Hits(ctx) && Read8(actor + kActorMode) != 2) {
        CallThiscall(ctx, 0xe0b98, vector3_length_normalize, At(ctx, kDelta), At(ctx, kScratch));
        t = Float(kUnit) - HitTime(ctx);
        SetScaled(At(ctx, kScratch2), At(ctx, kDelta), t);
        const uint32_t d = At(ctx, kDown), u = At(ctx, kScratch), rest = At(ctx, kScratch2);
        CallThiscall(ctx, 0xe0c34, movement_step_recursive, FrameActor(ctx), Read32(d), Read32(d + 4), Read32(d + 8),
                     Read32(u), Read32(u + 4), Read32(u + 8), Read32(rest), Read32(rest + 4), Read32(rest + 8),
                     At(ctx, kHit));
    }
    // An Actor2148 in mode 3 hands the step over.
    EnsureActor2148(ctx, 0xe0c4a, 0xe0c57);
    found = false;
    for (klass = Read32(FrameActor(ctx) + kActorClass); klass != 0; klass = Read32(klass + 40)) {
        if (klass == Read32(kActor2148Class)) {
            found = true;
            break;
        }
        YieldCheck(ctx);
    }
    if (found && Read8(FrameActor(ctx) + kActorMode) == 3) goto hand_over;
    goto full_probe;

short_check:   // a zero sub-step still standing on its base within the gap needs no probe
    actor = FrameActor(ctx);
    h = Float(actor + kActorHeight);
    SetVector(At(ctx, kCheckStart), X(actor + kActorLocation, 0), X(actor + kActorLocation, 1),
              X(actor + kActorLocation, 2) - h);
    SetVector(At(ctx, kEnd), X(actor + kActorLocation, 0), X(actor + kActorLocation, 1),
              X(actor + kActorLocation, 2) - h - Float(kShortDrop));
    LineCheck(ctx, At(ctx, kEnd), At(ctx, kCheckStart), 6, 0, 0, 0, 0xe0d63);
    SetLocal(ctx, kGap, Float(kShortDrop) * HitTime(ctx));
    if (HitActor(ctx) == Read32(FrameActor(ctx) + kActorBase) && Local(ctx, kGap) <= Float(kShortGapHigh) &&
        Local(ctx, kGap) >= Float(kShortGapLow))
        goto stands;

full_probe:
    actor = FrameActor(ctx);
    SetSum(At(ctx, kEnd), actor + kActorLocation, At(ctx, kProbeVector), 1.0);
    LineCheck(ctx, At(ctx, kEnd), actor + kActorLocation, 23, Read32(actor + kActorRadius),
              Read32(actor + kActorRadius), Read32(actor + kActorHeight), 0xe0e36);
    SetLocal(ctx, kGap, Local(ctx, kProbeLength) * HitTime(ctx));
    if (Hits(ctx)) {
        actor = FrameActor(ctx);
        if (HitActor(ctx) == Read32(actor + kActorBase) && Local(ctx, kGap) <= Float(kBaseGap)) goto lift;
        MoveBy(ctx, At(ctx, kProbeVector), 0xe0edb);
        actor = FrameActor(ctx);
        hit_actor = HitActor(ctx);
        if (hit_actor != Read32(actor + kActorBase)) CallThiscall(ctx, 0xe0ef6, actor_set_base, actor, hit_actor, 1u);
        EnsureActor2148(ctx, 0xe0f0c, 0xe0f19);
        CallThiscall(ctx, 0xe0f2a, class_is_a, FrameActor(ctx), Read32(kActor2148Class));
        if (ctx->eax != 0 && Read8(FrameActor(ctx) + kActorMode) == 3) goto hand_over;
        goto acceptance;
    }
lift:   // up to the set gap above a floor that is too close
    if (Local(ctx, kGap) < ReadF64(kLiftBelow)) {
        CopyWords(At(ctx, kSavedNormal), At(ctx, kHit) + kCheckNormal, 3);
        LevelMove(ctx, 0, 0, F32Word(static_cast<float>(Float(kLiftGap) - Local(ctx, kGap))), 0xe1026);
        Write32(At(ctx, kHit) + kCheckTime, 0);
        CopyWords(At(ctx, kHit) + kCheckNormal, At(ctx, kSavedNormal), 3);
    }
acceptance:
    FldF32(ctx, At(ctx, kHit) + kCheckTime);   // 0xe104c
    goto at_e104f;
at_e1049:   // eax, bl, cl as they are: add eax, [eax]; add cl, bl; inc ebp; pushfd
    ctx->eax = FlagsAdd<uint32_t>(ctx, ctx->eax, Read32(ctx->eax));
    SetLo8(ctx->ecx, FlagsAdd<uint8_t>(ctx, Lo8(ctx->ecx), Lo8(ctx->ebx)));
    ctx->ebp = FlagsInc<uint32_t>(ctx, ctx->ebp);
    Push(ctx, FlagsImage(ctx));
at_e104f:   // the x87 top against the unit, popped
    t = FpuPop(ctx);
    if (!(t < Float(kUnit))) goto no_floor;
    nz = HitNormal(ctx, 2);
    if (!(nz >= Float(kSteepHigh))) goto no_floor;   // too steep, or unordered
    zone = Read32(FrameActor(ctx) + kActorZone);
    if (nz < Float(kUnit) && Float(zone + kZoneFriction) * nz < Float(kSlideLimit)) goto slide;
    goto stands;

slide:   // the surroundings do not hold the actor on this slope
    actor = FrameActor(ctx);
    zone = Read32(actor + kActorZone);
    CallCdecl(ctx, 0xe10ca, float_max, kPointFive, Read32(zone + kZoneFriction));
    value = 2.0 * FpuPop(ctx);   // k, pushed as the f32 divisor
    CallCdecl(ctx, 0xe10ed, vector3_scalar_mul, At(ctx, kScratch), Read32(ctx->ebp + 0x14), zone + kZoneGravity);
    CallThiscall(ctx, 0xe10f7, vector3_divide_scalar, At(ctx, kScratch), At(ctx, kScratch2),
                 F32Word(static_cast<float>(value)));
    CallThiscall(ctx, 0xe10fe, vector3_mul_scalar, ctx->eax, At(ctx, kFace), Read32(ctx->ebp + 0x14));
    t = Dot(At(ctx, kFace), At(ctx, kHit) + kCheckNormal);
    SetSum(At(ctx, kDelta), At(ctx, kFace), At(ctx, kHit) + kCheckNormal, -t);
    if (Dot(At(ctx, kFace), At(ctx, kDelta)) >= Float(kZeroPoint)) MoveBy(ctx, At(ctx, kDelta), 0xe120a);
    Call(ctx, 0xe120f, class_get_actor2148_b);
    CallThiscall(ctx, 0xe121a, class_is_a, FrameActor(ctx), ctx->eax);
    if (ctx->eax != 0 && Read8(FrameActor(ctx) + kActorMode) == 3) {
        HandOver(ctx, 0xe1260);
        goto leave;
    }

stands:
    YieldCheck(ctx);
    goto loop_head;

no_floor:
    actor = FrameActor(ctx);
    if ((Read32(actor + kActorFloorFlags) & 0x10) == 0) goto put_back;
    if (Read32(At(ctx, kEventSent)) == 0) {
        CallThiscall(ctx, 0xe129a, object_is_probing, actor, 333u);
        if (ctx->eax != 0) {
            Write32(At(ctx, kEventSent), 1);
            CallThiscall(ctx, 0xe12b0, actor_event_448658_call, FrameActor(ctx));
        }
    }
    actor = FrameActor(ctx);   // the script may have changed the flags
    if ((Read32(actor + kActorFloorFlags) & 0x10) == 0) goto put_back;
    if ((Read32(actor + kActorMoveFlags2) & 0x10) != 0) goto put_back;
    if (Hits(ctx)) SetBits(actor + kActorMoveFlags2, 0x20, true);
    // The time not used for the planned way is given back.
    SetLocal(ctx, kPlannedLength, SquareRoot(ctx, SquaredLength(At(ctx, kPlanned)), 0xe13a5));
    actor = FrameActor(ctx);
    {
        const double dx = X(actor + kActorLocation, 0) - X(At(ctx, kStart), 0);
        const double dy = X(actor + kActorLocation, 1) - X(At(ctx, kStart), 1);
        SetLocal(ctx, kAchievedLength, SquareRoot(ctx, static_cast<float>(dx * dx + dy * dy), 0xe13e6));
    }
    if (Local(ctx, kPlannedLength) == Float(kZeroPoint)) {
        Write32(At(ctx, kRemaining), 0);
    } else {
        SetLocal(ctx, kRatio, Local(ctx, kAchievedLength) / Local(ctx, kPlannedLength));
        if (Float(kUnit) <= Local(ctx, kRatio)) Write32(At(ctx, kRatio), Read32(kUnit));
        SetLocal(ctx, kRemaining,
                 Local(ctx, kRemaining) + (Float(kUnit) - Local(ctx, kRatio)) * Local(ctx, kStepTime));
    }
    actor = FrameActor(ctx);
    Write32(actor + kActorVelocity + 8, 0);
    if (Read8(actor + kActorMode) == 16) {
        if (S32(Read32(actor + kActorWalkState)) != 15) {
            PlaceAt(ctx, actor + kActorStepStart, 0xe14ac);
            SetBits(FrameActor(ctx) + kActorMoveFlags, 0x100, false);
            goto after_loop;
        }
    } else if (Read8(actor + kActorMode) == 2) {
        rem = Local(ctx, kRemaining);
        if ((Read32(actor + kActorMoveFlags) & 0x100) == 0 && Float(ctx->ebp + 0x14) > rem) {
            CallThiscall(ctx, 0xe17eb, vector3_sub, actor + kActorLocation, At(ctx, kScratch), actor + kActorStepStart);
            CallThiscall(ctx, 0xe17f2, vector3_divide_scalar, ctx->eax, At(ctx, kScratch2),
                         F32Word(static_cast<float>(Float(ctx->ebp + 0x14) - Local(ctx, kRemaining))));
            velocity = FrameActor(ctx) + kActorVelocity;
            Write32(velocity, Read32(At(ctx, kScratch2)));
            Write32(velocity + 4, Read32(At(ctx, kScratch2) + 4));
        }
        if (Local(ctx, kRemaining) <= Float(kSteepLow)) goto leave;
        PushArgs(ctx, Read32(At(ctx, kRemaining)), Read32(At(ctx, kIteration)));
        goto call_shared;
    }
    // Walks off: the rest of the time at the wanted velocity.
    rem = Local(ctx, kRemaining);
    SetScaled(At(ctx, kScratch), At(ctx, kWanted), rem);
    MoveBy(ctx, At(ctx, kScratch), 0xe18d9);
    Write32(At(ctx, kRemaining), 0);
    YieldCheck(ctx);
    goto loop_head;

put_back:   // back to where the call began, at rest
    actor = FrameActor(ctx);
    ZeroVector(actor + kActorVelocity);
    ZeroVector(actor + kActorAcceleration);
    PlaceAt(ctx, actor + kActorStepStart, 0xe1355);
    Write32(FrameActor(ctx) + kActorSlowdown, kMinusOne);
    goto leave;

after_loop:   // try level 3: the completion of mode 16
    SetTryState(ctx, 3);
    actor = FrameActor(ctx);
    if (Read8(actor + kActorMode) != 16 || Read32(actor + kActorLinked160) == 0 ||
        (Read32(actor + kActorSpecial772) == 0 && Read32(actor + kActorSpecial780) == 0))
        goto leave;
    SetBits(actor + kActorStateFlags, 0x40, true);
    CopyWords(actor + kActorStandPoint, actor + kActorLocation, 3);
    SetLocal(ctx, kReach, Float(actor + kActorHeight) * Float(kCompletionReach));
    CheckResultClear(At(ctx, kHitReset));
    RepCopy(ctx, At(ctx, kHit), At(ctx, kHitReset), kCheckResultBytes / 4);
    actor = FrameActor(ctx);
    SetSum(At(ctx, kEnd), actor + kActorLocation, At(ctx, kDown), Local(ctx, kReach));
    LineCheck(ctx, At(ctx, kEnd), actor + kActorLocation, 6, Read32(actor + kActorRadius),
              Read32(actor + kActorRadius), kPointOne, 0xe1640);
    actor = FrameActor(ctx);
    SetLocal(ctx, kGap, HitTime(ctx) * Local(ctx, kReach) - Float(actor + kActorHeight));
    {
        const double scale = Float(actor + kActorAxisScale);
        SetVector(At(ctx, kAxis), -(scale * Float(actor + kActorAxisFactors)), scale * Float(actor + kActorAxisFactors + 4),
                  scale * Float(actor + kActorAxisFactors + 8));
        Write32(At(ctx, kAxis) + 12, 0);
        Write8(At(ctx, kAxis) + 16, 0);
    }
    RepCopy(ctx, At(ctx, kFrame), kIdentityFrame, kFrameBytes / 4);
    actor = FrameActor(ctx);
    SetVector(At(ctx, kScratch), X(actor + kActorLocation, 0) + Float(actor + kActorOwnerOffset),
              X(actor + kActorLocation, 1) + Float(actor + kActorOwnerOffset + 4),
              X(actor + kActorLocation, 2) + Float(actor + kActorOffsetZ));
    SetSum(At(ctx, kFrame), At(ctx, kFrame), At(ctx, kScratch), -1.0);
    if (Read32(actor + kActorSpecial772) != 0) {
        RepCopy(ctx, At(ctx, kFrameA), At(ctx, kFrame), kFrameBytes / 4);
        CallThiscall(ctx, 0xe1745, coords48_rotate_yaw_pitch_roll, At(ctx, kFrameA), FrameActor(ctx) + kActorRotation);
        RepCopy(ctx, At(ctx, kFrameB), ctx->eax, kFrameBytes / 4);
        CallThiscall(ctx, 0xe176f, coords48_rotate_yaw_pitch_roll, At(ctx, kFrameB),
                     Read32(FrameActor(ctx) + kActorSpecial772) + kClassRotatorAt772);
    } else {
        RepCopy(ctx, At(ctx, kFrameA), At(ctx, kFrame), kFrameBytes / 4);
        CallThiscall(ctx, 0xe1961, coords48_rotate_yaw_pitch_roll, At(ctx, kFrameA), FrameActor(ctx) + kActorRotation);
    }
    RepCopy(ctx, At(ctx, kFrameC), ctx->eax, kFrameBytes / 4);
    CallThiscall(ctx, 0xe1982, coords48_apply_axis, At(ctx, kFrameC), At(ctx, kAxis));
    RepCopy(ctx, At(ctx, kFrame), ctx->eax, kFrameBytes / 4);
    // Checked here although the entry test above required it: only a callee can clear it.
    if (Read32(FrameActor(ctx) + kActorLinked160) == 0)
        CallCdecl(ctx, 0xe19b2, guest_assert_fail, kLinkedExpression, kLinkedFile, kLinkedLine);
    actor = FrameActor(ctx);
    {
        const uint32_t f = At(ctx, kFrame), record = Read32(Read32(actor + kActorLinked160) + 168);
        // Q and the vector to it are stored nowhere in the description: dz takes them unrounded.
        const double q = Float(record + 8) + Float(actor + kActorLevel288) - Float(actor + kActorLevel284);
        const double dz = X(f + 36, 0) * (0.0 - X(f, 0)) + X(f + 36, 1) * (0.0 - X(f, 1)) + X(f + 36, 2) * (q - X(f, 2));
        SetLocal(ctx, kValue,
                 Float(actor + kActorLevel288) - dz + X(actor + kActorLocation, 2) - Local(ctx, kGap) -
                     Float(actor + kActorHeight));
    }
    SetBits(actor + kActorMoveFlags2, 0x200, false);
    if (Local(ctx, kValue) > Float(kZeroPoint) && (Read32(actor + kActorMoveFlags2) & 0x2) != 0) {
        SetVector(At(ctx, kCheckStart), X(actor + kActorLocation, 0), X(actor + kActorLocation, 1),
                  X(actor + kActorLocation, 2) + Float(actor + kActorHeight));
        SetVector(At(ctx, kEnd), X(actor + kActorLocation, 0), X(actor + kActorLocation, 1),
                  X(actor + kActorLocation, 2) + Local(ctx, kValue));
        LineCheck(ctx, At(ctx, kEnd), At(ctx, kCheckStart), 6, Read32(actor + kActorRadius),
                  Read32(actor + kActorRadius), kPointOne, 0xe1afd);
        SetLocal(ctx, kValue, Local(ctx, kValue) * HitTime(ctx));
    }
    actor = FrameActor(ctx);
    Write32(actor + kActorOffsetZ, Read32(At(ctx, kValue)));
    Write32(actor + kActorPreviousLift, Read32(actor + kActorLift));
    WriteF32(actor + kActorLift, static_cast<float>(HitTime(ctx) * Local(ctx, kValue)));
    Write32(actor + kActorLiftOffset, 0);
    Write32(actor + kActorLiftOffset + 4, 0);
    WriteF32(actor + kActorLiftOffset + 8, -ReadF32(actor + kActorLift));
    goto leave;

hand_over:
    HandOver(ctx, 0xe0f70);
    goto leave;

call_shared:   // (time, iteration count) pushed
    ctx->ecx = FrameActor(ctx);
    Call(ctx, 0xdf2d9, movement_mode_routine_shared);

leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 16);
}

// The completion's name funclet: the guard text, then the actor's wide name, each appended
// with the name format.
[[noreturn]] void CompletionNameFunclet(GuestContext* ctx) {
    GuardAppendName(ctx, 0xe1b86, 0x2503f0, error_history_append_unwind);
    ctx->esp += 8;
    const uint32_t actor = Read32(ctx->ebp - kThis);
    PushArgs(ctx, kGuardNameFormat, Read32(Read32(kNameArray) + 4 * Read32(actor + 32)) + 12);
    Call(ctx, 0xe1ba0, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0xe1bac, guest_cxx_throw);
}
}  // namespace
}  // namespace guest

// this-call (displacement by value, time step), ret 16.
GUEST_FUNCTION(0xdef90, movement_floor_substeps) { floor_substeps_body(ctx, 0); }
GUEST_ENTRY(0xe000e, movement_floor_substeps_e000e) { floor_substeps_body(ctx, 1); }
GUEST_ENTRY(0xe0014, movement_floor_substeps_e0014) { floor_substeps_body(ctx, 2); }
GUEST_ENTRY(0xe1049, movement_floor_substeps_e1049) { floor_substeps_body(ctx, 3); }

// The guards of the loop (try level 1), the completion (3) and the whole routine (0).
GUEST_RETHROW_FUNCLET(0xe18e5, movement_floor_substeps_rethrow_funclet_e18e5, -0x8c, -0x90, eax, ecx, 0xe1902);
GUEST_UNWIND_FUNCLET(0xe1902, movement_floor_substeps_unwind_funclet_e1902, 0x250418);
GUEST_RETHROW_FUNCLET(0xe1b6c, movement_floor_substeps_rethrow_funclet_e1b6c, -0x14, -0x94, eax, ecx, 0xe1b86);
GUEST_FUNCTION(0xe1b86, movement_floor_substeps_unwind_funclet_e1b86) { CompletionNameFunclet(ctx); }
GUEST_RETHROW_FUNCLET(0xe1bac, movement_floor_substeps_rethrow_funclet, -0x84, -0x88, eax, ecx, 0xe1bc9);
GUEST_UNWIND_FUNCLET(0xe1bc9, movement_floor_substeps_unwind_funclet, 0x2503c0);
