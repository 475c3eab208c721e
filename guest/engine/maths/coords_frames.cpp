// Coordinate frames (origin and three axes), integer rotators and the sine table.
// Every transform rounds to float only at its stores, so the order of operations
// below is the guest's.
#include <utility>

#include "guest/engine/maths/frame_words.h"

namespace guest {
namespace {
constexpr uint32_t kUnitConstant = 0x22f1d4;

inline double F32(uint32_t a) { return ReadF32(a); }
inline float Round(double v) { return static_cast<float>(v); }
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1c0a0, coords48_construct_from_vectors) {
    for (uint32_t i = 0; i < 4; ++i) CopyWords(ctx->ecx + 12 * i, Arg(ctx, i), 3);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 16);
}

GUEST_FUNCTION(0x1c110, rotator_add) {
    uint32_t r = Arg(ctx, 0), o = Arg(ctx, 1);
    for (uint32_t c = 0; c < 12; c += 4) Write32(r + c, Read32(ctx->ecx + c) + Read32(o + c));
    ctx->eax = r;
    return Ret(ctx, 8);
}

GUEST_FUNCTION(0x1c140, rotator_sub) {
    uint32_t r = Arg(ctx, 0), o = Arg(ctx, 1);
    for (uint32_t c = 0; c < 12; c += 4) Write32(r + c, Read32(ctx->ecx + c) - Read32(o + c));
    ctx->eax = r;
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// int -> double, times s, rounded through a float local, then FIST by the control word.
inline uint32_t ScaledAngle(GuestContext* ctx, uint32_t angle, double s) {
    // tree-check f32-rounding-unstored: the product is rounded to float through a float local
    float local = Round(static_cast<double>(S32(angle)) * s);
    return FpuToInt32(ctx, local);
}
}  // namespace
}  // namespace guest

// Converts roll, yaw, pitch in that order, then stores pitch, yaw, roll.
GUEST_FUNCTION(0x1c170, rotator_mul_scalar) {
    uint32_t t = ctx->ecx, r = Arg(ctx, 0);
    double s = ReadF32(ctx->esp + 8);
    uint32_t roll = ScaledAngle(ctx, Read32(t + 8), s);
    uint32_t yaw = ScaledAngle(ctx, Read32(t + 4), s);
    uint32_t pitch = ScaledAngle(ctx, Read32(t), s);
    Write32(r, pitch);
    Write32(r + 4, yaw);
    Write32(r + 8, roll);
    ctx->eax = r;
    return Ret(ctx, 8);
}

// Each of pitch, yaw, roll is stored into this as soon as it is converted; eax holds
// the converted value (the register is not given: eax is taken, as for a result). Entry 1
// (0x1c209) is the store of the converted pitch, taken from eax.
namespace guest {
static void rotator_mul_scalar_assign_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto store_pitch;
    ctx->eax = ScaledAngle(ctx, Read32(ctx->ecx), ReadF32(ctx->esp + 8));
store_pitch:
    Write32(ctx->ecx, ctx->eax);
    ctx->eax = ScaledAngle(ctx, Read32(ctx->ecx + 4), ReadF32(ctx->esp + 8));
    Write32(ctx->ecx + 4, ctx->eax);
    ctx->eax = ScaledAngle(ctx, Read32(ctx->ecx + 8), ReadF32(ctx->esp + 8));
    Write32(ctx->ecx + 8, ctx->eax);
    ctx->eax = Arg(ctx, 0);
    CopyWords(ctx->eax, ctx->ecx, 3);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1c1f0, rotator_mul_scalar_assign) { rotator_mul_scalar_assign_body(ctx, 0); }
GUEST_ENTRY(0x1c209, rotator_mul_scalar_assign_1c209) { rotator_mul_scalar_assign_body(ctx, 1); }
// In the filler before rotator_mul_scalar_assign.
GUEST_ENTRY(0x1c1e1, rotator_mul_scalar_assign_1c1e1) { return TailCall(ctx, rotator_mul_scalar_assign); }
GUEST_ENTRY(0x1c1e2, rotator_mul_scalar_assign_1c1e2) { return TailCall(ctx, rotator_mul_scalar_assign); }

