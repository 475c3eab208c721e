// frame_from_axis_switch (guest 0x6e090), from its description: this-call (frame F; scale and
// shear record S {three f32 factors, f32 shear amount, shear axis byte}). Each axis (X, Y, Z in
// turn) has its x, y, z components divided by S.x, S.y, S.z, the origin's multiplied by them
// (S.x * o.x, ...), each result stored as f32; L = a copy of the identity frame (guest
// 0x2c51a8); T = scale_shear_factor(S+12) stored as f32; for a shear axis of 1 to 6 the entry
// of L that jump-table entry axis - 1 (guest 0x6e198) selects receives -T; then
// coords48_transform_by_coords48(F, L).
#pragma once
#include "frames_trees_coords48_transform_by_coords48_model.h"

namespace models::frames_trees {

// `scale_shear_factor` stands for the routine of that name (of the coordinate-frame
// maths): the value it returns for the shear amount; the model calls it for every record, as
// the routine does, and uses it only for a shear axis of 1 to 6.
inline void ModelFrameFromAxisSwitch(ModelMemory& m, std::vector<ModelledCallee>& calls, uint32_t frame,
                                     uint32_t record, const std::function<double(uint32_t amount_bits)>& scale_shear_factor) {
    for (uint32_t axis = 1; axis < 4; ++axis)
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t a = frame + 12 * axis + 4 * c;
            m.PutF32(a, static_cast<float>(static_cast<double>(m.F32(a)) / m.F32(record + 4 * c)));
        }
    for (uint32_t c = 0; c < 3; ++c)
        m.PutF32(frame + 4 * c, static_cast<float>(static_cast<double>(m.F32(record + 4 * c)) * m.F32(frame + 4 * c)));
    Frame48 l = m.Frame(0x2c51a8);
    calls.push_back({"scale_shear_factor", 0, {m.U32(record + 12)}});
    const float t = scale_shear_factor ? static_cast<float>(scale_shear_factor(m.U32(record + 12))) : 0.0f;
    const uint32_t axis = m.U8(record + 16);
    if (axis >= 1 && axis <= 6) {
        // The targets of the jump table and the entry of L each selects.
        const uint32_t target = m.U32(0x6e198 + 4 * (axis - 1));
        const struct {
            uint32_t target, offset;
        } entries[] = {{0x6e138, 16}, {0x6e144, 20}, {0x6e150, 24}, {0x6e15c, 32}, {0x6e168, 36}, {0x6e174, 40}};
        bool known = false;
        for (const auto& e : entries)
            if (e.target == target) {
                l[e.offset / 4] = vr::FromBits(vr::Bits(t) ^ 0x80000000u);
                known = true;
            }
        if (!known) throw std::logic_error("frame_from_axis_switch: jump table target outside the six");
    }
    ModelCoords48TransformByFrame(m, frame, l);
}

}  // namespace models::frames_trees
