// float_transform_helper_14f470 (guest 0x14f470), from its description: this-call (point;
// ViewFrame). rz = (+220) / point.z stored at +28; screen x = (+192) + point.x*rz -> +16,
// screen y = (+196) + point.y*rz -> +20 (each stored as f32); row = the x87 integer store of
// (the stored screen y - the f32 at 0x297a4c) -> +24 and eax.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

// Returns eax (the row).
inline uint32_t ModelFloatTransformHelper14f470(ModelMemory& m, uint32_t point, uint32_t frame,
                                                uint16_t control_word = 0x37F) {
    // Open reading: "rz = frame.+220 / point.z, stored at +28" and then "point.x x rz": the
    // description does not say the products reload the stored f32, so they take rz unrounded.
    const double rz = static_cast<double>(m.F32(frame + 220)) / m.F32(point + 8);
    m.PutF32(point + 28, static_cast<float>(rz));
    m.PutF32(point + 16, static_cast<float>(m.F32(frame + 192) + m.F32(point) * rz));
    const float sy = static_cast<float>(m.F32(frame + 196) + m.F32(point + 4) * rz);
    m.PutF32(point + 20, sy);
    const uint32_t row = vr::X87ToInt32(static_cast<double>(sy) - m.F32(0x297a4c), control_word);
    m.PutU32(point + 24, row);
    return row;
}

}  // namespace models::frames_trees
