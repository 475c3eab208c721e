// Actor movement: the shared steps. The velocity update, the move with one slide, the
// surface, terrain and zone probes, the response to a wall, the link factor and the planar
// length, the steered velocity of actor3428 and the move that stays inside the bounding
// regions the actor touches.
// Return addresses are chosen inside each routine, in the order of its calls, where no
// layout is known. The guarded routines keep esi = the actor; their rethrow funclets'
// catch and throw slots (ebp-0x18 and ebp-0x14, the value through eax and the address
// through ecx) are chosen too: each frame keeps them free above its locals.
// Floats are rounded to f32 where the routine stores them (fields, locals, values passed
// by value and values kept across a call); in between they stay at the x87's width. Dot
// products that the routines do not order otherwise add x, y, then z.
#include "guest/engine/actor_movement/movement_fields.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x1bfd0, vector3_is_nearly_zero_f);
GUEST_EXTERN(0x6a0c0, vector3_is_nearly_zero);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x1cb00, coords48_unrotated_copy);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x952d0, cast_to_actor1312);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x1046f0, height_grid_height_at_point);
GUEST_EXTERN(0x10cec0, bsp_find_leaf_for_point);
GUEST_EXTERN(0xc1f50, movement_vectors_adjust);
GUEST_EXTERN(0xd29d0, actor_flag40_update_links);
GUEST_EXTERN(0xd2980, actor_event_448624_call);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::movement;