// cdecl (frame, point, result); eax unchanged. The x87 stack before the last two
// additions (entry 1, 0x1c2e3) is st0..st4 = Z.z·dz, Y.z·dz, Y.x·dx + Y.y·dy, r.x,
// Z.x·dx + Z.y·dy; after them and one exchange it holds r.x, r.y, r.z for the three
// stores (entry 2, 0x1c2e9).
namespace guest {
static void vector3_transform_point_by_coords48_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto last_additions;
    if (entry == 2) goto stores;
    {
        uint32_t f = Arg(ctx, 0), p = Arg(ctx, 1);
        double dx = F32(p) - F32(f), dy = F32(p + 4) - F32(f + 4), dz = F32(p + 8) - F32(f + 8);
        FpuPush(ctx, F32(f + 36) * dx + F32(f + 40) * dy);
        FpuPush(ctx, (F32(f + 12) * dx + F32(f + 16) * dy) + F32(f + 20) * dz);
        FpuPush(ctx, F32(f + 24) * dx + F32(f + 28) * dy);
        FpuPush(ctx, F32(f + 32) * dz);
        FpuPush(ctx, F32(f + 44) * dz);
    }
last_additions:
    St(ctx, 4) = St(ctx, 4) + St(ctx, 0);
    FpuPop(ctx);
    St(ctx, 1) = St(ctx, 1) + St(ctx, 0);
    FpuPop(ctx);
    Fxch(ctx);
stores:
    FstpF32(ctx, Stack(ctx, 0xC));
    FstpF32(ctx, Stack(ctx, 0xC) + 4);
    FstpF32(ctx, Stack(ctx, 0xC) + 8);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x1c280, vector3_transform_point_by_coords48) { vector3_transform_point_by_coords48_body(ctx, 0); }
GUEST_ENTRY(0x1c2e3, vector3_transform_point_by_coords48_1c2e3) { vector3_transform_point_by_coords48_body(ctx, 1); }
GUEST_ENTRY(0x1c2e9, vector3_transform_point_by_coords48_1c2e9) { vector3_transform_point_by_coords48_body(ctx, 2); }

// cdecl (frame, vector, result); eax unchanged.
GUEST_FUNCTION(0x1c300, vector3_transform_direction_by_coords48) {
    uint32_t f = Arg(ctx, 0), v = Arg(ctx, 1), r = Arg(ctx, 2);
    double x = F32(v), y = F32(v + 4), z = F32(v + 8);
    float rx = Round((F32(f + 12) * x + F32(f + 16) * y) + F32(f + 20) * z);
    float ry = Round((F32(f + 24) * x + F32(f + 28) * y) + F32(f + 32) * z);
    float rz = Round((F32(f + 36) * x + F32(f + 40) * y) + F32(f + 44) * z);
    WriteF32(r, rx);
    WriteF32(r + 4, ry);
    WriteF32(r + 8, rz);
    return Ret(ctx);
}

