// Planted faults of the check of f32 arithmetic whose result is then used as a double
// (each "expect:" line must be reported there, and no other line of this file).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
float Scale(uint32_t record) { return ReadF32(record + 8); }
double Weight(uint32_t record) { return ReadF32(record + 12); }
struct Point {
    float x;
    float y;
};
float Halve(float v) { return v * ReadF32(0xb900); }  // a float return value: rounded by the guest too
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xb000, widened_faults) {
    const uint32_t a = ctx->esi;
    const uint32_t b = ctx->edi;
    // a double initialised from the difference of two loads
    const double dx = ReadF32(a) - ReadF32(b);  // expect: float-arithmetic-widened
    // two float locals, through parentheses, as an operand of a double expression
    const float u = ReadF32(a + 4);
    const float v = ReadF32(b + 4);
    double sum = dx + (u * v);  // expect: float-arithmetic-widened
    // float-returning helpers, into a double parameter
    FpuPush(ctx, Scale(a) / Scale(b));  // expect: float-arithmetic-widened
    // an explicit cast over the float result
    sum += static_cast<double>(u + v);  // expect: float-arithmetic-widened
    sum += double{u * v} + static_cast<long double>(u / v);  // expect: float-arithmetic-widened
    // a ?: of doubles, and a ?: of floats used as a double
    sum += ctx->eax != 0 ? u - v : dx;  // expect: float-arithmetic-widened
    WriteF64(a + 16, ctx->ecx != 0 ? u * u : v * v);  // expect: float-arithmetic-widened
    // members of a float struct, assigned to a double
    Point p{u, v};
    double length = 0.0;
    length = p.x * p.x + p.y * p.y;  // expect: float-arithmetic-widened
    // an integer times a float is computed in f32 too (the guest's fild and fmul are not)
    const int32_t steps = static_cast<int32_t>(ctx->edx);
    sum += steps * ReadF32(a + 24);  // expect: float-arithmetic-widened, f32-rounding-unstored
    sum += static_cast<double>(steps) * ReadF32(a + 24);
    // an expression over several lines reports the line it starts on
    sum += ReadF32(a + 20) *  // expect: float-arithmetic-widened
           ReadF32(b + 20);
    WriteF64(b + 24, sum + length);
    return Ret(ctx);
}

GUEST_FUNCTION(0xb100, widened_sound) {
    const uint32_t a = ctx->esi;
    const uint32_t b = ctx->edi;
    const float u = ReadF32(a + 4);
    const float v = ReadF32(b + 4);
    // straight f32 stores: a float store, a float local, a float member, a float return, F32Word
    // (the locals and the member are stored below, which f32-rounding-unstored asks of them)
    WriteF32(a + 8, u * v);
    // tree-check f32-rounding-unstored: the description's f32 local diff, stored and read back
    const float diff = u - v;
    guest::Point p{u + v, diff};
    p.x = p.x * p.y;
    float acc = u;
    // tree-check f32-rounding-unstored: the description's f32 local acc, stored and read back
    acc += v;
    // tree-check f32-rounding-unstored: the description's f32 local acc, stored and read back
    acc = acc / guest::Halve(v);
    ctx->eax = F32Word(u + v);
    // mixed float and double operands are computed in double
    const double wide = u * guest::Weight(a);
    double d = static_cast<double>(u) - v;
    d += wide * u;
    // a double local computes in double
    const double du = u;
    d += du * v;
    // an integer literal is not reported (a power of two is exact)
    d += u * 2;
    // a float result widened only after its own f32 store
    d += diff;
    d += acc;
    d += p.x;
    // the value of a compound assignment is the float it stored
    // tree-check f32-rounding-unstored: the description's f32 local acc, stored and read back
    d += (acc *= v);
    // a marked site: its rounding is the guest's
    // tree-check float-arithmetic-widened: the guest stores this product to a float local first
    d += u * v;
    WriteF64(b + 24, d);
    WriteF32(b + 32, diff);
    WriteF32(b + 36, p.x);
    WriteF32(b + 40, acc);
    return Ret(ctx);
}
