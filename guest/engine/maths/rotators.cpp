// Rotators: scaling, from directions and frames, to frames, and composition through
// frames. toint() is the x87 store under the guest control word; trunc() the runtime's
// truncating conversion.
#include "guest/engine/maths/frame_words.h"

GUEST_EXTERN(0x13490, math_atan2);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x2db70, coords_compose);
GUEST_EXTERN(0x2ef90, coords_to_rotator);

namespace guest {
namespace {

// Return addresses of calls that the routines' description leaves unstated (chosen
// inside the calling routine).
constexpr uint32_t kToRotatorYawAtan = 0x2e1c3, kToRotatorSqrt = 0x2e1f4, kToRotatorPitchAtan = 0x2e20a;
constexpr uint32_t kCoordsYawAtan = 0x2efae, kCoordsSqrt = 0x2efe6, kCoordsPitchAtan = 0x2f002,
                   kCoordsUnrotate = 0x2f040, kCoordsRollAtan = 0x2f09e;
constexpr uint32_t kColumnsSqrt = 0x2ef1f, kColumnsPitchAtan = 0x2ef2e, kColumnsPitchFtol = 0x2ef39,
                   kColumnsYawAtan = 0x2ef46, kColumnsYawFtol = 0x2ef51, kColumnsRollAtan = 0x2ef5e,
                   kColumnsRollFtol = 0x2ef69;
constexpr uint32_t kToCoordsPitch = 0x2ec82, kToCoordsRoll = 0x2ed4d;
constexpr uint32_t kComposeUnrotateA = 0x2f14a, kComposeUnrotateB = 0x2f162, kComposeCompose = 0x2f185,
                   kComposeToRotator = 0x2f1a6;
constexpr uint32_t kScaledUnrotateA = 0x2f1ea, kScaledUnrotateB = 0x2f25a, kScaledCompose = 0x2f27d,
                   kScaledToRotator = 0x2f29e;

inline uint32_t S(uint32_t angle) { return SineWord(angle); }
inline uint32_t C(uint32_t angle) { return CosineWord(angle); }
inline double F32(uint32_t a) { return ReadF32(a); }
// toint(flt(v)): rounded through a float temporary, then the x87 integer store.
// tree-check f32-rounding-unstored: flt(v), the temporary the routine stores and reads back for toint
inline uint32_t ToIntViaFloat(const GuestContext* ctx, double v) { return FpuToInt32(ctx, static_cast<float>(v)); }

// math_atan2(y, x) with both arguments rounded to floats on the stack; st0 popped.
double Atan2(GuestContext* ctx, uint32_t return_address, double y, double x) {
    ctx->esp -= 8;
    WriteF32(ctx->esp, static_cast<float>(y));
    WriteF32(ctx->esp + 4, static_cast<float>(x));
    Call(ctx, return_address, math_atan2);
    ctx->esp += 8;
    return FpuPop(ctx);
}
double Sqrt(GuestContext* ctx, uint32_t return_address, double v) {
    ctx->esp -= 4;
    WriteF32(ctx->esp, static_cast<float>(v));
    Call(ctx, return_address, math_sqrt);
    ctx->esp += 4;
    return FpuPop(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (result, s, rotator): roll, yaw, pitch.
GUEST_FUNCTION(0x2ddc0, rotator_scale) {
    uint32_t r = Arg(ctx, 0), rot = Arg(ctx, 2);
    double s = ReadF32(ctx->esp + 8);
    for (uint32_t c : {8u, 4u, 0u}) Write32(r + c, ToIntViaFloat(ctx, s * static_cast<double>(S32(Read32(rot + c)))));
    ctx->eax = r;
    return Ret(ctx);
}

// this-call (result), ret 4, with a 12-byte local. Entry 1 (0x2e243) is adc al, 0x5e
// before the exit; entry 2 (0x2e245) the exit.
namespace guest {
static void vector3_to_rotator_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto adc_exit;
    if (entry == 2) goto exit;
    ctx->esp -= 12;
    {
        uint32_t v = ctx->ecx;
        double a = ReadF32(0x2311c0), b = ReadF64(0x2311b8);
        uint32_t yaw = ToIntViaFloat(ctx, (a * Atan2(ctx, kToRotatorYawAtan, F32(v + 4), F32(v))) * b);
        // h = flt(sqrt(...)), a temporary the routine stores and reads back
        float h = static_cast<float>(Sqrt(ctx, kToRotatorSqrt, F32(v) * F32(v) + F32(v + 4) * F32(v + 4)));
        uint32_t pitch = ToIntViaFloat(ctx, (a * Atan2(ctx, kToRotatorPitchAtan, F32(v + 8), h)) * b);
        ctx->eax = Stack(ctx, 0x10);
        Write32(ctx->eax, pitch);
        Write32(ctx->eax + 4, yaw);
        Write32(ctx->eax + 8, 0);
    }
    goto exit;
adc_exit:
    SetLo8(ctx->eax, Lo8(ctx->eax) + 0x5E + ctx->cf);
exit:
    ctx->esp += 12;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x2e1b0, vector3_to_rotator) { vector3_to_rotator_body(ctx, 0); }
// The bytes before the routine do nothing here.
GUEST_ENTRY(0x2e1a2, vector3_to_rotator_2e1a2) { return TailCall(ctx, vector3_to_rotator); }
GUEST_ENTRY(0x2e243, vector3_to_rotator_2e243) { vector3_to_rotator_body(ctx, 1); }
GUEST_ENTRY(0x2e245, vector3_to_rotator_2e245) { vector3_to_rotator_body(ctx, 2); }

// this-call (result), ret 4. esi = F under 0x50 bytes of locals: the unrotated identity
// copy S at [esp+4], the temporary rotator at [esp+0x34], a float temporary at
// [esp+0x40]. Entry 1 (0x2f0aa) converts the scaled roll in st0 and stores the result.
namespace guest {
static void coords_to_rotator_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto convert_roll;
    ctx->esp -= 0x50;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    {
        uint32_t f = ctx->esi;
        double a = ReadF32(0x231208), b = ReadF64(0x231200);
        uint32_t yaw = ToIntViaFloat(ctx, (a * Atan2(ctx, kCoordsYawAtan, F32(f + 16), F32(f + 12))) * b);
        // flt(sqrt(...)), a temporary the routine stores and reads back
        float h = static_cast<float>(Sqrt(ctx, kCoordsSqrt, F32(f + 12) * F32(f + 12) + F32(f + 16) * F32(f + 16)));
        uint32_t pitch = ToIntViaFloat(ctx, (a * Atan2(ctx, kCoordsPitchAtan, F32(f + 20), h)) * b);
        uint32_t rot = ctx->esp + 0x34, s = ctx->esp + 4;
        Write32(rot, pitch);
        Write32(rot + 4, yaw);
        Write32(rot + 8, 0);
        CopyWords(s, kIdentityFrame, 12);
        CallThiscall(ctx, kCoordsUnrotate, coords48_unrotate_roll_pitch_yaw, s, rot);
        double sYx = F32(s + 24), sYy = F32(s + 28), sYz = F32(s + 32);
        // n = flt(...) and m = flt(...), temporaries the routine stores and reads back
        float n = static_cast<float>(F32(f + 24) * sYx + (F32(f + 32) * sYz + F32(f + 28) * sYy));
        // m = flt(...), a temporary the routine stores and reads back
        float m = static_cast<float>(F32(f + 36) * sYx + (F32(f + 44) * sYz + F32(f + 40) * sYy));
        const double roll = Atan2(ctx, kCoordsRollAtan, m, n);
        FpuPush(ctx, (ReadF32(0x231208) * roll) * ReadF64(0x231200));
    }
convert_roll:
    FstpF32(ctx, ctx->esp + 0x40);
    ctx->eax = Stack(ctx, 0x58);
    Write32(ctx->eax, Stack(ctx, 0x34));
    Write32(ctx->eax + 4, Stack(ctx, 0x38));
    Write32(ctx->eax + 8, FpuToInt32(ctx, ReadF32(ctx->esp + 0x40)));
    ctx->esi = Pop(ctx);
    ctx->esp += 0x50;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x2ef90, coords_to_rotator) { coords_to_rotator_body(ctx, 0); }
// Inside an instruction (a prefix that reloads esp); its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x2efb4, coords_to_rotator_2efb4);
GUEST_ENTRY(0x2f0aa, coords_to_rotator_2f0aa) { coords_to_rotator_body(ctx, 1); }

// this-call (result), ret 4. esi = F; a 12-byte local at [esp+4] holds the angles. The
// two squares are st0 = Y.x², st1 = X.x² at entry 1 (0x2ef14), the sum.
namespace guest {
static void coords_columns_to_rotator_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto sum;
    ctx->esp -= 12;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    FpuPush(ctx, F32(ctx->esi + 12) * F32(ctx->esi + 12));
    FpuPush(ctx, F32(ctx->esi + 24) * F32(ctx->esi + 24));
sum:
    St(ctx, 1) = St(ctx, 1) + St(ctx, 0);
    FpuPop(ctx);
    {
        uint32_t f = ctx->esi, angles = ctx->esp + 4;
        double c = ReadF64(0x2311f8), d = ReadF64(0x2311f0);
        // tree-check f32-rounding-unstored: flt(sqrt(...)), a temporary the routine stores and reads back
        double h = static_cast<float>(Sqrt(ctx, kColumnsSqrt, FpuPop(ctx)));
        Write32(angles, CallFtol(ctx, kColumnsPitchFtol, crt_ftol, c * Atan2(ctx, kColumnsPitchAtan, -F32(f + 36), h)));
        Write32(angles + 4, CallFtol(ctx, kColumnsYawFtol, crt_ftol, d * Atan2(ctx, kColumnsYawAtan, F32(f + 24), F32(f + 12))));
        Write32(angles + 8, CallFtol(ctx, kColumnsRollFtol, crt_ftol, c * Atan2(ctx, kColumnsRollAtan, F32(f + 40), F32(f + 44))));
        ctx->eax = Stack(ctx, 0x14);
        CopyWords(ctx->eax, angles, 3);
    }
    ctx->esi = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x2ef00, coords_columns_to_rotator) { coords_columns_to_rotator_body(ctx, 0); }
GUEST_ENTRY(0x2ef14, coords_columns_to_rotator_2ef14) { coords_columns_to_rotator_body(ctx, 1); }

// this-call (result), ret 4: the yaw frame, turned by the pitch frame and then by
// the roll frame, in 48-byte locals F at [esp+8] and G at [esp+0x38] (esi, edi saved).
GUEST_FUNCTION(0x2eac0, rotator_to_coords) {
    ctx->esp -= 96;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    uint32_t f = ctx->esp + 8, g = ctx->esp + 0x38;
    uint32_t y = Read32(ctx->esi + 4), p = Read32(ctx->esi), r = Read32(ctx->esi + 8);
    WriteRotationFrame(f, {C(y), S(y) ^ kSignBit, 0, S(y), C(y), 0, 0, 0, kOneWord});
    WriteRotationFrame(g, {C(p), 0, S(p), 0, kOneWord, 0, S(p) ^ kSignBit, 0, C(p)});
    CallThiscall(ctx, kToCoordsPitch, coords48_transform_by_coords48, f, g);
    WriteRotationFrame(g, {kOneWord, 0, 0, 0, C(r), S(r) ^ kSignBit, 0, S(r), C(r)});
    CallThiscall(ctx, kToCoordsRoll, coords48_transform_by_coords48, f, g);
    ctx->eax = Stack(ctx, 0x6C);
    CopyWords(ctx->eax, f, 12);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 96;
    return Ret(ctx, 4);
}
// Inside an instruction (a byte add through eax); its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x2ecf5, rotator_to_coords_2ecf5);

// rotator_compose and rotator_compose_scaled: esi = A, edi = B; 160 bytes of locals
// under esi, edi: SA at [esp+8], SB at [esp+0x38], P at [esp+0x68], B' at [esp+0x98].
// Result at [esp+0xAC], B at [esp+0xB0]. The scaled form unrotates SB by B' from its
// local, which is also where its entry at the second unrotation finds it.
namespace guest {
namespace {
struct ComposeSite {
    bool scaled;
    uint32_t unrotate_a, unrotate_b, compose, to_rotator;
};
constexpr ComposeSite kCompose{false, kComposeUnrotateA, kComposeUnrotateB, kComposeCompose, kComposeToRotator};
constexpr ComposeSite kComposeScaled{true, kScaledUnrotateA, kScaledUnrotateB, kScaledCompose, kScaledToRotator};

enum ComposeEntry { kComposeStart, kComposeAtStep3, kComposeAtSecondUnrotate };

void ComposeBody(GuestContext* ctx, const ComposeSite& site, ComposeEntry entry) {
    if (entry == kComposeAtStep3) {
        SetLo8(ctx->eax, Read8(0x53000000));
        goto step3;
    }
    if (entry == kComposeAtSecondUnrotate) goto second_unrotate;
    ctx->esp -= 160;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xB0);
    CopyWords(ctx->esp + 8, kIdentityFrame, 12);
    CallThiscall(ctx, site.unrotate_a, coords48_unrotate_roll_pitch_yaw, ctx->esp + 8, ctx->esi);
    if (site.scaled) {
        uint32_t scaled = ctx->esp + 0x98;
        double k = ReadF32(0x23120c);
        for (uint32_t c = 12; c > 0;) {
            c -= 4;
            Write32(scaled + c, ToIntViaFloat(ctx, k * static_cast<double>(S32(Read32(ctx->edi + c)))));
        }
    }
second_unrotate:
    CopyWords(ctx->esp + 0x38, kIdentityFrame, 12);
    CallThiscall(ctx, site.unrotate_b, coords48_unrotate_roll_pitch_yaw, ctx->esp + 0x38,
                 site.scaled ? ctx->esp + 0x98 : ctx->edi);
step3:
    ctx->esp -= 96;
    CopyWords(ctx->esp, ctx->esp + 96 + 0x38, 12);       // SB: the first frame
    CopyWords(ctx->esp + 48, ctx->esp + 96 + 8, 12);     // SA: the second
    Push(ctx, ctx->esp + 96 + 0x68);                     // P
    Call(ctx, site.compose, coords_compose);
    ctx->esp += 100;
    CallThiscall(ctx, site.to_rotator, coords_to_rotator, ctx->esp + 0x68, Stack(ctx, 0xAC));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 160;
}
}  // namespace
}  // namespace guest

// this-call (result, B), ret 8.
GUEST_FUNCTION(0x2f120, rotator_compose) {
    ComposeBody(ctx, kCompose, kComposeStart);
    return Ret(ctx, 8);
}
GUEST_ENTRY(0x2f169, rotator_compose_2f169) {
    ComposeBody(ctx, kCompose, kComposeAtStep3);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x2f1c0, rotator_compose_scaled) {
    ComposeBody(ctx, kComposeScaled, kComposeStart);
    return Ret(ctx, 8);
}
GUEST_ENTRY(0x2f23f, rotator_compose_scaled_2f23f) {
    ComposeBody(ctx, kComposeScaled, kComposeAtSecondUnrotate);
    return Ret(ctx, 8);
}
