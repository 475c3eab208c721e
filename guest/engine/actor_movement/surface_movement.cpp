// Actor movement: the movement along a surface whose normal the actor keeps (friction,
// limits, the rotation turned to the surface, at most seven sub-steps in its plane with a
// probe into it after each, adopted surfaces and bases, letting go and release), the
// search for a new surface in five directions or the release into mode 2, and the
// response of the shared mode routine to a floor hit (pushes, the nudge and ground test
// of actor2148, the corner slide and bounce of actor1116 and actor1140, settling).
//
// The routines keep esi = the actor. The surface routines have no frame handler or catch
// funclets with known slots: they run under the kit's host guard, inside a frame-pointer
// frame whose locals lie below ebp, and their funclets are not reached. The floor-hit
// response keeps its guest guard; its rethrow funclet is 29 bytes long, so both of its
// slots lie beyond 128 bytes of ebp (chosen: catch ebp-0xa0, throw ebp-0xa4, the value
// through eax and the address through ecx), and its throw returns to the name funclet.
// Chosen where the description gives none: the frames' layouts; the return addresses of
// the floor-hit response's calls, inside the routine and in the order of its calls (those
// of the two pushes on either side of the entry at 0xda033); the movement along a surface
// keeps edi = the velocity's address through its friction step, and yields once per pass
// of its sub-step loop (the backward jumps inside a pass change nothing that is seen).
// Floats are rounded to f32 where the routines store them (fields, locals, values passed
// by value and values kept across a call); in between they stay at the x87's width. Dot
// products add x, y, then z. A comparison with a NaN operand is false (and "differs"
// true), except where a comment says otherwise.
#include "guest/engine/actor_movement/movement_fields.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x134f0, math_frand);
GUEST_EXTERN(0x17c8b0, vector3_divide_scalar);
GUEST_EXTERN(0x1bd40, vector3_construct);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1be30, vector3_mul_scalar);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x500b0, class_get_actor2148_b);
GUEST_EXTERN(0x51c40, float_pair_compare);
GUEST_EXTERN(0x57150, check_result_init);
GUEST_EXTERN(0x57190, actor_get_member_508);
GUEST_EXTERN(0x67010, actor_get_collision_extent);
GUEST_EXTERN(0x6a0c0, vector3_is_nearly_zero);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0x78730, class_get_actor1116);
GUEST_EXTERN(0x13b430, thiscall_return_this);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0xd0a20, actor_event_4485f4_call);
GUEST_EXTERN(0xd0a40, class_get_actor1140);
GUEST_EXTERN(0xd2320, actor_probe_surface_normal);
GUEST_EXTERN(0xd2930, actor_event_448638_call);
GUEST_EXTERN(0xd2980, actor_event_448624_call);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xd3c00, movement_step_recursive);
GUEST_EXTERN(0xd6ed0, movement_mode_routine_largest);
GUEST_EXTERN(0xdadc0, movement_mode_routine_shared);

using namespace guest::movement;

namespace guest {
namespace {
constexpr uint32_t kPlusOne = 0x3f800000, kMinusOne = 0xbf800000;
constexpr ClassRef kActor2148{0x448bb8, 0xc9d90, 0xc2870, 0, kGamePackage};
constexpr uint32_t kContinueMin = 0x250348;   // least remaining time handed on
constexpr uint32_t kReleaseEventName = 0x4485f4;

double SquaredLength(uint32_t v) { return Dot(v, v); }
bool Blocked(uint32_t hit) { return ReadF32(hit + kCheckTime) < Float(kUnit); }
void SetBits(uint32_t field, uint32_t bits, bool on) {
    Write32(field, on ? Read32(field) | bits : Read32(field) & ~bits);
}
// math_sqrt of a value handed over as an f32: its st(0), popped.
double SqrtOfFloat(GuestContext* ctx, double value, uint32_t ret) {
    CallCdecl(ctx, ret, math_sqrt, F32Word(value));
    return FpuPop(ctx);
}
// The level's move by the vector at `delta` with the rotation at `rotation`, both by value.
void MoveWithRotation(GuestContext* ctx, uint32_t actor, uint32_t delta, uint32_t rotation, uint32_t hit,
                      uint32_t ret) {
    const uint32_t level = Read32(actor + kActorLevel);
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelMoveSlot), level, actor, Read32(delta), Read32(delta + 4),
                 Read32(delta + 8), Read32(rotation), Read32(rotation + 4), Read32(rotation + 8), hit, 0u, 0u, 0u,
                 0u, 0u);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Finding a new surface or releasing the actor

namespace guest {
namespace {
// Arguments above ebp, the check result below it.
constexpr uint32_t kFindStart = 8, kFindTotal = 20, kFindRemaining = 24, kFindCount = 28;
constexpr uint32_t kFindHit = kCheckResultBytes, kFindLocals = kFindHit;

// The five probe directions, in the order tried, and the return addresses of their probes.
struct ProbeRow {
    uint32_t x, y, z, ret;
};
constexpr ProbeRow kProbes[5] = {{0, 0, kPlusOne, 0xddc1d},
                                 {0, kPlusOne, 0, 0xddc6f},
                                 {0, kMinusOne, 0, 0xddca9},
                                 {kPlusOne, 0, 0, 0xddce7},
                                 {kMinusOne, 0, 0, 0xddd25}};
}  // namespace
}  // namespace guest

// this-call (start by value, total time, remaining time, count), ret 24: eax = 1 when a
// probe found a surface (its normal stored at +1376), else 0 after the release.
GUEST_FUNCTION(0xddba0, movement_find_surface_or_release) {
    FramePointerEnter(ctx, kFindLocals);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x25034c);
    const uint32_t actor = ctx->esi, fp = ctx->ebp, hit = fp - kFindHit, start = fp + kFindStart;
    CheckResultClear(hit);
    bool found = false;
    for (const ProbeRow& p : kProbes) {
        CallThiscall(ctx, p.ret, actor_probe_surface_normal, actor, p.x, p.y, p.z, hit);
        if (ctx->eax != 0) {
            if (&p != &kProbes[0]) YieldCheck(ctx);   // the later probes jump back to the exit
            found = true;
            break;
        }
    }
    if (!found) {
        CallThiscall(ctx, 0xddd34, actor_event_4485f4_call, actor);
        if (Read8(actor + kActorMode) == 10) CallThiscall(ctx, 0xddd47, actor_set_movement_mode, actor, 2u, 0u);
        if (Read8(actor + kActorMode) == 2) {
            const uint32_t velocity = actor + kActorVelocity, saved_z = Read32(velocity + 8);
            const double total = ReadF32(fp + kFindTotal), remaining = ReadF32(fp + kFindRemaining);
            if ((Read32(actor + kActorMoveFlags) & 0x100) == 0 && total > remaining) {
                for (uint32_t i = 0; i < 12; i += 4)
                    WriteF32(start + i,
                             static_cast<float>(static_cast<double>(ReadF32(actor + kActorLocation + i)) -
                                                ReadF32(start + i)));
                CallThiscall(ctx, 0xdddaf, vector3_divide_scalar, start, velocity, F32Word(total - remaining));
            }
            Write32(velocity + 8, saved_z);
            if (remaining > Float(kContinueMin))
                CallThiscall(ctx, 0xddded, movement_mode_routine_shared, actor, Read32(fp + kFindRemaining),
                             Read32(fp + kFindCount));
        }
    }
    ctx->eax = found ? 1 : 0;
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    return Ret(ctx, 24);
}
GUEST_UNTRANSLATED_ENTRY(0xdde02, movement_find_surface_or_release_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xdde16, movement_find_surface_or_release_unwind_funclet);

