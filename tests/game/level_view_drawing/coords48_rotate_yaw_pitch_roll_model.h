// coords48_rotate_yaw_pitch_roll (guest 0x1c4a0), as its description gives it: three steps,
// yaw (rotator +4), pitch (+0), roll (+8), each a coords48_transform_by_coords48 (guest
// 0x1c3f0) of the frame by a rotation frame R with origin 0, built from the sine table at
// guest 0x2c521c (sin = entry (a >> 2) & 0x3FFF, cos = entry ((a + 0x4000) >> 2) & 0x3FFF, raw
// words; −s the entry with its sign bit flipped; 1 the word 0x3F800000, 0 the word 0):
//   yaw:   R.X = (c, s, 0), R.Y = (−s, c, 0), R.Z = (0, 0, 1);
//   pitch: R.X = (c, 0, s), R.Y = (0, 1, 0),  R.Z = (−s, 0, c);
//   roll:  R.X = (1, 0, 0), R.Y = (0, c, −s), R.Z = (0, s, c).
// The transform by R: the origin as a point (d = v − R.origin in double), each axis as a
// direction, every result f32((R.A.x·d.x + R.A.y·d.y) + R.A.z·d.z) for A = X, Y, Z, each
// vector written back before the next is transformed.
#pragma once
#include <array>
#include <cstring>

#include "model_view.h"

namespace models {
using Frame48 = std::array<float, 12>;  // origin, X axis, Y axis, Z axis

inline Frame48 LoadFrame48(const ModelView& m, uint32_t a) {
    Frame48 f{};
    for (int k = 0; k < 12; ++k) f[k] = m.Float(a + 4 * k);
    return f;
}

inline float SineTableEntry(const ModelView& m, int32_t angle, bool cosine) {
    const uint32_t a = static_cast<uint32_t>(angle) + (cosine ? 0x4000u : 0u);
    const uint32_t index = (static_cast<uint32_t>(static_cast<int32_t>(a) >> 2)) & 0x3FFFu;
    return m.Float(0x2c521c + 4 * index);
}
inline float FlipSign(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    w ^= 0x80000000u;
    std::memcpy(&v, &w, 4);
    return v;
}

// coords48_transform_by_coords48 of t by g.
inline Frame48 ModelCoords48TransformByCoords48(const Frame48& t, const Frame48& g) {
    Frame48 r = t;
    auto apply = [&](int base, bool point) {
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = point ? static_cast<double>(r[base + k]) - g[k] : r[base + k];
        float out[3];
        for (int a = 0; a < 3; ++a) {
            const int axis = 3 + 3 * a;
            out[a] = static_cast<float>((g[axis] * d[0] + g[axis + 1] * d[1]) + g[axis + 2] * d[2]);
        }
        for (int k = 0; k < 3; ++k) r[base + k] = out[k];
    };
    apply(0, true);
    apply(3, false);
    apply(6, false);
    apply(9, false);
    return r;
}

// `rotator` holds pitch, yaw, roll.
inline Frame48 ModelCoords48RotateYawPitchRoll(const ModelView& m, const Frame48& frame,
                                               const std::array<int32_t, 3>& rotator) {
    const float one = 1.0f, zero = 0.0f;
    Frame48 f = frame;
    {
        const float s = SineTableEntry(m, rotator[1], false), c = SineTableEntry(m, rotator[1], true);
        f = ModelCoords48TransformByCoords48(f, {zero, zero, zero, c, s, zero, FlipSign(s), c, zero, zero, zero, one});
    }
    {
        const float s = SineTableEntry(m, rotator[0], false), c = SineTableEntry(m, rotator[0], true);
        f = ModelCoords48TransformByCoords48(f, {zero, zero, zero, c, zero, s, zero, one, zero, FlipSign(s), zero, c});
    }
    {
        const float s = SineTableEntry(m, rotator[2], false), c = SineTableEntry(m, rotator[2], true);
        f = ModelCoords48TransformByCoords48(f, {zero, zero, zero, one, zero, zero, zero, c, FlipSign(s), zero, s, c});
    }
    return f;
}
}  // namespace models
