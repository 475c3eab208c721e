// Actor movement: the step-up move over low obstacles (rise, advance, pushing, walls,
// descent with its steep-landing retry, final slide and height bookkeeping), the movement
// routine of mode 4, and the probe of the surface below an actor with its surface lookup.
// Return addresses are chosen inside each routine, in the order of its calls, where no
// layout is known. The guarded routines keep esi = the actor; their rethrow funclets'
// catch and throw slots (ebp-0x18 and ebp-0x14, the value through eax and the address
// through ecx) are chosen too: each frame keeps them free above its locals. The surface
// lookup keeps esi = the actor and edi = the result record, the surface step edi = the
// factor's address.
// Floats are rounded to f32 where the routines store them (fields, locals, arguments and
// values passed by value); in between they stay at the x87's width. Dot products that the
// routines do not order otherwise add x, y, then z.
#include "guest/engine/actor_movement/movement_fields.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x1bf00, vector3_mul_scalar_assign);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x57150, check_result_init);
GUEST_EXTERN(0x500b0, class_get_actor2148_b);
GUEST_EXTERN(0x94890, class_get_actor2944);
GUEST_EXTERN(0x93aa0, line_plane_intersection_point_normal);
GUEST_EXTERN(0xf0290, bsp_node_recursive_walk);
GUEST_EXTERN(0x104910, height_grid_dominant_layer_at);
GUEST_EXTERN(0xc1f50, movement_vectors_adjust);
GUEST_EXTERN(0xd1520, actor_update_velocity);
GUEST_EXTERN(0xd2980, actor_event_448624_call);
GUEST_EXTERN(0xd3170, actor_hit_wall_response);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x18df37, crt_atexit);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::movement;

namespace guest {
namespace {
constexpr uint32_t kLift = 0x23120c, kSlideZ = 0x22f334, kWallZ = 0x247548;
constexpr ClassRef kActor1116{0x447fa4, 0x72480, 0x74630, 0, kGamePackage};
constexpr ClassRef kActor1848{0x447f7c, 0x71d00, 0x7b970, 0, kGamePackage};

constexpr uint32_t kRegionVelocity = 1200, kZoneDrag = 1112, kActorMode4Speed = 1224, kActorSurfaceBelow = 2024;
constexpr uint32_t kActorPushable = 1084;     // Actor1116 byte: bit 0, the actor can be pushed

uint32_t Level(uint32_t actor) { return Read32(actor + kActorLevel); }

// The level's move by the vector at `vector`, its words read at the call.
void MoveBy(GuestContext* ctx, uint32_t actor, uint32_t vector, uint32_t result, uint32_t ret) {
    const uint32_t words[3] = {Read32(vector), Read32(vector + 4), Read32(vector + 8)};
    LevelMove(ctx, actor, words, result, ret);
}

// The level's placement: (actor, location by value, 0, 1).
void PlaceAt(GuestContext* ctx, uint32_t actor, uint32_t location, uint32_t ret) {
    const uint32_t level = Level(actor);
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelPlaceSlot), level, actor, Read32(location),
                 Read32(location + 4), Read32(location + 8), 0u, 1u);
}

// actor_hit_wall_response with the result's normal by value and its actor.
void WallResponse(GuestContext* ctx, uint32_t actor, uint32_t hit, uint32_t ret) {
    CallThiscall(ctx, ret, actor_hit_wall_response, actor, Read32(hit + kCheckNormal), Read32(hit + kCheckNormal + 4),
                 Read32(hit + kCheckNormal + 8), Read32(hit + kCheckActor));
}

bool Blocked(uint32_t hit) { return ReadF32(hit + kCheckTime) < ReadF32(kUnit); }
bool ModeIs2(uint32_t actor) { return Read8(actor + kActorMode) == 2; }
double AbsBelowZero(double z) { return z < ReadF32(kZeroPoint) ? -z : z; }
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Step-up move

