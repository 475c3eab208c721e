// Roundings to f32 kept in a host object (a struct, a float array, an std::array, a brace
// list) or left through a helper's pointer or reference parameter: the object is followed
// to the store of the guest (each "expect:" line must be reported there, and no other line
// of this file).
#include <array>
#include <cstring>
#include <initializer_list>

#include "runtime/kit/kit.h"

namespace guest {
namespace {
struct Turn {
    float s, c;    // pushed by their words
    float s4, c4;  // only widened
};
using Vec3 = std::array<float, 3>;

// A struct passed whole: its members s and c pushed, s4 and c4 only used as doubles.
void PushTurn(GuestContext* ctx, Turn t, uint32_t out) {
    uint32_t s_bits, c_bits;
    std::memcpy(&s_bits, &t.s, 4);
    std::memcpy(&c_bits, &t.c, 4);
    Push(ctx, s_bits);
    Push(ctx, c_bits);
    WriteF64(out, static_cast<double>(t.s4) * t.c4);
}
// Returned in a struct: its calls are followed.
Turn Rotated(float sin_r, float cos_r, Turn t) {
    const double s = t.s, c = t.c;
    return {static_cast<float>(sin_r * c + cos_r * s), static_cast<float>(cos_r * c - sin_r * s),
            static_cast<float>(s * c), t.c4};  // expect: f32-rounding-unstored
}
void StoreVec(uint32_t at, const Vec3& v) {
    for (uint32_t i = 0; i < 3; ++i) WriteF32(at + 4 * i, v[i]);
}
bool Shorter(const Vec3& v, double limit) {
    const double x = v[0], y = v[1], z = v[2];
    return x * x + y * y + z * z < limit;
}
// Every call stores the elements.
Vec3 RoundedVec(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}
// One call stores them, the other only compares them.
Vec3 Halfway(const Vec3& a, const Vec3& b) {
    Vec3 out;
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<float>((static_cast<double>(a[c]) + b[c]) * 0.5);  // expect: f32-rounding-unstored
    return out;
}
void StoreFloats(uint32_t at, std::initializer_list<float> values) {
    for (float v : values) {
        WriteF32(at, v);
        at += 4;
    }
}
double Total(std::initializer_list<float> values) {
    double t = 0;
    for (float v : values) t += v;
    return t;
}
void PushThree(GuestContext* ctx, const float v[3]) {
    for (int i = 3; i-- > 0;) {
        Push(ctx, 0);
        WriteF32(ctx->esp, v[i]);
    }
}
bool Ordered(const float v[3]) { return v[0] < v[1] && v[1] < v[2]; }
// A float given as a double and rounded again (which changes nothing), or kept as a double.
void PushSingle(GuestContext* ctx, double v) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(v));
}
void PushDouble(GuestContext* ctx, double v) {
    ctx->esp -= 8;
    WriteF64(ctx->esp, v);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xea70, rounding_followed) {
    const uint32_t a = ctx->esi;
    const double x = static_cast<double>(ReadF32(a)) * ReadF32(a + 4);
    // struct members pushed by the helper the struct is passed to, also out of a helper's return
    const guest::Turn t{static_cast<float>(x), static_cast<float>(-x), ReadF32(a + 8), ReadF32(a + 12)};
    guest::PushTurn(ctx, t, a + 16);
    guest::PushTurn(ctx, guest::Rotated(ReadF32(a + 8), ReadF32(a + 12), t), a + 24);
    // std::array elements out of a helper's return value or assigned one by one, then written
    guest::StoreVec(a + 32, guest::RoundedVec(x, -x, x * 2.0));
    guest::Vec3 v = guest::RoundedVec(x, x, x);
    v[1] = x * 3.0;
    guest::StoreVec(a + 44, v);
    guest::StoreVec(a + 56, guest::Halfway(v, v));
    // a brace list handed to a writer of its elements
    const float alpha = x - 1.0;
    guest::StoreFloats(a + 68, {static_cast<float>(x * 5.0), alpha});
    // an array filled through a lambda's pointer parameter and pushed, a float through its
    // reference parameter and written
    auto fill = [x](float* w, float& last) {
        for (int i = 0; i < 3; ++i) w[i] = x * i;
        last = x * 7.0;
    };
    float w[3];
    float last;
    fill(w, last);
    guest::PushThree(ctx, w);
    WriteF32(a + 76, last);
    // nested brace lists of a float array
    const float c = x * 0.75;
    const float table[2][2] = {{c, 1.0f}, {-c, 2.0f}};
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 2; ++j) WriteF32(a + 80 + 8 * i + 4 * j, table[i][j]);
    // a float pushed through a helper's double parameter
    const float p = x * 9.0;
    guest::PushSingle(ctx, p);
    // a lambda's second parameter, stored
    auto keep = [a](float v, float kept) {
        if (v < 0.0f) WriteF32(a + 96, kept);
    };
    keep(ReadF32(a), static_cast<float>(x));
    return Ret(ctx);
}

GUEST_FUNCTION(0xeb70, rounding_followed_faults) {
    const uint32_t a = ctx->esi;
    const double x = static_cast<double>(ReadF32(a)) * ReadF32(a + 4);
    // a struct member that the helper it is passed to only widens
    // expect-next: f32-rounding-unstored
    const guest::Turn t{ReadF32(a), ReadF32(a + 4), static_cast<float>(x), ReadF32(a + 8)};
    guest::PushTurn(ctx, t, a + 16);
    // std::array elements only compared
    const guest::Vec3 u = {static_cast<float>(x), ReadF32(a), ReadF32(a + 4)};  // expect: f32-rounding-unstored
    ctx->eax = guest::Shorter(u, 1.0) ? 1u : 0u;
    ctx->ecx = guest::Shorter(guest::Halfway(u, u), 2.0) ? 1u : 0u;
    // a brace list that the helper only adds up
    WriteF64(a + 24, guest::Total({static_cast<float>(x * 5.0), 1.0f}));  // expect: f32-rounding-unstored
    // an array filled through a lambda's pointer parameter and a float through its reference
    // parameter, both only compared
    auto fill = [x](float* w, float& last) {
        for (int i = 0; i < 3; ++i) w[i] = x * i;  // expect: f32-rounding-unstored
        last = x * 7.0;  // expect: f32-rounding-unstored
    };
    float w[3];
    float last;
    fill(w, last);
    ctx->edx = guest::Ordered(w) && last > 0.0f ? 1u : 0u;
    // a float handed on to a helper that keeps the double
    const float p = x * 9.0;  // expect: f32-rounding-unstored
    guest::PushDouble(ctx, p);
    // a lambda's first parameter, only compared (its second is stored)
    auto keep = [a](float v, float kept) {
        if (v < 0.0f) WriteF32(a + 96, kept);
    };
    keep(static_cast<float>(x), ReadF32(a));  // expect: f32-rounding-unstored
    return Ret(ctx);
}
