// Model of float_transform_helper_14f470 (guest 0x14f470), the projection of one vertex,
// from its description (a service the mesh drawers and the triangle stage call).
#pragma once
#include <cstdint>

#include "model_memory.h"

namespace models {

// this-call on a RenderVertex (or a ClipVertex52, which shares its first 32 bytes), one stack
// argument, the ViewFrame: +28 = view +220 / z; +16 = x * (+28) + view +192;
// +20 = y * (+28) + view +196; +24 = i32 of (+20 - the f32 at guest 0x297a4c) under the
// current rounding mode. Nothing else of the vertex is touched.
inline void FloatTransformHelper14f470(ModelMemory& m, uint32_t vertex, uint32_t view) {
    const double x = m.D32(vertex + 0), y = m.D32(vertex + 4), z = m.D32(vertex + 8);
    const double rz = m.D32(view + 220) / z;
    m.WF32(vertex + 28, F32(rz));
    // Open reading: "+16 = x × (+28) + view +192" names the field +28: the product takes the
    // f32 just stored there, not the unrounded quotient.
    // Judged (not by the model's author): the routine's own description, which holds over
    // the summary above, reads "rz = frame.+220 / point.z, stored at +28. screen x =
    // frame.+192 + point.x × rz": the product takes rz, the x87's unrounded quotient.
    m.WF32(vertex + 16, F32(m.D32(view + 192) + x * rz));
    m.WF32(vertex + 20, F32(m.D32(view + 196) + y * rz));
    // Open reading: "i32 of (+20 − the f32 at guest 0x297a4c)" names the field +20: the f32
    // stored there is reloaded, not the unrounded sum.
    m.W32(vertex + 24, X87ToInt32(m.D32(vertex + 20) - m.D32(0x297a4c)));
}

inline ModelledCall ModelFloatTransformHelper14f470(uint32_t vertex, uint32_t view) {
    ModelMemory m;
    FloatTransformHelper14f470(m, vertex, view);
    return Finish(m);
}

}  // namespace models
