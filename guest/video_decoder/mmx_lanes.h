// Four 16-bit lanes as the MMX group converters compute on them: wrapping and saturating
// additions and subtractions, the high half of a signed product and word shifts (a count
// above 15 clears the lane, as the instructions do, unlike the kit's masking shifts).
#pragma once
#include <array>

#include "runtime/kit/kit.h"

namespace guest::video {

using Lanes = std::array<uint16_t, 4>;

inline Lanes LanesAt(uint32_t address) {
    Lanes l;
    for (uint32_t i = 0; i < 4; ++i) l[i] = Read16(address + 2 * i);
    return l;
}
// Two 32-bit table entries (each a contribution in both halves) as lanes 0-1 and 2-3.
inline Lanes LanesOfPair(uint32_t first, uint32_t second) {
    return {uint16_t(first), uint16_t(first >> 16), uint16_t(second), uint16_t(second >> 16)};
}
// Four bytes widened to unsigned words.
inline Lanes LanesOfBytes(uint32_t dword) {
    return {uint16_t(dword & 0xFF), uint16_t((dword >> 8) & 0xFF), uint16_t((dword >> 16) & 0xFF),
            uint16_t(dword >> 24)};
}

template <typename F>
inline Lanes EachLane(const Lanes& a, const Lanes& b, F f) {
    Lanes r;
    for (int i = 0; i < 4; ++i) r[i] = uint16_t(f(a[i], b[i]));
    return r;
}
inline Lanes AddWrap(const Lanes& a, const Lanes& b) {
    return EachLane(a, b, [](uint16_t x, uint16_t y) { return x + y; });
}
inline Lanes AddSignedSat(const Lanes& a, const Lanes& b) {
    return EachLane(a, b, [](uint16_t x, uint16_t y) {
        const int s = int(int16_t(x)) + int(int16_t(y));
        return s > 32767 ? 32767 : s < -32768 ? -32768 : s;
    });
}
inline Lanes SubUnsignedSat(const Lanes& a, const Lanes& b) {
    return EachLane(a, b, [](uint16_t x, uint16_t y) { return x > y ? x - y : 0; });
}
inline Lanes MulHighSigned(const Lanes& a, const Lanes& b) {
    return EachLane(a, b, [](uint16_t x, uint16_t y) { return uint32_t(int(int16_t(x)) * int(int16_t(y))) >> 16; });
}
inline Lanes ShiftLeft(const Lanes& a, uint64_t count) {
    Lanes r{};
    if (count <= 15)
        for (int i = 0; i < 4; ++i) r[i] = uint16_t(a[i] << count);
    return r;
}
inline Lanes ShiftRight(const Lanes& a, uint64_t count) {
    Lanes r{};
    if (count <= 15)
        for (int i = 0; i < 4; ++i) r[i] = uint16_t(a[i] >> count);
    return r;
}

// The YUV constants of the game image that the group converters read.
constexpr uint32_t kLumaOffset = 0x2C2038, kLumaGain = 0x2C2040, kClampBias = 0x2C2048;

// Luma scaling: the high half of (max(Y - offset, 0) << 2) x gain.
inline Lanes ScaledLuma(const Lanes& y) {
    return MulHighSigned(ShiftLeft(SubUnsignedSat(y, LanesAt(kLumaOffset)), 2), LanesAt(kLumaGain));
}
// A channel: contribution + luma, clamped to 0..32767 - bias by the saturating pair.
inline Lanes ClampedChannel(const Lanes& contribution, const Lanes& luma, const Lanes& bias) {
    return SubUnsignedSat(AddSignedSat(AddWrap(contribution, luma), bias), bias);
}

}  // namespace guest::video