// ---------------------------------------------------------------------------
// Movement along a surface

namespace guest {
namespace {
constexpr uint32_t kActorSurfaceRotation = 1040;
constexpr uint32_t kSurroundingsDrift = 1096, kSurroundingsFriction = 1108;
constexpr uint32_t kProbeFactor = 0x23120c, kProbeMargin = 0x23e1a0, kTickLimit = 0x23d09c, kTickFraction = 0x22f334,
                   kDriftMin = 0x250030, kLetGoHeight = 0x245008, kLetGoAlignment = 0x24ea78,
                   kWallAlignment = 0x245010;
constexpr uint32_t kPitchOffset = 0x4000;

// Arguments above ebp; below it the locals, then the host guard's registration.
constexpr uint32_t kAlongTime = 8, kAlongCount = 12;
constexpr uint32_t kAlongHit = kCheckResultBytes, kAlongOld = kAlongHit + 12, kAlongDir = kAlongOld + 12,
                   kAlongQ = kAlongDir + 12, kAlongReach = kAlongQ + 4, kAlongQH = kAlongReach + 12,
                   kAlongU = kAlongQH + 12, kAlongLength = kAlongU + 4, kAlongM = kAlongLength + 12,
                   kAlongMv = kAlongM + 12, kAlongRemaining = kAlongMv + 4, kAlongTick = kAlongRemaining + 4,
                   kAlongDelta = kAlongTick + 12, kAlongNearlyZero = kAlongDelta + 4, kAlongW = kAlongNearlyZero + 12,
                   kAlongEnd = kAlongW + 12, kAlongExtent = kAlongEnd + 12, kAlongTmp = kAlongExtent + 12,
                   kAlongTmp2 = kAlongTmp + 12, kAlongLimit = kAlongTmp2 + 4, kAlongLocals = kAlongLimit;

// Q = N x the probe factor, H = +1236 + the probe margin, QH = Q x H.
void ProbeVectors(uint32_t actor, uint32_t fp) {
    const uint32_t q = fp - kAlongQ, qh = fp - kAlongQH;
    SetScaled(q, actor + kActorSurfaceNormal, Float(kProbeFactor));
    WriteF32(fp - kAlongReach, static_cast<float>(ReadF32(actor + kActorStepHeight) + Float(kProbeMargin)));
    SetScaled(qh, q, ReadF32(fp - kAlongReach));
}
// movement_find_surface_or_release(start by value, total dt, remaining, count): eax = 1
// when a surface was found.
bool FindSurface(GuestContext* ctx, uint32_t start, uint32_t remaining_word, uint32_t ret) {
    const uint32_t fp = ctx->ebp;
    CallThiscall(ctx, ret, movement_find_surface_or_release, ctx->esi, Read32(start), Read32(start + 4),
                 Read32(start + 8), Read32(fp + kAlongTime), remaining_word, Read32(fp + kAlongCount));
    return ctx->eax != 0;
}
void HandOn(GuestContext* ctx, uint32_t time_word) {
    CallThiscall(ctx, 0xde572, movement_mode_routine_shared, ctx->esi, time_word, Read32(ctx->ebp + kAlongCount));
}

// The body. Entries: 0 the routine (0xdde40); 1 one byte into the forming of the
// velocity's address in the friction without acceleration (0xddec8): esi = 684 (the
// constant that the decode loads into the register of the actor), then the doubling on
// with edi as it is (the velocity's address); 2 the stores of the velocity's y and z that
// end the friction with acceleration (0xde0e4): st(0) = y, st(1) = z, edi = the
// velocity's address. Both run on the routine's frame (ebp) with esp at the host guard's
// registration.
void along_body(GuestContext* ctx, int entry) {
    uint32_t actor = 0, fp = 0, hit = 0, velocity = 0, normal = 0, location = 0;
    double dt = 0, zero = 0, unit = 0;
    if (entry == 1) {
        ctx->esi = 684;
        goto doubling;
    }
    if (entry == 2) goto store_yz;
    FramePointerEnter(ctx, kAlongLocals);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x250374);
    actor = ctx->esi;
    SetBits(actor + kActorStateFlags, 0x40, false);
    zero = Float(kZeroPoint);
    if (X(actor + kActorAcceleration, 0) == zero && X(actor + kActorAcceleration, 1) == zero &&
        X(actor + kActorAcceleration, 2) == zero) {
        CopyWords(ctx->ebp - kAlongOld, actor + kActorVelocity, 3);
        ctx->edi = actor + kActorVelocity;
    doubling:  // 0xddec8 joins here
    {
        const uint32_t v = ctx->edi, old = ctx->ebp - kAlongOld;
        const double t = ReadF32(ctx->ebp + kAlongTime);
        const double friction = ReadF32(Read32(ctx->esi + kActorZone) + kSurroundingsFriction);
        for (uint32_t i = 0; i < 12; i += 4) {
            const double vi = ReadF32(v + i);
            WriteF32(v + i, static_cast<float>(vi - ((vi + vi) * t) * friction));
        }
        if (Dot(old, v) < Float(kZeroPoint)) CopyWords(v, ctx->esi + kActorAcceleration, 3);
        CopyWords(ctx->ebp - kAlongDir, ctx->esi + kActorAcceleration, 3);
        goto acceleration;
    }
    } else {
        const uint32_t accel = actor + kActorAcceleration, dir = ctx->ebp - kAlongDir;
        CallThiscall(ctx, 0xddfab, vector3_length_normalize, accel, dir);
        const double s = SqrtOfFloat(ctx, SquaredLength(actor + kActorVelocity), 0xddff3);
        const double limit = ReadF32(actor + kActorMaxAcceleration);
        if (limit * limit < SquaredLength(accel)) SetScaled(accel, dir, limit);
        ctx->edi = actor + kActorVelocity;
        const double t = ReadF32(ctx->ebp + kAlongTime);
        const double friction = ReadF32(Read32(actor + kActorZone) + kSurroundingsFriction);
        double next[3];
        for (uint32_t i = 0; i < 3; ++i) next[i] = X(ctx->edi, i) - (t * (X(ctx->edi, i) - X(dir, i) * s)) * friction;
        WriteF32(ctx->edi, static_cast<float>(next[0]));
        FpuPush(ctx, next[2]);
        FpuPush(ctx, next[1]);
    }
store_yz:  // 0xde0e4 joins here
    FstpF32(ctx, ctx->edi + 4);
    FstpF32(ctx, ctx->edi + 8);
acceleration:
    actor = ctx->esi;
    fp = ctx->ebp;
    hit = fp - kAlongHit;
    velocity = actor + kActorVelocity;
    normal = actor + kActorSurfaceNormal;
    location = actor + kActorLocation;
    dt = ReadF32(fp + kAlongTime);
    zero = Float(kZeroPoint);
    unit = Float(kUnit);
    // Acceleration and speed limit.
    for (uint32_t i = 0; i < 3; ++i) WriteF32(velocity + 4 * i, static_cast<float>(X(velocity, i) + X(actor + kActorAcceleration, i) * dt));
    Write32(fp + kAlongCount, Read32(fp + kAlongCount) + 1);
    WriteF32(fp - kAlongLimit,
             static_cast<float>(static_cast<double>(ReadF32(actor + kActorMaxSpeed)) * ReadF32(actor + kActorSpeedScale)));
    if (Float(fp - kAlongLimit) * Float(fp - kAlongLimit) < SquaredLength(velocity)) {
        CallThiscall(ctx, 0xde180, vector3_length_normalize, velocity, fp - kAlongTmp);
        SetScaled(velocity, fp - kAlongTmp, Float(fp - kAlongLimit));
    }
    // The move direction: velocity plus the surroundings' drift when it is large enough.
    {
        const uint32_t drift = Read32(actor + kActorZone) + kSurroundingsDrift, w = fp - kAlongW;
        const bool drifting = SquaredLength(drift) > Float(kDriftMin);
        for (uint32_t i = 0; i < 3; ++i) WriteF32(w + 4 * i, static_cast<float>(X(velocity, i) + (drifting ? X(drift, i) : 0.0)));
        // L = 0 (at rest without drift) is divided by as the game does: u is not finite.
        const double length = SqrtOfFloat(ctx, SquaredLength(w), 0xde24c);
        WriteF32(fp - kAlongLength, static_cast<float>(length));
        SetScaled(fp - kAlongU, w, unit / length);
    }
    // Preparation.
    CallThiscall(ctx, 0xde289, vector3_is_nearly_zero, normal);
    Write32(fp - kAlongNearlyZero, ctx->eax);
    ProbeVectors(actor, fp);
    CheckResultClear(hit);
    CopyWords(actor + kActorSurfaceRotation, actor + kActorRotation, 3);
    // The surface at the start.
    {
        bool within_reach = false;
        if (Read32(fp - kAlongNearlyZero) == 0) {
            const uint32_t end = fp - kAlongEnd, extent = fp - kAlongExtent, level = Read32(actor + kActorLevel);
            for (uint32_t i = 0; i < 3; ++i) WriteF32(end + 4 * i, static_cast<float>(X(location, i) + X(fp - kAlongQH, i)));
            Write32(extent, Read32(actor + kActorRadius));
            Write32(extent + 4, Read32(actor + kActorRadius));
            Write32(extent + 8, Read32(actor + kActorHeight));
            CallThiscall(ctx, 0xde3cd, VirtualTarget(level, kLevelLineCheckSlot), level, hit, 0u, end, location, 6u,
                         Read32(extent), Read32(extent + 4), Read32(extent + 8), 0u);
            within_reach = ReadF32(hit + kCheckTime) != unit;
        }
        if (!within_reach) {
            if (!FindSurface(ctx, location, Read32(fp + kAlongTime), 0xde411)) goto leave;
            ProbeVectors(actor, fp);
        }
    }
    // Turning to the surface, and letting go of it when accelerating away.
    CallThiscall(ctx, 0xde49e, vector3_to_rotator, normal, actor + kActorSurfaceRotation);
    Write32(actor + kActorSurfaceRotation, Read32(actor + kActorSurfaceRotation) - kPitchOffset);
    Write32(actor + kActorSurfaceRotation + 8, 0);
    if (X(normal, 2) < ReadF64(kLetGoHeight) && Dot(fp - kAlongDir, normal) > ReadF64(kLetGoAlignment)) {
        SetVector(normal, 0, 0, 0);
        CallThiscall(ctx, 0xde54c, object_find_function_checked, actor, Read32(kReleaseEventName), 0u);
        CallThiscall(ctx, 0xde558, VirtualTarget(actor, kActorEventSlot), actor, ctx->eax, 0u, 0u);
        CallThiscall(ctx, 0xde563, actor_set_movement_mode, actor, 2u, 0u);
        HandOn(ctx, Read32(fp + kAlongTime));
        goto leave;
    }
    // The sub-step velocity in the plane of the surface.
    {
        const uint32_t u = fp - kAlongU, tmp = fp - kAlongTmp;
        const double along = Dot(u, normal);
        for (uint32_t i = 0; i < 3; ++i) WriteF32(tmp + 4 * i, static_cast<float>(X(u, i) - along * X(normal, i)));
        CallThiscall(ctx, 0xde5ea, vector3_length_normalize, tmp, fp - kAlongM);
        CopyWords(actor + kActorStepStart, location, 3);
        SetBits(actor + kActorMoveFlags, 0x100, false);
        SetScaled(fp - kAlongMv, fp - kAlongM, Float(fp - kAlongLength));
        Write32(fp - kAlongRemaining, Read32(fp + kAlongTime));
    }
    for (;;) {
        const uint32_t remaining = fp - kAlongRemaining, tick = fp - kAlongTick, delta = fp - kAlongDelta;
        const uint32_t u = fp - kAlongU;
        if (!(Float(remaining) > zero) || S32(Read32(fp + kAlongCount)) > 7) break;
        Write32(fp + kAlongCount, Read32(fp + kAlongCount) + 1);
        Write32(tick, Read32(remaining));
        if (Float(remaining) > Float(kTickLimit)) {
            WriteF32(tick, static_cast<float>(Float(remaining) * Float(kTickFraction)));
            if (Float(kTickLimit) <= Float(tick)) Write32(tick, Read32(kTickLimit));
        }
        WriteF32(remaining, static_cast<float>(Float(remaining) - Float(tick)));
        SetScaled(delta, fp - kAlongMv, Float(tick));
        CallThiscall(ctx, 0xde6df, vector3_is_nearly_zero, delta);
        if (ctx->eax == 0) {
            MoveWithRotation(ctx, actor, delta, actor + kActorSurfaceRotation, hit, 0xde747);
            if (Blocked(hit)) {
                const uint32_t n = hit + kCheckNormal, other = Read32(hit + kCheckActor);
                const double d1 = Dot(n, u);
                if (!(X(n, 2) >= zero)) {   // an unordered z counts as below here
                    if (d1 < zero) {
                        CallThiscall(ctx, 0xdea30, actor_event_448624_call, actor, Read32(n), Read32(n + 4),
                                     Read32(n + 8), other);
                    } else if (Dot(normal, u) > ReadF64(kWallAlignment)) {
                        // Released from the surface.
                        CallThiscall(ctx, 0xdea62, actor_event_4485f4_call, actor);
                        if (Read8(actor + kActorMode) == 10)
                            CallThiscall(ctx, 0xdea76, actor_set_movement_mode, actor, 2u, 0u);
                        if (Read8(actor + kActorMode) == 2) {
                            const uint32_t saved_z = Read32(velocity + 8), tmp = fp - kAlongTmp;
                            if ((Read32(actor + kActorMoveFlags) & 0x100) == 0 && dt > Float(remaining)) {
                                CallThiscall(ctx, 0xdeace, vector3_sub, location, tmp, actor + kActorStepStart);
                                CallThiscall(ctx, 0xdead5, vector3_divide_scalar, tmp, velocity,
                                             F32Word(dt - Float(remaining)));
                            }
                            Write32(velocity + 8, saved_z);
                            if (Float(remaining) > Float(kContinueMin)) HandOn(ctx, Read32(remaining));
                            goto leave;
                        }
                    }
                } else {
                    bool report = d1 < zero && Dot(normal, u) < zero;
                    if (!report) {
                        const uint32_t sum = fp - kAlongTmp, dir = fp - kAlongTmp2;
                        for (uint32_t i = 0; i < 3; ++i)
                            WriteF32(sum + 4 * i, static_cast<float>(X(n, i) + X(normal, i)));
                        CallThiscall(ctx, 0xde82c, vector3_length_normalize, sum, dir);
                        report = Dot(dir, u) > ReadF64(kLetGoAlignment);
                    }
                    if (report)
                        CallThiscall(ctx, 0xde885, actor_event_448624_call, actor, Read32(n), Read32(n + 4),
                                     Read32(n + 8), other);
                    CopyWords(normal, n, 3);
                    ProbeVectors(actor, fp);
                }
                // The slide along what blocked the sub-step.
                const uint32_t dir = fp - kAlongTmp, rest = fp - kAlongTmp2, q = fp - kAlongQ;
                CallThiscall(ctx, 0xde93c, vector3_length_normalize, delta, dir);
                SetScaled(rest, delta, unit - ReadF32(hit + kCheckTime));
                CallThiscall(ctx, 0xde9d1, movement_step_recursive, actor, Read32(q), Read32(q + 4), Read32(q + 8),
                             Read32(dir), Read32(dir + 4), Read32(dir + 8), Read32(rest), Read32(rest + 4),
                             Read32(rest + 8), hit);
                if (Read8(actor + kActorMode) == 2) {
                    if (Float(remaining) > Float(kContinueMin)) HandOn(ctx, Read32(remaining));
                    goto leave;
                }
            }
        }
        // The probe into the surface.
        MoveWithRotation(ctx, actor, fp - kAlongQH, actor + kActorRotation, hit, 0xdeb75);
        if (ReadF32(hit + kCheckTime) == unit) {
            if (!FindSurface(ctx, actor + kActorStepStart, Read32(remaining), 0xdebba)) goto leave;
            ProbeVectors(actor, fp);
        } else {
            // Q and QH keep the previous normal's values.
            CopyWords(normal, hit + kCheckNormal, 3);
            const uint32_t other = Read32(hit + kCheckActor);
            if (other != Read32(actor + kActorBase)) {
                ClassGetInline(ctx, kActor2148, 0xdec7e, 0xdec8b);
                CallThiscall(ctx, 0xdec9f, class_is_a, other, ctx->eax);
                if (ctx->eax == 0) CallThiscall(ctx, 0xdecb1, actor_set_base, actor, other, 1u);
            }
        }
        YieldCheck(ctx);
    }
    // The velocity from the displacement over the whole time step.
    if ((Read32(actor + kActorMoveFlags) & 0x100) == 0) {
        const double k = unit / dt;
        for (uint32_t i = 0; i < 3; ++i)
            WriteF32(velocity + 4 * i, static_cast<float>((X(location, i) - X(actor + kActorStepStart, i)) * k));
    }
leave:
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (time step, count), ret 8.
GUEST_FUNCTION(0xdde40, movement_mode_along_surface) { along_body(ctx, 0); }
GUEST_ENTRY(0xddec8, movement_mode_along_surface_ddec8) { along_body(ctx, 1); }
// Inside the friction without acceleration: the decode runs into code the analysis marked
// unreachable.
GUEST_ENTRY(0xdded2, movement_mode_along_surface_dded2) { Unreachable(ctx, 0xddedf); }
// Inside an instruction after the square root: the operands of its misdecoded
// instructions are not known.
GUEST_UNTRANSLATED_ENTRY(0xde000, movement_mode_along_surface_de000);
GUEST_ENTRY(0xde0e4, movement_mode_along_surface_de0e4) { along_body(ctx, 2); }
GUEST_UNTRANSLATED_ENTRY(0xded29, movement_mode_along_surface_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xded46, movement_mode_along_surface_unwind_funclet);

// ---------------------------------------------------------------------------
// Floor-hit response

namespace guest {
namespace {
constexpr uint32_t kActorCornerCount = 1092, kActor1140Flags = 1124;
constexpr uint32_t kLevelFindSpotSlot = 176 / 4;
constexpr uint32_t kZoneDrift = 1096, kZonePush = 1200, kRegionPushFlags = 1288;

// Arguments above ebp; below the guard's registration the locals, the funclet's two slots
// between the check results and the vectors.
constexpr uint32_t kHitNormal = 8, kHitActor = 20, kHitTimeLeft = 24, kHitCount = 28;
constexpr uint32_t kRecordA = 0x18 + kCheckResultBytes, kRecordB = kRecordA + kCheckResultBytes,
                   kRecordC = kRecordB + kCheckResultBytes;   // 0x9c
constexpr uint32_t kThrowSlotBelow = 0xa4;   // the catch slot at ebp-0xa0, the throw slot at ebp-0xa4
constexpr uint32_t kSpot = kThrowSlotBelow + 12, kExtent = kSpot + 12, kEnd = kExtent + 12, kStart = kEnd + 12,
                   kZero = kStart + 12, kOffset = kZero + 12, kDirection = kOffset + 12, kResults = kDirection + 16,
                   kUnitAccel = kResults + 12, kIs2148 = kUnitAccel + 4, kHitLocals = kIs2148 - 0xc;

constexpr uint32_t kGroundDepthScale = 0x247548, kDepthPad = 0x23fc60, kNudgeScale = 0x24cf78, kNudgeBias = 0x23dfc0,
                   kGroundDepth = 0x23d298, kGroundMinZ = 0x24cfe8, kCheckStartScale = 0x23d29c,
                   kCornerA = 0x22f334, kCornerB = 0x23d0a8, kSlideScale = 0x23120c, kBounceMaxZ = 0x24ea78,
                   kContinueTime = 0x240334;
// The routine's immediates.
constexpr float kUp = 80.0f, kShrink = 0.9f, kWiden = 1.1f, kHalf = 0.5f, kCornerDrop = -8.0f, kMinSlide = 30.0f,
                kBounce = 120.0f, kBounceZ = 70.0f;

uint32_t HitLevel(GuestContext* ctx, uint32_t actor, uint32_t ret) {
    CallThiscall(ctx, ret, actor_get_member_508, actor);
    return ctx->eax;
}
// The level's line check (result, the actor, end, start, flags, extent by value, 0); eax
// = its result word.
void HitLineCheck(GuestContext* ctx, uint32_t actor, uint32_t result, uint32_t end, uint32_t start, uint32_t flags,
                  uint32_t extent, uint32_t level_ret, uint32_t ret) {
    const uint32_t level = HitLevel(ctx, actor, level_ret);
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelLineCheckSlot), level, result, actor, end, start, flags,
                 Read32(extent), Read32(extent + 4), Read32(extent + 8), 0u);
}
// vector3_construct(x, y, z) into `to`.
void Construct(GuestContext* ctx, uint32_t to, double x, double y, double z, uint32_t ret) {
    CallThiscall(ctx, ret, vector3_construct, to, F32Word(x), F32Word(y), F32Word(z));
}
// The vector counts as set when float_pair_compare against (0, 0, 0) reports a difference
// (a NaN component differs, -0.0 does not).
bool NotZeroVector(GuestContext* ctx, uint32_t v, uint32_t zero, uint32_t construct_ret, uint32_t compare_ret) {
    Construct(ctx, zero, 0.0, 0.0, 0.0, construct_ret);
    CallThiscall(ctx, compare_ret, float_pair_compare, v, zero);
    return ctx->eax != 0;
}
// velocity = push + (0, 0, 80).
void Push80(GuestContext* ctx, uint32_t actor, uint32_t push, uint32_t up, uint32_t construct_ret, uint32_t add_ret) {
    Construct(ctx, up, 0.0, 0.0, kUp, construct_ret);
    CallThiscall(ctx, add_ret, vector3_add, push, actor + kActorVelocity, up);
}
bool IsA(GuestContext* ctx, uint32_t object, GuestFunction getter, uint32_t getter_return, uint32_t test_return) {
    CallCdecl(ctx, getter_return, getter);
    CallThiscall(ctx, test_return, class_is_a, object, ctx->eax);
    return ctx->eax != 0;
}
// The collision extent times a factor, into `to`.
void ScaledExtent(GuestContext* ctx, uint32_t actor, uint32_t to, double factor, uint32_t extent_ret,
                  uint32_t scale_ret) {
    CallThiscall(ctx, extent_ret, actor_get_collision_extent, actor, to);
    CallThiscall(ctx, scale_ret, vector3_mul_scalar, to, to, F32Word(factor));
}
// math_frand's draw, popped from the x87 stack.
double Draw(GuestContext* ctx, uint32_t ret) {
    CallCdecl(ctx, ret, math_frand);
    return FpuPop(ctx);
}

// The four corner probes: factors of the radius in x and y and the return addresses.
struct CornerRow {
    bool fx_b, fy_b;
    uint32_t first_ret;
};
constexpr CornerRow kCorners[4] = {{false, false, 0xda4a0}, {true, false, 0xda510}, {true, true, 0xda580},
                                   {false, true, 0xda5f0}};

// Steps 3 and 4 of the response: 1 or 0 when they decide, -1 to settle.
int Actor2148Steps(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, fp = ctx->ebp, location = actor + kActorLocation;
    const uint32_t a = fp - kRecordA, b = fp - kRecordB, spot = fp - kSpot, extent = fp - kExtent, end = fp - kEnd,
                   offset = fp - kOffset;
    CallThiscall(ctx, 0xda0e1, check_result_init, a, kPlusOne, 0u);
    ScaledExtent(ctx, actor, extent, kShrink, 0xda0f0, 0xda104);
    Construct(ctx, offset, 0.0, 0.0,
              ReadF32(actor + kActorHeight) * Float(kGroundDepthScale) + Float(kDepthPad), 0xda12c);
    CallThiscall(ctx, 0xda13d, vector3_sub, location, end, offset);
    HitLineCheck(ctx, actor, a, end, location, 55, extent, 0xda145, 0xda16e);
    if (Read32(a + kCheckTime) == kPlusOne) {   // the probe met nothing: the word of 1.0
        CopyWords(spot, location, 3);
        ScaledExtent(ctx, actor, extent, kWiden, 0xda1a0, 0xda1b4);
        uint32_t level = HitLevel(ctx, actor, 0xda1bc);
        CallThiscall(ctx, 0xda1dc, VirtualTarget(level, kLevelFindSpotSlot), level, Read32(extent),
                     Read32(extent + 4), Read32(extent + 8), spot, 0u, 0u);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0xda1f0, float_pair_compare, spot, location);
            if (ctx->eax != 0) {
                level = HitLevel(ctx, actor, 0xda1f8);
                CallThiscall(ctx, 0xda218, VirtualTarget(level, kLevelPlaceSlot), level, actor, Read32(spot),
                             Read32(spot + 4), Read32(spot + 8), 0u, 0u);
                const uint32_t velocity = actor + kActorVelocity;
                const double draw_x = Draw(ctx, 0xda220);
                const double dx = draw_x * Float(kNudgeScale) - Float(kNudgeBias);
                WriteF32(velocity, static_cast<float>(ReadF32(velocity) + dx));
                const double draw_y = Draw(ctx, 0xda23e);
                const double dy = draw_y * Float(kNudgeScale) - Float(kNudgeBias);
                WriteF32(velocity + 4, static_cast<float>(ReadF32(velocity + 4) + dy));
                return 1;
            }
        }
    }
    if (Read32(fp + kHitActor) == 0) return -1;
    // The ground test: record B is not set up (its constructor writes nothing), so what
    // is read back is what the level's check writes.
    CallThiscall(ctx, 0xda27a, thiscall_return_this, b);
    Construct(ctx, offset, 0.0, 0.0, Float(kGroundDepth) - ReadF32(actor + kActorStepHeight), 0xda29c);
    CallThiscall(ctx, 0xda2ad, vector3_add, location, end, offset);
    CallThiscall(ctx, 0xda2bc, actor_get_collision_extent, actor, extent);
    HitLineCheck(ctx, actor, b, end, location, 23, extent, 0xda2c4, 0xda2ea);
    if (!(ReadF32(b + kCheckTime) < Float(kUnit))) return 0;
    if (!(ReadF32(b + kCheckNormal + 8) >= Float(kGroundMinZ))) return 0;
    return -1;
}