// this-call (result, frame), ret 8: this transformed into a 12-byte local, copied to
// result. Entry 1 (0x1c389) starts inside the copy: and al, 0x0c, then the copy. Which of
// the copy's instructions remain after that decode is not given; the whole copy is taken,
// from the load of the result pointer on.
namespace guest {
static void vector3_transform_assign_body(GuestContext* ctx, GuestFunction transform, uint32_t return_address,
                                          int entry) {
    if (entry == 1) goto inside_copy;
    ctx->esp -= 12;
    CallCdecl(ctx, return_address, transform, Stack(ctx, 0x14), ctx->ecx, ctx->esp);
    goto copy;
inside_copy:
    SetLo8(ctx->eax, Lo8(ctx->eax) & 0x0c);
copy:
    ctx->eax = Stack(ctx, 0x10);
    CopyWords(ctx->eax, ctx->esp, 3);
    ctx->esp += 12;
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1c370, vector3_transform_point_by_coords48_assign) {
    vector3_transform_assign_body(ctx, vector3_transform_point_by_coords48, 0x1c383, 0);
}
GUEST_ENTRY(0x1c389, vector3_transform_point_by_coords48_assign_1c389) {
    vector3_transform_assign_body(ctx, vector3_transform_point_by_coords48, 0x1c383, 1);
}
GUEST_FUNCTION(0x1c3b0, vector3_transform_direction_by_coords48_assign) {
    vector3_transform_assign_body(ctx, vector3_transform_direction_by_coords48, 0x1c3c3, 0);
}

// this-call (other), ret 4. esi = this, edi = other, the 12-byte local at [esp+8]
// under the two saved registers. Each vector is transformed and written back before
// the next. Entry 1 (0x1c409) decodes as push esp; and al, 0x18 and then runs the
// rest with esp four bytes lower; entry 2 (0x1c48f) releases the local and returns.
namespace guest {
static void coords48_transform_by_coords48_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto inside_copy;
    if (entry == 2) goto release;
    ctx->esp -= 12;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x18);
    CallCdecl(ctx, 0x1c408, vector3_transform_point_by_coords48, ctx->edi, ctx->esi, ctx->esp + 8);
    goto copy_origin;
inside_copy:
    Push(ctx, ctx->esp);
    SetLo8(ctx->eax, Lo8(ctx->eax) & 0x18);
copy_origin:
    CopyWords(ctx->esi, ctx->esp + 8, 3);
    CallCdecl(ctx, 0x1c42d, vector3_transform_direction_by_coords48, ctx->edi, ctx->esi + 12, ctx->esp + 8);
    CopyWords(ctx->esi + 12, ctx->esp + 8, 3);
    CallCdecl(ctx, 0x1c450, vector3_transform_direction_by_coords48, ctx->edi, ctx->esi + 24, ctx->esp + 8);
    CopyWords(ctx->esi + 24, ctx->esp + 8, 3);
    CallCdecl(ctx, 0x1c473, vector3_transform_direction_by_coords48, ctx->edi, ctx->esi + 36, ctx->esp + 8);
    CopyWords(ctx->esi + 36, ctx->esp + 8, 3);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
release:
    ctx->esp += 12;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x1c3f0, coords48_transform_by_coords48) { coords48_transform_by_coords48_body(ctx, 0); }
GUEST_ENTRY(0x1c409, coords48_transform_by_coords48_1c409) { coords48_transform_by_coords48_body(ctx, 1); }
GUEST_ENTRY(0x1c48f, coords48_transform_by_coords48_1c48f) { coords48_transform_by_coords48_body(ctx, 2); }

namespace guest {
namespace {
enum Axis { kYaw = 4, kPitch = 0, kRoll = 8 };
struct RotationStep {
    Axis axis;
    bool inverse;
    uint32_t return_address;
};
// Builds the step's rotation frame at `frame` from the angle's table words and
// transforms this (esi) by it.
void RotationFrameStep(GuestContext* ctx, uint32_t frame, uint32_t rotator, const RotationStep& step) {
    uint32_t angle = Read32(rotator + step.axis);
    uint32_t s = SineWord(angle), c = CosineWord(angle), ns = s ^ kSignBit;
    if (step.inverse) std::swap(s, ns);  // the transposed frame: -s where s stood and back
    switch (step.axis) {
        case kYaw: WriteRotationFrame(frame, {c, s, 0, ns, c, 0, 0, 0, kOneWord}); break;
        case kPitch: WriteRotationFrame(frame, {c, 0, s, 0, kOneWord, 0, ns, 0, c}); break;
        case kRoll: WriteRotationFrame(frame, {kOneWord, 0, 0, 0, c, ns, 0, s, c}); break;
    }
    CallThiscall(ctx, step.return_address, coords48_transform_by_coords48, ctx->esi, frame);
}

// this-call (rotator), ret 4: three rotation steps on this with a 48-byte local frame
// at entry esp - 48; esi = this and edi = the rotator are saved under it.
void RotateFrame(GuestContext* ctx, const RotationStep (&steps)[3]) {
    ctx->esp -= 48;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x3C);
    for (const RotationStep& step : steps) RotationFrameStep(ctx, ctx->esp + 8, ctx->edi, step);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 48;
}
constexpr RotationStep kRotateSteps[3] = {{kYaw, false, 0x1c5a4}, {kPitch, false, 0x1c69c}, {kRoll, false, 0x1c79b}};
constexpr RotationStep kUnrotateSteps[3] = {{kRoll, true, 0x1c8f4}, {kPitch, true, 0x1c9ec}, {kYaw, true, 0x1caec}};

// this-call (result, rotator), ret 8: the frame copied into a local, turned, and the
// frame at the returned pointer copied to result.
void TurnedCopy(GuestContext* ctx, GuestFunction turn, uint32_t return_address) {
    ctx->esp -= 48;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    CopyWords(ctx->esp + 8, ctx->ecx, 12);
    CallThiscall(ctx, return_address, turn, ctx->esp + 8, Stack(ctx, 0x40));
    uint32_t result = Stack(ctx, 0x3C);
    CopyWords(result, ctx->eax, 12);
    ctx->eax = result;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 48;
}
}  // namespace
}  // namespace guest

