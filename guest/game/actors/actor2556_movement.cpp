// The movement routines of the 2,556-byte actor's source file: the detour and jump decision
// of a moving actor with its two trace tests and the jump speed for a ledge ahead; the
// steering toward a point (the second movement vector rewritten as a steering term, the
// touch event, the arrival and braking tests); the move step toward a point (virtual slot
// 49's form); the facing test; and the perception test with the yaw turned by the actor's
// element offset.
//
// Frames. The detour decision and the steering have the image's guard frames (handler stubs
// 0x1a4bd0 and 0x1a4be0, try state 0 over the body). The steering's catch funclets read the
// caught text at [ebp-0x2c] and throw its copy from [ebp-0x28], so its locals leave those two
// words free. The detour decision's catch and throw slots are chosen at [ebp-0xf4] and
// [ebp-0xf0], the two lowest words of its frame, below its locals; as both lie more than 128
// bytes below ebp its rethrow funclet is 29 bytes long and throws returning at 0x135940, the
// name funclet behind it. The move step, the facing test and the perception test have
// funclets (the file's continuations unit) but no frame handler in the image: they run under
// the kit's named host frames with their name texts, their locals below the funclets' slots
// [ebp-0x18] and [ebp-0x14].
//
// Rounding. Sums and products are x87 values (host doubles). The vectors the routines name
// and the scalars they keep across a call (distances, speeds, the side distance, the jump
// speed) are f32 locals of the frame, each component stored once; a value used before the
// next call (a dot product, a scale, the random draw, the acceptance compare) stays at full
// width. Calls push return addresses chosen inside each routine, in the order of its calls;
// the detour decision's calls from the mode-1 re-check trace on lie after its entry 0x1354b9.
#include "guest/engine/controlled_actors/reach_records.h"
#include "guest/game/actors/actor2556.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x13450, math_acos);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x134f0, math_frand);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1bec0, vector3_sub_assign);
GUEST_EXTERN(0x1bf00, vector3_mul_scalar_assign);
GUEST_EXTERN(0x1cce0, coords48_from_rotator);
GUEST_EXTERN(0x21ea0, float_min);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x500b0, class_get_actor2148_b);
GUEST_EXTERN(0x69b80, send_event_n448710);
GUEST_EXTERN(0xaa350, level_line_is_clear);
GUEST_EXTERN(0xcc4b0, actor_can_see_target);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);

namespace guest {
namespace {
// Image constants shared by the routines.
constexpr uint32_t kZero = 0x22a038;  // f32: the sign and zero tests
constexpr uint32_t kOne = 0x22f1d4;   // f32: the numerator of every 1/length scale

// The 1,304-byte actor class, registered on first use by the touch tests.
constexpr ClassRef kActor1304{0x447fbc, 0x72900, 0x74960, 0, kEngineClassPackage};

// Actor fields.
constexpr uint32_t kClass = 36, kMode = 452, kLevel = 508, kZone = 540, kLocation = 620, kRotation = 632,
                   kYaw = 636, kVelocity = 684, kAcceleration = 708, kRadius = 988, kHeight = 992,
                   kFacingRotation = 1040, kFacingYaw = 1044, kMoveBits = 1104, kBrakeDistance = 1132,
                   kMoveTimer = 1168, kMoveTarget = 1172, kDestination = 1180, kSpeedFactor = 1204,
                   kContactMargin = 1212, kJumpGroundFactor = 1216, kGain = 1228, kLargestJump = 1232,
                   kEyeHeight = 1368, kStateValue = 1868;
constexpr uint32_t kElementRecord = 784, kElementTable = 788;
// Bits of the move word +1104.
constexpr uint32_t kDirectSteering = 0x2, kSlowedOnce = 0x8, kJumpStarted = 0x10000;
// The object at +540 and its class: the gravity term, the class's defaults and their check.
constexpr uint32_t kGravity = 1092, kClassDefaults = 1240, kClassDefaultsCheck = 1244, kDefaultsCheckSlot = 26;
// The level's line check with an extent, and a CheckResult's fields.
constexpr uint32_t kLineCheckSlot = 48;
constexpr uint32_t kHitZ = 16, kHitNormal = 20, kHitTime = 36, kClearTime = 0x3F800000u;  // 1.0

double F(uint32_t a) { return ReadF32(a); }
void StoreF(uint32_t a, double v) { WriteF32(a, static_cast<float>(v)); }
void Set3(uint32_t to, double x, double y, double z) {
    StoreF(to, x);
    StoreF(to + 4, y);
    StoreF(to + 8, z);
}
void Zero3(uint32_t v) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(v + c, 0);
}
// to = v x s, each component stored.
void Scale3(uint32_t to, uint32_t v, double s) { Set3(to, F(v) * s, F(v + 4) * s, F(v + 8) * s); }
// to = a + b, each component stored.
void Add3(uint32_t to, uint32_t a, uint32_t b) { Set3(to, F(a) + F(b), F(a + 4) + F(b + 4), F(a + 8) + F(b + 8)); }
double Dot(uint32_t a, uint32_t b) { return F(a) * F(b) + F(a + 4) * F(b + 4) + F(a + 8) * F(b + 8); }
double SquaredLength(uint32_t v) { return (F(v) * F(v) + F(v + 4) * F(v + 4)) + F(v + 8) * F(v + 8); }
// v, negated when it is below the zero constant.
double AbsBelowZero(double v) { return v < F(kZero) ? -v : v; }
// math_sqrt of v as its f32 argument; the root as st(0) left it.
double SquareRoot(GuestContext* ctx, double v, uint32_t return_address) {
    Push(ctx, F32Word(v));
    Call(ctx, return_address, math_sqrt);
    ctx->esp += 4;
    return FpuPop(ctx);
}
uint32_t Local(const GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }

// The touch box of the linked actor x: within the actor's height of its z and its radius
// of its horizontal location.
bool Touches(uint32_t actor, uint32_t x) {
    const double dz = AbsBelowZero(F(actor + kLocation + 8) - F(x + kLocation + 8));
    const double dx = F(actor + kLocation) - F(x + kLocation), dy = F(actor + kLocation + 4) - F(x + kLocation + 4);
    const double r = F(actor + kRadius);
    return dz < F(actor + kHeight) && r * r > dx * dx + dy * dy;
}
}  // namespace
}  // namespace guest

