// The game-image constants the maths routines read, fakes of the guest C runtime's
// routines they reach, the tables of the maths record, reference helpers that evaluate
// the routines' formulas in double with float stores where the guest stores, and
// seeded random inputs for comparing the two bit for bit.
#pragma once
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"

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

// toint(): the x87 integer store under the reset control word (nearest, ties to even);
// NaN and values beyond the 32-bit range give 0x80000000.
inline uint32_t RefToInt(double v) {
    double r = std::nearbyint(v);
    return (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<uint32_t>(static_cast<int32_t>(r)) : 0x80000000u;
}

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

class MathsFixture : public EngineFixture {
protected:
    static constexpr uint32_t kRecord = 0x2c5190, kSineTable = 0x2c521c, kIdentityFrame = 0x2c51a8;
    static constexpr uint32_t kRand = 0x18e8cc, kFtol = 0x18e9bc, kMathConstants = 0x1a5f80;

    // The image's constants. Each address holds its own value, none of them 0, 0.5 or 1
    // and no two alike, so a constant compiled in, dropped or read from a neighbouring
    // address changes a result; the tests evaluate the formulas with these same values.
    static constexpr float kOne = 1.0009f;                    // 0x22f1d4, the unit constant
    static constexpr float kNearlyZero = 1.5e-5f;             // 0x22a038
    static constexpr float kRandScale = 1.0f / 32767.0f;      // 0x229fc4
    static constexpr double kSineStep = std::numbers::pi / 16384.0;  // 0x2311b0
    static constexpr float kRootStep = 1.0f / 16383.0f;       // 0x2311a8
    // Radians to rotator units, as a float times a double, for each routine its own pair.
    static constexpr float kVectorAngleF = 3476.7927f;        // 0x2311c0
    static constexpr double kVectorAngleD = 3.0000123456789;  // 0x2311b8
    static constexpr float kFrameAngleF = 2086.0757f;         // 0x231208
    static constexpr double kFrameAngleD = 5.0001234567891;   // 0x231200
    static constexpr double kColumnsPitchRoll = 10430.378350470453;  // 0x2311f8
    static constexpr double kColumnsYaw = 10427.123456789;           // 0x2311f0
    static constexpr float kComposeScale = 0.61803398f;       // 0x23120c
    static constexpr float kHalf = 0.50137f;                  // 0x22f334
    static constexpr double kHalfDouble = 0.4993321;          // 0x2311c8
    static constexpr double kTraceThreshold = 0.0137;         // 0x2311d0
    static constexpr float kRootThreshold = 0.0031f;          // 0x2311c4
    static constexpr double kZeroThreshold = 1e-8;            // 0x2311d8
    static constexpr float kRadiusScale = 1.0003f;            // 0x231234
    static constexpr double kUnitsToRadians = std::numbers::pi / 32768.0;  // 0x2311e0
    static constexpr float kUnitsScale = 0.9997f;             // 0x2311e8

    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(0x22f1d4, kOne);
        WriteFloat(0x22a038, kNearlyZero);
        WriteFloat(0x229fc4, kRandScale);
        WriteDouble(0x2311b0, kSineStep);
        WriteFloat(0x2311a8, kRootStep);
        WriteFloat(0x2311c0, kVectorAngleF);
        WriteDouble(0x2311b8, kVectorAngleD);
        WriteFloat(0x231208, kFrameAngleF);
        WriteDouble(0x231200, kFrameAngleD);
        WriteDouble(0x2311f8, kColumnsPitchRoll);
        WriteDouble(0x2311f0, kColumnsYaw);
        WriteFloat(0x23120c, kComposeScale);
        WriteFloat(0x22f334, kHalf);
        WriteDouble(0x2311c8, kHalfDouble);
        WriteDouble(0x2311d0, kTraceThreshold);
        WriteFloat(0x2311c4, kRootThreshold);
        WriteDouble(0x2311d8, kZeroThreshold);
        WriteFloat(0x231234, kRadiusScale);
        WriteDouble(0x2311e0, kUnitsToRadians);
        WriteFloat(0x2311e8, kUnitsScale);
        // rand: the runtime's linear congruence, bits 16-30 of the new seed.
        Fake(kRand, [this](GuestContext* c) {
            seed = seed * 214013u + 2531011u;
            c->eax = (seed >> 16) & 0x7FFF;
            ++rand_calls;
            c->esp += 4;
        });
        // The truncating conversion: pops st0 into edx:eax; NaN and out of range give 2^63.
        Fake(kFtol, RuntimeFtol);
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
    // A this-call (result) stopped at a secondary entry: `locals` bytes under the return
    // address with esi saved at [esp]; and the check that the entry returned past its
    // argument with esi restored.
    void LayFrameWithSavedEsi(uint32_t result, uint32_t locals) {
        PrepareCall({result});
        ctx.esp -= locals;
        WriteGuestU32(ctx.esp, kSentinelEsi);
    }
    void ExpectReturnedRestoringEsi() {
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
    // A value pushed onto the x87 stack, and st0 as a routine left it, popped.
    void PushSt(double v) {
        ctx.top = (ctx.top - 1) & 7;
        ctx.st[ctx.top] = v;
    }
    double PopSt0() {
        double v = ctx.st[ctx.top];
        ctx.top = (ctx.top + 1) & 7;
        return v;
    }
    uint32_t SineWord(uint32_t angle) { return ReadGuestU32(kSineTable + 4 * ((angle >> 2) & 0x3FFF)); }
    uint32_t CosineWord(uint32_t angle) { return ReadGuestU32(kSineTable + 4 * (((angle + 0x4000) >> 2) & 0x3FFF)); }

    // The rotation frames of the rotate (yaw, pitch, roll) and unrotate (roll, pitch, yaw)
    // steps, from the table's words; axis 'y', 'p' or 'r'.
    Frame Rotation(char axis, uint32_t angle, bool inverse) {
        float s = FromBits(SineWord(angle)), c = FromBits(CosineWord(angle));
        float ps = inverse ? -s : s, ns = -ps;
        switch (axis) {
            case 'y': return {0, 0, 0, c, ps, 0, ns, c, 0, 0, 0, 1};
            case 'p': return {0, 0, 0, c, 0, ps, 0, 1, 0, ns, 0, c};
            default: return {0, 0, 0, 1, 0, 0, 0, c, ns, 0, ps, c};
        }
    }
    Frame RefRotate(Frame f, const std::vector<uint32_t>& rot) {
        RefTransformBy(f, Rotation('y', rot[1], false));
        RefTransformBy(f, Rotation('p', rot[0], false));
        RefTransformBy(f, Rotation('r', rot[2], false));
        return f;
    }
    Frame RefUnrotate(Frame f, const std::vector<uint32_t>& rot) {
        RefTransformBy(f, Rotation('r', rot[2], true));
        RefTransformBy(f, Rotation('p', rot[0], true));
        RefTransformBy(f, Rotation('y', rot[1], true));
        return f;
    }
    Frame IdentityFrame() { return FloatsAt(kIdentityFrame, 12); }
    // coords_to_rotator: the angles through math_atan2 and math_sqrt of floats, with the
    // frame routine's own float and double scale.
    std::vector<uint32_t> RefCoordsToRotator(const Frame& f) {
        auto angle = [](double y, double x) {
            return RefToInt(Flt((double(kFrameAngleF) * std::atan2(double(Flt(y)), double(Flt(x)))) * kFrameAngleD));
        };
        uint32_t yaw = angle(f[4], f[3]);
        float h = Flt(std::sqrt(double(Flt(double(f[3]) * f[3] + double(f[4]) * f[4]))));
        uint32_t pitch = angle(f[5], h);
        Frame s = RefUnrotate(IdentityFrame(), {pitch, yaw, 0});
        float n = Flt(double(f[6]) * s[6] + (double(f[8]) * s[8] + double(f[7]) * s[7]));
        float m = Flt(double(f[9]) * s[6] + (double(f[11]) * s[8] + double(f[10]) * s[7]));
        return {pitch, yaw, angle(m, n)};
    }

    // Seeded random inputs: floats with full mantissas, frames, rotators.
    std::mt19937 random{20231};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); }
    Frame RandomFrame(float origin = 1000.0f, float axis = 1.0f) {
        Frame f;
        for (int i = 0; i < 12; ++i) f.push_back(i < 3 ? Uniform(-origin, origin) : Uniform(-axis, axis));
        return f;
    }
    uint32_t Word() { return static_cast<uint32_t>(random()); }
    std::vector<uint32_t> RandomRotator() { return {Word(), Word(), Word()}; }
    // Values from a pool of two numbers of either sign and a third 2^30 times smaller:
    // products then cancel exactly in pairs, so a sum of products that is formed in
    // another order loses the small term's low bits, visibly at float precision.
    std::vector<float> CancellingValues(int n) {
        float pool[3] = {Uniform(1, 2), Uniform(1, 2), Uniform(1, 2) * 0x1p-30f};
        std::vector<float> v;
        for (int i = 0; i < n; ++i) {
            float x = pool[random() % 5 / 2];
            v.push_back(random() % 2 ? -x : x);
        }
        return v;
    }
    // Every other frame of a random run is a cancelling one.
    Frame MixedFrame(int i) { return i % 2 ? CancellingValues(12) : RandomFrame(); }
    void Store(uint32_t a, const std::vector<float>& v) {
        for (size_t i = 0; i < v.size(); ++i) WriteFloat(a + 4 * static_cast<uint32_t>(i), v[i]);
    }
    void StoreWords(uint32_t a, const std::vector<uint32_t>& v) {
        for (size_t i = 0; i < v.size(); ++i) WriteGuestU32(a + 4 * static_cast<uint32_t>(i), v[i]);
    }

    uint32_t seed = 1;
    int rand_calls = 0;
};