// Yaw, then pitch, then roll.
GUEST_FUNCTION(0x1c4a0, coords48_rotate_yaw_pitch_roll) {
    RotateFrame(ctx, kRotateSteps);
    return Ret(ctx, 4);
}
// Inside instructions of the rotation-frame construction; their decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x1c551, coords48_rotate_yaw_pitch_roll_1c551);
GUEST_UNTRANSLATED_ENTRY(0x1c651, coords48_rotate_yaw_pitch_roll_1c651);
GUEST_UNTRANSLATED_ENTRY(0x1c65a, coords48_rotate_yaw_pitch_roll_1c65a);
GUEST_UNTRANSLATED_ENTRY(0x1c71c, coords48_rotate_yaw_pitch_roll_1c71c);
GUEST_UNTRANSLATED_ENTRY(0x1c73e, coords48_rotate_yaw_pitch_roll_1c73e);

GUEST_FUNCTION(0x1c7b0, coords48_rotated_copy) {
    TurnedCopy(ctx, coords48_rotate_yaw_pitch_roll, 0x1c7d0);
    return Ret(ctx, 8);
}
// Inside an instruction before the rotate call: a byte addition to memory whose operands
// are not known, then a single string move.
GUEST_UNTRANSLATED_ENTRY(0x1c7bf, coords48_rotated_copy_1c7bf);

// Roll, then pitch, then yaw, with the transposed frames.
GUEST_FUNCTION(0x1c7f0, coords48_unrotate_roll_pitch_yaw) {
    RotateFrame(ctx, kUnrotateSteps);
    return Ret(ctx, 4);
}
// Inside instructions of the rotation-frame construction, as above.
GUEST_UNTRANSLATED_ENTRY(0x1c890, coords48_unrotate_roll_pitch_yaw_1c890);
GUEST_UNTRANSLATED_ENTRY(0x1c89d, coords48_unrotate_roll_pitch_yaw_1c89d);
GUEST_UNTRANSLATED_ENTRY(0x1c906, coords48_unrotate_roll_pitch_yaw_1c906);
GUEST_UNTRANSLATED_ENTRY(0x1c92e, coords48_unrotate_roll_pitch_yaw_1c92e);
GUEST_UNTRANSLATED_ENTRY(0x1ca31, coords48_unrotate_roll_pitch_yaw_1ca31);
GUEST_UNTRANSLATED_ENTRY(0x1ca4e, coords48_unrotate_roll_pitch_yaw_1ca4e);
GUEST_UNTRANSLATED_ENTRY(0x1cab1, coords48_unrotate_roll_pitch_yaw_1cab1);
GUEST_UNTRANSLATED_ENTRY(0x1cab3, coords48_unrotate_roll_pitch_yaw_1cab3);

