// Three-float vectors and the plane copy. Floats widen to double, each operation is
// done in double in the guest's order, and values round to float only where stored.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x134f0, math_frand);

namespace guest {
namespace {
constexpr uint32_t kUnitConstant = 0x22f1d4;  // c1
constexpr uint32_t kNearlyZero = 0x22a038;    // the compared constant

inline double X(uint32_t v) { return ReadF32(v); }
inline double Y(uint32_t v) { return ReadF32(v + 4); }
inline double Z(uint32_t v) { return ReadF32(v + 8); }
inline void Store3(uint32_t r, double x, double y, double z) {
    WriteF32(r, static_cast<float>(x));
    WriteF32(r + 4, static_cast<float>(y));
    WriteF32(r + 8, static_cast<float>(z));
}
inline double SquaredSum(uint32_t t) { return (X(t) * X(t) + Y(t) * Y(t)) + Z(t) * Z(t); }

// this-call (result, other), ret 8: r.c = op(t.c, o.c), all read before the stores.
template <class Op>
void Componentwise(GuestContext* ctx, Op op) {
    uint32_t t = ctx->ecx, r = Arg(ctx, 0), o = Arg(ctx, 1);
    Store3(r, op(X(t), X(o)), op(Y(t), Y(o)), op(Z(t), Z(o)));
    ctx->eax = r;
}
// The assign forms: this updated component by component, x first, then copied to result.
template <class Op>
void ComponentwiseAssign(GuestContext* ctx, Op op) {
    uint32_t t = ctx->ecx, r = Arg(ctx, 0), o = Arg(ctx, 1);
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(t + c, static_cast<float>(op(ReadF32(t + c), ReadF32(o + c))));
    for (uint32_t c = 0; c < 12; c += 4) Write32(r + c, Read32(t + c));
    ctx->eax = r;
}
// The same with the float argument s in place of other's components.
template <class Op>
void ScalarAssign(GuestContext* ctx, Op op) {
    uint32_t t = ctx->ecx, r = Arg(ctx, 0);
    double s = ReadF32(ctx->esp + 8);
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(t + c, static_cast<float>(op(ReadF32(t + c), s)));
    for (uint32_t c = 0; c < 12; c += 4) Write32(r + c, Read32(t + c));
    ctx->eax = r;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1bd40, vector3_construct) {
    Write32(ctx->ecx, Arg(ctx, 0));
    Write32(ctx->ecx + 4, Arg(ctx, 1));
    Write32(ctx->ecx + 8, Arg(ctx, 2));
    ctx->eax = ctx->ecx;
    return Ret(ctx, 12);
}

GUEST_FUNCTION(0x1bd60, vector3_cross) {
    uint32_t t = ctx->ecx, r = Arg(ctx, 0), o = Arg(ctx, 1);
    Store3(r, Y(t) * Z(o) - Z(t) * Y(o), Z(t) * X(o) - X(t) * Z(o), X(t) * Y(o) - Y(t) * X(o));
    ctx->eax = r;
    return Ret(ctx, 8);
}

// cdecl (result, s, v).
GUEST_FUNCTION(0x1bda0, vector3_scalar_mul) {
    uint32_t r = Arg(ctx, 0), v = Arg(ctx, 2);
    double s = ReadF32(ctx->esp + 8);
    Store3(r, X(v) * s, Y(v) * s, Z(v) * s);
    ctx->eax = r;
    return Ret(ctx);
}

GUEST_FUNCTION(0x1bdd0, vector3_add) {
    Componentwise(ctx, [](double a, double b) { return a + b; });
    return Ret(ctx, 8);
}

GUEST_FUNCTION(0x1be00, vector3_sub) {
    Componentwise(ctx, [](double a, double b) { return a - b; });
    return Ret(ctx, 8);
}
// In the filler before vector3_sub.
GUEST_ENTRY(0x1bdf9, vector3_sub_1bdf9) { return TailCall(ctx, vector3_sub); }
// Inside an instruction of vector3_sub; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x1be09, vector3_sub_1be09);

GUEST_FUNCTION(0x1be30, vector3_mul_scalar) {
    uint32_t t = ctx->ecx, r = Arg(ctx, 0);
    double s = ReadF32(ctx->esp + 8);
    Store3(r, X(t) * s, Y(t) * s, Z(t) * s);
    ctx->eax = r;
    return Ret(ctx, 8);
}

// eax = result; each component's sign bit flipped and stored, x, y, z. The flip is exact
// for every value, so a signalling NaN stays signalling in each component (going
// through the x87 stack would quiet it). Entry 1 (0x1be77) is the last store, of st0
// into r.z.
GUEST_FUNCTION(0x1be60, vector3_negate) {
    ctx->eax = Arg(ctx, 0);
    for (uint32_t c = 0; c < 12; c += 4) Write32(ctx->eax + c, Read32(ctx->ecx + c) ^ 0x80000000u);
    return Ret(ctx, 4);
}
GUEST_ENTRY(0x1be77, vector3_negate_1be77) {
    FstpF32(ctx, ctx->eax + 8);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1be80, vector3_add_assign) {
    ComponentwiseAssign(ctx, [](double a, double b) { return a + b; });
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x1bec0, vector3_sub_assign) {
    ComponentwiseAssign(ctx, [](double a, double b) { return a - b; });
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x1bf00, vector3_mul_scalar_assign) {
    ScalarAssign(ctx, [](double a, double s) { return a * s; });
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x1bf40, vector3_mul_assign) {
    ComponentwiseAssign(ctx, [](double a, double b) { return a * b; });
    return Ret(ctx, 8);
}

GUEST_FUNCTION(0x1bf80, vector3_length) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(SquaredSum(ctx->ecx)));
    Call(ctx, 0x1bfa7, math_sqrt);
    ctx->esp += 4;
    return Ret(ctx);
}

