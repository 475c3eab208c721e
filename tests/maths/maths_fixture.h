// The game-image constants the maths routines read, fakes of the guest C runtime's
// routines they reach, the tables of the maths record, and reference helpers that
// evaluate the routines' formulas in double with float stores where the guest stores.
#pragma once
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

inline float Flt(double v) { return static_cast<float>(v); }
inline uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}
inline float FromBits(uint32_t b) {
    float v;
    std::memcpy(&v, &b, 4);
    return v;
}
inline std::vector<uint32_t> BitsOf(std::initializer_list<float> v) {
    std::vector<uint32_t> b;
    for (float f : v) b.push_back(Bits(f));
    return b;
}

// Reference frames: twelve floats, origin then X, Y, Z.
using Frame = std::vector<float>;

class MathsFixture : public EngineFixture {
protected:
    static constexpr uint32_t kRecord = 0x2c5190, kSineTable = 0x2c521c, kIdentityFrame = 0x2c51a8;
    static constexpr uint32_t kRand = 0x18e8cc, kFtol = 0x18e9bc, kMathConstants = 0x1a5f80;

    // The constants, with the values a build of the game would plausibly carry.
    static constexpr float kOne = 1.0f, kNearlyZero = 0.0f, kRandScale = 1.0f / 32768.0f;
    static constexpr double kSineStep = std::numbers::pi / 16384.0;
    static constexpr float kRootStep = 1.0f / 16384.0f;
    static constexpr float kRadiansToUnitsF = 10430.378f;  // 65536 / 2pi
    static constexpr double kRadiansToUnitsD = 1.0;
    static constexpr float kHalf = 0.5f;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(0x22f1d4, kOne);
        WriteFloat(0x22a038, kNearlyZero);
        WriteFloat(0x229fc4, kRandScale);
        WriteDouble(0x2311b0, kSineStep);
        WriteFloat(0x2311a8, kRootStep);
        WriteFloat(0x2311c0, kRadiansToUnitsF);
        WriteDouble(0x2311b8, kRadiansToUnitsD);
        WriteFloat(0x231208, kRadiansToUnitsF);
        WriteDouble(0x231200, kRadiansToUnitsD);
        WriteDouble(0x2311f8, 10430.378350470453);
        WriteDouble(0x2311f0, 10430.378350470453);
        WriteFloat(0x23120c, 0.5f);
        WriteFloat(0x22f334, kHalf);
        WriteDouble(0x2311c8, 0.5);
        WriteDouble(0x2311d0, 0.0);
        WriteFloat(0x2311c4, 1e-6f);
        WriteDouble(0x2311d8, 1e-8);
        WriteFloat(0x231234, 1.0f);
        WriteDouble(0x2311e0, std::numbers::pi / 32768.0);
        WriteFloat(0x2311e8, 1.0f);
        // rand: the runtime's linear congruence, bits 16-30 of the new seed.
        Fake(kRand, [this](GuestContext* c) {
            seed = seed * 214013u + 2531011u;
            c->eax = (seed >> 16) & 0x7FFF;
            ++rand_calls;
            c->esp += 4;
        });
        // The truncating conversion: pops st0 into edx:eax; NaN and out of range give 2^63.
        Fake(kFtol, [](GuestContext* c) {
            double v = c->st[c->top];
            c->top = (c->top + 1) & 7;
            double t = std::trunc(v);
            uint64_t r = (t >= -9223372036854775808.0 && t < 9223372036854775808.0)
                             ? static_cast<uint64_t>(static_cast<int64_t>(t)) : 0x8000000000000000ull;
            c->eax = static_cast<uint32_t>(r);
            c->edx = static_cast<uint32_t>(r >> 32);
            c->esp += 4;
        });
        CallCdecl(kMathConstants);
    }

    // Guest records.
    uint32_t Floats(std::initializer_list<float> v) {
        uint32_t a = AllocData(static_cast<uint32_t>(4 * v.size() + 4));
        uint32_t p = a;
        for (float f : v) {
            WriteFloat(p, f);
            p += 4;
        }
        return a;
    }
    uint32_t Words(std::initializer_list<uint32_t> v) {
        uint32_t a = AllocData(static_cast<uint32_t>(4 * v.size() + 4));
        WriteWords(a, v);
        return a;
    }
    float F(uint32_t a) { return FromBits(ReadGuestU32(a)); }
    std::vector<float> FloatsAt(uint32_t a, int n) {
        std::vector<float> v;
        for (int i = 0; i < n; ++i) v.push_back(F(a + 4 * i));
        return v;
    }
    // A frame in guest memory, and the bit patterns of a reference frame.
    uint32_t MakeFrame(const Frame& f) {
        uint32_t a = AllocData(48);
        for (int i = 0; i < 12; ++i) WriteFloat(a + 4 * i, f[i]);
        return a;
    }
    static std::vector<uint32_t> FrameBits(const Frame& f) {
        std::vector<uint32_t> b;
        for (float v : f) b.push_back(Bits(v));
        return b;
    }
    // st0 as a routine left it, popped.
    double PopSt0() {
        double v = ctx.st[ctx.top];
        ctx.top = (ctx.top + 1) & 7;
        return v;
    }
    uint32_t SineWord(uint32_t angle) { return ReadGuestU32(kSineTable + 4 * ((angle >> 2) & 0x3FFF)); }
    uint32_t CosineWord(uint32_t angle) { return ReadGuestU32(kSineTable + 4 * (((angle + 0x4000) >> 2) & 0x3FFF)); }

    uint32_t seed = 1;
    int rand_calls = 0;
};

inline Frame RefTransformPoint(const Frame& f, const float* p) {
    double dx = double(p[0]) - f[0], dy = double(p[1]) - f[1], dz = double(p[2]) - f[2];
    Frame r(3);
    for (int a = 0; a < 3; ++a) r[a] = Flt((double(f[3 + 3 * a]) * dx + double(f[4 + 3 * a]) * dy) + double(f[5 + 3 * a]) * dz);
    return r;
}
inline Frame RefTransformDirection(const Frame& f, const float* v) {
    Frame r(3);
    for (int a = 0; a < 3; ++a)
        r[a] = Flt((double(f[3 + 3 * a]) * v[0] + double(f[4 + 3 * a]) * v[1]) + double(f[5 + 3 * a]) * v[2]);
    return r;
}
// coords48_transform_by_coords48: each vector written back before the next.
inline void RefTransformBy(Frame& t, const Frame& g_in) {
    Frame r = RefTransformPoint(g_in, &t[0]);
    std::copy(r.begin(), r.end(), t.begin());
    for (int v = 1; v < 4; ++v) {
        Frame g = g_in;
        r = RefTransformDirection(g, &t[3 * v]);
        std::copy(r.begin(), r.end(), t.begin() + 3 * v);
    }
}