// ---- the trace tests and the jump speed ----

namespace guest {
namespace {
// The level's line check (slot 48) for the actor in esi from the point at `start` to the one
// at `end`, trace flags `flags`, the extent (R, R, H) when the low byte of `use_extent` is
// set, else none, into `record`; eax = 1 when the record's time is then exactly 1.0.
void LevelTrace(GuestContext* ctx, uint32_t return_address, uint32_t record, uint32_t end, uint32_t start,
                uint32_t flags, uint32_t use_extent) {
    const uint32_t actor = ctx->esi;
    uint32_t x = 0, y = 0, z = 0;
    if ((use_extent & 0xFF) != 0) {
        x = y = Read32(actor + kRadius);
        z = Read32(actor + kHeight);
    }
    PushArgs(ctx, record, actor, end, start, flags, x, y, z, 0u);
    ctx->ecx = Read32(actor + kLevel);
    Call(ctx, return_address, VirtualTarget(ctx->ecx, kLineCheckSlot));
    ctx->eax = Read32(record + kHitTime) == kClearTime ? 1 : 0;
}
constexpr uint32_t kTraceFlags = 6, kLedgeTraceFlags = 4;

// The jump speed's frame: its CheckResult, P, S and G on the stack below the saved esi.
constexpr uint32_t kLedgeRecord = 0, kLedgePoint = 44, kLedgeStart = 56, kLedgeGravity = 68, kLedgeLocals = 72;
constexpr uint32_t kLookAhead = 0x23d978, kRiseMargin = 0x29ae5c;
}  // namespace
}  // namespace guest

// this-call (CheckResult, end point, start point, u8 use-extent), ret 32: eax = 1 when the
// actor's level finds the segment from start to end clear (the record's time still 1.0).
GUEST_FUNCTION(0x134ac0, actor_trace_clear_between) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t args = ctx->esp + 8;  // the record, the end at +4, the start at +16, the byte at +28
    LevelTrace(ctx, 0x134b4f, Read32(args), args + 4, args + 16, kTraceFlags, Read32(args + 28));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 32);
}

// this-call (CheckResult, start point, offset, u8 use-extent), ret 32: the same test from
// start to start + offset (each component stored in the routine's local end point).
GUEST_FUNCTION(0x134b70, actor_trace_clear_along) {
    ctx->esp -= 12;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t end = ctx->esp + 4, args = ctx->esp + 20;  // the record, the start at +4, the offset at +16
    Add3(end, args + 4, args + 16);
    LevelTrace(ctx, 0x134c1a, Read32(args), end, args + 4, kTraceFlags, Read32(args + 28));
    ctx->esi = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 32);
}

// cdecl (actor A, direction W): st(0) = the vertical speed that reaches the surface ahead:
// the point P = L + W x (R + K6) probed from 2H above (trace flags 4), the rise to the
// surface met there plus K7, and with G = -(the +540 object's gravity term) the speed
// sqrt(2 x G x rise), or A's largest jump speed when G is below zero.
GUEST_FUNCTION(0x134e50, actor_jump_speed_for_ledge) {
    ctx->esp -= kLedgeLocals;
    Push(ctx, ctx->esi);
    const uint32_t frame = ctx->esp + 4, w = frame + kLedgeLocals + 8;
    const uint32_t record = frame + kLedgeRecord, p = frame + kLedgePoint, s = frame + kLedgeStart,
                   g = frame + kLedgeGravity;
    ctx->esi = Read32(w - 4);
    const uint32_t actor = ctx->esi;
    StoreF(g, -F(Read32(actor + kZone) + kGravity));
    const double reach = F(actor + kRadius) + F(kLookAhead);
    for (uint32_t c = 0; c < 12; c += 4) StoreF(p + c, F(actor + kLocation + c) + F(w + c) * reach);
    CheckResultInit(record);
    Write32(s, Read32(p));
    Write32(s + 4, Read32(p + 4));
    StoreF(s + 8, F(p + 8) + (F(actor + kHeight) + F(actor + kHeight)));
    LevelTrace(ctx, 0x134f32, record, p, s, kLedgeTraceFlags, 1);
    const double rise = (F(record + kHitZ) - F(p + 8)) + F(kRiseMargin);
    if (F(g) < F(kZero)) {
        FldF32(ctx, actor + kLargestJump);
    } else {
        Push(ctx, F32Word((F(g) + F(g)) * rise));
        Call(ctx, 0x134f8b, math_sqrt);
        ctx->esp += 4;
    }
    ctx->esi = Pop(ctx);
    ctx->esp += kLedgeLocals;
    return Ret(ctx);
}

// ---- the detour decision ----