namespace guest {
namespace {
constexpr uint32_t kFlatZ = 0x245010, kPushDot = 0x250000, kMinRest = 0x24fff8, kSteepZ = 0x297f0c,
                   kNudgeDivisor = 0x297f10, kGiveUp = 0x297f14, kWallOffset = 0x23d610;
// The routine has no depth counter: each nested move is shorter by (one - t), which ends
// the chain for finite moves. An infinite move never gets shorter, so at this many nested
// calls the wall is slid along as when the rest is too short.
constexpr int kMaxStepNesting = 256;
// Arguments above ebp; below the guard's slots the locals.
constexpr uint32_t kStepDir = 8, kStepRefDir = 20, kStepMove = 32, kStepHit = 44;
constexpr uint32_t kStepStart = 0x24, kStepStartZ = 0x28, kStepRaised = 0x2c, kStepDown = 0x38, kStepUp = 0x44,
                   kStepFirstNormal = 0x50, kStepFirstMove = 0x5c, kStepBeforeDown = 0x68, kStepAfterDown = 0x74,
                   kStepWallNormal = 0x80, kStepNudgeDir = 0x8c, kStepNudge = 0x90,
                   kStepProbe = kStepNudge + kCheckResultBytes, kStepLocals = kStepProbe - 0xc;

enum class StepGoesOn { kToDescent, kEnds };

void step_recursive_body(GuestContext* ctx, int nesting);

// The routine calling itself with (stepDir, refDir, the rest of the move, hit): the
// guest's pushes and return address, and the nesting carried along on the host.
void StepRecursively(GuestContext* ctx, uint32_t hit, int nesting) {
    const uint32_t fp = ctx->ebp, move = fp + kStepMove;
    const double rest = static_cast<double>(ReadF32(kUnit)) - ReadF32(hit + kCheckTime);
    PushArgs(ctx, Read32(fp + kStepDir), Read32(fp + kStepDir + 4), Read32(fp + kStepDir + 8),
             Read32(fp + kStepRefDir), Read32(fp + kStepRefDir + 4), Read32(fp + kStepRefDir + 8),
             F32Word(ReadF32(move) * rest), F32Word(ReadF32(move + 4) * rest), F32Word(ReadF32(move + 8) * rest), hit);
    ctx->ecx = ctx->esi;
    Push(ctx, 0xd3f3a);
    step_recursive_body(ctx, nesting + 1);
}

// Pushing an actor3428's way into a pushable actor1116: the velocity keeps the pusher's
// share of the two weights. True when the push was made.
bool PushesOther(GuestContext* ctx, uint32_t actor, uint32_t hit) {
    if (!IsActor3428(ctx, actor, 0xd3d4d, 0xd3d5a)) return false;
    // Level geometry reports actor 0: the class test then reads the word at guest 36, as
    // the guest's does.
    const uint32_t other = Read32(hit + kCheckActor);
    ClassGetInline(ctx, kActor1116, 0xd3d9d, 0xd3daa);
    CallThiscall(ctx, 0xd3db6, class_is_a, other, ctx->eax);
    if (ctx->eax == 0 || (Read8(other + kActorPushable) & 1) == 0) return false;
    const uint32_t n = hit + kCheckNormal, ref = ctx->ebp + kStepRefDir;
    const double p = static_cast<double>(ReadF32(n)) * ReadF32(ref) +
                     (static_cast<double>(ReadF32(n + 8)) * ReadF32(ref + 8) +
                      static_cast<double>(ReadF32(n + 4)) * ReadF32(ref + 4));
    if (!(p < ReadF64(kPushDot))) return false;
    Write32(actor + kActorMoveFlags, Read32(actor + kActorMoveFlags) | 0x100);
    const double own = ReadF32(actor + kActorWeight);
    const double share = own / (own + ReadF32(other + kActorWeight));
    CallThiscall(ctx, 0xd3e3c, vector3_mul_scalar_assign, actor + kActorVelocity, ref, F32Word(share));
    WallResponse(ctx, actor, hit, 0xd3e6f);
    return true;
}

// After a blocked advance: the push, the recursion over a wall, or the slides along it.
StepGoesOn StepBlocked(GuestContext* ctx, uint32_t hit, int nesting) {
    const uint32_t actor = ctx->esi, fp = ctx->ebp, move = fp + kStepMove, n = hit + kCheckNormal;
    const uint32_t first_move = fp - kStepFirstMove, first_normal = fp - kStepFirstNormal;
    if (PushesOther(ctx, actor, hit)) return ModeIs2(actor) ? StepGoesOn::kEnds : StepGoesOn::kToDescent;
    if (AbsBelowZero(ReadF32(n + 8)) < ReadF32(kWallZ)) {
        const double x = ReadF32(move), y = ReadF32(move + 4), z = ReadF32(move + 8);
        const double rest = (x * x + z * z + y * y) * ReadF32(hit + kCheckTime);
        if (rest > ReadF32(kMinRest) && nesting < kMaxStepNesting) {
            StepRecursively(ctx, hit, nesting);
            return ModeIs2(actor) ? StepGoesOn::kEnds : StepGoesOn::kToDescent;
        }
    }
    WallResponse(ctx, actor, hit, 0xd3f6d);   // the mode is not tested after this one
    // The first slide: the move's rest along the wall.
    CopyWords(first_move, move, 3);
    CopyWords(first_normal, n, 3);
    const double d = static_cast<double>(ReadF32(move + 8)) * ReadF32(n + 8) +
                     static_cast<double>(ReadF32(move + 4)) * ReadF32(n + 4) +
                     static_cast<double>(ReadF32(move)) * ReadF32(n);
    const double rest = static_cast<double>(ReadF32(kUnit)) - ReadF32(hit + kCheckTime);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(move + i, static_cast<float>((ReadF32(first_move + i) - ReadF32(n + i) * d) * rest));
    if (!(Dot(first_move, move) >= ReadF32(kZeroPoint))) return StepGoesOn::kToDescent;   // backwards
    MoveBy(ctx, actor, move, hit, 0xd4060);
    if (Blocked(hit)) {
        WallResponse(ctx, actor, hit, 0xd4093);
        if (ModeIs2(actor)) return StepGoesOn::kEnds;
        // The second slide, bent for the crease between the two surfaces.
        CallStdcall(ctx, 0xd40b5, movement_vectors_adjust, fp + kStepRefDir, move, n, first_normal,
                    Read32(hit + kCheckTime));
        MoveBy(ctx, actor, move, hit, 0xd40f1);
    }
    return StepGoesOn::kToDescent;
}

// The descent by `down`, the steep-landing retry, the final slide and the bookkeeping of
// the height gained.
void StepDescend(GuestContext* ctx, uint32_t hit) {
    const uint32_t actor = ctx->esi, fp = ctx->ebp, move = fp + kStepMove, down = fp - kStepDown;
    const uint32_t location = actor + kActorLocation, n = hit + kCheckNormal;
    const uint32_t before = fp - kStepBeforeDown, after = fp - kStepAfterDown, probe = fp - kStepProbe;
    const uint32_t wall = fp - kStepWallNormal, nudge_dir = fp - kStepNudgeDir, nudge = fp - kStepNudge;
    CopyWords(before, location, 3);
    MoveBy(ctx, actor, down, hit, 0xd4150);
    CopyWords(after, location, 3);
    const uint32_t other = Read32(hit + kCheckActor);
    if (Blocked(hit) && other != 0 && Read32(other + kActorHitCollision) != 0 &&
        AbsBelowZero(ReadF32(n + 8)) < ReadF32(kSteepZ)) {
        // A steep landing on an actor: once more a little further along the move.
        CallThiscall(ctx, 0xd41c4, check_result_init, probe, 0x3f800000u, 0u);
        CopyWords(wall, n, 3);
        WriteF32(nudge, static_cast<float>(static_cast<double>(ReadF32(actor + kActorStepHeight)) /
                                           ReadF32(kNudgeDivisor)));
        CallThiscall(ctx, 0xd41ef, vector3_length_normalize, move, nudge_dir);
        PlaceAt(ctx, actor, before, 0xd4220);
        const double s = ReadF32(nudge);
        const uint32_t nudged[3] = {F32Word(ReadF32(nudge_dir) * s), F32Word(ReadF32(nudge_dir + 4) * s),
                                    F32Word(ReadF32(nudge_dir + 8) * s)};
        LevelMove(ctx, actor, nudged, probe, 0xd4280);
        MoveBy(ctx, actor, down, probe, 0xd42c0);
        if (ReadF32(probe + kCheckNormal + 8) < ReadF64(kFlatZ)) {
            if (Read8(kGiveUp) != 0) {
                // Give the step up: back to the start, down, and the move pushed off the wall.
                PlaceAt(ctx, actor, fp - kStepStart, 0xd4320);
                MoveBy(ctx, actor, down, hit, 0xd4360);
                const double zero = ReadF32(kZeroPoint);
                const double w = (static_cast<double>(ReadF32(move)) * ReadF32(wall) +
                                  static_cast<double>(ReadF32(move + 4)) * ReadF32(wall + 4)) +
                                 zero * ReadF32(move + 8) - ReadF64(kWallOffset);
                WriteF32(move, static_cast<float>(ReadF32(move) - ReadF32(wall) * w));
                WriteF32(move + 4, static_cast<float>(ReadF32(move + 4) - ReadF32(wall + 4) * w));
                WriteF32(move + 8, static_cast<float>(ReadF32(move + 8) - zero * w));
                MoveBy(ctx, actor, move, probe, 0xd4400);
                return;
            }
            PlaceAt(ctx, actor, after, 0xd4440);   // keep the first landing
        } else {
            CopyWords(hit, probe, kCheckResultBytes / 4);
        }
    }
    // The final slide along what the descent landed on.
    if (Blocked(hit) && ReadF32(n + 8) < ReadF32(kSlideZ)) {
        const double d = static_cast<double>(ReadF32(n)) * ReadF32(down) +
                         (static_cast<double>(ReadF32(n + 4)) * ReadF32(down + 4) +
                          static_cast<double>(ReadF32(n + 8)) * ReadF32(down + 8));
        const double rest = static_cast<double>(ReadF32(kUnit)) - ReadF32(hit + kCheckTime);
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(move + i, static_cast<float>((ReadF32(down + i) - ReadF32(n + i) * d) * rest));
        if (Dot(down, move) >= ReadF32(kZeroPoint)) MoveBy(ctx, actor, move, hit, 0xd4560);
    }
    if (Read32(fp - kStepRaised) == 1 && (Read8(actor + kActorFlags + 3) & 8) != 0 &&
        (Read8(actor + kActorNoOffsetAdjust) & 1) == 0) {
        Write32(actor + kActorMoveFlags2, Read32(actor + kActorMoveFlags2) | 0x200);
        WriteF32(actor + kActorOffsetZ,
                 static_cast<float>(ReadF32(actor + kActorOffsetZ) +
                                    (static_cast<double>(ReadF32(fp - kStepStartZ)) - ReadF32(location + 8))));
    }
}

void step_recursive_body(GuestContext* ctx, int nesting) {
    GuardFrameEnter(ctx, 0x1a26a0, kStepLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, fp = ctx->ebp, hit = Read32(fp + kStepHit);
    const uint32_t down = fp - kStepDown, up = fp - kStepUp;
    const uint32_t kind = Read32(actor + kActorFacingMode), mode = Read8(actor + kActorMode);
    Write32(fp - kStepRaised, (kind == 1 || kind == 11) && (mode == 11 || mode == 1) &&
                                      ReadF32(hit + kCheckNormal + 8) < ReadF64(kFlatZ)
                                  ? 1
                                  : 0);
    const double height = ReadF32(actor + kActorStepHeight);
    for (uint32_t i = 0; i < 12; i += 4) {
        WriteF32(down + i, static_cast<float>(ReadF32(fp + kStepDir + i) * height));
        WriteF32(up + i, static_cast<float>(static_cast<double>(ReadF32(down + i)) * ReadF32(kLift)));
    }
    CopyWords(fp - kStepStart, actor + kActorLocation, 3);
    Write32(fp - kStepStartZ, Read32(actor + kActorLocation + 8));
    MoveBy(ctx, actor, up, hit, 0xd3cd0);
    MoveBy(ctx, actor, fp + kStepMove, hit, 0xd3d20);
    if (!Blocked(hit) || StepBlocked(ctx, hit, nesting) == StepGoesOn::kToDescent) StepDescend(ctx, hit);
    YieldCheck(ctx);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 40);
}
}  // namespace
}  // namespace guest