int Actor1116Steps(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, fp = ctx->ebp, location = actor + kActorLocation;
    const uint32_t c = fp - kRecordC, extent = fp - kExtent, end = fp - kEnd, start = fp - kStart,
                   offset = fp - kOffset, direction = fp - kDirection, results = fp - kResults;
    const uint32_t counter = actor + kActorCornerCount, velocity = actor + kActorVelocity;
    if (S32(Read32(counter)) >= 5) {
        Write32(counter, 0);
        return -1;
    }
    const double r = ReadF32(actor + kActorRadius), h = ReadF32(actor + kActorHeight);
    CallThiscall(ctx, 0xda37a, check_result_init, c, kPlusOne, 0u);
    Construct(ctx, offset, 0.0, 0.0, h * Float(kCheckStartScale), 0xda3a0);
    CallThiscall(ctx, 0xda3b1, vector3_sub, location, start, offset);
    Construct(ctx, offset, 0.0, 0.0, h + r + Float(kDepthPad), 0xda3de);
    CallThiscall(ctx, 0xda3ef, vector3_sub, location, end, offset);
    Construct(ctx, extent, 0.0, 0.0, 0.0, 0xda402);
    HitLineCheck(ctx, actor, c, end, start, 55, extent, 0xda40a, 0xda432);
    if (Read32(c + kCheckActor) == 0) {
        // The corner slide: half the extent, its z doubled again.
        ScaledExtent(ctx, actor, extent, kHalf, 0xda45a, 0xda46e);
        WriteF32(extent + 8, static_cast<float>(ReadF32(extent + 8) * 2.0));
        const double fa = Float(kCornerA), fb = Float(kCornerB);
        for (uint32_t i = 0; i < 4; ++i) {
            const CornerRow& k = kCorners[i];
            const double x = (k.fx_b ? fb : fa) * r, y = (k.fy_b ? fb : fa) * r;
            Construct(ctx, offset, x, y, 0.0, k.first_ret);
            CallThiscall(ctx, k.first_ret + 0x11, vector3_add, location, start, offset);
            Construct(ctx, offset, x, y, kCornerDrop, k.first_ret + 0x30);
            CallThiscall(ctx, k.first_ret + 0x41, vector3_add, location, end, offset);
            HitLineCheck(ctx, actor, c, end, start, 23, extent, k.first_ret + 0x49, k.first_ret + 0x6a);
            Write32(results + 4 * i, ctx->eax);   // the check's word: 1 when it accepted no hit
        }
        const uint32_t r1 = Read32(results), r2 = Read32(results + 4), r3 = Read32(results + 8),
                       r4 = Read32(results + 12);
        if (S32(r1 + r2 + r3 + r4) > 1 && r1 + r3 != 0 && r2 + r4 != 0) {
            Write32(counter, Read32(counter) + 1);
            Construct(ctx, direction, static_cast<double>(S32(r1 + r4 - r2 - r3)),
                      static_cast<double>(S32(r1 + r2 - r3 - r4)), kHalf, 0xda76a);
            CallCdecl(ctx, 0xda79e, float_clamp, F32Word(Float(kSlideScale) * ReadF32(velocity + 8)),
                      F32Word(kMinSlide), F32Word(r + Float(kNudgeBias)));
            const double speed = 2.0 * FpuPop(ctx);
            CallCdecl(ctx, 0xda7b6, vector3_scalar_mul, velocity, F32Word(speed), direction);
            return 1;
        }
    }
    // The bounce.
    const uint32_t normal = fp + kHitNormal;
    if (IsA(ctx, actor, class_get_actor1140, 0xda7e0, 0xda7ec) && ReadF32(normal + 8) < ReadF64(kBounceMaxZ) &&
        (Read32(actor + kActor1140Flags) & 4) != 0) {
        const double draw = Draw(ctx, 0xda81a);
        if (draw < Float(kGroundDepthScale)) Write32(counter, Read32(counter) + 1);
        CallThiscall(ctx, 0xda85a, vector3_mul_scalar, normal, velocity, F32Word(kBounce));
        WriteF32(velocity + 8, kBounceZ);
        return 1;
    }
    Write32(counter, 0);
    return -1;
}