GUEST_FUNCTION(0x1cb00, coords48_unrotated_copy) {
    TurnedCopy(ctx, coords48_unrotate_roll_pitch_yaw, 0x1cb20);
    return Ret(ctx, 8);
}

// this-call (result), ret 4: the frame of a quaternion, built in a local at entry
// esp - 48 and copied to result.
GUEST_FUNCTION(0x1cbc0, quat_to_matrix) {
    ctx->esp -= 48;
    uint32_t q = ctx->ecx, m = ctx->esp;
    double x = F32(q), y = F32(q + 4), z = F32(q + 8), w = F32(q + 12);
    // tree-check f32-rounding-unstored: z2, xx, yy, zz, xy, xz, yz and wx are f() of their formulas, float locals of the
    // routine (wy and wz stay in double)
    double z2 = Round(z + z);
    // tree-check f32-rounding-unstored: xx, yy and zz are f() of their formulas, float locals of the routine
    double xx = Round(x * (x + x)), yy = Round(y * (y + y)), zz = Round(z * z2);
    // tree-check f32-rounding-unstored: xy, xz and yz are f() of their formulas, float locals of the routine
    double xy = Round(x * (y + y)), xz = Round(x * z2), yz = Round(y * z2);
    // tree-check f32-rounding-unstored: wx is f() of its formula, a float local of the routine
    double wx = Round(w * (x + x)), wy = w * (y + y), wz = w * z2;
    double one = ReadF32(kUnitConstant);
    const double cells[12] = {0, 0, 0,  // origin
                              (one - yy) - zz, xy + wz, xz - wy,
                              xy - wz, (one - xx) - zz, yz + wx,
                              xz + wy, yz - wx, (one - xx) - yy};
    for (uint32_t i = 0; i < 12; ++i) WriteF32(m + 4 * i, Round(cells[i]));
    ctx->eax = Stack(ctx, 0x34);
    CopyWords(ctx->eax, m, 12);
    ctx->esp += 48;
    return Ret(ctx, 4);
}
// Inside an instruction among the products; its decode is not known.
GUEST_UNTRANSLATED_ENTRY(0x1cbfd, quat_to_matrix_1cbfd);

// this-call (result), ret 4: the direction of a rotator. esi and edi are saved under
// two 48-byte locals (the identity copy at [esp+0x38], the second copy at [esp+8]);
// edx keeps the rotator while ecx counts the copies. Entry 1 (0x1ccee) decodes as
// push ecx; sub al, 0 and copies with ecx, esi and edi as found; entry 2 (0x1cd0a) as
// add [eax], al before the second copy.
namespace guest {
static void coords48_from_rotator_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto inside_first_copy;
    if (entry == 2) goto inside_second_copy;
    ctx->esp -= 96;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edx = ctx->ecx;
    ctx->edi = ctx->esp + 0x38;
    ctx->ecx = 12;
    ctx->esi = kIdentityFrame;
    goto first_copy;
inside_first_copy:
    Push(ctx, ctx->ecx);
first_copy:
    GuestRepMovs(ctx, 4);
    Push(ctx, ctx->edx);
    ctx->ecx = ctx->esp + 0x3C;
    Call(ctx, 0x1cd01, coords48_unrotate_roll_pitch_yaw);
    ctx->esi = ctx->eax;
    ctx->edi = ctx->esp + 8;
    ctx->ecx = 12;
    goto second_copy;
inside_second_copy:
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
second_copy:
    GuestRepMovs(ctx, 4);
    ctx->eax = Stack(ctx, 0x6C);
    CopyWords(ctx->eax, ctx->esp + 8 + 12, 3);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 96;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x1cce0, coords48_from_rotator) { coords48_from_rotator_body(ctx, 0); }
GUEST_ENTRY(0x1ccee, coords48_from_rotator_1ccee) { coords48_from_rotator_body(ctx, 1); }
GUEST_ENTRY(0x1cd0a, coords48_from_rotator_1cd0a) { coords48_from_rotator_body(ctx, 2); }
