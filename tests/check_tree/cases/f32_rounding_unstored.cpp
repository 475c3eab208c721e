// Planted faults of the check of roundings to f32 that reach no store of the guest
// (each "expect:" line must be reported there, and no other line of this file).
#include <bit>
#include <cstring>

#include "runtime/kit/kit.h"

namespace guest {
namespace {
inline float Round(double v) { return static_cast<float>(v); }
float Scaled(uint32_t record, double by) { return ReadF32(record + 8) * by; }  // a rounding helper too
struct Span {
    float lo;
    float hi;
};
void StoreSpan(uint32_t at, float lo, float hi) {
    WriteF32(at, lo);
    WriteF32(at + 4, hi);
}
bool Below(float v, float limit) { return v < limit; }
double Narrow(double v) { return static_cast<float>(v); }  // rounds and widens again: its calls count
uint32_t Bits(double v) {
    const float f = static_cast<float>(v);
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xe870, rounding_faults) {
    const uint32_t a = ctx->esi;
    const double x = static_cast<double>(ReadF32(a)) * ReadF32(a + 4);
    // a float local that is only compared
    const float t = x - ReadF32(a + 8);  // expect: f32-rounding-unstored
    if (t < ReadF32(a + 12)) {
        ctx->eax = 1;
    }
    // a static_cast<float> inside a double expression
    const double d = static_cast<float>(x) * 0.5 + x;  // expect: f32-rounding-unstored
    // a float member of a host helper struct, never stored
    guest::Span s{};
    s.lo = x;  // expect: f32-rounding-unstored
    s.hi = d;  // expect: f32-rounding-unstored
    if (s.lo > s.hi) {
        ctx->ecx = 2;
    }
    // a rounding helper's result fed to FpuPush, and compared
    FpuPush(ctx, guest::Round(d));  // expect: f32-rounding-unstored
    if (guest::Scaled(a, x) == 0.0f) {  // expect: f32-rounding-unstored
        ctx->edx = 3;
    }
    // an integer that a float does not hold exactly, converted and compared
    if (static_cast<float>(ctx->ebx) > ReadF32(a + 16)) {  // expect: f32-rounding-unstored
        ctx->edx = 4;
    }
    // a helper's float parameter that its body only compares
    ctx->eax = guest::Below(x, ReadF32(a + 20)) ? 1u : 0u;  // expect: f32-rounding-unstored
    // converted on to an integer after the rounding
    ctx->ecx = static_cast<uint32_t>(static_cast<float>(x));  // expect: f32-rounding-unstored
    // a cast written over two lines stands on the line of the cast
    ctx->edx = static_cast<float>(  // expect: f32-rounding-unstored
                   x * 7.0) < ReadF32(a) ? 1u : 0u;
    // a helper that rounds and widens again, its value used as a double
    const double n = guest::Narrow(x) + 1.0;  // expect: f32-rounding-unstored
    // a rounding lambda, widened again in its return: its calls count
    const auto f32 = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    const double e = f32(x * 3.0);  // expect: f32-rounding-unstored
    WriteF64(a + 32, n + e);
    return Ret(ctx);
}

GUEST_FUNCTION(0xe970, rounding_stored) {
    const uint32_t a = ctx->esi;
    const double x = static_cast<double>(ReadF32(a)) * ReadF32(a + 4);
    // straight into a store: WriteF32, F32Word, a pushed argument, a frame slot
    WriteF32(a + 8, static_cast<float>(x));
    WriteF32(a + 12, x);
    ctx->eax = F32Word(guest::Round(x));
    Push(ctx, F32Word(static_cast<float>(x * 2.0)));
    SetStack(ctx, 4, std::bit_cast<uint32_t>(static_cast<float>(x)));
    FpuPush(ctx, x);
    FstpF32(ctx, a + 16);
    WriteF32(a + 64, guest::Narrow(x));
    const double narrow = guest::Narrow(x * 5.0);
    WriteF32(a + 68, static_cast<float>(narrow));
    ctx->edx = guest::Bits(x);
    // a float local whose value is stored with WriteF32 on every path
    const float t = x - 1.0;
    if (ctx->ecx != 0) {
        WriteF32(a + 20, t);
    } else {
        WriteF32(a + 24, -t);
    }
    // through float arithmetic and a ?: into the store; a helper that stores its parameters
    WriteF32(a + 28, ctx->edx != 0 ? guest::Round(x) * ReadF32(a) : ReadF32(a + 4));
    guest::StoreSpan(a + 32, x, t);
    // a host float array filled and stored
    float v[2] = {static_cast<float>(x), static_cast<float>(-x)};
    v[1] = x * 3.0;
    for (uint32_t i = 0; i < 2; ++i) {
        WriteF32(a + 40 + 4 * i, v[i]);
    }
    // a member stored in the same routine
    guest::Span s{};
    s.lo = x;
    WriteF32(a + 48, s.lo);
    // literals and exact widenings are no roundings
    const float half = 0.5;
    const float one = 1;
    WriteF64(a + 56, static_cast<double>(ReadF32(a)) + half + one);
    // a marked site: the guest's own f32 local
    // tree-check f32-rounding-unstored: stored as f32 at ebp-8 before the compare
    const float m = x * 0.25;
    if (m < ReadF32(a)) {
        ctx->eax = 5;
    }
    return Ret(ctx);
}