namespace guest {
namespace {
constexpr uint32_t kDetourHandler = 0x1a4bd0;
constexpr uint32_t kForwardLength = 0x24ef1c, kProbeTime = 0x2311c8 /* f64 */, kRaise = 0x24ea70,
                   kTurn = 0x23120c, kGiveUpRise = 0x23e8a4, kSideRadius = 0x23ed98 /* f64 */,
                   kSideBase = 0x259290 /* f64 */, kEyeSide = 0x24ef20;
constexpr uint32_t kProbeHeight = 0x42400000u, kMinusOne = 0xBF800000u;  // 48.0 and -1.0
// The frame, by distance below ebp: E, the one CheckResult, D, N, W, O, V, Q, A, B, U, a
// start point and an offset (also the scaling's copy), d, the side flag F, B0 and j; the
// catch and throw slots of the funclets at [ebp-0xf4] and [ebp-0xf0].
constexpr uint32_t kEye = 0x1c, kCheck = 0x48, kDelta = 0x54, kDirection = 0x60, kMoveDir = 0x6c,
                   kForward = 0x78, kVertical = 0x84, kSide = 0x90, kEyeOffset = 0x9c, kSideStep = 0xa8,
                   kFallback = 0xb4, kStart = 0xc0, kOffset = 0xcc, kDistance = 0xd0, kSideFlag = 0xd4,
                   kSideDistance = 0xd8, kJump = 0xdc;
constexpr uint32_t kDetourLocals = 0xf4 - 0xc;

// actor_trace_clear_along / _between for the actor in esi with the frame's CheckResult and
// the points passed by value; eax (returned) = their answer.
uint32_t TraceAlong(GuestContext* ctx, uint32_t return_address, uint32_t start, uint32_t offset) {
    PushArgs(ctx, Local(ctx, kCheck), Read32(start), Read32(start + 4), Read32(start + 8), Read32(offset),
             Read32(offset + 4), Read32(offset + 8), 1u);
    ctx->ecx = ctx->esi;
    Call(ctx, return_address, actor_trace_clear_along);
    return ctx->eax;
}
uint32_t TraceBetween(GuestContext* ctx, uint32_t return_address, uint32_t end, uint32_t start) {
    PushArgs(ctx, Local(ctx, kCheck), Read32(end), Read32(end + 4), Read32(end + 8), Read32(start),
             Read32(start + 4), Read32(start + 8), 0u);
    ctx->ecx = ctx->esi;
    Call(ctx, return_address, actor_trace_clear_between);
    return ctx->eax;
}
// level_line_is_clear from T to the eye point E.
uint32_t TargetSeen(GuestContext* ctx, uint32_t return_address) {
    const uint32_t t = ctx->esi + kDestination, e = Local(ctx, kEye);
    CallThiscall(ctx, return_address, level_line_is_clear, Read32(ctx->esi + kLevel), Read32(t), Read32(t + 4),
                 Read32(t + 8), Read32(e), Read32(e + 4), Read32(e + 8));
    return ctx->eax;
}

// Modes 3 and 4: for a target less than H above and close (2H beyond d), H straight up,
// or down when the target lies below, when that and the step on along R x N are clear;
// else 2H up when the target is out of sight and above.
bool VerticalEscape(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, l = actor + kLocation, v = Local(ctx, kVertical), dz = Local(ctx, kDelta) + 8;
    const uint32_t start = Local(ctx, kStart), offset = Local(ctx, kOffset);
    Write32(v, 0);
    Write32(v + 4, 0);
    Write32(v + 8, Read32(actor + kHeight));
    const double h = F(actor + kHeight);
    if (F(dz) < h && h + h > F(Local(ctx, kDistance))) {
        if (F(dz) < F(kZero)) {
            CallThiscall(ctx, 0x135186, vector3_mul_scalar_assign, v, offset, kMinusOne);
            Write32(Local(ctx, kSideFlag), 0xFFFFFFFFu);
        } else {
            Write32(Local(ctx, kSideFlag), 1);
        }
        if (TraceAlong(ctx, 0x1351d7, l, v) != 0) {
            Add3(start, l, v);
            Scale3(offset, Local(ctx, kDirection), F(actor + kRadius));
            if (TraceAlong(ctx, 0x135258, start, offset) != 0) {
                Add3(actor + kDestination, l, v);
                return true;
            }
        }
    }
    if (TargetSeen(ctx, 0x1352d9) == 0 && F(dz) > F(kZero)) {
        Add3(offset, v, v);
        if (TraceAlong(ctx, 0x135362, l, offset) != 0) {
            Add3(actor + kDestination, l, offset);
            return true;
        }
    }
    return false;
}

// Mode 1: a jump onto the ledge ahead when the upward probe gets above K3 of its height,
// the forward probe from there is clear and the jump speed is within the largest; before
// it, with probability K3, the straight way is checked again and a blocked one turns W
// along the normal met.
bool Jump(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, l = actor + kLocation, check = Local(ctx, kCheck);
    const uint32_t start = Local(ctx, kStart), offset = Local(ctx, kOffset), w = Local(ctx, kMoveDir);
    const uint32_t forward = Local(ctx, kForward), jump = Local(ctx, kJump);
    Write32(offset, 0);
    Write32(offset + 4, 0);
    Write32(offset + 8, kProbeHeight);
    TraceAlong(ctx, 0x1353dd, l, offset);  // only the time it leaves counts
    const double t = F(check + kHitTime);
    if (!(t > ReadF64(kProbeTime))) return false;
    Set3(start, F(l) + t * F(kZero), F(l + 4) + t * F(kZero), F(l + 8) + t * F(kRaise));
    if (TraceAlong(ctx, 0x13546c, start, forward) == 0) return false;
    Call(ctx, 0x135487, math_frand);
    if (FpuPop(ctx) < ReadF64(kProbeTime) && TraceAlong(ctx, 0x1354cf, l, forward) == 0)
        Scale3(w, check + kHitNormal, F(kTurn));
    PushArgs(ctx, actor, Read32(w), Read32(w + 4), Read32(w + 8));
    Call(ctx, 0x135531, actor_jump_speed_for_ledge);
    ctx->esp += 16;
    const double j = FpuPop(ctx);
    StoreF(jump, j);
    if (!(j <= F(actor + kLargestJump))) return false;
    CallCdecl(ctx, 0x135569, vector3_scalar_mul, actor + kVelocity, Read32(actor + kJumpGroundFactor), w);
    CallCdecl(ctx, 0x135583, vector3_scalar_mul, actor + kAcceleration, Read32(actor + kGain), w);
    Write32(actor + kVelocity + 8, Read32(jump));
    Write32(actor + kMoveBits, Read32(actor + kMoveBits) | kJumpStarted);
    CallThiscall(ctx, 0x1355b6, actor_set_movement_mode, actor, 2u, 0u);
    return true;
}

// A side step of B0 along the perpendicular Q, first to the one side, then to the other:
// the eye line to T from beside the eye, the step and the forward probe from its end clear.
bool SideStep(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, l = actor + kLocation, w = Local(ctx, kMoveDir), q = Local(ctx, kSide);
    const uint32_t a = Local(ctx, kEyeOffset), b = Local(ctx, kSideStep), start = Local(ctx, kStart);
    const uint32_t side = Local(ctx, kSideDistance);
    Set3(q, F(w + 4), F(kTurn) * F(w), 0.0);
    StoreF(side, ReadF64(kSideBase) + F(actor + kRadius) * ReadF64(kSideRadius));
    if (TargetSeen(ctx, 0x135647) == 0) StoreF(side, F(side) + F(actor + kRadius));
    constexpr double kSides[] = {1.0, -1.0};
    for (const double g : kSides) {
        Scale3(a, q, F(kEyeSide) * F(actor + kRadius) * g);
        Scale3(b, q, F(side) * g);
        Add3(start, Local(ctx, kEye), a);
        if (TraceBetween(ctx, 0x135735, actor + kDestination, start) != 0 && TraceAlong(ctx, 0x135799, l, b) != 0) {
            Add3(start, l, b);
            if (TraceAlong(ctx, 0x135805, start, Local(ctx, kForward)) != 0) {
                Add3(actor + kDestination, l, b);
                return true;
            }
        }
        YieldCheck(ctx);
    }
    return false;
}

// Modes other than 1: H up, then H down, skipping the direction the escape of modes 3 and
// 4 tried (F), each with the forward probe from its end.
bool VerticalFallback(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, l = actor + kLocation, u = Local(ctx, kFallback), start = Local(ctx, kStart);
    const int32_t tried = S32(Read32(Local(ctx, kSideFlag)));
    constexpr int32_t kSigns[] = {1, -1};
    for (const int32_t sign : kSigns) {
        if (sign == tried) continue;
        Set3(u, 0.0, 0.0, F(actor + kHeight) * sign);
        if (TraceAlong(ctx, 0x13589d, l, u) != 0) {
            Add3(start, l, u);
            if (TraceAlong(ctx, 0x1358f5, start, Local(ctx, kForward)) != 0) {
                const uint32_t t = actor + kDestination;
                Write32(t, Read32(l));
                Write32(t + 4, Read32(l + 4));
                StoreF(t + 8, F(l + 8) + F(actor + kHeight) * sign);
                return true;
            }
        }
        YieldCheck(ctx);
    }
    return false;
}

uint32_t FindDetour(GuestContext* ctx) {
    const uint32_t actor = ctx->esi, l = actor + kLocation, t = actor + kDestination;
    if (Read8(actor + kMode) == 2) return 0;
    const uint32_t eye = Local(ctx, kEye), d = Local(ctx, kDelta), n = Local(ctx, kDirection);
    const uint32_t distance = Local(ctx, kDistance);
    Write32(eye, Read32(l));
    Write32(eye + 4, Read32(l + 4));
    StoreF(eye + 8, F(l + 8) + F(actor + kEyeHeight));
    CheckResultInit(Local(ctx, kCheck));
    for (uint32_t c = 0; c < 12; c += 4) StoreF(d + c, F(t + c) - F(l + c));
    StoreF(distance, SquareRoot(ctx, F(d) * F(d) + F(d + 4) * F(d + 4), 0x135061));
    const double s = F(kOne) / F(distance);
    Set3(n, F(d) * s, F(d + 4) * s, F(kZero) * s);
    CopyWords(Local(ctx, kMoveDir), n, 3);
    Scale3(Local(ctx, kForward), n, F(kForwardLength));
    Write32(Local(ctx, kSideFlag), 0);
    if (F(distance) < F(actor + kRadius)) return 0;
    const uint8_t mode = Read8(actor + kMode);
    if (mode == 3 || mode == 4) {
        if (VerticalEscape(ctx)) return 1;
    } else if (mode == 1) {
        if (Jump(ctx)) return 1;
        if (F(d + 8) > F(kGiveUpRise)) return 0;
    }
    if (SideStep(ctx)) return 1;
    if (Read8(actor + kMode) != 1 && VerticalFallback(ctx)) return 1;
    return 0;
}
}  // namespace
}  // namespace guest