int FloorHitSteps(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, fp = ctx->ebp, zero = fp - kZero, up = fp - kOffset;
    const uint32_t zone = Read32(actor + kActorZone), region = Read32(actor + kActorRegion);
    if ((Read32(actor + kActorFlags) & 0x10000) == 0 && (Read32(zone + kZoneFlags) & 0x400) != 0 &&
        NotZeroVector(ctx, zone + kZoneDrift, zero, 0xd9fa6, 0xd9fb4)) {
        Push80(ctx, actor, zone + kZoneDrift, up, 0xd9fd2, 0xd9fe3);
        return 1;
    }
    if ((Read32(region + kRegionPushFlags) & 8) != 0 && NotZeroVector(ctx, region + kZonePush, zero, 0xda05e, 0xda06c)) {
        Push80(ctx, actor, region + kZonePush, up, 0xda08a, 0xda09b);
        return 1;
    }
    Write32(fp - kIs2148, 0);
    if (IsA(ctx, actor, class_get_actor2148_b, 0xda0c1, 0xda0cd)) {
        Write32(fp - kIs2148, 1);
        return Actor2148Steps(ctx);
    }
    if (IsA(ctx, actor, class_get_actor1116, 0xda340, 0xda34c)) return Actor1116Steps(ctx);
    return -1;
}