// The three squares are loaded as st0 = xx, st1 = yy, st2 = zz. Entry 1 (0x1bfc0) is
// the two additions, entry 2 (0x1bfca) the two discards of the squares under the sum.
namespace guest {
static void vector3_length_squared_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto add;
    if (entry == 2) goto discard;
    FpuPush(ctx, Z(ctx->ecx) * Z(ctx->ecx));
    FpuPush(ctx, Y(ctx->ecx) * Y(ctx->ecx));
    FpuPush(ctx, X(ctx->ecx) * X(ctx->ecx));
add:
    St(ctx, 0) = St(ctx, 0) + St(ctx, 1);
    St(ctx, 0) = St(ctx, 0) + St(ctx, 2);
discard:
    St(ctx, 1) = St(ctx, 0);
    FpuPop(ctx);
    St(ctx, 1) = St(ctx, 0);
    FpuPop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x1bfb0, vector3_length_squared) { vector3_length_squared_body(ctx, 0); }
GUEST_ENTRY(0x1bfc0, vector3_length_squared_1bfc0) { vector3_length_squared_body(ctx, 1); }
GUEST_ENTRY(0x1bfca, vector3_length_squared_1bfca) { vector3_length_squared_body(ctx, 2); }

// Exact equality of each component with the constant, x first; a NaN gives 0.
GUEST_FUNCTION(0x1bfd0, vector3_is_nearly_zero_f) {
    double limit = ReadF32(kNearlyZero);
    ctx->eax = 1;
    for (uint32_t c = 0; c < 12; c += 4) {
        double v = ReadF32(ctx->ecx + c);
        FpuCompare(ctx, v, limit);
        if (!(v == limit)) {
            ctx->eax = 0;
            break;
        }
    }
    return Ret(ctx);
}

// No zero test: a zero vector gives NaN components. x and y use the reciprocal
// rounded to a float local, z the unrounded one.
GUEST_FUNCTION(0x1c010, vector3_normal_unchecked) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(SquaredSum(ctx->ecx)));
    Call(ctx, 0x1c03b, math_sqrt);
    double reciprocal = ReadF32(kUnitConstant) / FpuPop(ctx);
    WriteF32(ctx->esp, static_cast<float>(reciprocal));  // the float local R'
    double rounded = ReadF32(ctx->esp);
    ctx->esp += 4;
    uint32_t t = ctx->ecx, r = Arg(ctx, 0);
    Store3(r, X(t) * rounded, Y(t) * rounded, Z(t) * reciprocal);
    ctx->eax = r;
    return Ret(ctx, 4);
}

// this-call (source), ret 4: eax = source while the words are copied. Entry 1
// (0x1c080) copies words +4, +8 and +12.
namespace guest {
static void plane_construct_vector_w_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto rest;
    ctx->eax = Arg(ctx, 0);
    Write32(ctx->ecx, Read32(ctx->eax));
rest:
    for (uint32_t c = 4; c < 16; c += 4) Write32(ctx->ecx + c, Read32(ctx->eax + c));
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x1c070, plane_construct_vector_w) { plane_construct_vector_w_body(ctx, 0); }
GUEST_ENTRY(0x1c080, plane_construct_vector_w_1c080) { plane_construct_vector_w_body(ctx, 1); }

// cdecl (result): a random point of the unit ball by rejection, normalised.
GUEST_FUNCTION(0x1cb40, vector3_random_unit) {
    ctx->esp -= 12;  // V
    for (;;) {
        double one = ReadF32(kUnitConstant);
        Call(ctx, 0x1cb48, math_frand);
        double q = FpuPop(ctx);
        WriteF32(ctx->esp, static_cast<float>((q + q) - one));
        Call(ctx, 0x1cb59, math_frand);
        q = FpuPop(ctx);
        WriteF32(ctx->esp + 4, static_cast<float>((q + q) - one));
        Call(ctx, 0x1cb6a, math_frand);
        q = FpuPop(ctx);
        double z = (q + q) - one;
        WriteF32(ctx->esp + 8, static_cast<float>(z));
        double vx = ReadF32(ctx->esp), vy = ReadF32(ctx->esp + 4), vz = ReadF32(ctx->esp + 8);
        double s = (vz * z + vy * vy) + vx * vx;
        one = ReadF32(kUnitConstant);
        FpuCompare(ctx, s, one);
        if (!(s > one)) break;
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x1cbaa, vector3_normal_unchecked, ctx->esp, Stack(ctx, 0x10));
    ctx->esp += 12;
    ctx->eax = Arg(ctx, 0);
    return Ret(ctx);
}
