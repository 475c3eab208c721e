// Model of global_rect46b0e0_apply (its description gives no guest address), the side-plane
// distances and outcode of one vertex, from its description (a service the mesh drawers and
// the triangle stage call).
#pragma once
#include <cstdint>

#include "model_memory.h"

namespace models {

// this-call on a RenderVertex, one stack argument, the ViewFrame: with x, y, z the position,
// the four side-plane distances stored as f32 at 0x46b0ec = x + z * view +236,
// 0x46b0e8 = y + z * view +240, 0x46b0e4 = z * view +248 - y, 0x46b0e0 = z * view +244 - x,
// and the outcode byte +12 = the OR of four bytes of two-byte game tables, each chosen by the
// sign bit of one distance (set, -0.0 included: the second byte): the tables at 0x25c2dc,
// 0x25c2d8, 0x25c2d0 and 0x25c2d4 for those four distances.
inline uint8_t GlobalRect46b0e0Apply(ModelMemory& m, uint32_t vertex, uint32_t view) {
    const double x = m.D32(vertex + 0), y = m.D32(vertex + 4), z = m.D32(vertex + 8);
    const float d_ec = F32(x + z * m.D32(view + 236));
    const float d_e8 = F32(y + z * m.D32(view + 240));
    const float d_e4 = F32(z * m.D32(view + 248) - y);
    const float d_e0 = F32(z * m.D32(view + 244) - x);
    m.WF32(0x46b0ec, d_ec);
    m.WF32(0x46b0e8, d_e8);
    m.WF32(0x46b0e4, d_e4);
    m.WF32(0x46b0e0, d_e0);
    // The sign bit of the stored f32 (the same as the unrounded value's: rounding keeps the sign).
    const auto side = [&](uint32_t table, float d) { return m.U8(table + (Bits(d) >> 31)); };
    const uint8_t code = static_cast<uint8_t>(side(0x25c2dc, d_ec) | side(0x25c2d8, d_e8) |
                                              side(0x25c2d0, d_e4) | side(0x25c2d4, d_e0));
    m.W8(vertex + 12, code);
    return code;
}

inline ModelledCall ModelGlobalRect46b0e0Apply(uint32_t vertex, uint32_t view) {
    ModelMemory m;
    GlobalRect46b0e0Apply(m, vertex, view);
    return Finish(m);
}

}  // namespace models
