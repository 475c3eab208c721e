// Coordinate-frame products and inverse, and the 4x4 float matrix. Products are
// formed in double in the guest's association; flt() happens at float stores only.
#include "guest/engine/maths/frame_words.h"

GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x2deb0, matrix4_copy);

namespace guest {
namespace {
constexpr uint32_t kUnitConstant = 0x22f1d4;

// Return addresses of calls that the routines' description leaves unstated (chosen
// inside the calling routine).
constexpr uint32_t kInverseOriginReturn = 0x2e3a4;
constexpr uint32_t kTransposedOriginReturn = 0x2e42a;
constexpr uint32_t kTransposedAxisReturns[3] = {0x2e458, 0x2e46f, 0x2e486};
constexpr uint32_t kToMatrixCopyReturn = 0x2e5d4;

inline double F32(uint32_t a) { return ReadF32(a); }
inline void StoreF(uint32_t a, double v) { WriteF32(a, static_cast<float>(v)); }
inline float Flt(double v) { return static_cast<float>(v); }
// A frame's vector and component: Fv(f, 0..3 for O, X, Y, Z, 0..2 for x, y, z).
inline double Fv(uint32_t f, uint32_t vector, uint32_t component) { return F32(f + 12 * vector + 4 * component); }
}  // namespace

// cdecl (result, A by value, B by value): R built in a 48-byte local, then copied.
// The axes are built Z, Y, X. Entry 1 (0x2dbe9) adds B.O.z to the rounded z sum held
// in R.O.z; entry 2 (0x2dd1c) builds axis X and copies.
static void coords_compose_body(GuestContext* ctx, int entry) {
    uint32_t r = 0, a = 0, b = 0;
    if (entry != 0) {
        r = ctx->esp;
        a = ctx->esp + 0x38;
        b = ctx->esp + 0x68;
        if (entry == 1) goto add_origin_z;
        goto axis_x;
    }
    ctx->esp -= 48;
    r = ctx->esp;
    a = ctx->esp + 0x38;
    b = ctx->esp + 0x68;
    for (uint32_t c = 0; c < 2; ++c)
        StoreF(r + 4 * c,
               Fv(b, 0, c) + (Fv(b, 1 + c, 0) * Fv(a, 0, 0) + (Fv(b, 1 + c, 1) * Fv(a, 0, 1) + Fv(b, 1 + c, 2) * Fv(a, 0, 2))));
    StoreF(r + 8, Fv(b, 3, 0) * Fv(a, 0, 0) + (Fv(b, 3, 1) * Fv(a, 0, 1) + Fv(b, 3, 2) * Fv(a, 0, 2)));
add_origin_z:
    StoreF(r + 8, F32(r + 8) + Fv(b, 0, 2));
    for (uint32_t p = 3; p >= 2; --p)
        for (uint32_t c = 0; c < 3; ++c)
            StoreF(r + 12 * p + 4 * c,
                   Fv(a, 1, c) * Fv(b, p, 0) + (Fv(a, 3, c) * Fv(b, p, 2) + Fv(a, 2, c) * Fv(b, p, 1)));
axis_x:
    for (uint32_t c = 0; c < 3; ++c)
        StoreF(r + 12 + 4 * c, Fv(a, 1, c) * Fv(b, 1, 0) + (Fv(a, 3, c) * Fv(b, 1, 2) + Fv(a, 2, c) * Fv(b, 1, 1)));
    ctx->eax = Stack(ctx, 0x34);
    CopyWords(ctx->eax, r, 12);
    ctx->esp += 48;
    return Ret(ctx);
}

// this-call (result), ret 4. esi = F under a 48-byte local R at [esp+4]; the
// reciprocal r of the determinant stays in st0 through the axes, which are built
// Z, Y, X. Entry 1 (0x2e31b) is the last Y component.
static void coords_inverse_body(GuestContext* ctx, int entry) {
    uint32_t f = 0, r = 0;
    if (entry == 1) {
        f = ctx->esi;
        r = ctx->esp + 4;
        goto last_y;
    }
    ctx->esp -= 48;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    f = ctx->esi;
    r = ctx->esp + 4;
    {
        // Fv(f, 1..3, c): X, Y, Z axes.
        double Xx = Fv(f, 1, 0), Xy = Fv(f, 1, 1), Xz = Fv(f, 1, 2);
        double Yx = Fv(f, 2, 0), Yy = Fv(f, 2, 1), Yz = Fv(f, 2, 2);
        double Zx = Fv(f, 3, 0), Zy = Fv(f, 3, 1), Zz = Fv(f, 3, 2);
        double d = Xx * (Zz * Yy - Yz * Zy) + (Xz * (Yx * Zy - Zx * Yy) + Xy * (Zx * Yz - Zz * Yx));
        FpuPush(ctx, ReadF32(kUnitConstant) / d);
        double rr = St(ctx, 0);
        StoreF(r + 36, (Yx * Zy - Zx * Yy) * rr);
        StoreF(r + 40, (Zx * Xy - Zy * Xx) * rr);
        // tree-check f32-rounding-unstored: flt of the third cofactor, a temporary the routine stores and reads back
        StoreF(r + 44, static_cast<double>(Flt(Xx * Yy - Yx * Xy)) * rr);
        StoreF(r + 24, (Zx * Yz - Yx * Zz) * rr);
        StoreF(r + 28, (Xx * Zz - Zx * Xz) * rr);
    }
last_y:
    {
        double rr = St(ctx, 0);
        double Xx = Fv(f, 1, 0), Xy = Fv(f, 1, 1), Xz = Fv(f, 1, 2);
        double Yx = Fv(f, 2, 0), Yy = Fv(f, 2, 1), Yz = Fv(f, 2, 2);
        double Zy = Fv(f, 3, 1), Zz = Fv(f, 3, 2);
        // tree-check f32-rounding-unstored: flt of the third cofactor, a temporary the routine stores and reads back
        StoreF(r + 32, static_cast<double>(Flt(Yx * Xz - Xx * Yz)) * rr);
        StoreF(r + 12, (Yy * Zz - Zy * Yz) * rr);
        StoreF(r + 16, (Zy * Xz - Xy * Zz) * rr);
        // tree-check f32-rounding-unstored: flt of the third cofactor, a temporary the routine stores and reads back
        StoreF(r + 20, static_cast<double>(Flt(Xy * Yz - Xz * Yy)) * rr);
        FpuPop(ctx);
    }
    CallCdecl(ctx, kInverseOriginReturn, vector3_transform_direction_by_coords48, f, f, r);
    for (uint32_t c = 0; c < 12; c += 4) Write32(r + c, Read32(r + c) ^ 0x80000000u);
    ctx->eax = Stack(ctx, 0x38);
    CopyWords(ctx->eax, r, 12);
    ctx->esi = Pop(ctx);
    ctx->esp += 48;
    return Ret(ctx, 4);
}

// this-call (result), ret 4. esi = F under a 64-byte local M at [esp+4]. Entry 1
// (0x2e4ff) is step 1, with esi as found.
static void coords_to_matrix4_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto rows;
    ctx->esp -= 64;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
rows:
    {
        uint32_t f = ctx->esi, m = ctx->esp + 4;
        for (uint32_t row = 0; row < 3; ++row) {
            for (uint32_t axis = 0; axis < 3; ++axis) Write32(m + 16 * row + 4 * axis, Read32(f + 12 + 12 * axis + 4 * row));
            Write32(m + 16 * row + 12, 0);
        }
        double ox = -Fv(f, 0, 0), oy = -Fv(f, 0, 1), oz = -Fv(f, 0, 2);
        StoreF(m + 48, (Fv(f, 1, 2) * oz + Fv(f, 1, 1) * oy) + Fv(f, 1, 0) * ox);
        StoreF(m + 52, Fv(f, 2, 0) * ox + (Fv(f, 2, 1) * oy + Fv(f, 2, 2) * oz));
        StoreF(m + 56, (Fv(f, 3, 1) * oy + Fv(f, 3, 2) * oz) + Fv(f, 3, 0) * ox);
        Write32(m + 60, kOneWord);
        CallThiscall(ctx, kToMatrixCopyReturn, matrix4_copy, Stack(ctx, 0x48), m);
    }
    ctx->esi = Pop(ctx);
    ctx->esp += 64;
    return Ret(ctx, 4);
}
}  // namespace guest

