// What the element routines (object156's aim, object664's chain) and the general natives
// need around them: distinctive image constants, an outer actor with an element table
// (48-byte frames and 12-byte rotation records by slot) and a layout object of 20-byte
// descriptors, fakes of the maths routines over host libm (the f32 argument widened, the
// result in st(0)) and of the normalisation (its steps: the squared length in double
// against the threshold, the length's reciprocal), the models the tests share, and a guest
// stack filled with a non-zero word.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <random>

#include "attached_objects_fixture.h"

namespace elements {
using Vec = std::array<float, 3>;
using Rot = std::array<int32_t, 3>;
inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float Float(uint32_t u) { return std::bit_cast<float>(u); }
inline Vec ReadVec(uint32_t a) {
    return {Float(ReadGuestU32(a)), Float(ReadGuestU32(a + 4)), Float(ReadGuestU32(a + 8))};
}
inline void WriteVec(uint32_t a, const Vec& v) {
    for (int i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, Bits(v[i]));
}
inline Rot ReadRot(uint32_t a) {
    return {int32_t(ReadGuestU32(a)), int32_t(ReadGuestU32(a + 4)), int32_t(ReadGuestU32(a + 8))};
}
inline void WriteRot(uint32_t a, const Rot& r) {
    for (int i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, uint32_t(r[i]));
}
// The runtime's truncating conversion: the low word of the 64-bit result (0 for NaN or
// outside its range).
inline int32_t Truncated(double v) {
    const double t = std::trunc(v);
    return (t >= -9223372036854775808.0 && t < 9223372036854775808.0) ? int32_t(uint32_t(int64_t(t))) : 0;
}
inline int32_t Wrap16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }

constexpr double kThreshold = 1.0e-6;  // [[0x2311d8]], the normalisation's
constexpr float kZero = 0.015625f;     // [0x22a038]: the zero of the tests, distinctive (not 0)
// The normalisation: zero below the threshold, else v times 1 / length (stored f32).
inline Vec Normalized(const Vec& v) {
    const double s = double(v[2]) * v[2] + (double(v[1]) * v[1] + double(v[0]) * v[0]);
    if (s < kThreshold) return {0, 0, 0};
    const double r = 1.0 / std::sqrt(s);
    return {float(v[0] * r), float(v[1] * r), float(v[2] * r)};
}
}  // namespace elements

class ElementsFixture : public AttachedObjectsFixture {
public:
    static uint32_t Frame(uint32_t outer, uint32_t slot) {
        return ReadGuestU32(ReadGuestU32(outer + 788) + 44) + 48 * slot;
    }

protected:
    static constexpr uint32_t kZeroConstant = 0x22a038, kNameArray = 0x381030;
    static constexpr float kZero = elements::kZero;
    static constexpr uint32_t kSlots = 8;
    static constexpr uint32_t kStackFill = 0x5CA1AB1E;

    void SetUp() override {
        AttachedObjectsFixture::SetUp();
        using namespace elements;
        // A used stack: a local that a routine reads before writing shows this word, not 0.
        for (uint32_t a = kStackTop - kStackSize; a < kStackTop; a += 4) WriteGuestU32(a, kStackFill);
        WriteFloat(kZeroConstant, kZero);
        WriteDouble(0x2311d8, kThreshold);
        // Maths over host libm: cdecl, the f32 arguments widened, st(0) the result.
        const auto unary = [this](uint32_t address, double (*f)(double)) {
            Fake(address, Cdecl(1, [this, address, f](GuestContext* c, const std::vector<uint32_t>& a) {
                     maths.push_back({address, a[0], ReadGuestU32(c->esp)});
                     guest::FpuPush(c, f(double(Float(a[0]))));
                     return c->eax;
                 }));
        };
        unary(0x134a0, [](double x) { return std::sqrt(x); });
        unary(0x13430, [](double x) { return std::sin(x); });
        unary(0x13440, [](double x) { return std::cos(x); });
        unary(0x13450, [](double x) { return std::acos(x); });
        unary(0x13480, [](double x) { return std::atan(x); });
        Fake(0x13490, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 maths.push_back({0x13490, a[0], ReadGuestU32(c->esp), a[1]});
                 guest::FpuPush(c, std::atan2(double(Float(a[0])), double(Float(a[1]))));
                 return c->eax;
             }));
        Fake(0x2e7e0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 normalized.push_back(ReadVec(c->ecx));
                 WriteVec(a[0], Normalized(ReadVec(c->ecx)));
                 return a[0];
             }));
    }

    // An outer actor with an element table of kSlots frames and rotation records, each
    // word distinctive.
    uint32_t NewOuter() {
        using namespace elements;
        const uint32_t outer = NewActor(), table = AllocData(64), frames = AllocData(48 * kSlots),
                       rotations = AllocData(12 * kSlots);
        WriteWords(table + 44, {frames, rotations});
        WriteWords(outer + 788, {table});
        for (uint32_t s = 0; s < kSlots; ++s) {
            for (uint32_t k = 0; k < 12; ++k) WriteGuestU32(frames + 48 * s + 4 * k, Bits(float(s * 16 + k) * 1.25f - 7.0f));
            WriteRot(rotations + 12 * s, {int32_t(0x1110 * (s + 1)), int32_t(0x2220 * (s + 1)), int32_t(0x333 * (s + 1))});
        }
        return outer;
    }
    static uint32_t Record(uint32_t outer, uint32_t slot) {
        return ReadGuestU32(ReadGuestU32(outer + 788) + 48) + 12 * slot;
    }
    // A layout object of descriptors: descriptor j names 0x40 + j and has the element slot
    // `slots[j]`.
    uint32_t NewLayout(const std::vector<uint8_t>& slots) {
        const uint32_t layout = AllocData(128), descriptors = AllocData(20 * 256);
        WriteWords(layout + 40, {descriptors, static_cast<uint32_t>(slots.size())});
        for (uint32_t j = 0; j < slots.size(); ++j) {
            WriteWords(descriptors + 20 * j + 12, {0x40 + j});
            WriteBytes(descriptors + 20 * j + 16, &slots[j], 1);
        }
        return layout;
    }
    static uint32_t Descriptor(uint32_t layout, uint32_t j) { return ReadGuestU32(layout + 40) + 20 * j; }

    struct MathCall {
        uint32_t address, argument, return_address, second = 0;
    };
    std::vector<MathCall> maths;
    std::vector<elements::Vec> normalized;
};