namespace guest {
namespace {
constexpr uint32_t kIdentityFrame = 0x2c51a8;

// math_sqrt of a value handed over as a float: its st(0), popped.
double SqrtOfFloat(GuestContext* ctx, double value, uint32_t ret) {
    Push(ctx, F32Word(value));
    Call(ctx, ret, math_sqrt);
    ctx->esp += 4;
    return FpuPop(ctx);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Link factor scaling and planar length

namespace guest {
namespace {
constexpr uint32_t kActorLinkA = 1312, kActorLinkB = 1316, kLinkFactor = 1412;

// Entries: 0 the routine, 1 the test of the two factors' comparison (ah = its status
// word, edx = the first object, esi = the second), 2 the multiply by the first factor
// (st(0) = the caller's value, eax = its address, edx = the first object).
void scale_by_min_link_factor_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto compared;
    if (entry == 2) goto multiply_first;
    Push(ctx, ctx->esi);
    ctx->edx = Read32(ctx->ecx + kActorLinkA);
    ctx->esi = Read32(ctx->ecx + kActorLinkB);
    ctx->eax = Stack(ctx, 8);
    if (ctx->edx == 0) {
        if (ctx->esi != 0)
            WriteF32(ctx->eax, static_cast<float>(static_cast<double>(ReadF32(ctx->eax)) *
                                                  ReadF32(ctx->esi + kLinkFactor)));
        goto done;
    }
    if (ctx->esi == 0) {
        FldF32(ctx, ctx->eax);
        goto multiply_first;
    }
    FpuCompare(ctx, ReadF32(ctx->edx + kLinkFactor), ReadF32(ctx->esi + kLinkFactor));
    SetLo16(ctx->eax, Fnstsw(ctx));
compared:
    // C0 alone: the first factor is the smaller (equal or unordered take the second).
    if ((Hi8(ctx->eax) & 0x45) != 0x01) {
        ctx->eax = Stack(ctx, 8);
        WriteF32(ctx->eax, static_cast<float>(static_cast<double>(ReadF32(ctx->eax)) *
                                              ReadF32(ctx->esi + kLinkFactor)));
        goto done;
    }
    ctx->eax = Stack(ctx, 8);
    FldF32(ctx, ctx->eax);
multiply_first:
    WriteF32(ctx->eax, static_cast<float>(FpuPop(ctx) * ReadF32(ctx->edx + kLinkFactor)));
done:
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (address of an f32), ret 4: the value times the smaller factor of the objects
// linked at +1312 and +1316 (the second's when they are equal or unordered); unchanged
// without either.
GUEST_FUNCTION(0xd03c0, actor_scale_by_min_link_factor) { scale_by_min_link_factor_body(ctx, 0); }
// Begins inside an instruction; the game never runs it.
GUEST_UNTRANSLATED_ENTRY(0xd03ca, actor_scale_by_min_link_factor_d03ca);
GUEST_ENTRY(0xd03d7, actor_scale_by_min_link_factor_d03d7) { scale_by_min_link_factor_body(ctx, 1); }
GUEST_ENTRY(0xd03ef, actor_scale_by_min_link_factor_d03ef) { scale_by_min_link_factor_body(ctx, 2); }
// Begins inside an instruction; the game never runs it.
GUEST_UNTRANSLATED_ENTRY(0xd03f1, actor_scale_by_min_link_factor_d03f1);

// this-call, no arguments: st(0) = the length of the vector's x and y.
GUEST_FUNCTION(0xd0440, vector3_length_2d) {
    const double x = ReadF32(ctx->ecx), y = ReadF32(ctx->ecx + 4);
    Push(ctx, F32Word(x * x + y * y));
    Call(ctx, 0xd0453, math_sqrt);
    ctx->esp += 4;
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Velocity update

namespace guest {
namespace {
constexpr uint32_t kBrakeStep = 0x24fe28, kSmallestKeptSpeedSquared = 0x23e390, kFlaggedClampSquaredScale = 0x24fe24,
                   kFlaggedClampScale = 0x22f334, kFlaggedLimitScale = 0x24fe20;
// Arguments above ebp; below the guard's slots the start velocity P, the braking sum S,
// the braking coefficient m and the normalised velocity.
constexpr uint32_t kVelocityDir = 8, kVelocityStep = 20, kVelocityMax = 24, kVelocityFriction = 28,
                   kVelocityDamping = 32, kVelocityBraking = 36, kVelocityZoneForce = 40;
constexpr uint32_t kVelocityStart = 0x24, kVelocitySum = 0x30, kVelocityBrake = 0x34, kVelocityUnit = 0x40,
                   kVelocityLocals = kVelocityUnit - 0xc;

// One braking sub-step of length `by`: v -= ((2v) by) m, each product stored; then, when
// the velocity points the way it started (P . v above the zero point), S += v by (unit /
// dt). A velocity that overshoots flips at every sub-step, and only its forward ones add.
void BrakeStep(GuestContext* ctx, uint32_t velocity, double by, double m, double dt) {
    const uint32_t start = ctx->ebp - kVelocityStart, sum = ctx->ebp - kVelocitySum;
    for (uint32_t i = 0; i < 12; i += 4) {
        const double v = ReadF32(velocity + i);
        // tree-check f32-rounding-unstored: the doubled component times the sub-step, rounded
        const float scaled = static_cast<float>(2.0 * v * by);
        // tree-check f32-rounding-unstored: times m, rounded, then subtracted
        const float braked = static_cast<float>(scaled * m);
        WriteF32(velocity + i, static_cast<float>(v - braked));
    }
    if (Dot(start, velocity) > ReadF32(kZeroPoint)) {
        const double per_time = ReadF32(kUnit) / dt;
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(sum + i, static_cast<float>(ReadF32(sum + i) + ReadF32(velocity + i) * by * per_time));
    }
}
}  // namespace
}  // namespace guest

// this-call (dir by value, dt, vmax, k, damping switch, braking switch, zone-force
// switch), ret 36: the velocity from the acceleration, the friction towards dir, the
// damping, the zone force and the speed limit. The x87 stack is left as it was.
GUEST_FUNCTION(0xd1520, actor_update_velocity) {
    GuardFrameEnter(ctx, 0x1a2600, kVelocityLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, fp = ctx->ebp;
    const uint32_t velocity = actor + kActorVelocity, acceleration = actor + kActorAcceleration;
    const uint32_t dir = fp + kVelocityDir;
    const double k = ReadF32(fp + kVelocityFriction), damping = S32(Read32(fp + kVelocityDamping));
    WriteF32(fp - kVelocityBrake, static_cast<float>(damping < k ? k : damping));
    const bool flagged = IsActor3428(ctx, actor, 0xd1569, 0xd1576) && (Read8(actor + kActorMoveFlags2) & 0x10) != 0;
    const double m = ReadF32(fp - kVelocityBrake), dt = ReadF32(fp + kVelocityStep);
    const double zero = ReadF32(kZeroPoint);
    if (Read32(fp + kVelocityBraking) != 0 && ReadF32(acceleration) == zero && ReadF32(acceleration + 4) == zero &&
        ReadF32(acceleration + 8) == zero) {
        // Braking: the time average of the decaying velocity over dt, counting only the
        // sub-steps that still point the way the velocity pointed at the start.
        const uint32_t start = fp - kVelocityStart, sum = fp - kVelocitySum;
        CopyWords(start, velocity, 3);
        for (uint32_t i = 0; i < 12; i += 4) Write32(sum + i, 0);
        double left = dt;
        while (left > ReadF32(kBrakeStep)) {
            BrakeStep(ctx, velocity, ReadF32(kBrakeStep), m, dt);
            left -= ReadF32(kBrakeStep);
            YieldCheck(ctx);
        }
        BrakeStep(ctx, velocity, left, m, dt);
        CopyWords(velocity, sum, 3);
        if (Dot(start, sum) < ReadF32(kZeroPoint) || Dot(sum, sum) < ReadF32(kSmallestKeptSpeedSquared))
            for (uint32_t i = 0; i < 12; i += 4) Write32(velocity + i, 0);
    } else {
        // Steering: the acceleration clamped (to dir at the maximum), then friction pulls
        // the velocity towards dir at the current speed.
        const double speed = SqrtOfFloat(ctx, Dot(velocity, velocity), 0xd1747);
        const double most = ReadF32(actor + kActorMaxAcceleration);
        const double squared = Dot(acceleration, acceleration);
        if (flagged) {
            if (most * most * ReadF32(kFlaggedClampSquaredScale) < squared)
                for (uint32_t i = 0; i < 12; i += 4)
                    // tree-check f32-rounding-unstored: each component: dir component x A, rounded, x F(0x22F334)
                    WriteF32(acceleration + i, static_cast<float>(static_cast<float>(ReadF32(dir + i) * most) *
                                                                  static_cast<double>(ReadF32(kFlaggedClampScale))));
        } else if (most * most < squared) {
            for (uint32_t i = 0; i < 12; i += 4)
                WriteF32(acceleration + i, static_cast<float>(ReadF32(dir + i) * most));
        }
        for (uint32_t i = 0; i < 12; i += 4) {
            const double v = ReadF32(velocity + i);
            // tree-check f32-rounding-unstored: the difference x dt, rounded
            const float pulled = static_cast<float>((v - ReadF32(dir + i) * speed) * dt);
            // tree-check f32-rounding-unstored: x m, rounded, subtracted from the component
            WriteF32(velocity + i, static_cast<float>(v - static_cast<float>(pulled * m)));
        }
    }
    // Damping and integration.
    const double keep = ReadF32(kUnit) - k * (damping * dt);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(velocity + i, static_cast<float>(ReadF32(velocity + i) * keep + ReadF32(acceleration + i) * dt));
    if (!IsActor3428(ctx, actor, 0xd1a0b, 0xd1a18))
        WriteF32(fp + kVelocityMax, static_cast<float>(static_cast<double>(ReadF32(fp + kVelocityMax)) *
                                                      ReadF32(actor + kActorSpeedScale)));
    if (Read32(fp + kVelocityZoneForce) != 0) {
        const uint32_t force = Read32(actor + kActorZone) + kZoneForce;
        const double share =
            ReadF32(kUnit) - static_cast<double>(ReadF32(actor + kActorZoneForceShare)) / ReadF32(actor + kActorWeight);
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(velocity + i, static_cast<float>(ReadF32(velocity + i) + ReadF32(force + i) * dt * share));
    }
    // The speed limit: the flagged actor slows at 2m per unit of time down to c.
    const double vmax = ReadF32(fp + kVelocityMax), limit_scale = ReadF32(kFlaggedLimitScale);
    const double squared = Dot(velocity, velocity);
    if (flagged && limit_scale * limit_scale * (vmax * vmax) < squared) {
        const double speed = SqrtOfFloat(ctx, squared, 0xd1b6d);
        const double per_speed = ReadF32(kUnit) / speed;
        const double slowed = speed * (ReadF32(kUnit) - 2.0 * m * dt), floor = limit_scale * vmax;
        const double new_speed = floor < slowed ? slowed : floor;
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(velocity + i, static_cast<float>(ReadF32(velocity + i) * per_speed * new_speed));
    } else if (vmax * vmax < squared) {
        const uint32_t unit = fp - kVelocityUnit;
        CallThiscall(ctx, 0xd1c8f, vector3_length_normalize, velocity, unit);
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(velocity + i, static_cast<float>(ReadF32(unit + i) * vmax));
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 36);
}
GUEST_RETHROW_FUNCLET(0xd1cf7, actor_update_velocity_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd1d0b, actor_update_velocity_unwind_funclet, 0x24fdf8);

// ---------------------------------------------------------------------------
// Surface, terrain and zone probes

namespace guest {
namespace {
constexpr uint32_t kBlockedAtStartTime = 0x22f760, kSlidePerTime = 0x297f18;
// The frame from esp: the slide distance, the slide, its direction, the move's result
// (not set up), then the return address and the two arguments.
constexpr uint32_t kSlideDistance = 0, kSlideVector = 4, kSlideDir = 16, kSlideResult = 28,
                   kSlideLocals = kSlideResult + kCheckResultBytes, kSlideStep = kSlideLocals + 8;
}  // namespace
}  // namespace guest

// ecx = the result of the move made, edx = the vector moved along, esi = the actor; two
// stack words (the second the time step), removed by the caller; plain ret. A move
// blocked at its start pushes the actor along the blocking surface.
GUEST_FUNCTION(0xd1d30, actor_slide_when_blocked_at_start) {
    const uint32_t result = ctx->ecx, way = ctx->edx, actor = ctx->esi;
    if (!(ReadF32(result + kCheckTime) < ReadF64(kBlockedAtStartTime))) return Ret(ctx);
    ctx->esp -= kSlideLocals;
    const uint32_t distance = ctx->esp + kSlideDistance, slide = ctx->esp + kSlideVector, dir = ctx->esp + kSlideDir;
    WriteF32(distance, static_cast<float>(static_cast<double>(ReadF32(kSlidePerTime)) * ReadF32(ctx->esp + kSlideStep)));
    const uint32_t normal = result + kCheckNormal;
    const double d = static_cast<double>(ReadF32(way + 4)) * ReadF32(normal + 4) +
                     static_cast<double>(ReadF32(way + 8)) * ReadF32(normal + 8) +
                     static_cast<double>(ReadF32(way)) * ReadF32(normal);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(slide + i, static_cast<float>(ReadF32(way + i) - ReadF32(normal + i) * d));
    CallThiscall(ctx, 0xd1dd6, vector3_length_normalize, slide, dir);
    // The move's result record is the frame's as it is: the routine does not set it up.
    const double s = ReadF32(distance);
    const uint32_t delta[3] = {F32Word(ReadF32(dir) * s), F32Word(ReadF32(dir + 4) * s), F32Word(ReadF32(dir + 8) * s)};
    LevelMove(ctx, actor, delta, ctx->esp + kSlideResult, 0xd1e26);
    ctx->esp += kSlideLocals;
    return Ret(ctx);
}

namespace guest {
namespace {
constexpr uint32_t kBoundaryMidScale = 0x22f334;
constexpr int kMaxBoundaryDepth = 300;
// Arguments above ebp; below the guard's slots the leaf record and the midpoint.
constexpr uint32_t kBoundaryPoint = 8, kBoundaryTarget = 20;
constexpr uint32_t kBoundaryLeaf = 0x24, kBoundaryMid = 0x30, kBoundaryLocals = kBoundaryMid - 0xc;

void zone_boundary_search_body(GuestContext* ctx, int depth);

// The routine calling itself with (point words, target): the guest's pushes and return
// address, and the depth carried along on the host.
void RecurseBoundarySearch(GuestContext* ctx, uint32_t point, uint32_t target, uint32_t ret, int depth) {
    PushArgs(ctx, Read32(point), Read32(point + 4), Read32(point + 8), target);
    ctx->ecx = ctx->esi;
    Push(ctx, ret);
    zone_boundary_search_body(ctx, depth + 1);
}

// Bisects p..*v while the squared distance is not below the unit. A NaN or infinite point
// never gets below it, nor do coordinates whose f32 spacing reaches the stop distance (the
// midpoint rounds back onto an end), so the recursion stops at depth 300 (301 activations)
// and returns; a search that can end halves below the stop distance in well under 200.
void zone_boundary_search_body(GuestContext* ctx, int depth) {
    GuardFrameEnter(ctx, 0x1a2620, kBoundaryLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, point = ctx->ebp + kBoundaryPoint, target = Read32(ctx->ebp + kBoundaryTarget);
    const uint32_t leaf = ctx->ebp - kBoundaryLeaf, mid = ctx->ebp - kBoundaryMid;
    double squared = 0;
    for (uint32_t i = 0; i < 12; i += 4) {
        const double d = static_cast<double>(ReadF32(target + i)) - ReadF32(point + i);
        squared += d * d;
    }
    if (!(squared < ReadF32(kUnit))) {
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(mid + i, static_cast<float>(ReadF32(kBoundaryMidScale) *
                                                 (static_cast<double>(ReadF32(point + i)) + ReadF32(target + i))));
        const uint32_t model = Read32(Read32(actor + kActorLevel) + kLevelModel);
        CallThiscall(ctx, 0xd2255, bsp_find_leaf_for_point, model, leaf, Read32(actor + kActorDefaultZone),
                     Read32(mid), Read32(mid + 4), Read32(mid + 8));
        const uint32_t zone = Read32(leaf), own = Read32(actor + kActorZone);
        if ((Read32(zone + kZoneFlags) & 1) == (Read32(own + kZoneFlags) & 1)) {
            CopyWords(target, mid, 3);
            if (depth < kMaxBoundaryDepth) RecurseBoundarySearch(ctx, point, target, 0xd22a3, depth);
        } else if (depth < kMaxBoundaryDepth) {
            RecurseBoundarySearch(ctx, mid, target, 0xd22cb, depth);
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 16);
}
}  // namespace
}  // namespace guest

// this-call (p by value, address of v), ret 16: *v becomes the last midpoint on the side
// of the actor's own zone's flag bit 0, within the unit distance of the other side.
GUEST_FUNCTION(0xd21c0, actor_zone_boundary_search) { zone_boundary_search_body(ctx, 0); }
GUEST_RETHROW_FUNCLET(0xd22f0, actor_zone_boundary_search_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd2304, actor_zone_boundary_search_unwind_funclet, 0x24fe54);

namespace guest {
namespace {
// The frame from esp: saved esi, the end point, the return address, dir, the result.
constexpr uint32_t kProbeEnd = 4, kProbeDir = 20, kProbeResult = 32;
}  // namespace
}  // namespace guest

// this-call (dir by value, address of a result record), ret 16: the collision box swept
// back along dir over +1236; eax = 1 with the hit's normal at +1376, else 0.
GUEST_FUNCTION(0xd2320, actor_probe_surface_normal) {
    ctx->esp -= 12;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, end = ctx->esp + kProbeEnd, dir = ctx->esp + kProbeDir;
    const double reach = ReadF32(actor + kActorStepHeight);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(end + i, static_cast<float>(ReadF32(actor + kActorLocation + i) - ReadF32(dir + i) * reach));
    const uint32_t radius = Read32(actor + kActorRadius);
    const uint32_t extent[3] = {radius, radius, Read32(actor + kActorHeight)};
    LevelLineCheck(ctx, actor, 0, Stack(ctx, kProbeResult), end, 6, extent, 0xd23c3);
    const uint32_t result = Stack(ctx, kProbeResult);
    if (ReadF32(result + kCheckTime) < ReadF32(kUnit)) {
        CopyWords(actor + kActorSurfaceNormal, result + kCheckNormal, 3);
        ctx->eax = 1;
    } else {
        ctx->eax = 0;
    }
    ctx->esi = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 16);
}

// ---------------------------------------------------------------------------
// Steered velocity of actor3428

namespace guest {
namespace {
constexpr uint32_t kSteerFlags = 2708, kSteerEnable = 2716, kSteerKeepRotation = 1560, kSteerSideThrust = 3052,
                   kSteerForwardThrust = 3060, kSteerVelocity = 3068, kSteerSideNegated = 3368, kSteerHeading = 3372;
// Arguments above ebp; below the guard's slots the saved velocity and acceleration, the
// heading's frame and the thrust direction.
constexpr uint32_t kSteerStep = 8, kSteerFriction = 12, kSteerRotation = 16;
constexpr uint32_t kSteerSavedVelocity = 0x24, kSteerSavedAcceleration = 0x30, kSteerFrame = 0x60, kSteerDir = 0x6c,
                   kSteerLocals = kSteerDir - 0xc;
}  // namespace
}  // namespace guest

// this-call (dt, k, rotator by value), ret 20: the private velocity +3068 steps under the
// thrust along the heading's axes, in place of the velocity, which with the acceleration
// is restored bit for bit; the actor then faces it or takes the rotator.
GUEST_FUNCTION(0xd2e60, actor3428_steer_velocity_update) {
    GuardFrameEnter(ctx, 0x1a2660, kSteerLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, fp = ctx->ebp;
    const uint32_t velocity = actor + kActorVelocity, acceleration = actor + kActorAcceleration;
    const uint32_t own = actor + kSteerVelocity, frame = fp - kSteerFrame, dir = fp - kSteerDir;
    if (IsActor3428(ctx, actor, 0xd2e8d, 0xd2e9a) && (Read32(actor + kSteerFlags) & 0x20000) != 0 &&
        (Read8(actor + kSteerEnable) & 2) != 0) {
        CopyWords(fp - kSteerSavedVelocity, velocity, 3);
        CopyWords(fp - kSteerSavedAcceleration, acceleration, 3);
        CopyWords(velocity, own, 3);
        CallThiscall(ctx, 0xd2f0c, coords48_unrotated_copy, kIdentityFrame, frame, actor + kSteerHeading);
        const double forward = ReadF32(actor + kSteerForwardThrust);
        double side = ReadF32(actor + kSteerSideThrust);
        if (Read32(actor + kSteerSideNegated) != 0) side = -side;
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(acceleration + i, static_cast<float>(ReadF32(frame + 24 + i) * forward +
                                                          ReadF32(frame + 12 + i) * side));
        CallThiscall(ctx, 0xd2f7d, vector3_is_nearly_zero_f, acceleration);
        if (ctx->eax != 0)
            CopyWords(dir, acceleration, 3);
        else
            CallThiscall(ctx, 0xd2f9c, vector3_length_normalize, acceleration, dir);
        CallThiscall(ctx, 0xd2fd8, actor_update_velocity, actor, Read32(dir), Read32(dir + 4), Read32(dir + 8),
                     Read32(fp + kSteerStep), Read32(actor + kActorMaxSpeed), Read32(fp + kSteerFriction), 0u, 1u, 0u);
        Write32(velocity + 8, 0);
        CopyWords(own, velocity, 3);
        CopyWords(velocity, fp - kSteerSavedVelocity, 3);
        CopyWords(acceleration, fp - kSteerSavedAcceleration, 3);
        if (Read8(actor + kSteerKeepRotation) == 0) {
            CallThiscall(ctx, 0xd3068, vector3_is_nearly_zero, own);
            if (ctx->eax == 0 && Read32(actor + kActorFacingMode) == Read8(actor + kActorMode))
                CallThiscall(ctx, 0xd3090, vector3_to_rotator, own, actor + kActorRotation);
            else
                CopyWords(actor + kActorRotation, fp + kSteerRotation, 3);
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 20);
}
GUEST_RETHROW_FUNCLET(0xd3138, actor3428_steer_velocity_update_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd314c, actor3428_steer_velocity_update_unwind_funclet, 0x24ff00);

// ---------------------------------------------------------------------------
// Response to hitting a wall

namespace guest {
namespace {
constexpr uint32_t kWallEventName = 309;
// Arguments above ebp; below the guard's slots the way to the destination and its unit.
constexpr uint32_t kWallNormal = 8, kWallOther = 20;
constexpr uint32_t kWallWay = 0x24, kWallUnit = 0x30, kWallLocals = kWallUnit - 0xc;

bool ProbesWallEvent(GuestContext* ctx, uint32_t actor, uint32_t ret) {
    CallThiscall(ctx, ret, object_is_probing, actor, kWallEventName);
    return ctx->eax != 0;
}
}  // namespace
}  // namespace guest

// this-call (normal by value, the actor hit), ret 16: the hit event for the script, the
// blocked-way mark (+1104 bit 0x1000, +1168 = -1.0), or nothing. With +394 bit 0 set,
// surfaces that do not stand in the way to the destination +1180 are ignored.
GUEST_FUNCTION(0xd3170, actor_hit_wall_response) {
    GuardFrameEnter(ctx, 0x1a2670, kWallLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, normal = ctx->ebp + kWallNormal, other = Read32(ctx->ebp + kWallOther);
    const uint32_t way = ctx->ebp - kWallWay, unit = ctx->ebp - kWallUnit;
    if ((Read8(other + kActorFlagByte394) & 1) != 0) goto done;
    if ((Read8(actor + kActorFlagByte394) & 1) == 0) {
        if (ProbesWallEvent(ctx, actor, 0xd31b1)) goto event;
        goto done;
    }
    CallThiscall(ctx, 0xd31cb, vector3_is_nearly_zero_f, actor + kActorAcceleration);
    if (ctx->eax != 0) goto done;
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(way + i, static_cast<float>(static_cast<double>(ReadF32(actor + kActorDestination + i)) -
                                             ReadF32(actor + kActorLocation + i)));
    CallThiscall(ctx, 0xd3204, vector3_length_normalize, way, unit);
    if (Read8(actor + kActorMode) == 1) {
        Write32(normal + 8, 0);
        Write32(unit + 8, 0);
    }
    if (static_cast<double>(ReadF32(normal + 8)) * ReadF32(unit + 8) +
            (static_cast<double>(ReadF32(unit)) * ReadF32(normal) +
             static_cast<double>(ReadF32(unit + 4)) * ReadF32(normal + 4)) >
        ReadF32(actor + kActorWallCosine))
        goto done;
    if (ProbesWallEvent(ctx, actor, 0xd326f)) goto event;
    if (Read8(actor + kActorMode) == 2) goto event;
    Write32(actor + kActorLedgeFlags, Read32(actor + kActorLedgeFlags) | 0x1000);
    Write32(actor + kActorLedgeCountdown, 0xbf800000);   // -1.0
    goto done;
event:
    CallThiscall(ctx, 0xd32b9, actor_event_448624_call, actor, Read32(normal), Read32(normal + 4),
                 Read32(normal + 8), other);
done:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}
GUEST_RETHROW_FUNCLET(0xd32d4, actor_hit_wall_response_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd32e8, actor_hit_wall_response_unwind_funclet, 0x24ff28);

// ---------------------------------------------------------------------------
// The terrain probe

namespace guest {
namespace {
constexpr uint32_t kFeetFactorBelow = 0x22f440, kFeetFactor = 0x24d1c8, kTerrainAboveScale = 0x23d0a8,
                   kTerrainLogFormat = 0x24ff58;
constexpr uint32_t kZoneEntryBytes = 24, kZoneTableBytes = 64 * kZoneEntryBytes;
// The frame from esp after the four saved registers (edi, esi, ebp, ebx): h, the feet's
// height, found, the return address, the vector, the unread argument.
constexpr uint32_t kTerrainHeight = 16, kTerrainFeet = 20, kTerrainFound = 24, kTerrainVector = 32;

// Entries: 0 the routine, 1 the head of the loop over a zone's terrain objects (esi = the
// actor, edi = the zone actor, ebx = the object's index, below the count; ebp = the zone
// entry's offset in the table; the frame as above).
void height_zone_probe_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto terrain_test;
    if ((Read8(ctx->ecx + kActorZoneProbeBits) & 2) == 0) {
        Write8(ctx->ecx + kActorFlagByte396, Read8(ctx->ecx + kActorFlagByte396) & ~2u);
        Ret(ctx, 8);
        return;
    }
    ctx->esp -= 12;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    WriteF32(ctx->esp + kTerrainFeet,
             static_cast<float>(ReadF32(ctx->esi + kActorLocation + 8) -
                                static_cast<double>(ReadF32(ctx->esi + kActorHeight)) *
                                    ReadF32((Read8(ctx->esi + kActorFlagByte396) & 2) != 0 ? kFeetFactorBelow
                                                                                           : kFeetFactor)));
    Write32(ctx->esp + kTerrainFound, 0);
    ctx->ebp = 0;
next_zone:
    if (ctx->ebp >= kZoneTableBytes) goto finish;
    ctx->edi = Read32(Read32(Read32(ctx->esi + kActorLevel) + kLevelModel) + kModelZones + ctx->ebp);
    if (ctx->edi == 0) {
        // An empty entry stands for the level's first actor.
        CallThiscall(ctx, 0xd33ad, checked_member_cast, Read32(ctx->esi + kActorLevel));
        ctx->edi = ctx->eax;
        if (ctx->edi == 0) goto advance_zone;
    }
    if ((Read32(ctx->edi + kZoneFlags) & 0x800) == 0 || S32(Read32(ctx->edi + kZoneTerrainCount)) <= 0)
        goto advance_zone;
    ctx->ebx = 0;
terrain_test:
    CallThiscall(ctx, 0xd3403, height_grid_height_at_point, Read32(Read32(ctx->edi + kZoneTerrain) + 4 * ctx->ebx),
                 Read32(ctx->esi + kActorLocation), Read32(ctx->esi + kActorLocation + 4),
                 Read32(ctx->esi + kActorLocation + 8), ctx->esp + kTerrainHeight);
    if (ctx->eax != 0 && ReadF32(ctx->esp + kTerrainHeight) > ReadF32(ctx->esp + kTerrainFeet)) {
        CallCdecl(ctx, 0xd3443, output_device_logf, Read32(kLogDeviceGlobal), kTerrainLogFormat, NameText(ctx->esi),
                  static_cast<uint32_t>(Read8(ctx->esi + kActorMode)));
        const uint32_t z = Stack(ctx, kTerrainVector) + 8;
        WriteF32(z, static_cast<float>(static_cast<double>(ReadF32(z)) * ReadF32(kTerrainAboveScale)));
        Write32(ctx->esp + kTerrainFound, 1);
        goto advance_zone;   // the rest of this zone's list is skipped
    }
    ctx->ebx += 1;
    if (S32(ctx->ebx) < S32(Read32(ctx->edi + kZoneTerrainCount))) {
        YieldCheck(ctx);
        goto terrain_test;
    }
advance_zone:
    ctx->ebp += kZoneEntryBytes;
    YieldCheck(ctx);
    goto next_zone;
finish:
    if ((Read8(ctx->esi + kActorFlagByte396) & 2) != 0 && Read32(ctx->esp + kTerrainFound) == 0) {
        for (uint32_t i = 0; i < 12; i += 4) {
            Write32(ctx->esi + kActorVelocity + i, 0);
            Write32(ctx->esi + kActorMoveVector + i, 0);
            Write32(ctx->esi + kActorAcceleration + i, 0);
        }
    }
    Write32(ctx->esi + kActorFlagByte396,
            (Read32(ctx->esi + kActorFlagByte396) & ~2u) | (Read32(ctx->esp + kTerrainFound) & 1) << 1);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 12;
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (address of a vector, an unread word), ret 8: with +996 bit 1, the feet tested
// against the terrain objects of every zone flagged 0x800; a surface above them scales the
// vector's z once per zone and is logged; +396 bit 1 keeps whether one was found, and
// losing it clears velocity, +696 and acceleration.
GUEST_FUNCTION(0xd3310, actor_height_zone_probe) { height_zone_probe_body(ctx, 0); }
GUEST_ENTRY(0xd33dc, actor_height_zone_probe_d33dc) { height_zone_probe_body(ctx, 1); }

// ---------------------------------------------------------------------------
// Moving while staying inside touching bounding regions

namespace guest {
namespace {
constexpr uint32_t kInsideBack = 0x246a64;
// Arguments above ebp; below the guard's slots the target, the region test's result, the
// ratio, the correction and the requested length.
constexpr uint32_t kInsideDelta = 8, kInsideResult = 20;
constexpr uint32_t kInsideTarget = 0x24, kInsideCheck = kInsideTarget + kCheckResultBytes, kInsideRatio = 0x54,
                   kInsideCorrection = 0x60, kInsideLength = 0x64, kInsideLocals = kInsideLength - 0xc;
}  // namespace
}  // namespace guest

// this-call (delta by value, address of the caller's result record), ret 16: st(0) = the
// correction's length over the length of delta, 0.0 without a correction. After the move,
// a crossing of a touching bounding region's boundary on the way back to +648 puts the
// actor just inside it (the last slot that meets wins).
GUEST_FUNCTION(0xd3540, actor_move_keep_inside_touching_regions) {
    GuardFrameEnter(ctx, 0x1a2680, kInsideLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, delta = ctx->ebp + kInsideDelta, location = actor + kActorLocation;
    const uint32_t start = actor + kActorStepStart;
    const uint32_t target = ctx->ebp - kInsideTarget, check = ctx->ebp - kInsideCheck, ratio = ctx->ebp - kInsideRatio;
    const uint32_t correction = ctx->ebp - kInsideCorrection, length = ctx->ebp - kInsideLength;
    const uint32_t moved[3] = {Read32(delta), Read32(delta + 4), Read32(delta + 8)};
    LevelMove(ctx, actor, moved, Read32(ctx->ebp + kInsideResult), 0xd3586);
    CopyWords(target, location, 3);
    Write32(ratio, 0);
    const uint32_t own = Read32(Read32(actor + kActorRegion) + kRegionFlags);
    if ((own & 0x20) == 0 || (own & 0x10) != 0) {
        for (uint32_t slot = 0; slot < 16; slot += 4) {
            CallCdecl(ctx, 0xd3614, cast_to_actor1312, Read32(actor + kActorTouching + slot));
            const uint32_t region = ctx->eax;
            if (region != 0 && (Read32(region + kRegionFlags) & 0x30) == 0x20) {
                CheckResultClear(check);
                const uint32_t primitive = Read32(region + kActorBounding);
                CallThiscall(ctx, 0xd3686, VirtualTarget(primitive, kBoundingSegmentSlot), primitive, check, actor,
                             Read32(start), Read32(start + 4), Read32(start + 8), Read32(location),
                             Read32(location + 4), Read32(location + 8), 0u, 0u, 0u, 0u);
                if (ctx->eax == 0)
                    for (uint32_t i = 0; i < 12; i += 4)
                        WriteF32(target + i, static_cast<float>(ReadF32(check + kCheckLocation + i) +
                                                                static_cast<double>(ReadF32(kInsideBack)) *
                                                                    (static_cast<double>(ReadF32(location + i)) -
                                                                     ReadF32(start + i))));
            }
            YieldCheck(ctx);
        }
        if (!(ReadF32(target) == ReadF32(location) && ReadF32(target + 4) == ReadF32(location + 4) &&
              ReadF32(target + 8) == ReadF32(location + 8))) {
            auto squared = [](uint32_t v) {
                const double x = ReadF32(v), y = ReadF32(v + 4), z = ReadF32(v + 8);
                return y * y + z * z + x * x;
            };
            WriteF32(length, static_cast<float>(SqrtOfFloat(ctx, squared(delta), 0xd37a7)));
            for (uint32_t i = 0; i < 12; i += 4)
                WriteF32(correction + i, static_cast<float>(static_cast<double>(ReadF32(target + i)) -
                                                            ReadF32(location + i)));
            const double corrected = SqrtOfFloat(ctx, squared(correction), 0xd3803);
            WriteF32(ratio, static_cast<float>(corrected / ReadF32(length)));
            const uint32_t back[3] = {Read32(correction), Read32(correction + 4), Read32(correction + 8)};
            LevelMove(ctx, actor, back, Read32(ctx->ebp + kInsideResult), 0xd3868);
        }
    }
    FldF32(ctx, ratio);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}
GUEST_RETHROW_FUNCLET(0xd389d, actor_move_keep_inside_touching_regions_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd38b1, actor_move_keep_inside_touching_regions_unwind_funclet, 0x24ff9c);

// ---------------------------------------------------------------------------
// Moving an actor with one slide

namespace guest {
namespace {
// Arguments above ebp; below the guard's slots the move's result, the slide, the
// direction of delta, the first normal and the first move's return value.
constexpr uint32_t kFinishDelta = 8;
constexpr uint32_t kFinishHit = 0x18 + kCheckResultBytes, kFinishSlide = kFinishHit + 12,
                   kFinishDir = kFinishSlide + 12, kFinishFirstNormal = kFinishDir + 12,
                   kFinishResult = kFinishFirstNormal + 4, kFinishLocals = kFinishResult - 0xc;
constexpr uint32_t kFinishSpecialMode = 16;

void MoveBy(GuestContext* ctx, uint32_t vector, uint32_t ret) {
    const uint32_t words[3] = {Read32(vector), Read32(vector + 4), Read32(vector + 8)};
    LevelMove(ctx, ctx->esi, words, ctx->ebp - kFinishHit, ret);
}

// Entries: 0 the routine, 1 the test of delta . slide against the zero point (ah = the
// comparison's status word, esi = the actor, the frame as after the slide's stores).
void finish_step_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto slide_compared;
    GuardFrameEnter(ctx, 0x1a2690, kFinishLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    CheckResultClear(ctx->ebp - kFinishHit);
    MoveBy(ctx, ctx->ebp + kFinishDelta, 0xd39a3);
    Write32(ctx->ebp - kFinishResult, ctx->eax);
    if ((Read8(ctx->esi + kActorFlagByte394) & 1) != 0 && Read8(ctx->esi + kActorMode) == kFinishSpecialMode)
        CallThiscall(ctx, 0xd39d6, actor_flag40_update_links, ctx->esi, 0u, 0u, 0u);
    if (!(ReadF32(ctx->ebp - kFinishHit + kCheckTime) < ReadF32(kUnit))) goto done;
    {
        // The remainder projected onto the blocking surface.
        const uint32_t hit = ctx->ebp - kFinishHit, delta = ctx->ebp + kFinishDelta, slide = ctx->ebp - kFinishSlide;
        const uint32_t normal = hit + kCheckNormal;
        const double d = static_cast<double>(ReadF32(normal + 8)) * ReadF32(delta + 8) +
                         static_cast<double>(ReadF32(normal + 4)) * ReadF32(delta + 4) +
                         static_cast<double>(ReadF32(normal)) * ReadF32(delta);
        // The rest of the time, each product and each difference are stored as floats.
        // tree-check f32-rounding-unstored: the difference one - t is stored as f32
        const float remain = static_cast<float>(static_cast<double>(ReadF32(kUnit)) - ReadF32(hit + kCheckTime));
        for (uint32_t i = 0; i < 12; i += 4) {
            // tree-check f32-rounding-unstored: the product n x d is stored as f32
            const float along = static_cast<float>(ReadF32(normal + i) * d);
            // tree-check f32-rounding-unstored: the difference delta - n x d is stored as f32
            const float off = static_cast<float>(static_cast<double>(ReadF32(delta + i)) - along);
            WriteF32(slide + i, static_cast<float>(static_cast<double>(off) * remain));
        }
        FpuCompare(ctx, Dot(delta, slide), ReadF32(kZeroPoint));
        SetLo16(ctx->eax, Fnstsw(ctx));
    }
slide_compared:
    // Below the zero point or unordered (C0 or C2): the slide leads backwards or nowhere.
    if ((Hi8(ctx->eax) & 0x05) != 0) goto done;
    CopyWords(ctx->ebp - kFinishFirstNormal, ctx->ebp - kFinishHit + kCheckNormal, 3);
    CallThiscall(ctx, 0xd3ad9, vector3_length_normalize, ctx->ebp + kFinishDelta, ctx->ebp - kFinishDir);
    MoveBy(ctx, ctx->ebp - kFinishSlide, 0xd3b11);
    if (!(ReadF32(ctx->ebp - kFinishHit + kCheckTime) < ReadF32(kUnit))) goto done;
    {
        const uint32_t hit = ctx->ebp - kFinishHit;
        CallThiscall(ctx, 0xd3b45, actor_event_448624_call, ctx->esi, Read32(hit + kCheckNormal),
                     Read32(hit + kCheckNormal + 4), Read32(hit + kCheckNormal + 8), Read32(hit + kCheckActor));
        CallStdcall(ctx, 0xd3b67, movement_vectors_adjust, ctx->ebp - kFinishDir, ctx->ebp - kFinishSlide,
                    hit + kCheckNormal, ctx->ebp - kFinishFirstNormal, Read32(hit + kCheckTime));
        MoveBy(ctx, ctx->ebp - kFinishSlide, 0xd3ba3);
    }
done:
    ctx->eax = Read32(ctx->ebp - kFinishResult);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// this-call (delta by value), ret 12: eax = what the level's first move returned. A
// blocked move slides the rest along the surface; a blocked slide sends the hit event,
// bends the slide between the two surfaces and moves once more.
GUEST_FUNCTION(0xd3920, actor_movement_finish_step) { finish_step_body(ctx, 0); }
GUEST_ENTRY(0xd3a9c, actor_movement_finish_step_d3a9c) { finish_step_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0xd3bc7, actor_movement_finish_step_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd3bdb, actor_movement_finish_step_unwind_funclet, 0x24ffb4);
