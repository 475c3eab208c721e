// view_project_point (guest 0x1584f0), from its description: cdecl (out, ViewFrame, point).
// d = point - the view origin (+52); out +0, +4, +8 = (d.x*A.x + d.y*A.y) + d.z*A.z for the
// axes X (+64), Y (+76), Z (+88), each stored as f32; with those f32 x, y, z the clip values
// L = x + z*(+236), T = y + z*(+240), R = z*(+244) - x, B = z*(+248) - y, each stored as f32 at
// 0x47542c, 0x475428, 0x475420, 0x475424; out +28 = (+220) / z as f32; the outcode byte (+12)
// the OR of the table bytes at 0x25c74c, 0x25c748, 0x25c744, 0x25c740 picked by the sign bits
// of L, T, R, B. When it is 0: out +16 = (+192) + x*w, sy = (+196) + y*w, out +20 = sy as f32
// and out +24 the x87 integer store of (sy - f32 at 0x29b498) with sy unrounded, w being the
// f32 at out +28. Result: the outcode in al.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

// Writes the record in the model's memory; returns the outcode.
inline uint8_t ModelViewProjectPoint(ModelMemory& m, uint32_t out, uint32_t frame, uint32_t point,
                                     uint16_t control_word = 0x37F) {
    const Frame48 f = m.Frame(frame + 52);
    const Vec3 p = m.V3(point);
    const double dx = static_cast<double>(p[0]) - f[0];
    const double dy = static_cast<double>(p[1]) - f[1];
    const double dz = static_cast<double>(p[2]) - f[2];
    float v[3];
    for (int a = 0; a < 3; ++a)
        v[a] = static_cast<float>((dx * f[3 + 3 * a] + dy * f[4 + 3 * a]) + dz * f[5 + 3 * a]);
    m.PutF32(out, v[0]);
    m.PutF32(out + 4, v[1]);
    m.PutF32(out + 8, v[2]);
    const double x = v[0], y = v[1], z = v[2];
    const float l = static_cast<float>(x + z * m.F32(frame + 236));
    const float t = static_cast<float>(y + z * m.F32(frame + 240));
    const float r = static_cast<float>(z * m.F32(frame + 244) - x);
    const float b = static_cast<float>(z * m.F32(frame + 248) - y);
    m.PutF32(0x47542c, l);
    m.PutF32(0x475428, t);
    m.PutF32(0x475420, r);
    m.PutF32(0x475424, b);
    const float w = static_cast<float>(static_cast<double>(m.F32(frame + 220)) / z);
    m.PutF32(out + 28, w);
    const uint8_t outcode = static_cast<uint8_t>(m.U8(0x25c74c + vr::SignBit(l)) | m.U8(0x25c748 + vr::SignBit(t)) |
                                                 m.U8(0x25c744 + vr::SignBit(r)) | m.U8(0x25c740 + vr::SignBit(b)));
    m.PutU8(out + 12, outcode);
    if (outcode == 0) {
        m.PutF32(out + 16, static_cast<float>(m.F32(frame + 192) + x * w));
        const double sy = m.F32(frame + 196) + y * w;
        m.PutF32(out + 20, static_cast<float>(sy));
        m.PutU32(out + 24, vr::X87ToInt32(sy - m.F32(0x29b498), control_word));
    }
    return outcode;
}

}  // namespace models::frames_trees