// Settling: the hit event, mode 2 or 15 left for mode 1 (actor2148) or 0, and an
// actor2148 in mode 1 given the time left over.
void Settle(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, fp = ctx->ebp, normal = fp + kHitNormal, hit_actor = Read32(fp + kHitActor);
    const bool is2148 = Read32(fp - kIs2148) != 0;
    CallThiscall(ctx, 0xda8c4, actor_event_448638_call, actor, Read32(normal), Read32(normal + 4),
                 Read32(normal + 8), hit_actor);
    const uint32_t mode = Read8(actor + kActorMode);
    if (mode == 2 || mode == 15) {
        if (is2148) {
            CallThiscall(ctx, 0xda8f0, actor_set_movement_mode, actor, 1u, hit_actor);
        } else {
            CallThiscall(ctx, 0xda904, actor_set_movement_mode, actor, 0u, hit_actor);
            for (uint32_t i = 0; i < 12; i += 4) Write32(actor + kActorVelocity + i, 0);
        }
    }
    if (Read8(actor + kActorMode) == 1 && is2148) {
        const uint32_t unit = fp - kUnitAccel;
        CallThiscall(ctx, 0xda94a, vector3_length_normalize, actor + kActorAcceleration, unit);
        CopyWords(actor + kActorAcceleration, unit, 3);
        if (ReadF32(fp + kHitTimeLeft) > Float(kContinueTime))
            CallThiscall(ctx, 0xda97a, movement_mode_routine_largest, actor, Read32(fp + kHitTimeLeft),
                         Read32(fp + kHitCount));
    }
}
}  // namespace
}  // namespace guest

// this-call (hit normal by value, hit actor, time left over, count), ret 24: eax = 1 when
// the hit was dealt with, 0 when the ground test hands it back to the caller.
GUEST_FUNCTION(0xd9f40, movement_floor_hit_response) {
    GuardFrameEnter(ctx, 0x1a2730, kHitLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    int result = FloorHitSteps(ctx);
    if (result < 0) {
        Settle(ctx);
        result = 1;
    }
    ctx->eax = static_cast<uint32_t>(result);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 24);
}
// Two bytes into the load of the zone object: the operands of its misdecoded
// instructions are not known.
GUEST_UNTRANSLATED_ENTRY(0xda033, movement_floor_hit_response_da033);
GUEST_RETHROW_FUNCLET(0xdad61, movement_floor_hit_response_rethrow_funclet, -0xa0, -0xa4, eax, ecx, 0xdad7e);
GUEST_UNWIND_FUNCLET(0xdad7e, movement_floor_hit_response_unwind_funclet, 0x250258);
