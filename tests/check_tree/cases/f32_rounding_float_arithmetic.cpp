// Float arithmetic kept in a host float: `+ - * /` of floats (and a compound assignment to a
// float) rounds its result to f32 as a cast does, and is followed the same way to a store of
// the guest (each "expect:" line must be reported there, and no other line of this file).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
struct Vec {
    float x, y, z;
};
Vec Add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }  // expect: f32-rounding-unstored
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }  // every call stores it
Vec Load(uint32_t at) { return {ReadF32(at), ReadF32(at + 4), ReadF32(at + 8)}; }
void Store(uint32_t at, Vec v) {
    WriteF32(at, v.x);
    WriteF32(at + 4, v.y);
    WriteF32(at + 8, v.z);
}
bool Above(float v) { return v > ReadF32(0xc990); }
float Third(float v) { return v * ReadF32(0xc994); }  // a rounding helper: its calls are the sites
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xc800, float_arithmetic_faults) {
    const uint32_t a = ctx->esi;
    const uint32_t b = ctx->edi;
    // a float local only compared
    const float d = ReadF32(a) - ReadF32(b);  // expect: f32-rounding-unstored
    if (d < 0.0f) ctx->eax = 1;
    // a float member of a host struct, its parts only compared by the caller
    const guest::Vec s = guest::Add(guest::Load(a), guest::Load(b));
    ctx->ecx = s.x < s.y || s.z > 0.0f ? 1u : 0u;
    // a compound assignment kept in a float that is only compared (a double operand too)
    float acc = ReadF32(a + 12);
    acc += ReadF32(b + 12) * 3.0;  // expect: f32-rounding-unstored
    acc *= ReadF32(b + 16);  // expect: f32-rounding-unstored
    if (acc > 1.0f) ctx->edx = 2;
    // a helper's float parameter that its body only compares
    ctx->eax = guest::Above(ReadF32(a + 20) * ReadF32(b + 20)) ? 3u : 0u;  // expect: f32-rounding-unstored
    // a rounding helper's call compared
    if (guest::Third(ReadF32(a + 24)) < 0.5f) ctx->ecx = 4;  // expect: f32-rounding-unstored
    // an element of a host float array, only compared
    float w[2];
    w[0] = ReadF32(a + 32) - ReadF32(b + 32);  // expect: f32-rounding-unstored
    w[1] = ReadF32(b + 36);
    if (w[0] < w[1]) ctx->edx = 5;
    // used as a double: float-arithmetic-widened's finding, not this check's
    FpuPush(ctx, ReadF32(a + 28) * ReadF32(b + 28));  // expect: float-arithmetic-widened
    return Ret(ctx);
}

GUEST_FUNCTION(0xc900, float_arithmetic_stored) {
    const uint32_t a = ctx->esi;
    const uint32_t b = ctx->edi;
    // a chain that ends in WriteF32
    WriteF32(a, ReadF32(a) * ReadF32(b) + ReadF32(a + 4) / ReadF32(b + 4));
    // a float local and a compound assignment, each stored
    const float d = ReadF32(a + 8) - ReadF32(b + 8);
    WriteF32(a + 8, d);
    float acc = ReadF32(a + 12);
    acc += ReadF32(b + 12);
    acc -= d;
    WriteF32(a + 12, acc);
    // stored, then reloaded from guest memory for the compare
    WriteF32(a + 16, ReadF32(a + 16) * ReadF32(b + 16));
    if (ReadF32(a + 16) < 0.0f) ctx->eax = 1;  // tree-check f32-store-reloaded: then reloads +16 for the compare
    // a host struct of float sums, stored at every call
    guest::Store(a + 20, guest::Sub(guest::Load(a + 20), guest::Load(b + 20)));
    // a pushed argument, and a helper's float return stored
    Push(ctx, F32Word(ReadF32(a + 32) + ReadF32(b + 32)));
    WriteF32(a + 36, guest::Third(ReadF32(a + 36)));
    // halving is exact, as the guest's is
    if (ReadF32(a + 40) * 0.5f < ReadF32(b + 40)) ctx->ecx = 2;
    // pushed and also reused in double arithmetic: the reuse takes the rounded value
    const float m = ReadF32(a + 44) / ReadF32(b + 44);  // expect: f32-rounding-unstored
    Push(ctx, F32Word(m));
    WriteF64(a + 48, ReadF32(b + 48) + double{m});
    return Ret(ctx);
}