// this-call (stepDir, refDir, move by value, address of the caller's result), ret 40: the
// actor lifted by the step height, moved at that height and lowered again, sliding along
// what it meets; a wall response that sets mode 2 leaves it at the raised height.
GUEST_FUNCTION(0xd3c00, movement_step_recursive) { step_recursive_body(ctx, 0); }
GUEST_RETHROW_FUNCLET(0xd4662, movement_step_recursive_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd4676, movement_step_recursive_unwind_funclet, 0x24ffdc);

// ---------------------------------------------------------------------------
// Movement routine of mode 4

namespace guest {
namespace {
constexpr uint32_t kRegionMinSquared = 0x250030, kClimbMin = 0x25002c, kRefusedFormat = 0x250034;
// Arguments above ebp; below the guard's slots the locals.
constexpr uint32_t kMode4Step = 8, kMode4Count = 12;
constexpr uint32_t kMode4Hit = 0x18 + kCheckResultBytes, kMode4AccelDir = kMode4Hit + 12,
                   kMode4RegionVel = kMode4AccelDir + 12, kMode4Delta = kMode4RegionVel + 12,
                   kMode4StepDir = kMode4Delta + 12, kMode4Dir = kMode4StepDir + 12, kMode4VelDir = kMode4Dir + 12,
                   kMode4Climb = kMode4VelDir + 4, kMode4Slide = kMode4Climb + 12,
                   kMode4FirstNormal = kMode4Slide + 12, kMode4StartZ = kMode4FirstNormal + 4,
                   kMode4Locals = kMode4StartZ - 0xc;

// After a blocked move: the report, then the step-up over a low wall or the slides.
void Mode4Blocked(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, fp = ctx->ebp, hit = fp - kMode4Hit, n = hit + kCheckNormal;
    const uint32_t delta = fp - kMode4Delta, step_dir = fp - kMode4StepDir, dir = fp - kMode4Dir;
    const uint32_t vel_dir = fp - kMode4VelDir, climb = fp - kMode4Climb, slide = fp - kMode4Slide;
    const uint32_t first_normal = fp - kMode4FirstNormal, location = actor + kActorLocation;
    const double zero = ReadF32(kZeroPoint);
    Write32(step_dir, 0);
    Write32(step_dir + 4, 0);
    Write32(step_dir + 8, ReadF32(Read32(actor + kActorZone) + kZoneForce + 8) > zero ? 0x3f800000u : 0xbf800000u);
    CallThiscall(ctx, 0xd4950, vector3_length_normalize, delta, dir);
    CallThiscall(ctx, 0xd4968, vector3_length_normalize, actor + kActorVelocity, vel_dir);
    WriteF32(climb, static_cast<float>((static_cast<double>(ReadF32(vel_dir)) + ReadF32(vel_dir + 4)) * zero +
                                       static_cast<double>(ReadF32(vel_dir + 8)) * ReadF32(step_dir + 8)));
    if ((Read8(actor + kActorMoveFlags2) & 2) != 0 && (Read8(actor + kActorZoneProbeBits) & 2) != 0 && Blocked(hit)) {
        CallCdecl(ctx, 0xd49c5, class_get_actor2148_b);   // on actor 0 too, as the guest's test
        CallThiscall(ctx, 0xd49d1, class_is_a, Read32(hit + kCheckActor), ctx->eax);
        if (ctx->eax == 0)
            CallThiscall(ctx, 0xd4a0f, actor_event_448624_call, actor, Read32(n), Read32(n + 4), Read32(n + 8),
                         Read32(hit + kCheckActor));
    }
    const double rest = static_cast<double>(ReadF32(kUnit)) - ReadF32(hit + kCheckTime);
    if (AbsBelowZero(ReadF32(n + 8)) < ReadF32(kWallZ) && ReadF32(climb) < ReadF32(kSlideZ) &&
        ReadF32(climb) > ReadF32(kClimbMin)) {
        Write32(fp - kMode4StartZ, Read32(location + 8));
        CallThiscall(ctx, 0xd4ab4, movement_step_recursive, actor, Read32(step_dir), Read32(step_dir + 4),
                     Read32(step_dir + 8), Read32(dir), Read32(dir + 4), Read32(dir + 8),
                     F32Word(ReadF32(delta) * rest), F32Word(ReadF32(delta + 4) * rest),
                     F32Word(ReadF32(delta + 8) * rest), hit);
        // The start of the step follows the height gained: a step-up is no vertical speed.
        WriteF32(actor + kActorStepStart + 8,
                 static_cast<float>((static_cast<double>(ReadF32(actor + kActorStepStart + 8)) -
                                     ReadF32(fp - kMode4StartZ)) +
                                    ReadF32(location + 8)));
        return;
    }
    WallResponse(ctx, actor, hit, 0xd4b10);
    CopyWords(first_normal, n, 3);
    const double d = static_cast<double>(ReadF32(n)) * ReadF32(delta) +
                     static_cast<double>(ReadF32(n + 8)) * ReadF32(delta + 8) +
                     static_cast<double>(ReadF32(n + 4)) * ReadF32(delta + 4);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(slide + i, static_cast<float>((ReadF32(delta + i) - ReadF32(n + i) * d) * rest));
    const double forward = static_cast<double>(ReadF32(delta + 8)) * ReadF32(slide + 8) +
                           static_cast<double>(ReadF32(delta + 4)) * ReadF32(slide + 4) +
                           static_cast<double>(ReadF32(delta)) * ReadF32(slide);
    if (!(forward >= zero)) return;   // backwards, or unordered
    MoveBy(ctx, actor, slide, hit, 0xd4bf0);
    if (Blocked(hit)) {
        WallResponse(ctx, actor, hit, 0xd4c23);
        CallStdcall(ctx, 0xd4c45, movement_vectors_adjust, dir, slide, n, first_normal, Read32(hit + kCheckTime));
        MoveBy(ctx, actor, slide, hit, 0xd4c81);
    }
}

// The velocity update, the move by velocity plus region velocity with what follows a
// block, and the velocity from the displacement made.
void Mode4Move(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, fp = ctx->ebp, hit = fp - kMode4Hit;
    const uint32_t accel = actor + kActorAcceleration, accel_dir = fp - kMode4AccelDir;
    const uint32_t region_vel = fp - kMode4RegionVel, delta = fp - kMode4Delta, velocity = actor + kActorVelocity;
    const uint32_t location = actor + kActorLocation, start = actor + kActorStepStart;
    const double zero = ReadF32(kZeroPoint);
    if (ReadF32(accel) == zero && ReadF32(accel + 4) == zero && ReadF32(accel + 8) == zero)
        CopyWords(accel_dir, accel, 3);
    else
        CallThiscall(ctx, 0xd47a5, vector3_length_normalize, accel, accel_dir);
    CallThiscall(ctx, 0xd47f8, actor_update_velocity, actor, Read32(accel_dir), Read32(accel_dir + 4),
                 Read32(accel_dir + 8), Read32(fp + kMode4Step), Read32(actor + kActorMode4Speed),
                 Read32(Read32(actor + kActorZone) + kZoneDrag), 1u, 0u, 0u);
    Write32(fp + kMode4Count, Read32(fp + kMode4Count) + 1);
    CopyWords(start, location, 3);
    Write32(actor + kActorMoveFlags, Read32(actor + kActorMoveFlags) & ~0x100u);
    const uint32_t region = Read32(actor + kActorRegion) + kRegionVelocity;
    const double rx = ReadF32(region), ry = ReadF32(region + 4), rz = ReadF32(region + 8);
    if (rz * rz + ry * ry + rx * rx > ReadF32(kRegionMinSquared))
        CopyWords(region_vel, region, 3);
    else
        for (uint32_t i = 0; i < 12; i += 4) Write32(region_vel + i, 0);
    const double dt = ReadF32(fp + kMode4Step);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(delta + i,
                 static_cast<float>((static_cast<double>(ReadF32(velocity + i)) + ReadF32(region_vel + i)) * dt));
    CheckResultClear(hit);
    MoveBy(ctx, actor, delta, hit, 0xd48f0);
    if (Blocked(hit)) Mode4Blocked(ctx);
    if ((Read32(actor + kActorMoveFlags) & 0x100) == 0) {
        // No test of dt: the x87 divides without a trap (a zero step gives infinities).
        const double per_time = static_cast<double>(ReadF32(kUnit)) / ReadF32(fp + kMode4Step);
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(velocity + i,
                     static_cast<float>((static_cast<double>(ReadF32(location + i)) - ReadF32(start + i)) * per_time));
    }
}
}  // namespace
}  // namespace guest