// this-call, plain ret: eax = 1 when the target point T (+1180) was moved to a reachable
// point above, below or beside the actor, or a jump was started (movement mode 2), else 0
// with T unchanged. Mode 2 returns 0 at once; a target within the radius gives 0 before
// any trace. esi = the actor.
GUEST_FUNCTION(0x134fb0, actor_find_detour_point_134fb0) {
    GuardFrameEnter(ctx, kDetourHandler, kDetourLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->eax = FindDetour(ctx);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// Begins inside an instruction of the mode-1 re-check; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x1354b9, actor_find_detour_point_134fb0_1354b9);
GUEST_RETHROW_FUNCLET(0x135923, actor_find_detour_point_134fb0_rethrow_funclet, -0xf4, -0xf0, eax, ecx, 0x135940);
GUEST_UNWIND_FUNCLET(0x135940, actor_find_detour_point_134fb0_unwind_funclet, 0x259254);

// ---- steering toward a point ----

namespace guest {
namespace {
constexpr uint32_t kSteerHandler = 0x1a4be0;
constexpr uint32_t kLogDevice = 0x2c2efc, kWrongModeText = 0x2592e0;
constexpr uint32_t kArrivalMargin = 0x2592d8, kBandFloor = 0x24ea70, kElevationFactor = 0x2592d0 /* f64 */,
                   kElevationBase = 0x2592c8 /* f64 */, kSteerGate = 0x2311d0 /* f64 */,
                   kContactFactor = 0x245018 /* f64 */, kBrakeSpeed = 0x23e390, kBrakeFactor = 0x245730 /* f64 */,
                   kBrakeDistanceFactor = 0x24ed38 /* f64 */, kOnceFactor = 0x2311c8 /* f64 */,
                   kLimitNumerator = 0x24eaf0;
// The frame, by distance below ebp: dist, s, h, the funclets' copy and catch slots at
// [ebp-0x28] and [ebp-0x2c] (left free), D, d, the rotation copy, the brake vector and the
// subtraction's copy.
constexpr uint32_t kSteerDist = 0x14, kSteerSpeed = 0x18, kHeading = 0x24, kSteerDelta = 0x38, kWanted = 0x44,
                   kRotationCopy = 0x50, kBrake = 0x5c, kBrakeCopy = 0x68;
constexpr uint32_t kSteerLocals = 0x68 - 0xc;

uint32_t SteerToPoint(GuestContext* ctx, uint32_t actor, uint32_t point) {
    const uint32_t d = Local(ctx, kSteerDelta), wanted = Local(ctx, kWanted), heading = Local(ctx, kHeading);
    const uint32_t dist = Local(ctx, kSteerDist), speed = Local(ctx, kSteerSpeed), v1 = actor + kVelocity,
                   v2 = actor + kAcceleration;
    for (uint32_t c = 0; c < 12; c += 4) StoreF(d + c, F(point + c) - F(actor + kLocation + c));
    if (Read8(actor + kMode) != 4) {
        CallThiscall(ctx, 0x135c5b, output_device_log, Read32(kLogDevice), kWrongModeText);
        return 1;
    }
    const uint32_t x = Read32(actor + kMoveTarget);
    if (x != 0) {
        ClassGetInline(ctx, kActor1304, 0x135c8d, 0x135c99);
        CallThiscall(ctx, 0x135ca8, class_is_a, x, ctx->eax);
        if (ctx->eax != 0 && Touches(actor, x)) CallThiscall(ctx, 0x135d2e, send_event_n448710, x, actor);
    }
    // Arrived within the horizontal band and the vertical one (H, at least K4).
    const double r = F(actor + kRadius), h = F(actor + kHeight);
    const double band = F(kBandFloor) < h ? h : F(kBandFloor);
    if (F(kArrivalMargin) + r * r > F(d) * F(d) + F(d + 4) * F(d + 4) && AbsBelowZero(F(d + 8)) < band) {
        Zero3(v2);
        return 1;
    }
    StoreF(dist, SquareRoot(ctx, SquaredLength(d), 0x135e0c));
    if ((Read32(actor + kMoveBits) & kDirectSteering) != 0) {
        if (F(dist) > F(kZero)) {
            Scale3(wanted, d, F(kOne) / F(dist));
        } else {
            CopyWords(wanted, d, 3);
        }
    } else {
        // The direction of the rotation whose pitch is the elevation of D.
        Push(ctx, F32Word(F(d + 8) / F(dist)));
        Call(ctx, 0x135e9a, math_acos);
        ctx->esp += 4;
        St(ctx, 0) = ReadF64(kElevationBase) - St(ctx, 0) * ReadF64(kElevationFactor);
        Call(ctx, 0x135eb0, crt_ftol);
        const uint32_t rotation = Local(ctx, kRotationCopy);
        Write32(rotation, ctx->eax);
        Write32(rotation + 4, Read32(actor + kRotation + 4));
        Write32(rotation + 8, Read32(actor + kRotation + 8));
        CallThiscall(ctx, 0x135ed4, coords48_from_rotator, rotation, wanted);
    }
    StoreF(speed, SquareRoot(ctx, SquaredLength(v1), 0x135f2d));
    if (F(speed) == F(kZero)) {
        CopyWords(heading, wanted, 3);
    } else {
        Scale3(heading, v1, F(kOne) / F(speed));
    }
    // The steering term A = +1228 x (2d - h), kept at +2536 too.
    const double gain = F(actor + kGain);
    for (uint32_t c = 0; c < 12; c += 4) {
        const double a = ((F(wanted + c) - F(heading + c)) + F(wanted + c)) * gain;
        StoreF(v2 + c, a);
        StoreF(actor + actor2556::kTargetOffset + c, a);
    }
    if (F(actor + kMoveTimer) < ReadF64(kSteerGate)) {
        Zero3(v2);
        return 1;
    }
    if (x != 0) {
        Call(ctx, 0x135ff5, class_get_actor2148_b);
        CallThiscall(ctx, 0x135fff, class_is_a, x, ctx->eax);
        if (ctx->eax != 0) {
            const double reach =
                (F(x + kRadius) + F(actor + kRadius)) + F(actor + kContactMargin) * ReadF64(kContactFactor);
            return reach > F(dist) ? 1 : 0;
        }
    }
    const double s = F(speed);
    if ((Read32(actor + kMoveBits) & kDirectSteering) != 0 && s > F(kBrakeSpeed)) {
        // The brake against the heading's deviation: V2 -= k x (h - d).
        const double k = (F(kOne) - Dot(heading, wanted)) * s * ReadF64(kBrakeFactor);
        const uint32_t brake = Local(ctx, kBrake);
        for (uint32_t c = 0; c < 12; c += 4) StoreF(brake + c, (F(heading + c) - F(wanted + c)) * k);
        CallThiscall(ctx, 0x1360a9, vector3_sub_assign, v2, Local(ctx, kBrakeCopy), brake);
    }
    if (F(actor + kBrakeDistance) * s * ReadF64(kBrakeDistanceFactor) <= F(dist) ||
        S32(Read32(actor + kStateValue)) > 2)
        return 0;
    if ((Read32(actor + kMoveBits) & kSlowedOnce) == 0) {
        Write32(actor + kMoveBits, Read32(actor + kMoveBits) | kSlowedOnce);
        StoreF(actor + kSpeedFactor, F(actor + kSpeedFactor) * ReadF64(kOnceFactor));
    }
    if (s > F(kZero)) {
        CallCdecl(ctx, 0x136132, float_min, Read32(actor + kSpeedFactor), F32Word(F(kLimitNumerator) / s));
        StoreF(actor + kSpeedFactor, FpuPop(ctx));
    }
    return (Read32(actor + kMoveBits) & kDirectSteering) != 0 ? 0 : 1;
}
}  // namespace
}  // namespace guest

// this-call (destination P), ret 4: eax = 1 when the actor counts as arrived, 0 while it
// must keep moving. Only movement mode 4 steers: V2 (+708) becomes the steering term
// toward P (kept at +2536 too), zero on arrival or below the +1168 gate; any other mode
// logs the fixed text and gives 1. esi = the actor.
GUEST_FUNCTION(0x135c00, actor2556_steer_to_point) {
    GuardFrameEnter(ctx, kSteerHandler, kSteerLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->eax = SteerToPoint(ctx, ctx->esi, Read32(ctx->ebp + 8));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// ---- the move step toward a point ----

namespace guest {
namespace {
constexpr uint32_t kStepName = 0x259328;
constexpr uint32_t kDefaultGravityFactor = 0x24ea78 /* f64 */, kClimbMargin = 0x23e390, kAcceptMargin = 0x23e8a4,
                   kCorrectionFactor = 0x247548, kBrakeStepFactor = 0x24ed38 /* f64 */, kSlowFactor = 0x22f334,
                   kCapNumerator = 0x24eaf0;
constexpr uint32_t kDefaultsExpression = 0x229bfc, kDefaultsFile = 0x229c20, kDefaultsLine = 491;
// The frame, by distance below ebp: the funclets' slots at [ebp-0x18] and [ebp-0x14] (left
// free), D, dist, a, U, N, An, E, the correction and the subtraction's copy.
constexpr uint32_t kStepDelta = 0x24, kStepDist = 0x28, kStepSpeed = 0x2c, kStepDir = 0x38, kStepUnit = 0x44,
                   kStepHeading = 0x50, kStepDeviation = 0x5c, kStepCorrection = 0x68, kStepCopy = 0x74;
constexpr uint32_t kStepLocals = 0x74 - 0xc;

// Mode 2: V2 along the horizontal part of D when the +540 object's gravity term exceeds its
// class default's scaled one (else 0 with nothing changed); 1 when V1 falls and the point
// lies more than the climb margin above. The defaults' assertion returns and goes on.
uint32_t StepInMode2(GuestContext* ctx, uint32_t actor, uint32_t point) {
    const uint32_t zone = Read32(actor + kZone), zone_class = Read32(zone + kClass);
    CallThiscall(ctx, 0x136249, VirtualTarget(zone_class, kDefaultsCheckSlot), zone_class);
    if (ctx->eax != Read32(zone_class + kClassDefaultsCheck))
        CallCdecl(ctx, 0x136265, guest_assert_fail, kDefaultsExpression, kDefaultsFile, kDefaultsLine);
    const double default_gravity = F(Read32(zone_class + kClassDefaults) + kGravity);
    if (!(F(zone + kGravity) > default_gravity * ReadF64(kDefaultGravityFactor))) return 0;
    const uint32_t d = Local(ctx, kStepDelta), unit = Local(ctx, kStepUnit);
    Write32(d + 8, 0);
    CallThiscall(ctx, 0x1362b7, vector3_length_normalize, d, unit);
    Scale3(actor + kAcceleration, unit, F(actor + kGain));
    return F(actor + kVelocity + 8) < F(kZero) && F(point + 8) > F(actor + kLocation + 8) + F(kClimbMargin) ? 1 : 0;
}
}  // namespace

// Entry 1 (0x1366e6) is the speed factor's cap of the braking step: esi = the actor, edi = M
// (1 for a facing move, else 0), the frame's a at [ebp-0x2c] above zero, the FPU stack
// empty, the stack as the body holds it there (its named host frame open, which the tail
// closes); it caps +1204 at K / a and returns M.
static void actor2556_step_toward_point_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto cap;
    HostNamedFrameEnter(ctx, kStepName, kStepLocals);
    ctx->esi = ctx->ecx;
    {
        const uint32_t actor = ctx->esi, point = Read32(ctx->ebp + 8), accept = Read32(ctx->ebp + 12);
        const uint32_t d = Local(ctx, kStepDelta), dist = Local(ctx, kStepDist), u = Local(ctx, kStepDir);
        const uint32_t a = Local(ctx, kStepSpeed), v1 = actor + kVelocity, v2 = actor + kAcceleration;
        const uint32_t facing_flag = (Read8(actor + actor2556::kMoveFlags) & actor2556::kMoveMayBackUp) != 0
                                         ? 1
                                         : Read32(ctx->ebp + 16);
        for (uint32_t c = 0; c < 12; c += 4) StoreF(d + c, F(point + c) - F(actor + kLocation + c));
        const uint8_t mode = Read8(actor + kMode);
        if (mode == 2) {
            ctx->eax = StepInMode2(ctx, actor, point);
            goto leave;
        }
        if (mode == 1) Write32(d + 8, 0);
        const uint32_t x = Read32(actor + kMoveTarget);
        if (x != 0) {
            ClassGetInline(ctx, kActor1304, 0x13635d, 0x136369);
            if (ClassChainHolds(ctx, Read32(x + kClass), ctx->eax) && Touches(actor, x))
                CallThiscall(ctx, 0x1363ec, send_event_n448710, x, actor);
        }
        StoreF(dist, SquareRoot(ctx, SquaredLength(d), 0x136432));
        const uint8_t facing_mode = Read8(actor + kMode);
        ctx->edi = facing_flag == 1 || ((Read32(actor + kMoveBits) & kDirectSteering) == 0 &&
                                        (facing_mode == 3 || facing_mode == 4))
                       ? 1
                       : 0;
        // The acceptance: the argument squared as a 32-bit product, or R^2 + K truncated.
        uint32_t acceptance = accept * accept;
        if (accept == 0) {
            FpuPush(ctx, F(actor + kRadius) * F(actor + kRadius) + F(kAcceptMargin));
            Call(ctx, 0x1364a5, crt_ftol);
            acceptance = ctx->eax;
        }
        if (static_cast<double>(S32(acceptance)) > F(d) * F(d) + F(d + 4) * F(d + 4) &&
            AbsBelowZero(F(d + 8)) < F(actor + kHeight)) {
            Zero3(v2);
            ctx->eax = 1;
            goto leave;
        }
        if (ctx->edi == 1) {
            CallThiscall(ctx, 0x136525, coords48_from_rotator, actor + kRotation, u);
            if ((Read8(actor + actor2556::kMoveFlags) & actor2556::kMoveMayBackUp) != 0 && Dot(u, d) < F(kZero))
                for (uint32_t c = 0; c < 12; c += 4) Write32(u + c, Read32(u + c) ^ 0x80000000u);  // backing up
        } else if (F(dist) <= F(kZero)) {
            CopyWords(u, d, 3);
        } else {
            Scale3(u, d, F(kOne) / F(dist));
        }
        Scale3(v2, u, F(actor + kGain));
        if (F(actor + kMoveTimer) < F(kZero)) {
            Zero3(v2);
            ctx->eax = 1;
            goto leave;
        }
        StoreF(a, SquareRoot(ctx, SquaredLength(v1), 0x1365c8));
        if (ctx->edi == 0 && F(a) > F(kClimbMargin)) {
            // V2 corrected by V1's deviation from U: V2 -= (An - U) x s.
            const uint32_t an = Local(ctx, kStepHeading), e = Local(ctx, kStepDeviation),
                           correction = Local(ctx, kStepCorrection);
            Scale3(an, v1, F(kOne) / F(a));
            for (uint32_t c = 0; c < 12; c += 4) StoreF(e + c, F(an + c) - F(u + c));
            const double s = (F(kOne) - Dot(an, u)) * F(a) * F(kCorrectionFactor);
            Scale3(correction, e, s);
            CallThiscall(ctx, 0x136697, vector3_sub_assign, v2, Local(ctx, kStepCopy), correction);
        }
        // Braking within the distance +1132 x a x K, for the kinds 2 and up to 1.
        const int32_t kind = S32(Read32(actor + kStateValue));
        if (!(F(actor + kBrakeDistance) * F(a) * ReadF64(kBrakeStepFactor) > F(dist) && (kind == 2 || kind <= 1))) {
            ctx->eax = 0;
            goto leave;
        }
        if ((Read32(actor + kMoveBits) & kSlowedOnce) == 0) {
            Write32(actor + kMoveBits, Read32(actor + kMoveBits) | kSlowedOnce);
            StoreF(actor + kSpeedFactor, F(actor + kSpeedFactor) * F(kSlowFactor));
        }
        if (!(F(a) > F(kZero))) goto capped;
    }
cap:  // 0x1366e6
    CallCdecl(ctx, 0x1366fd, float_min, Read32(ctx->esi + kSpeedFactor),
              F32Word(F(kCapNumerator) / F(Local(ctx, kStepSpeed))));
    StoreF(ctx->esi + kSpeedFactor, FpuPop(ctx));
capped:
    ctx->eax = ctx->edi == 1 ? 1 : 0;
leave:
    HostNamedFrameLeave(ctx);
    return Ret(ctx, 12);
}
}  // namespace guest

// this-call (target point, i32 acceptance distance or 0, i32 facing flag), ret 12: one step
// toward the point (virtual slot 49's form). eax = 1 when the actor arrived, the move timer
// ran out, mode 2's fall toward a higher point holds, or a facing move is braking; else 0.
// V2 (+708) is the step's vector: along the facing or toward the point, times +1228.
GUEST_FUNCTION(0x136190, actor2556_step_toward_point) { guest::actor2556_step_toward_point_body(ctx, 0); }
GUEST_ENTRY(0x1366e6, actor2556_step_toward_point_1366e6) { guest::actor2556_step_toward_point_body(ctx, 1); }

// ---- facing and the turned perception test ----

namespace guest {
namespace {
constexpr uint32_t kFacingName = 0x25934c, kTurnedName = 0x259380;
constexpr uint32_t kBackFactor = 0x23120c;
// The facing test's frame: D at [ebp-0x24] and the facing F at [ebp-0x30], below the
// funclets' slots; the perception test's: the saved rotation at [ebp-0x24].
constexpr uint32_t kFacingDelta = 0x24, kFacing = 0x30, kFacingLocals = 0x30 - 0xc;
constexpr uint32_t kSavedRotation = 0x24, kTurnedLocals = 0x24 - 0xc;
constexpr uint32_t kElementEntries = 40, kElementIndex = 80, kElementSlot = 16, kElementOffsets = 48;

uint32_t IsFacingPoint(GuestContext* ctx, uint32_t actor, uint32_t point, uint32_t angle) {
    if (Read8(actor + kMode) == 10) return 1;
    const uint32_t d = Local(ctx, kFacingDelta), f = Local(ctx, kFacing);
    for (uint32_t c = 0; c < 12; c += 4) StoreF(d + c, F(point + c) - F(actor + kLocation + c));
    if ((Read8(actor + actor2556::kMoveFlags) & actor2556::kMoveMayBackUp) != 0) {
        CallThiscall(ctx, 0x1367e4, coords48_from_rotator, actor + kRotation, f);
        if (Dot(f, d) < F(kZero)) Scale3(d, d, F(kBackFactor));  // behind: the actor backs toward it
    }
    CallThiscall(ctx, 0x136836, vector3_to_rotator, d, actor + kFacingRotation);
    Write32(actor + kFacingYaw, Read32(actor + kFacingYaw) & 0xFFFF);
    if ((Read8(actor + actor2556::kMoveFlags) & actor2556::kMoveKeepPitch) == 0) Write32(actor + kFacingRotation, 0);
    // The yaw difference as a 16-bit angle, folded at half a turn.
    const uint32_t difference = (Read32(actor + kFacingYaw) - Read32(actor + kYaw)) & 0xFFFF;
    const uint32_t q = difference < 0x8000 ? difference : 0x10000 - difference;
    return S32(q) < S32(angle) ? 1 : 0;
}
}  // namespace
}  // namespace guest

// this-call (point, i32 angle), ret 8: +1040..+1048 = the rotation toward the point (the
// yaw's low 16 bits, the pitch 0 unless bit 1 of +2552 keeps it; toward a point behind,
// when bit 0 lets the actor back up, the rotation backing toward it); eax = 1 when the
// actor's yaw is within the angle of it (always in movement mode 10, which writes nothing).
GUEST_FUNCTION(0x136760, actor2556_is_facing_point) {
    HostNamedFrameEnter(ctx, kFacingName, kFacingLocals);
    ctx->esi = ctx->ecx;
    ctx->eax = IsFacingPoint(ctx, ctx->esi, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    HostNamedFrameLeave(ctx);
    return Ret(ctx, 8);
}

// this-call (other actor, i32 flag), ret 8: eax = the perception test of the other actor
// with the actor's yaw turned back by the yaw offset of its current element (the element
// table +788's rotation of the slot that the layout record +784's current entry names; no
// turn without either or for slot 255). The rotation is restored after the test.
GUEST_FUNCTION(0x1368e0, actor2556_check_actor_with_yaw_offset) {
    HostNamedFrameEnter(ctx, kTurnedName, kTurnedLocals);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, saved = Local(ctx, kSavedRotation);
    CopyWords(saved, actor + kRotation, 3);
    const uint32_t table = Read32(actor + kElementTable), record = Read32(actor + kElementRecord);
    if (table != 0 && record != 0) {
        const uint32_t entry = Read32(record + kElementEntries) + 20 * Read32(record + kElementIndex);
        const uint32_t slot = Read8(entry + kElementSlot);
        if (slot != 255)
            Write32(actor + kYaw, Read32(actor + kYaw) - Read32(Read32(table + kElementOffsets) + 12 * slot + 4));
    }
    CallThiscall(ctx, 0x136954, actor_can_see_target, actor, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    CopyWords(actor + kRotation, saved, 3);
    HostNamedFrameLeave(ctx);
    return Ret(ctx, 8);
}
