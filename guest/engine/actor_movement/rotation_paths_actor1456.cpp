// Actor movement: the path spline through control points (point, length table, point at a
// distance), the post-move rotation update with its banking, the rotation at the rotation
// rates, the path-following and owner-following modes, the class of 1,456-byte actors with
// the script native of the finishing move, and the surface-following mode.
//
// Floats are rounded to f32 where the routines store them (fields, locals, values passed by
// value, and values that live across a call); in between they stay at the x87's width. Dot
// products that the routines do not order otherwise add x, y, then z.
// Chosen where the description gives none: the frames; the registers (the surface-following
// mode and the guarded routines keep esi = the actor, the rotation update also keeps it at
// [ebp-0x1c] and ebx = the working pitch); the return addresses, in the order of each
// routine's calls and after the secondary entries that come before them (0xd06c8 in the
// segment point; 0xd07d4 and 0xd0849 in the point at a distance; 0xd0957 and 0xd0997 in the
// length table; 0xd0e0b to 0xd1268 in the rotation update; 0xd1346 to 0xd14cc in the rotation
// at the rates; 0xd20a3 to 0xd2164 in the path mode; 0xd2482 to 0xd26b0 in the owner mode;
// 0xd4e86 and 0xd4eb2 in the native; 0xd5d0a to 0xd6868 in the surface mode); the rethrow
// funclets' slots (ebp-0x18 caught and ebp-0x14 thrown, the value through eax and the address
// through ecx: every guarded frame keeps them free above its locals).
#include "guest/engine/actor_movement/movement_fields.h"
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1c170, rotator_mul_scalar);
GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x1cce0, coords48_from_rotator);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x6a0c0, vector3_is_nearly_zero);
GUEST_EXTERN(0x701f0, actor1392_b_destroy);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0xd0a00, actor_event_4485e4_call);
GUEST_EXTERN(0xd0ca0, actor_turn_angle);
GUEST_EXTERN(0xd1520, actor_update_velocity);
GUEST_EXTERN(0xd29d0, actor_flag40_update_links);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xd2dd0, actor_offset_z_relax_to_default);
GUEST_EXTERN(0xd3310, actor_height_zone_probe);
GUEST_EXTERN(0xd3920, actor_movement_finish_step);
GUEST_EXTERN(0xd4e00, actor1456_destruct);
GUEST_EXTERN(0xd5280, actor_surface_probe_below);

using namespace guest::movement;

namespace guest {
namespace {
constexpr uint32_t kOneWord = 0x3f800000, kMinusOneWord = 0xbf800000;   // 1.0 and -1.0, code immediates

// Actor fields of these routines beyond the shared ones.
constexpr uint32_t kActorFlagByte395 = 395, kActorFlagByte748 = 748, kActorOwnerPlacement = 756;
constexpr uint32_t kActorRotationRate = 1028, kActorDesiredRotation = 1040, kActorSurfaceScale = 1452;
constexpr uint32_t kActorPathPosition = 1956, kActorPathStart = 1960, kActorPathLoopStart = 1964,
                   kActorPathWrapped = 1968;

uint32_t Level(uint32_t actor) { return Read32(actor + kActorLevel); }

// Pushes `count` words of guest memory so that they lie on the stack in memory order: a
// record passed by value.
void PushRecord(GuestContext* ctx, uint32_t record, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) Push(ctx, Read32(record + 4 * i));
}

// Runs the actor's script event named by the global: the function looked up, then the
// actor's event slot with (function, block, 0). The function is passed even when 0.
void SendEvent(GuestContext* ctx, uint32_t actor, uint32_t name_global, uint32_t block, uint32_t find_return,
               uint32_t event_return) {
    CallThiscall(ctx, find_return, object_find_function_checked, actor, Read32(name_global), 0u);
    CallThiscall(ctx, event_return, VirtualTarget(actor, kActorEventSlot), actor, ctx->eax, block, 0u);
}

// The level's move by a zero displacement to the rotation of three words at `rotation`:
// (actor, (0, 0, 0), rotation by value, result, five zeros); the callee pops its 13 words.
void LevelTurn(GuestContext* ctx, uint32_t actor, uint32_t pitch, uint32_t yaw, uint32_t roll, uint32_t result,
               uint32_t ret) {
    const uint32_t level = Level(actor);
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelMoveSlot), level, actor, 0u, 0u, 0u, pitch, yaw, roll, result,
                 0u, 0u, 0u, 0u, 0u);
}

// The level's placement at a point of three words: (actor, point by value, 0, 1).
void PlaceAt(GuestContext* ctx, uint32_t actor, const uint32_t point[3], uint32_t ret) {
    const uint32_t level = Level(actor);
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelPlaceSlot), level, actor, point[0], point[1], point[2], 0u, 1u);
}