// The untranslated entries below lie inside instructions of their routines: what their
// bytes decode to before the routine realigns is not known here, and no code calls them.
GUEST_FUNCTION(0x2db70, coords_compose) { coords_compose_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x2dbad, coords_compose_2dbad);
GUEST_ENTRY(0x2dbe9, coords_compose_2dbe9) { coords_compose_body(ctx, 1); }
GUEST_ENTRY(0x2dd1c, coords_compose_2dd1c) { coords_compose_body(ctx, 2); }
GUEST_UNTRANSLATED_ENTRY(0x2dd57, coords_compose_2dd57);

GUEST_FUNCTION(0x2e250, coords_inverse) { coords_inverse_body(ctx, 0); }
GUEST_ENTRY(0x2e31b, coords_inverse_2e31b) { coords_inverse_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x2e3c1, coords_inverse_2e3c1);

// this-call (result, G), ret 8: origin G.O + F.O along G's axes, axes G's along F's.
GUEST_FUNCTION(0x2e400, coords_compose_transposed) {
    ctx->esp -= 60;  // R at [esp+12], t at [esp+60] once the three registers are saved
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->ebx = ctx->ecx;
    ctx->edi = Stack(ctx, 0x50);  // G
    uint32_t r = ctx->esp + 12, t = ctx->esp + 60;
    CallCdecl(ctx, kTransposedOriginReturn, vector3_transform_direction_by_coords48, ctx->edi, ctx->ebx, t);
    for (uint32_t c = 0; c < 12; c += 4) StoreF(r + c, F32(ctx->edi + c) + F32(t + c));
    for (uint32_t p = 1; p <= 3; ++p)
        CallCdecl(ctx, kTransposedAxisReturns[p - 1], vector3_transform_direction_by_coords48, ctx->ebx, ctx->edi + 12 * p,
                  r + 12 * p);
    ctx->eax = Stack(ctx, 0x4C);
    ctx->esi = r;
    ctx->edi = ctx->eax;
    ctx->ecx = 12;
    GuestRepMovs(ctx, 4);
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 60;
    return Ret(ctx, 8);
}

GUEST_FUNCTION(0x2e4f0, coords_to_matrix4) { coords_to_matrix4_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x2e4fc, coords_to_matrix4_2e4fc);
GUEST_ENTRY(0x2e4ff, coords_to_matrix4_2e4ff) { coords_to_matrix4_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x2e59e, coords_to_matrix4_2e59e);

// this-call with the sixteen row words by value, ret 64.
GUEST_FUNCTION(0x2de20, matrix4_from_rows) {
    CopyWords(ctx->ecx, ctx->esp + 4, 16);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 64);
}

// this-call (source), ret 4: one block move, then the same words once more one by one.
GUEST_FUNCTION(0x2deb0, matrix4_copy) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    uint32_t dest = ctx->ecx, source = Stack(ctx, 0xC);
    ctx->esi = source;
    ctx->edi = dest;
    ctx->ecx = 16;
    GuestRepMovs(ctx, 4);
    CopyWords(dest, source, 16);
    ctx->eax = dest;
    ctx->ecx = dest;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