// this-call (dt, iterations), ret 8: one frame of mode 4; iterations is counted up in its
// own slot. A refused actor (+996 bit 1 with +548 = 0) is not moved: logged and handed to
// the level unless +1092 bit 1 is set.
GUEST_FUNCTION(0xd46a0, movement_mode4_routine) {
    GuardFrameEnter(ctx, 0x1a26b0, kMode4Locals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi;
    Write32(actor + kActorStateFlags, Read32(actor + kActorStateFlags) & ~0x40u);
    if ((Read8(actor + kActorZoneProbeBits) & 2) != 0 && Read8(actor + kActorMovesThisFrame) == 0) {
        if ((Read8(actor + kActorMoveFlags2) & 2) == 0) {
            CallCdecl(ctx, 0xd4733, output_device_logf, Read32(kLogDeviceGlobal), kRefusedFormat, NameText(actor));
            const uint32_t level = Level(actor);
            CallThiscall(ctx, 0xd4745, VirtualTarget(level, kLevelRefusedSlot), level, actor, 0u);
        }
    } else {
        Mode4Move(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0xd4d40, movement_mode4_routine_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd4d54, movement_mode4_routine_unwind_funclet, 0x250008);

// ---------------------------------------------------------------------------
// Probe of the surface below an actor

namespace guest {
namespace {
// The function-local static surface record, its first-use guard and its exit routine.
constexpr uint32_t kSurfaceRecord = 0x448bd8, kSurfaceRecordGuard = 0x448c18, kSurfaceRecordExit = 0x1aec30;
constexpr uint32_t kSurfaceFlagged = 0x40000, kSurfaceFactor = 124, kSurfaceEventName = 0x44873c;
constexpr uint32_t kSurfaceCheckFlags = 0x86;
// The plane-node model, its surfaces and a hit actor's collision object.
constexpr uint32_t kModelNodes = 88, kModelVectors = 120, kModelPoints = 136, kModelSurfaces = 152;
constexpr uint32_t kNodeBytes = 72, kNodeSurface = 28, kSurfaceBytes = 64, kSurfacePoint = 8, kSurfaceNormal = 12;
constexpr uint32_t kCollisionSurfaces = 92, kCollisionItems = 172, kCollisionSurfaceBytes = 20,
                   kCollisionItemBytes = 96, kCollisionItemSurface = 92;
// The lookup's frame from esp: the intersection point, saved edi, esi, ebx, the return
// address, then end, start and extent.
constexpr uint32_t kLookupPoint = 0, kLookupEnd = 28, kLookupStart = 40, kLookupExtent = 52;
// The surface step's frame from esp: saved edi, flagged, the probe's result.
constexpr uint32_t kBelowFlagged = 4, kBelowHit = 8, kBelowLocals = kBelowHit + kCheckResultBytes - 4;

// The level's line check along start..end with the source actor and flags 0x86.
void SurfaceLineCheck(GuestContext* ctx, uint32_t result, uint32_t end, uint32_t start, const uint32_t extent[3],
                      uint32_t ret) {
    const uint32_t actor = ctx->esi, level = Level(actor);
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelLineCheckSlot), level, result, actor, end, start,
                 kSurfaceCheckFlags, extent[0], extent[1], extent[2], 0u);
}

bool IsA(GuestContext* ctx, uint32_t object, uint32_t klass, uint32_t ret) {
    CallThiscall(ctx, ret, class_is_a, object, klass);
    return ctx->eax != 0;
}

// eax = the surface record of the hit in the result at edi, or 0.
void SurfaceOfHit(GuestContext* ctx) {
    const uint32_t result = ctx->edi, end = ctx->esp + kLookupEnd, start = ctx->esp + kLookupStart;
    const uint32_t point = ctx->esp + kLookupPoint;
    const uint32_t line[3] = {0, 0, 0};
    const uint32_t extent[3] = {Stack(ctx, kLookupExtent), Stack(ctx, kLookupExtent + 4),
                                Stack(ctx, kLookupExtent + 8)};
    SurfaceLineCheck(ctx, result, end, start, line, 0xd5040);
    // Nothing on the line: the same segment swept with the extent.
    if (Read32(result + kCheckActor) == 0) SurfaceLineCheck(ctx, result, end, start, extent, 0xd5090);
    const uint32_t other = Read32(result + kCheckActor), item = Read32(result + kCheckItem);
    ctx->eax = 0;
    if (other == 0 || item == 0xFFFFFFFFu) return;
    uint32_t object;
    ClassGetInline(ctx, kActor1848, 0xd50b5, 0xd50c2);
    if (IsA(ctx, other, ctx->eax, 0xd50ce)) {
        // The level's own geometry: where the segment meets the node's surface plane, then
        // the surface of the node chain's polygon that holds that point.
        const uint32_t model = Read32(Level(ctx->esi) + kLevelModel);
        const uint32_t surface = Read32(model + kModelSurfaces) +
                                 kSurfaceBytes * Read32(Read32(model + kModelNodes) + kNodeBytes * item + kNodeSurface);
        const uint32_t normal = Read32(model + kModelVectors) + 12 * Read32(surface + kSurfaceNormal);
        const uint32_t plane_point = Read32(model + kModelPoints) + 12 * Read32(surface + kSurfacePoint);
        CallCdecl(ctx, 0xd5130, line_plane_intersection_point_normal, point, start, end, plane_point, normal);
        CallCdecl(ctx, 0xd5160, bsp_node_recursive_walk, model, item, Read32(point), Read32(point + 4),
                  Read32(point + 8), 0u);
        ctx->eax = ctx->eax == 0xFFFFFFFFu ? 0 : Read32(model + kModelSurfaces) + kSurfaceBytes * ctx->eax;
        return;
    }
    if (const uint32_t collision = Read32(other + kActorHitCollision); collision != 0) {
        const uint32_t entry = Read8(Read32(collision + kCollisionItems) + kCollisionItemBytes * item +
                                     kCollisionItemSurface);
        object = Read32(Read32(collision + kCollisionSurfaces) + kCollisionSurfaceBytes * entry + 4);
    } else {
        CallCdecl(ctx, 0xd51a5, class_get_actor2944);
        if (!IsA(ctx, other, ctx->eax, 0xd51b1)) {
            ctx->eax = 0;
            return;
        }
        CallThiscall(ctx, 0xd51cb, height_grid_dominant_layer_at, other, item >> 16, item & 0xFF);
        object = ctx->eax;
    }
    Write32(kSurfaceRecord, object);
    ctx->eax = kSurfaceRecord;
}
}  // namespace
}  // namespace guest

// ecx = actor, eax = the result record; end, start, extent by value, removed by the
// caller; plain ret. eax = the surface record of what lies on the segment, or 0. A mesh or
// grid hit answers with the static record, whose first word it overwrites.
GUEST_FUNCTION(0xd4fa0, line_check_surface_lookup) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 12;
    ctx->esi = ctx->ecx;
    ctx->edi = ctx->eax;
    if ((Read8(kSurfaceRecordGuard) & 1) == 0) {
        Write8(kSurfaceRecordGuard, Read8(kSurfaceRecordGuard) | 1);
        for (uint32_t i = 40; i < 64; i += 4) Write32(kSurfaceRecord + i, 0);
        CallCdecl(ctx, 0xd4fe9, crt_atexit, kSurfaceRecordExit);
    }
    SurfaceOfHit(ctx);
    ctx->esp += 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// cdecl (actor, result record, end, start, extent by value) with esi = the flag word:
// eax = the surface object or 0; the flag word = 1 for a surface flagged 0x40000, else 0.
GUEST_FUNCTION(0xd5200, surface_object_query) {
    uint32_t segment[9];
    for (uint32_t i = 0; i < 9; ++i) segment[i] = Arg(ctx, 2 + i);
    ctx->ecx = Arg(ctx, 0);
    ctx->eax = Arg(ctx, 1);
    for (uint32_t i = 9; i-- > 0;) Push(ctx, segment[i]);
    Call(ctx, 0xd5235, line_check_surface_lookup);
    ctx->esp += 36;
    Write32(ctx->esi, 0);
    if (ctx->eax == 0) return Ret(ctx);
    if ((Read32(ctx->eax + 4) & kSurfaceFlagged) != 0) Write32(ctx->esi, 1);
    ctx->eax = Read32(ctx->eax);
    return Ret(ctx);
}

// ecx = actor; (probe distance, address of the flag word, result record), removed by the
// caller; plain ret. eax = the surface object below the actor's feet within the distance,
// swept with its collision extent, or 0.
GUEST_FUNCTION(0xd5280, actor_surface_probe_below) {
    const uint32_t actor = ctx->ecx, location = actor + kActorLocation;
    const double distance = ReadF32(ctx->esp + 4), zero = ReadF32(kZeroPoint);
    const uint32_t flag = Stack(ctx, 8), result = Stack(ctx, 12);
    const double sign = ReadF32(Read32(actor + kActorZone) + kZoneForce + 8) > zero ? ReadF32(kUnit) : ReadF32(kLift);
    const double height = ReadF32(actor + kActorHeight);
    const uint32_t end[3] = {F32Word(ReadF32(location) - zero * height + zero * distance),
                             F32Word(ReadF32(location + 4) - zero * height + zero * distance),
                             F32Word(ReadF32(location + 8) - height + sign * distance)};
    const uint32_t radius = Read32(actor + kActorRadius);
    Push(ctx, ctx->esi);
    ctx->esi = flag;
    PushArgs(ctx, actor, result, end[0], end[1], end[2], Read32(location), Read32(location + 4), Read32(location + 8),
             radius, radius, Read32(actor + kActorHeight));
    Call(ctx, 0xd5370, surface_object_query);
    ctx->esp += 44;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// esi = actor, eax = address of an f32 for the surface factor (0: none wanted); two words
// pushed by the caller, not read, removed by it; plain ret. al = 1 when the surface below
// is flagged 0x40000: its script event is sent and +2024 is left. Otherwise al = 0, +2024 =
// the surface object, and in mode 1 its factor (unless exactly 1.0) goes to the f32.
GUEST_FUNCTION(0xd53b0, actor_surface_below_update) {
    ctx->esp -= kBelowLocals;
    Push(ctx, ctx->edi);
    ctx->edi = ctx->eax;
    const uint32_t actor = ctx->esi, flagged = ctx->esp + kBelowFlagged, probe = ctx->esp + kBelowHit;
    CheckResultClear(probe);
    ctx->ecx = actor;
    PushArgs(ctx, Read32(actor + kActorStepHeight), flagged, probe);
    Call(ctx, 0xd5410, actor_surface_probe_below);
    ctx->esp += 12;
    if (Read32(flagged) != 0) {
        CallThiscall(ctx, 0xd5440, object_find_function_checked, actor, Read32(kSurfaceEventName), 0u);
        CallThiscall(ctx, 0xd544d, VirtualTarget(actor, kActorEventSlot), actor, ctx->eax, 0u, 0u);
        SetLo8(ctx->eax, 1);
    } else {
        const uint32_t surface = ctx->eax;
        Write32(actor + kActorSurfaceBelow, surface);
        // The factor is compared and copied as a word: 1.0 exactly means no change.
        if (Read8(actor + kActorMode) == 1 && surface != 0 && ctx->edi != 0 &&
            Read32(surface + kSurfaceFactor) != 0x3f800000)
            Write32(ctx->edi, Read32(surface + kSurfaceFactor));
        SetLo8(ctx->eax, 0);
    }
    ctx->edi = Pop(ctx);
    ctx->esp += kBelowLocals;
    return Ret(ctx);
}
