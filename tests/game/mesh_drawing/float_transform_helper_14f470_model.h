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
    m.WF32(vertex + 28, F32(m.D32(view + 220) / z));
    // Open reading: "+16 = x × (+28) + view +192" names the field +28: the product takes the
    // f32 just stored there, not the unrounded quotient.
    const double w = m.D32(vertex + 28);
    m.WF32(vertex + 16, F32(x * w + m.D32(view + 192)));
    m.WF32(vertex + 20, F32(y * w + m.D32(view + 196)));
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