// to = v - n (n . v): v without its part along n.
void SetAlongSurface(uint32_t to, uint32_t v, uint32_t n) {
    const double d = Dot(n, v);
    for (uint32_t i = 0; i < 12; i += 4) WriteF32(to + i, static_cast<float>(Float(v + i) - Float(n + i) * d));
}
// st(0) of math_sqrt on the f32 of x, popped.
double SquareRoot(GuestContext* ctx, double x, uint32_t ret) {
    CallCdecl(ctx, ret, math_sqrt, F32Word(x));
    return FpuPop(ctx);
}
void Normalize(GuestContext* ctx, uint32_t vector, uint32_t result, uint32_t ret) {
    CallThiscall(ctx, ret, vector3_length_normalize, vector, result);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Path spline

namespace guest {
namespace {
constexpr uint32_t kSplineOne = 0x22f1d4, kSplineK3 = 0x22f338, kSplineK2 = 0x23d298, kSplineTangent = 0x22f334,
                   kSplineStep = 0x24fd6c, kSplineZero = 0x22a038;
constexpr uint32_t kPointWords = 7, kPointBytes = 4 * kPointWords, kSubSteps = 32;
}  // namespace
}  // namespace guest

// this-call, no arguments, plain ret: eax = this. Location 0, the words after it 0 but
// +20, which becomes 300.0.
GUEST_FUNCTION(0xd0460, spline_control_point_construct) {
    for (uint32_t i = 0; i < kPointBytes; i += 4) Write32(ctx->ecx + i, 0);
    Write32(ctx->ecx + 20, 0x43960000);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
// Decoded from inside the stores; what their bytes do from there is not known.
GUEST_UNTRANSLATED_ENTRY(0xd0486, spline_control_point_construct_d0486);
GUEST_UNTRANSLATED_ENTRY(0xd048b, spline_control_point_construct_d048b);
GUEST_UNTRANSLATED_ENTRY(0xd049e, spline_control_point_construct_d049e);

// cdecl (result, t, P0, P1 by value, T0, T1 by value), eax = the result: the cubic Hermite
// point of the two locations with the two tangents at t. h1, h2 and h3 are rounded to f32.
GUEST_FUNCTION(0xd04b0, spline_hermite_point) {
    const uint32_t result = Arg(ctx, 0), p0 = ctx->esp + 12, p1 = p0 + kPointBytes, t0 = p1 + kPointBytes,
                   t1 = t0 + 12;
    const double t = Float(ctx->esp + 8), t2 = t * t, t3 = t * t2, k3 = Float(kSplineK3) * t2;
    // tree-check f32-rounding-unstored: h1, h2 and h3 are rounded to f32 before they are used
    const double h1 = static_cast<float>(Float(kSplineOne) + ((t3 + t3) - k3));
    // tree-check f32-rounding-unstored: h1, h2 and h3 are rounded to f32 before they are used
    const double h2 = static_cast<float>(k3 - (t3 + t3));
    // tree-check f32-rounding-unstored: h1, h2 and h3 are rounded to f32 before they are used
    const double h3 = static_cast<float>(t + (t3 - Float(kSplineK2) * t2));
    const double h4 = t3 - t2;
    for (uint32_t i = 0; i < 8; i += 4)
        WriteF32(result + i, static_cast<float>(((h1 * Float(p0 + i) + h2 * Float(p1 + i)) + h3 * Float(t0 + i)) +
                                                h4 * Float(t1 + i)));
    WriteF32(result + 8, static_cast<float>(h4 * Float(t1 + 8) +
                                            (h3 * Float(t0 + 8) + (h2 * Float(p1 + 8) + h1 * Float(p0 + 8)))));
    ctx->eax = result;
    return Ret(ctx);
}
// Boundaries inside the arithmetic whose partial results the description does not place,
// and decodes from inside its instructions.
GUEST_UNTRANSLATED_ENTRY(0xd04bf, spline_hermite_point_d04bf);
GUEST_UNTRANSLATED_ENTRY(0xd04e7, spline_hermite_point_d04e7);
GUEST_UNTRANSLATED_ENTRY(0xd04f4, spline_hermite_point_d04f4);
GUEST_UNTRANSLATED_ENTRY(0xd04fc, spline_hermite_point_d04fc);
GUEST_UNTRANSLATED_ENTRY(0xd051e, spline_hermite_point_d051e);
GUEST_UNTRANSLATED_ENTRY(0xd053e, spline_hermite_point_d053e);
GUEST_UNTRANSLATED_ENTRY(0xd054d, spline_hermite_point_d054d);
GUEST_UNTRANSLATED_ENTRY(0xd0564, spline_hermite_point_d0564);
GUEST_UNTRANSLATED_ENTRY(0xd0573, spline_hermite_point_d0573);
GUEST_UNTRANSLATED_ENTRY(0xd058b, spline_hermite_point_d058b);
GUEST_UNTRANSLATED_ENTRY(0xd0596, spline_hermite_point_d0596);

// cdecl (result, t, A, B, C, D by value), eax = the result: the point of the segment B..C at
// t, with the tangents TANGENT x (C - A) and TANGENT x (D - B) rounded to f32.
GUEST_FUNCTION(0xd05e0, curve_point_at) {
    const uint32_t result = Arg(ctx, 0), t = Arg(ctx, 1), a = ctx->esp + 12, b = a + kPointBytes,
                   c = b + kPointBytes, d = c + kPointBytes;
    uint32_t tangents[6];
    for (uint32_t i = 0; i < 3; ++i) {
        tangents[i] = F32Word(Float(kSplineTangent) * (Float(c + 4 * i) - Float(a + 4 * i)));
        tangents[3 + i] = F32Word(Float(kSplineTangent) * (Float(d + 4 * i) - Float(b + 4 * i)));
    }
    for (uint32_t i = 6; i-- > 0;) Push(ctx, tangents[i]);
    PushRecord(ctx, c, kPointWords);
    PushRecord(ctx, b, kPointWords);
    PushArgs(ctx, result, t);
    Call(ctx, 0xd06c8, spline_hermite_point);
    ctx->esp += 4 * 22;
    ctx->eax = result;
    return Ret(ctx);
}
// Decoded from inside an instruction before the tail; its effect is not known.
GUEST_UNTRANSLATED_ENTRY(0xd067a, curve_point_at_d067a);

namespace guest {
namespace {
// curve_point_at with (result, STEP x n, the four points at `points` by value), cdecl.
void SegmentPointAt(GuestContext* ctx, uint32_t result, uint32_t n, uint32_t points, uint32_t ret) {
    const uint32_t t = F32Word(Float(kSplineStep) * static_cast<double>(n));
    for (uint32_t i = 4; i-- > 0;) PushRecord(ctx, points + kPointBytes * i, kPointWords);
    PushArgs(ctx, result, t);
    Call(ctx, ret, curve_point_at);
    ctx->esp += 4 * 30;
}
// The frame of the point at a distance, from esp: the two points, then u.
constexpr uint32_t kDistanceP = 0, kDistanceQ = 12, kDistanceU = 24, kDistanceLocals = 28;
}  // namespace
}  // namespace guest

// cdecl (result, d, A, B, C, D by value, the length table), eax = the result: the point d
// along the segment, straight between the two sub-step ends around it; C's location when d
// lies beyond all 32 lengths. The running sums stay at the x87's width; u crosses the two
// point calls as an f32. A selected sub-step of length 0 divides by zero, as on the guest:
// the point is infinite or not a number.
GUEST_FUNCTION(0xd06f0, spline_segment_point_at_distance) {
    const uint32_t result = Arg(ctx, 0), points = ctx->esp + 12, table = Arg(ctx, 30);
    const double d = Float(ctx->esp + 8);
    double s = Float(kSplineZero), next = 0;
    uint32_t i = 0;
    for (;;) {
        next = s + Float(table + 4 * i);
        if (d <= next) break;
        s = next;
        ++i;
        YieldCheck(ctx);
        if (i >= kSubSteps) {
            CopyWords(result, points + 2 * kPointBytes, 3);
            ctx->eax = result;
            return Ret(ctx);
        }
    }
    ctx->esp -= kDistanceLocals;
    const uint32_t p = ctx->esp + kDistanceP, q = ctx->esp + kDistanceQ, u = ctx->esp + kDistanceU;
    WriteF32(u, static_cast<float>((d - s) / (next - s)));
    SegmentPointAt(ctx, p, i, points, 0xd07d4);
    SegmentPointAt(ctx, q, i + 1, points, 0xd0849);
    for (uint32_t k = 0; k < 12; k += 4)
        WriteF32(result + k, static_cast<float>(Float(p + k) + Float(u) * (Float(q + k) - Float(p + k))));
    ctx->esp += kDistanceLocals;
    ctx->eax = result;
    return Ret(ctx);
}

// cdecl (the table, A, B, C, D by value), no result: table[i] = the straight length of
// sub-step i, from STEP x i to STEP x (i + 1), the sum of squares rounded to f32 for the root.
GUEST_FUNCTION(0xd08c0, spline_segment_length_table) {
    const uint32_t table = Arg(ctx, 0), points = ctx->esp + 8;
    ctx->esp -= 24;
    const uint32_t q = ctx->esp, prev = ctx->esp + 12;
    CopyWords(prev, points + kPointBytes, 3);
    for (uint32_t i = 0; i < kSubSteps; ++i) {
        SegmentPointAt(ctx, q, i + 1, points, 0xd0957);
        const double dx = Float(q) - Float(prev), dy = Float(q + 4) - Float(prev + 4), dz = Float(q + 8) - Float(prev + 8);
        WriteF32(table + 4 * i, static_cast<float>(SquareRoot(ctx, dx * dx + (dy * dy + dz * dz), 0xd0997)));
        CopyWords(prev, q, 3);
        YieldCheck(ctx);
    }
    ctx->esp += 24;
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Post-move rotation update

namespace guest {
namespace {
// Image constants.
constexpr uint32_t kRotationUnit = 0x22f1d4, kSlowSquared = 0x245728, kBankSquared = 0x240330,
                   kRelaxRate = 0x23fc60, kBankRate = 0x22f338, kSideZero = 0x22a038, kBankWrap = 0x24fdc4;
constexpr uint32_t kIdentityFrame = 0x2c51a8, kFrameWords = 12;
constexpr double kBankScale = 28000.0, kBankScaleFloor = 3096.0;   // code immediates

// The frame below the guard's slots and the rethrow's words (ebp-0x18, ebp-0x14).
constexpr uint32_t kUpdateThis = 0x1c, kUpdateR = 0x28, kUpdateRoll = 0x2c, kUpdateScale = 0x30,
                   kUpdateAcceleration = 0x3c, kUpdateSide = 0x48, kUpdateFrame = 0x78, kUpdateFrameCopy = 0xa8,
                   kUpdateHit = 0xd4;
constexpr uint32_t kUpdateLocals = kUpdateHit - 0xc;
static_assert(kUpdateHit - kCheckResultBytes >= kUpdateFrameCopy);
constexpr uint32_t kUpdateStep = 8, kUpdateStartVelocity = 12;

uint32_t At(const GuestContext* ctx, uint32_t local) { return ctx->ebp - local; }
uint32_t UpdateActor(const GuestContext* ctx) { return Read32(ctx->ebp - kUpdateThis); }
double UpdateStep(const GuestContext* ctx) { return Float(ctx->ebp + kUpdateStep); }
// Of two factors, `k1` once the rate times the time step reaches it (an unordered
// comparison keeps the product).
double CappedFactor(double rate_dt) {
    const double k1 = Float(kRotationUnit);
    return k1 <= rate_dt ? k1 : rate_dt;
}

// Entries: 0 the routine; 1 the store of the clamped pitch (0xd0edc, eax = the pitch); 2 the
// comparison of |A|^2 with acc2 (0xd100a, st(0) = the sum); 3 the copy of the identity frame
// (0xd1042, ecx = the count as found); 4 the roll's clearing and the frame's turn (0xd104a);
// 5 the last argument push of the transform (0xd1080, eax = the frame copy, the vector and
// result addresses pushed); 6 the rounding of the positive bank target (0xd10c0, st(0) = the
// scaled side acceleration). Every entry runs on the routine's frame.
void rotation_update_body(GuestContext* ctx, int entry) {
    uint32_t actor = 0, pitch = 0, limit = 0, side_target = 0, low = 0, roll_rate = 0;
    double dt = 0, value = 0;
    switch (entry) {
        case 1: goto pitch_store;
        case 2: goto bank_test;
        case 3: goto frame_copy;
        case 4: goto turn_frame;
        case 5: goto transform_push;
        case 6: goto positive_target;
        default: break;
    }
    GuardFrameEnter(ctx, 0x1a25e0, kUpdateLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    Write32(At(ctx, kUpdateThis), ctx->esi);
    actor = ctx->esi;
    CopyWords(At(ctx, kUpdateR), actor + kActorRotation, 3);
    ctx->ebx = Read32(At(ctx, kUpdateR));

    // Turning, for actors outside actor3428.
    if (IsActor3428(ctx, actor, 0xd0e0b, 0xd0e18)) goto banking;
    dt = UpdateStep(ctx);
    {
        const uint32_t yaw_step =
            // tree-check f32-rounding-unstored: ys = the yaw rate times dt, rounded to a 32-bit float
            FpuToInt32(ctx, static_cast<float>(static_cast<double>(S32(Read32(actor + kActorRotationRate + 4))) * dt));
        Write8(actor + kActorMoveFlags, Read8(actor + kActorMoveFlags) | 0x40);
        Write8(actor + kActorMoveFlags, Read8(actor + kActorMoveFlags) & ~0x20);
        if (Read32(actor + kActorDesiredRotation + 4) != Read32(At(ctx, kUpdateR) + 4)) {
            CallThiscall(ctx, 0xd0e6a, actor_turn_angle, actor, Read32(At(ctx, kUpdateR) + 4),
                         Read32(actor + kActorDesiredRotation + 4), yaw_step);
            Write32(At(ctx, kUpdateR) + 4, ctx->eax);
        }
    }
    if (Read32(actor + kActorDesiredRotation) == Read32(At(ctx, kUpdateR))) goto banking;
    if ((Read8(actor + kActorFlagByte395) & 0x10) != 0) {
        FpuPush(ctx, static_cast<double>(S32(Read32(actor + kActorRotationRate))) * UpdateStep(ctx));
        Call(ctx, 0xd0e9c, crt_ftol);   // towards zero; it pops the product
        CallThiscall(ctx, 0xd0eb3, actor_turn_angle, actor, Read32(At(ctx, kUpdateR)),
                     Read32(actor + kActorDesiredRotation), ctx->eax);
        pitch = ctx->eax;
    } else {
        pitch = Read32(actor + kActorDesiredRotation) & 0xFFFF;
    }
    // Within the pitch rate around level, in signed comparisons.
    limit = Read32(actor + kActorRotationRate);
    if (S32(pitch) < 0x8000) {
        if (S32(pitch) > S32(limit)) pitch = limit;
    } else if (S32(pitch) < S32(0x10000u - limit)) {
        pitch = 0x10000u - limit;
    }
    ctx->eax = pitch;
pitch_store:
    ctx->ebx = ctx->eax;
    Write32(At(ctx, kUpdateR), ctx->eax);

banking:
    actor = UpdateActor(ctx);
    dt = UpdateStep(ctx);
    if (S32(Read32(actor + kActorRotationRate + 8)) <= 0) {
        Write32(At(ctx, kUpdateRoll), 0);
        goto apply;
    }
    if (Read8(actor + kActorMode) == 1 &&
        Dot(actor + kActorVelocity, actor + kActorVelocity) < Float(kSlowSquared))
        goto relax;
    {
        // The acceleration over the step, as f32 components.
        const double per_time = Float(kRotationUnit) / dt;
        const uint32_t a = At(ctx, kUpdateAcceleration);
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(a + i, static_cast<float>((Float(actor + kActorVelocity + i) -
                                                Float(ctx->ebp + kUpdateStartVelocity + i)) *
                                               per_time));
        FpuPush(ctx, Dot(a, a));
    }
bank_test:
    if (FpuPop(ctx) > Float(kBankSquared)) goto bank;

relax:   // the roll back towards level: the lower half towards 0, the upper towards 0x10000
    {
        actor = UpdateActor(ctx);
        const double f = CappedFactor(UpdateStep(ctx) * Float(kRelaxRate));
        const int32_t r = S32(Read32(At(ctx, kUpdateR) + 8));
        value = r < 0x8000 ? r * (Float(kRotationUnit) - f)
                           : r + static_cast<double>(S32(0x10000u - static_cast<uint32_t>(r))) * f;
        // tree-check f32-rounding-unstored: the new value rounded to a 32-bit float, then converted
        Write32(At(ctx, kUpdateRoll), FpuToInt32(ctx, static_cast<float>(value)));
        goto apply;
    }

bank:
    WriteF32(At(ctx, kUpdateScale),
             static_cast<float>(Read8(UpdateActor(ctx) + kActorMode) == 1 ? kBankScaleFloor : kBankScale));
    ctx->ecx = kFrameWords;
frame_copy:
    ctx->esi = kIdentityFrame;
    ctx->edi = At(ctx, kUpdateFrame);
    GuestRepMovs(ctx, 4);
    ctx->esi = UpdateActor(ctx);
turn_frame:
    Write32(At(ctx, kUpdateR) + 8, 0);
    CallThiscall(ctx, 0xd1060, coords48_unrotate_roll_pitch_yaw, At(ctx, kUpdateFrame), At(ctx, kUpdateR));
    CopyWords(At(ctx, kUpdateFrameCopy), At(ctx, kUpdateFrame), kFrameWords);
    PushArgs(ctx, At(ctx, kUpdateAcceleration), At(ctx, kUpdateSide));
    ctx->eax = At(ctx, kUpdateFrameCopy);
transform_push:
    Push(ctx, ctx->eax);
    Call(ctx, 0xd1086, vector3_transform_direction_by_coords48);
    ctx->esp += 12;
    {
        actor = UpdateActor(ctx);
        const double side = Float(At(ctx, kUpdateSide) + 4);
        const double scaled = Float(At(ctx, kUpdateScale)) * (side / Float(actor + kActorMaxAcceleration));
        if (!(side > Float(kSideZero))) {
            // integer() as the positive branch gives it: rounded to a 32-bit float, then converted.
            // tree-check f32-rounding-unstored: t = integer(wrap + s x (side / +1228)), rounded to a 32-bit float
            side_target = FpuToInt32(ctx, static_cast<float>(Float(kBankWrap) + scaled));
            roll_rate = Read32(actor + kActorRotationRate + 8);
            if (S32(side_target) < S32(0x10000u - roll_rate)) side_target = 0x10000u - roll_rate;
            goto bank_target;
        }
        FpuPush(ctx, scaled);
    }
positive_target:
    // tree-check f32-rounding-unstored: t, the product rounded to a 32-bit float and converted
    side_target = FpuToInt32(ctx, static_cast<float>(FpuPop(ctx)));
    roll_rate = Read32(UpdateActor(ctx) + kActorRotationRate + 8);
    if (S32(side_target) > S32(roll_rate)) side_target = roll_rate;
bank_target:
    actor = UpdateActor(ctx);
    // The roll's upper half cleared, then made continuous with the target so that the
    // interpolation runs the short way.
    low = Read32(actor + kActorRotation + 8) & 0xFFFF;
    Write16(actor + kActorRotation + 10, 0);
    Write32(At(ctx, kUpdateR) + 8, side_target);
    if (S32(side_target) <= 0x8000 && S32(low) > 0x8000)
        Write32(actor + kActorRotation + 8, low - 0x10000u);
    else if (S32(side_target) > 0x8000 && S32(low) < 0x8000)
        Write32(actor + kActorRotation + 8, low + 0x10000u);
    {
        const double g = CappedFactor(UpdateStep(ctx) * Float(kBankRate));
        value = S32(side_target) * g + (Float(kRotationUnit) - g) * S32(Read32(actor + kActorRotation + 8));
        // tree-check f32-rounding-unstored: the new value, rounded to a 32-bit float
        Write32(At(ctx, kUpdateRoll), FpuToInt32(ctx, static_cast<float>(value)));
    }

apply:
    actor = UpdateActor(ctx);
    if (ctx->ebx != Read32(actor + kActorRotation) || Read32(At(ctx, kUpdateR) + 4) != Read32(actor + kActorRotation + 4) ||
        Read32(At(ctx, kUpdateRoll)) != Read32(actor + kActorRotation + 8)) {
        CheckResultClear(At(ctx, kUpdateHit));
        LevelTurn(ctx, actor, ctx->ebx, Read32(At(ctx, kUpdateR) + 4), Read32(At(ctx, kUpdateRoll)),
                  At(ctx, kUpdateHit), 0xd1268);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 16);
}
}  // namespace
}  // namespace guest

// this-call (time step, the velocity before the move by value), ret 16.
GUEST_FUNCTION(0xd0db0, actor_rotation_update) { rotation_update_body(ctx, 0); }
GUEST_ENTRY(0xd0edc, actor_rotation_update_d0edc) { rotation_update_body(ctx, 1); }
// Inside an instruction: a push, a rotate and an increment of operands not given, then the
// failure of code marked unreachable.
GUEST_ENTRY(0xd1002, actor_rotation_update_d1002) { Unreachable(ctx, 0xd1002); }
GUEST_ENTRY(0xd100a, actor_rotation_update_d100a) { rotation_update_body(ctx, 2); }
// Inside the load of the copy's count: the copy runs with ecx as found.
GUEST_ENTRY(0xd1042, actor_rotation_update_d1042) { rotation_update_body(ctx, 3); }
// Inside an instruction: the fragments of its neighbours are not given, so it runs from
// where it rejoins, the roll's clearing before the frame is turned.
GUEST_ENTRY(0xd104a, actor_rotation_update_d104a) { rotation_update_body(ctx, 4); }
GUEST_ENTRY(0xd1080, actor_rotation_update_d1080) { rotation_update_body(ctx, 5); }
GUEST_ENTRY(0xd10c0, actor_rotation_update_d10c0) { rotation_update_body(ctx, 6); }
GUEST_RETHROW_FUNCLET(0xd12a1, actor_rotation_update_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd12b5, actor_rotation_update_unwind_funclet, 0x24fd94);

// ---------------------------------------------------------------------------
// Rotation at the rotation rates

namespace guest {
namespace {
constexpr uint32_t kRateStep = 0x24, kRateWorking = 0x30, kRateHit = kRateWorking + kCheckResultBytes;
constexpr uint32_t kRateLocals = kRateHit - 0xc;
constexpr uint32_t kProbeName = 325;

bool AtDesiredRotation(uint32_t actor) {
    for (uint32_t i = 0; i < 12; i += 4)
        if (Read32(actor + kActorRotation + i) != Read32(actor + kActorDesiredRotation + i)) return false;
    return true;
}
bool TurnsTowardsDesired(uint32_t actor) { return (Read32(actor + kActorMoveFlags) & 0x40) != 0; }
}  // namespace
}  // namespace guest

// this-call (time step), ret 4: each angle turned by its rate times the step as the turn
// flags say (yaw, pitch, then roll), the new rotation given through the level's move, and the
// event of 0x4485e4 when a turn towards the desired rotation has reached it.
GUEST_FUNCTION(0xd12e0, actor_rotate_at_rate) {
    GuardFrameEnter(ctx, 0x1a25f0, kRateLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, step = ctx->ebp - kRateStep, working = ctx->ebp - kRateWorking;
    const uint32_t flags = Read32(actor + kActorMoveFlags);
    if ((flags & 0x60) != 0 && !((flags & 0x40) != 0 && AtDesiredRotation(actor))) {
        CopyWords(working, actor + kActorRotation, 3);
        CallThiscall(ctx, 0xd1346, rotator_mul_scalar, actor + kActorRotationRate, step, Read32(ctx->ebp + 8));
        struct Component {
            uint32_t offset, ret;
        };
        for (const Component& c : {Component{4, 0xd138a}, Component{0, 0xd13c6}, Component{8, 0xd1402}}) {
            const uint32_t by = Read32(step + c.offset), desired = Read32(actor + kActorDesiredRotation + c.offset);
            if (by == 0 || (TurnsTowardsDesired(actor) && desired == Read32(working + c.offset))) continue;
            CallThiscall(ctx, c.ret, actor_turn_angle, actor, Read32(working + c.offset), desired, by);
            Write32(working + c.offset, ctx->eax);
        }
        bool turned = false;
        for (uint32_t i = 0; i < 12; i += 4) turned = turned || Read32(working + i) != Read32(actor + kActorRotation + i);
        if (turned) {
            const uint32_t hit = ctx->ebp - kRateHit;
            CheckResultClear(hit);
            LevelTurn(ctx, actor, Read32(working), Read32(working + 4), Read32(working + 8), hit, 0xd148e);
        }
        if (TurnsTowardsDesired(actor) && AtDesiredRotation(actor)) {
            CallThiscall(ctx, 0xd14bd, object_is_probing, actor, kProbeName);
            if (ctx->eax != 0) CallThiscall(ctx, 0xd14cc, actor_event_4485e4_call, actor);
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xd14ef, actor_rotate_at_rate_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd1503, actor_rotate_at_rate_unwind_funclet, 0x24fdc8);

// ---------------------------------------------------------------------------
// Path following

namespace guest {
namespace {
// Path nodes are actors; their control point is the record at +1424.
constexpr uint32_t kNodeNext = 1392, kNodePrevious = 1396, kNodeWrappedPrevious = 1400, kNodePoint = 1424,
                   kNodeSpeed = 1444, kNodeStart = 1448, kNodeEnd = 1452;
constexpr uint32_t kPathZero = 0x22a038;
// The frame below the guard's slots: the target, then the length table.
constexpr uint32_t kPathTarget = 0x24, kPathTable = kPathTarget + 4 * kSubSteps, kPathLocals = kPathTable - 0xc;

uint32_t Next(uint32_t node) { return Read32(node + kNodeNext); }
bool Covers(uint32_t node, double position) {
    return Float(node + kNodeStart) <= position && position < Float(node + kNodeEnd);
}
// The walks over the ring from the start node: the node whose segment covers the position,
// or 0 when the stop rule ends the walk (once the loop start's successor has been reached, a
// node whose wrapped previous node is the last node).
// Each step depends only on the node and on whether that successor has been reached, so a
// walk that comes back to a node in the same state goes round for ever (path data with a gap,
// segments of length 0 or a position past every segment, and no node to stop at). Such a
// walk ends as the stop rule ends it; a walk that ends never repeats a state and is not
// changed. The state is checked against one kept at steps 1, 2, 4, 8, ... (Brent's cycle
// test), so no walk runs more than a few times the length of its ring.
uint32_t CoveringNode(GuestContext* ctx, uint32_t start, uint32_t loop, uint32_t last, double position) {
    bool seen = false, kept_seen = false;
    uint32_t kept = start, power = 1, since_kept = 0;
    for (uint32_t node = start;;) {
        if (Covers(node, position)) return node;
        const uint32_t next = Next(node);
        if (Read32(next + kNodePrevious) == loop) seen = true;
        if (seen && Read32(next + kNodeWrappedPrevious) == last) return 0;
        node = next;
        YieldCheck(ctx);
        if (node == kept && seen == kept_seen) return 0;
        if (++since_kept == power) {
            kept = node;
            kept_seen = seen;
            power *= 2;
            since_kept = 0;
        }
    }
}
}  // namespace
}  // namespace guest

// this-call (time step, a word not read), ret 8: the position +1956 advances at the speed
// interpolated along its segment, wraps from the end of the ring to the loop start's segment,
// and the actor is placed where the spline through the nodes lies at that position.
GUEST_FUNCTION(0xd1e40, movement_mode_routine_path_follow) {
    GuardFrameEnter(ctx, 0x1a2610, kPathLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, position = actor + kActorPathPosition, start = Read32(actor + kActorPathStart);
    for (uint32_t i = 0; i < 12; i += 4) Write32(actor + kActorRotation + i, 0);
    Write32(actor + kActorStateFlags, Read32(actor + kActorStateFlags) & ~0x40u);
    if (start != 0 && Next(start) != start && Next(Next(start)) != start && Next(Next(Next(start))) != start) {
        if (Float(position) <= Float(kPathZero)) Write32(position, 0);
        const uint32_t last = Read32(start + kNodePrevious), loop = Read32(actor + kActorPathLoopStart);
        const double end_position = Float(last + kNodeEnd), restart_position = Float(loop + kNodeStart);
        const uint32_t target = ctx->ebp - kPathTarget, table = ctx->ebp - kPathTable;
        for (uint32_t i = 0; i < 12; i += 4) Write32(target + i, 0);
        if (const uint32_t k = CoveringNode(ctx, start, loop, last, Float(position)); k != 0) {
            const double pos = Float(position), from = Float(k + kNodeStart), speed = Float(k + kNodeSpeed);
            WriteF32(position, static_cast<float>(
                                   pos + Float(ctx->ebp + 8) * (speed + (Float(Next(k) + kNodeSpeed) - speed) *
                                                                            (pos - from) / (Float(k + kNodeEnd) - from))));
        }
        if (!(Float(position) < end_position)) {
            Write8(actor + kActorPathWrapped, 1);
            WriteF32(position, static_cast<float>((Float(position) - end_position) + restart_position));
        }
        if (const uint32_t k = CoveringNode(ctx, start, loop, last, Float(position)); k != 0) {
            const uint32_t distance = F32Word(Float(position) - Float(k + kNodeStart));
            const uint32_t wrapped = Read32(k + kNodeWrappedPrevious);
            const uint32_t prev = Read8(actor + kActorPathWrapped) != 0 && wrapped != 0 ? wrapped
                                                                                        : Read32(k + kNodePrevious);
            const uint32_t points[4] = {prev, k, Next(k), Next(Next(k))};
            for (uint32_t i = 4; i-- > 0;) PushRecord(ctx, points[i] + kNodePoint, kPointWords);
            Push(ctx, table);
            Call(ctx, 0xd20a3, spline_segment_length_table);
            ctx->esp += 4 * 29;
            Push(ctx, table);
            for (uint32_t i = 4; i-- > 0;) PushRecord(ctx, points[i] + kNodePoint, kPointWords);
            PushArgs(ctx, target, distance);
            Call(ctx, 0xd2119, spline_segment_point_at_distance);
            ctx->esp += 4 * 31;
        }
        const uint32_t point[3] = {Read32(target), Read32(target + 4), Read32(target + 8)};
        PlaceAt(ctx, actor, point, 0xd2164);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
// Decoded from inside the copying of the control points; its effect is not known.
GUEST_UNTRANSLATED_ENTRY(0xd2078, movement_mode_routine_path_follow_d2078);
GUEST_RETHROW_FUNCLET(0xd2182, movement_mode_routine_path_follow_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd2196, movement_mode_routine_path_follow_unwind_funclet, 0x24fe2c);

// ---------------------------------------------------------------------------
// Owner following

namespace guest {
namespace {
constexpr uint32_t kOwnerDirection = 0x24, kOwnerRotation = 0x30, kOwnerHit = kOwnerRotation + kCheckResultBytes;
constexpr uint32_t kOwnerLocals = kOwnerHit - 0xc;
constexpr uint32_t kActorFollowDistance = 1020;   // how far behind its owner the actor is placed
constexpr uint32_t kPitchUp = 0x4000;
}  // namespace
}  // namespace guest

// this-call (a time step not read), ret 4: the actor kept at its owner +460: placed only
// (+756 = 1: at an offset, behind the owner or at it), or placed at it and turned.
GUEST_FUNCTION(0xd2410, movement_mode_routine_follow_owner) {
    GuardFrameEnter(ctx, 0x1a2630, kOwnerLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, owner = Read32(actor + kActorOwner);
    if (owner != 0) {
        const uint32_t o = owner + kActorLocation, flags = Read32(actor + kActorFlags);
        const uint32_t rotation = ctx->ebp - kOwnerRotation;
        uint32_t point[3] = {Read32(o), Read32(o + 4), Read32(o + 8)};
        if (Read8(actor + kActorOwnerPlacement) == 1) {
            if ((flags & 0x200000) != 0) {
                for (uint32_t i = 0; i < 3; ++i)
                    point[i] = F32Word(Float(o + 4 * i) + Float(actor + kActorOwnerOffset + 4 * i));
                PlaceAt(ctx, actor, point, 0xd2482);
            } else if ((flags & 0x100000) != 0) {
                const uint32_t direction = ctx->ebp - kOwnerDirection;
                CallThiscall(ctx, 0xd24a4, coords48_from_rotator, owner + kActorRotation, direction);
                const double behind = Float(actor + kActorFollowDistance);
                for (uint32_t i = 0; i < 3; ++i)
                    point[i] = F32Word(Float(o + 4 * i) - Float(direction + 4 * i) * behind);
                PlaceAt(ctx, actor, point, 0xd2518);
            } else {
                YieldCheck(ctx);
                PlaceAt(ctx, actor, point, 0xd2552);
            }
        } else {
            PlaceAt(ctx, actor, point, 0xd2585);
            // The flags are read again: the placement may have run script code that changed them.
            if ((Read32(actor + kActorFlags) & 0x100000) != 0) {
                CopyWords(rotation, owner + kActorRotation, 3);
            } else if ((Read8(actor + kActorFlagByte748) & 0x10) != 0) {
                for (uint32_t i = 0; i < 12; i += 4) Write32(rotation + i, 0);
            } else {
                CallThiscall(ctx, 0xd25d2, vector3_is_nearly_zero, owner + kActorVelocity);
                if (ctx->eax != 0) {
                    Write32(rotation, kPitchUp);
                    Write32(rotation + 4, 0);
                    Write32(rotation + 8, 0);
                } else {
                    const uint32_t away = ctx->ebp - kOwnerDirection;
                    CallCdecl(ctx, 0xd2610, vector3_scalar_mul, away, kMinusOneWord, owner + kActorVelocity);
                    CallThiscall(ctx, 0xd261f, vector3_to_rotator, away, rotation);
                }
            }
            const uint32_t hit = ctx->ebp - kOwnerHit;
            CheckResultClear(hit);
            LevelTurn(ctx, actor, Read32(rotation), Read32(rotation + 4), Read32(rotation + 8), hit, 0xd26b0);
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xd26cc, movement_mode_routine_follow_owner_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd26e0, movement_mode_routine_follow_owner_unwind_funclet, 0x24fe80);

// ---------------------------------------------------------------------------
// Class actor1456 and the finishing-move native

namespace guest {
namespace {
constexpr uint32_t kActor1456Vtable = 0x250068, kActor1456Bytes = 1456, kActor1456Name = 1412;
constexpr ClassRef kActor1392B{0x447f94, 0x72180, 0x74520, 0, kGamePackage};
constexpr ClassRow kActor1456Row{{0x448bd0, 0xd4ee0, 0xd2700, 0, kGamePackage},
                                 kActor1392B,
                                 kRootClass,
                                 kActor1456Bytes,
                                 0,
                                 0x25015a,
                                 0xd4ed0,
                                 kNoStaticConstructor,
                                 0x1a26eb,
                                 0x25012c,
                                 4254};

// The class's constructor, this-call, plain ret: eax = the instance. It has no address of
// its own: its call returns to the internal constructor's last byte.
void actor1456_construct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xd4edd, object_base_construct, ctx->esi);
    const uint32_t o = ctx->esi;
    for (uint32_t offset : {928u, 932u, 936u}) Write32(o + offset, 0);
    Write32(o, kActor1456Vtable);
    for (uint32_t offset = 1424; offset <= 1440; offset += 4) Write32(o + offset, 0);
    Write32(o + 1444, 0x43960000);   // 300.0
    Write32(o + 1448, 0);
    ctx->eax = o;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// The destructor's frame has no frame pointer: -1, handler, chain head, then ecx (this)
// and esi; its try level lies at [esp+0x10]. Its calls return as the actor package's
// destructors' do: +0x30, +0x3c and +0x4b.
constexpr uint32_t kDestructState = 0x10;
}  // namespace
}  // namespace guest

// cdecl (package-name text), plain ret: eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0xd4ee0, class_register_actor1456) { ClassRegisterInline(ctx, kActor1456Row); }
// cdecl, plain ret (or the finishing virtual's return); the class global holds the record.
GUEST_FUNCTION(0xd2700, class_link_actor1456) { ClassLinkInline(ctx, kActor1456Row); }
// cdecl (memory or 0), plain ret.
GUEST_FUNCTION(0xd4ed0, actor1456_internal_construct) { ClassInternalConstruct(ctx, actor1456_construct); }

// this-call, plain ret: the vtable, the conditional destroy (try level 1), the name string
// +1412 (0), then actor1392_b's destructor (-1).
GUEST_FUNCTION(0xd4e00, actor1456_destruct) {
    ctx->eax = Read32(Fs(ctx, 0));
    PushArgs(ctx, 0x1a26d6u, 0xFFFFFFFFu);
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 4, ctx->esi);
    Write32(ctx->esi, kActor1456Vtable);
    SetStack(ctx, kDestructState, 1);
    CallThiscall(ctx, 0xd4e30, object_conditional_destroy, ctx->esi);
    SetStack(ctx, kDestructState, 0);
    CallThiscall(ctx, 0xd4e3c, wide_string_destroy, ctx->esi + kActor1456Name);
    SetStack(ctx, kDestructState, 0xFFFFFFFFu);
    CallThiscall(ctx, 0xd4e4b, actor1392_b_destroy, ctx->esi);
    ctx->ecx = Stack(ctx, 8);
    GuardFrameLeaveNoFpTail(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: eax = this; bit 0 frees the 1,456 bytes.
GUEST_FUNCTION(0xd4dd0, actor1456_scalar_delete) {
    ObjectDeleteBody(ctx, {0xd4dd8, 0xd4dea, kActor1456Bytes, actor1456_destruct});
}

// Script native, this-call (frame, result), ret 8: one vector parameter, the displacement;
// +1012 bit 0x100 is cleared before the finishing move, whose result goes to the result slot.
GUEST_FUNCTION(0xd4e60, actor_movement_finish_step_native) {
    ctx->esp -= 12;   // the vector, written by the parameter's handler
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x18);   // the script frame
    const uint32_t delta = ctx->esp + 8;
    ScriptNativeParameter(ctx, ctx->edi, delta, 0xd4e86);
    ScriptNativeEndParameters(ctx->edi);
    Write32(ctx->esi + kActorMoveFlags, Read32(ctx->esi + kActorMoveFlags) & ~0x100u);
    CallThiscall(ctx, 0xd4eb2, actor_movement_finish_step, ctx->esi, Read32(delta), Read32(delta + 4),
                 Read32(delta + 8));
    Write32(Stack(ctx, 0x1c), ctx->eax);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 8);
}

// ---------------------------------------------------------------------------
// Surface following

namespace guest {
namespace {
// Image constants and the event-name globals.
constexpr uint32_t kSurfaceSpeedShare = 0x24b898, kSurfacePassFloor = 0x23e300;   // f32, f64
constexpr uint32_t kEventFlaggedSurface = 0x44873c, kEventNoSurface = 0x4485f4, kEventSurfaceHit = 0x448624;
constexpr uint32_t kSurfaceFactor = 124;
constexpr uint32_t kMaxPasses = 8;

// The frame, by distance below ebp: every value the steps keep lives here, so that the two
// entries run on it.
constexpr uint32_t kSurfaceR1 = 0x2c, kSurfaceZ = 0x38, kSurfaceU = 0x44, kSurfaceFlagged = 0x50,
                   kSurfaceR2 = 0x7c, kSurfaceR3 = 0xa8, kSurfaceEnd = 0xb4, kSurfaceExtent = 0xc0,
                   kSurfaceBlock = 0xd0, kSurfaceCount = 0xd4, kSurfaceD = 0xe0, kSurfaceW = 0xec,
                   kSurfaceT = 0xf8, kSurfaceUnit = 0x104, kSurfaceV0 = 0x108, kSurfaceSW = 0x10c,
                   kSurfaceS2 = 0x110, kSurfaceLength = 0x114, kSurfaceSavedZ = 0x118, kSurfaceS = 0x11c,
                   kSurfaceS1 = 0x120, kSurfaceLD = 0x124, kSurfaceLV = 0x128, kSurfaceSlide = 0x134;
constexpr uint32_t kSurfaceLocals = kSurfaceSlide;
constexpr uint32_t kSurfaceStep = 8;

double Local(const GuestContext* ctx, uint32_t local) { return Float(ctx->ebp - local); }
void SetLocal(const GuestContext* ctx, uint32_t local, double v) { WriteF32(ctx->ebp - local, static_cast<float>(v)); }
double SurfaceStep(const GuestContext* ctx) { return Float(ctx->ebp + kSurfaceStep); }
bool LineBlocked(uint32_t record) { return Float(record + kCheckTime) < Float(kUnit); }

// Entries: 0 the routine; 1 the store of the new +848 (0xd61e9, st(0) = the value); 2 the
// line check of a move pass (0xd64fa). Both with esi = the actor on the routine's frame.
void surface_follow_body(GuestContext* ctx, int entry) {
    uint32_t actor = 0, surface = 0;
    double dt = 0, s2 = 0, speed = 0;
    if (entry == 1) goto offset_store;
    if (entry == 2) goto line_check;

    FramePointerEnter(ctx, kSurfaceLocals);
    ctx->esi = ctx->ecx;
    actor = ctx->esi;
    CheckResultClear(At(ctx, kSurfaceR1));
    CopyWords(At(ctx, kSurfaceZ), Read32(actor + kActorZone) + kZoneForce, 3);
    CallThiscall(ctx, 0xd5d0a, actor_height_zone_probe, actor, At(ctx, kSurfaceZ), Read32(actor + kActorZone));
    Write32(At(ctx, kSurfaceU), 0);
    Write32(At(ctx, kSurfaceU) + 4, 0);
    Write32(At(ctx, kSurfaceU) + 8, Float(At(ctx, kSurfaceZ) + 8) > Float(kZeroPoint) ? kOneWord : kMinusOneWord);
    ctx->ecx = actor;
    PushArgs(ctx, Read32(actor + kActorStepHeight), At(ctx, kSurfaceFlagged), At(ctx, kSurfaceR1));
    Call(ctx, 0xd5d3c, actor_surface_probe_below);
    ctx->esp += 12;
    surface = ctx->eax;
    if (Read32(At(ctx, kSurfaceFlagged)) != 0) SendEvent(ctx, actor, kEventFlaggedSurface, 0, 0xd5d5a, 0xd5d67);

    // The surface factor; nothing found within the step height is the fall into mode 2.
    if (surface != 0 && Float(surface + kSurfaceFactor) < ReadF64(kNoHitTime)) {
        Write32(At(ctx, kSurfaceS), Read32(surface + kSurfaceFactor));
    } else if (surface == 0 && Float(At(ctx, kSurfaceR1) + kCheckTime) == ReadF64(kNoHitTime)) {
        SendEvent(ctx, actor, kEventNoSurface, 0, 0xd5dc5, 0xd5dd2);
        CallThiscall(ctx, 0xd5de0, actor_set_movement_mode, actor, 2u, 0u);
        FramePointerLeave(ctx);
        return Ret(ctx, 4);
    } else {
        Write32(At(ctx, kSurfaceS), 0);
    }
    CallThiscall(ctx, 0xd5df5, actor_offset_z_relax_to_default, actor, Read32(ctx->ebp + kSurfaceStep));
    CallThiscall(ctx, 0xd5e10, actor_flag40_update_links, actor, Read32(At(ctx, kSurfaceU)),
                 Read32(At(ctx, kSurfaceU) + 4), Read32(At(ctx, kSurfaceU) + 8));

    // The acceleration turned into the surface plane with its length kept.
    SetLocal(ctx, kSurfaceS1, Local(ctx, kSurfaceS) * Float(actor + kActorSurfaceScale));
    {
        const uint32_t a = actor + kActorAcceleration;
        SetLocal(ctx, kSurfaceLength, SquareRoot(ctx, Dot(a, a), 0xd5e4f));
        SetAlongSurface(At(ctx, kSurfaceT), a, At(ctx, kSurfaceR1) + kCheckNormal);
        Normalize(ctx, At(ctx, kSurfaceT), At(ctx, kSurfaceUnit), 0xd5ed3);
        SetScaled(At(ctx, kSurfaceT), At(ctx, kSurfaceUnit), Local(ctx, kSurfaceLength));
    }
    {
        const double s1 = Local(ctx, kSurfaceS1);
        if (s1 < Float(kZeroPoint))
            Write32(At(ctx, kSurfaceS2), 0);
        else if (s1 >= Float(kUnit))
            Write32(At(ctx, kSurfaceS2), kOneWord);
        else
            Write32(At(ctx, kSurfaceS2), Read32(At(ctx, kSurfaceS1)));
    }
    {
        // The plain integration, the speed before the update, and the update.
        const uint32_t v = actor + kActorVelocity, a = actor + kActorAcceleration;
        dt = SurfaceStep(ctx);
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(At(ctx, kSurfaceW) + i, static_cast<float>(Float(At(ctx, kSurfaceT) + i) * dt + Float(v + i)));
        SetLocal(ctx, kSurfaceV0, SquareRoot(ctx, Dot(v, v), 0xd5f5b));
        const uint32_t brake = Dot(v, a) < Float(kZeroPoint) ? 1 : 0;
        Normalize(ctx, At(ctx, kSurfaceT), At(ctx, kSurfaceUnit), 0xd5fa4);
        const uint32_t unit = At(ctx, kSurfaceUnit);
        CallThiscall(ctx, 0xd6027, actor_update_velocity, actor, Read32(unit), Read32(unit + 4), Read32(unit + 8),
                     Read32(ctx->ebp + kSurfaceStep),
                     F32Word(Float(kSurfaceSpeedShare) * Float(actor + kActorMaxSpeed)), Read32(At(ctx, kSurfaceS2)),
                     0u, brake, 0u);
        // The blend of the updated velocity with the plain integration.
        s2 = Local(ctx, kSurfaceS2);
        const double keep = Float(kUnit) - s2;
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(At(ctx, kSurfaceW) + i,
                     static_cast<float>(Float(v + i) * keep + Float(At(ctx, kSurfaceW) + i) * s2));
        SetLocal(ctx, kSurfaceSW, SquareRoot(ctx, Dot(At(ctx, kSurfaceW), At(ctx, kSurfaceW)), 0xd60d4));
    }
    {
        // Onto the surface: the step height along the zone force's z sign.
        const double h = Float(actor + kActorStepHeight), zero = Float(kZeroPoint);
        Write32(At(ctx, kSurfaceSavedZ), Read32(actor + kActorLocation + 8));
        const uint32_t delta[3] = {F32Word(zero * h), F32Word(zero * h), F32Word(Float(At(ctx, kSurfaceU) + 8) * h)};
        LevelMove(ctx, actor, delta, At(ctx, kSurfaceR1), 0xd6190);
    }
    if ((Read8(actor + kActorFlagByte395) & 8) != 0 && (Read8(actor + kActorNoOffsetAdjust) & 1) == 0) {
        Write32(actor + kActorMoveFlags2, Read32(actor + kActorMoveFlags2) | 0x200);
        FpuPush(ctx, (Local(ctx, kSurfaceSavedZ) - Float(actor + kActorLocation + 8)) + Float(actor + kActorOffsetZ));
    offset_store:
        FstpF32(ctx, ctx->esi + kActorOffsetZ);
    }

    // The speed cap: not above the larger of the mode's maximum and the speed before.
    actor = ctx->esi;
    {
        const double sw = Local(ctx, kSurfaceSW), v0 = Local(ctx, kSurfaceV0), max = Float(actor + kActorMaxSpeed);
        if (sw > max && sw > v0) {
            speed = v0 < max ? max : v0;
            Normalize(ctx, At(ctx, kSurfaceW), At(ctx, kSurfaceUnit), 0xd6262);
            SetScaled(At(ctx, kSurfaceW), At(ctx, kSurfaceUnit), speed);
        }
    }
    {
        // The zone force along the surface, after the surface move.
        const double keep = Float(kUnit) - Local(ctx, kSurfaceS2);
        const uint32_t n = At(ctx, kSurfaceR1) + kCheckNormal;
        // G and H are stored nowhere: only the velocity is.
        double g[3], h[3];
        for (uint32_t i = 0; i < 3; ++i) g[i] = Float(At(ctx, kSurfaceZ) + 4 * i) * keep;
        const double ng = Float(n) * g[0] + Float(n + 4) * g[1] + Float(n + 8) * g[2];
        for (uint32_t i = 0; i < 3; ++i) h[i] = g[i] - Float(n + 4 * i) * ng;
        dt = SurfaceStep(ctx);
        for (uint32_t i = 0; i < 3; ++i)
            WriteF32(actor + kActorVelocity + 4 * i, static_cast<float>(Float(At(ctx, kSurfaceW) + 4 * i) + h[i] * dt));
    }

    // The move passes, each sliding the rest of the move and the velocity along what
    // stopped the one before.
    SetScaled(At(ctx, kSurfaceD), actor + kActorVelocity, SurfaceStep(ctx));
    Write32(At(ctx, kSurfaceCount), 0);
pass_head:
    if (!(Dot(At(ctx, kSurfaceD), At(ctx, kSurfaceD)) > ReadF64(kSurfacePassFloor)) ||
        S32(Read32(At(ctx, kSurfaceCount))) >= static_cast<int32_t>(kMaxPasses))
        goto done;
    actor = ctx->esi;
    Write32(At(ctx, kSurfaceExtent), Read32(actor + kActorRadius));
    Write32(At(ctx, kSurfaceExtent) + 4, Read32(actor + kActorRadius));
    Write32(At(ctx, kSurfaceExtent) + 8, Read32(actor + kActorHeight));
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(At(ctx, kSurfaceEnd) + i,
                 static_cast<float>(Float(actor + kActorLocation + i) + Float(At(ctx, kSurfaceD) + i)));
    CheckResultClear(At(ctx, kSurfaceR2));
    CheckResultClear(At(ctx, kSurfaceR3));
    Write32(At(ctx, kSurfaceCount), Read32(At(ctx, kSurfaceCount)) + 1);
line_check:
    actor = ctx->esi;
    {
        const uint32_t e = At(ctx, kSurfaceExtent), r2 = At(ctx, kSurfaceR2), d = At(ctx, kSurfaceD);
        const uint32_t extent[3] = {Read32(e), Read32(e + 4), Read32(e + 8)};
        LevelLineCheck(ctx, actor, actor, r2, At(ctx, kSurfaceEnd), 6, extent, 0xd6533);
        const double t = Float(r2 + kCheckTime);
        const uint32_t delta[3] = {F32Word(Float(d) * t), F32Word(Float(d + 4) * t), F32Word(Float(d + 8) * t)};
        LevelMove(ctx, actor, delta, At(ctx, kSurfaceR3), 0xd65ab);
        if (!LineBlocked(r2)) {
            for (uint32_t i = 0; i < 12; i += 4) Write32(d + i, 0);
        } else {
            const uint32_t n = r2 + kCheckNormal, v = actor + kActorVelocity, q = At(ctx, kSurfaceUnit);
            Normalize(ctx, v, q, 0xd65e5);
            Write32(q + 8, 0);
            // The heading against the surface's horizontal normal (an unordered comparison
            // counts as greater).
            if (Float(n) * Float(q) + Float(n + 4) * Float(q + 4) <= Float(actor + kActorWallCosine)) {
                const uint32_t block = At(ctx, kSurfaceBlock);
                Write32(block, Read32(n));
                Write32(block + 4, Read32(n + 4));
                Write32(block + 8, 0);
                Write32(block + 12, Read32(r2 + kCheckActor));
                SendEvent(ctx, actor, kEventSurfaceHit, block, 0xd6668, 0xd6677);
            }
            SetScaled(d, d, Float(kUnit) - Float(r2 + kCheckTime));
            SetLocal(ctx, kSurfaceLD, SquareRoot(ctx, Dot(d, d), 0xd66e8));
            SetLocal(ctx, kSurfaceLV, SquareRoot(ctx, Dot(v, v), 0xd6720));
            SetAlongSurface(At(ctx, kSurfaceSlide), d, n);
            Normalize(ctx, At(ctx, kSurfaceSlide), q, 0xd67b3);
            SetScaled(d, q, Local(ctx, kSurfaceLD));
            SetAlongSurface(At(ctx, kSurfaceSlide), v, n);
            Normalize(ctx, At(ctx, kSurfaceSlide), q, 0xd6868);
            SetScaled(v, q, Local(ctx, kSurfaceLV));
        }
    }
    YieldCheck(ctx);
    goto pass_head;

done:
    FramePointerLeave(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (time step), ret 4.
GUEST_FUNCTION(0xd5c90, movement_mode_routine_surface_follow) { surface_follow_body(ctx, 0); }
// Both begin with bytes of another instruction, whose effect is not given, then join the
// routine: at the store of the new +848, and at the line check of a move pass.
GUEST_ENTRY(0xd61e9, movement_mode_routine_surface_follow_d61e9) { surface_follow_body(ctx, 1); }
GUEST_ENTRY(0xd64fa, movement_mode_routine_surface_follow_d64fa) { surface_follow_body(ctx, 2); }
